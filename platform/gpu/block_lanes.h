// Attribute planes at the 16 pixel centres of a 4 x 4 block, in the one
// order of operations that every stage which must agree on the bits uses:
// the interpolator, and the alpha table's bound of what the sampler reads.
#pragma once

#include <emmintrin.h>

namespace gpu {

// Offsets of the pixel centres of the block at (bx, by) from a plane origin:
// one set of columns, a value per row.
struct BlockOffsets {
  __m128 dx;
  __m128 dy[4];
};

inline BlockOffsets OffsetsFrom(int bx, int by, float originX, float originY) {
  BlockOffsets o;
  o.dx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(bx), _mm_set_epi32(3, 2, 1, 0))),
                    _mm_set1_ps(originX));
  for (int j = 0; j < 4; ++j)
    o.dy[j] = _mm_sub_ps(_mm_set1_ps(static_cast<float>(by + j)), _mm_set1_ps(originY));
  return o;
}

// a0 + ax * dx + ay * dy over row j, summed in that order.
inline __m128 PlaneRow(float a0, float ax, float ay, const BlockOffsets& o, int j) {
  const __m128 rowStart = _mm_add_ps(_mm_set1_ps(a0), _mm_mul_ps(_mm_set1_ps(ax), o.dx));
  return _mm_add_ps(rowStart, _mm_mul_ps(_mm_set1_ps(ay), o.dy[j]));
}

// w of row j from the plane of 1/w.
inline __m128 WRow(float a0, float ax, float ay, const BlockOffsets& o, int j) {
  return _mm_div_ps(_mm_set1_ps(1.0f), PlaneRow(a0, ax, ay, o, j));
}

}  // namespace gpu
