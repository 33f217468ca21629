// grass-asm FILE: assembles a shader source and prints its token stream, one
// word per line with its disassembly. Errors go to stderr, located; exit 1.
#include <d3dx8.h>
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shader/disassemble.h"

namespace {

const char kUsage[] =
    "usage: grass-asm FILE\n"
    "Assembles a vs.1.x or ps.1.x shader source and prints its token words with\n"
    "their disassembly; errors go to stderr, located, with exit code 1.\n"
    "  --help  print this and exit\n";

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  for (int id; (id = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    if (id == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fputs("Try 'grass-asm --help' for more information.\n", stderr);
    return 2;
  }
  if (argc - optind != 1) {
    std::fprintf(stderr, "grass-asm: expected one FILE\nTry 'grass-asm --help' for more information.\n");
    return 2;
  }
  LPD3DXBUFFER code = nullptr;
  // The assembler writes its located messages to stderr itself.
  HRESULT hr = D3DXAssembleShaderFromFileA(argv[optind], 0, nullptr, &code, nullptr);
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
