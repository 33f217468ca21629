// The texel spans of screen rectangles, as the alpha table asks them: blade
// sized triangles in perspective, each over a tile and its four 16 x 16
// parts, one at a time and a tile's parts together. Argument: whether the
// wide vectors are used.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gpu/gpu.h"
#include "blade_triangles.h"
#include "platform/gpu/pipeline.h"

namespace {

struct Rects {
  BladeTriangles blades;
  std::vector<gpu::FootprintQuery> queries;
};

Rects MakeRects() {
  Rects r;
  r.blades = MakeBladeTriangles(256);
  for (const gpu::Triangle& t : r.blades.triangles) {
    const int tx = t.bounds.x0 & -32, ty = t.bounds.y0 & -32;
    const gpu::Plane& u = r.blades.planes[t.planeOffset];
    const gpu::Plane& v = r.blades.planes[t.planeOffset + 1];
    r.queries.push_back({&t, u, v, tx, ty, tx + 31, ty + 31, 256, 256, true});
    for (int part = 0; part < 4; ++part) {
      const int px = tx + 16 * (part & 1), py = ty + 16 * (part >> 1);
      r.queries.push_back({&t, u, v, px, py, px + 15, py + 15, 256, 256, true});
    }
  }
  return r;
}

// The vector width the row's argument asks for, the former one back when
// the row ends; the row is skipped where that width is missing.
struct VectorWidth {
  explicit VectorWidth(benchmark::State& state) : was(gpu::CurrentVectorPath()) {
    const gpu::VectorPath path = state.range(0) ? gpu::VectorPath::kAvx2 : gpu::VectorPath::kSse2;
    ok = gpu::SetVectorPath(path) == path;
    if (!ok) state.SkipWithError("no wide vectors here");
  }
  ~VectorWidth() { gpu::SetVectorPath(was); }
  gpu::VectorPath was;
  bool ok;
};

void BM_BoundFootprint(benchmark::State& state) {
  const VectorWidth width(state);
  if (!width.ok) return;
  const Rects r = MakeRects();
  int64_t sum = 0;
  for (auto _ : state)
    for (const gpu::FootprintQuery& q : r.queries) {
      gpu::TexelSpan x, y;
      if (gpu::BoundFootprint(q, &x, &y, gpu::WideVectors())) sum += x.lo + x.hi + y.lo + y.hi;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.queries.size()));
}
BENCHMARK(BM_BoundFootprint)->Arg(0)->Arg(1)->ArgName("wide");

// The same tiles' four parts each, bounded together as the walk bounds them.
void BM_BoundParts(benchmark::State& state) {
  const VectorWidth width(state);
  if (!width.ok) return;
  const Rects r = MakeRects();
  int64_t sum = 0;
  for (auto _ : state)
    for (size_t i = 0; i < r.queries.size(); i += 5) {
      gpu::Rect parts[4];
      for (int k = 0; k < 4; ++k) {
        const gpu::FootprintQuery& p = r.queries[i + 1 + k];
        parts[k] = {p.x0, p.y0, p.x1 + 1, p.y1 + 1};
      }
      gpu::TexelSpan x[4], y[4];
      bool bounded[4];
      gpu::BoundFootprints(r.queries[i], parts, 4, x, y, bounded, gpu::WideVectors());
      for (int k = 0; k < 4; ++k)
        if (bounded[k]) sum += x[k].lo + x[k].hi + y[k].lo + y[k].hi;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.queries.size() / 5 * 4));
}
BENCHMARK(BM_BoundParts)->Arg(0)->Arg(1)->ArgName("wide");

}  // namespace
