// Bilinear filtering's blend in integers, one definition per width side by
// side (all four channels of texel pairs; the alpha alone of footprint
// words), and the pieces of wrapped filtering on sides
// that are powers of two which must give the same bits wherever they run:
// in the sampler, in the alpha table's per-lane test and on the modulate
// path. A lane's coordinates come from its u/w, v/w and 1/w exactly as the
// interpolator computes them; its 2 x 2 footprint's texels are blended in
// integers and scaled to [0, 1] once.
#pragma once

#include <algorithm>

#include "pipeline.h"
#include "texel_coordinates.h"

namespace gpu {

inline uint64_t TexelPair(uint32_t left, uint32_t right) {
  return static_cast<uint64_t>(left) | static_cast<uint64_t>(right) << 32;
}

// The 2 x 2 footprints of four lanes as texel pairs: rows at texel offsets
// upper and lower, columns ax and bx; lanes 0 and 1 in top[0] and bottom[0],
// 2 and 3 in top[1] and bottom[1], the left texel in the low half. Where
// every right column follows its left one, each pair is one load.
inline void GatherFootprints(const uint32_t* t, __m128i upper, __m128i lower, __m128i ax,
                             __m128i bx, __m128i top[2], __m128i bottom[2]) {
  alignas(16) int ul[4], ll[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ul), _mm_add_epi32(upper, ax));
  _mm_store_si128(reinterpret_cast<__m128i*>(ll), _mm_add_epi32(lower, ax));
  const __m128i next = _mm_add_epi32(ax, _mm_set1_epi32(1));
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(next, bx))) == 0xF) {
    auto pair = [t](int offset) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + offset));
    };
    top[0] = _mm_unpacklo_epi64(pair(ul[0]), pair(ul[1]));
    top[1] = _mm_unpacklo_epi64(pair(ul[2]), pair(ul[3]));
    bottom[0] = _mm_unpacklo_epi64(pair(ll[0]), pair(ll[1]));
    bottom[1] = _mm_unpacklo_epi64(pair(ll[2]), pair(ll[3]));
    return;
  }
  alignas(16) int ur[4], lr[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ur), _mm_add_epi32(upper, bx));
  _mm_store_si128(reinterpret_cast<__m128i*>(lr), _mm_add_epi32(lower, bx));
  alignas(16) uint64_t tp[4], bp[4];
  for (int i = 0; i < 4; ++i) {
    tp[i] = TexelPair(t[ul[i]], t[ur[i]]);
    bp[i] = TexelPair(t[ll[i]], t[lr[i]]);
  }
  top[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(tp));
  top[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(tp + 2));
  bottom[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(bp));
  bottom[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(bp + 2));
}

// Weights of four lanes as 16-bit values, each repeated for the four
// channels of a texel: lanes 0 and 1 in *first, 2 and 3 in *second.
inline void SpreadWeights(__m128i w, __m128i* first, __m128i* second) {
  w = _mm_packs_epi32(w, w);     // f0 f1 f2 f3 f0 f1 f2 f3
  w = _mm_unpacklo_epi16(w, w);  // f0 f0 f1 f1 f2 f2 f3 f3
  *first = _mm_unpacklo_epi32(w, w);
  *second = _mm_unpackhi_epi32(w, w);
}

// Four lanes blended from their footprints (laid out as GatherFootprints
// gives them) into r, g, b, a in [0, 1]: the sums equal the float products
// exactly (each under 2^24), and only the final scale is rounded, once.
inline void FilterChannels(const __m128i top[2], const __m128i bottom[2], __m128i fx,
                           __m128i fy, __m128 rgba[4]) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
  __m128i wx[2], wy[2];
  SpreadWeights(fx, &wx[0], &wx[1]);
  SpreadWeights(fy, &wy[0], &wy[1]);
  const __m128 k = _mm_set1_ps(kFilteredScale);
  __m128 pixel[4];  // b, g, r, a of each lane
  for (int half = 0; half < 2; ++half) {
    // Per lane, (256 - fx) for the left texel's channels and fx for the right's.
    const __m128i ix = _mm_sub_epi16(full, wx[half]);
    const __m128i w0 = _mm_unpacklo_epi64(ix, wx[half]), w1 = _mm_unpackhi_epi64(ix, wx[half]);
    // Left * (256 - fx) + right * fx stays under 2^16; the two lanes' sums
    // end up side by side.
    auto blendRow = [&](__m128i t) {
      const __m128i p0 = _mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), w0);
      const __m128i p1 = _mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), w1);
      return _mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1));
    };
    const __m128i upper = blendRow(top[half]), lower = blendRow(bottom[half]);
    // Between the rows the products need 32 bits.
    const __m128i iy = _mm_sub_epi16(full, wy[half]);
    const __m128i tl = _mm_mullo_epi16(upper, iy), th = _mm_mulhi_epu16(upper, iy);
    const __m128i bl = _mm_mullo_epi16(lower, wy[half]), bh = _mm_mulhi_epu16(lower, wy[half]);
    const __m128i s0 = _mm_add_epi32(_mm_unpacklo_epi16(tl, th), _mm_unpacklo_epi16(bl, bh));
    const __m128i s1 = _mm_add_epi32(_mm_unpackhi_epi16(tl, th), _mm_unpackhi_epi16(bl, bh));
    pixel[2 * half] = _mm_mul_ps(_mm_cvtepi32_ps(s0), k);
    pixel[2 * half + 1] = _mm_mul_ps(_mm_cvtepi32_ps(s1), k);
  }
  _MM_TRANSPOSE4_PS(pixel[0], pixel[1], pixel[2], pixel[3]);
  rgba[0] = pixel[2];
  rgba[1] = pixel[1];
  rgba[2] = pixel[0];
  rgba[3] = pixel[3];
}

// GatherFootprints with the four lanes' pairs in one register each: where
// every right column follows its left one, each row of pairs is gathered.
GRASS_AVX2 inline void GatherFootprintsWide(const uint32_t* t, __m128i upper, __m128i lower,
                                            __m128i ax, __m128i bx, __m256i* top,
                                            __m256i* bottom) {
  const __m128i next = _mm_add_epi32(ax, _mm_set1_epi32(1));
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(next, bx))) == 0xF) {
    const long long* pairs = reinterpret_cast<const long long*>(t);
    *top = _mm256_i32gather_epi64(pairs, _mm_add_epi32(upper, ax), 4);
    *bottom = _mm256_i32gather_epi64(pairs, _mm_add_epi32(lower, ax), 4);
    return;
  }
  __m128i tp[2], bp[2];
  GatherFootprints(t, upper, lower, ax, bx, tp, bp);
  *top = _mm256_setr_m128i(tp[0], tp[1]);
  *bottom = _mm256_setr_m128i(bp[0], bp[1]);
}

// FilterChannels with each lane's pairs in one register (laid out as
// GatherFootprintsWide gives them), in the same integer steps. Every step
// works within 128-bit halves.
GRASS_AVX2 inline void FilterChannelsWide(__m256i topPairs, __m256i bottomPairs, __m128i fx,
                                          __m128i fy, __m128 rgba[4]) {
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(256);
  __m128i wx[2], wy[2];
  SpreadWeights(fx, &wx[0], &wx[1]);
  SpreadWeights(fy, &wy[0], &wy[1]);
  const __m256i x = _mm256_setr_m128i(wx[0], wx[1]), y = _mm256_setr_m128i(wy[0], wy[1]);
  // Per lane, (256 - fx) for the left texel's channels and fx for the right's;
  // left * (256 - fx) + right * fx stays under 2^16.
  const __m256i ix = _mm256_sub_epi16(full, x);
  const __m256i w0 = _mm256_unpacklo_epi64(ix, x), w1 = _mm256_unpackhi_epi64(ix, x);
  __m256i rows[2];
  const __m256i texels[2] = {topPairs, bottomPairs};
  for (int r = 0; r < 2; ++r) {
    const __m256i p0 = _mm256_mullo_epi16(_mm256_unpacklo_epi8(texels[r], zero), w0);
    const __m256i p1 = _mm256_mullo_epi16(_mm256_unpackhi_epi8(texels[r], zero), w1);
    rows[r] = _mm256_add_epi16(_mm256_unpacklo_epi64(p0, p1), _mm256_unpackhi_epi64(p0, p1));
  }
  // Between the rows the products need 32 bits.
  const __m256i iy = _mm256_sub_epi16(full, y);
  const __m256i tl = _mm256_mullo_epi16(rows[0], iy), th = _mm256_mulhi_epu16(rows[0], iy);
  const __m256i bl = _mm256_mullo_epi16(rows[1], y), bh = _mm256_mulhi_epu16(rows[1], y);
  const __m256i s0 =
      _mm256_add_epi32(_mm256_unpacklo_epi16(tl, th), _mm256_unpacklo_epi16(bl, bh));
  const __m256i s1 =
      _mm256_add_epi32(_mm256_unpackhi_epi16(tl, th), _mm256_unpackhi_epi16(bl, bh));
  const __m256 k = _mm256_set1_ps(kFilteredScale);
  const __m256 even = _mm256_mul_ps(_mm256_cvtepi32_ps(s0), k);
  const __m256 odd = _mm256_mul_ps(_mm256_cvtepi32_ps(s1), k);
  // Lanes 0..3, each b, g, r, a as the texels hold them.
  __m128 pixel[4] = {_mm256_castps256_ps128(even), _mm256_castps256_ps128(odd),
                     _mm256_extractf128_ps(even, 1), _mm256_extractf128_ps(odd, 1)};
  _MM_TRANSPOSE4_PS(pixel[0], pixel[1], pixel[2], pixel[3]);
  rgba[0] = pixel[2];
  rgba[1] = pixel[1];
  rgba[2] = pixel[0];
  rgba[3] = pixel[3];
}

// The left and the right texels of a row of eight lanes, in lane order,
// from the pairs of lanes 0..3 and 4..7 (GatherFootprintsWide's).
GRASS_AVX2 inline void SplitPairsWide(__m256i first, __m256i second, __m256i* left,
                                      __m256i* right) {
  const __m256 a = _mm256_castsi256_ps(first), b = _mm256_castsi256_ps(second);
  // The shuffle leaves lanes 0, 1, 4, 5 | 2, 3, 6, 7.
  *left = _mm256_permute4x64_epi64(
      _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
      _MM_SHUFFLE(3, 1, 2, 0));
  *right = _mm256_permute4x64_epi64(
      _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
      _MM_SHUFFLE(3, 1, 2, 0));
}

// A row's blend of channel byte c of eight lanes' left and right texels:
// the channel of the left into each lane's low 16 bits and of the right
// into its high ones, times across's (256 - fx, fx).
GRASS_AVX2 inline __m256i BlendRowWide(__m256i left, __m256i right, char c, __m256i across) {
  constexpr char z = -128;  // makes a zero
  const __m256i toLow = _mm256_setr_epi8(c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z,
                                         z, c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z,
                                         z, z);
  const __m256i toHigh = _mm256_setr_epi8(z, z, c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12,
                                          z, z, z, c, z, z, z, c + 4, z, z, z, c + 8, z, z, z,
                                          c + 12, z);
  return _mm256_madd_epi16(
      _mm256_or_si256(_mm256_shuffle_epi8(left, toLow), _mm256_shuffle_epi8(right, toHigh)),
      across);
}

// FilterChannelsWide for eight lanes at once, each channel in a vector of
// its own, lanes in order: lanes 4q .. 4q + 3's pairs in top[q] and
// bottom[q] as GatherFootprintsWide gives them, and the weights of all
// eight. The same integer sums: each row's blend a multiply-add of the
// left and right texels' channel, then the rows' blend in 32 bits.
GRASS_AVX2 inline void FilterEightWide(const __m256i top[2], const __m256i bottom[2], __m256i fx,
                                       __m256i fy, __m256 rgba[4]) {
  __m256i tl, tr, bl, br;
  SplitPairsWide(top[0], top[1], &tl, &tr);
  SplitPairsWide(bottom[0], bottom[1], &bl, &br);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i across = _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16));
  const __m256i down = _mm256_sub_epi32(full, fy);
  const __m256 k = _mm256_set1_ps(kFilteredScale);
  const char order[4] = {2, 1, 0, 3};  // r, g, b, a among the texel's bytes b, g, r, a
  for (int ch = 0; ch < 4; ++ch) {
    const __m256i sum =
        _mm256_add_epi32(_mm256_mullo_epi32(BlendRowWide(tl, tr, order[ch], across), down),
                         _mm256_mullo_epi32(BlendRowWide(bl, br, order[ch], across), fy));
    rgba[ch] = _mm256_mul_ps(_mm256_cvtepi32_ps(sum), k);
  }
}

GRASS_AVX2 inline __m128i Half(__m256i x, int half) {
  return half ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x);
}

// Where two rows of a block's lanes read a level: 1/w, and each lane's
// first texel and eight-bit fractions, before wrapping.
struct BilinearLanesWide {
  __m256 w;
  __m256i x0, fx, y0, fy;
};

// From the lanes' interpolated 1/w, u/w and v/w, and the level's sides in
// every lane.
GRASS_AVX2 inline BilinearLanesWide BilinearLanesOf(__m256 invW, __m256 uOverW, __m256 vOverW,
                                                    __m256 width, __m256 height) {
  BilinearLanesWide l;
  l.w = _mm256_div_ps(_mm256_set1_ps(1.0f), invW);
  BilinearCoordinatesWide(_mm256_mul_ps(uOverW, l.w), width, &l.x0, &l.fx);
  BilinearCoordinatesWide(_mm256_mul_ps(vOverW, l.w), height, &l.y0, &l.fy);
  return l;
}

GRASS_AVX2 inline BilinearLanesWide BilinearLanesAt(const Plane& invW, const Plane& uOverW,
                                                    const Plane& vOverW, __m256 dx, __m256 dy,
                                                    int width, int height) {
  return BilinearLanesOf(EvaluatePlaneWide(invW, dx, dy), EvaluatePlaneWide(uOverW, dx, dy),
                         EvaluatePlaneWide(vOverW, dx, dy),
                         _mm256_set1_ps(static_cast<float>(width)),
                         _mm256_set1_ps(static_cast<float>(height)));
}

// Bytes 0 and 1, and bytes 2 and 3, of each lane as its 16-bit halves.
// (The shuffle picks bytes within each 128-bit half; -128 makes a zero.)
GRASS_AVX2 inline __m256i LowBytePair(__m256i d) {
  constexpr char z = -128;
  return _mm256_shuffle_epi8(d, _mm256_setr_epi8(0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z,
                                                 0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z));
}
GRASS_AVX2 inline __m256i HighBytePair(__m256i d) {
  constexpr char z = -128;
  return _mm256_shuffle_epi8(d, _mm256_setr_epi8(2, z, 3, z, 6, z, 7, z, 10, z, 11, z, 14, z, 15,
                                                 z, 2, z, 3, z, 6, z, 7, z, 10, z, 11, z, 14, z,
                                                 15, z));
}

// The filtered alpha of a lane as the sampler blends it, in integers, from
// its footprint word (the alphas of (x, y), (x + 1, y), (x, y + 1) and
// (x + 1, y + 1) from the lowest byte): the top and bottom pairs blended
// across with (256 - fx, fx), then down with (256 - fy, fy).
inline int32_t FilteredAlphaSum(uint32_t footprint, int fx, int fy) {
  const int32_t top = static_cast<int32_t>(footprint & 0xFF) * (256 - fx) +
                      static_cast<int32_t>((footprint >> 8) & 0xFF) * fx;
  const int32_t bottom = static_cast<int32_t>((footprint >> 16) & 0xFF) * (256 - fx) +
                         static_cast<int32_t>(footprint >> 24) * fx;
  return top * (256 - fy) + bottom * fy;
}

// FilteredAlphaSum over eight lanes from their footprint words.
GRASS_AVX2 inline __m256i FilteredAlphaSumsWide(__m256i f, const BilinearLanesWide& l) {
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i across = _mm256_or_si256(_mm256_sub_epi32(full, l.fx), _mm256_slli_epi32(l.fx, 16));
  const __m256i upper = _mm256_madd_epi16(LowBytePair(f), across);
  const __m256i lower = _mm256_madd_epi16(HighBytePair(f), across);
  return _mm256_add_epi32(_mm256_mullo_epi32(upper, _mm256_sub_epi32(full, l.fy)),
                          _mm256_mullo_epi32(lower, l.fy));
}

// Whether a lane whose first texel is (x, y) (wrapped) and fractions fx and
// fy has its filtered alpha sum in pass, blended from the alpha table's
// level.
inline bool FootprintPasses(const AlphaTable& table, int x, int y, int fx, int fy,
                            AlphaSums pass) {
  const int right = (x + 1) & (table.width() - 1), below = (y + 1) & (table.height() - 1);
  const uint32_t* upper = table.texels() + static_cast<size_t>(y) * table.pitchTexels();
  const uint32_t* lower = table.texels() + static_cast<size_t>(below) * table.pitchTexels();
  const uint32_t f = upper[x] >> 24 | (upper[right] >> 24) << 8 | (lower[x] >> 24) << 16 |
                     (lower[right] >> 24) << 24;
  const int32_t s = FilteredAlphaSum(f, fx, fy);
  return s >= pass.lo && s <= pass.hi;
}

// What the per-lane test reads of an alpha table and the sums that pass,
// held in registers across a batch of blocks.
struct LaneTestWide {
  const int* pairs;
  __m256i widthMask, heightMask;
  __m128i rowShift;
  __m256i passLeast, failLeast, passGreatest, failGreatest;
  bool twoValued;
  __m256i belowPass, abovePass;  // pass.lo - 1, pass.hi + 1
  // Of a two-valued level, one below and one above the passing texels'
  // weights (of 65536) whose blends lie in pass.
  __m256i belowWeight, aboveWeight;

  GRASS_AVX2 LaneTestWide(const AlphaTable& table, AlphaSums pass) {
    auto word = [](uint32_t w) { return static_cast<int>(w); };
    pairs = reinterpret_cast<const int*>(table.pairs());
    widthMask = _mm256_set1_epi32(table.width() - 1);
    heightMask = _mm256_set1_epi32(table.height() - 1);
    rowShift = _mm_cvtsi32_si128(__builtin_ctz(static_cast<unsigned>(table.width())));
    passLeast = _mm256_set1_epi32(word(table.passing().least));
    failLeast = _mm256_set1_epi32(word(table.failing().least));
    passGreatest = _mm256_set1_epi32(word(table.passing().greatest));
    failGreatest = _mm256_set1_epi32(word(table.failing().greatest));
    twoValued = table.twoValued();
    belowPass = _mm256_set1_epi32(pass.lo - 1);
    abovePass = _mm256_set1_epi32(pass.hi + 1);
    int32_t below = 0, above = 0;
    if (twoValued)
      PassingWeights(table.passing().least & 0xFF, table.failing().least & 0xFF, pass, &below,
                     &above);
    belowWeight = _mm256_set1_epi32(below);
    aboveWeight = _mm256_set1_epi32(above);
  }

  // A lane's filtered sum is fail * 65536 + (pass - fail) * W, W the sum of
  // its passing texels' weights, and pass >= fail (a level's passing alphas
  // lie above its failing ones): the W whose sums lie in sums, as one below
  // the least and one above the greatest.
  static void PassingWeights(int32_t passAlpha, int32_t failAlpha, AlphaSums sums, int32_t* below,
                             int32_t* above) {
    constexpr int64_t kAll = 65536;
    const int64_t base = static_cast<int64_t>(failAlpha) * kAll, d = passAlpha - failAlpha;
    if (d == 0) {
      const bool in = base >= sums.lo && base <= sums.hi;
      *below = in ? -1 : static_cast<int32_t>(kAll);
      *above = in ? static_cast<int32_t>(kAll + 1) : 0;
      return;
    }
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int64_t least = -floorDiv(-(sums.lo - base), d), greatest = floorDiv(sums.hi - base, d);
    *below = static_cast<int32_t>(std::clamp<int64_t>(least - 1, -1, kAll + 1));
    *above = static_cast<int32_t>(std::clamp<int64_t>(greatest + 1, -1, kAll + 1));
  }
};

// The word from the byte that holds the pair of each lane's texel number i,
// shifted to it: its pair, then the next texel's.
GRASS_AVX2 inline __m256i PairsFrom(const LaneTestWide& t, __m256i i) {
  const __m256i word = _mm256_i32gather_epi32(t.pairs, _mm256_srli_epi32(i, 2), 1);
  return _mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_and_si256(i, _mm256_set1_epi32(3)), 1));
}

// Which texels of eight lanes' wrapped footprints pass (AlphaTable::Pattern),
// their first texels in l.
GRASS_AVX2 inline __m256i FootprintPatternsWide(const LaneTestWide& t, const BilinearLanesWide& l) {
  const __m256i x = _mm256_and_si256(l.x0, t.widthMask);
  const __m256i row = _mm256_sll_epi32(_mm256_and_si256(l.y0, t.heightMask), t.rowShift);
  const __m256i three = _mm256_set1_epi32(3);
  __m256i both = PairsFrom(t, _mm256_or_si256(row, x));
  // In the last column the next texel is the row's first.
  const __m256i last = _mm256_cmpeq_epi32(x, t.widthMask);
  if (!_mm256_testz_si256(last, last)) {
    const __m256i wrapped =
        _mm256_or_si256(_mm256_and_si256(both, three),
                        _mm256_slli_epi32(_mm256_and_si256(PairsFrom(t, row), three), 2));
    both = _mm256_blendv_epi8(both, wrapped, last);
  }
  return both;
}

// Bit k for lane k of m that is all ones.
GRASS_AVX2 inline uint32_t LaneBits(__m256i m) {
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
}

// Of eight lanes (two rows of a block, coordinates in l, on the table's
// level: wrapped, sides powers of two), those whose filtered alpha sum
// certainly lies in the sums that pass (which the table's threshold
// admits); *open gets those the bounds cannot decide. Each texel of a
// lane's footprint is taken at the least and at the greatest alpha of its
// kind, and the blend, which grows with each texel's alpha, bounds the
// lane's.

GRASS_AVX2 inline uint32_t RowPairByBoundsWide(const LaneTestWide& t, const BilinearLanesWide& l,
                                               uint32_t* open) {
  // Each pattern bit to its texel's byte of a footprint word: (x, y) to
  // byte 0, (x, y + 1) to 2, (x + 1, y) to 1, (x + 1, y + 1) to 3.
  const __m256i bits = _mm256_set1_epi32(0x08020401);
  const __m256i firstByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12,
                                             0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
  const __m256i spread = _mm256_shuffle_epi8(FootprintPatternsWide(t, l), firstByte);
  const __m256i passMask = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
  const __m256i least =
      FilteredAlphaSumsWide(_mm256_blendv_epi8(t.failLeast, t.passLeast, passMask), l);
  const __m256i greatest =
      FilteredAlphaSumsWide(_mm256_blendv_epi8(t.failGreatest, t.passGreatest, passMask), l);
  const uint32_t passing = LaneBits(_mm256_and_si256(_mm256_cmpgt_epi32(least, t.belowPass),
                                                     _mm256_cmpgt_epi32(t.abovePass, greatest)));
  const uint32_t failing = LaneBits(_mm256_or_si256(_mm256_cmpgt_epi32(t.belowPass, greatest),
                                                    _mm256_cmpgt_epi32(least, t.abovePass)));
  *open = ~(passing | failing) & 0xFFu;
  return passing;
}

// Of eight lanes of a two-valued level, those whose filtered alpha sum lies
// in the sums that pass: the weights of each footprint's passing texels
// blended as the sampler blends alphas, against the weights that pass.
GRASS_AVX2 inline uint32_t TwoValuedPassingWide(const LaneTestWide& t,
                                                const BilinearLanesWide& l) {
  constexpr char z = -128;
  // Each lane's pattern into both of its 16-bit halves.
  const __m256i both =
      _mm256_shuffle_epi8(FootprintPatternsWide(t, l),
                          _mm256_setr_epi8(0, z, 0, z, 4, z, 4, z, 8, z, 8, z, 12, z, 12, z, 0, z,
                                           0, z, 4, z, 4, z, 8, z, 8, z, 12, z, 12, z));
  // Whether (x, y) and (x + 1, y) pass, and (x, y + 1) and (x + 1, y + 1),
  // as 0 or 1 in 16 bits.
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i upper = _mm256_min_epu16(_mm256_and_si256(both, _mm256_set1_epi32(1 | 4 << 16)), one);
  const __m256i lower = _mm256_min_epu16(_mm256_and_si256(both, _mm256_set1_epi32(2 | 8 << 16)), one);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i across = _mm256_or_si256(_mm256_sub_epi32(full, l.fx), _mm256_slli_epi32(l.fx, 16));
  const __m256i w =
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_madd_epi16(upper, across), _mm256_sub_epi32(full, l.fy)),
                       _mm256_mullo_epi32(_mm256_madd_epi16(lower, across), l.fy));
  return LaneBits(_mm256_and_si256(_mm256_cmpgt_epi32(w, t.belowWeight),
                                   _mm256_cmpgt_epi32(t.aboveWeight, w)));
}

// The lanes k of open whose footprint, first texel (x[k], y[k]) wrapped and
// fractions fx[k] and fy[k], blends to a sum in pass.
inline uint32_t LanesPassingAt(const AlphaTable& table, const int* x, const int* y, const int* fx,
                               const int* fy, uint32_t open, AlphaSums pass) {
  uint32_t lanes = 0;
  for (; open; open &= open - 1) {
    const int k = __builtin_ctz(open);
    if (FootprintPasses(table, x[k], y[k], fx[k], fy[k], pass)) lanes |= 1u << k;
  }
  return lanes;
}

// The lanes of open among eight (coordinates in l) whose footprints, read
// from the table's level, blend to a sum in pass.
GRASS_AVX2 inline uint32_t OpenLanesPassing(const AlphaTable& table, const BilinearLanesWide& l,
                                            uint32_t open, AlphaSums pass) {
  alignas(32) int x[8], y[8], fx[8], fy[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(x),
                     _mm256_and_si256(l.x0, _mm256_set1_epi32(table.width() - 1)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(y),
                     _mm256_and_si256(l.y0, _mm256_set1_epi32(table.height() - 1)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(fx), l.fx);
  _mm256_store_si256(reinterpret_cast<__m256i*>(fy), l.fy);
  return LanesPassingAt(table, x, y, fx, fy, open, pass);
}

// The per-lane alpha test of count blocks (at most 16) on the table's level:
// into passing[i], the lanes of asked[i] of block i (rows 0 and 1 in
// lanes[i][0], 2 and 3 in lanes[i][1]; a half with none asked may be left
// unset) whose filtered alpha sum lies in pass. The weights of the passing
// texels decide every lane of an image whose alphas take two values; in
// others the bounds decide most, and the rest are blended from the level's
// texels afterwards, so no branch waits on a gather.
GRASS_AVX2 inline void BlocksPassingWide(const AlphaTable& table,
                                         const BilinearLanesWide (*lanes)[2],
                                         const uint32_t* asked, int count, AlphaSums pass,
                                         uint32_t* passing) {
  const LaneTestWide t(table, pass);
  if (t.twoValued) {
    for (int i = 0; i < count; ++i) {
      uint32_t lanesPassing = 0;
      for (int h = 0; h < 2; ++h)
        if ((asked[i] >> (8 * h)) & 0xFFu)
          lanesPassing |= TwoValuedPassingWide(t, lanes[i][h]) << (8 * h);
      passing[i] = lanesPassing & asked[i];
    }
    return;
  }
  uint32_t open[32] = {}, anyOpen = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t lanesPassing = 0;
    for (int h = 0; h < 2; ++h) {
      const uint32_t eight = (asked[i] >> (8 * h)) & 0xFFu;
      if (!eight) continue;
      lanesPassing |= RowPairByBoundsWide(t, lanes[i][h], &open[2 * i + h]) << (8 * h);
      anyOpen |= open[2 * i + h] &= eight;
    }
    passing[i] = lanesPassing & asked[i];
  }
  if (!anyOpen) return;
  for (int r = 0; r < 2 * count; ++r)
    if (open[r])
      passing[r / 2] |= OpenLanesPassing(table, lanes[r / 2][r % 2], open[r], pass) << (8 * (r % 2));
}

}  // namespace gpu
