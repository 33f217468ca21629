// The worker pool: threads created once with the GPU and parked between
// draws. A run's items are shared out among the workers, each taking its
// own one at a time and then helping with the others'; the calling thread
// works too and returns once every item is done, without waiting for
// helpers that have not woken yet.
#include <emmintrin.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "../common/diagnostics.h"
#include "pipeline.h"

namespace gpu {

using Clock = std::chrono::steady_clock;

// How long a worker keeps looking for the next run before it parks, and the
// caller for the last item before it sleeps: draws come in bursts (the
// clear, the ground, the grass), and waking a parked thread costs more than
// the gap between them.
constexpr auto kSpin = std::chrono::microseconds(200);
// On a machine with more runnable threads than cores a spinning thread takes
// the core from one with work to do (ours or another program's), and the
// item it holds when it is preempted holds up the whole run. A spin that
// finds itself preempted (the clock jumps between two looks by a time slice
// given to another thread, longer than any interrupt) stops all spinning for
// a while: helpers park at once and are woken for each run.
constexpr auto kPreempted = std::chrono::milliseconds(1);
constexpr auto kParkedFor = std::chrono::milliseconds(1000);

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake, done;
  std::atomic<uint64_t> generation{0};  // the current run's number
  bool quit = false;                    // under the mutex
  std::atomic<bool> quitting{false};    // the same, for spinning threads
  int parked = 0;                       // helpers waiting on wake, under the mutex

  // What a run does, written before its number is, in the slot of its
  // number's parity: while run n is current, only run n + 1's slot is
  // written, and a helper still on run n - 1 reads it only to find that no
  // item of its own is left.
  struct Slot {
    std::atomic<int> items{0};
    std::atomic<void (*)(void*, int, int)> fn{nullptr};
    std::atomic<void*> ctx{nullptr};
  } slots[2];
  // One queue of items per worker, each packed as the run's number (low
  // kTagBits) above the next item to take and the queue's end, so that an
  // item is only ever taken for the run it belongs to. A worker empties its
  // own queue from the front, then takes from the others' in turn from the
  // back: the owner keeps the items it has begun its way through (tiles come
  // busiest first), and the helper takes the smallest, whose memory is the
  // least to pull from the owner's core.
  static constexpr int kIndexBits = 22, kTagBits = 64 - 2 * kIndexBits;
  static constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
  // Each on a cache line of its own: its owner takes from it item after
  // item, and a line shared with the others' queues would move between
  // every core at each take.
  struct alignas(64) Queue {
    std::atomic<uint64_t> word{0};
  };
  std::unique_ptr<Queue[]> queues;
  int queueCount = 1;

  static uint64_t Pack(uint64_t run, int next, int end) {
    return (run << (2 * kIndexBits)) | (static_cast<uint64_t>(next) << kIndexBits) |
           static_cast<uint64_t>(end);
  }
  // Counted up by every worker, read by the caller as it waits: apart from
  // what the others read.
  alignas(64) std::atomic<int> finished{0};  // items of the current run done
  alignas(64) std::atomic<Clock::rep> noSpinBefore{0};  // a time on Clock: spins give up at once until then
  std::atomic<bool> failed{false};  // an item of the current run threw
  std::vector<std::thread> threads;

  // Takes and runs items of run until none is left, then counts them done
  // all at once: a count per item would move the done count's line between
  // the cores at every item.
  void Work(uint64_t run, int worker) {
    const Slot& slot = slots[run & 1];
    const int n = slot.items.load(std::memory_order_relaxed);
    const int ran = TakeAndRun(run, worker);
    if (ran && finished.fetch_add(ran, std::memory_order_acq_rel) + ran == n) {
      std::lock_guard<std::mutex> lock(mutex);
      done.notify_one();
    }
  }

  // How many items of run this worker ran. The run cannot be over while one
  // it ran is not counted, so a later run seen here means it ran none.
  int TakeAndRun(uint64_t run, int worker) {
    const Slot& slot = slots[run & 1];
    void (*const f)(void*, int, int) = slot.fn.load(std::memory_order_relaxed);
    void* const c = slot.ctx.load(std::memory_order_relaxed);
    const uint64_t tag = run & ((uint64_t{1} << kTagBits) - 1);
    int ran = 0;
    for (int k = 0; k < queueCount; ++k) {
      std::atomic<uint64_t>& q = queues[(worker + k) % queueCount].word;
      uint64_t t = q.load(std::memory_order_acquire);
      for (;;) {
        if ((t >> (2 * kIndexBits)) != tag) return ran;  // a later run has begun
        const int next = static_cast<int>((t >> kIndexBits) & kIndexMask);
        const int end = static_cast<int>(t & kIndexMask);
        if (next >= end) break;
        const bool own = k == 0;
        if (!q.compare_exchange_weak(t, own ? t + (uint64_t{1} << kIndexBits) : t - 1,
                                     std::memory_order_acq_rel))
          continue;
        if (!RunItem(f, c, worker, own ? next : end - 1))
          failed.store(true, std::memory_order_relaxed);
        ++ran;
        t = q.load(std::memory_order_acquire);
      }
    }
    return ran;
  }

  // An item that throws (out of memory) is done all the same: the run fails
  // on the calling thread, and no helper dies of it.
  static bool RunItem(void (*f)(void*, int, int), void* c, int worker, int item) noexcept {
    try {
      f(c, worker, item);
      return true;
    } catch (...) {
      return false;
    }
  }

  // Spins until pred holds or the spin time is over; whether it held. A
  // helper's spin gives way to a crowded machine; the caller's, for the last
  // items of its own run, does not: the core it holds would go to another
  // program, and waking the caller on a busy core costs more than the wait.
  enum class Spin { kYields, kHolds };
  template <class Pred>
  bool SpinFor(Pred pred, Spin mode) {
    Clock::time_point now = Clock::now();
    const Clock::time_point until = now + kSpin;
    const bool holds = mode == Spin::kHolds;
    bool spin = holds ||
                now.time_since_epoch().count() >= noSpinBefore.load(std::memory_order_relaxed);
    for (int i = 0; spin; ++i) {
      if (pred()) return true;
      _mm_pause();
      if ((i & 63) != 63) continue;
      const Clock::time_point then = now;
      now = Clock::now();
      spin = now <= until;
      if (!holds && now - then > kPreempted) {
        noSpinBefore.store((now + kParkedFor).time_since_epoch().count(),
                           std::memory_order_relaxed);
        spin = false;
      }
    }
    return pred();
  }

  // The number of the next run after seen, or 0 to quit.
  uint64_t NextRun(uint64_t seen) {
    if (SpinFor([&] {
          return generation.load(std::memory_order_acquire) != seen ||
                 quitting.load(std::memory_order_relaxed);
        }, Spin::kYields) &&
        !quitting.load(std::memory_order_relaxed))
      return generation.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(mutex);
    ++parked;
    wake.wait(lock, [&] { return quit || generation.load(std::memory_order_relaxed) != seen; });
    --parked;
    return quit ? 0 : generation.load(std::memory_order_acquire);
  }

  void Loop(int worker) {
    uint64_t seen = 0;
    while ((seen = NextRun(seen)) != 0) Work(seen, worker);
  }
};

// Threads the system will not start leave their share to the rest, down to the
// calling thread alone; the pool says so once.
WorkerPool::WorkerPool(int threads) : threads_(1), shared_(std::make_unique<Shared>()) {
  int wanted = threads < 1 ? 1 : threads;
  shared_->queues = std::make_unique<Shared::Queue[]>(static_cast<size_t>(wanted));
  shared_->queueCount = wanted;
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
}

void WorkerPool::Run(int items, void (*fn)(void* ctx, int worker, int item), void* ctx) {
  Run(items, fn, ctx, nullptr, 0);
}

namespace {

// Where worker w's share of items begins when they are shared out evenly in
// order: runs of the same size give each worker the same items every time,
// whose memory its core wrote or read the time before.
int EvenShare(int items, int w, int workers) {
  return w >= workers ? items : static_cast<int>(int64_t{items} * w / workers);
}

}  // namespace

// A run is over when its last item is done: helpers still waking up, or
// parked, are not waited for.
void WorkerPool::Run(int items, void (*fn)(void* ctx, int worker, int item), void* ctx,
                     const int* first, int owners) {
  Shared& s = *shared_;
  if (threads_ == 1 || items <= 1 || static_cast<uint64_t>(items) > Shared::kIndexMask) {
    for (int i = 0; i < items; ++i) fn(ctx, 0, i);
    return;
  }
  bool wakeParked;
  uint64_t run;
  {
    // Under the mutex, so a helper about to park sees the new run or is
    // counted as parked.
    std::lock_guard<std::mutex> lock(s.mutex);
    run = s.generation.load(std::memory_order_relaxed) + 1;
    Shared::Slot& slot = s.slots[run & 1];
    slot.items.store(items, std::memory_order_relaxed);
    slot.fn.store(fn, std::memory_order_relaxed);
    slot.ctx.store(ctx, std::memory_order_relaxed);
    s.finished.store(0, std::memory_order_relaxed);
    s.failed.store(false, std::memory_order_relaxed);
    // Queues past the owners given, or of threads that never started, start
    // empty; items owned by a missing thread are taken by the others.
    const uint64_t tag = run & ((uint64_t{1} << Shared::kTagBits) - 1);
    for (int q = 0; q < s.queueCount; ++q) {
      int begin = q < owners ? first[q] : items, end = q < owners ? first[q + 1] : items;
      if (!first) begin = EvenShare(items, q, threads_), end = EvenShare(items, q + 1, threads_);
      s.queues[q].word.store(Shared::Pack(tag, begin, end), std::memory_order_release);
    }
    s.generation.store(run, std::memory_order_release);
    wakeParked = s.parked > 0;
  }
  if (wakeParked) s.wake.notify_all();
  s.Work(run, 0);
  auto over = [&] { return s.finished.load(std::memory_order_acquire) == items; };
  if (!s.SpinFor(over, Shared::Spin::kHolds)) {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.done.wait(lock, over);
  }
  // Each item's failure is stored before it counts as finished.
  if (s.failed.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

}  // namespace gpu
