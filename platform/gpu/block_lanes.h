// A 4 x 4 block's 16 lanes in one AVX-512 vector, lane 4 * row + column:
// planes evaluated over the block and the bilinear coordinates of its lanes,
// in the same steps per lane as the 8-lane forms (PlaneRows, BilinearLanesOf)
// so that every width gives the same bits.
#pragma once

#include "bilinear_lanes.h"

#if GRASS_HAS_AVX512

namespace gpu {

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

// The block's rows 0 and 1 into halves[0], 2 and 3 into halves[1].
GRASS_AVX512 inline void SplitBlock(const BilinearBlock& b, BilinearLanesWide halves[2]) {
  halves[0] = {_mm512_castps512_ps256(b.w), _mm512_castsi512_si256(b.x0),
               _mm512_castsi512_si256(b.fx), _mm512_castsi512_si256(b.y0),
               _mm512_castsi512_si256(b.fy)};
  halves[1] = {_mm512_extractf32x8_ps(b.w, 1), _mm512_extracti64x4_epi64(b.x0, 1),
               _mm512_extracti64x4_epi64(b.fx, 1), _mm512_extracti64x4_epi64(b.y0, 1),
               _mm512_extracti64x4_epi64(b.fy, 1)};
}

}  // namespace gpu

#endif  // GRASS_HAS_AVX512
