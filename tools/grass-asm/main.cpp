// grass-asm FILE: assembles a shader source and prints its token stream, one
// word per line with its disassembly. Errors go to stderr, located; exit 1.
#include <d3dx8.h>
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shader/disassemble.h"
#include "tools/common/output_file.h"

namespace {

const char kUsage[] =
    "usage: grass-asm FILE\n"
    "Assembles a vs.1.x or ps.1.x shader source and prints its token words with\n"
    "their disassembly; errors go to stderr, located, with exit code 1.\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n";

int UsageError() {
  std::fputs("Try 'grass-asm --help' for more information.\n", stderr);
  return 2;
}

// The file the user named, said in the tool's own words: the assembler's
// message would add the demo's advice about its working directory.
bool Readable(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f) return std::fclose(f), true;
  std::error_code failed;
  std::filesystem::path where = std::filesystem::absolute(path, failed);
  std::fprintf(stderr, "grass-asm: cannot open %s: %s\n", failed ? path : where.c_str(),
               std::strerror(errno));
  return false;
}

int Assemble(const char* path) {
  if (!Readable(path)) return 1;
  LPD3DXBUFFER code = nullptr;
  // The assembler writes its located messages to stderr itself.
  HRESULT hr = D3DXAssembleShaderFromFileA(path, 0, nullptr, &code, nullptr);
  if (FAILED(hr) || !code) return 1;
  const DWORD* words = static_cast<const DWORD*>(code->GetBufferPointer());
  size_t count = code->GetBufferSize() / sizeof(DWORD);
  std::vector<std::string> lines;
  shader::DisassembleWords(words, count, &lines);
  for (size_t i = 0; i < count; ++i)
    std::printf("0x%08x  %s\n", static_cast<unsigned>(words[i]), lines[i].c_str());
  code->Release();
  return CloseStdout("grass-asm") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  for (int id; (id = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    if (id == 'h') return PrintAndExit("grass-asm", kUsage);
    if (id == 'V') return PrintVersion("grass-asm");
    return UsageError();
  }
  if (argc - optind != 1) {
    std::fputs("grass-asm: expected one FILE\n", stderr);
    return UsageError();
  }
  return Assemble(argv[optind]);
}
