// The per-lane alpha test before sampling: for wrapped bilinear filtering of
// a level whose sides are powers of two, which lanes' filtered alpha passes,
// against the range of sums the alpha test keeps: decided by the alpha
// table's footprint codes where the footprint's texels agree, blended from
// the texels as the sampler blends them where they do not.
#include "bilinear_lanes.h"
#include "block_lanes.h"
#include "pipeline.h"
#include "texel_coordinates.h"

namespace gpu {

namespace {

// Whether the lane whose first texel is (x, y), wrapped, with fractions fx
// and fy passes: by the bounds where they decide (see RowPairByBoundsWide),
// else from the texels.
bool LanePasses(const AlphaTable& table, int x, int y, int fx, int fy, AlphaSums pass) {
  const uint32_t pattern = table.Pattern(x, y);
  auto chosen = [pattern](uint32_t passing, uint32_t failing) {
    uint32_t f = 0;
    const int byteOf[4] = {0, 2, 1, 3};  // pattern bit to footprint byte
    for (int b = 0; b < 4; ++b)
      f |= ((pattern >> b) & 1 ? passing : failing) & (0xFFu << (8 * byteOf[b]));
    return f;
  };
  const AlphaTable::AlphaRange p = table.passing(), f = table.failing();
  const int32_t least = FilteredAlphaSum(chosen(p.least, f.least), fx, fy);
  const int32_t greatest = FilteredAlphaSum(chosen(p.greatest, f.greatest), fx, fy);
  if (greatest < pass.lo || least > pass.hi) return false;
  if (least >= pass.lo && greatest <= pass.hi) return true;
  return FootprintPasses(table, x, y, fx, fy, pass);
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
    BilinearCoordinates(_mm_mul_ps(EvaluatePlane(q.uOverW, dx, dy[j]), w), width, &x0, &fx);
    BilinearCoordinates(_mm_mul_ps(EvaluatePlane(q.vOverW, dx, dy[j]), w), height, &y0, &fy);
    alignas(16) int x[4], y[4], u[4], v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm_and_si128(x0, mw));
    _mm_store_si128(reinterpret_cast<__m128i*>(y), _mm_and_si128(y0, mh));
    _mm_store_si128(reinterpret_cast<__m128i*>(u), fx);
    _mm_store_si128(reinterpret_cast<__m128i*>(v), fy);
    for (int k = 0; k < 4; ++k)
      if (LanePasses(table, x[k], y[k], u[k], v[k], pass)) lanes |= 1u << (4 * j + k);
  }
  return lanes;
}

GRASS_AVX2 uint32_t LanesPassingWide(const FootprintQuery& q, const AlphaTable& table, int bx,
                                     int by, AlphaSums pass) {
  const Triangle& t = *q.tri;
  const __m256 dx = BlockColumnsWide(t, bx);
  BilinearLanesWide lanes[1][2];
  for (int h = 0; h < 2; ++h)
    lanes[0][h] = BilinearLanesAt(t.invW, q.uOverW, q.vOverW, dx, BlockRowsWide(t, by, 2 * h),
                                  q.width, q.height);
  const uint32_t asked = 0xFFFFu;
  uint32_t passing;
  BlocksPassingWide(table, lanes, &asked, 1, pass, &passing);
  return passing;
}

#if GRASS_HAS_AVX512
GRASS_AVX512 uint32_t LanesPassing16(const FootprintQuery& q, const AlphaTable& table, int bx,
                                     int by, AlphaSums pass) {
  const Triangle& t = *q.tri;
  const BlockOffsets16 o = BlockOffsetsOf(t.x0, t.y0, bx, by);
  const BilinearBlock block = BilinearBlockOf(
      EvaluateBlock(BlockPlaneOf(t.invW), o), EvaluateBlock(BlockPlaneOf(q.uOverW), o),
      EvaluateBlock(BlockPlaneOf(q.vOverW), o), _mm512_set1_ps(static_cast<float>(q.width)),
      _mm512_set1_ps(static_cast<float>(q.height)));
  const uint32_t asked = 0xFFFFu;
  uint32_t passing;
  BlocksPassing16(table, &block, &asked, 1, pass, &passing);
  return passing;
}
#endif

}  // namespace

uint32_t LanesPassingAlpha(const FootprintQuery& q, const AlphaTable& table, int bx, int by,
                           uint32_t mask, AlphaSums pass, VectorPath path) {
  uint32_t lanes;
  switch (path) {
#if GRASS_HAS_AVX512
    case VectorPath::kAvx512: lanes = LanesPassing16(q, table, bx, by, pass); break;
#endif
    case VectorPath::kSse2: lanes = LanesPassingNarrow(q, table, bx, by, mask, pass); break;
    default: lanes = LanesPassingWide(q, table, bx, by, pass); break;
  }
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
    float alpha[kBlockPixels] = {};
    alpha[0] = static_cast<float>(sum) * kFilteredScale;
    return AlphaTest(m, alpha, 1u, false) != 0;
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
  const uint32_t least = static_cast<uint32_t>(AlphaThreshold(func, ref));
  const AlphaSums above = {LeastSumReaching(least), kMaxFilteredSum};
  if (func != Compare::kEqual) return above;
  return {above.lo, LeastSumReaching(ref + 1) - 1};
}

}  // namespace gpu
