// Attribute interpolation over a 4 x 4 block: 1/w and each attribute over w
// are linear in screen space; dividing one by the other gives the
// perspective-correct value at every pixel centre.
#include "pipeline.h"

namespace gpu {

namespace {

// The same two rows at a time.
GRASS_AVX2 void InterpolateBlockWide(const DrawJob& job, const Triangle& tri, int bx, int by,
                                     shader::PixelInput* in) {
  const __m256 dx = BlockColumnsWide(tri, bx);
  __m256 dy[2], w[2];
  for (int j = 0; j < 2; ++j) {
    dy[j] = BlockRowsWide(tri, by, 2 * j);
    w[j] = _mm256_div_ps(_mm256_set1_ps(1.0f), EvaluatePlaneWide(tri.invW, dx, dy[j]));
  }
  const Plane* planes = job.planes->data() + tri.planeOffset;
  float* base = reinterpret_cast<float*>(in);
  const int count = job.layout.count;
  for (int k = 0; k < count; ++k) {
    float* out = base + job.layout.target[k];
    for (int j = 0; j < 2; ++j)
      _mm256_storeu_ps(out + 8 * j, _mm256_mul_ps(EvaluatePlaneWide(planes[k], dx, dy[j]), w[j]));
  }
}

}  // namespace

void InterpolateBlock(const DrawJob& job, const Triangle& tri, int bx, int by,
                      shader::PixelInput* in) {
  if (job.plan.wide) {
    InterpolateBlockWide(job, tri, bx, by, in);
    return;
  }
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
