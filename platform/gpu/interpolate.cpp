// Attribute interpolation over a 4 x 4 block: 1/w and each attribute over w
// are linear in screen space; dividing one by the other gives the
// perspective-correct value at every pixel centre.
#include "pipeline.h"

namespace gpu {

void InterpolateBlock(const DrawJob& job, const Triangle& tri, int bx, int by,
                      shader::PixelInput* in) {
  __m128 dx, dy[4], w[4];
  BlockOffsets(tri, bx, by, &dx, dy);
  for (int j = 0; j < 4; ++j)
    w[j] = _mm_div_ps(_mm_set1_ps(1.0f), EvaluatePlane(tri.invW, dx, dy[j]));
  const Plane* planes = job.planes->data() + tri.planeOffset;
  float* base = reinterpret_cast<float*>(in);
  const int count = job.layout.count;
  for (int k = 0; k < count; ++k) {
    float* out = base + job.layout.target[k];
    for (int j = 0; j < 4; ++j)
      _mm_storeu_ps(out + 4 * j, _mm_mul_ps(EvaluatePlane(planes[k], dx, dy[j]), w[j]));
  }
}

}  // namespace gpu
