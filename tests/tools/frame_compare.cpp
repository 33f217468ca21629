// Compares a frame of the Linux build (PNG from grass-capture) with the same
// frame of the Windows build under Wine (PPM from the frame shim). Outside the
// text corner at least 99.8% of the pixels must lie within 2/255 of each
// other on every channel; in the corner the text must be recognisably the
// same: the same lines in the same places, the same extent and the same
// colour. Prints the figures; exits 1 with the reason when a check fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3dx8/image_decode.h"

namespace {

constexpr int kCornerWidth = 200, kCornerHeight = 40;  // the overlay's rectangle
constexpr uint32_t kClearColour = 0x323232;

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    bytes->insert(bytes->end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

bool ReadPng(const char* path, Image* image) {
  std::vector<uint8_t> bytes;
  d3dx8::ImageInfo info;
  std::string error;
  if (!ReadFile(path, &bytes) ||
      FAILED(d3dx8::DecodeWholeImage(bytes.data(), bytes.size(), &info, &image->rgb, &error)))
    return false;
  image->width = static_cast<int>(info.width);
  image->height = static_cast<int>(info.height);
  return true;
}

bool ReadPpm(const char* path, Image* image) {
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) return false;
  bytes.push_back(0);
  int maxValue = 0, used = 0;
  const char* text = reinterpret_cast<const char*>(bytes.data());
  if (std::sscanf(text, "P6 %d %d %d%n", &image->width, &image->height, &maxValue, &used) != 3 ||
      maxValue != 255 || image->width <= 0 || image->height <= 0)
    return false;
  size_t at = static_cast<size_t>(used) + 1, pixels = static_cast<size_t>(image->width) * image->height;
  if (bytes.size() - 1 < at + 3 * pixels) return false;
  image->rgb.resize(pixels);
  for (size_t i = 0; i < pixels; ++i, at += 3)
    image->rgb[i] = bytes[at] << 16 | bytes[at + 1] << 8 | bytes[at + 2];
  return true;
}

int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8) d = std::max(d, std::abs(Channel(a, shift) - Channel(b, shift)));
  return d;
}

// The text's ink in the corner: where a pixel stands clearly off the clear colour.
struct Ink {
  std::vector<bool> mask;
  int count = 0, left = kCornerWidth, right = -1;
  std::vector<std::pair<int, int>> lines;  // first and last row of each band of ink rows
  uint32_t brightest = 0;
};

Ink FindInk(const Image& image) {
  Ink ink;
  ink.mask.assign(kCornerWidth * kCornerHeight, false);
  int brightness = -1;
  for (int y = 0; y < kCornerHeight; ++y) {
    bool row = false;
    for (int x = 0; x < kCornerWidth; ++x) {
      uint32_t c = image.At(x, y);
      if (Distance(c, kClearColour) <= 48) continue;
      ink.mask[y * kCornerWidth + x] = true;
      ++ink.count;
      row = true;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      int b = Channel(c, 0) + Channel(c, 8) + Channel(c, 16);
      if (b > brightness) brightness = b, ink.brightest = c;
    }
    if (!row) continue;
    if (!ink.lines.empty() && ink.lines.back().second == y - 1)
      ink.lines.back().second = y;
    else
      ink.lines.push_back({y, y});
  }
  return ink;
}

// Empty when the text is recognisably the same, else why not.
std::string CompareText(const Image& a, const Image& b) {
  Ink x = FindInk(a), y = FindInk(b);
  std::printf("  text: %d and %d ink pixels, %zu and %zu lines, x %d..%d and %d..%d\n", x.count,
              y.count, x.lines.size(), y.lines.size(), x.left, x.right, y.left, y.right);
  if (x.count == 0 || y.count == 0) return "no text in the corner";
  if (x.lines.size() != y.lines.size()) return "a different number of lines";
  for (size_t i = 0; i < x.lines.size(); ++i)
    if (std::abs(x.lines[i].first - y.lines[i].first) > 1 ||
        std::abs(x.lines[i].second - y.lines[i].second) > 1)
      return "line " + std::to_string(i + 1) + " is elsewhere";
  if (std::abs(x.left - y.left) > 2 || std::abs(x.right - y.right) > 2)
    return "the lines differ in extent";
  int both = 0, either = 0;
  for (size_t i = 0; i < x.mask.size(); ++i) {
    both += x.mask[i] && y.mask[i];
    either += x.mask[i] || y.mask[i];
  }
  std::printf("  text: %.1f%% of the inked pixels are inked in both\n", 100.0 * both / either);
  if (both < 0.8 * either) return "the glyphs differ";
  if (Distance(x.brightest, y.brightest) > 8) return "the text's colour differs";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: frame-compare LINUX.png WINDOWS.ppm\n");
    return 2;
  }
  Image a, b;
  if (!ReadPng(argv[1], &a)) return std::fprintf(stderr, "cannot read %s\n", argv[1]), 1;
  if (!ReadPpm(argv[2], &b)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
  if (a.width != b.width || a.height != b.height || a.width < kCornerWidth ||
      a.height < kCornerHeight) {
    std::printf("FAIL: %dx%d against %dx%d\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  long outside = 0, close = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (x < kCornerWidth && y < kCornerHeight) continue;
      ++outside;
      close += Distance(a.At(x, y), b.At(x, y)) <= 2;
    }
  double share = 100.0 * close / outside;
  std::printf("  picture: %.3f%% of %ld pixels within 2/255\n", share, outside);
  if (share < 99.8) {
    std::printf("FAIL: fewer than 99.8%% of the pixels agree\n");
    return 1;
  }
  std::string why = CompareText(a, b);
  if (!why.empty()) {
    std::printf("FAIL: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
