// The pixel shader machine: each instruction runs over all lanes of a block
// before the next, on lane-wide registers, so the inner loops vectorise.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "../common/color.h"
#include "ps_program.h"
#include "tokens.h"

namespace shader {

namespace {

using Reg = float[4][kBlockPixels];

struct Block {
  Reg file[kPFileSize];
  Reg result[2];
  float pad[3][kBlockPixels];  // dot products of texm3x2pad / texm3x3pad
  int padCount = 0;
};

void ApplyModifier(uint8_t mod, float* v) {
  switch (mod) {
    case kSrcNeg:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = -v[i];
      break;
    case kSrcBias:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = v[i] - 0.5f;
      break;
    case kSrcBiasNeg:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = 0.5f - v[i];
      break;
    case kSrcSign:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = 2.0f * v[i] - 1.0f;
      break;
    case kSrcSignNeg:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = 1.0f - 2.0f * v[i];
      break;
    case kSrcComp:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = 1.0f - v[i];
      break;
    case kSrcX2:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = 2.0f * v[i];
      break;
    case kSrcX2Neg:
      for (int i = 0; i < kBlockPixels; ++i) v[i] = -2.0f * v[i];
      break;
    default:
      break;
  }
}

void Fetch(const Block& b, const PSource& s, Reg out) {
  const Reg& reg = b.file[s.index];
  for (int c = 0; c < 4; ++c) {
    std::memcpy(out[c], reg[s.swizzle[c]], sizeof(float) * kBlockPixels);
    ApplyModifier(s.modifier, out[c]);
  }
}

// A source's components for arithmetic: read in place when the source has no
// modifier, copied into scratch and modified otherwise.
void FetchView(const Block& b, const PSource& s, Reg scratch, const float* out[4]) {
  if (s.modifier == kSrcNone) {
    const Reg& reg = b.file[s.index];
    for (int c = 0; c < 4; ++c) out[c] = reg[s.swizzle[c]];
    return;
  }
  Fetch(b, s, scratch);
  for (int c = 0; c < 4; ++c) out[c] = scratch[c];
}

// Texture coordinates of a ps.1.4 texld / texcrd source, after _dz / _dw and
// the .xyw selector.
void Coordinates(const Block& b, const PixelInput& in, const POp& op, Reg out) {
  const PSource& s = op.src[0];
  const float(*reg)[kBlockPixels] =
      op.coordSet != 0xFF ? in.texcoord[op.coordSet] : b.file[s.index];
  bool xyw = s.swizzle[2] == 3;
  for (int i = 0; i < kBlockPixels; ++i) {
    float x = reg[0][i], y = reg[1][i], z = reg[2][i], w = reg[3][i];
    if (xyw) z = w;
    float d = s.modifier == kSrcDz ? reg[2][i] : (s.modifier == kSrcDw ? w : 1.0f);
    if (d != 1.0f && d != 0.0f) {
      x /= d;
      y /= d;
      z /= d;
    }
    out[0][i] = x;
    out[1][i] = y;
    out[2][i] = z;
    out[3][i] = 1.0f;
  }
}

void Sample(const PixelContext& ctx, int stage, const float* u, const float* v, const float* w,
            uint32_t mask, Reg out) {
  if (ctx.sampler) {
    ctx.sampler->Sample(stage, u, v, w, mask, out);
    return;
  }
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < kBlockPixels; ++i) out[c][i] = c == 3 ? 1.0f : 0.0f;
}

void Dot3(const float (*coord)[kBlockPixels], const Reg t, float* d) {
  for (int i = 0; i < kBlockPixels; ++i)
    d[i] = coord[0][i] * t[0][i] + coord[1][i] * t[1][i] + coord[2][i] * t[2][i];
}

void Broadcast(float* lanes, float value) {
  for (int i = 0; i < kBlockPixels; ++i) lanes[i] = value;
}

// What a ps.1.0 to 1.3 texture instruction works on: dest t(n) at stage n,
// that stage's coordinates, and its first source when it has one.
struct TexArgs {
  int n;
  const float (*tc)[kBlockPixels];
  const Reg& src;
  Reg& dest;
};

void TexCoord(const TexArgs& a) {
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kBlockPixels; ++i) a.dest[c][i] = Clamp01(a.tc[c][i]);
  Broadcast(a.dest[3], 1.0f);
}

void TexKill(const float (*v)[kBlockPixels], uint32_t* live) {
  for (int i = 0; i < kBlockPixels; ++i)
    if (v[0][i] < 0.0f || v[1][i] < 0.0f || v[2][i] < 0.0f) *live &= ~(1u << i);
}

// texbem, and texbeml with the luminance scale on top.
void TexBump(const PixelContext& ctx, const TexArgs& a, bool luminance, uint32_t live) {
  const float* m = ctx.bumpEnvMat[a.n];
  float u[kBlockPixels], v[kBlockPixels];
  for (int i = 0; i < kBlockPixels; ++i) {
    u[i] = a.tc[0][i] + m[0] * a.src[0][i] + m[2] * a.src[1][i];
    v[i] = a.tc[1][i] + m[1] * a.src[0][i] + m[3] * a.src[1][i];
  }
  Sample(ctx, a.n, u, v, nullptr, live, a.dest);
  if (!luminance) return;
  for (int i = 0; i < kBlockPixels; ++i) {
    float lum = Clamp01(a.src[2][i] * ctx.bumpEnvLScale[a.n] + ctx.bumpEnvLOffset[a.n]);
    for (int c = 0; c < 3; ++c) a.dest[c][i] *= lum;
  }
}

// texreg2ar, texreg2gb, texreg2rgb: the source's channels as coordinates.
void TexDependent(const PixelContext& ctx, const TexArgs& a, uint16_t opcode, uint32_t live) {
  const Reg& s = a.src;
  if (opcode == kTexreg2ar)
    Sample(ctx, a.n, s[3], s[0], nullptr, live, a.dest);
  else if (opcode == kTexreg2gb)
    Sample(ctx, a.n, s[1], s[2], nullptr, live, a.dest);
  else
    Sample(ctx, a.n, s[0], s[1], s[2], live, a.dest);
}

// texm3x2pad, texm3x3pad: a row of the matrix, kept for the instruction that
// ends it.
void TexPad(Block& b, const TexArgs& a) {
  if (b.padCount < 2) Dot3(a.tc, a.src, b.pad[b.padCount++]);
  for (int c = 0; c < 4; ++c) Broadcast(a.dest[c], 0.0f);
}

// texdp3tex samples at (dot, 0); texdp3 writes the dot product.
void TexDot3(Block& b, const PixelContext& ctx, const TexArgs& a, bool sample, uint32_t live) {
  Dot3(a.tc, a.src, b.pad[0]);
  if (sample) {
    float zero[kBlockPixels] = {};
    Sample(ctx, a.n, b.pad[0], zero, nullptr, live, a.dest);
    return;
  }
  for (int c = 0; c < 4; ++c) std::memcpy(a.dest[c], b.pad[0], sizeof(float) * kBlockPixels);
}

// texm3x2tex samples at the two rows' products; texm3x2depth divides them
// into a depth, left in result[0][0] for RunPixelProgram.
void TexMatrix2(Block& b, const PixelContext& ctx, const TexArgs& a, bool depth, uint32_t live) {
  float* d0 = b.pad[0];
  float d1[kBlockPixels];
  if (b.padCount < 1) Broadcast(d0, 0.0f);
  Dot3(a.tc, a.src, d1);
  b.padCount = 0;
  if (!depth) {
    Sample(ctx, a.n, d0, d1, nullptr, live, a.dest);
    return;
  }
  for (int i = 0; i < kBlockPixels; ++i) {
    float z = d1[i] == 0.0f ? 1.0f : d0[i] / d1[i];
    b.result[0][0][i] = Clamp01(z);
  }
  for (int c = 0; c < 4; ++c) Broadcast(a.dest[c], 0.0f);
}

// The eye vector of texm3x3spec (a register) or texm3x3vspec (the w of the
// three rows' coordinates).
void EyeVector(const Block& b, const PixelInput& in, const POp& op, int n,
               float (*e)[kBlockPixels]) {
  if (op.opcode == kTexm3x3spec) {
    Reg eye;
    Fetch(b, op.src[1], eye);
    for (int c = 0; c < 3; ++c) std::memcpy(e[c], eye[c], sizeof(float) * kBlockPixels);
    return;
  }
  for (int c = 0; c < 3; ++c) {
    int set = n - 2 + c;
    for (int i = 0; i < kBlockPixels; ++i) e[c][i] = set >= 0 ? in.texcoord[set][3][i] : 0.0f;
  }
}

// Samples along the eye vector reflected about the normal N.
void TexReflect(const Block& b, const PixelContext& ctx, const PixelInput& in, const POp& op,
                const TexArgs& a, const float* const N[3], uint32_t live) {
  float e[3][kBlockPixels];
  EyeVector(b, in, op, a.n, e);
  // R = 2 N (N.E) / (N.N) - E
  float r[3][kBlockPixels];
  for (int i = 0; i < kBlockPixels; ++i) {
    float ne = N[0][i] * e[0][i] + N[1][i] * e[1][i] + N[2][i] * e[2][i];
    float nn = N[0][i] * N[0][i] + N[1][i] * N[1][i] + N[2][i] * N[2][i];
    float k = nn != 0.0f ? 2.0f * ne / nn : 0.0f;
    for (int c = 0; c < 3; ++c) r[c][i] = k * N[c][i] - e[c][i];
  }
  Sample(ctx, a.n, r[0], r[1], r[2], live, a.dest);
}

// texm3x3, texm3x3tex, texm3x3spec, texm3x3vspec: the last row of the
// matrix, then the product as a vector, a lookup or a reflected lookup.
void TexMatrix3(Block& b, const PixelContext& ctx, const PixelInput& in, const POp& op,
                const TexArgs& a, uint32_t live) {
  for (int k = b.padCount; k < 2; ++k) Broadcast(b.pad[k], 0.0f);
  Dot3(a.tc, a.src, b.pad[2]);
  b.padCount = 0;
  const float* const N[3] = {b.pad[0], b.pad[1], b.pad[2]};
  if (op.opcode == kTexm3x3) {
    for (int c = 0; c < 3; ++c) std::memcpy(a.dest[c], N[c], sizeof(float) * kBlockPixels);
    Broadcast(a.dest[3], 1.0f);
  } else if (op.opcode == kTexm3x3tex) {
    Sample(ctx, a.n, N[0], N[1], N[2], live, a.dest);
  } else {
    TexReflect(b, ctx, in, op, a, N, live);
  }
}

// ps.1.0 to 1.3 texture addressing.
void TextureOp(Block& b, const PixelContext& ctx, const PixelInput& in, const POp& op,
               const PresampledStage& presampled, uint32_t* live) {
  Reg src;
  if (op.sources > 0) Fetch(b, op.src[0], src);
  const TexArgs a = {op.stage, in.texcoord[op.stage], src, b.file[op.dest]};
  switch (op.opcode) {
    case kTex:
      if (presampled.texels && presampled.stage == a.n)
        std::memcpy(a.dest, presampled.texels, sizeof(Reg));
      else
        Sample(ctx, a.n, a.tc[0], a.tc[1], a.tc[2], *live, a.dest);
      return;
    case kTexcoord: TexCoord(a); return;
    case kTexkill: TexKill(a.tc, live); return;
    case kTexbem:
    case kTexbeml: TexBump(ctx, a, op.opcode == kTexbeml, *live); return;
    case kTexreg2ar:
    case kTexreg2gb:
    case kTexreg2rgb: TexDependent(ctx, a, op.opcode, *live); return;
    case kTexm3x2pad:
    case kTexm3x3pad: TexPad(b, a); return;
    case kTexdp3tex:
    case kTexdp3: TexDot3(b, ctx, a, op.opcode == kTexdp3tex, *live); return;
    case kTexm3x2tex:
    case kTexm3x2depth: TexMatrix2(b, ctx, a, op.opcode == kTexm3x2depth, *live); return;
    case kTexm3x3tex:
    case kTexm3x3:
    case kTexm3x3spec:
    case kTexm3x3vspec: TexMatrix3(b, ctx, in, op, a, *live); return;
    default: return;
  }
}

// ps.1.4 texture instructions.
void TextureOp14(Block& b, const PixelContext& ctx, const PixelInput& in, const POp& op,
                 uint32_t* live, PixelOutput* out) {
  switch (op.opcode) {
    case kTex: {
      Reg c;
      Coordinates(b, in, op, c);
      Sample(ctx, op.stage, c[0], c[1], c[2], *live, b.file[op.dest]);
      return;
    }
    case kTexcoord: {
      Reg c;
      Coordinates(b, in, op, c);
      Reg& d = b.file[op.dest];
      for (int k = 0; k < 4; ++k)
        if (op.mask & (1 << k))
          for (int i = 0; i < kBlockPixels; ++i) d[k][i] = Clamp(c[k][i], -8.0f, 8.0f);
      return;
    }
    case kTexkill:
      TexKill(op.dest < 0 ? in.texcoord[op.coordSet] : b.file[op.dest], live);
      return;
    case kTexdepth: {
      const Reg& r5 = b.file[kPTemp + 5];
      for (int i = 0; i < kBlockPixels; ++i) {
        float z = r5[1][i] == 0.0f ? 1.0f : r5[0][i] / r5[1][i];
        out->depth[i] = Clamp01(z);
      }
      return;
    }
    default:
      return;
  }
}

void ScaleClamp(const float* __restrict from, float* __restrict to, float scale, float lo,
                float hi) {
  // max then min in the order Clamp takes them: a NaN comes out as lo.
  const __m128 s = _mm_set1_ps(scale), l = _mm_set1_ps(lo), h = _mm_set1_ps(hi);
  for (int i = 0; i < kBlockPixels; i += 4)
    _mm_storeu_ps(to + i, _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(from + i), s), l), h));
}

// r = a op b over the lanes, for the component-wise instructions.
template <class Op>
void Lanes(const float* __restrict a, const float* __restrict b, float* __restrict r, Op op) {
  for (int i = 0; i < kBlockPixels; i += 4)
    _mm_storeu_ps(r + i, op(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
}

// Each source's four components, lane arrays read in place or modified copies.
using SourceViews = const float* [3][4];

// fn(c) for each component c of the write mask.
template <class Fn>
inline void ForEachWritten(uint8_t mask, Fn fn) {
  for (int c = 0; c < 4; ++c)
    if ((mask >> c) & 1) fn(c);
}

// mov, add, sub, mul, mad, lrp, cmp: one component at a time. Components
// outside the write mask are never written, so never computed.
void ComponentWise(uint16_t opcode, uint8_t mask, SourceViews& s, Reg r) {
  switch (opcode) {
    case kMov:
      ForEachWritten(mask,
                     [&](int c) { std::memcpy(r[c], s[0][c], sizeof(float) * kBlockPixels); });
      break;
    case kAdd:
      ForEachWritten(mask, [&](int c) { Lanes(s[0][c], s[1][c], r[c], _mm_add_ps); });
      break;
    case kSub:
      ForEachWritten(mask, [&](int c) { Lanes(s[0][c], s[1][c], r[c], _mm_sub_ps); });
      break;
    case kMul:
      ForEachWritten(mask, [&](int c) { Lanes(s[0][c], s[1][c], r[c], _mm_mul_ps); });
      break;
    case kMad:
      ForEachWritten(mask, [&](int c) {
        for (int i = 0; i < kBlockPixels; ++i) r[c][i] = s[0][c][i] * s[1][c][i] + s[2][c][i];
      });
      break;
    case kLrp:
      ForEachWritten(mask, [&](int c) {
        for (int i = 0; i < kBlockPixels; ++i)
          r[c][i] = s[2][c][i] + s[0][c][i] * (s[1][c][i] - s[2][c][i]);
      });
      break;
    case kCmp:
      ForEachWritten(mask, [&](int c) {
        for (int i = 0; i < kBlockPixels; ++i)
          r[c][i] = s[0][c][i] >= 0.0f ? s[1][c][i] : s[2][c][i];
      });
      break;
    default: break;
  }
}

// dp3, dp4: the product in every component.
void DotProduct(bool four, SourceViews& s, Reg r) {
  for (int i = 0; i < kBlockPixels; ++i) {
    float d = s[0][0][i] * s[1][0][i] + s[0][1][i] * s[1][1][i] + s[0][2][i] * s[1][2][i];
    if (four) d = d + s[0][3][i] * s[1][3][i];
    r[0][i] = r[1][i] = r[2][i] = r[3][i] = d;
  }
}

// cnd: before ps.1.4 the condition is r0.a as a whole, one per lane.
void Condition(int minor, SourceViews& s, Reg r) {
  for (int c = 0; c < 4; ++c) {
    const float* cond = s[0][minor < 4 ? 3 : c];
    for (int i = 0; i < kBlockPixels; ++i) r[c][i] = cond[i] > 0.5f ? s[1][c][i] : s[2][c][i];
  }
}

// bem: the first source's red and green moved by the bump matrix.
void Bump(const PixelContext& ctx, int stage, SourceViews& s, Reg r) {
  const float* m = ctx.bumpEnvMat[stage];
  for (int i = 0; i < kBlockPixels; ++i) {
    r[0][i] = s[0][0][i] + m[0] * s[1][0][i] + m[2] * s[1][1][i];
    r[1][i] = s[0][1][i] + m[1] * s[1][0][i] + m[3] * s[1][1][i];
    r[2][i] = 0.0f;
    r[3][i] = 0.0f;
  }
}

void Arithmetic(Block& b, const PixelContext& ctx, const POp& op, int minor, Reg r) {
  Reg scratch[3];
  SourceViews s;
  for (int k = 0; k < op.sources; ++k) FetchView(b, op.src[k], scratch[k], s[k]);
  switch (op.opcode) {
    case kMov: case kAdd: case kSub: case kMul: case kMad: case kLrp: case kCmp:
      ComponentWise(op.opcode, op.mask, s, r);
      break;
    case kDp3:
    case kDp4: DotProduct(op.opcode == kDp4, s, r); break;
    case kCnd: Condition(minor, s, r); break;
    case kBem: Bump(ctx, op.stage, s, r); break;
    default:
      for (int c = 0; c < 4; ++c) Broadcast(r[c], 0.0f);
      break;
  }
}

void Write(Block& b, const POp& op, float range, Reg r) {
  Reg& d = b.file[op.dest];
  float lo = op.saturate ? 0.0f : -range, hi = op.saturate ? 1.0f : range;
  for (int c = 0; c < 4; ++c)
    if (op.mask & (1 << c)) ScaleClamp(r[c], d[c], op.scale, lo, hi);
}

// Sets up the registers the program names: v0, v1 and the constants, and
// clears those it may read before writing them all.
void LoadRegisters(const PixelProgram& program, const PixelContext& context,
                   const PixelInput& in, Block* b) {
  const uint32_t used = program.registersUsed;
  for (int r = 0; r < kPColor; ++r)
    if ((program.readFirst >> r) & 1) std::memset(b->file[r], 0, sizeof(Reg));
  for (int c = 0; c < 4; ++c) {
    if ((used >> kPColor) & 1)
      std::memcpy(b->file[kPColor][c], in.diffuse[c], sizeof(float) * kBlockPixels);
    if ((used >> (kPColor + 1)) & 1)
      std::memcpy(b->file[kPColor + 1][c], in.specular[c], sizeof(float) * kBlockPixels);
  }
  // Constants hold [-1, 1] in every 1.x version; def overrides the device's.
  for (int k = 0; k < kPixelConstantRegisters; ++k) {
    if (!((used >> (kPConst + k)) & 1)) continue;
    const float* value = (program.defined >> k) & 1 ? program.constants[k]
                         : context.constants        ? context.constants[k]
                                                    : nullptr;
    for (int c = 0; c < 4; ++c)
      Broadcast(b->file[kPConst + k][c], value ? Clamp(value[c], -1.0f, 1.0f) : 0.0f);
  }
}

}  // namespace

void RunPixelProgram(const PixelProgram& program, const PixelContext& context, const PixelInput& in,
                     uint32_t liveMask, PixelOutput* out, PresampledStage presampled) {
  Block b;
  b.padCount = 0;
  LoadRegisters(program, context, in, &b);
  uint32_t live = liveMask & 0xFFFF;
  const float range = program.rangeMax;
  int pending = -1;  // index into program.ops of a co-issued op whose result waits
  for (size_t k = 0; k < program.ops.size(); ++k) {
    const POp& op = program.ops[k];
    if (op.texture) {
      if (program.minor >= 4) {
        TextureOp14(b, context, in, op, &live, out);
      } else {
        TextureOp(b, context, in, op, presampled, &live);
        if (op.opcode == kTexm3x2depth)
          std::memcpy(out->depth, b.result[0][0], sizeof(float) * kBlockPixels);
      }
      continue;
    }
    int slot = pending >= 0 ? 1 : 0;
    Arithmetic(b, context, op, program.minor, b.result[slot]);
    if (op.pairedWithNext) {
      pending = static_cast<int>(k);
      continue;
    }
    if (pending >= 0) {
      Write(b, program.ops[pending], range, b.result[0]);
      pending = -1;
    }
    Write(b, op, range, b.result[slot]);
  }
  if (pending >= 0) Write(b, program.ops[pending], range, b.result[0]);
  for (int c = 0; c < 4; ++c) ScaleClamp(b.file[kPTemp][c], out->color[c], 1.0f, 0.0f, 1.0f);
  out->liveMask = live;
}

}  // namespace shader
