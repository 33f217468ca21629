// Blade-sized triangles in perspective over the demo's 584 x 561 target, set
// up as a draw sets them up, each with planes of u/w and v/w, for the
// benchmarks of the alpha table's questions.
#pragma once

#include <random>
#include <vector>

#include "platform/gpu/pipeline.h"

struct BladeTriangles {
  std::vector<gpu::Triangle> triangles;
  std::vector<gpu::Plane> planes;  // two per triangle, from its planeOffset
};

inline BladeTriangles MakeBladeTriangles(size_t count) {
  BladeTriangles r;
  std::mt19937 rng(3);
  auto uniform = [&rng](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  const gpu::SetupState s = {gpu::Cull::kNone, {0, 0, 584, 561}};
  r.triangles.reserve(count);
  while (r.triangles.size() < count) {
    gpu::ScreenVertex v[3] = {};
    const gpu::ScreenVertex* p[3] = {&v[0], &v[1], &v[2]};
    const float x = uniform(0, 550), y = uniform(0, 500);
    for (int i = 0; i < 3; ++i) {
      v[i].x = x + uniform(0, 40);
      v[i].y = y + uniform(0, 60);
      v[i].invW = uniform(0.05f, 0.5f);
      v[i].v[0] = uniform(0, 1) * v[i].invW;
      v[i].v[1] = uniform(0, 1) * v[i].invW;
    }
    gpu::Triangle t;
    t.planeOffset = static_cast<int>(r.planes.size());
    if (gpu::SetupTriangle(p, 2, s, &t, &r.planes)) r.triangles.push_back(t);
  }
  return r;
}
