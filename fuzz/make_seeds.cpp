// Writes the seed corpora: the media shader sources for the assembler, and
// their token streams (with the selector byte) for the validator.
#include <d3dx8.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string media = argv[1], asmDir = argv[2], tokDir = argv[3];
  const char* kFiles[] = {"grass.vsh", "grass.psh"};
  for (int i = 0; i < 2; ++i) {
    std::string path = media + "/" + kFiles[i];
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return 1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    std::fclose(in);
    FILE* out = std::fopen((asmDir + "/" + kFiles[i]).c_str(), "wb");
    if (!out) return 1;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);

    LPD3DXBUFFER code = nullptr;
    if (FAILED(D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, nullptr))) return 1;
    out = std::fopen((tokDir + "/" + kFiles[i] + ".tok").c_str(), "wb");
    if (!out) return 1;
    unsigned char mode = static_cast<unsigned char>(i);  // 0 vertex, 1 pixel
    std::fwrite(&mode, 1, 1, out);
    std::fwrite(code->GetBufferPointer(), 1, code->GetBufferSize(), out);
    std::fclose(out);
    code->Release();
  }
  // The grass declaration.
  FILE* out = std::fopen((tokDir + "/grass.decl").c_str(), "wb");
  if (!out) return 1;
  const unsigned char mode = 2;
  const DWORD decl[] = {0x20000000, 0x40020000, 0x40010007, 0xFFFFFFFF};
  std::fwrite(&mode, 1, 1, out);
  std::fwrite(decl, 1, sizeof decl, out);
  std::fclose(out);
  return 0;
}
