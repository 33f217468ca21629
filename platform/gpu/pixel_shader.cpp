// The pixel stage of a 4 x 4 block on every path but the modulate path:
// depth in, interpolation, the pixel machine (sampling through the block
// sampler) or the fixed texture stages, and the merge. A program whose alpha
// is one stage's sample has that stage sampled first, so the lanes the alpha
// test drops are never shaded; the demo's texel-times-diffuse program is
// then computed directly.
#include <cstring>

#include "pipeline.h"

namespace gpu {

namespace {

// What the program tex t(n); mul r0.rgb, t(n), v0; mov r0.a, t(n) gives from
// its texels.
void Modulate(const float (*texel)[kBlockPixels], const float (*diffuse)[kBlockPixels],
              uint32_t mask, shader::PixelOutput* out) {
  for (int i = 0; i < kBlockPixels; i += 4) {
    for (int c = 0; c < 3; ++c)
      _mm_storeu_ps(out->color[c] + i, TexelTimesDiffuse(_mm_loadu_ps(texel[c] + i),
                                                         _mm_loadu_ps(diffuse[c] + i)));
    _mm_storeu_ps(out->color[3] + i, Clamp01Lanes(_mm_loadu_ps(texel[3] + i)));
  }
  out->liveMask = mask;
}

// Runs the pixel program over the lanes of mask into ws->output; returns the
// lanes left after the alpha test it may run first and after texkill.
uint32_t ShadeProgram(const DrawJob& job, uint32_t mask, bool alphaPasses, WorkerState* ws) {
  const MergeState& m = job.merge;
  const int alphaStage = job.plan.sampledFirst;
  if (alphaStage >= 0) {
    const float(*tc)[kBlockPixels] = ws->input.texcoord[alphaStage];
    float texel[4][kBlockPixels];
    SampleLanes(job.samplers[alphaStage], job.plan.sampling[alphaStage], tc[0], tc[1], mask,
                texel);
    if (m.alphaTest && !alphaPasses) mask = AlphaTest(m, texel[3], mask, job.plan.wide);
    if (!mask) return 0;
    // The survivors' texels are these; the program need not fetch them again.
    if (job.plan.modulateProgram)
      Modulate(texel, ws->input.diffuse, mask, &ws->output);
    else
      shader::RunPixelProgram(*job.program, ws->context, ws->input, mask, &ws->output,
                              {alphaStage, texel});
  } else {
    shader::RunPixelProgram(*job.program, ws->context, ws->input, mask, &ws->output);
  }
  return mask & ws->output.liveMask;
}

}  // namespace

void ShadeBlock(const DrawJob& job, const Triangle& t, int bx, int by, uint32_t mask,
                uint16_t* blockMax, WorkerState* ws, bool alphaPasses) {
  uint16_t depth[kBlockPixels];
  mask = EnterShading(job, t, bx, by, mask, depth, ws);
  if (!mask) return;
  InterpolateBlock(job, t, bx, by, &ws->input);
  if (job.program) {
    mask = ShadeProgram(job, mask, alphaPasses, ws);
    if (!mask) return;
    if (job.programInfo.writesDepth) QuantizeDepth(ws->output.depth, depth, job.plan.wide);
  } else {
    ShadeFixedStages(job.stages, job.samplers, job.plan.sampling, ws->input, mask,
                     ws->output.color);
  }
  MergeShaded(job, bx, by, mask, depth, job.merge.alphaTest && !alphaPasses, blockMax, ws);
}


void BlockSampler::Sample(int stage, const float* u, const float* v, const float*,
                          uint32_t laneMask, float (*rgba)[kBlockPixels]) {
  if (stage < 0 || stage >= shader::kTextureStages) {
    for (int i = 0; i < kBlockPixels; ++i) {
      rgba[0][i] = rgba[1][i] = rgba[2][i] = 0.0f;
      rgba[3][i] = 1.0f;
    }
    return;
  }
  SampleBlock(stages[stage], plans[stage], u, v, laneMask, rgba);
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
