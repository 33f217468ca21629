// Clearing the targets: in bands of rows over the workers, or tile by tile
// inside the next draw's run, which then finds each tile's lines in its
// core's cache instead of pulling back what the bands wrote.
#include <algorithm>

#include "pipeline.h"

namespace gpu {

namespace {

// Rows a worker clears at a time: whole cache lines of both targets, and
// enough bands for every worker.
constexpr int kBandRows = 8;

void Band(void* ctx, int, int band) {
  const TargetClear& c = *static_cast<const TargetClear*>(ctx);
  const int y0 = c.rect.y0 + band * kBandRows;
  c.Fill({c.rect.x0, y0, c.rect.x1, std::min(y0 + kBandRows, c.rect.y1)});
}

}  // namespace

void TargetClear::Fill(const Rect& part) const {
  const int x0 = std::max(part.x0, rect.x0), x1 = std::min(part.x1, rect.x1);
  const int y0 = std::max(part.y0, rect.y0), y1 = std::min(part.y1, rect.y1);
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    if (color) {
      uint8_t* row = colorTarget.bits + static_cast<size_t>(y) * colorTarget.pitch;
      if (colorTarget.format == ColorFormat::kR5G6B5)
        std::fill(reinterpret_cast<uint16_t*>(row) + x0, reinterpret_cast<uint16_t*>(row) + x1,
                  static_cast<uint16_t>(colorValue));
      else
        std::fill(reinterpret_cast<uint32_t*>(row) + x0, reinterpret_cast<uint32_t*>(row) + x1,
                  colorValue);
    }
    if (depth) {
      uint16_t* row = depthTarget.values + static_cast<size_t>(y) * depthTarget.pitch;
      std::fill(row + x0, row + x1, depthValue);
    }
  }
}

void ClearTargets(WorkerPool& pool, const TargetClear& clear) {
  const Rect& r = clear.rect;
  if (r.x0 >= r.x1 || r.y0 >= r.y1 || (!clear.color && !clear.depth)) return;
  pool.Run((r.y1 - r.y0 + kBandRows - 1) / kBandRows, &Band, const_cast<TargetClear*>(&clear));
}

}  // namespace gpu
