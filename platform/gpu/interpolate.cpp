// Attribute interpolation over a 4 x 4 block: 1/w and each attribute over w
// are linear in screen space; dividing one by the other gives the
// perspective-correct value at every pixel centre.
#include <cstring>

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
  {
    // Plane coefficients are copied to locals throughout so the compiler can
    // tell they don't alias the output and vectorize the lane loops.
    const float a0 = tri.invW.a0, ax = tri.invW.ax, ay = tri.invW.ay;
    for (int i = 0; i < kLanes; ++i) w[i] = 1.0f / (a0 + ax * dx[i] + ay * dy[i]);
  }
  const Plane* planes = job.planes->data() + tri.planeOffset;
  float* base = reinterpret_cast<float*>(in);
  const int count = job.layout.count;
  for (int k = 0; k < count; ++k) {
    const float a0 = planes[k].a0, ax = planes[k].ax, ay = planes[k].ay;
    float lanes[kLanes];
    for (int i = 0; i < kLanes; ++i) lanes[i] = (a0 + ax * dx[i] + ay * dy[i]) * w[i];
    std::memcpy(base + job.layout.target[k], lanes, sizeof(lanes));
  }
}

}  // namespace gpu
