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

void BuildPixelContext(const d3d8::DeviceState& state, shader::PixelContext* ctx) {
  ctx->constants = state.psConstants;
  for (int s = 0; s < 8; ++s) {
    const DWORD* ts = state.stageStates[s];
    ctx->bumpEnvMat[s][0] = BitsToFloat(ts[D3DTSS_BUMPENVMAT00]);
    ctx->bumpEnvMat[s][1] = BitsToFloat(ts[D3DTSS_BUMPENVMAT01]);
    ctx->bumpEnvMat[s][2] = BitsToFloat(ts[D3DTSS_BUMPENVMAT10]);
    ctx->bumpEnvMat[s][3] = BitsToFloat(ts[D3DTSS_BUMPENVMAT11]);
    ctx->bumpEnvLScale[s] = BitsToFloat(ts[D3DTSS_BUMPENVLSCALE]);
    ctx->bumpEnvLOffset[s] = BitsToFloat(ts[D3DTSS_BUMPENVLOFFSET]);
  }
  ctx->sampler = nullptr;  // each worker plugs in its own
}

}  // namespace gpu
