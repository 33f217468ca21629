// The pixel shader machine: runs a compiled ps.1.x program over a block of
// pixels at once, one instruction over every lane.
#pragma once

#include "shader.h"

namespace shader {

// A block is 4 x 4 pixels; lane i is pixel (i % 4, i / 4) of the block, so
// each aligned 2 x 2 quad of lanes gives screen-space differences.
constexpr int kBlockPixels = 16;

using Lanes = float[kBlockPixels];

struct PixelInput {
  float texcoord[kTextureStages][4][kBlockPixels];  // interpolated oT0..oT7 (x, y, z, w)
  float diffuse[4][kBlockPixels];      // v0, r g b a in [0, 1]
  float specular[4][kBlockPixels];     // v1
};

// Samples the texture bound to a stage for every lane in laneMask. w may be
// null for two-dimensional lookups. Writes r, g, b, a in [0, 1]; a stage with
// no texture gives (0, 0, 0, 1).
class TextureSampler {
 public:
  virtual void Sample(int stage, const float* u, const float* v, const float* w,
                      uint32_t laneMask, float (*rgba)[kBlockPixels]) = 0;

 protected:
  ~TextureSampler() = default;
};

struct PixelContext {
  const float (*constants)[4];  // kPixelConstantRegisters registers
  float bumpEnvMat[kTextureStages][4];       // per stage: 00, 01, 10, 11
  float bumpEnvLScale[kTextureStages];
  float bumpEnvLOffset[kTextureStages];
  TextureSampler* sampler;
};

// A stage the caller has already sampled at the block's own coordinates
// (every live lane): `tex` of that stage takes these texels instead.
struct PresampledStage {
  int stage = -1;
  const float (*texels)[kBlockPixels] = nullptr;
};

struct PixelOutput {
  float color[4][kBlockPixels];  // r0 when the program ends, clamped to [0, 1]
  float depth[kBlockPixels];     // written only when the program writes depth
  uint32_t liveMask;             // input lanes minus those texkill removed
};

struct PixelProgramInfo {
  uint32_t texcoordsRead;  // bit i: the program reads texture coordinate set i
  bool readsDiffuse;
  bool readsSpecular;
  bool writesDepth;
  bool mayKill;
  // The stage whose sampled alpha becomes the output alpha unchanged, or -1.
  // The pipeline may then run the alpha test on that sample first and run
  // the program only for the pixels that pass.
  int alphaStage;
  // The stage n when the whole program is tex t(n); mul r0.rgb, t(n), v0;
  // mov r0.a, t(n) (the texel shaded by the diffuse colour, its alpha as it
  // stands), which the pipeline may compute without running it; or -1.
  int modulateStage;
};

const PixelProgramInfo& GetPixelProgramInfo(const PixelProgram& program);

void RunPixelProgram(const PixelProgram& program, const PixelContext& context,
                     const PixelInput& in, uint32_t liveMask, PixelOutput* out,
                     PresampledStage presampled = {});

}  // namespace shader
