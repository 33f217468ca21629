// PNG and JPEG writers and the small helpers the image generators share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/png_file.h"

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

// The files of one run, written into one folder, each whole or not at all.
// After the first failure the rest are skipped and error() says what failed.
class ImageFolder {
 public:
  explicit ImageFolder(std::string dir) : dir_(std::move(dir)) {}

  void Png(const char* name, const PngImage& img);
  void Jpeg(const char* name, const JpegImage& img);
  void Bytes(const char* name, const std::vector<uint8_t>& bytes);
  // A file written before; empty when it cannot be read.
  std::vector<uint8_t> Read(const char* name);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::string error_;
};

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

PngImage GrassImage();
JpegImage GroundImage();
void MakeFixtures(ImageFolder* folder);
// The desktop icons, DIR/NxN/apps/grass.png, from a frame of the demo.
bool MakeIcons(const std::string& framePath, const std::string& dir);
