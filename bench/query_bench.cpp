// The alpha table's question for boxes of texels: the spans of blade-sized
// triangles' tiles and 16 x 16 parts over a 256 x 256 cut-out of tapering
// blades, wrapped (some boxes cross the image's edge) or clamped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/gpu/gpu.h"
#include "blade_triangles.h"
#include "platform/gpu/pipeline.h"

namespace {

struct Boxes {
  std::vector<uint32_t> texels;
  gpu::AlphaTable table;
  std::vector<gpu::TexelSpan> x, y;
};

const Boxes& MakeBoxes() {
  static Boxes* b = [] {
    Boxes* r = new Boxes;
    constexpr int kSize = 256;
    r->texels.resize(kSize * kSize);
    // Blades 32 texels apart, each as wide as 12 texels at the foot and
    // narrowing to a point at the top, leaning with height.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const int lean = (kSize - y) / 16, half = 6 * y / kSize;
        const bool blade = std::abs(((x + lean) & 31) - 16) <= half;
        r->texels[y * kSize + x] = (blade ? 0xFFu : 0x00u) << 24;
      }
    r->table.Build(r->texels.data(), kSize, kSize, kSize, 0x80);
    const BladeTriangles blades = MakeBladeTriangles(512);
    for (const gpu::Triangle& t : blades.triangles) {
      const gpu::Plane& u = blades.planes[t.planeOffset];
      const gpu::Plane& v = blades.planes[t.planeOffset + 1];
      const int tx = t.bounds.x0 & -32, ty = t.bounds.y0 & -32;
      for (int part = 0; part < 5; ++part) {
        const int size = part == 0 ? 32 : 16;
        const int px = tx + (part == 0 ? 0 : 16 * ((part - 1) & 1));
        const int py = ty + (part == 0 ? 0 : 16 * ((part - 1) >> 1));
        const gpu::FootprintQuery q = {&t, u, v, px, py, px + size - 1, py + size - 1,
                                       kSize, kSize, true};
        gpu::TexelSpan x, y;
        if (!gpu::BoundFootprint(q, &x, &y, false)) continue;
        r->x.push_back(x);
        r->y.push_back(y);
      }
    }
    return r;
  }();
  return *b;
}

void BM_Query(benchmark::State& state) {
  const Boxes& b = MakeBoxes();
  const gpu::Address mode = state.range(0) ? gpu::Address::kWrap : gpu::Address::kClamp;
  int sum = 0;
  for (auto _ : state)
    for (size_t i = 0; i < b.x.size(); ++i)
      sum += static_cast<int>(b.table.Query(b.x[i], b.y[i], mode, mode, false));
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.x.size()));
}
BENCHMARK(BM_Query)->Arg(1)->Arg(0)->ArgName("wrap");

}  // namespace
