// The worker pool: threads created once with the GPU and parked between
// draws. A run hands out items (tiles) one at a time from a shared counter;
// the calling thread works too and returns once every item is done.
#include <emmintrin.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "../common/diagnostics.h"
#include "pipeline.h"

namespace gpu {

// How long a worker keeps looking for the next run before it parks, and the
// caller for the last helper before it sleeps: draws come in bursts (the
// clear, the ground, the grass), and waking a parked thread costs more than
// the gap between them.
constexpr auto kSpin = std::chrono::microseconds(200);

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake, done;
  std::atomic<uint64_t> generation{0};  // one more per run
  bool quit = false;                    // under the mutex
  std::atomic<bool> quitting{false};    // the same, for spinning threads
  std::atomic<int> busy{0};             // helper threads still inside the current run
  int parked = 0;                       // helpers waiting on wake, under the mutex

  int items = 0;
  std::atomic<int> next{0};
  void (*fn)(void*, int, int) = nullptr;
  void* ctx = nullptr;
  std::vector<std::thread> threads;

  void Work(int worker) {
    for (;;) {
      int item = next.fetch_add(1, std::memory_order_relaxed);
      if (item >= items) break;
      fn(ctx, worker, item);
    }
  }

  // Spins until pred holds or the spin time is over; whether it held.
  template <class Pred>
  static bool SpinFor(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; ++i) {
      if (pred()) return true;
      _mm_pause();
      if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
    }
  }

  // The generation of the next run after seen, or 0 to quit.
  uint64_t NextRun(uint64_t seen) {
    if (SpinFor([&] {
          return generation.load(std::memory_order_acquire) != seen ||
                 quitting.load(std::memory_order_relaxed);
        }) &&
        !quitting.load(std::memory_order_relaxed))
      return generation.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(mutex);
    ++parked;
    wake.wait(lock, [&] { return quit || generation.load(std::memory_order_relaxed) != seen; });
    --parked;
    return quit ? 0 : generation.load(std::memory_order_relaxed);
  }

  void Loop(int worker) {
    uint64_t seen = 0;
    while ((seen = NextRun(seen)) != 0) {
      Work(worker);
      if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex);
        done.notify_one();
      }
    }
  }
};

// Threads the system will not start leave their share to the rest, down to the
// calling thread alone; the pool says so once.
WorkerPool::WorkerPool(int threads) : threads_(1), shared_(new Shared) {
  int wanted = threads < 1 ? 1 : threads;
  try {
    shared_->threads.reserve(static_cast<size_t>(wanted - 1));
    for (int i = 1; i < wanted; ++i, ++threads_)
      shared_->threads.emplace_back([this, i] { shared_->Loop(i); });
  } catch (const std::exception& e) {  // std::system_error, std::bad_alloc
    PlatformDiagnostic("GPU: %d of %d worker threads could not be started (%s); drawing with %d",
                       wanted - threads_, wanted, e.what(), threads_);
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->quit = true;
    shared_->quitting = true;
  }
  shared_->wake.notify_all();
  for (std::thread& t : shared_->threads) t.join();
  delete shared_;
}

void WorkerPool::Run(int items, void (*fn)(void* ctx, int worker, int item), void* ctx) {
  Shared& s = *shared_;
  if (threads_ == 1 || items <= 1) {
    for (int i = 0; i < items; ++i) fn(ctx, 0, i);
    return;
  }
  bool wakeParked;
  {
    // Under the mutex, so a helper about to park sees the new run or is
    // counted as parked.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.items = items;
    s.next.store(0, std::memory_order_relaxed);
    s.fn = fn;
    s.ctx = ctx;
    s.busy.store(threads_ - 1, std::memory_order_relaxed);
    s.generation.fetch_add(1, std::memory_order_release);
    wakeParked = s.parked > 0;
  }
  if (wakeParked) s.wake.notify_all();
  s.Work(0);
  if (Shared::SpinFor([&] { return s.busy.load(std::memory_order_acquire) == 0; })) return;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return s.busy.load(std::memory_order_acquire) == 0; });
}

}  // namespace gpu
