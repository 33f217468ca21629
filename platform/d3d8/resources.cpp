/*
 * Keeps vertex and texel data in system memory and lends it out through lock calls. A texture is
 * built whole by its constructor, which allocates the levels, converts them and then fills a view
 * with raw pointers into their arrays. Those arrays keep their size for the object's life, so the
 * view stays valid without being rebuilt. Writes through a locked rectangle land in the level's
 * own format, and unlocking brings the whole 32-bit copy up to date where the format needs one.
 */
#include "resources.h"

#include <algorithm>
#include <new>

#include "../common/trace.h"
#include "device.h"
#include "../common/pixel_formats.h"

namespace d3d8 {

// ---- Vertex buffers -------------------------------------------------------------

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : device_(device), bytes_(length, 0), usage_(usage), fvf_(fvf), pool_(pool) {}

VertexBuffer::~VertexBuffer() { PlatformTrace("vertex buffer destroyed"); }

HRESULT VertexBuffer::GetDevice(IDirect3DDevice8** device) {
  if (!device || !device_) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

DWORD VertexBuffer::SetPriority(DWORD priority) {
  DWORD old = priority_;
  priority_ = priority;
  return old;
}

// Sizes are compared with what is left after offset, so offset and size are not added and cannot
// wrap. With 100 bytes and offset 40, size 0 becomes 60 and size 70 fails.
HRESULT VertexBuffer::Lock(UINT offset, UINT size, BYTE** data, DWORD) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  UINT length = static_cast<UINT>(bytes_.size());
  if (offset > length) return D3DERR_INVALIDCALL;
  if (size == 0) size = length - offset;  // 0 locks the rest of the buffer
  if (size > length - offset) return D3DERR_INVALIDCALL;
  // Locks may overlap; each successful one needs its own Unlock before locked() turns false.
  ++locks_;
  *data = bytes_.data() + offset;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_,
           static_cast<UINT>(bytes_.size()), fvf_};
  return D3D_OK;
}

// ---- Textures -----------------------------------------------------------------

Texture::Texture(Device* device, UINT width, UINT height, UINT levelCount, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool)
    : device_(device), format_(format), usage_(usage), pool_(pool) {
  UINT bpp = formats::BytesPerPixel(format);
  for (UINT i = 0; i < levelCount && i < gpu::TextureView::kMaxLevels; ++i) {
    Level level;
    // Each side halves per level but stops at 1: 8x2 gives 8x2, 4x1, 2x1, 1x1.
    level.width = std::max(1u, width >> i);
    level.height = std::max(1u, height >> i);
    level.pitch = level.width * bpp;
    level.bits.assign(static_cast<size_t>(level.pitch) * level.height, 0);
    levels_.push_back(std::move(level));
  }
  // Conversion sizes the argb arrays, so it must come before RefreshView takes their addresses.
  for (Level& level : levels_) ConvertLevel(level);
  RefreshView();
}

HRESULT Texture::Create(Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                        D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) {
  // The constructor allocates the level arrays, and a failure there must leave here as a result
  // code, not as an exception.
  try {
    *texture = new Texture(device, width, height, levels, usage, format, pool);
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    *texture = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
}

Texture::~Texture() { PlatformTrace("texture destroyed"); }

HRESULT Texture::GetDevice(IDirect3DDevice8** device) {
  if (!device || !device_) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

DWORD Texture::SetPriority(DWORD priority) {
  DWORD old = priority_;
  priority_ = priority;
  return old;
}

DWORD Texture::SetLOD(DWORD lod) {
  DWORD old = lod_;
  // Textures outside the managed pool ignore the call and stay at 0. With 4 levels, a request for
  // 9 is stored as 3.
  if (pool_ == D3DPOOL_MANAGED) lod_ = std::min<DWORD>(lod, GetLevelCount() - 1);
  return old;
}

HRESULT Texture::GetLevelDesc(UINT index, D3DSURFACE_DESC* desc) {
  if (!desc || index >= levels_.size()) return D3DERR_INVALIDCALL;
  const Level& level = levels_[index];
  *desc = {format_, D3DRTYPE_SURFACE, usage_, pool_, static_cast<UINT>(level.bits.size()),
           D3DMULTISAMPLE_NONE, level.width, level.height};
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT index, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
  if (!locked || index >= levels_.size()) return D3DERR_INVALIDCALL;
  Level& level = levels_[index];
  if (level.locked) return D3DERR_INVALIDCALL;
  LONG x = 0, y = 0;
  if (rect) {
    // right and bottom are exclusive, so they may equal the level's size; empty or reversed
    // rectangles are refused.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
        rect->top >= rect->bottom || rect->right > static_cast<LONG>(level.width) ||
        rect->bottom > static_cast<LONG>(level.height))
      return D3DERR_INVALIDCALL;
    x = rect->left;
    y = rect->top;
  }
  level.locked = true;
  alphaTables_.Invalidate(static_cast<int>(index));  // the texels may change from here on
  locked->Pitch = static_cast<INT>(level.pitch);
  // With 2 bytes per pixel and a width of 64 the pitch is 128, so a rectangle at x 3, y 2 starts
  // at byte 2 * 128 + 3 * 2 = 262.
  locked->pBits = level.bits.data() + static_cast<size_t>(y) * level.pitch +
                  static_cast<size_t>(x) * formats::BytesPerPixel(format_);
  return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT index) {
  if (index >= levels_.size() || !levels_[index].locked) return D3DERR_INVALIDCALL;
  levels_[index].locked = false;
  ConvertLevel(levels_[index]);
  return D3D_OK;
}

void Texture::ConvertLevel(Level& level) {
  if (formats::BytesPerPixel(format_) == 4) return;  // sampled in place
  // After the first call the size is unchanged, so the array does not move and the pointer in
  // view_ holds.
  level.argb.resize(static_cast<size_t>(level.width) * level.height);
  for (UINT y = 0; y < level.height; ++y)
    for (UINT x = 0; x < level.width; ++x)
      level.argb[static_cast<size_t>(y) * level.width + x] =
          formats::ReadPixelArgb(format_, level.bits.data() + static_cast<size_t>(y) * level.pitch,
                        static_cast<int>(x));
}

void Texture::RefreshView() {
  view_.levelCount = static_cast<int>(levels_.size());
  view_.hasAlpha = formats::SamplesStoredAlpha(format_);
  view_.alphaTables = &alphaTables_;
  for (size_t i = 0; i < levels_.size(); ++i) {
    const Level& level = levels_[i];
    bool inPlace = formats::BytesPerPixel(format_) == 4;
    // Rows carry no padding in either array: each is exactly width 32-bit pixels long.
    view_.levels[i] = {
        inPlace ? reinterpret_cast<const uint32_t*>(level.bits.data()) : level.argb.data(),
        static_cast<int>(level.width), static_cast<int>(level.height),
        static_cast<int>(level.width)};
  }
}

}  // namespace d3d8
