// The texel spans of screen rectangles, as the alpha table asks them: blade
// sized triangles in perspective, each over a tile and its four 16 x 16
// parts. Argument: whether the wide vectors are used.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/pipeline.h"

namespace {

struct Rects {
  std::vector<gpu::Triangle> triangles;
  std::vector<gpu::Plane> planes;
  std::vector<gpu::FootprintQuery> queries;
};

Rects MakeRects() {
  Rects r;
  std::mt19937 rng(3);
  auto uniform = [&rng](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  const gpu::SetupState s = {gpu::Cull::kNone, {0, 0, 584, 561}};
  while (r.triangles.size() < 256) {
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
    t.planeOffset = static_cast<int>(r.planes.size());
    if (gpu::SetupTriangle(p, 2, s, &t, &r.planes)) r.triangles.push_back(t);
  }
  for (const gpu::Triangle& t : r.triangles) {
    const int tx = t.bounds.x0 & -32, ty = t.bounds.y0 & -32;
    const gpu::Plane& u = r.planes[t.planeOffset];
    const gpu::Plane& v = r.planes[t.planeOffset + 1];
    r.queries.push_back({&t, u, v, tx, ty, tx + 31, ty + 31, 256, 256, true});
    for (int part = 0; part < 4; ++part) {
      const int px = tx + 16 * (part & 1), py = ty + 16 * (part >> 1);
      r.queries.push_back({&t, u, v, px, py, px + 15, py + 15, 256, 256, true});
    }
  }
  return r;
}

void BM_BoundFootprint(benchmark::State& state) {
  const bool was = gpu::WideVectors();
  if (gpu::SetWideVectors(state.range(0) != 0) != (state.range(0) != 0)) {
    state.SkipWithError("no wide vectors here");
    return;
  }
  const Rects r = MakeRects();
  int64_t sum = 0;
  for (auto _ : state)
    for (const gpu::FootprintQuery& q : r.queries) {
      gpu::TexelSpan x, y;
      if (gpu::BoundFootprint(q, &x, &y)) sum += x.lo + x.hi + y.lo + y.hi;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.queries.size()));
  gpu::SetWideVectors(was);
}
BENCHMARK(BM_BoundFootprint)->Arg(0)->Arg(1)->ArgName("wide");

}  // namespace
