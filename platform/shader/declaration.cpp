// Vertex shader declarations: stream selectors, register bindings, skips and
// constant loads, up to the end token.
#include <cstring>

#include "shader.h"

namespace shader {

namespace {

int TypeBytes(DWORD type) {
  static const int kBytes[] = {4, 8, 12, 16, 4, 4, 4, 8};
  return type < 8 ? kBytes[type] : 0;
}

}  // namespace

HRESULT ParseVertexDeclaration(const DWORD* tokens, size_t maxWords, VertexDeclaration* out) {
  if (!tokens || !out) return D3DERR_INVALIDCALL;
  VertexDeclaration decl;
  int stream = -1;
  uint16_t seenStreams = 0;
  uint16_t boundRegisters = 0;
  size_t pos = 0;
  while (true) {
    if (pos >= maxWords) return D3DERR_INVALIDCALL;  // no end token
    DWORD t = tokens[pos++];
    if (t == D3DVSD_END()) break;
    switch (t >> D3DVSD_TOKENTYPESHIFT) {
      case D3DVSD_TOKEN_NOP:
        if (t != 0) return D3DERR_INVALIDCALL;
        break;
      case D3DVSD_TOKEN_STREAM: {
        if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_STREAMNUMBERMASK)) return D3DERR_INVALIDCALL;
        stream = static_cast<int>(t & D3DVSD_STREAMNUMBERMASK);
        if (seenStreams & (1u << stream)) return D3DERR_INVALIDCALL;
        seenStreams |= static_cast<uint16_t>(1u << stream);
        break;
      }
      case D3DVSD_TOKEN_STREAMDATA: {
        if (stream < 0) return D3DERR_INVALIDCALL;
        if (t & D3DVSD_DATALOADTYPEMASK) {
          // Skip: count DWORDs of the stream feed no register.
          if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_DATALOADTYPEMASK | D3DVSD_SKIPCOUNTMASK))
            return D3DERR_INVALIDCALL;
          decl.streamStride[stream] +=
              static_cast<uint16_t>(4 * ((t & D3DVSD_SKIPCOUNTMASK) >> D3DVSD_SKIPCOUNTSHIFT));
          break;
        }
        if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_DATATYPEMASK | D3DVSD_VERTEXREGMASK))
          return D3DERR_INVALIDCALL;
        DWORD type = (t & D3DVSD_DATATYPEMASK) >> D3DVSD_DATATYPESHIFT;
        DWORD reg = t & D3DVSD_VERTEXREGMASK;
        if (reg >= 16 || TypeBytes(type) == 0) return D3DERR_INVALIDCALL;
        if (boundRegisters & (1u << reg)) return D3DERR_INVALIDCALL;
        if (decl.elementCount >= VertexDeclaration::kMaxElements) return D3DERR_INVALIDCALL;
        boundRegisters |= static_cast<uint16_t>(1u << reg);
        VertexElement& e = decl.elements[decl.elementCount++];
        e.stream = static_cast<uint8_t>(stream);
        e.reg = static_cast<uint8_t>(reg);
        e.type = static_cast<uint8_t>(type);
        e.offset = decl.streamStride[stream];
        decl.streamStride[stream] = static_cast<uint16_t>(e.offset + TypeBytes(type));
        break;
      }
      case D3DVSD_TOKEN_CONSTMEM: {
        if (t & ~(D3DVSD_TOKENTYPEMASK | D3DVSD_CONSTCOUNTMASK | D3DVSD_CONSTADDRESSMASK))
          return D3DERR_INVALIDCALL;
        DWORD count = (t & D3DVSD_CONSTCOUNTMASK) >> D3DVSD_CONSTCOUNTSHIFT;
        DWORD address = t & D3DVSD_CONSTADDRESSMASK;
        if (address + count > 96 || count * 4 > maxWords - pos) return D3DERR_INVALIDCALL;
        for (DWORD i = 0; i < count; ++i) {
          if (decl.constantCount >= VertexDeclaration::kMaxConstants) return D3DERR_INVALIDCALL;
          DeclaredConstant& c = decl.constants[decl.constantCount++];
          c.reg = static_cast<uint8_t>(address + i);
          std::memcpy(c.value, tokens + pos, sizeof c.value);
          pos += 4;
        }
        break;
      }
      default:
        // Tessellator and extension tokens are not offered.
        return D3DERR_INVALIDCALL;
    }
  }
  *out = decl;
  return D3D_OK;
}

}  // namespace shader
