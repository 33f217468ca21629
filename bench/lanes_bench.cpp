// Each lane's alpha test before sampling, over blocks of blade-sized
// triangles on a 256 x 256 cut-out: one after another independently, and
// with each block waiting on the one before (how long one takes).
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gpu/gpu.h"
#include "blade_triangles.h"
#include "platform/gpu/pipeline.h"

namespace {

struct Blocks {
  std::vector<uint32_t> texels;
  gpu::AlphaTable table;
  BladeTriangles blades;
  std::vector<gpu::FootprintQuery> queries;
};

const Blocks& MakeBlocks() {
  static Blocks* b = [] {
    Blocks* r = new Blocks;
    r->texels.resize(256 * 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        r->texels[y * 256 + x] = ((x / 16 + y / 16) % 3 == 0 ? 0xFFu : 0u) << 24;
    r->table.Build(r->texels.data(), 256, 256, 256, 0xFF);
    r->blades = MakeBladeTriangles(256);
    for (const gpu::Triangle& t : r->blades.triangles) {
      const gpu::Plane& u = r->blades.planes[t.planeOffset];
      const gpu::Plane& v = r->blades.planes[t.planeOffset + 1];
      for (int by = t.bounds.y0 & ~3; by < t.bounds.y1; by += 4)
        for (int bx = t.bounds.x0 & ~3; bx < t.bounds.x1; bx += 4)
          r->queries.push_back({&t, u, v, bx, by, bx + 3, by + 3, 256, 256, true});
    }
    return r;
  }();
  return *b;
}

void BM_LanesPassing(benchmark::State& state) {
  const Blocks& b = MakeBlocks();
  const gpu::AlphaSums pass = gpu::PassingSums(gpu::Compare::kGreaterEqual, 0xFF);
  const bool chained = state.range(0) != 0;
  const auto path = static_cast<gpu::VectorPath>(state.range(1));
  const gpu::VectorPath was = gpu::CurrentVectorPath();
  if (gpu::SetVectorPath(path) != path) {
    gpu::SetVectorPath(was);
    state.SkipWithError("that vector path is missing here");
    return;
  }
  gpu::SetVectorPath(was);
  uint32_t sum = 0;
  for (auto _ : state)
    for (const gpu::FootprintQuery& q : b.queries) {
      // Chained: the mask waits on the previous block's answer.
      const uint32_t mask = chained ? 0xFFFFu | (sum & 0x10000u) : 0xFFFFu;
      sum += gpu::LanesPassingAlpha(q, b.table, q.x0, q.y0, mask, pass, path);
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.queries.size()));
}
// Vectors 1: AVX2, 2: AVX-512.
BENCHMARK(BM_LanesPassing)->ArgsProduct({{0, 1}, {1, 2}})->ArgNames({"chained", "vectors"});

}  // namespace
