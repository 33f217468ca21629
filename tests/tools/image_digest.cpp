// Decodes each image named on the command line and prints its size and a
// digest of its pixels, or the decoder's reason for refusing it. Built for
// Linux and for Windows, the two outputs must be the same.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/d3dx8/image_decode.h"

namespace {

std::string Describe(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (!f) return "cannot open";
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  if (d3dx8::SniffImage(bytes.data(), bytes.size()) == d3dx8::ImageKind::kUnknown)
    return "not an image";
  d3dx8::ImageInfo info;
  std::vector<uint32_t> pixels;
  std::string error;
  if (FAILED(d3dx8::DecodeWholeImage(bytes.data(), bytes.size(), &info, &pixels, &error)))
    return "refused: " + error;
  // FNV-1a over the pixels as stored.
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : pixels)
    for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((p >> shift) & 0xFF)) * 1099511628211ull;
  char text[96];
  std::snprintf(text, sizeof text, "%ux%u alpha=%d %016llx", info.width, info.height,
                info.hasAlpha ? 1 : 0, static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    size_t slash = name.find_last_of("/\\");
    std::printf("%s %s\n", name.substr(slash + 1).c_str(), Describe(argv[i]).c_str());
  }
  return 0;
}
