// The vertex shader machine. Registers start as Direct3D leaves them:
// temporaries and outputs zero, except oD0 which starts white (1, 1, 1, 1) as
// the runtime's default diffuse colour, so a shader that never writes it
// still draws lit-looking geometry; oD1 starts (0, 0, 0, 0).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "vs_program.h"
#include "tokens.h"

namespace shader {

namespace {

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

// frc gives [0, 1): a tiny negative x would round x - floor(x) up to 1.
float Fraction(float x) {
  if (!std::isfinite(x)) return std::isnan(x) ? x : 0.0f;
  float f = x - std::floor(x);
  return f < 1.0f ? f : 0x1.fffffep-1f;
}

struct Machine {
  const float (*constants)[4];
  float file[kVFileSize][4];
  int a0 = 0;

  void Fetch(const VSource& s, float v[4]) const {
    const float* reg;
    static const float kZero[4] = {0, 0, 0, 0};
    if (s.constant) {
      int index = s.index;
      if (s.relative) index += a0;
      reg = index >= 0 && index < kVertexConstantRegisters ? constants[index] : kZero;
    } else {
      reg = file[s.index];
    }
    for (int c = 0; c < 4; ++c) v[c] = reg[s.swizzle[c]];
    if (s.negate)
      for (int c = 0; c < 4; ++c) v[c] = -v[c];
  }

  // Matrix macros: row i uses the register i after the second source's.
  void FetchRow(const VSource& s, int row, float v[4]) const {
    VSource r = s;
    r.index = static_cast<int16_t>(s.index + row);
    if (!s.constant && s.index + row >= kVFileSize) r.index = s.index;  // validated away
    Fetch(r, v);
  }

  void Run(const std::vector<VOp>& ops) {
    for (const VOp& op : ops) {
      float a[4], b[4], c[4], r[4] = {0, 0, 0, 0};
      if (op.sources > 0) Fetch(op.src[0], a);
      if (op.sources > 1 && op.rows == 0) Fetch(op.src[1], b);
      if (op.sources > 2) Fetch(op.src[2], c);
      switch (op.opcode) {
        case kMov: std::memcpy(r, a, sizeof r); break;
        case kAdd: for (int i = 0; i < 4; ++i) r[i] = a[i] + b[i]; break;
        case kSub: for (int i = 0; i < 4; ++i) r[i] = a[i] - b[i]; break;
        case kMul: for (int i = 0; i < 4; ++i) r[i] = a[i] * b[i]; break;
        case kMad: for (int i = 0; i < 4; ++i) r[i] = a[i] * b[i] + c[i]; break;
        case kMin: for (int i = 0; i < 4; ++i) r[i] = a[i] < b[i] ? a[i] : b[i]; break;
        case kMax: for (int i = 0; i < 4; ++i) r[i] = a[i] >= b[i] ? a[i] : b[i]; break;
        case kSlt: for (int i = 0; i < 4; ++i) r[i] = a[i] < b[i] ? 1.0f : 0.0f; break;
        case kSge: for (int i = 0; i < 4; ++i) r[i] = a[i] >= b[i] ? 1.0f : 0.0f; break;
        case kDp3: r[0] = r[1] = r[2] = r[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; break;
        case kDp4:
          r[0] = r[1] = r[2] = r[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
          break;
        // Scalar instructions read the source's .w lane after the swizzle:
        // a replicate swizzle makes that the named component.
        case kRcp: r[0] = r[1] = r[2] = r[3] = Reciprocal(a[3]); break;
        case kRsq: r[0] = r[1] = r[2] = r[3] = ReciprocalSqrt(a[3]); break;
        case kExp: r[0] = r[1] = r[2] = r[3] = Finite(std::exp2(a[3])); break;
        case kLog: r[0] = r[1] = r[2] = r[3] = Log2Abs(a[3]); break;
        case kExpp: {
          float x = a[3];
          float f = std::floor(x);
          r[0] = Finite(std::exp2(f));
          r[1] = std::isfinite(x) ? x - f : 0.0f;
          r[2] = Finite(std::exp2(x));
          r[3] = 1.0f;
          break;
        }
        case kLogp: {
          // (exponent, mantissa in [1, 2), log2|x|, 1), as the 1.x partial log.
          float x = std::fabs(a[3]);
          if (x == 0.0f || !std::isfinite(x)) {
            float v = x == 0.0f ? -FLT_MAX : FLT_MAX;
            r[0] = r[1] = r[2] = v;
          } else {
            int e = 0;
            float m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
            r[0] = static_cast<float>(e - 1);
            r[1] = m * 2.0f;
            r[2] = std::log2(x);
          }
          r[3] = 1.0f;
          break;
        }
        case kFrc:
          for (int i = 0; i < 4; ++i) r[i] = Fraction(a[i]);
          break;
        case kLit: {
          const float kMaxPower = 127.9961f;
          float power = a[3] < -kMaxPower ? -kMaxPower : (a[3] > kMaxPower ? kMaxPower : a[3]);
          r[0] = 1.0f;
          r[1] = a[0] > 0.0f ? a[0] : 0.0f;
          r[2] = a[0] > 0.0f && a[1] > 0.0f ? Finite(std::pow(a[1], power)) : 0.0f;
          r[3] = 1.0f;
          break;
        }
        case kDst:
          r[0] = 1.0f;
          r[1] = a[1] * b[1];
          r[2] = a[2];
          r[3] = b[3];
          break;
        case kM4x4: case kM4x3: case kM3x4: case kM3x3: case kM3x2: {
          bool four = op.opcode == kM4x4 || op.opcode == kM4x3;
          for (int row = 0; row < op.rows; ++row) {
            FetchRow(op.src[1], row, b);
            float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            if (four) d = d + a[3] * b[3];
            r[row] = d;
          }
          break;
        }
        default: break;
      }
      if (op.toAddress) {
        // a0.x takes the floor; far values are pinned outside the file so
        // every relative read through them gives zero.
        float f = std::floor(r[0]);
        a0 = f >= -1024.0f && f <= 1024.0f ? static_cast<int>(f) : 4096;
        continue;
      }
      float* d = file[op.dest];
      for (int i = 0; i < 4; ++i)
        if (op.mask & (1 << i)) d[i] = r[i];
    }
  }
};

}  // namespace

void RunVertexProgram(const VertexProgram& program, const float (*constants)[4],
                      const VertexInput* in, VertexOutput* out, size_t count) {
  Machine m;
  m.constants = constants;
  for (size_t n = 0; n < count; ++n) {
    std::memset(m.file, 0, sizeof m.file);
    std::memcpy(m.file[kVInput], in[n].v, sizeof in[n].v);
    for (int c = 0; c < 4; ++c) m.file[kVDiffuse][c] = 1.0f;
    m.a0 = 0;
    m.Run(program.ops);
    VertexOutput& o = out[n];
    std::memcpy(o.position, m.file[kVPos], sizeof o.position);
    std::memcpy(o.diffuse, m.file[kVDiffuse], sizeof o.diffuse);
    std::memcpy(o.specular, m.file[kVDiffuse + 1], sizeof o.specular);
    std::memcpy(o.texcoord, m.file[kVTexcoord], sizeof o.texcoord);
    o.fog = m.file[kVFog][0];
    o.pointSize = m.file[kVPts][0];
  }
}

}  // namespace shader
