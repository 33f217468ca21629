// Textures from PNG and JPEG files: decode, resize if asked, apply the colour
// key, and fill every mip level, each box-filtered from the one above.
#include <d3dx8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../common/pixel_formats.h"
#include "image_decode.h"
#include "../common/diagnostics.h"
#include "../common/mip_chain.h"
#include "../common/regular_file.h"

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

HRESULT DecodeWholeImage(const uint8_t* data, size_t size, ImageInfo* info,
                         std::vector<uint32_t>* pixels, std::string* error) {
  HRESULT (*decode)(const uint8_t*, size_t, ImageInfo*, const Surface*, std::string*) = nullptr;
  switch (SniffImage(data, size)) {
    case ImageKind::kPng: decode = DecodePng; break;
    case ImageKind::kJpeg: decode = DecodeJpeg; break;
    default: *error = "not a PNG or JPEG image"; return D3DXERR_INVALIDDATA;
  }
  HRESULT hr = decode(data, size, info, nullptr, error);
  if (FAILED(hr)) return hr;
  try {
    pixels->assign(size_t{info->width} * info->height, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  Surface into{pixels->data(), info->width, info->height, info->width};
  return decode(data, size, info, &into, error);
}

namespace {

// Files beyond this are refused unread: an 8192 x 8192 image compresses to
// far less.
constexpr size_t kMaxFileBytes = size_t{256} << 20;

// Texels of our own: a whole image before it is scaled, or a level of a
// texture that stores another format.
struct Pixels {
  std::vector<uint32_t> argb;
  Surface surface;

  void Allocate(uint32_t width, uint32_t height) {
    argb.assign(static_cast<size_t>(width) * height, 0);
    surface = {argb.data(), width, height, width};
  }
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

// One source row summed across every destination column's taps, per channel
// (at most 255 * source width each).
void SumAcross(const uint32_t* in, const std::vector<Tap>& xs, uint32_t* out) {
  for (size_t x = 0; x < xs.size(); ++x) {
    uint32_t sum[4] = {0, 0, 0, 0};
    const Tap& tap = xs[x];
    for (uint32_t i = 0; i < tap.count; ++i) {
      uint32_t p = in[tap.first + i], w = tap.weights[i];
      for (int c = 0; c < 4; ++c) sum[c] += ((p >> (8 * c)) & 0xFF) * w;
    }
    std::memcpy(out + 4 * x, sum, sizeof sum);
  }
}

// A destination row at a time, so the only memory beyond the two surfaces is
// a row of sums.
void Resample(const Surface& src, const Surface& dst) {
  std::vector<Tap> xs = MakeTaps(src.width, dst.width), ys = MakeTaps(src.height, dst.height);
  std::vector<uint32_t> across(static_cast<size_t>(dst.width) * 4);
  std::vector<uint64_t> down(across.size());
  uint64_t total = static_cast<uint64_t>(src.width) * src.height;
  for (uint32_t y = 0; y < dst.height; ++y) {
    const Tap& tap = ys[y];
    std::fill(down.begin(), down.end(), 0);
    for (uint32_t i = 0; i < tap.count; ++i) {
      SumAcross(src.Row(tap.first + i), xs, across.data());
      for (size_t k = 0; k < down.size(); ++k)
        down[k] += static_cast<uint64_t>(across[k]) * tap.weights[i];
    }
    uint32_t* out = dst.Row(y);
    for (uint32_t x = 0; x < dst.width; ++x) {
      uint32_t p = 0;
      for (int c = 0; c < 4; ++c)
        p |= static_cast<uint32_t>((down[4 * x + c] + total / 2) / total) << (8 * c);
      out[x] = p;
    }
  }
}

// Nearest texel; used for the point and "none" filters when a size changes.
void ResamplePoint(const Surface& src, const Surface& dst) {
  for (uint32_t y = 0; y < dst.height; ++y) {
    uint32_t sy = static_cast<uint32_t>((static_cast<uint64_t>(y) * 2 + 1) * src.height /
                                        (2 * static_cast<uint64_t>(dst.height)));
    for (uint32_t x = 0; x < dst.width; ++x) {
      uint32_t sx = static_cast<uint32_t>((static_cast<uint64_t>(x) * 2 + 1) * src.width /
                                          (2 * static_cast<uint64_t>(dst.width)));
      dst.Row(y)[x] = src.Row(sy)[sx];
    }
  }
}

// The image copied into the corner of a transparent black one, unscaled.
void CropOrPad(const Surface& src, const Surface& dst) {
  uint32_t w = std::min(dst.width, src.width);
  for (uint32_t y = 0; y < dst.height; ++y) {
    uint32_t* out = dst.Row(y);
    uint32_t copied = y < src.height ? w : 0;
    if (copied) std::memcpy(out, src.Row(y), copied * sizeof(uint32_t));
    std::fill(out + copied, out + dst.width, 0u);
  }
}

void Scale(const Surface& src, const Surface& dst, DWORD filter) {
  switch (filter & 0xFFFF) {
    case D3DX_FILTER_NONE:
      return CropOrPad(src, dst);
    case D3DX_FILTER_POINT:
      return ResamplePoint(src, dst);
    default:
      return Resample(src, dst);
  }
}

bool KnownFilter(DWORD filter) {
  if (filter == D3DX_DEFAULT) return true;
  DWORD kind = filter & 0xFFFF;
  return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX;
}

// Plain strings, so that telling of exhausted memory needs none.
HRESULT Fail(const char* name, const char* reason, HRESULT result) {
  PlatformDiagnostic("%s: %s", name, reason);
  return result;
}

// One level as A8R8G8B8 texels while it is filled: the texture's own memory
// when it stores 32-bit texels, else a copy of ours packed into it on Close.
class LevelWriter {
 public:
  LevelWriter() = default;
  LevelWriter(const LevelWriter&) = delete;
  LevelWriter& operator=(const LevelWriter&) = delete;
  ~LevelWriter() {
    if (locked_) texture_->UnlockRect(level_);
  }

  HRESULT Open(IDirect3DTexture8* texture, UINT level, D3DFORMAT format) {
    texture_ = texture;
    level_ = level;
    format_ = format;
    D3DSURFACE_DESC desc;
    HRESULT hr = texture->GetLevelDesc(level, &desc);
    if (FAILED(hr)) return hr;
    if (formats::BytesPerPixel(format) != 4) {
      copy_.Allocate(desc.Width, desc.Height);
      surface_ = copy_.surface;
      return D3D_OK;
    }
    if (FAILED(hr = Lock())) return hr;
    surface_ = {static_cast<uint32_t*>(locked_bits_.pBits), desc.Width, desc.Height,
                static_cast<size_t>(locked_bits_.Pitch) / 4};
    return D3D_OK;
  }

  const Surface& surface() const { return surface_; }

  // Stores the texels in the texture's format and lets the level go.
  HRESULT Close() {
    if (!locked_ && FAILED(Lock())) return E_FAIL;
    UINT bpp = formats::BytesPerPixel(format_);
    bool stored = format_ == D3DFMT_A8R8G8B8;  // already in place as it is
    for (uint32_t y = 0; !stored && y < surface_.height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(locked_bits_.pBits) + y * locked_bits_.Pitch;
      const uint32_t* in = surface_.Row(y);
      for (uint32_t x = 0; x < surface_.width; ++x) {
        uint32_t packed = formats::PackArgb(format_, in[x]);
        std::memcpy(row + static_cast<size_t>(x) * bpp, &packed, bpp);
      }
    }
    locked_ = false;
    copy_ = Pixels();
    return texture_->UnlockRect(level_);
  }

 private:
  HRESULT Lock() {
    HRESULT hr = texture_->LockRect(level_, &locked_bits_, nullptr, 0);
    locked_ = SUCCEEDED(hr);
    return hr;
  }

  IDirect3DTexture8* texture_ = nullptr;
  UINT level_ = 0;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  bool locked_ = false;
  D3DLOCKED_RECT locked_bits_{};
  Pixels copy_;
  Surface surface_;
};

HRESULT Decode(ImageKind kind, const uint8_t* data, size_t size, ImageInfo* info,
               const Surface* into, std::string* error) {
  if (kind == ImageKind::kPng) return DecodePng(data, size, info, into, error);
  if (kind == ImageKind::kJpeg) return DecodeJpeg(data, size, info, into, error);
  *error = "not a PNG or JPEG image";
  return D3DXERR_INVALIDDATA;
}

void ApplyColorKey(const Surface& s, D3DCOLOR colorKey) {
  if (colorKey == 0) return;
  // The key names an opaque colour for images without alpha too.
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t* p = s.Row(y); p != s.Row(y) + s.width; ++p)
      if (*p == colorKey) *p = 0;
}

struct Source {
  ImageKind kind;
  const uint8_t* data;
  size_t size;
  ImageInfo info;
};

// Level 0 straight from the file when the sizes agree, else through a whole
// decoded image; every further level from the one above it.
HRESULT FillLevels(IDirect3DTexture8* texture, D3DFORMAT format, const Source& image,
                   DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, std::string* error) {
  LevelWriter writers[2];
  HRESULT hr = writers[0].Open(texture, 0, format);
  if (FAILED(hr)) return hr;
  const Surface& top = writers[0].surface();
  ImageInfo info;
  if (top.width == image.info.width && top.height == image.info.height) {
    if (FAILED(hr = Decode(image.kind, image.data, image.size, &info, &top, error))) return hr;
    ApplyColorKey(top, colorKey);
  } else {
    Pixels whole;
    whole.Allocate(image.info.width, image.info.height);
    if (FAILED(hr = Decode(image.kind, image.data, image.size, &info, &whole.surface, error)))
      return hr;
    ApplyColorKey(whole.surface, colorKey);
    Scale(whole.surface, top, filter);
  }
  UINT levels = texture->GetLevelCount();
  for (UINT i = 1; i < levels; ++i) {
    LevelWriter& above = writers[(i - 1) % 2];
    LevelWriter& next = writers[i % 2];
    if (FAILED(hr = next.Open(texture, i, format))) return hr;
    if ((mipFilter & 0xFFFF) <= D3DX_FILTER_POINT)
      ResamplePoint(above.surface(), next.surface());
    else
      Resample(above.surface(), next.surface());
    if (FAILED(hr = above.Close())) return hr;
  }
  return writers[(levels - 1) % 2].Close();
}

struct ReleaseTexture {
  void operator()(IDirect3DTexture8* texture) const { texture->Release(); }
};

HRESULT CreateFromMemory(IDirect3DDevice8* device, const uint8_t* data, size_t size,
                         const char* name, UINT width, UINT height, UINT mipLevels, DWORD usage,
                         D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                         D3DCOLOR colorKey, D3DXIMAGE_INFO* info, IDirect3DTexture8** out) {
  if (!KnownFilter(filter) || !KnownFilter(mipFilter))
    return Fail(name, "unknown filter", D3DERR_INVALIDCALL);
  if (size == 0) return Fail(name, "empty file", D3DXERR_INVALIDDATA);

  Source image{SniffImage(data, size), data, size, {}};
  std::string error;
  HRESULT hr = Decode(image.kind, data, size, &image.info, nullptr, &error);
  if (hr == E_OUTOFMEMORY) return Fail(name, "out of memory", hr);
  if (FAILED(hr)) return Fail(name, error.c_str(), D3DXERR_INVALIDDATA);

  D3DFORMAT imageFormat = image.info.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  if (width == D3DX_DEFAULT || width == 0) width = image.info.width;
  if (height == D3DX_DEFAULT || height == 0) height = image.info.height;
  if (width > kMaxImageSide || height > kMaxImageSide)
    return Fail(name, TooLargeMessage(width, height).c_str(), D3DERR_INVALIDCALL);
  if (format == D3DFMT_UNKNOWN) format = colorKey != 0 ? D3DFMT_A8R8G8B8 : imageFormat;

  const UINT full = MipChainLength(width, height);
  UINT levels = (mipLevels == D3DX_DEFAULT || mipLevels == 0) ? full : std::min(mipLevels, full);

  IDirect3DTexture8* made = nullptr;
  hr = device->CreateTexture(width, height, levels, usage, format, pool, &made);
  if (hr == D3DERR_OUTOFVIDEOMEMORY) return Fail(name, "not enough memory for the texture", hr);
  if (hr < 0 || !made) return Fail(name, "the device refused the texture", hr < 0 ? hr : E_FAIL);
  std::unique_ptr<IDirect3DTexture8, ReleaseTexture> texture(made);

  hr = FillLevels(texture.get(), format, image, filter == D3DX_DEFAULT ? D3DX_FILTER_BOX : filter,
                  mipFilter == D3DX_DEFAULT ? D3DX_FILTER_BOX : mipFilter, colorKey, &error);
  if (hr == E_OUTOFMEMORY) return Fail(name, "out of memory", hr);
  if (hr == D3DXERR_INVALIDDATA) return Fail(name, error.c_str(), hr);
  if (FAILED(hr)) return Fail(name, "could not fill the texture", hr);
  if (info) {
    *info = {image.info.width,
             image.info.height,
             1,
             1,
             imageFormat,
             D3DRTYPE_TEXTURE,
             image.kind == ImageKind::kPng ? D3DXIFF_PNG : D3DXIFF_JPG};
  }
  *out = texture.release();
  return D3D_OK;
}

// The whole of a regular file, at most kMaxFileBytes.
HRESULT ReadImageFile(const char* name, std::string* bytes) {
  FileReadResult read = ReadRegularFile(name, kMaxFileBytes, bytes);
  if (read.error == FileReadError::kNone) return D3D_OK;
  return Fail(name, read.message.c_str(),
              read.error == FileReadError::kNoMemory ? E_OUTOFMEMORY : D3DERR_NOTAVAILABLE);
}

// Whatever runs out of memory on the way fails the call and leaves nothing
// behind; no allocation failure escapes as an exception.
template <typename Body>
HRESULT WithoutThrowing(const char* name, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(name, "out of memory", E_OUTOFMEMORY);
  }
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
  const char* name = pSrcFile;
  return d3dx8::WithoutThrowing(name, [&] {
    std::string bytes;
    HRESULT hr = d3dx8::ReadImageFile(name, &bytes);
    if (FAILED(hr)) return hr;
    return d3dx8::CreateFromMemory(pDevice, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size(), name, Width, Height,
                                   MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey,
                                   pSrcInfo, ppTexture);
  });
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
  const char* name = "image in memory";
  return d3dx8::WithoutThrowing(name, [&] {
    return d3dx8::CreateFromMemory(pDevice, static_cast<const uint8_t*>(pSrcData), SrcDataSize,
                                   name, Width, Height, MipLevels, Usage, Format, Pool, Filter,
                                   MipFilter, ColorKey, pSrcInfo, ppTexture);
  });
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE8 pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize, LPDIRECT3DTEXTURE8* ppTexture) {
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT,
                                             D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                             D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             nullptr, nullptr, ppTexture);
}
