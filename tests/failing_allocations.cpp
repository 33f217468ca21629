/*
 * Replaces the global operator new and delete so that allocations can be refused on demand. The
 * new forms end in Allocate or AllocateAligned, which ask Refused before touching the heap; the
 * delete forms end in Free. Counting happens only between Start and Stop, and the counts are
 * atomic because threads share them.
 */
#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_made{0};    // allocations attempted since armed
std::atomic<long> g_failed{0};  // of them, refused
std::atomic<long> g_freed{0};   // frees since armed
long g_failFrom = 0;

// Counts an attempt only while armed. With g_failFrom 3, attempts 1 and 2 pass, and the third and
// later ones are refused.
bool Refused() {
  if (!g_armed.load(std::memory_order_relaxed) || ++g_made < g_failFrom) return false;
  ++g_failed;
  return true;
}

void* Allocate(size_t size) {
  if (Refused()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion, so zero asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

// Over-aligned types (the GPU's cache-line sized chunks) come through here.
void* AllocateAligned(size_t size, std::align_val_t alignment) {
  if (Refused()) throw std::bad_alloc();
  const size_t a = static_cast<size_t>(alignment);
  // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
  // 128.
  if (void* p = std::aligned_alloc(a, ((size ? size : 1) + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

void Free(void* p) {
  if (!p) return;
  // Blocks allocated before arming count too, so freeing one in body lowers *outstanding.
  if (g_armed.load(std::memory_order_relaxed)) ++g_freed;
  std::free(p);
}

}  // namespace

void StartFailingAllocations(long nth) {
  g_made = 0;
  g_failed = 0;
  g_freed = 0;
  g_failFrom = nth;
  g_armed = true;
}

long StopFailingAllocations() {
  g_armed = false;
  return g_failed;
}

bool RunWithAllocationFailing(int nth, const std::function<void()>& body, long* outstanding) {
  StartFailingAllocations(nth);
  body();
  // Disarms before the sum below: 5 attempts, 2 refused and 3 freed leave 0.
  const long failed = StopFailingAllocations();
  *outstanding = g_made - failed - g_freed;
  return failed > 0;
}

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// free releases both malloc and aligned_alloc blocks, so one Free serves every form.
void operator delete(void* p) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void* operator new(size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Free(p); }
