// Image file decoding for the texture loader: PNG through libpng, JPEG through
// libjpeg, into 32-bit A8R8G8B8 pixels the caller provides.
#pragma once

#include <d3dx8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3dx8 {

// Largest side of an image we agree to decode; larger headers are refused
// before any pixel memory is allocated.
constexpr uint32_t kMaxImageSide = 8192;

enum class ImageKind { kUnknown, kPng, kJpeg };

struct ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  bool hasAlpha = false;
};

// A block of A8R8G8B8 texels: height rows of width, pitch texels apart.
struct Surface {
  uint32_t* texels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t pitch = 0;
  uint32_t* Row(uint32_t y) const { return texels + y * pitch; }
};

// The reason given for an image larger than kMaxImageSide on a side.
std::string TooLargeMessage(uint32_t width, uint32_t height);

// Tells the format from the leading bytes.
ImageKind SniffImage(const uint8_t* data, size_t size);

// Each reads the header into *info and, when into is given (of the size the
// header names), every pixel into it. Returns D3D_OK, D3DXERR_INVALIDDATA with
// a one-line reason in *error, or E_OUTOFMEMORY.
HRESULT DecodePng(const uint8_t* data, size_t size, ImageInfo* info, const Surface* into,
                  std::string* error);
HRESULT DecodeJpeg(const uint8_t* data, size_t size, ImageInfo* info, const Surface* into,
                   std::string* error);

// The whole image, by kind, into *pixels (width x height, packed): for tools
// that want pixels and no texture. Same results as the decoders.
HRESULT DecodeWholeImage(const uint8_t* data, size_t size, ImageInfo* info,
                         std::vector<uint32_t>* pixels, std::string* error);

}  // namespace d3dx8
