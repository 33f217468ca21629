// The fixed-function texture stages, used when no pixel shader is bound.
// Each stage combines its arguments by its colour and alpha operations into
// CURRENT (or TEMP); every result is clamped to [0, 1].
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"

namespace gpu {

namespace {

using Color = float[4][kBlockPixels];

// Only the argument's source counts here. Whether the operation reads that argument at all is
// settled in OpUsesTexture.
bool UsesTexture(StageArg arg) { return arg.source == StageSource::kTexture; }

// Tells ShadeFixedStages whether a stage needs texels. An argument counts only if the operation
// reads it, so a texture left in an ignored argument neither triggers sampling nor causes the
// stage to be skipped. The two texture-alpha blends need texels whatever their arguments are.
bool OpUsesTexture(StageOp op, const StageArg args[3]) {
  if (op == StageOp::kDisable) return false;
  if (op == StageOp::kBlendTextureAlpha || op == StageOp::kBlendTextureAlphaPm) return true;
  bool three = op == StageOp::kMultiplyAdd || op == StageOp::kLerp;
  bool one = op == StageOp::kSelectArg1, two = op == StageOp::kSelectArg2;
  if (!two && UsesTexture(args[1])) return true;
  if (!one && UsesTexture(args[2])) return true;
  // Argument 0 is read only by the three-argument operations.
  return three && UsesTexture(args[0]);
}

// What a stage's arguments can name. The members are pointers to whole blocks, so a stage's writes
// to current, temp or texture are seen by the next stage without rebinding.
struct Sources {
  const Color* diffuse;
  const Color* specular;
  const Color* current;
  const Color* temp;
  const Color* texture;
  const float* factor;
};

// One argument, all four channels, into out.
void LoadArg(StageArg arg, const Sources& src, Color* out) {
  // Stays null for the factor, which is one colour for the whole block rather than a value per
  // lane.
  const Color* from = nullptr;
  switch (arg.source) {
    case StageSource::kDiffuse: from = src.diffuse; break;
    case StageSource::kCurrent: from = src.current; break;
    case StageSource::kTexture: from = src.texture; break;
    case StageSource::kSpecular: from = src.specular; break;
    case StageSource::kTemp: from = src.temp; break;
    case StageSource::kFactor: break;
  }
  for (int c = 0; c < 4; ++c) {
    int sc = arg.alphaReplicate ? 3 : c;
    for (int i = 0; i < kBlockPixels; ++i) (*out)[c][i] = from ? (*from)[sc][i] : src.factor[sc];
    // The complement follows alpha replication: an alpha of 0.25 with both flags gives 0.75 in all
    // four channels.
    if (arg.complement)
      for (int i = 0; i < kBlockPixels; ++i) (*out)[c][i] = 1.0f - (*out)[c][i];
  }
}

// Channel c of lane i of op over arguments a (0, 1 and 2), before clamping.
inline float CombineLane(StageOp op, const Color* a, const Sources& src, int c, int i) {
  const float x = a[1][c][i], y = a[2][c][i];
  switch (op) {
    case StageOp::kSelectArg1: return x;
    case StageOp::kSelectArg2: return y;
    case StageOp::kModulate: return x * y;
    case StageOp::kModulate2x: return 2.0f * x * y;
    case StageOp::kModulate4x: return 4.0f * x * y;
    case StageOp::kAdd: return x + y;
    // The bias lets an argument darken as well as brighten: 0.75 and 0.25 give 0.5, while 0.75 and
    // 0.5 give 0.75.
    case StageOp::kAddSigned: return x + y - 0.5f;
    case StageOp::kAddSigned2x: return 2.0f * (x + y - 0.5f);
    case StageOp::kSubtract: return x - y;
    case StageOp::kAddSmooth: return x + y - x * y;
    case StageOp::kBlendDiffuseAlpha: {
      const float w = (*src.diffuse)[3][i];
      return x * w + y * (1.0f - w);
    }
    case StageOp::kBlendTextureAlpha: {
      const float w = (*src.texture)[3][i];
      return x * w + y * (1.0f - w);
    }
    case StageOp::kBlendFactorAlpha: return x * src.factor[3] + y * (1.0f - src.factor[3]);
    // Argument 1 is added unweighted, as if already multiplied by the texture's alpha: 0.2 over
    // 0.8 at alpha 0.25 gives 0.2 + 0.6 = 0.8.
    case StageOp::kBlendTextureAlphaPm: return x + y * (1.0f - (*src.texture)[3][i]);
    case StageOp::kBlendCurrentAlpha: {
      const float w = (*src.current)[3][i];
      return x * w + y * (1.0f - w);
    }
    case StageOp::kModulateAlphaAddColor: return x + a[1][3][i] * y;
    case StageOp::kModulateColorAddAlpha: return x * y + a[1][3][i];
    case StageOp::kModulateInvAlphaAddColor: return (1.0f - a[1][3][i]) * y + x;
    case StageOp::kModulateInvColorAddAlpha: return (1.0f - x) * y + a[1][3][i];
    // Arguments hold signed vectors stored around 0.5. With (0.5, 0.5, 1) in both, the sum is 0.25
    // and the factor 4 brings it to 1. The result does not depend on c, so each channel written
    // gets the same value.
    case StageOp::kDotProduct3: {
      float d = 0.0f;
      for (int k = 0; k < 3; ++k) d += (a[1][k][i] - 0.5f) * (a[2][k][i] - 0.5f);
      return 4.0f * d;
    }
    case StageOp::kMultiplyAdd: return a[0][c][i] + x * y;
    // Argument 0 is the weight of argument 1: 0.25 gives a quarter of x and three quarters of y.
    case StageOp::kLerp: return a[0][c][i] * x + (1.0f - a[0][c][i]) * y;
    default: return x;  // unsupported ops pass their first argument
  }
}

// Applies op over channels [c0, c1) of the result.
void Combine(StageOp op, const StageArg args[3], const Sources& src, int c0, int c1,
             Color* result) {
  // All four channels are loaded even when only alpha is written, because some operations read
  // channels other than c.
  Color a[3];
  for (int k = 0; k < 3; ++k) LoadArg(args[k], src, &a[k]);
  for (int c = c0; c < c1; ++c)
    for (int i = 0; i < kBlockPixels; ++i) (*result)[c][i] = Clamp01(CombineLane(op, a, src, c, i));
}

}  // namespace

// A bit mask of coordinate sets: textured stages on sets 0 and 2 give 5. Stages sharing a set add
// its bit once.
uint32_t FixedStagesTexcoords(const TextureStages& fs) {
  uint32_t sets = 0;
  for (int s = 0; s < fs.count; ++s)
    if (fs.stage[s].textured) sets |= 1u << fs.stage[s].texcoordSet;
  return sets;
}

// Errs towards true: an argument naming specular counts even if its operation ignores it. On
// false, ShadeFixedStages reads no specular values.
bool FixedStagesReadSpecular(const TextureStages& fs) {
  if (fs.specularAdd) return true;
  for (int s = 0; s < fs.count; ++s)
    for (int a = 0; a < 3; ++a)
      if (fs.stage[s].colorArg[a].source == StageSource::kSpecular ||
          fs.stage[s].alphaArg[a].source == StageSource::kSpecular)
        return true;
  return false;
}

void ShadeFixedStages(const TextureStages& fs, const SamplerState samplers[shader::kTextureStages],
                      const SamplerPlan plans[shader::kTextureStages],
                      const shader::PixelInput& in, uint32_t mask, float (*color)[kBlockPixels]) {
  Color current, temp, texture, next;
  // The first stage finds the diffuse colour in current; temp reads as zero until a stage writes
  // it.
  std::memcpy(current, in.diffuse, sizeof(current));
  std::memset(temp, 0, sizeof(temp));
  // LoadArg copies even arguments the operation ignores, so the block must hold defined values
  // before any stage has sampled.
  std::memset(texture, 0, sizeof(texture));
  Sources src{&in.diffuse, &in.specular, &current, &temp, &texture, fs.factor};
  for (int s = 0; s < fs.count; ++s) {
    const TextureStage& st = fs.stage[s];
    bool needsTexture = OpUsesTexture(st.colorOp, st.colorArg) ||
                        OpUsesTexture(st.alphaOp, st.alphaArg);
    // A stage that reads a missing texture passes the previous result on.
    if (needsTexture && !st.textured) continue;
    if (needsTexture) {
      // The sampler goes by stage number and the coordinates by the stage's own choice, so stage 1
      // may sample its texture at set 0.
      const float(*tc)[kBlockPixels] = in.texcoord[st.texcoordSet];
      SampleBlock(samplers[s], plans[s], tc[0], tc[1], mask, texture);
    }
    // Starting from current carries its alpha through when the alpha operation is disabled, also
    // when the result goes to temp.
    std::memcpy(next, current, sizeof(next));
    // Both operations write to next while src still points at current, so the alpha operation sees
    // the stage's incoming colour and not the one just computed.
    Combine(st.colorOp, st.colorArg, src, 0, 3, &next);
    if (st.alphaOp != StageOp::kDisable) Combine(st.alphaOp, st.alphaArg, src, 3, 4, &next);
    if (st.resultToTemp)
      std::memcpy(temp, next, sizeof(temp));
    else
      std::memcpy(current, next, sizeof(current));
  }
  // Specular is added after the last stage and to colour only; alpha stays as the stages left it.
  if (fs.specularAdd)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kBlockPixels; ++i)
        current[c][i] = Clamp01(current[c][i] + in.specular[c][i]);
  // Copies all four channels, so the caller's array needs four rows. A result left in temp is not
  // returned.
  std::memcpy(color, current, sizeof(current));
}

}  // namespace gpu
