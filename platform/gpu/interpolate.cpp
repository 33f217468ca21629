// Attribute interpolation over a 4 x 4 block: 1/w and each attribute over w
// are linear in screen space; dividing one by the other gives the
// perspective-correct value at every pixel centre.
#include <emmintrin.h>

#include "pipeline.h"

namespace gpu {

void InterpolateBlock(const DrawJob& job, const Triangle& tri, int bx, int by,
                      shader::PixelInput* in) {
  // Offsets of the pixel centres from the plane origin: one set of columns,
  // a value per row.
  const __m128 dx = _mm_sub_ps(
      _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(bx), _mm_set_epi32(3, 2, 1, 0))),
      _mm_set1_ps(tri.x0));
  __m128 dy[4], w[4];
  for (int j = 0; j < 4; ++j)
    dy[j] = _mm_sub_ps(_mm_set1_ps(static_cast<float>(by + j)), _mm_set1_ps(tri.y0));
  // a0 + ax * dx + ay * dy, summed in that order, for row j.
  auto evaluate = [&](const Plane& p, int j) {
    const __m128 rowStart = _mm_add_ps(_mm_set1_ps(p.a0), _mm_mul_ps(_mm_set1_ps(p.ax), dx));
    return _mm_add_ps(rowStart, _mm_mul_ps(_mm_set1_ps(p.ay), dy[j]));
  };
  for (int j = 0; j < 4; ++j) w[j] = _mm_div_ps(_mm_set1_ps(1.0f), evaluate(tri.invW, j));
  const Plane* planes = job.planes->data() + tri.planeOffset;
  float* base = reinterpret_cast<float*>(in);
  const int count = job.layout.count;
  for (int k = 0; k < count; ++k) {
    float* out = base + job.layout.target[k];
    for (int j = 0; j < 4; ++j)
      _mm_storeu_ps(out + 4 * j, _mm_mul_ps(evaluate(planes[k], j), w[j]));
  }
}

}  // namespace gpu
