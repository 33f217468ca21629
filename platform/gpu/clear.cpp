// Clearing the targets: in bands of rows over the workers, or tile by tile
// inside the next draw's run, which then finds each tile's lines in its
// core's cache instead of pulling back what the bands wrote.
#include <algorithm>

#include "pipeline.h"
#include "simd.h"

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

// Rows of count values from x0 of each row, the rows pitch bytes apart from
// base, at AVX2 width: 32-byte stores where the compiler's fill takes 16
// bytes at a time. T is the target's 16- or 32-bit value.
template <typename T>
GRASS_AVX2 void FillRowsWide(uint8_t* base, size_t pitch, int rows, int x0, int count, T value) {
  const __m256i v = sizeof(T) == 2 ? _mm256_set1_epi16(static_cast<int16_t>(value))
                                   : _mm256_set1_epi32(static_cast<int32_t>(value));
  constexpr int kPerStore = 32 / sizeof(T);
  for (int y = 0; y < rows; ++y) {
    T* row = reinterpret_cast<T*>(base + y * pitch) + x0;
    int i = 0;
    for (; i + kPerStore <= count; i += kPerStore)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), v);
    for (; i < count; ++i) row[i] = value;
  }
}

template <typename T>
void FillRows(uint8_t* base, size_t pitch, int rows, int x0, int count, T value) {
  if (WideVectors()) {
    FillRowsWide(base, pitch, rows, x0, count, value);
    return;
  }
  for (int y = 0; y < rows; ++y) {
    T* row = reinterpret_cast<T*>(base + y * pitch) + x0;
    std::fill(row, row + count, value);
  }
}

}  // namespace

void TargetClear::Fill(const Rect& part) const {
  const int x0 = std::max(part.x0, rect.x0), x1 = std::min(part.x1, rect.x1);
  const int y0 = std::max(part.y0, rect.y0), y1 = std::min(part.y1, rect.y1);
  if (x0 >= x1 || y0 >= y1) return;
  if (color) {
    const size_t pitch = static_cast<size_t>(colorTarget.pitch);
    uint8_t* first = colorTarget.bits + y0 * pitch;
    if (colorTarget.format == ColorFormat::kR5G6B5)
      FillRows(first, pitch, y1 - y0, x0, x1 - x0, static_cast<uint16_t>(colorValue));
    else
      FillRows(first, pitch, y1 - y0, x0, x1 - x0, colorValue);
  }
  if (depth) {
    const size_t pitch = static_cast<size_t>(depthTarget.pitch) * sizeof(uint16_t);
    uint8_t* first = reinterpret_cast<uint8_t*>(depthTarget.values) + y0 * pitch;
    FillRows(first, pitch, y1 - y0, x0, x1 - x0, depthValue);
  }
}

void ClearTargets(WorkerPool& pool, const TargetClear& clear) {
  const Rect& r = clear.rect;
  if (r.x0 >= r.x1 || r.y0 >= r.y1 || (!clear.color && !clear.depth)) return;
  pool.Run((r.y1 - r.y0 + kBandRows - 1) / kBandRows, &Band, const_cast<TargetClear*>(&clear));
}

}  // namespace gpu
