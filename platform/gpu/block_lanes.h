// A 4 x 4 block's 16 lanes in one AVX-512 vector, lane 4 * row + column:
// planes evaluated over the block, the bilinear coordinates of its lanes,
// their footprints' texels and filter, and the alpha test from the table,
// each in the same steps per lane as its 8-lane form (bilinear_lanes.h) so
// that every width gives the same bits.
#pragma once

#include "bilinear_lanes.h"

#if GRASS_HAS_AVX512

namespace gpu {

// Lanes 0..7 (h 0) or 8..15 (h 1). The extract's index must be a constant
// where it is written, whatever the optimiser later knows of h.
GRASS_AVX512 inline __m256i HalfOf(__m512i x, int h) {
  return h ? _mm512_extracti64x4_epi64(x, 1) : _mm512_castsi512_si256(x);
}

// Each lane's offsets from the plane origin (x0, y0).
struct BlockOffsets16 {
  __m512 dx, dy;
};

GRASS_AVX512 inline BlockOffsets16 BlockOffsetsOf(float x0, float y0, int bx, int by) {
  const __m512i columns = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  const __m512i rows = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  return {_mm512_sub_ps(_mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(bx), columns)),
                        _mm512_set1_ps(x0)),
          _mm512_sub_ps(_mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(by), rows)),
                        _mm512_set1_ps(y0))};
}

// A plane in every lane: (a0 + ax * dx) + ay * dy, as PlaneRows sums it.
struct BlockPlane {
  __m512 a0, ax, ay;
};

GRASS_AVX512 inline BlockPlane BlockPlaneOf(const Plane& p) {
  return {_mm512_set1_ps(p.a0), _mm512_set1_ps(p.ax), _mm512_set1_ps(p.ay)};
}

GRASS_AVX512 inline __m512 EvaluateBlock(const BlockPlane& p, const BlockOffsets16& o) {
  return _mm512_add_ps(_mm512_add_ps(p.a0, _mm512_mul_ps(p.ax, o.dx)), _mm512_mul_ps(p.ay, o.dy));
}

// BilinearCoordinatesWide at 16 lanes.
GRASS_AVX512 inline void BilinearCoordinates16(__m512 c, __m512 size, __m512i* i, __m512i* f) {
  const __m512 lo = _mm512_set1_ps(-kTexelClamp), hi = _mm512_set1_ps(kTexelClamp);
  __m512 x = _mm512_sub_ps(_mm512_mul_ps(c, size), _mm512_set1_ps(0.5f));
  x = _mm512_min_ps(_mm512_max_ps(x, lo), hi);
  const __m512 below = _mm512_floor_ps(x);
  *i = _mm512_cvttps_epi32(below);
  *f = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(x, below), _mm512_set1_ps(256.0f)));
}

// Where a block's lanes read a level (BilinearLanesWide's fields at 16).
struct BilinearBlock {
  __m512 w;
  __m512i x0, fx, y0, fy;
};

GRASS_AVX512 inline BilinearBlock BilinearBlockOf(__m512 invW, __m512 uOverW, __m512 vOverW,
                                                  __m512 width, __m512 height) {
  BilinearBlock b;
  b.w = _mm512_div_ps(_mm512_set1_ps(1.0f), invW);
  BilinearCoordinates16(_mm512_mul_ps(uOverW, b.w), width, &b.x0, &b.fx);
  BilinearCoordinates16(_mm512_mul_ps(vOverW, b.w), height, &b.y0, &b.fy);
  return b;
}

// A block's 2 x 2 footprints, each corner's texels in a vector of their
// own, lanes in order.
struct BlockFootprints {
  __m512i topLeft, topRight, bottomLeft, bottomRight;
};

// The footprints at a block's coordinates on a level of width x height
// (powers of two) with pitch texels a row, wrapped. Where every right column
// follows its left one, each row pair (lanes 0..7 or 8..15) with a lane in
// mask is gathered as texel pairs, the others left zero; a block with a
// lane at the level's right edge gathers every corner's texels on its own.
GRASS_AVX512 inline BlockFootprints GatherBlockFootprints(const uint32_t* t, int pitch, int width,
                                                          int height, const BilinearBlock& b,
                                                          uint32_t mask) {
  const __m512i mw = _mm512_set1_epi32(width - 1), mh = _mm512_set1_epi32(height - 1);
  const __m512i one = _mm512_set1_epi32(1), rowPitch = _mm512_set1_epi32(pitch);
  const __m512i ax = _mm512_and_si512(b.x0, mw);
  const __m512i bx = _mm512_and_si512(_mm512_add_epi32(b.x0, one), mw);
  const __m512i upper = _mm512_mullo_epi32(_mm512_and_si512(b.y0, mh), rowPitch);
  const __m512i lower =
      _mm512_mullo_epi32(_mm512_and_si512(_mm512_add_epi32(b.y0, one), mh), rowPitch);
  const __m512i ul = _mm512_add_epi32(upper, ax), ll = _mm512_add_epi32(lower, ax);
  // Every lane of a gathered row pair is read, covered or not.
  const __mmask16 read = static_cast<__mmask16>(((mask & 0xFF) ? 0xFF : 0) |
                                                ((mask & 0xFF00) ? 0xFF00 : 0));
  BlockFootprints f;
  if (_mm512_mask_cmpneq_epi32_mask(read, _mm512_add_epi32(ax, one), bx)) {
    f.topLeft = _mm512_i32gather_epi32(ul, t, 4);
    f.topRight = _mm512_i32gather_epi32(_mm512_add_epi32(upper, bx), t, 4);
    f.bottomLeft = _mm512_i32gather_epi32(ll, t, 4);
    f.bottomRight = _mm512_i32gather_epi32(_mm512_add_epi32(lower, bx), t, 4);
    return f;
  }
  const long long* pairs = reinterpret_cast<const long long*>(t);
  __m512i top[2], bottom[2];
  for (int h = 0; h < 2; ++h) {
    top[h] = bottom[h] = _mm512_setzero_si512();
    if (!((mask >> (8 * h)) & 0xFF)) continue;
    top[h] = _mm512_i32gather_epi64(HalfOf(ul, h), pairs, 4);
    bottom[h] = _mm512_i32gather_epi64(HalfOf(ll, h), pairs, 4);
  }
  // The pairs' low texels are the left ones.
  const __m512i left = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i right = _mm512_add_epi32(left, one);
  f.topLeft = _mm512_permutex2var_epi32(top[0], left, top[1]);
  f.topRight = _mm512_permutex2var_epi32(top[0], right, top[1]);
  f.bottomLeft = _mm512_permutex2var_epi32(bottom[0], left, bottom[1]);
  f.bottomRight = _mm512_permutex2var_epi32(bottom[0], right, bottom[1]);
  return f;
}

// BlendRowWide at 16 lanes.
GRASS_AVX512 inline __m512i BlendRow16(__m512i left, __m512i right, char c, __m512i across) {
  constexpr char z = -128;  // makes a zero
  const __m512i toLow = _mm512_broadcast_i32x4(
      _mm_setr_epi8(c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z, z));
  const __m512i toHigh = _mm512_broadcast_i32x4(
      _mm_setr_epi8(z, z, c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z));
  return _mm512_madd_epi16(
      _mm512_or_si512(_mm512_shuffle_epi8(left, toLow), _mm512_shuffle_epi8(right, toHigh)),
      across);
}

// FilterEightWide for a block's 16 lanes: the same integer sums per lane.
GRASS_AVX512 inline void FilterBlock(const BlockFootprints& f, __m512i fx, __m512i fy,
                                     __m512 rgba[4]) {
  const __m512i full = _mm512_set1_epi32(256);
  const __m512i across = _mm512_or_si512(_mm512_sub_epi32(full, fx), _mm512_slli_epi32(fx, 16));
  const __m512i down = _mm512_sub_epi32(full, fy);
  const __m512 k = _mm512_set1_ps(kFilteredScale);
  const char order[4] = {2, 1, 0, 3};  // r, g, b, a among the texel's bytes b, g, r, a
  for (int ch = 0; ch < 4; ++ch) {
    const __m512i sum = _mm512_add_epi32(
        _mm512_mullo_epi32(BlendRow16(f.topLeft, f.topRight, order[ch], across), down),
        _mm512_mullo_epi32(BlendRow16(f.bottomLeft, f.bottomRight, order[ch], across), fy));
    rgba[ch] = _mm512_mul_ps(_mm512_cvtepi32_ps(sum), k);
  }
}

// LaneTestWide's registers at 16 lanes.
struct LaneTest16 {
  const int* pairs;
  __m512i widthMask, heightMask;
  __m128i rowShift;
  __m512i passLeast, failLeast, passGreatest, failGreatest;
  bool twoValued;
  __m512i belowPass, abovePass, belowWeight, aboveWeight;

  GRASS_AVX512 explicit LaneTest16(const LaneTestWide& t)
      : pairs(t.pairs),
        widthMask(_mm512_broadcast_i32x8(t.widthMask)),
        heightMask(_mm512_broadcast_i32x8(t.heightMask)),
        rowShift(t.rowShift),
        passLeast(_mm512_broadcast_i32x8(t.passLeast)),
        failLeast(_mm512_broadcast_i32x8(t.failLeast)),
        passGreatest(_mm512_broadcast_i32x8(t.passGreatest)),
        failGreatest(_mm512_broadcast_i32x8(t.failGreatest)),
        twoValued(t.twoValued),
        belowPass(_mm512_broadcast_i32x8(t.belowPass)),
        abovePass(_mm512_broadcast_i32x8(t.abovePass)),
        belowWeight(_mm512_broadcast_i32x8(t.belowWeight)),
        aboveWeight(_mm512_broadcast_i32x8(t.aboveWeight)) {}
};

// A byte shuffle within each 128-bit quarter, the same in all four.
GRASS_AVX512 inline __m512i ShuffleQuarters(__m512i x, __m128i order) {
  return _mm512_shuffle_epi8(x, _mm512_broadcast_i32x4(order));
}

// PairsFrom at 16 lanes. Two gathers of eight: here one of sixteen takes
// longer than both.
GRASS_AVX512 inline __m512i PairsFrom16(const LaneTest16& t, __m512i i) {
  const __m512i bytes = _mm512_srli_epi32(i, 2);
  const __m256i lo = _mm256_i32gather_epi32(t.pairs, _mm512_castsi512_si256(bytes), 1);
  const __m256i hi = _mm256_i32gather_epi32(t.pairs, _mm512_extracti64x4_epi64(bytes, 1), 1);
  const __m512i word = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
  const __m512i shift = _mm512_slli_epi32(_mm512_and_si512(i, _mm512_set1_epi32(3)), 1);
  return _mm512_srlv_epi32(word, shift);
}

// FootprintPatternsWide at 16 lanes.
GRASS_AVX512 inline __m512i FootprintPatterns16(const LaneTest16& t, const BilinearBlock& b) {
  const __m512i x = _mm512_and_si512(b.x0, t.widthMask);
  const __m512i row = _mm512_sll_epi32(_mm512_and_si512(b.y0, t.heightMask), t.rowShift);
  const __m512i three = _mm512_set1_epi32(3);
  __m512i both = PairsFrom16(t, _mm512_or_si512(row, x));
  // In the last column the next texel is the row's first.
  const __mmask16 last = _mm512_cmpeq_epi32_mask(x, t.widthMask);
  if (last) {
    const __m512i wrapped =
        _mm512_or_si512(_mm512_and_si512(both, three),
                        _mm512_slli_epi32(_mm512_and_si512(PairsFrom16(t, row), three), 2));
    both = _mm512_mask_blend_epi32(last, both, wrapped);
  }
  return both;
}

// Each lane's weights across, (256 - fx, fx), as its two 16-bit halves.
GRASS_AVX512 inline __m512i Across16(const BilinearBlock& b) {
  return _mm512_or_si512(_mm512_sub_epi32(_mm512_set1_epi32(256), b.fx),
                         _mm512_slli_epi32(b.fx, 16));
}

// Each lane's top and bottom rows, blended across (upper, lower), blended
// down with (256 - fy, fy).
GRASS_AVX512 inline __m512i BlendDown16(__m512i upper, __m512i lower, const BilinearBlock& b) {
  return _mm512_add_epi32(
      _mm512_mullo_epi32(upper, _mm512_sub_epi32(_mm512_set1_epi32(256), b.fy)),
      _mm512_mullo_epi32(lower, b.fy));
}

// FilteredAlphaSumsWide at 16 lanes.
GRASS_AVX512 inline __m512i FilteredAlphaSums16(__m512i f, const BilinearBlock& b) {
  constexpr char z = -128;
  const __m512i across = Across16(b);
  const __m512i low =
      ShuffleQuarters(f, _mm_setr_epi8(0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z));
  const __m512i high =
      ShuffleQuarters(f, _mm_setr_epi8(2, z, 3, z, 6, z, 7, z, 10, z, 11, z, 14, z, 15, z));
  return BlendDown16(_mm512_madd_epi16(low, across), _mm512_madd_epi16(high, across), b);
}

// RowPairByBoundsWide for a whole block.
GRASS_AVX512 inline uint32_t BlockByBounds16(const LaneTest16& t, const BilinearBlock& b,
                                             uint32_t* open) {
  const __m512i bits = _mm512_set1_epi32(0x08020401);
  const __m512i spread =
      ShuffleQuarters(FootprintPatterns16(t, b),
                      _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
  const __mmask64 passMask = _mm512_test_epi8_mask(spread, bits);
  const __m512i least =
      FilteredAlphaSums16(_mm512_mask_blend_epi8(passMask, t.failLeast, t.passLeast), b);
  const __m512i greatest =
      FilteredAlphaSums16(_mm512_mask_blend_epi8(passMask, t.failGreatest, t.passGreatest), b);
  const uint32_t passing = _mm512_mask_cmpgt_epi32_mask(
      _mm512_cmpgt_epi32_mask(least, t.belowPass), t.abovePass, greatest);
  const uint32_t failing = static_cast<uint32_t>(_mm512_cmpgt_epi32_mask(t.belowPass, greatest) |
                                                 _mm512_cmpgt_epi32_mask(least, t.abovePass));
  *open = ~(passing | failing) & 0xFFFFu;
  return passing;
}

// TwoValuedPassingWide for a whole block.
GRASS_AVX512 inline uint32_t TwoValuedPassing16(const LaneTest16& t, const BilinearBlock& b) {
  constexpr char z = -128;
  const __m512i both = ShuffleQuarters(
      FootprintPatterns16(t, b), _mm_setr_epi8(0, z, 0, z, 4, z, 4, z, 8, z, 8, z, 12, z, 12, z));
  // Whether (x, y) and (x + 1, y) pass, and (x, y + 1) and (x + 1, y + 1),
  // as 0 or 1 in 16 bits.
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i upper =
      _mm512_min_epu16(_mm512_and_si512(both, _mm512_set1_epi32(1 | 4 << 16)), one);
  const __m512i lower =
      _mm512_min_epu16(_mm512_and_si512(both, _mm512_set1_epi32(2 | 8 << 16)), one);
  const __m512i across = Across16(b);
  const __m512i w =
      BlendDown16(_mm512_madd_epi16(upper, across), _mm512_madd_epi16(lower, across), b);
  return _mm512_mask_cmpgt_epi32_mask(_mm512_cmpgt_epi32_mask(w, t.belowWeight), t.aboveWeight,
                                      w);
}

// OpenLanesPassing for a whole block.
GRASS_AVX512 inline uint32_t OpenLanesPassing16(const AlphaTable& table, const BilinearBlock& b,
                                                uint32_t open, AlphaSums pass) {
  alignas(64) int x[16], y[16], fx[16], fy[16];
  _mm512_store_si512(x, _mm512_and_si512(b.x0, _mm512_set1_epi32(table.width() - 1)));
  _mm512_store_si512(y, _mm512_and_si512(b.y0, _mm512_set1_epi32(table.height() - 1)));
  _mm512_store_si512(fx, b.fx);
  _mm512_store_si512(fy, b.fy);
  return LanesPassingAt(table, x, y, fx, fy, open, pass);
}

// BlocksPassingWide with each block's lanes in one vector.
GRASS_AVX512 inline void BlocksPassing16(const AlphaTable& table, const BilinearBlock* blocks,
                                         const uint32_t* asked, int count, AlphaSums pass,
                                         uint32_t* passing) {
  const LaneTest16 t{LaneTestWide(table, pass)};
  if (t.twoValued) {
    for (int i = 0; i < count; ++i) passing[i] = TwoValuedPassing16(t, blocks[i]) & asked[i];
    return;
  }
  uint32_t open[16], anyOpen = 0;
  for (int i = 0; i < count; ++i) {
    passing[i] = BlockByBounds16(t, blocks[i], &open[i]) & asked[i];
    anyOpen |= open[i] &= asked[i];
  }
  if (!anyOpen) return;
  for (int i = 0; i < count; ++i)
    if (open[i]) passing[i] |= OpenLanesPassing16(table, blocks[i], open[i], pass);
}

}  // namespace gpu

#endif  // GRASS_HAS_AVX512
