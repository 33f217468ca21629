// Where bilinear filtering reads: a coordinate scaled to texels less half a
// texel, split into the texel at or below it and eight bits of fraction. The
// sampler filters with these; the alpha table's per-lane test must see the
// very same texels.
#pragma once

#include "simd.h"

namespace gpu {

// The sampler holds texel-space coordinates within 2^30 texels of zero,
// NaN going to the low end, so that every index it takes from them fits an
// int with room to step.
constexpr int kTexelReach = 1 << 30;
constexpr float kTexelClamp = static_cast<float>(kTexelReach);

// Bilinear filtering blends a channel's four 8-bit texels with weights
// (256 - fx, fx) across and (256 - fy, fy) down into an exact integer sum;
// this scales the sum to [0, 1].
constexpr float kFilteredScale = 1.0f / (65536.0f * 255.0f);
constexpr int32_t kMaxFilteredSum = 255 * 65536;

// Splits texel-space coordinates c * size - 0.5 into the texel at or below
// (i) and eight bits of fraction towards the next (f, 0..256).
inline void BilinearCoordinates(__m128 c, __m128 size, __m128i* i, __m128i* f) {
  const __m128 lo = _mm_set1_ps(-kTexelClamp), hi = _mm_set1_ps(kTexelClamp);
  __m128 x = _mm_sub_ps(_mm_mul_ps(c, size), _mm_set1_ps(0.5f));
  x = _mm_min_ps(_mm_max_ps(x, lo), hi);  // max first: NaN goes to the low end
  __m128i t = _mm_cvttps_epi32(x);
  // Truncation rounds negatives up; step those down to the floor.
  t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), x)));
  *i = t;
  *f = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(t)), _mm_set1_ps(256.0f)));
}

// BilinearCoordinates over eight lanes, with the floor in one step: within
// 2^30 the floor is an integer the conversion keeps exactly.
GRASS_AVX2 inline void BilinearCoordinatesWide(__m256 c, __m256 size, __m256i* i, __m256i* f) {
  const __m256 lo = _mm256_set1_ps(-kTexelClamp), hi = _mm256_set1_ps(kTexelClamp);
  __m256 x = _mm256_sub_ps(_mm256_mul_ps(c, size), _mm256_set1_ps(0.5f));
  x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
  const __m256 below = _mm256_floor_ps(x);
  *i = _mm256_cvttps_epi32(below);
  *f = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(x, below), _mm256_set1_ps(256.0f)));
}

}  // namespace gpu
