// Fuzzes the shader assembler with arbitrary source text. Whatever it accepts
// must also pass the device's validation.
#include <d3dx8.h>

#include <cstdint>
#include <cstdlib>

#include "shader/ps_machine.h"
#include "shader/vs_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  LPD3DXBUFFER code = nullptr, constants = nullptr, errors = nullptr;
  HRESULT hr = D3DXAssembleShader(data, static_cast<UINT>(size), 0, &constants, &code, &errors);
  if (SUCCEEDED(hr)) {
    if (!code) std::abort();
    const DWORD* words = static_cast<const DWORD*>(code->GetBufferPointer());
    size_t count = code->GetBufferSize() / sizeof(DWORD);
    bool pixel = count > 0 && (words[0] & 0xFFFF0000) == 0xFFFF0000;
    if (pixel) {
      shader::PixelProgramPtr p;
      if (FAILED(shader::CompilePixelProgram(words, count, &p))) std::abort();
    } else {
      shader::VertexProgramPtr p;
      if (FAILED(shader::CompileVertexProgram(words, count, &p))) std::abort();
    }
  } else if (code || constants) {
    std::abort();  // a failure leaves no output behind
  }
  if (code) code->Release();
  if (constants) constants->Release();
  if (errors) errors->Release();
  return 0;
}
