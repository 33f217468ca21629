// The worker pool runs every item of a run exactly once, whether the items
// are shared out among the workers or not, and a run is over
// when Run returns: nothing of it runs later, however late a helper wakes,
// whether its threads spin or park between runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "platform/gpu/pipeline.h"

namespace {

struct RunRecord {
  std::vector<std::atomic<int>> hits;
  bool slow = false;  // items take long enough for idle helpers to park
  explicit RunRecord(int n) : hits(static_cast<size_t>(n)) {}
  static void Item(void* ctx, int, int item) {
    RunRecord* r = static_cast<RunRecord*>(ctx);
    if (r->slow) std::this_thread::sleep_for(std::chrono::microseconds(300));
    r->hits[static_cast<size_t>(item)].fetch_add(1, std::memory_order_relaxed);
  }
};

TEST(WorkerPool, RunsEachItemOnceAndNothingAfterItReturns) {
  std::mt19937 rng(4);
  // The last, with more threads than cores, has spinning threads preempted,
  // so that the pool parks them at once from then on.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int threads : {2, 5, 16, 8 * cores}) {
    gpu::WorkerPool pool(threads);
    std::vector<std::unique_ptr<RunRecord>> runs;
    for (int r = 0; r < 3000; ++r) {
      runs.push_back(std::make_unique<RunRecord>(static_cast<int>(rng() % 40)));
      RunRecord& run = *runs.back();
      run.slow = r % 500 == 0;
      // Now and then a pause, so that the helpers park before the next run.
      if (r % 700 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int items = static_cast<int>(run.hits.size());
      if (r % 2) {
        pool.Run(items, &RunRecord::Item, &run);
      } else {
        // Shares of any size, empty ones too, for some or all of the workers.
        const int owners = 1 + static_cast<int>(rng() % static_cast<unsigned>(pool.size()));
        std::vector<int> first(static_cast<size_t>(owners) + 1, items);
        first[0] = 0;
        for (int w = 1; w < owners; ++w)
          first[w] = std::min(items, first[w - 1] + static_cast<int>(rng() % 12));
        pool.Run(items, &RunRecord::Item, &run, first.data(), owners);
      }
      for (size_t i = 0; i < run.hits.size(); ++i)
        ASSERT_EQ(run.hits[i].load(), 1) << threads << " threads, run " << r << " item " << i;
    }
    // No late helper touched a run after it was over.
    for (size_t r = 0; r < runs.size(); ++r)
      for (size_t i = 0; i < runs[r]->hits.size(); ++i)
        ASSERT_EQ(runs[r]->hits[i].load(), 1) << threads << " threads, run " << r << " item " << i;
  }
}

// An item that runs out of memory fails its run on the calling thread, on
// whichever worker it ran; no helper dies of it, and the next run is whole.
TEST(WorkerPool, AnItemThatThrowsFailsTheRunAndThePoolGoesOn) {
  struct Throwing {
    std::atomic<int> done{0};
    static void Item(void* ctx, int, int item) {
      if (item % 7 == 3) throw std::bad_alloc();
      static_cast<Throwing*>(ctx)->done.fetch_add(1, std::memory_order_relaxed);
    }
  };
  for (int threads : {1, 4}) {
    gpu::WorkerPool pool(threads);
    for (int r = 0; r < 200; ++r) {
      Throwing t;
      EXPECT_THROW(pool.Run(40, &Throwing::Item, &t), std::bad_alloc) << threads << " threads";
      RunRecord clean(40);
      pool.Run(40, &RunRecord::Item, &clean);
      for (size_t i = 0; i < clean.hits.size(); ++i)
        ASSERT_EQ(clean.hits[i].load(), 1) << threads << " threads, run " << r << " item " << i;
    }
  }
}

}  // namespace
