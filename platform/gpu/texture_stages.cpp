// The fixed-function texture stages, used when no pixel shader is bound.
// Each stage combines its arguments by its colour and alpha operations into
// CURRENT (or TEMP); every result is clamped to [0, 1].
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"

namespace gpu {

namespace {

constexpr int kLanes = shader::kBlockPixels;
using Color = float[4][kLanes];

bool UsesTexture(StageArg arg) { return arg.source == StageSource::kTexture; }

bool OpUsesTexture(StageOp op, const StageArg args[3]) {
  if (op == StageOp::kDisable) return false;
  if (op == StageOp::kBlendTextureAlpha || op == StageOp::kBlendTextureAlphaPm) return true;
  bool three = op == StageOp::kMultiplyAdd || op == StageOp::kLerp;
  bool one = op == StageOp::kSelectArg1, two = op == StageOp::kSelectArg2;
  if (!two && UsesTexture(args[1])) return true;
  if (!one && UsesTexture(args[2])) return true;
  return three && UsesTexture(args[0]);
}

struct Sources {
  const Color* diffuse;
  const Color* specular;
  const Color* current;
  const Color* temp;
  const Color* texture;
  const float* factor;
};

// Argument channels [c0, c1) of one argument into out.
void LoadArg(StageArg arg, const Sources& src, int c0, int c1, Color* out) {
  const Color* from = nullptr;
  switch (arg.source) {
    case StageSource::kDiffuse: from = src.diffuse; break;
    case StageSource::kCurrent: from = src.current; break;
    case StageSource::kTexture: from = src.texture; break;
    case StageSource::kSpecular: from = src.specular; break;
    case StageSource::kTemp: from = src.temp; break;
    case StageSource::kFactor: break;
  }
  for (int c = c0; c < c1; ++c) {
    int sc = arg.alphaReplicate ? 3 : c;
    for (int i = 0; i < kLanes; ++i) (*out)[c][i] = from ? (*from)[sc][i] : src.factor[sc];
    if (arg.complement)
      for (int i = 0; i < kLanes; ++i) (*out)[c][i] = 1.0f - (*out)[c][i];
  }
}

// Applies op over channels [c0, c1) of the result.
void Combine(StageOp op, const StageArg args[3], const Sources& src, int c0, int c1, Color* result) {
  Color a0, a1, a2;
  LoadArg(args[0], src, c0, c1, &a0);
  LoadArg(args[1], src, c0, c1, &a1);
  LoadArg(args[2], src, c0, c1, &a2);
  const Color& diffuse = *src.diffuse;
  const Color& texture = *src.texture;
  const Color& current = *src.current;
  for (int c = c0; c < c1; ++c) {
    float* r = (*result)[c];
    const float* x = a1[c];
    const float* y = a2[c];
    for (int i = 0; i < kLanes; ++i) {
      float v;
      switch (op) {
        case StageOp::kSelectArg1: v = x[i]; break;
        case StageOp::kSelectArg2: v = y[i]; break;
        case StageOp::kModulate: v = x[i] * y[i]; break;
        case StageOp::kModulate2x: v = 2.0f * x[i] * y[i]; break;
        case StageOp::kModulate4x: v = 4.0f * x[i] * y[i]; break;
        case StageOp::kAdd: v = x[i] + y[i]; break;
        case StageOp::kAddSigned: v = x[i] + y[i] - 0.5f; break;
        case StageOp::kAddSigned2x: v = 2.0f * (x[i] + y[i] - 0.5f); break;
        case StageOp::kSubtract: v = x[i] - y[i]; break;
        case StageOp::kAddSmooth: v = x[i] + y[i] - x[i] * y[i]; break;
        case StageOp::kBlendDiffuseAlpha:
          v = x[i] * diffuse[3][i] + y[i] * (1.0f - diffuse[3][i]);
          break;
        case StageOp::kBlendTextureAlpha:
          v = x[i] * texture[3][i] + y[i] * (1.0f - texture[3][i]);
          break;
        case StageOp::kBlendFactorAlpha:
          v = x[i] * src.factor[3] + y[i] * (1.0f - src.factor[3]);
          break;
        case StageOp::kBlendTextureAlphaPm: v = x[i] + y[i] * (1.0f - texture[3][i]); break;
        case StageOp::kBlendCurrentAlpha:
          v = x[i] * current[3][i] + y[i] * (1.0f - current[3][i]);
          break;
        case StageOp::kModulateAlphaAddColor: v = x[i] + a1[3][i] * y[i]; break;
        case StageOp::kModulateColorAddAlpha: v = x[i] * y[i] + a1[3][i]; break;
        case StageOp::kModulateInvAlphaAddColor: v = (1.0f - a1[3][i]) * y[i] + x[i]; break;
        case StageOp::kModulateInvColorAddAlpha: v = (1.0f - x[i]) * y[i] + a1[3][i]; break;
        case StageOp::kDotProduct3: {
          float d = 0.0f;
          for (int k = 0; k < 3; ++k) d += (a1[k][i] - 0.5f) * (a2[k][i] - 0.5f);
          v = 4.0f * d;
          break;
        }
        case StageOp::kMultiplyAdd: v = a0[c][i] + x[i] * y[i]; break;
        case StageOp::kLerp: v = a0[c][i] * x[i] + (1.0f - a0[c][i]) * y[i]; break;
        default: v = x[i]; break;  // unsupported ops pass their first argument
      }
      r[i] = Clamp01(v);
    }
  }
}

}  // namespace

uint32_t FixedStagesTexcoords(const TextureStages& fs) {
  uint32_t sets = 0;
  for (int s = 0; s < fs.count; ++s)
    if (fs.stage[s].textured) sets |= 1u << fs.stage[s].texcoordSet;
  return sets;
}

bool FixedStagesReadSpecular(const TextureStages& fs) {
  if (fs.specularAdd) return true;
  for (int s = 0; s < fs.count; ++s)
    for (int a = 0; a < 3; ++a)
      if (fs.stage[s].colorArg[a].source == StageSource::kSpecular ||
          fs.stage[s].alphaArg[a].source == StageSource::kSpecular)
        return true;
  return false;
}

void ShadeFixedStages(const TextureStages& fs, const SamplerState samplers[8],
                      const shader::PixelInput& in, uint32_t mask, float (*color)[kLanes]) {
  Color current, temp, texture, next;
  std::memcpy(current, in.diffuse, sizeof(current));
  std::memset(temp, 0, sizeof(temp));
  std::memset(texture, 0, sizeof(texture));
  Sources src{&in.diffuse, &in.specular, &current, &temp, &texture, fs.factor};
  for (int s = 0; s < fs.count; ++s) {
    const TextureStage& st = fs.stage[s];
    bool needsTexture = OpUsesTexture(st.colorOp, st.colorArg) ||
                        OpUsesTexture(st.alphaOp, st.alphaArg);
    // A stage that reads a missing texture passes the previous result on.
    if (needsTexture && !st.textured) continue;
    if (needsTexture) {
      const float(*tc)[kLanes] = in.texcoord[st.texcoordSet];
      SampleBlock(samplers[s], tc[0], tc[1], mask, texture);
    }
    std::memcpy(next, current, sizeof(next));
    Combine(st.colorOp, st.colorArg, src, 0, 3, &next);
    if (st.alphaOp != StageOp::kDisable) Combine(st.alphaOp, st.alphaArg, src, 3, 4, &next);
    if (st.resultToTemp)
      std::memcpy(temp, next, sizeof(temp));
    else
      std::memcpy(current, next, sizeof(current));
  }
  if (fs.specularAdd)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kLanes; ++i) current[c][i] = Clamp01(current[c][i] + in.specular[c][i]);
  std::memcpy(color, current, sizeof(current));
}

}  // namespace gpu
