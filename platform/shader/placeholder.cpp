// Placeholder until the shader machines land: every token stream is refused.
#include "ps_machine.h"
#include "vs_machine.h"

namespace shader {

HRESULT CompileVertexProgram(const DWORD*, size_t, VertexProgram** out) {
  if (out) *out = nullptr;
  return D3DERR_INVALIDCALL;
}
HRESULT CompilePixelProgram(const DWORD*, size_t, PixelProgram** out) {
  if (out) *out = nullptr;
  return D3DERR_INVALIDCALL;
}
void FreeVertexProgram(VertexProgram*) {}
void FreePixelProgram(PixelProgram*) {}
HRESULT ParseVertexDeclaration(const DWORD*, size_t, VertexDeclaration*) {
  return D3DERR_INVALIDCALL;
}

}  // namespace shader
