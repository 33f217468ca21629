#include "alpha_table.h"

#include <algorithm>
#include <cmath>

#include "bilinear_lanes.h"
#include "pipeline.h"
#include "texel_coordinates.h"

namespace gpu {

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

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

namespace {

// Well inside the range of int64_t.
int64_t FloorOf(float t) {
  const int64_t i = static_cast<int64_t>(t);
  return static_cast<float>(i) > t ? i - 1 : i;
}

// Single precision's unit roundoff.
constexpr double kUnit = 1.0 / 16777216.0;
// Pixel centres and plane origins below this size, the origin on the
// 1/256 pixel grid: the offsets dx and dy are then exact in single precision.
constexpr double kCoordinateLimit = 32768.0;
// Texel-space coordinates this far from zero stay clear of the sampler's
// clamping of them.
constexpr double kTexelLimit = 536870912.0;

__m128d Magnitude(__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }

// Whether both coordinates of the plane origin are below the limit and on
// the 1/256 pixel grid. Scaled, they are then below 2^23: whole numbers
// exactly when truncation leaves them as they are.
bool OnGrid(const Triangle& t) {
  const __m128d origin = _mm_setr_pd(t.x0, t.y0);
  const __m128d scaled = _mm_mul_pd(origin, _mm_set1_pd(256.0));
  const __m128d inRange = _mm_cmplt_pd(Magnitude(origin), _mm_set1_pd(kCoordinateLimit));
  const __m128d whole = _mm_cmpeq_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(scaled)), scaled);
  return _mm_movemask_pd(_mm_and_pd(inRange, whole)) == 3;
}

// A rectangle's corners as offsets from the plane origin: its columns
// dx = (dx0, dx1) and rows dy = (dy0, dy1), exact in double precision.
struct Corners {
  __m128d dx, dy;
  double maxDx, maxDy;  // largest magnitudes
};

// How far the single-precision evaluation a0 + ax * dx + ay * dy (three
// roundings) can stray from the exact value anywhere in the rectangle, with
// one roundoff to spare for the double-precision arithmetic here.
double EvaluationError(const Plane& p, const Corners& c) {
  const double magnitude = std::fabs(static_cast<double>(p.a0)) +
                           std::fabs(static_cast<double>(p.ax)) * c.maxDx +
                           std::fabs(static_cast<double>(p.ay)) * c.maxDy;
  return 4.0 * kUnit * magnitude;
}

// What the rectangle's corners give: the least 1/w, and the extremes of the
// sampler's coordinates u = (u/w) / (1/w) and v, u in lane 0 and v in lane 1.
// n / d is monotonic along any line where d > 0, so where 1/w is positive
// over the rectangle these are the extremes over all of it.
struct CornerValues {
  double dMin;
  __m128d qMin, qMax;
};

// The corners come in two pairs, the rectangle's top edge (dy[0]) and its
// bottom edge (dy[1]), each pair (dx[0], dx[1]). Where a NaN or a zero's
// sign would make the order of the folds show, the bound fails or comes out
// the same anyway (the error terms are then not finite, or the slack moves
// both zeros to the same float), so any order gives the same spans.
CornerValues FoldCorners(__m128d dTop, __m128d dBottom, __m128d uTop, __m128d uBottom,
                         __m128d vTop, __m128d vBottom) {
  const __m128d d = _mm_min_pd(dTop, dBottom);
  const __m128d uMin = _mm_min_pd(uTop, uBottom), vMin = _mm_min_pd(vTop, vBottom);
  const __m128d uMax = _mm_max_pd(uTop, uBottom), vMax = _mm_max_pd(vTop, vBottom);
  CornerValues out;
  out.dMin = _mm_cvtsd_f64(_mm_min_sd(d, _mm_unpackhi_pd(d, d)));
  out.qMin = _mm_min_pd(_mm_unpacklo_pd(uMin, vMin), _mm_unpackhi_pd(uMin, vMin));
  out.qMax = _mm_max_pd(_mm_unpacklo_pd(uMax, vMax), _mm_unpackhi_pd(uMax, vMax));
  return out;
}

// a0 + ax * dx + ay * dy in double precision, summed in that order, at two
// corners.
__m128d PlaneAt(const Plane& p, __m128d dx, __m128d dy) {
  const __m128d rowStart = _mm_add_pd(_mm_set1_pd(p.a0), _mm_mul_pd(_mm_set1_pd(p.ax), dx));
  return _mm_add_pd(rowStart, _mm_mul_pd(_mm_set1_pd(p.ay), dy));
}

// The corners a pair at a time: the quotients of the top edge, then the
// bottom's.
CornerValues AtCorners(const FootprintQuery& q, __m128d dx, __m128d dy) {
  const Plane& w = q.tri->invW;
  const __m128d top = _mm_unpacklo_pd(dy, dy), bottom = _mm_unpackhi_pd(dy, dy);
  const __m128d dTop = PlaneAt(w, dx, top), dBottom = PlaneAt(w, dx, bottom);
  return FoldCorners(dTop, dBottom, _mm_div_pd(PlaneAt(q.uOverW, dx, top), dTop),
                     _mm_div_pd(PlaneAt(q.uOverW, dx, bottom), dBottom),
                     _mm_div_pd(PlaneAt(q.vOverW, dx, top), dTop),
                     _mm_div_pd(PlaneAt(q.vOverW, dx, bottom), dBottom));
}

// PlaneAt at all four corners, each lane in the same steps as the pairs'.
GRASS_AVX2 inline __m256d PlaneAt4(const Plane& p, __m256d dx, __m256d dy) {
  const __m256d rowStart =
      _mm256_add_pd(_mm256_set1_pd(p.a0), _mm256_mul_pd(_mm256_set1_pd(p.ax), dx));
  return _mm256_add_pd(rowStart, _mm256_mul_pd(_mm256_set1_pd(p.ay), dy));
}

// AtCorners with the four corners in one register.
GRASS_AVX2 CornerValues AtCornersWide(const FootprintQuery& q, __m128d columns, __m128d rows) {
  const __m256d dx = _mm256_set_m128d(columns, columns);
  const __m256d dy = _mm256_set_m128d(_mm_unpackhi_pd(rows, rows), _mm_unpacklo_pd(rows, rows));
  const __m256d d = PlaneAt4(q.tri->invW, dx, dy);
  const __m256d u = _mm256_div_pd(PlaneAt4(q.uOverW, dx, dy), d);
  const __m256d v = _mm256_div_pd(PlaneAt4(q.vOverW, dx, dy), d);
  return FoldCorners(_mm256_castpd256_pd128(d), _mm256_extractf128_pd(d, 1),
                     _mm256_castpd256_pd128(u), _mm256_extractf128_pd(u, 1),
                     _mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
}

// Both lanes finite.
bool Finite(__m128d x) {
  return _mm_movemask_pd(_mm_cmplt_pd(Magnitude(x), _mm_set1_pd(HUGE_VAL))) == 3;
}

// The bounds of u and v over the rectangle, widened for the roundings of the
// interpolated u/w, v/w and 1/w (evaluated within dError, at least dMin),
// of the reciprocal and of the product; false when they are not finite or
// too large for the sampler's coordinates.
bool BoundCoordinates(const FootprintQuery& q, const Corners& c, const CornerValues& k,
                      double dError, __m128d* lo, __m128d* hi) {
  const Plane &u = q.uOverW, &v = q.vOverW;
  const __m128d magnitude = _mm_add_pd(
      _mm_add_pd(Magnitude(_mm_setr_pd(u.a0, v.a0)),
                 _mm_mul_pd(Magnitude(_mm_setr_pd(u.ax, v.ax)), _mm_set1_pd(c.maxDx))),
      _mm_mul_pd(Magnitude(_mm_setr_pd(u.ay, v.ay)), _mm_set1_pd(c.maxDy)));
  const __m128d nError = _mm_mul_pd(_mm_set1_pd(4.0 * kUnit), magnitude);
  const __m128d m = _mm_max_pd(Magnitude(k.qMin), Magnitude(k.qMax));
  const __m128d quotientError =
      _mm_div_pd(_mm_add_pd(nError, _mm_mul_pd(m, _mm_set1_pd(dError))),
                 _mm_set1_pd(k.dMin - dError));
  const __m128d rounding = _mm_mul_pd(
      _mm_mul_pd(_mm_add_pd(m, quotientError), _mm_set1_pd(3.0)), _mm_set1_pd(kUnit));
  const __m128d slack =
      _mm_add_pd(_mm_add_pd(quotientError, rounding), _mm_mul_pd(m, _mm_set1_pd(1e-12)));
  *lo = _mm_sub_pd(k.qMin, slack);
  *hi = _mm_add_pd(k.qMax, slack);
  if (!Finite(*lo) || !Finite(*hi)) return false;
  const __m128d size = _mm_setr_pd(q.width, q.height);
  const __m128d reach = _mm_mul_pd(_mm_max_pd(Magnitude(*lo), Magnitude(*hi)), size);
  return _mm_movemask_pd(_mm_cmpgt_pd(reach, _mm_set1_pd(kTexelLimit))) == 0;
}

// The nearest floats at or below lo and at or above hi: one float step
// (2^-23 relative) away in double precision first, so rounding to the nearest
// float cannot cross back over them. Lanes lo.u, lo.v, hi.u, hi.v.
__m128 RoundOutwards(__m128d lo, __m128d hi) {
  const __m128d step = _mm_set1_pd(0x1p-23), least = _mm_set1_pd(0x1p-126);
  const __m128d down = _mm_sub_pd(_mm_sub_pd(lo, _mm_mul_pd(Magnitude(lo), step)), least);
  const __m128d up = _mm_add_pd(_mm_add_pd(hi, _mm_mul_pd(Magnitude(hi), step)), least);
  return _mm_movelh_ps(_mm_cvtpd_ps(down), _mm_cvtpd_ps(up));
}

// The sampler's first texel index for each coordinate, in its own single
// precision steps (each monotonic, so bounds map to bounds). The coordinates
// are within kTexelLimit texels, so the indices fit in 32 bits.
__m128i TexelIndices(__m128 c, const FootprintQuery& q) {
  const __m128 size = _mm_setr_ps(static_cast<float>(q.width), static_cast<float>(q.height),
                                  static_cast<float>(q.width), static_cast<float>(q.height));
  const __m128 t = _mm_sub_ps(_mm_mul_ps(c, size), _mm_set1_ps(q.bilinear ? 0.5f : 0.0f));
  const __m128i i = _mm_cvttps_epi32(t);
  return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), t)));
}

using CornersAt = CornerValues (*)(const FootprintQuery&, __m128d, __m128d);

// The bound at either width, which differ only in how the corners are
// evaluated. Each width has it all inlined (flatten), so that every value
// stays in registers.
template <CornersAt kAt>
bool Bound(const FootprintQuery& q, TexelSpan* x, TexelSpan* y) {
  if (q.width <= 0 || q.height <= 0 || q.x0 > q.x1 || q.y0 > q.y1) return false;
  const Triangle& t = *q.tri;
  if (!OnGrid(t)) return false;
  for (int p : {q.x0, q.x1, q.y0, q.y1})
    if (p <= -kCoordinateLimit || p >= kCoordinateLimit) return false;
  Corners c;
  c.dx = _mm_sub_pd(_mm_cvtepi32_pd(_mm_setr_epi32(q.x0, q.x1, 0, 0)), _mm_set1_pd(t.x0));
  c.dy = _mm_sub_pd(_mm_cvtepi32_pd(_mm_setr_epi32(q.y0, q.y1, 0, 0)), _mm_set1_pd(t.y0));
  const __m128d dx = Magnitude(c.dx), dy = Magnitude(c.dy);
  c.maxDx = _mm_cvtsd_f64(_mm_max_sd(dx, _mm_unpackhi_pd(dx, dx)));
  c.maxDy = _mm_cvtsd_f64(_mm_max_sd(dy, _mm_unpackhi_pd(dy, dy)));
  const CornerValues k = kAt(q, c.dx, c.dy);
  // 1/w is linear, so its least value over the rectangle is at a corner; the
  // evaluated 1/w must stay clear of zero for the quotients to be bounded.
  const double dError = EvaluationError(t.invW, c);
  if (!(k.dMin > 2.0 * dError) || !std::isfinite(k.dMin) || !std::isfinite(dError)) return false;
  __m128d lo, hi;
  if (!BoundCoordinates(q, c, k, dError, &lo, &hi)) return false;
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), TexelIndices(RoundOutwards(lo, hi), q));
  const int64_t reach = q.bilinear ? 1 : 0;
  *x = {index[0], index[2] + reach};
  *y = {index[1], index[3] + reach};
  return true;
}

__attribute__((flatten)) bool BoundNarrow(const FootprintQuery& q, TexelSpan* x, TexelSpan* y) {
  return Bound<AtCorners>(q, x, y);
}

GRASS_AVX2 __attribute__((flatten)) bool BoundWide(const FootprintQuery& q, TexelSpan* x,
                                                  TexelSpan* y) {
  return Bound<AtCornersWide>(q, x, y);
}

}  // namespace

bool BoundFootprint(const FootprintQuery& q, TexelSpan* x, TexelSpan* y) {
  return WideVectors() ? BoundWide(q, x, y) : BoundNarrow(q, x, y);
}

namespace {

// Extremes of the sampler's texel-space coordinates over a block's lanes.
struct Extremes {
  float xMin, xMax, yMin, yMax;
};

// Where the sampler clamps its texel-space coordinates (NaN going to the low end).
constexpr float kTexelLow = -1073741824.0f, kTexelHigh = 1073741824.0f;

Extremes BlockExtremes(const FootprintQuery& q, int bx, int by, uint32_t mask) {
  __m128 dx, dy[4];
  BlockOffsets(*q.tri, bx, by, &dx, dy);
  // Lanes outside the mask drop out of the extremes.
  const __m128 lo = _mm_set1_ps(kTexelLow), hi = _mm_set1_ps(kTexelHigh);
  const __m128 width = _mm_set1_ps(static_cast<float>(q.width));
  const __m128 height = _mm_set1_ps(static_cast<float>(q.height));
  const __m128 half = _mm_set1_ps(q.bilinear ? 0.5f : 0.0f);
  __m128 xMin = hi, xMax = lo, yMin = hi, yMax = lo;
  auto texelSpace = [&](__m128 c, __m128 size) {
    return _mm_min_ps(_mm_max_ps(_mm_sub_ps(_mm_mul_ps(c, size), half), lo), hi);
  };
  for (int j = 0; j < 4; ++j) {
    const uint32_t four = (mask >> (4 * j)) & 0xF;
    if (!four) continue;
    const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), EvaluatePlane(q.tri->invW, dx, dy[j]));
    const __m128 u = _mm_mul_ps(EvaluatePlane(q.uOverW, dx, dy[j]), w);
    const __m128 v = _mm_mul_ps(EvaluatePlane(q.vOverW, dx, dy[j]), w);
    const __m128 live = _mm_castsi128_ps(RowMask(four));
    const __m128 tx = texelSpace(u, width), ty = texelSpace(v, height);
    xMin = _mm_min_ps(xMin, _mm_or_ps(_mm_and_ps(live, tx), _mm_andnot_ps(live, hi)));
    xMax = _mm_max_ps(xMax, _mm_or_ps(_mm_and_ps(live, tx), _mm_andnot_ps(live, lo)));
    yMin = _mm_min_ps(yMin, _mm_or_ps(_mm_and_ps(live, ty), _mm_andnot_ps(live, hi)));
    yMax = _mm_max_ps(yMax, _mm_or_ps(_mm_and_ps(live, ty), _mm_andnot_ps(live, lo)));
  }
  return {LeastLane(xMin), MostLane(xMax), LeastLane(yMin), MostLane(yMax)};
}

GRASS_AVX2 inline __m256 TexelSpace8(__m256 c, __m256 size, __m256 half) {
  const __m256 x = _mm256_sub_ps(_mm256_mul_ps(c, size), half);
  return _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kTexelLow)), _mm256_set1_ps(kTexelHigh));
}

// BlockExtremes two rows at a time. Each lane takes the narrow path's steps
// in its order, and the clamped values hold no NaN, so the extremes match.
GRASS_AVX2 Extremes BlockExtremesWide(const FootprintQuery& q, int bx, int by, uint32_t mask) {
  const Triangle& t = *q.tri;
  const __m256 dx = BlockColumns8(t, bx);
  const __m256 lo = _mm256_set1_ps(kTexelLow), hi = _mm256_set1_ps(kTexelHigh);
  const __m256 width = _mm256_set1_ps(static_cast<float>(q.width));
  const __m256 height = _mm256_set1_ps(static_cast<float>(q.height));
  const __m256 half = _mm256_set1_ps(q.bilinear ? 0.5f : 0.0f);
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  __m256 xMin = hi, xMax = lo, yMin = hi, yMax = lo;
  for (int j = 0; j < 4; j += 2) {
    const uint32_t eight = (mask >> (4 * j)) & 0xFF;
    if (!eight) continue;
    const __m256 dy = BlockRows8(t, by, j);
    const __m256 w = _mm256_div_ps(_mm256_set1_ps(1.0f), EvaluatePlane8(t.invW, dx, dy));
    const __m256 u = _mm256_mul_ps(EvaluatePlane8(q.uOverW, dx, dy), w);
    const __m256 v = _mm256_mul_ps(EvaluatePlane8(q.vOverW, dx, dy), w);
    const __m256i m = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(eight)), bits);
    const __m256 live = _mm256_castsi256_ps(_mm256_cmpeq_epi32(m, bits));
    const __m256 tx = TexelSpace8(u, width, half), ty = TexelSpace8(v, height, half);
    xMin = _mm256_min_ps(xMin, _mm256_blendv_ps(hi, tx, live));
    xMax = _mm256_max_ps(xMax, _mm256_blendv_ps(lo, tx, live));
    yMin = _mm256_min_ps(yMin, _mm256_blendv_ps(hi, ty, live));
    yMax = _mm256_max_ps(yMax, _mm256_blendv_ps(lo, ty, live));
  }
  const __m128 xLeast = _mm_min_ps(_mm256_castps256_ps128(xMin), _mm256_extractf128_ps(xMin, 1));
  const __m128 xMost = _mm_max_ps(_mm256_castps256_ps128(xMax), _mm256_extractf128_ps(xMax, 1));
  const __m128 yLeast = _mm_min_ps(_mm256_castps256_ps128(yMin), _mm256_extractf128_ps(yMin, 1));
  const __m128 yMost = _mm_max_ps(_mm256_castps256_ps128(yMax), _mm256_extractf128_ps(yMax, 1));
  return {LeastLane(xLeast), MostLane(xMost), LeastLane(yLeast), MostLane(yMost)};
}

}  // namespace

void BlockFootprint(const FootprintQuery& q, int bx, int by, uint32_t mask, TexelSpan* x,
                    TexelSpan* y) {
  const Extremes e =
      WideVectors() ? BlockExtremesWide(q, bx, by, mask) : BlockExtremes(q, bx, by, mask);
  const int64_t reach = q.bilinear ? 1 : 0;
  *x = {FloorOf(e.xMin), FloorOf(e.xMax) + reach};
  *y = {FloorOf(e.yMin), FloorOf(e.yMax) + reach};
}

namespace {

// The filtered alpha of a lane as the sampler computes it, in integers: the
// footprint's top and bottom pairs blended across with (256 - fx, fx), then
// down with (256 - fy, fy).
inline int32_t FilteredSum(uint32_t footprint, int fx, int fy) {
  const int32_t top = static_cast<int32_t>(footprint & 0xFF) * (256 - fx) +
                      static_cast<int32_t>((footprint >> 8) & 0xFF) * fx;
  const int32_t bottom = static_cast<int32_t>((footprint >> 16) & 0xFF) * (256 - fx) +
                         static_cast<int32_t>(footprint >> 24) * fx;
  return top * (256 - fy) + bottom * fy;
}

uint32_t LanesPassingNarrow(const FootprintQuery& q, const AlphaTable& table, int bx, int by,
                            uint32_t mask, AlphaSums pass) {
  __m128 dx, dy[4];
  BlockOffsets(*q.tri, bx, by, &dx, dy);
  const __m128 width = _mm_set1_ps(static_cast<float>(q.width));
  const __m128 height = _mm_set1_ps(static_cast<float>(q.height));
  const __m128i mw = _mm_set1_epi32(q.width - 1), mh = _mm_set1_epi32(q.height - 1);
  uint32_t lanes = 0;
  for (int j = 0; j < 4; ++j) {
    if (!((mask >> (4 * j)) & 0xF)) continue;
    const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), EvaluatePlane(q.tri->invW, dx, dy[j]));
    __m128i x0, y0, fx, fy;
    BilinearCoordinates4(_mm_mul_ps(EvaluatePlane(q.uOverW, dx, dy[j]), w), width, &x0, &fx);
    BilinearCoordinates4(_mm_mul_ps(EvaluatePlane(q.vOverW, dx, dy[j]), w), height, &y0, &fy);
    alignas(16) int x[4], y[4], u[4], v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm_and_si128(x0, mw));
    _mm_store_si128(reinterpret_cast<__m128i*>(y), _mm_and_si128(y0, mh));
    _mm_store_si128(reinterpret_cast<__m128i*>(u), fx);
    _mm_store_si128(reinterpret_cast<__m128i*>(v), fy);
    for (int k = 0; k < 4; ++k) {
      const uint32_t f = table.wrappedFootprints()[static_cast<size_t>(y[k]) * q.width + x[k]];
      const int32_t s = FilteredSum(f, u[k], v[k]);
      if (s >= pass.lo && s <= pass.hi) lanes |= 1u << (4 * j + k);
    }
  }
  return lanes;
}

// Rows 0 and 1, then 2 and 3, each lane's footprint gathered as one word.
GRASS_AVX2 uint32_t LanesPassingWide(const FootprintQuery& q, const AlphaTable& table, int bx,
                                     int by, AlphaSums pass) {
  const Triangle& t = *q.tri;
  const __m256 dx = BlockColumns8(t, bx);
  uint32_t lanes = 0;
  for (int j = 0; j < 4; j += 2) {
    const BilinearLanes8 l =
        BilinearLanesAt(t.invW, q.uOverW, q.vOverW, dx, BlockRows8(t, by, j), q.width, q.height);
    lanes |= LanesPassing8(table.wrappedFootprints(), l, q.width, q.height, pass) << (4 * j);
  }
  return lanes;
}

}  // namespace

uint32_t LanesPassingAlpha(const FootprintQuery& q, const AlphaTable& table, int bx, int by,
                           uint32_t mask, AlphaSums pass) {
  const uint32_t lanes = WideVectors() ? LanesPassingWide(q, table, bx, by, pass)
                                       : LanesPassingNarrow(q, table, bx, by, mask, pass);
  return lanes & mask;
}

namespace {

// The least filtered alpha sum (as the sampler blends texels) whose alpha
// the test quantizes to at least ref; one past the largest sum when none.
int32_t LeastSumReaching(uint32_t ref) {
  MergeState m;
  m.alphaTest = true;
  m.alphaFunc = Compare::kGreaterEqual;
  m.alphaRef = ref;
  auto reaches = [&](int32_t sum) {
    float alpha[shader::kBlockPixels] = {};
    alpha[0] = static_cast<float>(sum) * kFilteredScale;
    return AlphaTest(m, alpha, 1u) != 0;
  };
  // The quantized alpha grows with the sum: the first that reaches ref.
  int32_t lo = 0, hi = kMaxFilteredSum + 1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (reaches(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

}  // namespace

AlphaSums PassingSums(Compare func, uint32_t ref) {
  const uint32_t least = func == Compare::kGreater ? ref + 1 : ref;
  const AlphaSums above = {LeastSumReaching(least), kMaxFilteredSum};
  if (func != Compare::kEqual) return above;
  return {above.lo, LeastSumReaching(ref + 1) - 1};
}

}  // namespace gpu
