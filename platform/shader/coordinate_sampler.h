// A sampler with no texture behind it, for running pixel programs where no
// texture matters (benchmarks, fuzzing): every lookup reads (u, v, 0.5, 1).
#pragma once

#include "ps_machine.h"

namespace shader {

class CoordinateSampler final : public TextureSampler {
 public:
  void Sample(int, const float* u, const float* v, const float*, uint32_t,
              float (*rgba)[kBlockPixels]) override {
    for (int i = 0; i < kBlockPixels; ++i) {
      rgba[0][i] = u[i];
      rgba[1][i] = v[i];
      rgba[2][i] = 0.5f;
      rgba[3][i] = 1.0f;
    }
  }
};

}  // namespace shader
