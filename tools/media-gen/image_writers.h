// PNG and JPEG writers and the small helpers the image generators share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
  int width = 0, height = 0;
  int colorType = 0;  // a PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  // One byte per sample for depths up to 8 (low-depth samples unpacked),
  // two big-endian bytes per sample for 16; rows top to bottom, no padding.
  std::vector<uint8_t> samples;
  std::vector<uint8_t> palette;  // r, g, b triples
  std::vector<uint8_t> paletteAlpha;
};

struct JpegImage {
  int width = 0, height = 0;
  int components = 3;  // 3: r, g, b; 1: grey
  int quality = 90;
  bool progressive = false;
  bool fullChroma = false;  // 4:4:4 instead of 4:2:0
  // A valid but extravagant progressive script: one coefficient per scan, in
  // three successive-approximation passes (570 scans for colour).
  bool manyScans = false;
  std::vector<uint8_t> samples;
};

bool WritePng(const std::string& path, const PngImage& img);
bool WriteJpeg(const std::string& path, const JpegImage& img);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// A small deterministic generator (64-bit LCG, high bits out).
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 32);
  }
  double Uniform() { return Next() / 4294967296.0; }
  double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
};

bool MakeGrassImage(const std::string& path);
bool MakeGroundImage(const std::string& path);
bool MakeFixtures(const std::string& dir);
// The desktop icons, DIR/NxN/apps/grass.png, from a frame of the demo.
bool MakeIcons(const std::string& framePath, const std::string& dir);
