// Fixed-function processing: the draw's transform, no lighting, texture
// coordinates passed through.
//
// Lighting is not modelled: with lighting on, vertices are drawn unlit (the
// vertex colours, or white), which is also what a vertex without normals
// gives.
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"

namespace gpu {

namespace {

uint32_t ReadColor(const uint8_t* vertex, int offset, uint32_t absent) {
  if (offset < 0) return absent;
  uint32_t c;
  std::memcpy(&c, vertex + offset, 4);
  return c;
}

void TransformPosition(const float (*m)[4], const float* pos, float* out) {
  for (int c = 0; c < 4; ++c)
    out[c] = pos[0] * m[0][c] + pos[1] * m[1][c] + pos[2] * m[2][c] + m[3][c];
}

}  // namespace

void ProcessFixedVertices(const VertexSource& source, uint32_t first, uint32_t count,
                          VertexOutput* out) {
  const FixedVertexLayout& l = source.fixed;
  const VertexStream& s = source.streams[0];
  const uint8_t* p = s.data + static_cast<size_t>(first) * s.stride;
  for (uint32_t n = 0; n < count; ++n, p += s.stride) {
    VertexOutput& o = out[n];
    std::memset(&o, 0, sizeof(o));
    float pos[4];
    std::memcpy(pos, p, l.pretransformed ? 16 : 12);
    if (l.pretransformed)
      std::memcpy(o.position, pos, 16);
    else
      TransformPosition(source.transform, pos, o.position);
    o.pointSize = 1.0f;
    if (l.pointSizeOffset >= 0) std::memcpy(&o.pointSize, p + l.pointSizeOffset, 4);
    UnpackArgb(ReadColor(p, l.diffuseOffset, 0xFFFFFFFFu), o.diffuse);
    UnpackArgb(ReadColor(p, l.specularOffset, 0), o.specular);
    for (int t = 0; t < shader::kTexcoordSets; ++t) {
      float* tc = o.texcoord[t];
      tc[0] = tc[1] = tc[2] = 0.0f;
      tc[3] = 1.0f;
      if (t < l.texcoordSets) std::memcpy(tc, p + l.texcoordOffset[t], 4 * l.texcoordFloats[t]);
    }
    o.fog = 1.0f;
  }
}

}  // namespace gpu
