// Textures from PNG and JPEG files: decode, resize if asked, apply the colour
// key, and fill every mip level, each box-filtered from the one above.
#include <d3dx8.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../d3d8/pixel_formats.h"
#include "image_decode.h"
#include "../common/diagnostics.h"

namespace d3dx8 {

std::string TooLargeMessage(uint32_t width, uint32_t height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) + " is larger than " +
         std::to_string(kMaxImageSide) + " on a side";
}

ImageKind SniffImage(const uint8_t* data, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return ImageKind::kPng;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageKind::kJpeg;
  return ImageKind::kUnknown;
}

namespace {

// Files beyond this are refused unread: an 8192 x 8192 image compresses to
// far less.
constexpr long kMaxFileBytes = 256L << 20;

struct Pixels {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// Area-weighted resampling: every destination pixel is the exact mean of the
// source area it covers, so halving is the 2x2 box filter, odd sides blend
// three texels, and enlarging repeats them. Weights are integers, in units
// where a source pixel is dst wide; a destination pixel is src wide.
struct Tap {
  uint32_t first, count;
  std::vector<uint32_t> weights;
};

std::vector<Tap> MakeTaps(uint32_t src, uint32_t dst) {
  std::vector<Tap> taps(dst);
  for (uint32_t d = 0; d < dst; ++d) {
    uint64_t begin = static_cast<uint64_t>(d) * src, end = begin + src;
    uint32_t first = static_cast<uint32_t>(begin / dst);
    uint32_t last = static_cast<uint32_t>((end - 1) / dst);
    Tap& tap = taps[d];
    tap.first = first;
    tap.count = last - first + 1;
    for (uint32_t s = first; s <= last; ++s) {
      uint64_t lo = std::max<uint64_t>(begin, static_cast<uint64_t>(s) * dst);
      uint64_t hi = std::min<uint64_t>(end, static_cast<uint64_t>(s + 1) * dst);
      tap.weights.push_back(static_cast<uint32_t>(hi - lo));
    }
  }
  return taps;
}

Pixels Resample(const Pixels& src, uint32_t width, uint32_t height) {
  if (src.width == width && src.height == height) return src;
  std::vector<Tap> xs = MakeTaps(src.width, width), ys = MakeTaps(src.height, height);
  // Horizontal pass into per-channel sums (at most 255 * src.width each).
  std::vector<uint32_t> rows(static_cast<size_t>(width) * src.height * 4);
  for (uint32_t y = 0; y < src.height; ++y) {
    const uint32_t* in = src.argb.data() + static_cast<size_t>(y) * src.width;
    uint32_t* out = rows.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      const Tap& tap = xs[x];
      for (uint32_t i = 0; i < tap.count; ++i) {
        uint32_t p = in[tap.first + i], w = tap.weights[i];
        for (int c = 0; c < 4; ++c) sum[c] += ((p >> (8 * c)) & 0xFF) * w;
      }
      std::memcpy(out + 4 * x, sum, sizeof sum);
    }
  }
  Pixels dst;
  dst.width = width;
  dst.height = height;
  dst.argb.resize(static_cast<size_t>(width) * height);
  uint64_t total = static_cast<uint64_t>(src.width) * src.height;
  for (uint32_t y = 0; y < height; ++y) {
    const Tap& tap = ys[y];
    for (uint32_t x = 0; x < width; ++x) {
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint32_t i = 0; i < tap.count; ++i) {
        const uint32_t* in = rows.data() + (static_cast<size_t>(tap.first + i) * width + x) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += static_cast<uint64_t>(in[c]) * tap.weights[i];
      }
      uint32_t p = 0;
      for (int c = 0; c < 4; ++c)
        p |= static_cast<uint32_t>((sum[c] + total / 2) / total) << (8 * c);
      dst.argb[static_cast<size_t>(y) * width + x] = p;
    }
  }
  return dst;
}

// Nearest texel; used for the point and "none" filters when a size changes.
Pixels ResamplePoint(const Pixels& src, uint32_t width, uint32_t height) {
  Pixels dst;
  dst.width = width;
  dst.height = height;
  dst.argb.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t sy = static_cast<uint32_t>((static_cast<uint64_t>(y) * 2 + 1) * src.height /
                                        (2 * static_cast<uint64_t>(height)));
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t sx = static_cast<uint32_t>((static_cast<uint64_t>(x) * 2 + 1) * src.width /
                                          (2 * static_cast<uint64_t>(width)));
      dst.argb[static_cast<size_t>(y) * width + x] =
          src.argb[static_cast<size_t>(sy) * src.width + sx];
    }
  }
  return dst;
}

// The image copied into the corner of a transparent black one, unscaled.
Pixels CropOrPad(const Pixels& src, uint32_t width, uint32_t height) {
  Pixels dst;
  dst.width = width;
  dst.height = height;
  dst.argb.assign(static_cast<size_t>(width) * height, 0);
  uint32_t w = std::min(width, src.width), h = std::min(height, src.height);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(dst.argb.data() + static_cast<size_t>(y) * width,
                src.argb.data() + static_cast<size_t>(y) * src.width, w * sizeof(uint32_t));
  return dst;
}

Pixels Scale(const Pixels& src, uint32_t width, uint32_t height, DWORD filter) {
  if (src.width == width && src.height == height) return src;
  switch (filter & 0xFFFF) {
    case D3DX_FILTER_NONE:
      return CropOrPad(src, width, height);
    case D3DX_FILTER_POINT:
      return ResamplePoint(src, width, height);
    default:
      return Resample(src, width, height);
  }
}

bool KnownFilter(DWORD filter) {
  if (filter == D3DX_DEFAULT) return true;
  DWORD kind = filter & 0xFFFF;
  return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX;
}

HRESULT Fail(const std::string& name, const std::string& reason, HRESULT result) {
  PlatformDiagnostic("%s: %s", name.c_str(), reason.c_str());
  return result;
}

// A texel in the texture's format; the luminance and alpha-only formats take
// their channels from the colour rather than its low bytes.
uint32_t Pack(D3DFORMAT format, uint32_t argb) {
  uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  uint32_t luminance = (r * 77 + g * 150 + b * 29 + 128) >> 8;
  switch (format) {
    case D3DFMT_L8:
      return luminance;
    case D3DFMT_A8:
      return a;
    case D3DFMT_A8L8:
      return a << 8 | luminance;
    default:
      return d3d8::PackArgb(format, argb);
  }
}

HRESULT WriteLevel(IDirect3DTexture8* texture, UINT level, D3DFORMAT format, const Pixels& px) {
  D3DLOCKED_RECT locked;
  HRESULT hr = texture->LockRect(level, &locked, nullptr, 0);
  if (hr < 0) return hr;
  UINT bpp = d3d8::BytesPerPixel(format);
  for (uint32_t y = 0; y < px.height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
    const uint32_t* in = px.argb.data() + static_cast<size_t>(y) * px.width;
    for (uint32_t x = 0; x < px.width; ++x) {
      uint32_t packed = Pack(format, in[x]);
      std::memcpy(row + static_cast<size_t>(x) * bpp, &packed, bpp);
    }
  }
  return texture->UnlockRect(level);
}

HRESULT CreateFromMemory(IDirect3DDevice8* device, const uint8_t* data, size_t size,
                         const std::string& name, UINT width, UINT height, UINT mipLevels,
                         DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                         D3DCOLOR colorKey, D3DXIMAGE_INFO* info, IDirect3DTexture8** out) {
  if (!KnownFilter(filter) || !KnownFilter(mipFilter))
    return Fail(name, "unknown filter", D3DERR_INVALIDCALL);
  if (size == 0) return Fail(name, "empty file", D3DXERR_INVALIDDATA);

  DecodedImage image;
  std::string error;
  ImageKind kind = SniffImage(data, size);
  bool decoded = false;
  if (kind == ImageKind::kPng)
    decoded = DecodePng(data, size, &image, &error);
  else if (kind == ImageKind::kJpeg)
    decoded = DecodeJpeg(data, size, &image, &error);
  else
    error = "not a PNG or JPEG image";
  if (!decoded) return Fail(name, error, D3DXERR_INVALIDDATA);

  D3DFORMAT imageFormat = image.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  if (info) {
    *info = {image.width,
             image.height,
             1,
             1,
             imageFormat,
             D3DRTYPE_TEXTURE,
             kind == ImageKind::kPng ? D3DXIFF_PNG : D3DXIFF_JPG};
  }

  Pixels top;
  top.width = image.width;
  top.height = image.height;
  top.argb = std::move(image.argb);
  if (colorKey != 0) {
    // The key names an opaque colour for images without alpha too.
    for (uint32_t& p : top.argb)
      if (p == colorKey) p = 0;
  }

  if (width == D3DX_DEFAULT || width == 0) width = top.width;
  if (height == D3DX_DEFAULT || height == 0) height = top.height;
  if (width > kMaxImageSide || height > kMaxImageSide)
    return Fail(name, TooLargeMessage(width, height), D3DERR_INVALIDCALL);
  if (format == D3DFMT_UNKNOWN) format = colorKey != 0 ? D3DFMT_A8R8G8B8 : imageFormat;

  UINT full = 1;
  for (UINT side = std::max(width, height); side > 1; side >>= 1) ++full;
  UINT levels = (mipLevels == D3DX_DEFAULT || mipLevels == 0) ? full : std::min(mipLevels, full);

  IDirect3DTexture8* texture = nullptr;
  HRESULT hr = device->CreateTexture(width, height, levels, usage, format, pool, &texture);
  if (hr < 0 || !texture) return Fail(name, "the device refused the texture", hr < 0 ? hr : E_FAIL);

  Pixels level = Scale(top, width, height, filter == D3DX_DEFAULT ? D3DX_FILTER_BOX : filter);
  top = Pixels();
  DWORD levelFilter = mipFilter == D3DX_DEFAULT ? D3DX_FILTER_BOX : mipFilter;
  UINT made = texture->GetLevelCount();
  for (UINT i = 0; i < made && hr >= 0; ++i) {
    if (i > 0) {
      uint32_t w = std::max(1u, level.width / 2), h = std::max(1u, level.height / 2);
      level = (levelFilter & 0xFFFF) <= D3DX_FILTER_POINT ? ResamplePoint(level, w, h)
                                                          : Resample(level, w, h);
    }
    hr = WriteLevel(texture, i, format, level);
  }
  if (hr < 0) {
    texture->Release();
    return Fail(name, "could not fill the texture", hr);
  }
  *out = texture;
  return D3D_OK;
}

}  // namespace
}  // namespace d3dx8

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE8 pDevice, LPCSTR pSrcFile, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                            DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            LPDIRECT3DTEXTURE8* ppTexture) {
  (void)pPalette;  // only true-colour textures are made; there is no palette to return
  if (ppTexture) *ppTexture = nullptr;
  if (!pDevice || !pSrcFile || !ppTexture) return D3DERR_INVALIDCALL;
  std::string name = pSrcFile;

  struct stat info;
  if (stat(pSrcFile, &info) != 0) return d3dx8::Fail(name, "no such file", D3DERR_NOTAVAILABLE);
  if (!S_ISREG(info.st_mode)) return d3dx8::Fail(name, "not a file", D3DERR_NOTAVAILABLE);
  std::FILE* file = std::fopen(pSrcFile, "rb");
  if (!file) return d3dx8::Fail(name, "cannot open the file", D3DERR_NOTAVAILABLE);
  std::vector<uint8_t> bytes;
  bool readable = std::fseek(file, 0, SEEK_END) == 0;
  long length = readable ? std::ftell(file) : -1;
  if (length < 0 || length > d3dx8::kMaxFileBytes || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return d3dx8::Fail(name,
                       length > d3dx8::kMaxFileBytes ? "file is too large" : "cannot read the file",
                       D3DERR_NOTAVAILABLE);
  }
  bytes.resize(static_cast<size_t>(length));
  size_t got = length > 0 ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
  std::fclose(file);
  if (got != bytes.size()) return d3dx8::Fail(name, "cannot read the file", D3DERR_NOTAVAILABLE);

  return d3dx8::CreateFromMemory(pDevice, bytes.data(), bytes.size(), name, Width, Height,
                                 MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey,
                                 pSrcInfo, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE8 pDevice, LPCSTR pSrcFile,
                                          LPDIRECT3DTEXTURE8* ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                      0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                      D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(
    LPDIRECT3DDEVICE8 pDevice, LPCVOID pSrcData, UINT SrcDataSize, UINT Width, UINT Height,
    UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
    D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
    LPDIRECT3DTEXTURE8* ppTexture) {
  (void)pPalette;  // only true-colour textures are made; there is no palette to return
  if (ppTexture) *ppTexture = nullptr;
  if (!pDevice || !pSrcData || !ppTexture) return D3DERR_INVALIDCALL;
  return d3dx8::CreateFromMemory(pDevice, static_cast<const uint8_t*>(pSrcData), SrcDataSize,
                                 "image in memory", Width, Height, MipLevels, Usage, Format, Pool,
                                 Filter, MipFilter, ColorKey, pSrcInfo, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE8 pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize, LPDIRECT3DTEXTURE8* ppTexture) {
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT,
                                             D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                             D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             nullptr, nullptr, ppTexture);
}
