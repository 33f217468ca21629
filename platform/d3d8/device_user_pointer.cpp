// Drawing from the caller's memory. The vertices go into a vertex buffer of
// their own that stream 0 points to for the one draw; afterwards stream 0 is
// unset, as Direct3D leaves it.
#include <cstring>

#include "device.h"

namespace d3d8 {

namespace {

// Vertices a draw of count primitives reads, or 0 for an unknown type.
UINT VerticesFor(D3DPRIMITIVETYPE type, UINT count) {
  switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return 2 * count;
    case D3DPT_LINESTRIP: return count + 1;
    case D3DPT_TRIANGLELIST: return 3 * count;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return count + 2;
    default: return 0;
  }
}

}  // namespace

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                UINT stride) {
  if (!vertices || stride == 0 || primitiveCount == 0) return D3DERR_INVALIDCALL;
  // 64-bit, so a huge count is refused by the buffer's size limit instead of wrapping.
  unsigned long long bytes =
      static_cast<unsigned long long>(VerticesFor(type, primitiveCount)) * stride;
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return D3DERR_INVALIDCALL;
  IDirect3DVertexBuffer8* buffer = nullptr;
  HRESULT hr = CreateVertexBuffer(static_cast<UINT>(bytes), D3DUSAGE_WRITEONLY, 0,
                                  D3DPOOL_SYSTEMMEM, &buffer);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = buffer->Lock(0, 0, &data, 0);
  if (SUCCEEDED(hr)) {
    std::memcpy(data, vertices, static_cast<size_t>(bytes));
    buffer->Unlock();
    hr = SetStreamSource(0, buffer, stride);
  }
  if (SUCCEEDED(hr)) hr = DrawPrimitive(type, 0, primitiveCount);
  SetStreamSource(0, nullptr, 0);
  buffer->Release();
  return hr;
}

}  // namespace d3d8
