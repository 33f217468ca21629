// Writes the seed corpora under CORPUS: the media shader sources for the
// assembler, their token streams (with the selector byte) for the validator,
// the media and fixture images for image loading, and the overlay's font and
// text for fonts.
//   make_seeds SOURCE_ROOT CORPUS
#include <d3dx8.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/demo_font.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  std::fclose(in);
  return text;
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

template <typename T>
std::string Bytes(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

bool ShaderSeeds(const std::string& media, const std::string& asmDir, const std::string& tokDir) {
  const char* kFiles[] = {"grass.vsh", "grass.psh"};
  for (int i = 0; i < 2; ++i) {
    std::string path = media + "/" + kFiles[i];
    std::string text = ReadAll(path);
    if (text.empty() || !WriteAll(asmDir + "/" + kFiles[i], text)) return false;
    LPD3DXBUFFER code = nullptr;
    if (FAILED(D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, nullptr))) return false;
    std::string tokens(1, static_cast<char>(i));  // 0 vertex, 1 pixel
    tokens.append(static_cast<const char*>(code->GetBufferPointer()), code->GetBufferSize());
    code->Release();
    if (!WriteAll(tokDir + "/" + kFiles[i] + ".tok", tokens)) return false;
  }
  // The grass declaration.
  const DWORD decl[] = {0x20000000, 0x40020000, 0x40010007, 0xFFFFFFFF};
  return WriteAll(tokDir + "/grass.decl", std::string(1, '\2') + Bytes(decl));
}

// Each image twice: through the plain call, and through the extended one at
// half size in 16-bit colour with a colour key and point filters.
bool ImageSeeds(const std::string& root, const std::string& dir) {
  const char kPlain[11] = {0};
  const char kExtended[11] = {1, 2, 2, 0, 3, 2, 2, 0, 0, 0, static_cast<char>(0xFF)};
  for (const char* folder : {"media", "tests/fixtures"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root + "/" + folder)) {
      std::string ext = entry.path().extension();
      if (ext != ".png" && ext != ".jpg") continue;
      // It asks for a 256 MB texture, which would make every run derived from
      // it a hundred times slower; the exhaustion tests have it.
      if (entry.path().filename() == "claims_8192.png") continue;
      std::string bytes = ReadAll(entry.path());
      std::string name = dir + "/" + entry.path().filename().string();
      if (!WriteAll(name, std::string(kPlain, 11) + bytes) ||
          !WriteAll(name + ".ex", std::string(kExtended, 11) + bytes))
        return false;
    }
  }
  return true;
}

// The overlay's font and text, and the same underlined in italics, centred on
// one line.
bool FontSeeds(const std::string& dir) {
  LOGFONTA font = DemoFont();
  RECT rect = {0, 0, 584, 561};
  DWORD color = 0xFFFFFF00;
  std::string overlay = Bytes(font) + std::string(1, '\0') + Bytes(DWORD(DT_LEFT)) + Bytes(color) +
                        Bytes(rect) + std::string(1, '\0') + kDemoText;
  font.lfItalic = font.lfUnderline = font.lfStrikeOut = 1;
  font.lfHeight = -24;
  std::string styled = Bytes(font) + std::string(1, '\0') +
                       Bytes(DWORD(DT_CENTER | DT_VCENTER | DT_SINGLELINE)) + Bytes(color) +
                       Bytes(rect) + std::string(1, '\xFF') + "Swaying Grass\r\nline two";
  return WriteAll(dir + "/overlay", overlay) && WriteAll(dir + "/styled", styled);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string root = argv[1], corpus = argv[2];
  bool ok = ShaderSeeds(root + "/media", corpus + "/assembler", corpus + "/validator") &&
            ImageSeeds(root, corpus + "/image") && FontSeeds(corpus + "/font");
  return ok ? 0 : 1;
}
