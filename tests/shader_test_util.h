// Helpers shared by the shader tests: assembling source text in memory.
#pragma once

#include <d3dx8.h>

#include <string>
#include <vector>

// Assembles shader text through D3DXAssembleShader and copies the returned buffers into plain
// vectors and a string, so a test holds no COM objects.
struct Assembled {
  HRESULT hr = E_FAIL;
  std::vector<DWORD> words;
  std::vector<DWORD> constants;  // vertex shader def, as declaration tokens
  std::string errors;
};

inline Assembled AssembleText(const std::string& source) {
  Assembled a;
  // code starts as a junk non-null pointer, so a failed call that did not clear it would be
  // dereferenced below, while the other two may stay null.
  LPD3DXBUFFER code = reinterpret_cast<LPD3DXBUFFER>(1), constants = nullptr, errors = nullptr;
  a.hr = D3DXAssembleShader(source.data(), static_cast<UINT>(source.size()), 0, &constants, &code,
                            &errors);
  if (code) {
    const DWORD* w = static_cast<const DWORD*>(code->GetBufferPointer());
    a.words.assign(w, w + code->GetBufferSize() / sizeof(DWORD));
    code->Release();
  }
  if (constants) {
    const DWORD* w = static_cast<const DWORD*>(constants->GetBufferPointer());
    a.constants.assign(w, w + constants->GetBufferSize() / sizeof(DWORD));
    constants->Release();
  }
  if (errors) {
    a.errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return a;
}
