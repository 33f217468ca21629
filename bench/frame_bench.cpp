// The demo's frames on the virtual host at its 584 x 561: one RenderFrame as
// it runs, and start-up to the first presented frame.
#include <benchmark/benchmark.h>

#include "platform/gpu/gpu.h"
#include "tests/demo_session.h"

namespace {

void BM_RenderFrame(benchmark::State& state) {
  gpu::SetWorkerThreadCount(static_cast<int>(state.range(0)));
  {
    DemoSession session;
    if (!session.Open(/*scene=*/true)) {
      state.SkipWithError("no device or scene");
    } else {
      for (auto _ : state) RenderFrame();
    }
  }
  gpu::SetWorkerThreadCount(0);
}
// 1 worker, then one per core.
BENCHMARK(BM_RenderFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start-up up to the first presented frame: window, device, InitScene (both
// images decoded, the field built, both shaders assembled), one frame; and
// shutdown. The font and glyph caches are warm after the first iteration, as
// they are not in a real cold start.
void BM_StartToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    DemoSession session;
    if (!session.Open(/*scene=*/true)) {
      state.SkipWithError("no device or scene");
      break;
    }
    RenderFrame();
  }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
