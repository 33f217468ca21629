// ID3DXBuffer: a block of bytes announced to whoever watches buffers, so a
// device handed a token stream by pointer can read no further than its end.
#include <d3dx8.h>

#include <cstdlib>
#include <new>

#include "../common/buffer_watch.h"
#include "../common/com_object.h"

namespace {

class Buffer final : public ComObject<ID3DXBuffer> {
 public:
  Buffer(void* data, DWORD size) : data_(data), size_(size) {
    NoteBufferMade(data_, size_);
  }
  ~Buffer() override {
    NoteBufferFreed(data_);
    std::free(data_);
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return data_; }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return size_; }

 private:
  void* data_;
  DWORD size_;
};

}  // namespace

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
  if (!ppBuffer) return D3DERR_INVALIDCALL;
  *ppBuffer = nullptr;
  // Zero bytes still get a distinct address, so the extent is registered.
  void* data = std::calloc(NumBytes ? NumBytes : 1, 1);
  if (!data) return E_OUTOFMEMORY;
  Buffer* buffer = new (std::nothrow) Buffer(data, NumBytes);
  if (!buffer) {
    std::free(data);
    return E_OUTOFMEMORY;
  }
  *ppBuffer = buffer;
  return S_OK;
}
