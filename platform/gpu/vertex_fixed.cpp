// Fixed-function vertex processing: world x view x projection, no lighting,
// texture coordinates passed through.
//
// Lighting is not modelled: with D3DRS_LIGHTING on, vertices are drawn unlit
// (the vertex colours, or white), which is also what a vertex without normals
// gives.
#include <cstring>

#include "pipeline.h"

namespace gpu {

namespace {

void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out->m[r][c] = sum;
    }
}

void UnpackColor(uint32_t c, float* out) {
  out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(c & 0xFF) / 255.0f;
  out[3] = static_cast<float>(c >> 24) / 255.0f;
}

}  // namespace

void ProcessFixedVertices(const d3d8::DeviceState& state, DWORD fvf, UINT first, UINT count,
                          VertexOutput* out) {
  D3DMATRIX wv, wvp;
  Multiply(state.world, state.view, &wv);
  Multiply(wv, state.projection, &wvp);
  const bool pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  UINT positionBytes = pretransformed ? 16 : 12;
  if (!pretransformed && (fvf & D3DFVF_POSITION_MASK) > D3DFVF_XYZRHW)
    positionBytes = 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZ) / 2);
  static const UINT kSetFloats[4] = {2, 3, 4, 1};
  const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;

  const d3d8::DeviceState::Stream& s = state.streams[0];
  const uint8_t* p = s.buffer->data() + static_cast<size_t>(first) * s.stride;
  for (UINT n = 0; n < count; ++n, p += s.stride) {
    VertexOutput& o = out[n];
    std::memset(&o, 0, sizeof(o));
    const uint8_t* q = p;
    float pos[4];
    std::memcpy(pos, q, pretransformed ? 16 : 12);
    q += positionBytes;
    if (pretransformed) {
      std::memcpy(o.position, pos, 16);
    } else {
      for (int c = 0; c < 4; ++c)
        o.position[c] = pos[0] * wvp.m[0][c] + pos[1] * wvp.m[1][c] + pos[2] * wvp.m[2][c] +
                        wvp.m[3][c];
    }
    if (fvf & D3DFVF_NORMAL) q += 12;
    if (fvf & D3DFVF_PSIZE) {
      std::memcpy(&o.pointSize, q, 4);
      q += 4;
    } else {
      o.pointSize = 1.0f;
    }
    uint32_t diffuse = 0xFFFFFFFFu, specular = 0;
    if (fvf & D3DFVF_DIFFUSE) {
      std::memcpy(&diffuse, q, 4);
      q += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
      std::memcpy(&specular, q, 4);
      q += 4;
    }
    UnpackColor(diffuse, o.diffuse);
    UnpackColor(specular, o.specular);
    for (UINT t = 0; t < 8; ++t) {
      float* tc = o.texcoord[t];
      tc[0] = tc[1] = tc[2] = 0.0f;
      tc[3] = 1.0f;
      if (t < sets) {
        UINT floats = kSetFloats[(fvf >> (16 + 2 * t)) & 3];
        std::memcpy(tc, q, 4 * floats);
        q += 4 * floats;
      }
    }
    o.fog = 1.0f;
  }
}

}  // namespace gpu
