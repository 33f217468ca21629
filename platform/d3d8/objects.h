// Reference counting shared by every object of the Direct3D and D3DX
// stand-ins, and a count of live objects so tests can prove a clean shutdown.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

namespace d3d8 {

// Objects of the platform alive right now (Direct3D objects, devices,
// resources, D3DX buffers and fonts).
int LiveObjectCount();
void CountObjectCreated();
void CountObjectDestroyed();

// Blocks of memory whose size the platform knows (D3DX buffers). The device
// is handed bare token pointers; when one lies in a known block, it reads no
// further than the block's end. Returns the bytes from p to the end of its
// block, or fallback when p is in no known block.
void RegisterMemoryExtent(const void* begin, size_t bytes);
void UnregisterMemoryExtent(const void* begin);
size_t MemoryExtentFrom(const void* p, size_t fallback);

// Implements IUnknown's counting for Interface; Destroy runs on the last
// Release.
template <class Interface>
class RefCounted : public Interface {
 public:
  RefCounted() { CountObjectCreated(); }
  virtual ~RefCounted() { CountObjectDestroyed(); }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  ULONG RefCount() const { return refs_; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace d3d8
