// The vertex shader machine. Vertices run in groups of kLanes, one
// instruction over the whole group at a time, on lane-wide registers.
//
// Registers start as Direct3D leaves them: temporaries and outputs zero,
// except oD0 which starts white (1, 1, 1, 1) as the runtime's default
// diffuse colour, so a shader that never writes it still draws lit-looking
// geometry; oD1 starts (0, 0, 0, 0).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "tokens.h"
#include "vs_program.h"

namespace shader {

namespace {

constexpr int kLanes = 8;
using Vec = float[4][kLanes];

// Infinities become the largest float, as the shader hardware has none.
inline float Finite(float x) {
  if (x == INFINITY) return FLT_MAX;
  if (x == -INFINITY) return -FLT_MAX;
  return x;
}

float Reciprocal(float x) {
  if (x == 1.0f) return 1.0f;
  if (x == 0.0f) return FLT_MAX;
  return Finite(1.0f / x);
}

float ReciprocalSqrt(float x) {
  x = std::fabs(x);
  if (x == 1.0f) return 1.0f;
  if (x == 0.0f) return FLT_MAX;
  return Finite(1.0f / std::sqrt(x));
}

float Log2Abs(float x) {
  x = std::fabs(x);
  if (x == 0.0f) return -FLT_MAX;
  return Finite(std::log2(x));
}

// floor without a library call: exact for every float, NaN and infinities
// pass through.
inline float Floor(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return x;  // already integral (or NaN)
  float t = static_cast<float>(static_cast<int32_t>(x));
  return t > x ? t - 1.0f : t;
}

// frc gives [0, 1): a tiny negative x would round x - floor(x) up to 1.
float Fraction(float x) {
  if (!std::isfinite(x)) return std::isnan(x) ? x : 0.0f;
  float f = x - Floor(x);
  return f < 1.0f ? f : 0x1.fffffep-1f;
}

// One operation over every component of every lane. The restrict-qualified
// pointers let the compiler vectorise without alias checks.
template <class F>
inline void Lanewise(const float* __restrict a, const float* __restrict b,
                     const float* __restrict c, float* __restrict r, F f) {
  for (int i = 0; i < 4 * kLanes; ++i) r[i] = f(a[i], b[i], c[i]);
}

struct Machine {
  const float (*constants)[4];
  Vec file[kVFileSize];
  int a0[kLanes];

  void Fetch(const VSource& s, int row, Vec v) const {
    if (s.constant && !s.relative) {
      const float* reg = constants[s.index + row];
      for (int c = 0; c < 4; ++c) {
        float x = s.negate ? -reg[s.swizzle[c]] : reg[s.swizzle[c]];
        for (int i = 0; i < kLanes; ++i) v[c][i] = x;
      }
      return;
    }
    if (s.constant) {
      // c[a0.x + n]: outside the file reads zero, never memory beyond it.
      for (int i = 0; i < kLanes; ++i) {
        int index = s.index + row + a0[i];
        bool inside = index >= 0 && index < kVertexConstantRegisters;
        const float* reg = constants[inside ? index : 0];
        for (int c = 0; c < 4; ++c) v[c][i] = inside ? reg[s.swizzle[c]] : 0.0f;
      }
    } else {
      const Vec& reg = file[s.index + row];
      for (int c = 0; c < 4; ++c) std::memcpy(v[c], reg[s.swizzle[c]], sizeof v[c]);
    }
    if (s.negate)
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i < kLanes; ++i) v[c][i] = -v[c][i];
  }

  // A plain register read in place; anything else through scratch.
  const float (*Source(const VSource& s, int row, Vec scratch) const)[kLanes] {
    if (!s.constant && !s.negate && s.identity) return file[s.index + row];
    Fetch(s, row, scratch);
    return scratch;
  }

  void Run(const std::vector<VOp>& ops) {
    Vec sa, sb, sc, r;
    const float(*a)[kLanes] = sa;
    const float(*b)[kLanes] = sb;
    const float(*c)[kLanes] = sc;
    for (const VOp& op : ops) {
      if (op.sources > 0) a = Source(op.src[0], 0, sa);
      if (op.sources > 1 && op.rows == 0) b = Source(op.src[1], 0, sb);
      if (op.sources > 2) c = Source(op.src[2], 0, sc);
      switch (op.opcode) {
        case kMov:
          std::memcpy(r, a, sizeof r);
          break;
#define LANEWISE(expr)                                                             \
  Lanewise(&a[0][0], &b[0][0], &c[0][0], &r[0][0], [](float x, float y, float z) { \
    (void)x, (void)y, (void)z;                                                     \
    return (expr);                                                                 \
  });                                                                              \
  break
        case kAdd:
          LANEWISE(x + y);
        case kSub:
          LANEWISE(x - y);
        case kMul:
          LANEWISE(x * y);
        case kMad:
          LANEWISE(x * y + z);
        case kMin:
          LANEWISE(x < y ? x : y);
        case kMax:
          LANEWISE(x >= y ? x : y);
        case kSlt:
          LANEWISE(x < y ? 1.0f : 0.0f);
        case kSge:
          LANEWISE(x >= y ? 1.0f : 0.0f);
        case kFrc:
          LANEWISE(Fraction(x));
#undef LANEWISE
        case kDp3:
        case kDp4:
          for (int i = 0; i < kLanes; ++i) {
            float d = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i];
            if (op.opcode == kDp4) d = d + a[3][i] * b[3][i];
            r[0][i] = r[1][i] = r[2][i] = r[3][i] = d;
          }
          break;
          // Scalar instructions read the source's .w lane after the swizzle:
          // a replicate swizzle makes that the named component.
#define SCALAR(expr)                                \
  for (int i = 0; i < kLanes; ++i) {                \
    float x = a[3][i];                              \
    r[0][i] = r[1][i] = r[2][i] = r[3][i] = (expr); \
  }                                                 \
  break
        case kRcp:
          SCALAR(Reciprocal(x));
        case kRsq:
          SCALAR(ReciprocalSqrt(x));
        case kExp:
          SCALAR(Finite(std::exp2(x)));
        case kLog:
          SCALAR(Log2Abs(x));
#undef SCALAR
        case kExpp:
          // (2^floor(x), x - floor(x), 2^x, 1); the third keeps only the
          // 15 high mantissa bits, as the partial-precision hardware does.
          for (int i = 0; i < kLanes; ++i) {
            float x = a[3][i];
            float f = Floor(x);
            r[0][i] = Finite(std::exp2(f));
            r[1][i] = std::isfinite(x) ? x - f : 0.0f;
            float e = Finite(std::exp2(x));
            uint32_t bits;
            std::memcpy(&bits, &e, 4);
            bits &= 0xFFFFFF00u;
            std::memcpy(&r[2][i], &bits, 4);
            r[3][i] = 1.0f;
          }
          break;
        case kLogp:
          // (exponent, mantissa in [1, 2), log2|x|, 1), read off the bits.
          for (int i = 0; i < kLanes; ++i) {
            float x = std::fabs(a[3][i]);
            if (x == 0.0f) {
              r[0][i] = -FLT_MAX;
              r[1][i] = 1.0f;
              r[2][i] = -FLT_MAX;
            } else {
              uint32_t bits;
              std::memcpy(&bits, &x, 4);
              r[0][i] = static_cast<float>(static_cast<int>(bits >> 23) - 127);
              uint32_t m = (bits & 0x7FFFFFu) | 0x3F800000u;
              std::memcpy(&r[1][i], &m, 4);
              r[2][i] = Log2Abs(x);
            }
            r[3][i] = 1.0f;
          }
          break;
        case kLit:
          for (int i = 0; i < kLanes; ++i) {
            const float kMaxPower = 127.9961f;
            float p =
                a[3][i] < -kMaxPower ? -kMaxPower : (a[3][i] > kMaxPower ? kMaxPower : a[3][i]);
            r[0][i] = 1.0f;
            r[1][i] = a[0][i] > 0.0f ? a[0][i] : 0.0f;
            r[2][i] = a[0][i] > 0.0f && a[1][i] > 0.0f ? Finite(std::pow(a[1][i], p)) : 0.0f;
            r[3][i] = 1.0f;
          }
          break;
        case kDst:
          for (int i = 0; i < kLanes; ++i) {
            r[0][i] = 1.0f;
            r[1][i] = a[1][i] * b[1][i];
            r[2][i] = a[2][i];
            r[3][i] = b[3][i];
          }
          break;
        case kM4x4:
        case kM4x3:
        case kM3x4:
        case kM3x3:
        case kM3x2: {
          // Row i uses the register i after the second source's.
          bool four = op.opcode == kM4x4 || op.opcode == kM4x3;
          for (int row = 0; row < op.rows; ++row) {
            b = Source(op.src[1], row, sb);
            for (int i = 0; i < kLanes; ++i) {
              float d = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i];
              if (four) d = d + a[3][i] * b[3][i];
              r[row][i] = d;
            }
          }
          break;
        }
        default:
          break;
      }
      if (op.toAddress) {
        // a0.x takes the floor; far values are pinned outside the file so
        // every relative read through them gives zero.
        for (int i = 0; i < kLanes; ++i) {
          float f = Floor(r[0][i]);
          a0[i] = f >= -1024.0f && f <= 1024.0f ? static_cast<int>(f) : 4096;
        }
        continue;
      }
      Vec& d = file[op.dest];
      for (int k = 0; k < 4; ++k)
        if (op.mask & (1 << k)) std::memcpy(d[k], r[k], sizeof d[k]);
    }
  }
};

}  // namespace

void RunVertexProgram(const VertexProgram& program, const float (*constants)[4],
                      const VertexInput* in, VertexOutput* out, size_t count) {
  Machine m;
  m.constants = constants;
  const int kOutputs = kVFileSize - kVPos;
  VertexOutput defaults;
  std::memset(&defaults, 0, sizeof defaults);
  for (int c = 0; c < 4; ++c) defaults.diffuse[c] = 1.0f;
  std::memset(m.file, 0, sizeof m.file);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < kLanes; ++i) m.file[kVDiffuse][c][i] = 1.0f;
  for (size_t base = 0; base < count; base += kLanes) {
    int n = count - base < static_cast<size_t>(kLanes) ? static_cast<int>(count - base) : kLanes;
    // No flow control: every run writes the same components, so a register
    // keeps zero (or oD0 white) from the clearing above wherever no run ever
    // writes it. Only temporaries read before their write need clearing again.
    for (int r = 0; r < 12; ++r) {
      uint8_t mask = program.tempReadFirst[r];
      for (int c = 0; c < 4; ++c)
        if ((mask >> c) & 1)
          for (int i = 0; i < kLanes; ++i) m.file[kVTemp + r][c][i] = 0.0f;
    }
    for (int r = 0; r < 16; ++r) {
      if (!((program.inputsRead >> r) & 1)) continue;
      Vec& v = m.file[kVInput + r];
      for (int i = 0; i < kLanes; ++i)
        for (int c = 0; c < 4; ++c) v[c][i] = i < n ? in[base + i].v[r][c] : 0.0f;
    }
    for (int i = 0; i < kLanes; ++i) m.a0[i] = 0;
    m.Run(program.ops);
    for (int i = 0; i < n; ++i) {
      VertexOutput& o = out[base + i];
      o = defaults;
      for (int r = 0; r < kOutputs; ++r) {
        if (!((program.outputsWritten >> r) & 1)) continue;
        const Vec& v = m.file[kVPos + r];
        float value[4] = {v[0][i], v[1][i], v[2][i], v[3][i]};
        int reg = kVPos + r;
        if (reg == kVPos)
          std::memcpy(o.position, value, sizeof value);
        else if (reg == kVFog)
          o.fog = value[0];
        else if (reg == kVPts)
          o.pointSize = value[0];
        else if (reg == kVDiffuse)
          std::memcpy(o.diffuse, value, sizeof value);
        else if (reg == kVDiffuse + 1)
          std::memcpy(o.specular, value, sizeof value);
        else
          std::memcpy(o.texcoord[reg - kVTexcoord], value, sizeof value);
      }
    }
  }
}

}  // namespace shader
