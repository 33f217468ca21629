// PNG files as the tools write them, through libpng, with libpng's errors
// turned into the output's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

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

// The image as the file at path; false with *error set.
bool WritePngFile(const std::string& path, const PngImage& img, std::string* error);
