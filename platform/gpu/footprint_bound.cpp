// The texel spans the sampler reads, to ask the alpha table about: for a
// screen rectangle, bounded from its corners in double precision with every
// rounding of the interpolation and the sampler allowed for; for a block,
// from its lanes' coordinates exactly as the interpolator computes them.
#include <algorithm>
#include <cmath>

#include "pipeline.h"
#include "texel_coordinates.h"

namespace gpu {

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

// 1 / x: the quotients are products with it, one division a corner rather
// than two (each product strays from the quotient by at most two roundings,
// which the slack's share for double precision covers many times over).
inline __m128d Reciprocal(__m128d x) { return _mm_div_pd(_mm_set1_pd(1.0), x); }

// The corners a pair at a time: the quotients of the top edge, then the
// bottom's.
CornerValues AtCorners(const FootprintQuery& q, __m128d dx, __m128d dy) {
  const Plane& w = q.tri->invW;
  const __m128d top = _mm_unpacklo_pd(dy, dy), bottom = _mm_unpackhi_pd(dy, dy);
  const __m128d dTop = PlaneAt(w, dx, top), dBottom = PlaneAt(w, dx, bottom);
  const __m128d rTop = Reciprocal(dTop), rBottom = Reciprocal(dBottom);
  return FoldCorners(dTop, dBottom, _mm_mul_pd(PlaneAt(q.uOverW, dx, top), rTop),
                     _mm_mul_pd(PlaneAt(q.uOverW, dx, bottom), rBottom),
                     _mm_mul_pd(PlaneAt(q.vOverW, dx, top), rTop),
                     _mm_mul_pd(PlaneAt(q.vOverW, dx, bottom), rBottom));
}

// PlaneAt at all four corners, each lane in the same steps as the pairs'.
GRASS_AVX2 inline __m256d PlaneAtWide(const Plane& p, __m256d dx, __m256d dy) {
  const __m256d rowStart =
      _mm256_add_pd(_mm256_set1_pd(p.a0), _mm256_mul_pd(_mm256_set1_pd(p.ax), dx));
  return _mm256_add_pd(rowStart, _mm256_mul_pd(_mm256_set1_pd(p.ay), dy));
}

// AtCorners with the four corners in one register.
GRASS_AVX2 CornerValues AtCornersWide(const FootprintQuery& q, __m128d columns, __m128d rows) {
  const __m256d dx = _mm256_set_m128d(columns, columns);
  const __m256d dy = _mm256_set_m128d(_mm_unpackhi_pd(rows, rows), _mm_unpacklo_pd(rows, rows));
  const __m256d d = PlaneAtWide(q.tri->invW, dx, dy);
  const __m256d r = _mm256_div_pd(_mm256_set1_pd(1.0), d);
  const __m256d u = _mm256_mul_pd(PlaneAtWide(q.uOverW, dx, dy), r);
  const __m256d v = _mm256_mul_pd(PlaneAtWide(q.vOverW, dx, dy), r);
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
      _mm_mul_pd(_mm_add_pd(nError, _mm_mul_pd(m, _mm_set1_pd(dError))),
                 Reciprocal(_mm_set1_pd(k.dMin - dError)));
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

// ---- four rectangles at once ---------------------------------------------------
//
// Bound's steps with a lane for each of four rectangles, where Bound has one
// for each corner or coordinate: every lane takes the same operations on the
// same values in the same order as Bound does for its rectangle, so the
// answers and spans are Bound's.

GRASS_AVX2 inline __m256d MagnitudeWide(__m256d x) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
}

GRASS_AVX2 inline __m256d FiniteWide(__m256d x) {
  return _mm256_cmp_pd(MagnitudeWide(x), _mm256_set1_pd(HUGE_VAL), _CMP_LT_OQ);
}

// A plane for each lane, in double precision.
struct PlaneLanes {
  __m256d a0, ax, ay;
};

GRASS_AVX2 inline PlaneLanes Broadcast(const Plane& p) {
  return {_mm256_set1_pd(p.a0), _mm256_set1_pd(p.ax), _mm256_set1_pd(p.ay)};
}

GRASS_AVX2 inline PlaneLanes LanesOf(const Plane& p0, const Plane& p1, const Plane& p2,
                                     const Plane& p3) {
  return {_mm256_cvtps_pd(_mm_setr_ps(p0.a0, p1.a0, p2.a0, p3.a0)),
          _mm256_cvtps_pd(_mm_setr_ps(p0.ax, p1.ax, p2.ax, p3.ax)),
          _mm256_cvtps_pd(_mm_setr_ps(p0.ay, p1.ay, p2.ay, p3.ay))};
}

// PlaneAtWide with each lane's own plane.
GRASS_AVX2 inline __m256d PlaneAtLanes(const PlaneLanes& p, __m256d dx, __m256d dy) {
  return _mm256_add_pd(_mm256_add_pd(p.a0, _mm256_mul_pd(p.ax, dx)), _mm256_mul_pd(p.ay, dy));
}

// (|a0| + |ax| * maxDx) + |ay| * maxDy, summed as EvaluationError sums it.
GRASS_AVX2 inline __m256d PlaneMagnitude(const PlaneLanes& p, __m256d maxDx, __m256d maxDy) {
  return _mm256_add_pd(_mm256_add_pd(MagnitudeWide(p.a0), _mm256_mul_pd(MagnitudeWide(p.ax), maxDx)),
                       _mm256_mul_pd(MagnitudeWide(p.ay), maxDy));
}

// Four footprint questions, one a lane: each lane's planes, plane origin and
// pixel centres [x0, x1] x [y0, y1], and the lanes whose triangle passes
// Bound's own checks; the texture's size and filter are shared.
struct QueryLanes {
  PlaneLanes invW, u, v;
  __m256d ox, oy;
  __m128i x0, y0, x1, y1;
  __m256d valid;
  int width, height;
  bool bilinear;
};

// The rectangles' columns and rows as offsets from the plane origin, and the
// lanes whose rectangle is ordered and within the coordinate limits.
struct RectLanes {
  __m256d dx0, dx1, dy0, dy1;  // corners top left (dx0, dy0) to bottom right
  __m256d valid;
};

GRASS_AVX2 RectLanes MakeRectLanes(const QueryLanes& q) {
  const __m128i low = _mm_set1_epi32(static_cast<int>(-kCoordinateLimit));
  const __m128i high = _mm_set1_epi32(static_cast<int>(kCoordinateLimit));
  __m128i good = _mm_andnot_si128(
      _mm_or_si128(_mm_cmpgt_epi32(q.x0, q.x1), _mm_cmpgt_epi32(q.y0, q.y1)), _mm_set1_epi32(-1));
  for (__m128i p : {q.x0, q.x1, q.y0, q.y1})
    good = _mm_and_si128(good, _mm_and_si128(_mm_cmpgt_epi32(p, low), _mm_cmpgt_epi32(high, p)));
  RectLanes r;
  r.dx0 = _mm256_sub_pd(_mm256_cvtepi32_pd(q.x0), q.ox);
  r.dx1 = _mm256_sub_pd(_mm256_cvtepi32_pd(q.x1), q.ox);
  r.dy0 = _mm256_sub_pd(_mm256_cvtepi32_pd(q.y0), q.oy);
  r.dy1 = _mm256_sub_pd(_mm256_cvtepi32_pd(q.y1), q.oy);
  r.valid = _mm256_and_pd(q.valid, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(good)));
  return r;
}

// One coordinate's extremes over each rectangle.
struct QuotientRange {
  __m256d lo, hi;
};

// FoldCorners for one coordinate: each column's extreme over both rows, then
// the columns'. rd: the reciprocals of 1/w at the corners top left, top
// right, bottom left, bottom right.
GRASS_AVX2 QuotientRange CornerQuotients(const PlaneLanes& n, const RectLanes& r,
                                         const __m256d* rd) {
  const __m256d tl = _mm256_mul_pd(PlaneAtLanes(n, r.dx0, r.dy0), rd[0]);
  const __m256d tr = _mm256_mul_pd(PlaneAtLanes(n, r.dx1, r.dy0), rd[1]);
  const __m256d bl = _mm256_mul_pd(PlaneAtLanes(n, r.dx0, r.dy1), rd[2]);
  const __m256d br = _mm256_mul_pd(PlaneAtLanes(n, r.dx1, r.dy1), rd[3]);
  return {_mm256_min_pd(_mm256_min_pd(tl, bl), _mm256_min_pd(tr, br)),
          _mm256_max_pd(_mm256_max_pd(tl, bl), _mm256_max_pd(tr, br))};
}

// BoundCoordinates for one coordinate: its range widened by the slack, and
// the lanes where that stays finite and within the sampler's reach.
// rClear: 1 / (dMin - dError).
GRASS_AVX2 __m256d WidenQuotients(const PlaneLanes& n, int size, __m256d maxDx, __m256d maxDy,
                                  __m256d rClear, __m256d dError, QuotientRange* q) {
  const __m256d nError =
      _mm256_mul_pd(_mm256_set1_pd(4.0 * kUnit), PlaneMagnitude(n, maxDx, maxDy));
  const __m256d m = _mm256_max_pd(MagnitudeWide(q->lo), MagnitudeWide(q->hi));
  const __m256d quotientError =
      _mm256_mul_pd(_mm256_add_pd(nError, _mm256_mul_pd(m, dError)), rClear);
  const __m256d rounding = _mm256_mul_pd(
      _mm256_mul_pd(_mm256_add_pd(m, quotientError), _mm256_set1_pd(3.0)), _mm256_set1_pd(kUnit));
  const __m256d slack = _mm256_add_pd(_mm256_add_pd(quotientError, rounding),
                                      _mm256_mul_pd(m, _mm256_set1_pd(1e-12)));
  q->lo = _mm256_sub_pd(q->lo, slack);
  q->hi = _mm256_add_pd(q->hi, slack);
  const __m256d reach = _mm256_mul_pd(_mm256_max_pd(MagnitudeWide(q->lo), MagnitudeWide(q->hi)),
                                      _mm256_set1_pd(size));
  const __m256d near = _mm256_cmp_pd(reach, _mm256_set1_pd(kTexelLimit), _CMP_LE_OQ);
  return _mm256_and_pd(_mm256_and_pd(FiniteWide(q->lo), FiniteWide(q->hi)), near);
}

// RoundOutwards and TexelIndices for one end of one coordinate.
GRASS_AVX2 __m128i TexelIndicesWide(__m256d c, bool up, int size, bool bilinear) {
  const __m256d moved = _mm256_mul_pd(MagnitudeWide(c), _mm256_set1_pd(0x1p-23));
  const __m256d least = _mm256_set1_pd(0x1p-126);
  const __m256d rounded = up ? _mm256_add_pd(_mm256_add_pd(c, moved), least)
                             : _mm256_sub_pd(_mm256_sub_pd(c, moved), least);
  const __m128 t =
      _mm_sub_ps(_mm_mul_ps(_mm256_cvtpd_ps(rounded), _mm_set1_ps(static_cast<float>(size))),
                 _mm_set1_ps(bilinear ? 0.5f : 0.0f));
  const __m128i i = _mm_cvttps_epi32(t);
  return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), t)));
}

// Bound for the four lanes of q.
GRASS_AVX2 __attribute__((flatten)) void BoundLanes(const QueryLanes& q, TexelSpan* x,
                                                    TexelSpan* y, bool* bounded) {
  const RectLanes r = MakeRectLanes(q);
  const __m256d maxDx = _mm256_max_pd(MagnitudeWide(r.dx0), MagnitudeWide(r.dx1));
  const __m256d maxDy = _mm256_max_pd(MagnitudeWide(r.dy0), MagnitudeWide(r.dy1));
  const __m256d d[4] = {PlaneAtLanes(q.invW, r.dx0, r.dy0), PlaneAtLanes(q.invW, r.dx1, r.dy0),
                        PlaneAtLanes(q.invW, r.dx0, r.dy1), PlaneAtLanes(q.invW, r.dx1, r.dy1)};
  const __m256d dMin = _mm256_min_pd(_mm256_min_pd(d[0], d[2]), _mm256_min_pd(d[1], d[3]));
  const __m256d dError =
      _mm256_mul_pd(_mm256_set1_pd(4.0 * kUnit), PlaneMagnitude(q.invW, maxDx, maxDy));
  const __m256d clear =
      _mm256_cmp_pd(dMin, _mm256_mul_pd(_mm256_set1_pd(2.0), dError), _CMP_GT_OQ);
  __m256d ok = _mm256_and_pd(_mm256_and_pd(r.valid, clear),
                             _mm256_and_pd(FiniteWide(dMin), FiniteWide(dError)));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d rd[4] = {_mm256_div_pd(one, d[0]), _mm256_div_pd(one, d[1]),
                         _mm256_div_pd(one, d[2]), _mm256_div_pd(one, d[3])};
  QuotientRange u = CornerQuotients(q.u, r, rd), v = CornerQuotients(q.v, r, rd);
  const __m256d rClear = _mm256_div_pd(one, _mm256_sub_pd(dMin, dError));
  ok = _mm256_and_pd(ok, WidenQuotients(q.u, q.width, maxDx, maxDy, rClear, dError, &u));
  ok = _mm256_and_pd(ok, WidenQuotients(q.v, q.height, maxDx, maxDy, rClear, dError, &v));
  alignas(16) int32_t index[4][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index[0]), TexelIndicesWide(u.lo, false, q.width, q.bilinear));
  _mm_store_si128(reinterpret_cast<__m128i*>(index[1]), TexelIndicesWide(u.hi, true, q.width, q.bilinear));
  _mm_store_si128(reinterpret_cast<__m128i*>(index[2]), TexelIndicesWide(v.lo, false, q.height, q.bilinear));
  _mm_store_si128(reinterpret_cast<__m128i*>(index[3]), TexelIndicesWide(v.hi, true, q.height, q.bilinear));
  const int lanes = _mm256_movemask_pd(ok);
  const int64_t reach = q.bilinear ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    bounded[i] = (lanes >> i) & 1;
    x[i] = {index[0][i], index[1][i] + reach};
    y[i] = {index[2][i], index[3][i] + reach};
  }
}

// Bound for four rectangles of q's triangle; q's own rectangle is not used.
GRASS_AVX2 void BoundFourWide(const FootprintQuery& q, const Rect* parts, TexelSpan* x,
                              TexelSpan* y, bool* bounded) {
  static_assert(sizeof(Rect) == 4 * sizeof(int), "a Rect loads as four ints");
  const Triangle& t = *q.tri;
  // Each Rect is x0, y0, x1, y1: four of them transposed to a register each.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(parts));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(parts + 1));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(parts + 2));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(parts + 3));
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), cd0 = _mm_unpacklo_epi32(c, d);
  const __m128i ab1 = _mm_unpackhi_epi32(a, b), cd1 = _mm_unpackhi_epi32(c, d);
  const __m128i one = _mm_set1_epi32(1);
  QueryLanes lanes;
  lanes.invW = Broadcast(t.invW);
  lanes.u = Broadcast(q.uOverW);
  lanes.v = Broadcast(q.vOverW);
  lanes.ox = _mm256_set1_pd(t.x0);
  lanes.oy = _mm256_set1_pd(t.y0);
  lanes.x0 = _mm_unpacklo_epi64(ab0, cd0);
  lanes.y0 = _mm_unpackhi_epi64(ab0, cd0);
  lanes.x1 = _mm_sub_epi32(_mm_unpacklo_epi64(ab1, cd1), one);
  lanes.y1 = _mm_sub_epi32(_mm_unpackhi_epi64(ab1, cd1), one);
  lanes.valid = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  lanes.width = q.width;
  lanes.height = q.height;
  lanes.bilinear = q.bilinear;
  BoundLanes(lanes, x, y, bounded);
}

// Bound for four queries of their own, which share the texture's size and
// filter.
GRASS_AVX2 void BoundFourQueries(const FootprintQuery* q, TexelSpan* x, TexelSpan* y,
                                 bool* bounded) {
  const Triangle &t0 = *q[0].tri, &t1 = *q[1].tri, &t2 = *q[2].tri, &t3 = *q[3].tri;
  QueryLanes lanes;
  lanes.invW = LanesOf(t0.invW, t1.invW, t2.invW, t3.invW);
  lanes.u = LanesOf(q[0].uOverW, q[1].uOverW, q[2].uOverW, q[3].uOverW);
  lanes.v = LanesOf(q[0].vOverW, q[1].vOverW, q[2].vOverW, q[3].vOverW);
  lanes.ox = _mm256_cvtps_pd(_mm_setr_ps(t0.x0, t1.x0, t2.x0, t3.x0));
  lanes.oy = _mm256_cvtps_pd(_mm_setr_ps(t0.y0, t1.y0, t2.y0, t3.y0));
  lanes.x0 = _mm_setr_epi32(q[0].x0, q[1].x0, q[2].x0, q[3].x0);
  lanes.y0 = _mm_setr_epi32(q[0].y0, q[1].y0, q[2].y0, q[3].y0);
  lanes.x1 = _mm_setr_epi32(q[0].x1, q[1].x1, q[2].x1, q[3].x1);
  lanes.y1 = _mm_setr_epi32(q[0].y1, q[1].y1, q[2].y1, q[3].y1);
  lanes.valid = _mm256_castsi256_pd(_mm256_setr_epi64x(-int64_t{OnGrid(t0)}, -int64_t{OnGrid(t1)},
                                                       -int64_t{OnGrid(t2)}, -int64_t{OnGrid(t3)}));
  lanes.width = q[0].width;
  lanes.height = q[0].height;
  lanes.bilinear = q[0].bilinear;
  BoundLanes(lanes, x, y, bounded);
}

// Whether b asks about the same texture's size and filter as a.
bool SameTexels(const FootprintQuery& a, const FootprintQuery& b) {
  return a.width == b.width && a.height == b.height && a.bilinear == b.bilinear;
}

}  // namespace

bool BoundFootprint(const FootprintQuery& q, TexelSpan* x, TexelSpan* y, bool wide) {
  return wide ? BoundWide(q, x, y) : BoundNarrow(q, x, y);
}

void BoundFootprints(const FootprintQuery& q, const Rect* parts, int count, TexelSpan* x,
                     TexelSpan* y, bool* bounded, bool wide) {
  // Four at once where Bound would get past the triangle's own checks.
  const bool four = wide && q.width > 0 && q.height > 0 && OnGrid(*q.tri);
  int i = 0;
  if (four)
    for (; i + 4 <= count; i += 4) BoundFourWide(q, parts + i, x + i, y + i, bounded + i);
  for (; i < count; ++i) {
    FootprintQuery one = q;
    one.x0 = parts[i].x0;
    one.y0 = parts[i].y0;
    one.x1 = parts[i].x1 - 1;
    one.y1 = parts[i].y1 - 1;
    bounded[i] = BoundFootprint(one, &x[i], &y[i], wide);
  }
}

void BoundFootprints(const FootprintQuery* queries, int count, TexelSpan* x, TexelSpan* y,
                     bool* bounded, bool wide) {
  int i = 0;
  if (wide && count >= 4 && queries[0].width > 0 && queries[0].height > 0)
    for (; i + 4 <= count; i += 4) {
      const FootprintQuery* q = queries + i;
      if (!SameTexels(q[0], q[1]) || !SameTexels(q[0], q[2]) || !SameTexels(q[0], q[3])) break;
      BoundFourQueries(q, x + i, y + i, bounded + i);
    }
  // The last few as four too, the last of them repeated.
  if (wide && i < count && i + 4 > count && count >= 4) {
    FootprintQuery q[4];
    TexelSpan qx[4], qy[4];
    bool b[4];
    for (int k = 0; k < 4; ++k) q[k] = queries[std::min(i + k, count - 1)];
    if (SameTexels(q[0], q[1]) && SameTexels(q[0], q[2]) && SameTexels(q[0], q[3])) {
      BoundFourQueries(q, qx, qy, b);
      for (int k = 0; i < count; ++k, ++i) {
        x[i] = qx[k];
        y[i] = qy[k];
        bounded[i] = b[k];
      }
    }
  }
  for (; i < count; ++i) bounded[i] = BoundFootprint(queries[i], &x[i], &y[i], wide);
}

namespace {

// Extremes of the sampler's texel-space coordinates over a block's lanes.
struct Extremes {
  float xMin, xMax, yMin, yMax;
};

constexpr float kTexelLow = -kTexelClamp, kTexelHigh = kTexelClamp;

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

GRASS_AVX2 inline __m256 TexelSpaceWide(__m256 c, __m256 size, __m256 half) {
  const __m256 x = _mm256_sub_ps(_mm256_mul_ps(c, size), half);
  return _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kTexelLow)), _mm256_set1_ps(kTexelHigh));
}

// BlockExtremes two rows at a time. Each lane takes the narrow path's steps
// in its order, and the clamped values hold no NaN, so the extremes match.
GRASS_AVX2 Extremes BlockExtremesWide(const FootprintQuery& q, int bx, int by, uint32_t mask) {
  const Triangle& t = *q.tri;
  const __m256 dx = BlockColumnsWide(t, bx);
  const __m256 lo = _mm256_set1_ps(kTexelLow), hi = _mm256_set1_ps(kTexelHigh);
  const __m256 width = _mm256_set1_ps(static_cast<float>(q.width));
  const __m256 height = _mm256_set1_ps(static_cast<float>(q.height));
  const __m256 half = _mm256_set1_ps(q.bilinear ? 0.5f : 0.0f);
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  __m256 xMin = hi, xMax = lo, yMin = hi, yMax = lo;
  for (int j = 0; j < 4; j += 2) {
    const uint32_t eight = (mask >> (4 * j)) & 0xFF;
    if (!eight) continue;
    const __m256 dy = BlockRowsWide(t, by, j);
    const __m256 w = _mm256_div_ps(_mm256_set1_ps(1.0f), EvaluatePlaneWide(t.invW, dx, dy));
    const __m256 u = _mm256_mul_ps(EvaluatePlaneWide(q.uOverW, dx, dy), w);
    const __m256 v = _mm256_mul_ps(EvaluatePlaneWide(q.vOverW, dx, dy), w);
    const __m256i m = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(eight)), bits);
    const __m256 live = _mm256_castsi256_ps(_mm256_cmpeq_epi32(m, bits));
    const __m256 tx = TexelSpaceWide(u, width, half), ty = TexelSpaceWide(v, height, half);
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
                    TexelSpan* y, bool wide) {
  const Extremes e = wide ? BlockExtremesWide(q, bx, by, mask) : BlockExtremes(q, bx, by, mask);
  const int64_t reach = q.bilinear ? 1 : 0;
  *x = {FloorOf(e.xMin), FloorOf(e.xMax) + reach};
  *y = {FloorOf(e.yMin), FloorOf(e.yMax) + reach};
}

}  // namespace gpu
