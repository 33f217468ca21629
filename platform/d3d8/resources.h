// Vertex buffers and textures: plain system memory the GPU reads directly.
#pragma once

#include <d3d8.h>

#include <cstdint>
#include <vector>

#include "../gpu/alpha_table.h"
#include "../gpu/draw_state.h"
#include "objects.h"

namespace d3d8 {

class Device;

// A byte array behind the vertex buffer interface. The usage, FVF code and pool are only recorded
// and reported by GetDesc; nothing here checks the vertex data against them.
class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer8> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~VertexBuffer() override;

  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice8** device) override;
  DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override;
  DWORD STDMETHODCALLTYPE GetPriority() override { return priority_; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  const uint8_t* data() const { return bytes_.data(); }
  UINT size() const { return static_cast<UINT>(bytes_.size()); }
  bool locked() const { return locks_ > 0; }

 private:
  // Not counted: the constructor stores the pointer as it is, and only GetDevice adds a reference,
  // for its caller.
  Device* device_;
  // Sized once by the constructor, so pointers from Lock and data() hold until the object is
  // destroyed.
  std::vector<uint8_t> bytes_;
  DWORD usage_, fvf_, priority_ = 0;
  D3DPOOL pool_;
  // Successful Lock calls not yet matched by Unlock.
  int locks_ = 0;
};

// A chain of levels, each lockable on its own. The constructor is private because it may throw;
// Create turns that into a result code.
class Texture final : public RefCounted<IDirect3DTexture8> {
 public:
  // Largest side the device accepts.
  static constexpr UINT kMaxSize = 8192;

  // A new texture in *texture, or D3DERR_OUTOFVIDEOMEMORY when its levels do
  // not fit in memory.
  static HRESULT Create(Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                        D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture);
  ~Texture() override;

  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice8** device) override;
  DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override;
  DWORD STDMETHODCALLTYPE GetPriority() override { return priority_; }
  void STDMETHODCALLTYPE PreLoad() override {}
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override;
  DWORD STDMETHODCALLTYPE GetLOD() override { return lod_; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                     DWORD flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override;

  // The view points into this object, so it must not be used after the texture is gone.
  const gpu::TextureView& view() const { return view_; }
  D3DFORMAT format() const { return format_; }

 private:
  // One mip level. The view points at bits for 4-byte formats and at argb for the rest.
  struct Level {
    UINT width, height;
    UINT pitch;                  // bytes per row in the texture's own format
    std::vector<uint8_t> bits;   // the texture's own format
    std::vector<uint32_t> argb;  // converted copy when the format isn't 32-bit
    bool locked = false;
  };
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
          D3DPOOL pool);
  void RefreshView();
  void ConvertLevel(Level& level);

  Device* device_;
  D3DFORMAT format_;
  DWORD usage_, priority_ = 0, lod_ = 0;
  D3DPOOL pool_;
  // Filled by the constructor alone, largest level first. The arrays inside must not be
  // reallocated later, because view_ holds their addresses.
  std::vector<Level> levels_;
  // view_ holds the address of this member; LockRect invalidates the tables of the level it opens.
  gpu::AlphaTables alphaTables_;
  gpu::TextureView view_;
};

}  // namespace d3d8
