// The fixed-function texture stages, used when no pixel shader is bound.
// Each stage combines its arguments by its colour and alpha operations into
// CURRENT (or TEMP); every result is clamped to [0, 1].
#include <cstring>

#include "pipeline.h"

namespace gpu {

namespace {

constexpr int kLanes = shader::kBlockPixels;
using Color = float[4][kLanes];

bool UsesTexture(DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; }

bool OpUsesTexture(DWORD op, const DWORD args[3]) {
  if (op == D3DTOP_DISABLE) return false;
  if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
  bool three = op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
  bool one = op == D3DTOP_SELECTARG1, two = op == D3DTOP_SELECTARG2;
  if (!two && UsesTexture(args[1])) return true;
  if (!one && UsesTexture(args[2])) return true;
  return three && UsesTexture(args[0]);
}

// NaN clamps to 0, so every later float-to-int conversion is defined.
inline float Clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

struct Sources {
  const Color* diffuse;
  const Color* specular;
  const Color* current;
  const Color* temp;
  const Color* texture;
  const float* factor;
};

// Argument channels [c0, c1) of one argument into out.
void LoadArg(DWORD arg, const Sources& src, int c0, int c1, Color* out) {
  const Color* from = nullptr;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: from = src.diffuse; break;
    case D3DTA_CURRENT: from = src.current; break;
    case D3DTA_TEXTURE: from = src.texture; break;
    case D3DTA_SPECULAR: from = src.specular; break;
    case D3DTA_TEMP: from = src.temp; break;
    default: break;
  }
  for (int c = c0; c < c1; ++c) {
    int sc = (arg & D3DTA_ALPHAREPLICATE) ? 3 : c;
    for (int i = 0; i < kLanes; ++i) (*out)[c][i] = from ? (*from)[sc][i] : src.factor[sc];
    if (arg & D3DTA_COMPLEMENT)
      for (int i = 0; i < kLanes; ++i) (*out)[c][i] = 1.0f - (*out)[c][i];
  }
}

// Applies op over channels [c0, c1) of the result.
void Combine(DWORD op, const DWORD args[3], const Sources& src, int c0, int c1, Color* result) {
  Color a0, a1, a2;
  LoadArg(args[0], src, c0, c1, &a0);
  // Argument 1 with its alpha also in the colour pass: the MODULATE*_ADD*
  // operations read it there.
  LoadArg(args[1], src, c0, 4, &a1);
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
        case D3DTOP_SELECTARG1: v = x[i]; break;
        case D3DTOP_SELECTARG2: v = y[i]; break;
        case D3DTOP_MODULATE: v = x[i] * y[i]; break;
        case D3DTOP_MODULATE2X: v = 2.0f * x[i] * y[i]; break;
        case D3DTOP_MODULATE4X: v = 4.0f * x[i] * y[i]; break;
        case D3DTOP_ADD: v = x[i] + y[i]; break;
        case D3DTOP_ADDSIGNED: v = x[i] + y[i] - 0.5f; break;
        case D3DTOP_ADDSIGNED2X: v = 2.0f * (x[i] + y[i] - 0.5f); break;
        case D3DTOP_SUBTRACT: v = x[i] - y[i]; break;
        case D3DTOP_ADDSMOOTH: v = x[i] + y[i] - x[i] * y[i]; break;
        case D3DTOP_BLENDDIFFUSEALPHA:
          v = x[i] * diffuse[3][i] + y[i] * (1.0f - diffuse[3][i]);
          break;
        case D3DTOP_BLENDTEXTUREALPHA:
          v = x[i] * texture[3][i] + y[i] * (1.0f - texture[3][i]);
          break;
        case D3DTOP_BLENDFACTORALPHA:
          v = x[i] * src.factor[3] + y[i] * (1.0f - src.factor[3]);
          break;
        case D3DTOP_BLENDTEXTUREALPHAPM: v = x[i] + y[i] * (1.0f - texture[3][i]); break;
        case D3DTOP_BLENDCURRENTALPHA:
          v = x[i] * current[3][i] + y[i] * (1.0f - current[3][i]);
          break;
        case D3DTOP_MODULATEALPHA_ADDCOLOR: v = x[i] + a1[3][i] * y[i]; break;
        case D3DTOP_MODULATECOLOR_ADDALPHA: v = x[i] * y[i] + a1[3][i]; break;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR: v = (1.0f - a1[3][i]) * y[i] + x[i]; break;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA: v = (1.0f - x[i]) * y[i] + a1[3][i]; break;
        case D3DTOP_DOTPRODUCT3: {
          float d = 0.0f;
          for (int k = 0; k < 3; ++k) d += (a1[k][i] - 0.5f) * (a2[k][i] - 0.5f);
          v = 4.0f * d;
          break;
        }
        case D3DTOP_MULTIPLYADD: v = a0[c][i] + x[i] * y[i]; break;
        case D3DTOP_LERP: v = a0[c][i] * x[i] + (1.0f - a0[c][i]) * y[i]; break;
        default: v = x[i]; break;  // unsupported ops pass their first argument
      }
      r[i] = Clamp01(v);
    }
  }
}

}  // namespace

void BuildFixedStages(const d3d8::DeviceState& state, const StageSampler samplers[8],
                      FixedStages* out) {
  FixedStages& fs = *out;
  fs = FixedStages{};
  for (int s = 0; s < 8; ++s) {
    const DWORD* ts = state.stageStates[s];
    if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    fs.colorOp[s] = ts[D3DTSS_COLOROP];
    fs.alphaOp[s] = ts[D3DTSS_ALPHAOP];
    fs.colorArg[s][0] = ts[D3DTSS_COLORARG0];
    fs.colorArg[s][1] = ts[D3DTSS_COLORARG1];
    fs.colorArg[s][2] = ts[D3DTSS_COLORARG2];
    fs.alphaArg[s][0] = ts[D3DTSS_ALPHAARG0];
    fs.alphaArg[s][1] = ts[D3DTSS_ALPHAARG1];
    fs.alphaArg[s][2] = ts[D3DTSS_ALPHAARG2];
    fs.resultArg[s] = ts[D3DTSS_RESULTARG];
    fs.texcoordSet[s] = static_cast<int>(ts[D3DTSS_TEXCOORDINDEX] & 7);
    fs.textured[s] = samplers[s].view != nullptr;
    fs.count = s + 1;
  }
  DWORD f = state.renderStates[D3DRS_TEXTUREFACTOR];
  fs.factor[0] = static_cast<float>((f >> 16) & 0xFF) / 255.0f;
  fs.factor[1] = static_cast<float>((f >> 8) & 0xFF) / 255.0f;
  fs.factor[2] = static_cast<float>(f & 0xFF) / 255.0f;
  fs.factor[3] = static_cast<float>(f >> 24) / 255.0f;
  fs.specularAdd = state.renderStates[D3DRS_SPECULARENABLE] != 0;
}

uint32_t FixedStagesTexcoords(const FixedStages& fs) {
  uint32_t sets = 0;
  for (int s = 0; s < fs.count; ++s)
    if (fs.textured[s]) sets |= 1u << fs.texcoordSet[s];
  return sets;
}

void ShadeFixedStages(const FixedStages& fs, const StageSampler samplers[8],
                      const shader::PixelInput& in, uint32_t mask, float (*color)[kLanes]) {
  Color current, temp, texture, next;
  std::memcpy(current, in.diffuse, sizeof(current));
  std::memset(temp, 0, sizeof(temp));
  std::memset(texture, 0, sizeof(texture));
  Sources src{&in.diffuse, &in.specular, &current, &temp, &texture, fs.factor};
  for (int s = 0; s < fs.count; ++s) {
    bool needsTexture = OpUsesTexture(fs.colorOp[s], fs.colorArg[s]) ||
                        OpUsesTexture(fs.alphaOp[s], fs.alphaArg[s]);
    // A stage that reads a missing texture passes the previous result on.
    if (needsTexture && !fs.textured[s]) continue;
    if (needsTexture) {
      const float(*tc)[kLanes] = in.texcoord[fs.texcoordSet[s]];
      SampleBlock(samplers[s], tc[0], tc[1], mask, texture);
    }
    std::memcpy(next, current, sizeof(next));
    Combine(fs.colorOp[s], fs.colorArg[s], src, 0, 3, &next);
    if (fs.alphaOp[s] != D3DTOP_DISABLE) Combine(fs.alphaOp[s], fs.alphaArg[s], src, 3, 4, &next);
    if (fs.resultArg[s] == D3DTA_TEMP)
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
