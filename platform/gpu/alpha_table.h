// Which texels of a texture level pass the alpha test, kept so that any box
// of texels can be asked quickly whether none, some or all of them pass
// (footprint_bound.cpp gives the boxes the sampler reads for screen
// rectangles and blocks), and so that each lane's bilinear footprint can be
// judged without reading its texels.
//
// Filtering blends the texels of a footprint with weights that sum to one,
// so the filtered alpha, quantized to 8 bits, lies between the smallest and
// the largest alpha of the footprint. When the alpha test can only pass at
// or above a threshold, a block of pixels whose footprints hold no texel at
// or above it cannot keep a pixel, and one whose footprints hold nothing
// below it keeps every pixel the test sees: both are known without sampling.
// Knowing which of a footprint's four texels pass, and the range of alphas
// of the passing and of the failing texels of the level, bounds the blend
// itself; for an image whose alphas take two values, exactly.
//
// A table keeps at most half a byte per texel (an eighth of the level's
// A8R8G8B8 bytes), or 16 bytes where that is more (a few words for levels
// of under 32 texels): two bits per
// texel, whether it and the texel below it (wrapping) pass, and on levels of
// at least 32 x 32 texels counts of passing texels at every fourth texel
// each way (16 bits) and at every 32nd.
// Lanes whose bounds straddle the test are blended from the level's own
// texels, which the table refers to and does not copy.
#pragma once

#include <cstddef>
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
  // Passing texels are counted over a grid of kFine x kFine texels (in 16
  // bits, exact for boxes of under 2^16 texels) and of kCoarse x kCoarse
  // texels, on levels at least kGridsFrom texels on both sides. Boxes of at
  // most kPairsArea texels that the grids leave open are read from the pairs.
  static constexpr int kFineShift = 2, kFine = 1 << kFineShift;
  static constexpr int kCoarseShift = 5, kCoarse = 1 << kCoarseShift;
  static constexpr int kGridsFrom = 32;
  static constexpr int64_t kPairsArea = 2048;

  // Judges the texels of a width x height level of A8R8G8B8 texels (rows
  // pitchTexels apart) against threshold: they pass when their alpha is at
  // least threshold; 256 passes none. The texels must outlive the table
  // unchanged (AlphaTables drops a table when its level changes).
  void Build(const uint32_t* texels, int width, int height, int pitchTexels, uint32_t threshold);
  void Clear();
  bool built() const { return width_ > 0; }
  uint32_t threshold() const { return threshold_; }

  // Whether none, some or all of the texels in x by y pass, each index
  // addressed along its axis. Where the addressing reaches the border, the
  // border colour counts as one more texel, passing when borderPasses.
  // kNone and kAll are always right; a box of more than kPairsArea texels
  // may be answered kSome where all its texels agree, when the texels
  // around it up to the next grid lines do not.
  AlphaCoverage Query(TexelSpan x, TexelSpan y, Address u, Address v,
                      bool borderPasses) const;

  // Pairs: for texel number i = y * width + x, bits 2i and 2i + 1 of the
  // bytes tell whether (x, y) and (x, y + 1) pass, the row below wrapping.
  // Any four bytes from one holding a pair can be read as a word.
  const uint8_t* pairs() const { return reinterpret_cast<const uint8_t*>(pairs_.data()); }
  // Which of the wrapped footprint of (x, y) pass: bit 0 (x, y), 1 (x, y + 1),
  // 2 (x + 1, y), 3 (x + 1, y + 1).
  uint32_t Pattern(int x, int y) const;
  // The least and greatest alpha of the passing texels, each repeated in
  // the four bytes of a word (255 when none pass), and of the failing ones
  // (0 when none fail).
  struct AlphaRange {
    uint32_t least, greatest;
  };
  AlphaRange passing() const { return passing_; }
  AlphaRange failing() const { return failing_; }
  // Whether each kind's alphas are one value, so the bounds are the blend.
  bool twoValued() const {
    return passing_.least == passing_.greatest && failing_.least == failing_.greatest;
  }

  const uint32_t* texels() const { return texels_; }
  int pitchTexels() const { return pitch_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // What the table keeps, in bytes.
  size_t bytes() const;

 private:
  struct Seen {
    bool pass = false, fail = false;
  };
  void BuildPairs();
  void BuildGrids();
  uint32_t PairBits(size_t i) const { return pairs_[i >> 4] >> (2 * (i & 15)) & 3u; }
  // Texels in columns [x0, x1] and rows [y0, y1], all within the level.
  Seen Cover(int x0, int x1, int y0, int y1) const;
  // Passing texels, modulo 2^16, in fine grid steps [gx0, gx1) by [gy0, gy1).
  uint32_t FineCount(int gx0, int gx1, int gy0, int gy1) const;
  // The texels of the coarse grid steps that hold the box.
  Seen CoverCoarse(int x0, int x1, int y0, int y1) const;
  Seen CoverPairs(int x0, int x1, int y0, int y1) const;

  const uint32_t* texels_ = nullptr;
  int pitch_ = 0;
  int width_ = 0, height_ = 0;
  uint32_t threshold_ = 0;
  AlphaRange passing_ = {}, failing_ = {};
  std::vector<uint32_t> pairs_;  // one word more than the pairs need, for reads as words
  // Summed-area tables at the grid's corners: entry (gx, gy) of a (steps
  // across + 1)-wide grid counts the passing texels above and to the left
  // of texel (gx, gy) * step (clipped to the level), the fine one modulo 2^16.
  int fineAcross_ = 0, coarseAcross_ = 0;
  std::vector<uint16_t> fine_;
  std::vector<uint32_t> coarse_;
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
