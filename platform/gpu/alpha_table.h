// Which texels of a texture level pass the alpha test, kept so that any box
// of texels can be asked in constant time whether none, some or all of them
// pass. (footprint_bound.cpp gives the boxes the sampler reads for screen
// rectangles and blocks.)
//
// Filtering blends the texels of a footprint with weights that sum to one,
// so the filtered alpha, quantized to 8 bits, lies between the smallest and
// the largest alpha of the footprint. When the alpha test can only pass at
// or above a threshold, a block of pixels whose footprints hold no texel at
// or above it cannot keep a pixel, and one whose footprints hold nothing
// below it keeps every pixel the test sees: both are known without sampling.
#pragma once

#include <cstdint>
#include <vector>

#include "draw_state.h"

namespace gpu {

// Texel indices [lo, hi] along one axis, before addressing.
struct TexelSpan {
  int64_t lo, hi;
};

enum class AlphaCoverage : uint8_t { kNone, kSome, kAll };

class AlphaTable {
 public:
  // Marks the texels of a width x height level of A8R8G8B8 texels (rows
  // pitchTexels apart) whose alpha is at least threshold; 256 marks none.
  void Build(const uint32_t* texels, int width, int height, int pitchTexels, uint32_t threshold);
  void Clear();
  bool built() const { return width_ > 0; }
  uint32_t threshold() const { return threshold_; }

  // Whether none, some or all of the texels in x by y pass, each index
  // addressed along its axis. Where the addressing reaches the border, the
  // border colour counts as one more texel, passing when borderPasses.
  AlphaCoverage Query(TexelSpan x, TexelSpan y, Address u, Address v,
                      bool borderPasses) const;

  // For wrapped bilinear filtering: per texel (x, y), in row order, the
  // alphas of its 2 x 2 footprint as the bytes of one word, (x, y), (x + 1,
  // y), (x, y + 1), (x + 1, y + 1) from the lowest, wrapping at the edges.
  const uint32_t* wrappedFootprints() const { return footprints_.data(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void BuildWrappedFootprints(const uint32_t* texels, int pitchTexels);

  // Passing texels in columns [x0, x1) and rows [y0, y1).
  uint32_t Count(int x0, int x1, int y0, int y1) const;

  int width_ = 0, height_ = 0;
  uint32_t threshold_ = 0;
  // Summed-area table: entry (x, y) of a (width + 1)-wide grid counts the
  // passing texels above and to the left of texel (x, y).
  std::vector<uint32_t> sums_;
  std::vector<uint32_t> footprints_;
};

// A texture's tables, one per level, kept beside its texels by whoever owns
// them: dropped when a level's texels change, built when a draw first asks
// for a level at a threshold.
class AlphaTables {
 public:
  const AlphaTable& Get(const TextureLevelView& level, int index, uint32_t threshold);
  void Invalidate(int index) { tables_[index].Clear(); }

 private:
  AlphaTable tables_[TextureView::kMaxLevels];
};

}  // namespace gpu
