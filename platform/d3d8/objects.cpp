#include "objects.h"

#include <map>
#include <mutex>

#include "pixel_formats.h"

namespace d3d8 {

namespace {
std::atomic<int> g_liveObjects{0};
}

int LiveObjectCount() { return g_liveObjects; }
void CountObjectCreated() { ++g_liveObjects; }
void CountObjectDestroyed() { --g_liveObjects; }

namespace {
std::mutex g_extentLock;
std::map<uintptr_t, size_t>& Extents() {
  static std::map<uintptr_t, size_t> extents;
  return extents;
}
}  // namespace

void RegisterMemoryExtent(const void* begin, size_t bytes) {
  std::lock_guard<std::mutex> lock(g_extentLock);
  Extents()[reinterpret_cast<uintptr_t>(begin)] = bytes;
}

void UnregisterMemoryExtent(const void* begin) {
  std::lock_guard<std::mutex> lock(g_extentLock);
  Extents().erase(reinterpret_cast<uintptr_t>(begin));
}

size_t MemoryExtentFrom(const void* p, size_t fallback) {
  std::lock_guard<std::mutex> lock(g_extentLock);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  auto it = Extents().upper_bound(at);
  if (it == Extents().begin()) return fallback;
  --it;
  if (at >= it->first + it->second) return fallback;
  return it->first + it->second - at;
}

UINT BytesPerPixel(D3DFORMAT format) {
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

}  // namespace d3d8
