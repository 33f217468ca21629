// Image file decoding for the texture loader: PNG through libpng, JPEG through
// libjpeg, into 32-bit A8R8G8B8 pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3dx8 {

// Largest side of an image we agree to decode; larger headers are refused
// before any pixel memory is allocated.
constexpr uint32_t kMaxImageSide = 8192;

enum class ImageKind { kUnknown, kPng, kJpeg };

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool hasAlpha = false;
  std::vector<uint32_t> argb;  // width * height, rows top to bottom
};

// The reason given for an image larger than kMaxImageSide on a side.
std::string TooLargeMessage(uint32_t width, uint32_t height);

// Tells the format from the leading bytes.
ImageKind SniffImage(const uint8_t* data, size_t size);

// Each returns false with a one-line reason in *error on any failure; *image
// is then left empty.
bool DecodePng(const uint8_t* data, size_t size, DecodedImage* image, std::string* error);
bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* image, std::string* error);

}  // namespace d3dx8
