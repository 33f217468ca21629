// Each lane's alpha test before sampling, over blocks of blade-sized
// triangles on a 256 x 256 cut-out: one after another independently, and
// with each block waiting on the one before (how long one takes).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/pipeline.h"

namespace {

struct Blocks {
  std::vector<uint32_t> texels;
  gpu::AlphaTable table;
  std::vector<gpu::Triangle> triangles;
  std::vector<gpu::Plane> planes;
  std::vector<gpu::FootprintQuery> queries;
};

const Blocks& MakeBlocks() {
  static Blocks* b = [] {
    Blocks* r = new Blocks;
    std::mt19937 rng(3);
    r->texels.resize(256 * 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        r->texels[y * 256 + x] = ((x / 16 + y / 16) % 3 == 0 ? 0xFFu : 0u) << 24;
    r->table.Build(r->texels.data(), 256, 256, 256, 0xFF);
    auto uniform = [&rng](float lo, float hi) {
      return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const gpu::SetupState s = {gpu::Cull::kNone, {0, 0, 584, 561}};
    r->triangles.reserve(256);
    while (r->triangles.size() < 256) {
      gpu::ScreenVertex v[3] = {};
      const gpu::ScreenVertex* p[3] = {&v[0], &v[1], &v[2]};
      const float x = uniform(0, 550), y = uniform(0, 500);
      for (int i = 0; i < 3; ++i) {
        v[i].x = x + uniform(0, 40);
        v[i].y = y + uniform(0, 60);
        v[i].invW = uniform(0.05f, 0.5f);
        v[i].v[0] = uniform(0, 1) * v[i].invW;
        v[i].v[1] = uniform(0, 1) * v[i].invW;
      }
      gpu::Triangle t;
      t.planeOffset = static_cast<int>(r->planes.size());
      if (gpu::SetupTriangle(p, 2, s, &t, &r->planes)) r->triangles.push_back(t);
    }
    for (const gpu::Triangle& t : r->triangles) {
      const gpu::Plane& u = r->planes[t.planeOffset];
      const gpu::Plane& v = r->planes[t.planeOffset + 1];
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
  uint32_t sum = 0;
  for (auto _ : state)
    for (const gpu::FootprintQuery& q : b.queries) {
      // Chained: the mask waits on the previous block's answer.
      const uint32_t mask = chained ? 0xFFFFu | (sum & 0x10000u) : 0xFFFFu;
      sum += gpu::LanesPassingAlpha(q, b.table, q.x0, q.y0, mask, pass);
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.queries.size()));
}
BENCHMARK(BM_LanesPassing)->Arg(0)->Arg(1)->ArgName("chained");

}  // namespace
