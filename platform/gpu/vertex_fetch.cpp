// Vertex fetch: validates the bound streams against what a draw reads, and
// decodes declared vertex elements into input registers.
#include <cstring>

#include "../shader/shader.h"
#include "pipeline.h"

namespace gpu {

namespace {

// Whether vertices [first, first + count) of a stream, each reading `bytes`
// bytes from its start, lie inside the buffer.
bool RangeFits(const d3d8::DeviceState::Stream& s, UINT first, UINT count, UINT bytes) {
  uint64_t end = (static_cast<uint64_t>(first) + count - 1) * s.stride + bytes;
  return end <= s.buffer->size();
}

HRESULT Fail(const char** why, const char* reason) {
  *why = reason;
  return D3DERR_INVALIDCALL;
}

}  // namespace

UINT FvfVertexSize(DWORD fvf) {
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: size = 16; break;
    case D3DFVF_XYZB1: case D3DFVF_XYZB2: case D3DFVF_XYZB3: case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      size = 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZ) / 2);
      break;
    default: return 0;  // no position
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8) return 0;
  static const UINT kSetSize[4] = {8, 12, 16, 4};  // by the two size bits of each set
  for (UINT i = 0; i < sets; ++i) size += kSetSize[(fvf >> (16 + 2 * i)) & 3];
  return size;
}

HRESULT ValidateVertexSource(const d3d8::DeviceState& state, const d3d8::Device& device,
                             UINT first, UINT count, VertexSource* source, const char** why) {
  *source = VertexSource{};
  if (d3d8::Device::IsShaderHandle(state.vertexShader)) {
    const d3d8::VertexShaderObject* vs = device.vertexShader(state.vertexShader);
    if (!vs || !vs->program || !vs->declaration) return Fail(why, "no vertex shader bound");
    const shader::VertexDeclaration& decl = *vs->declaration;
    for (int i = 0; i < decl.elementCount; ++i) {
      const shader::VertexElement& e = decl.elements[i];
      if (e.stream >= 16) return Fail(why, "declaration names a stream out of range");
      const d3d8::DeviceState::Stream& s = state.streams[e.stream];
      if (!s.buffer) return Fail(why, "a declared stream has no vertex buffer");
      if (s.buffer->locked()) return Fail(why, "a vertex buffer is locked");
      UINT size = shader::DeclarationTypeBytes(e.type);
      if (size == 0) return Fail(why, "declaration has an unknown element type");
      if (!RangeFits(s, first, count, e.offset + size))
        return Fail(why, "draw reads past the end of a vertex buffer");
    }
    source->programmable = true;
    source->shader = vs;
    return D3D_OK;
  }
  DWORD fvf = state.vertexShader;
  UINT size = FvfVertexSize(fvf);
  if (fvf == 0 || size == 0) return Fail(why, "no vertex shader or usable FVF code set");
  const d3d8::DeviceState::Stream& s = state.streams[0];
  if (!s.buffer) return Fail(why, "stream 0 has no vertex buffer");
  if (s.buffer->locked()) return Fail(why, "the vertex buffer is locked");
  if (s.stride < size) return Fail(why, "stream stride is smaller than the FVF vertex");
  if (!RangeFits(s, first, count, size))
    return Fail(why, "draw reads past the end of the vertex buffer");
  source->fvf = fvf;
  return D3D_OK;
}

void FetchShaderInputs(const d3d8::DeviceState& state, const shader::VertexDeclaration& decl,
                       UINT first, UINT count, shader::VertexInput* out) {
  for (UINT n = 0; n < count; ++n) {
    shader::VertexInput& in = out[n];
    for (auto& r : in.v) {
      r[0] = r[1] = r[2] = 0.0f;
      r[3] = 1.0f;
    }
  }
  for (int i = 0; i < decl.elementCount; ++i) {
    const shader::VertexElement& e = decl.elements[i];
    if (e.reg >= 16) continue;
    const d3d8::DeviceState::Stream& s = state.streams[e.stream];
    const uint8_t* p = s.buffer->data() + static_cast<size_t>(first) * s.stride + e.offset;
    for (UINT n = 0; n < count; ++n, p += s.stride) {
      float* r = out[n].v[e.reg];
      switch (e.type) {
        case D3DVSDT_FLOAT1: case D3DVSDT_FLOAT2: case D3DVSDT_FLOAT3: case D3DVSDT_FLOAT4:
          std::memcpy(r, p, 4 * (e.type - D3DVSDT_FLOAT1 + 1));
          break;
        case D3DVSDT_D3DCOLOR: {
          uint32_t c;
          std::memcpy(&c, p, 4);
          r[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
          r[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
          r[2] = static_cast<float>(c & 0xFF) / 255.0f;
          r[3] = static_cast<float>(c >> 24) / 255.0f;
          break;
        }
        case D3DVSDT_UBYTE4:
          for (int k = 0; k < 4; ++k) r[k] = static_cast<float>(p[k]);
          break;
        case D3DVSDT_SHORT2: case D3DVSDT_SHORT4: {
          int16_t v[4];
          int n16 = e.type == D3DVSDT_SHORT2 ? 2 : 4;
          std::memcpy(v, p, 2 * n16);
          for (int k = 0; k < n16; ++k) r[k] = static_cast<float>(v[k]);
          break;
        }
        default: break;
      }
    }
  }
}

}  // namespace gpu
