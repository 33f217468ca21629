// Fuzzes texture loading from memory: PNG and JPEG bytes, through the plain
// call or the extended one with sizes, formats, filters and a colour key
// taken from the input's first bytes. A failed load leaves no texture behind
// and nothing alive; a texture that loads has the levels it reports.
#include <d3dx8.h>

#include <cstdint>
#include <cstdlib>

#include "platform/d3d8/objects.h"
#include "fuzz_device.h"

namespace {

const D3DFORMAT kFormats[] = {D3DFMT_UNKNOWN,  D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                              D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8,
                              D3DFMT_L8,       D3DFMT_A8L8};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// 0 is the default, 1..5 the filters, anything else passed as it stands.
DWORD Filter(uint8_t b) { return b == 0 ? D3DX_DEFAULT : b <= 5 ? b : 0x10000u * b + b % 8; }

}  // namespace

// The layout of an input: a mode byte (bit 0: the extended call), width,
// height and mip levels (0 for the default), a format and two filters, four
// bytes of colour key, then the image file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 11;
  if (size < kHeader) return 0;
  const uint8_t* image = data + kHeader;
  UINT imageSize = static_cast<UINT>(size - kHeader);
  IDirect3DDevice8* device = FuzzDevice();
  int live = d3d8::LiveObjectCount();
  IDirect3DTexture8* texture = reinterpret_cast<IDirect3DTexture8*>(1);
  HRESULT hr;
  if (data[0] & 1) {
    auto side = [](uint8_t b) { return b == 0 ? D3DX_DEFAULT : UINT(b); };
    D3DFORMAT format = data[4] < kFormatCount ? kFormats[data[4]] : static_cast<D3DFORMAT>(data[4]);
    D3DCOLOR key = data[7] | data[8] << 8 | data[9] << 16 | static_cast<D3DCOLOR>(data[10]) << 24;
    D3DXIMAGE_INFO info;
    hr = D3DXCreateTextureFromFileInMemoryEx(device, image, imageSize, side(data[1]),
                                             side(data[2]), side(data[3]), 0, format,
                                             D3DPOOL_MANAGED, Filter(data[5]), Filter(data[6]),
                                             key, &info, nullptr, &texture);
  } else {
    hr = D3DXCreateTextureFromFileInMemory(device, image, imageSize, &texture);
  }
  if (FAILED(hr)) {
    if (texture || d3d8::LiveObjectCount() != live) std::abort();
    return 0;
  }
  if (!texture) std::abort();
  DWORD levels = texture->GetLevelCount();
  for (DWORD i = 0; i < levels; ++i) {
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    if (texture->GetLevelDesc(i, &desc) != D3D_OK || desc.Width == 0 || desc.Height == 0 ||
        texture->LockRect(i, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
      std::abort();
    texture->UnlockRect(i);
  }
  texture->Release();
  if (d3d8::LiveObjectCount() != live) std::abort();
  return 0;
}
