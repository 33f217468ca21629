// The pixel shader machine: each instruction runs over all lanes of a block
// before the next, on lane-wide registers, so the inner loops vectorise.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "ps_program.h"
#include "tokens.h"

namespace shader {

namespace {

constexpr int L = kBlockPixels;
using Reg = float[4][L];

// Written as max then min so the compiler uses the vector min/max
// instructions; a NaN comes out as lo.
inline float Clamp(float x, float lo, float hi) {
  float y = x > lo ? x : lo;
  return y < hi ? y : hi;
}

struct Block {
  Reg file[kPFileSize];
  Reg result[2];
  float pad[3][L];  // dot products of texm3x2pad / texm3x3pad
  int padCount = 0;
};

void ApplyModifier(uint8_t mod, float* v) {
  switch (mod) {
    case kSrcNeg:
      for (int i = 0; i < L; ++i) v[i] = -v[i];
      break;
    case kSrcBias:
      for (int i = 0; i < L; ++i) v[i] = v[i] - 0.5f;
      break;
    case kSrcBiasNeg:
      for (int i = 0; i < L; ++i) v[i] = 0.5f - v[i];
      break;
    case kSrcSign:
      for (int i = 0; i < L; ++i) v[i] = 2.0f * v[i] - 1.0f;
      break;
    case kSrcSignNeg:
      for (int i = 0; i < L; ++i) v[i] = 1.0f - 2.0f * v[i];
      break;
    case kSrcComp:
      for (int i = 0; i < L; ++i) v[i] = 1.0f - v[i];
      break;
    case kSrcX2:
      for (int i = 0; i < L; ++i) v[i] = 2.0f * v[i];
      break;
    case kSrcX2Neg:
      for (int i = 0; i < L; ++i) v[i] = -2.0f * v[i];
      break;
    default:
      break;
  }
}

void Fetch(const Block& b, const PSource& s, Reg out) {
  const Reg& reg = b.file[s.index];
  for (int c = 0; c < 4; ++c) {
    std::memcpy(out[c], reg[s.swizzle[c]], sizeof(float) * L);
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
  const float(*reg)[L] = op.coordSet != 0xFF ? in.texcoord[op.coordSet] : b.file[s.index];
  bool xyw = s.swizzle[2] == 3;
  for (int i = 0; i < L; ++i) {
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
    for (int i = 0; i < L; ++i) out[c][i] = c == 3 ? 1.0f : 0.0f;
}

void Dot3(const float (*coord)[L], const Reg t, float* d) {
  for (int i = 0; i < L; ++i)
    d[i] = coord[0][i] * t[0][i] + coord[1][i] * t[1][i] + coord[2][i] * t[2][i];
}

void Broadcast(float* lanes, float value) {
  for (int i = 0; i < L; ++i) lanes[i] = value;
}

// ps.1.0 to 1.3 texture addressing: dest t(n) at stage n.
void TextureOp(Block& b, const PixelContext& ctx, const PixelInput& in, const POp& op,
               const PresampledStage& presampled, uint32_t* live) {
  const int n = op.stage;
  const float(*tc)[L] = in.texcoord[n];
  Reg src, out;
  if (op.sources > 0) Fetch(b, op.src[0], src);
  Reg& dest = b.file[op.dest];
  switch (op.opcode) {
    case kTex:
      if (presampled.texels && presampled.stage == n)
        std::memcpy(dest, presampled.texels, sizeof(Reg));
      else
        Sample(ctx, n, tc[0], tc[1], tc[2], *live, dest);
      return;
    case kTexcoord:
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < L; ++i) dest[c][i] = Clamp(tc[c][i], 0.0f, 1.0f);
      Broadcast(dest[3], 1.0f);
      return;
    case kTexkill:
      for (int i = 0; i < L; ++i)
        if (tc[0][i] < 0.0f || tc[1][i] < 0.0f || tc[2][i] < 0.0f) *live &= ~(1u << i);
      return;
    case kTexbem:
    case kTexbeml: {
      const float* m = ctx.bumpEnvMat[n];
      float u[L], v[L];
      for (int i = 0; i < L; ++i) {
        u[i] = tc[0][i] + m[0] * src[0][i] + m[2] * src[1][i];
        v[i] = tc[1][i] + m[1] * src[0][i] + m[3] * src[1][i];
      }
      Sample(ctx, n, u, v, nullptr, *live, dest);
      if (op.opcode == kTexbeml) {
        for (int i = 0; i < L; ++i) {
          float lum = Clamp(src[2][i] * ctx.bumpEnvLScale[n] + ctx.bumpEnvLOffset[n], 0.0f, 1.0f);
          for (int c = 0; c < 3; ++c) dest[c][i] *= lum;
        }
      }
      return;
    }
    case kTexreg2ar:
      Sample(ctx, n, src[3], src[0], nullptr, *live, dest);
      return;
    case kTexreg2gb:
      Sample(ctx, n, src[1], src[2], nullptr, *live, dest);
      return;
    case kTexreg2rgb:
      Sample(ctx, n, src[0], src[1], src[2], *live, dest);
      return;
    case kTexm3x2pad:
    case kTexm3x3pad:
      if (b.padCount < 2) Dot3(tc, src, b.pad[b.padCount++]);
      for (int c = 0; c < 4; ++c) Broadcast(dest[c], 0.0f);
      return;
    case kTexdp3tex: {
      float zero[L] = {};
      Dot3(tc, src, b.pad[0]);
      Sample(ctx, n, b.pad[0], zero, nullptr, *live, dest);
      return;
    }
    case kTexdp3:
      Dot3(tc, src, b.pad[0]);
      for (int c = 0; c < 4; ++c) std::memcpy(dest[c], b.pad[0], sizeof(float) * L);
      return;
    case kTexm3x2tex:
    case kTexm3x2depth: {
      float* d0 = b.pad[0];
      float d1[L];
      if (b.padCount < 1) Broadcast(d0, 0.0f);
      Dot3(tc, src, d1);
      b.padCount = 0;
      if (op.opcode == kTexm3x2tex) {
        Sample(ctx, n, d0, d1, nullptr, *live, dest);
      } else {
        for (int i = 0; i < L; ++i) {
          float z = d1[i] == 0.0f ? 1.0f : d0[i] / d1[i];
          out[0][i] = Clamp(z, 0.0f, 1.0f);
        }
        std::memcpy(b.result[0][0], out[0], sizeof(float) * L);  // depth, picked up by Run
        for (int c = 0; c < 4; ++c) Broadcast(dest[c], 0.0f);
      }
      return;
    }
    case kTexm3x3tex:
    case kTexm3x3:
    case kTexm3x3spec:
    case kTexm3x3vspec: {
      for (int k = b.padCount; k < 2; ++k) Broadcast(b.pad[k], 0.0f);
      Dot3(tc, src, b.pad[2]);
      b.padCount = 0;
      const float* N[3] = {b.pad[0], b.pad[1], b.pad[2]};
      if (op.opcode == kTexm3x3) {
        for (int c = 0; c < 3; ++c) std::memcpy(dest[c], N[c], sizeof(float) * L);
        Broadcast(dest[3], 1.0f);
        return;
      }
      if (op.opcode == kTexm3x3tex) {
        Sample(ctx, n, N[0], N[1], N[2], *live, dest);
        return;
      }
      float e[3][L];
      if (op.opcode == kTexm3x3spec) {
        Reg eye;
        Fetch(b, op.src[1], eye);
        for (int c = 0; c < 3; ++c) std::memcpy(e[c], eye[c], sizeof(float) * L);
      } else {
        for (int c = 0; c < 3; ++c) {
          int set = n - 2 + c;
          for (int i = 0; i < L; ++i) e[c][i] = set >= 0 ? in.texcoord[set][3][i] : 0.0f;
        }
      }
      // R = 2 N (N.E) / (N.N) - E
      float r[3][L];
      for (int i = 0; i < L; ++i) {
        float ne = N[0][i] * e[0][i] + N[1][i] * e[1][i] + N[2][i] * e[2][i];
        float nn = N[0][i] * N[0][i] + N[1][i] * N[1][i] + N[2][i] * N[2][i];
        float k = nn != 0.0f ? 2.0f * ne / nn : 0.0f;
        for (int c = 0; c < 3; ++c) r[c][i] = k * N[c][i] - e[c][i];
      }
      Sample(ctx, n, r[0], r[1], r[2], *live, dest);
      return;
    }
    default:
      return;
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
          for (int i = 0; i < L; ++i) d[k][i] = Clamp(c[k][i], -8.0f, 8.0f);
      return;
    }
    case kTexkill: {
      const float(*v)[L] = op.dest < 0 ? in.texcoord[op.coordSet] : b.file[op.dest];
      for (int i = 0; i < L; ++i)
        if (v[0][i] < 0.0f || v[1][i] < 0.0f || v[2][i] < 0.0f) *live &= ~(1u << i);
      return;
    }
    case kTexdepth: {
      const Reg& r5 = b.file[kPTemp + 5];
      for (int i = 0; i < L; ++i) {
        float z = r5[1][i] == 0.0f ? 1.0f : r5[0][i] / r5[1][i];
        out->depth[i] = Clamp(z, 0.0f, 1.0f);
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
  for (int i = 0; i < L; i += 4)
    _mm_storeu_ps(to + i, _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(from + i), s), l), h));
}

// r = a op b over the lanes, for the component-wise instructions.
template <class Op>
void Lanes(const float* __restrict a, const float* __restrict b, float* __restrict r, Op op) {
  for (int i = 0; i < L; i += 4) _mm_storeu_ps(r + i, op(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
}

void Arithmetic(Block& b, const PixelContext& ctx, const POp& op, int minor, Reg r) {
  Reg scratch[3];
  const float* s[3][4];
  for (int k = 0; k < op.sources; ++k) FetchView(b, op.src[k], scratch[k], s[k]);
  // Components outside the write mask are never written, so never computed.
  const uint8_t mask = op.mask;
  switch (op.opcode) {
    case kMov:
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1) std::memcpy(r[c], s[0][c], sizeof(float) * L);
      break;
    case kAdd:
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1) Lanes(s[0][c], s[1][c], r[c], _mm_add_ps);
      break;
    case kSub:
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1) Lanes(s[0][c], s[1][c], r[c], _mm_sub_ps);
      break;
    case kMul:
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1) Lanes(s[0][c], s[1][c], r[c], _mm_mul_ps);
      break;
    case kMad:
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1)
          for (int i = 0; i < L; ++i) r[c][i] = s[0][c][i] * s[1][c][i] + s[2][c][i];
      break;
    case kLrp:
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1)
          for (int i = 0; i < L; ++i) r[c][i] = s[2][c][i] + s[0][c][i] * (s[1][c][i] - s[2][c][i]);
      break;
    case kDp3:
    case kDp4:
      for (int i = 0; i < L; ++i) {
        float d = s[0][0][i] * s[1][0][i] + s[0][1][i] * s[1][1][i] + s[0][2][i] * s[1][2][i];
        if (op.opcode == kDp4) d = d + s[0][3][i] * s[1][3][i];
        r[0][i] = r[1][i] = r[2][i] = r[3][i] = d;
      }
      break;
    case kCnd:
      if (minor < 4) {
        // The condition is r0.a as a whole, one per lane.
        for (int c = 0; c < 4; ++c)
          for (int i = 0; i < L; ++i) r[c][i] = s[0][3][i] > 0.5f ? s[1][c][i] : s[2][c][i];
      } else {
        for (int c = 0; c < 4; ++c)
          for (int i = 0; i < L; ++i) r[c][i] = s[0][c][i] > 0.5f ? s[1][c][i] : s[2][c][i];
      }
      break;
    case kCmp:
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1)
          for (int i = 0; i < L; ++i) r[c][i] = s[0][c][i] >= 0.0f ? s[1][c][i] : s[2][c][i];
      break;
    case kBem: {
      const float* m = ctx.bumpEnvMat[op.stage];
      for (int i = 0; i < L; ++i) {
        r[0][i] = s[0][0][i] + m[0] * s[1][0][i] + m[2] * s[1][1][i];
        r[1][i] = s[0][1][i] + m[1] * s[1][0][i] + m[3] * s[1][1][i];
        r[2][i] = 0.0f;
        r[3][i] = 0.0f;
      }
      break;
    }
    default:
      for (int c = 0; c < 4; ++c) Broadcast(r[c], 0.0f);
      break;
  }
}

// Restrict-qualified so the loop vectorises: the result and the register
// written never overlap.


void Write(Block& b, const POp& op, float range, Reg r) {
  Reg& d = b.file[op.dest];
  float lo = op.saturate ? 0.0f : -range, hi = op.saturate ? 1.0f : range;
  for (int c = 0; c < 4; ++c)
    if (op.mask & (1 << c)) ScaleClamp(r[c], d[c], op.scale, lo, hi);
}

}  // namespace

void RunPixelProgram(const PixelProgram& program, const PixelContext& context, const PixelInput& in,
                     uint32_t liveMask, PixelOutput* out, PresampledStage presampled) {
  Block b;
  b.padCount = 0;
  // Only the registers the program names are set up, and of those only the
  // ones it may read before writing them all need clearing.
  const uint32_t used = program.registersUsed;
  for (int r = 0; r < kPColor; ++r)
    if ((program.readFirst >> r) & 1) std::memset(b.file[r], 0, sizeof(Reg));
  for (int c = 0; c < 4; ++c) {
    if ((used >> kPColor) & 1) std::memcpy(b.file[kPColor][c], in.diffuse[c], sizeof(float) * L);
    if ((used >> (kPColor + 1)) & 1)
      std::memcpy(b.file[kPColor + 1][c], in.specular[c], sizeof(float) * L);
  }
  // Constants hold [-1, 1] in every 1.x version; def overrides the device's.
  for (int k = 0; k < kPixelConstantRegisters; ++k) {
    if (!((used >> (kPConst + k)) & 1)) continue;
    const float* value = (program.defined >> k) & 1 ? program.constants[k]
                         : context.constants        ? context.constants[k]
                                                    : nullptr;
    for (int c = 0; c < 4; ++c)
      Broadcast(b.file[kPConst + k][c], value ? Clamp(value[c], -1.0f, 1.0f) : 0.0f);
  }
  uint32_t live = liveMask & 0xFFFF;
  bool depthWritten = false;
  const float range = program.rangeMax;
  int pending = -1;  // index into program.ops of a co-issued op whose result waits
  for (size_t k = 0; k < program.ops.size(); ++k) {
    const POp& op = program.ops[k];
    if (op.texture) {
      if (program.minor >= 4) {
        TextureOp14(b, context, in, op, &live, out);
        if (op.opcode == kTexdepth) depthWritten = true;
      } else {
        TextureOp(b, context, in, op, presampled, &live);
        if (op.opcode == kTexm3x2depth) {
          std::memcpy(out->depth, b.result[0][0], sizeof(float) * L);
          depthWritten = true;
        }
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
  if (!depthWritten) (void)0;
  out->liveMask = live;
}

}  // namespace shader
