// IUnknown's reference counting for the platform's objects (Direct3D's and
// D3DX's), each counted among the live objects. Objects are handed to
// programs that may release them from any thread, so the count is atomic.
#pragma once

#include <atomic>

#include "live_objects.h"

template <class Interface>
class ComObject : public Interface {
 public:
  ComObject() { PlatformObjectCreated(); }
  virtual ~ComObject() { PlatformObjectDestroyed(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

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

 private:
  std::atomic<ULONG> refs_{1};
};

