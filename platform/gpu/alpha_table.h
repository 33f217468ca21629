// Which texels of a texture level pass the alpha test, kept so that any box
// of texels can be asked quickly whether none, some or all of them pass
// (footprint_bound.cpp gives the boxes the sampler reads for screen
// rectangles and blocks), and so that each lane's bilinear footprint can be
// judged without its alphas wherever the four texels agree.
//
// Filtering blends the texels of a footprint with weights that sum to one,
// so the filtered alpha, quantized to 8 bits, lies between the smallest and
// the largest alpha of the footprint. When the alpha test can only pass at
// or above a threshold, a block of pixels whose footprints hold no texel at
// or above it cannot keep a pixel, and one whose footprints hold nothing
// below it keeps every pixel the test sees: both are known without sampling.
//
// A table keeps at most half a byte per texel (an eighth of the level's
// A8R8G8B8 bytes), and never less than one word: two bits per texel for its
// wrapped 2 x 2 footprint, and on levels of at least 64 x 64 texels a
// summed-area table over cells of 8 x 8 texels. Lanes whose footprints
// disagree, and boxes one texel wide, are read from the level's own texels,
// which the table refers to and does not copy.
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
  // The code of a texel's wrapped footprint ((x, y), (x + 1, y), (x, y + 1)
  // and (x + 1, y + 1), wrapping at the edges): whether some texel of it
  // passes, and whether some texel fails.
  static constexpr uint32_t kSomePass = 1, kSomeFail = 2;
  // Cells of kCell x kCell texels, on levels at least kCellsFrom texels on
  // both sides. Boxes of at most kCodesArea texels whose cells disagree are
  // read from the codes (or, one texel wide, from the texels).
  static constexpr int kCellShift = 3, kCell = 1 << kCellShift, kCellsFrom = 64;
  static constexpr int64_t kCodesArea = 4096;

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
  // kNone and kAll are always right; a large box may be answered kSome
  // where all its texels agree, when the cells around its edges do not.
  AlphaCoverage Query(TexelSpan x, TexelSpan y, Address u, Address v,
                      bool borderPasses) const;

  // Footprint codes, 16 to a word from the lowest bits: texel (x, y) is
  // code number y * width + x.
  const uint32_t* codes() const { return codes_.data(); }
  uint32_t Code(int x, int y) const {
    const size_t i = static_cast<size_t>(y) * width_ + x;
    return codes_[i >> 4] >> (2 * (i & 15)) & 3u;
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
  void BuildCodesAndCells();
  void StoreCellRow(int cy, const std::vector<uint8_t>& pass, const std::vector<uint8_t>& fail);
  // Texels in columns [x0, x1] and rows [y0, y1], all within the level.
  Seen Cover(int x0, int x1, int y0, int y1) const;
  Seen CoverCells(int cx0, int cx1, int cy0, int cy1) const;  // cells [cx0, cx1) by [cy0, cy1)
  Seen CoverCodes(int x0, int x1, int y0, int y1) const;  // two texels or more each way
  Seen CoverTexels(int x0, int x1, int y0, int y1) const;

  const uint32_t* texels_ = nullptr;
  int pitch_ = 0;
  int width_ = 0, height_ = 0;
  uint32_t threshold_ = 0;
  std::vector<uint32_t> codes_;
  // Summed-area table over cells: entry (cx, cy) of a (cells across + 1)-wide
  // grid, as two counts side by side, counts the cells above and to the left
  // of cell (cx, cy) that hold a passing texel, then those that hold a
  // failing one.
  int cellsAcross_ = 0;
  std::vector<uint32_t> cells_;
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
