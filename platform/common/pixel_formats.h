// Conversions between A8R8G8B8 and the other pixel formats the device keeps.
#pragma once

#include <d3d8.h>

#include <cstdint>
#include <cstring>

#include "color.h"

namespace formats {

// The formats textures can be made in. Each is converted by the functions
// below; a texture of fewer than 32 bits a texel keeps an A8R8G8B8 copy
// that the GPU samples.
inline bool IsTextureFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A8L8:
      return true;
    default:
      return false;
  }
}

// Whether a texture's sampled alpha is its texels' own. X8R8G8B8 is sampled
// in place, its top byte whatever was stored there, and reads as opaque; the
// copies of the narrower formats hold 255 where they have no alpha.
inline bool SamplesStoredAlpha(D3DFORMAT format) { return format != D3DFMT_X8R8G8B8; }

// Bytes one pixel takes in memory, or 0 for a format not listed, which callers can use as a test.
// X formats count their unused bits, so X8R8G8B8 takes 4.
inline UINT BytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D32:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
      return 4;
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      return 2;
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_P8:
      return 1;
    default:
      return 0;
  }
}

// A D3DCOLOR packed into a pixel of the format (the low bits for those of
// fewer than 32 bits); the luminance formats take the colour's luminance.
inline uint32_t PackArgb(D3DFORMAT format, uint32_t argb) {
  uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  const uint32_t luminance = (r * 77 + g * 150 + b * 29 + 128) >> 8;
  switch (format) {
    case D3DFMT_R5G6B5: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case D3DFMT_X1R5G5B5: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case D3DFMT_A1R5G5B5: return ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case D3DFMT_A4R4G4B4: return ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    case D3DFMT_X8R8G8B8: return argb | 0xFF000000u;
    case D3DFMT_L8: return luminance;
    case D3DFMT_A8: return a;
    case D3DFMT_A8L8: return a << 8 | luminance;
    default: return argb;
  }
}

// Pixel x of a row in the format, as A8R8G8B8 (alpha 255 where it has none).
inline uint32_t ReadPixelArgb(D3DFORMAT format, const uint8_t* row, int x) {
  switch (format) {
    case D3DFMT_A8R8G8B8: {
      uint32_t p;
      // Copied with memcpy because the row is a byte pointer, which promises neither alignment nor
      // a uint32_t object there.
      std::memcpy(&p, row + 4 * x, 4);
      return p;
    }
    case D3DFMT_X8R8G8B8: {
      uint32_t p;
      std::memcpy(&p, row + 4 * x, 4);
      return p | 0xFF000000u;
    }
    case D3DFMT_R5G6B5: {
      uint16_t p;
      std::memcpy(&p, row + 2 * x, 2);
      return R5G6B5ToArgb(p);
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      uint16_t p;
      std::memcpy(&p, row + 2 * x, 2);
      // The top bit is alpha only in A1R5G5B5. In X1R5G5B5 it is ignored and the pixel reads as
      // opaque.
      uint32_t a = (format == D3DFMT_X1R5G5B5 || (p & 0x8000)) ? 0xFFu : 0u;
      return a << 24 | Expand5((p >> 10) & 31) << 16 | Expand5((p >> 5) & 31) << 8 |
             Expand5(p & 31);
    }
    case D3DFMT_A4R4G4B4: {
      uint16_t p;
      std::memcpy(&p, row + 2 * x, 2);
      return Expand4(p >> 12) << 24 | Expand4((p >> 8) & 15) << 16 | Expand4((p >> 4) & 15) << 8 |
             Expand4(p & 15);
    }
    case D3DFMT_L8: {
      uint32_t l = row[x];
      return 0xFF000000u | l << 16 | l << 8 | l;
    }
    case D3DFMT_A8:
      return static_cast<uint32_t>(row[x]) << 24;
    case D3DFMT_A8L8: {
      // Luminance is the low byte of the pixel and alpha the high one, so bytes 40 FF read as
      // 0xFF404040.
      uint32_t l = row[2 * x], a = row[2 * x + 1];
      return a << 24 | l << 16 | l << 8 | l;
    }
    default:
      return 0;
  }
}

}  // namespace formats
