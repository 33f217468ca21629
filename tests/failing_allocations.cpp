/*
 * Replaces the global allocation operators with ones built on malloc and free that can count and
 * refuse requests. RunWithAllocationFailing resets the counters, sets the threshold, arms the
 * operators, runs the body and disarms them. Allocate and Free read and update that shared state,
 * and while disarmed they simply pass requests on.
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

void* Allocate(size_t size) {
  // The count moves just while armed. With a threshold of 3, attempts 1 and 2 go through, and the
  // third and later ones throw.
  if (g_armed.load(std::memory_order_relaxed) && ++g_made >= g_failFrom) {
    ++g_failed;
    throw std::bad_alloc();
  }
  // malloc may return null for size 0, which would look like exhausted memory, so one byte is
  // asked for instead.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void Free(void* p) {
  if (!p) return;
  if (g_armed.load(std::memory_order_relaxed)) ++g_freed;
  std::free(p);
}

}  // namespace

bool RunWithAllocationFailing(int nth, const std::function<void()>& body, long* outstanding) {
  g_made = 0;
  g_failed = 0;
  g_freed = 0;
  g_failFrom = nth;
  g_armed = true;
  body();
  // Disarmed before the sum is taken: 5 attempts, 2 of them refused, and 3 frees leave 0
  // outstanding.
  g_armed = false;
  *outstanding = g_made - g_failed - g_freed;
  return g_failed > 0;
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
void operator delete(void* p) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
