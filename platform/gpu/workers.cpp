// The worker pool: threads created once with the GPU and parked between
// draws. A run hands out items (tiles) one at a time from a shared counter;
// the calling thread works too and returns once every item is done.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "../common/diagnostics.h"
#include "pipeline.h"

namespace gpu {

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake, done;
  uint64_t generation = 0;
  bool quit = false;
  int busy = 0;  // helper threads still inside the current run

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

  void Loop(int worker) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return quit || generation != seen; });
        if (quit) return;
        seen = generation;
      }
      Work(worker);
      std::lock_guard<std::mutex> lock(mutex);
      if (--busy == 0) done.notify_one();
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
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.items = items;
    s.next.store(0, std::memory_order_relaxed);
    s.fn = fn;
    s.ctx = ctx;
    s.busy = threads_ - 1;
    ++s.generation;
  }
  s.wake.notify_all();
  s.Work(0);
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return s.busy == 0; });
}

}  // namespace gpu
