/*
 * Keeps a map, behind a mutex, from the start address of each known memory block to its size; a
 * watcher on D3DX buffers, installed during static initialisation, fills it, and lookups tell how
 * many bytes remain from a pointer to its block's end.
 */
#include "objects.h"

#include <map>
#include <mutex>

#include "../common/buffer_watch.h"
#include "../common/live_objects.h"

namespace d3d8 {

int LiveObjectCount() { return PlatformLiveObjects(); }

namespace {
std::mutex g_extentLock;
// A function-local static is built on first use, so registrations during static initialisation
// find the map ready.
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
  // Steps back from the first block starting beyond p: with 64 bytes at 1000, p = 1016 gives 48.
  auto it = Extents().upper_bound(at);
  if (it == Extents().begin()) return fallback;
  --it;
  if (at >= it->first + it->second) return fallback;
  return it->first + it->second - at;
}

namespace {
// Every D3DX buffer is a known block from the start of the process on.
const BufferWatcher kExtentRegistry{RegisterMemoryExtent, UnregisterMemoryExtent};
const bool g_watchingBuffers = (SetBufferWatcher(&kExtentRegistry), true);
}  // namespace

}  // namespace d3d8
