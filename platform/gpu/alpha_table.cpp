// The alpha table: whether each texel and the one below it pass, the range
// of alphas of each kind, and summed-area tables at grid corners, so
// that any box of texels, addressed as the sampler addresses it, is asked
// quickly whether none, some or all of them pass.
#include "alpha_table.h"

#include <algorithm>
#include <cstring>

#include "pipeline.h"

namespace gpu {

namespace {

// The first index of the period of n indices that holds i; a mask for powers
// of two.
int64_t PeriodStart(int64_t i, int64_t n) {
  return (n & (n - 1)) == 0 ? i & ~(n - 1) : FloorDiv(i, n) * n;
}

// Where the texel indices of a span land within a level along one axis: at
// most two runs of indices, and whether some index reads the border.
struct AxisRuns {
  int count = 0;
  int lo[2], hi[2];  // inclusive
  bool border = false;

  void Add(int64_t a, int64_t b) {
    lo[count] = static_cast<int>(a);
    hi[count] = static_cast<int>(b);
    ++count;
  }
};

// Every mode but wrap maps neighbouring indices to equal or neighbouring
// texels, so the image of a span is one run from its smallest to its largest
// texel.
void MirrorRuns(TexelSpan s, int64_t size, AxisRuns* r) {
  if (s.hi - s.lo + 1 >= 2 * size) {
    r->Add(0, size - 1);
    return;
  }
  // Even periods of size run forwards, odd ones backwards; a span shorter
  // than two periods touches at most three.
  int64_t lo = size, hi = -1;
  for (int64_t k = FloorDiv(s.lo, size); k <= FloorDiv(s.hi, size); ++k) {
    const int64_t a = std::max(s.lo, k * size) - k * size;
    const int64_t b = std::min(s.hi, k * size + size - 1) - k * size;
    const bool forwards = (k & 1) == 0;
    lo = std::min(lo, forwards ? a : size - 1 - b);
    hi = std::max(hi, forwards ? b : size - 1 - a);
  }
  r->Add(lo, hi);
}

void MirrorOnceRuns(TexelSpan s, int64_t size, AxisRuns* r) {
  const int64_t last = size - 1;
  if (s.lo >= 0) {
    r->Add(std::min(s.lo, last), std::min(s.hi, last));
  } else if (s.hi < 0) {
    r->Add(std::min(-1 - s.hi, last), std::min(-1 - s.lo, last));
  } else {
    r->Add(0, std::min(std::max(-1 - s.lo, s.hi), last));
  }
}

AxisRuns Runs(TexelSpan s, int size, Address mode) {
  AxisRuns r;
  const int64_t n = size, last = size - 1;
  switch (mode) {
    case Address::kWrap: {
      if (s.hi - s.lo >= last) {
        r.Add(0, last);
        break;
      }
      const int64_t a = s.lo - PeriodStart(s.lo, n), b = s.hi - PeriodStart(s.hi, n);
      if (a <= b) {
        r.Add(a, b);
      } else {
        r.Add(a, last);
        r.Add(0, b);
      }
      break;
    }
    case Address::kClamp:
      r.Add(std::clamp<int64_t>(s.lo, 0, last), std::clamp<int64_t>(s.hi, 0, last));
      break;
    case Address::kBorder: {
      r.border = s.lo < 0 || s.hi > last;
      const int64_t a = std::max<int64_t>(s.lo, 0), b = std::min(s.hi, last);
      if (a <= b) r.Add(a, b);
      break;
    }
    case Address::kMirror: MirrorRuns(s, n, &r); break;
    case Address::kMirrorOnce: MirrorOnceRuns(s, n, &r); break;
  }
  return r;
}

}  // namespace

void AlphaTable::Build(const uint32_t* texels, int width, int height, int pitchTexels,
                       uint32_t threshold) {
  Clear();
  if (!texels || width <= 0 || height <= 0 || pitchTexels < width) return;
  texels_ = texels;
  pitch_ = pitchTexels;
  width_ = width;
  height_ = height;
  threshold_ = threshold;
  try {
    BuildPairs();
    BuildGrids();
  } catch (...) {
    Clear();  // half a table would pass for a whole one
    throw;
  }
}

namespace {

// Whether each texel of a row passes; widens the range of alphas seen of
// each kind, range[passes] = {least, greatest}.
void PassingRow(const uint32_t* row, int width, uint32_t threshold, uint8_t* out,
                uint32_t range[2][2]) {
  for (int x = 0; x < width; ++x) {
    const uint32_t a = row[x] >> 24;
    const int passes = a >= threshold ? 1 : 0;
    out[x] = static_cast<uint8_t>(passes);
    range[passes][0] = std::min(range[passes][0], a);
    range[passes][1] = std::max(range[passes][1], a);
  }
}

AlphaTable::AlphaRange Spread(const uint32_t range[2], uint32_t none0, uint32_t none1) {
  const bool seen = range[0] <= range[1];
  return {(seen ? range[0] : none0) * 0x01010101u, (seen ? range[1] : none1) * 0x01010101u};
}

}  // namespace

void AlphaTable::BuildPairs() {
  const size_t count = static_cast<size_t>(width_) * height_;
  pairs_.assign((count + 15) / 16 + 1, 0);
  const size_t w = static_cast<size_t>(width_);
  // Rows y and y + 1 of passing texels, and row 0 again for the last row.
  std::vector<uint8_t> pass(3 * w);
  uint32_t range[2][2] = {{255, 0}, {255, 0}};  // failing, passing: least, greatest
  PassingRow(texels_, width_, threshold_, &pass[0], range);
  std::copy(pass.begin(), pass.begin() + w, pass.begin() + 2 * w);
  for (int y = 0; y < height_; ++y) {
    const size_t cur = (y & 1) * w, next = ((y + 1) & 1) * w;
    const size_t below = y + 1 == height_ ? 2 * w : next;
    if (y + 1 < height_)
      PassingRow(texels_ + static_cast<size_t>(y + 1) * pitch_, width_, threshold_, &pass[next],
                 range);
    const size_t first = static_cast<size_t>(y) * w;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t bits = pass[cur + x] | static_cast<uint32_t>(pass[below + x]) << 1;
      pairs_[(first + x) >> 4] |= bits << (2 * ((first + x) & 15));
    }
  }
  // A kind with no texel is never chosen; its range is only kept tidy.
  failing_ = Spread(range[0], 0, 0);
  passing_ = Spread(range[1], 255, 255);
}

void AlphaTable::BuildGrids() {
  if (width_ < kGridsFrom || height_ < kGridsFrom) return;
  fineAcross_ = (width_ + kFine - 1) >> kFineShift;
  coarseAcross_ = (width_ + kCoarse - 1) >> kCoarseShift;
  const int fineDown = (height_ + kFine - 1) >> kFineShift;
  const int coarseDown = (height_ + kCoarse - 1) >> kCoarseShift;
  fine_.assign(static_cast<size_t>(fineAcross_ + 1) * (fineDown + 1), 0);
  coarse_.assign(static_cast<size_t>(coarseAcross_ + 1) * (coarseDown + 1), 0);
  // Passing texels per column above the current fine grid row; each fine
  // grid row's entries are the running sums across.
  std::vector<uint32_t> columns(static_cast<size_t>(width_), 0);
  for (int y = 0; y < height_; ++y) {
    const uint32_t* row = texels_ + static_cast<size_t>(y) * pitch_;
    for (int x = 0; x < width_; ++x) columns[x] += (row[x] >> 24) >= threshold_ ? 1u : 0u;
    const bool fineRow = ((y + 1) & (kFine - 1)) == 0 || y + 1 == height_;
    if (!fineRow) continue;
    const int gy = (y >> kFineShift) + 1;
    const bool coarseRow = ((y + 1) & (kCoarse - 1)) == 0 || y + 1 == height_;
    uint32_t run = 0;
    for (int x = 0; x < width_; ++x) {
      run += columns[x];
      const bool fineColumn = ((x + 1) & (kFine - 1)) == 0 || x + 1 == width_;
      if (fineColumn)
        fine_[static_cast<size_t>(gy) * (fineAcross_ + 1) + (x >> kFineShift) + 1] =
            static_cast<uint16_t>(run);
      const bool coarseColumn = ((x + 1) & (kCoarse - 1)) == 0 || x + 1 == width_;
      if (coarseRow && coarseColumn)
        coarse_[static_cast<size_t>((y >> kCoarseShift) + 1) * (coarseAcross_ + 1) +
                (x >> kCoarseShift) + 1] = run;
    }
  }
}

uint32_t AlphaTable::Pattern(int x, int y) const {
  const size_t row = static_cast<size_t>(y) * width_;
  const int right = x + 1 == width_ ? 0 : x + 1;
  return PairBits(row + x) | PairBits(row + right) << 2;
}

void AlphaTable::Clear() {
  texels_ = nullptr;
  pitch_ = 0;
  width_ = height_ = 0;
  threshold_ = 0;
  fineAcross_ = coarseAcross_ = 0;
  passing_ = failing_ = {};
  pairs_.clear();
  fine_.clear();
  coarse_.clear();
  pairs_.shrink_to_fit();
  fine_.shrink_to_fit();
  coarse_.shrink_to_fit();
}

size_t AlphaTable::bytes() const {
  return (pairs_.capacity() + coarse_.capacity()) * sizeof(uint32_t) +
         fine_.capacity() * sizeof(uint16_t);
}

const AlphaTable& AlphaTables::Get(const TextureLevelView& level, int index, uint32_t threshold) {
  AlphaTable& t = tables_[index];
  if (t.built() && t.threshold() == threshold && t.texels() == level.texels) return t;
  t.Build(level.texels, level.width, level.height, level.pitchTexels, threshold);
  return t;
}

inline uint32_t AlphaTable::FineCount(int gx0, int gx1, int gy0, int gy1) const {
  const size_t stride = static_cast<size_t>(fineAcross_) + 1;
  const uint16_t* a = &fine_[static_cast<size_t>(gy0) * stride];
  const uint16_t* b = &fine_[static_cast<size_t>(gy1) * stride];
  return static_cast<uint32_t>(b[gx1] - b[gx0] - a[gx1] + a[gx0]) & 0xFFFFu;
}

AlphaTable::Seen AlphaTable::CoverCoarse(int x0, int x1, int y0, int y1) const {
  const size_t stride = static_cast<size_t>(coarseAcross_) + 1;
  const int gx0 = x0 >> kCoarseShift, gx1 = (x1 >> kCoarseShift) + 1;
  const int gy0 = y0 >> kCoarseShift, gy1 = (y1 >> kCoarseShift) + 1;
  const uint32_t* a = &coarse_[static_cast<size_t>(gy0) * stride];
  const uint32_t* b = &coarse_[static_cast<size_t>(gy1) * stride];
  const uint32_t passing = b[gx1] - b[gx0] - a[gx1] + a[gx0];
  const int64_t area = static_cast<int64_t>(std::min(gx1 << kCoarseShift, width_) - (gx0 << kCoarseShift)) *
                       (std::min(gy1 << kCoarseShift, height_) - (gy0 << kCoarseShift));
  return {passing != 0, passing != area};
}

namespace {

constexpr uint64_t kUpperTexels = 0x5555555555555555u;

// Which texels of a pair word under mask pass and which fail.
inline void SeeWord(const uint32_t* at, uint64_t mask, uint64_t* pass, uint64_t* fail) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  *pass |= w & mask;
  *fail |= ~w & mask;
}

}  // namespace

AlphaTable::Seen AlphaTable::CoverPairs(int x0, int x1, int y0, int y1) const {
  // The pairs of columns x0 .. x1 in every other row from y0, and in row
  // y1 - 1, cover the box and nothing else; a box one row high reads the
  // upper texel of each pair alone. Pairs are read 32 at a time, in 64-bit
  // words from a 32-bit word (little-endian, as on every target): the spare
  // word after the pairs completes the last one.
  const uint64_t rows = y0 == y1 ? kUpperTexels : ~uint64_t{0};
  const int lastRow = y0 == y1 ? y0 : y1 - 1;
  const uint32_t* words = pairs_.data();
  uint64_t pass = 0, fail = 0;
  if ((width_ & 15) == 0) {
    // Every row starts on a 32-bit word, so every row reads the same words
    // of its own with the same masks.
    const size_t stride = static_cast<size_t>(width_) >> 4;
    const size_t first = static_cast<size_t>(x0 >> 5) * 2, last = static_cast<size_t>(x1 >> 5) * 2;
    const uint64_t head = rows & (~uint64_t{0} << (2 * (x0 & 31)));
    const uint64_t tail = ~uint64_t{0} >> (62 - 2 * (x1 & 31));
    if (first == last) {
      for (int y = y0;; y = std::min(y + 2, lastRow)) {
        SeeWord(words + y * stride + first, head & tail, &pass, &fail);
        if (y == lastRow || (pass && fail)) break;
      }
    } else {
      for (int y = y0;; y = std::min(y + 2, lastRow)) {
        const uint32_t* row = words + y * stride;
        SeeWord(row + first, head, &pass, &fail);
        for (size_t k = first + 2; k < last; k += 2) SeeWord(row + k, rows, &pass, &fail);
        SeeWord(row + last, rows & tail, &pass, &fail);
        if (y == lastRow || (pass && fail)) break;
      }
    }
    return {pass != 0, fail != 0};
  }
  for (int y = y0;; y = std::min(y + 2, lastRow)) {
    const size_t i0 = static_cast<size_t>(y) * width_ + x0, i1 = i0 + (x1 - x0);
    const size_t a = i0 >> 5, b = i1 >> 5;
    uint64_t mask = rows & (~uint64_t{0} << (2 * (i0 & 31)));
    for (size_t k = a; k < b; ++k) {
      SeeWord(words + 2 * k, mask, &pass, &fail);
      mask = rows;
    }
    SeeWord(words + 2 * b, mask & (~uint64_t{0} >> (62 - 2 * (i1 & 31))), &pass, &fail);
    if (y == lastRow || (pass && fail)) break;
  }
  return {pass != 0, fail != 0};
}

inline AlphaTable::Seen AlphaTable::Cover(int x0, int x1, int y0, int y1) const {
  if (!fine_.empty()) {
    // The grid box that holds the box holds more texels than it: where they
    // all agree, so does the box. Where those of the grid box inside it
    // disagree, so do its texels.
    const int gx0 = x0 >> kFineShift, gx1 = (x1 >> kFineShift) + 1;
    const int gy0 = y0 >> kFineShift, gy1 = (y1 >> kFineShift) + 1;
    const int outerArea = (std::min(gx1 << kFineShift, width_) - (gx0 << kFineShift)) *
                          (std::min(gy1 << kFineShift, height_) - (gy0 << kFineShift));
    if (outerArea >= 65536) return CoverCoarse(x0, x1, y0, y1);  // counted modulo 2^16
    const uint32_t outer = FineCount(gx0, gx1, gy0, gy1);
    if (outer == 0 || outer == static_cast<uint32_t>(outerArea)) return {outer != 0, outer == 0};
    if (static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1) > kPairsArea) return {true, true};
    const int ix0 = (x0 + kFine - 1) >> kFineShift, ix1 = (x1 + 1) >> kFineShift;
    const int iy0 = (y0 + kFine - 1) >> kFineShift, iy1 = (y1 + 1) >> kFineShift;
    if (ix0 < ix1 && iy0 < iy1) {
      const uint32_t inner = FineCount(ix0, ix1, iy0, iy1);
      const int innerArea = ((ix1 - ix0) << kFineShift) * ((iy1 - iy0) << kFineShift);
      if (inner != 0 && inner != static_cast<uint32_t>(innerArea)) return {true, true};
    }
  }
  return CoverPairs(x0, x1, y0, y1);
}

AlphaCoverage AlphaTable::Query(TexelSpan x, TexelSpan y, Address u, Address v,
                                bool borderPasses) const {
  if (!built() || x.lo > x.hi || y.lo > y.hi) return AlphaCoverage::kSome;
  Seen seen;
  // The common case on its own: a box inside the level once wrapped.
  const int64_t ox = PeriodStart(x.lo, width_), oy = PeriodStart(y.lo, height_);
  if (u == Address::kWrap && v == Address::kWrap && x.hi - ox < width_ && y.hi - oy < height_) {
    seen = Cover(static_cast<int>(x.lo - ox), static_cast<int>(x.hi - ox),
                 static_cast<int>(y.lo - oy), static_cast<int>(y.hi - oy));
  } else {
    const AxisRuns rx = Runs(x, width_, u), ry = Runs(y, height_, v);
    for (int i = 0; i < rx.count; ++i)
      for (int j = 0; j < ry.count && !(seen.pass && seen.fail); ++j) {
        const Seen s = Cover(rx.lo[i], rx.hi[i], ry.lo[j], ry.hi[j]);
        seen.pass = seen.pass || s.pass;
        seen.fail = seen.fail || s.fail;
      }
    if (rx.border || ry.border) (borderPasses ? seen.pass : seen.fail) = true;
  }
  if (!seen.pass) return AlphaCoverage::kNone;
  return seen.fail ? AlphaCoverage::kSome : AlphaCoverage::kAll;
}

}  // namespace gpu
