// The programmable pixel stage: the pixel machine runs per 4 x 4 block and
// samples through the block sampler.
#include <cstring>

#include "pipeline.h"

namespace gpu {

void BlockSampler::Sample(int stage, const float* u, const float* v, const float*,
                          uint32_t laneMask, float (*rgba)[shader::kBlockPixels]) {
  if (stage < 0 || stage >= 8) {
    for (int i = 0; i < shader::kBlockPixels; ++i) {
      rgba[0][i] = rgba[1][i] = rgba[2][i] = 0.0f;
      rgba[3][i] = 1.0f;
    }
    return;
  }
  SampleBlock(stages[stage], u, v, laneMask, rgba);
}

shader::PixelContext MakePixelContext(const PixelProgramState& pixel) {
  shader::PixelContext ctx{};
  ctx.constants = pixel.constants;
  std::memcpy(ctx.bumpEnvMat, pixel.bumpEnvMat, sizeof ctx.bumpEnvMat);
  std::memcpy(ctx.bumpEnvLScale, pixel.bumpEnvLScale, sizeof ctx.bumpEnvLScale);
  std::memcpy(ctx.bumpEnvLOffset, pixel.bumpEnvLOffset, sizeof ctx.bumpEnvLOffset);
  ctx.sampler = nullptr;
  return ctx;
}

}  // namespace gpu
