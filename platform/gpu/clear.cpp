// Clearing the targets over the workers: the frame's largest single-threaded
// cost otherwise, as it writes every byte of both buffers.
#include <algorithm>

#include "pipeline.h"

namespace gpu {

namespace {

// Rows a worker clears at a time: whole cache lines of both targets, and
// enough bands for every worker.
constexpr int kBandRows = 8;

struct ClearJob {
  const ColorTarget* color;
  uint32_t colorValue;
  const DepthTarget* depth;
  uint16_t depthValue;
  int x0, y0, x1, y1;

  static void Band(void* ctx, int, int band) {
    const ClearJob& j = *static_cast<const ClearJob*>(ctx);
    const int first = j.y0 + band * kBandRows, last = std::min(first + kBandRows, j.y1);
    for (int y = first; y < last; ++y) {
      if (j.color) {
        uint8_t* row = j.color->bits + static_cast<size_t>(y) * j.color->pitch;
        if (j.color->format == ColorFormat::kR5G6B5)
          std::fill(reinterpret_cast<uint16_t*>(row) + j.x0, reinterpret_cast<uint16_t*>(row) + j.x1,
                    static_cast<uint16_t>(j.colorValue));
        else
          std::fill(reinterpret_cast<uint32_t*>(row) + j.x0, reinterpret_cast<uint32_t*>(row) + j.x1,
                    j.colorValue);
      }
      if (j.depth) {
        uint16_t* row = j.depth->values + static_cast<size_t>(y) * j.depth->pitch;
        std::fill(row + j.x0, row + j.x1, j.depthValue);
      }
    }
  }
};

}  // namespace

void ClearTargets(WorkerPool& pool, const ColorTarget* color, uint32_t colorValue,
                  const DepthTarget* depth, uint16_t depthValue, int x0, int y0, int x1, int y1) {
  if (x0 >= x1 || y0 >= y1 || (!color && !depth)) return;
  ClearJob job = {color, colorValue, depth, depthValue, x0, y0, x1, y1};
  pool.Run((y1 - y0 + kBandRows - 1) / kBandRows, &ClearJob::Band, &job);
}

}  // namespace gpu
