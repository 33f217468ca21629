// Attribute interpolation over a 4 x 4 block: 1/w and each attribute over w
// are linear in screen space; dividing one by the other gives the
// perspective-correct value at every pixel centre.
#include "pipeline.h"

namespace gpu {

void InterpolateBlock(const DrawJob& job, const Triangle& tri, int bx, int by,
                      shader::PixelInput* in) {
  constexpr int kLanes = shader::kBlockPixels;
  float dx[kLanes], dy[kLanes], w[kLanes];
  for (int i = 0; i < kLanes; ++i) {
    dx[i] = static_cast<float>(bx + i % 4) - tri.x0;
    dy[i] = static_cast<float>(by + i / 4) - tri.y0;
  }
  for (int i = 0; i < kLanes; ++i) {
    float invW = tri.invW.a0 + tri.invW.ax * dx[i] + tri.invW.ay * dy[i];
    w[i] = 1.0f / invW;
  }
  const Plane* planes = job.planes->data() + tri.planeOffset;
  float* base = reinterpret_cast<float*>(in);
  for (int k = 0; k < job.layout.count; ++k) {
    const Plane& p = planes[k];
    float* out = base + job.layout.target[k];
    for (int i = 0; i < kLanes; ++i) out[i] = (p.a0 + p.ax * dx[i] + p.ay * dy[i]) * w[i];
  }
}

}  // namespace gpu
