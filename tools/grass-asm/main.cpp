// grass-asm FILE: assembles a shader source and prints its token stream, one
// word per line with its disassembly. Errors go to stderr, located; exit 1.
#include <d3dx8.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shader/disassemble.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: grass-asm FILE\n");
    return 2;
  }
  LPD3DXBUFFER code = nullptr;
  // The assembler writes its located messages to stderr itself.
  HRESULT hr = D3DXAssembleShaderFromFileA(argv[1], 0, nullptr, &code, nullptr);
  if (FAILED(hr) || !code) return 1;
  const DWORD* words = static_cast<const DWORD*>(code->GetBufferPointer());
  size_t count = code->GetBufferSize() / sizeof(DWORD);
  std::vector<std::string> lines;
  shader::DisassembleWords(words, count, &lines);
  for (size_t i = 0; i < count; ++i)
    std::printf("0x%08x  %s\n", static_cast<unsigned>(words[i]), lines[i].c_str());
  code->Release();
  return 0;
}
