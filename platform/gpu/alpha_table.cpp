// The alpha table: a summed-area table of a level's passing texels, so that
// any box of texels, addressed as the sampler addresses it, is asked in
// constant time whether none, some or all of them pass; and each texel's
// 2 x 2 footprint of alphas for the per-lane test.
#include "alpha_table.h"

#include <algorithm>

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
      const int64_t a = s.lo - FloorDiv(s.lo, n) * n, b = s.hi - FloorDiv(s.hi, n) * n;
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
  if (!texels || width <= 0 || height <= 0 || pitchTexels < width) {
    Clear();
    return;
  }
  width_ = width;
  height_ = height;
  threshold_ = threshold;
  const size_t stride = static_cast<size_t>(width) + 1;
  sums_.assign(stride * (static_cast<size_t>(height) + 1), 0);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = texels + static_cast<size_t>(y) * pitchTexels;
    const uint32_t* above = &sums_[static_cast<size_t>(y) * stride + 1];
    uint32_t* out = &sums_[static_cast<size_t>(y + 1) * stride + 1];
    uint32_t run = 0;
    for (int x = 0; x < width; ++x) {
      run += (row[x] >> 24) >= threshold ? 1u : 0u;
      out[x] = above[x] + run;
    }
  }
  BuildWrappedFootprints(texels, pitchTexels);
}

void AlphaTable::BuildWrappedFootprints(const uint32_t* texels, int pitchTexels) {
  footprints_.resize(static_cast<size_t>(width_) * height_);
  auto alpha = [&](int x, int y) {
    return texels[static_cast<size_t>(y) * pitchTexels + x] >> 24;
  };
  for (int y = 0; y < height_; ++y) {
    const int below = y + 1 == height_ ? 0 : y + 1;
    for (int x = 0; x < width_; ++x) {
      const int right = x + 1 == width_ ? 0 : x + 1;
      footprints_[static_cast<size_t>(y) * width_ + x] = alpha(x, y) | alpha(right, y) << 8 |
                                                         alpha(x, below) << 16 |
                                                         alpha(right, below) << 24;
    }
  }
}

void AlphaTable::Clear() {
  width_ = height_ = 0;
  threshold_ = 0;
  sums_.clear();
  footprints_.clear();
}

const AlphaTable& AlphaTables::Get(const TextureLevelView& level, int index, uint32_t threshold) {
  AlphaTable& t = tables_[index];
  if (t.built() && t.threshold() == threshold) return t;
  try {
    t.Build(level.texels, level.width, level.height, level.pitchTexels, threshold);
  } catch (...) {
    t.Clear();  // half a table would pass for a whole one in the next draw
    throw;
  }
  return t;
}

uint32_t AlphaTable::Count(int x0, int x1, int y0, int y1) const {
  const size_t stride = static_cast<size_t>(width_) + 1;
  auto at = [&](int x, int y) { return sums_[static_cast<size_t>(y) * stride + x]; };
  return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
}

AlphaCoverage AlphaTable::Query(TexelSpan x, TexelSpan y, Address u, Address v,
                                bool borderPasses) const {
  if (!built() || x.lo > x.hi || y.lo > y.hi) return AlphaCoverage::kSome;
  // The common case on its own: a box inside the level once wrapped.
  if (u == Address::kWrap && v == Address::kWrap) {
    const int64_t ox = PeriodStart(x.lo, width_), oy = PeriodStart(y.lo, height_);
    if (x.hi - ox < width_ && y.hi - oy < height_) {
      const int x0 = static_cast<int>(x.lo - ox), y0 = static_cast<int>(y.lo - oy);
      const int x1 = static_cast<int>(x.hi - ox) + 1, y1 = static_cast<int>(y.hi - oy) + 1;
      const uint32_t passing = Count(x0, x1, y0, y1);
      if (passing == 0) return AlphaCoverage::kNone;
      return passing == static_cast<uint32_t>((x1 - x0) * (y1 - y0)) ? AlphaCoverage::kAll
                                                                     : AlphaCoverage::kSome;
    }
  }
  const AxisRuns rx = Runs(x, width_, u), ry = Runs(y, height_, v);
  uint64_t passing = 0, area = 0;
  for (int i = 0; i < rx.count; ++i)
    for (int j = 0; j < ry.count; ++j) {
      passing += Count(rx.lo[i], rx.hi[i] + 1, ry.lo[j], ry.hi[j] + 1);
      area += static_cast<uint64_t>(rx.hi[i] - rx.lo[i] + 1) * (ry.hi[j] - ry.lo[j] + 1);
    }
  const bool border = rx.border || ry.border;
  if (passing == 0 && !(border && borderPasses)) return AlphaCoverage::kNone;
  if (passing == area && (!border || borderPasses)) return AlphaCoverage::kAll;
  return AlphaCoverage::kSome;
}

}  // namespace gpu
