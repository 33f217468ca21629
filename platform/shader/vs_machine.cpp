// The vertex shader machine. Vertices run in groups of kGroupVertices, one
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

// Wide enough that each instruction's decoding and dispatch is shared by
// many vertices; the GPU hands out vertices 64 at a time. The register file
// is on the stack, which is small on the web.
constexpr int kGroupVertices = 16;
using Vec = float[4][kGroupVertices];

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

// A source operand: a register of the file, a constant broadcast, or scratch.
using Src = const float (*)[kGroupVertices];

// One operation over every component of every lane. The restrict-qualified
// pointers let the compiler vectorise without alias checks.
template <class F>
inline void Unary(Src a, Vec r, F f) {
  const float* __restrict x = &a[0][0];
  float* __restrict out = &r[0][0];
  for (int i = 0; i < 4 * kGroupVertices; ++i) out[i] = f(x[i]);
}

template <class F>
inline void Binary(Src a, Src b, Vec r, F f) {
  const float* __restrict x = &a[0][0];
  const float* __restrict y = &b[0][0];
  float* __restrict out = &r[0][0];
  for (int i = 0; i < 4 * kGroupVertices; ++i) out[i] = f(x[i], y[i]);
}

inline void MultiplyAdd(Src a, Src b, Src c, Vec r) {
  const float* __restrict x = &a[0][0];
  const float* __restrict y = &b[0][0];
  const float* __restrict z = &c[0][0];
  float* __restrict out = &r[0][0];
  for (int i = 0; i < 4 * kGroupVertices; ++i) out[i] = x[i] * y[i] + z[i];
}

// Scalar instructions read the source's .w lane after the swizzle (a
// replicate swizzle makes that the named component) and write all four.
template <class F>
inline void Scalar(Src a, Vec r, F f) {
  for (int i = 0; i < kGroupVertices; ++i) {
    float x = f(a[3][i]);
    r[0][i] = r[1][i] = r[2][i] = r[3][i] = x;
  }
}

void Dot(Src a, Src b, bool four, Vec r) {
  for (int i = 0; i < kGroupVertices; ++i) {
    float d = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i];
    if (four) d = d + a[3][i] * b[3][i];
    r[0][i] = r[1][i] = r[2][i] = r[3][i] = d;
  }
}

// (2^floor(x), x - floor(x), 2^x, 1); the third keeps only the 15 high
// mantissa bits, as the partial-precision hardware does.
void PartialExp(Src a, Vec r) {
  for (int i = 0; i < kGroupVertices; ++i) {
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
}

// (exponent, mantissa in [1, 2), log2|x|, 1), read off the bits.
void PartialLog(Src a, Vec r) {
  for (int i = 0; i < kGroupVertices; ++i) {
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
}

void Lighting(Src a, Vec r) {
  const float kMaxPower = 127.9961f;
  for (int i = 0; i < kGroupVertices; ++i) {
    float p = a[3][i] < -kMaxPower ? -kMaxPower : (a[3][i] > kMaxPower ? kMaxPower : a[3][i]);
    r[0][i] = 1.0f;
    r[1][i] = a[0][i] > 0.0f ? a[0][i] : 0.0f;
    r[2][i] = a[0][i] > 0.0f && a[1][i] > 0.0f ? Finite(std::pow(a[1][i], p)) : 0.0f;
    r[3][i] = 1.0f;
  }
}

void Distance(Src a, Src b, Vec r) {
  for (int i = 0; i < kGroupVertices; ++i) {
    r[0][i] = 1.0f;
    r[1][i] = a[1][i] * b[1][i];
    r[2][i] = a[2][i];
    r[3][i] = b[3][i];
  }
}

struct Machine {
  const float (*constants)[4];
  Vec file[kVFileSize];
  int a0[kGroupVertices];

  void Fetch(const VSource& s, int row, Vec v) const {
    if (s.constant && !s.relative) {
      const float* reg = constants[s.index + row];
      for (int c = 0; c < 4; ++c) {
        float x = s.negate ? -reg[s.swizzle[c]] : reg[s.swizzle[c]];
        for (int i = 0; i < kGroupVertices; ++i) v[c][i] = x;
      }
      return;
    }
    if (s.constant) {
      // c[a0.x + n]: outside the file reads zero, never memory beyond it.
      for (int i = 0; i < kGroupVertices; ++i) {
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
        for (int i = 0; i < kGroupVertices; ++i) v[c][i] = -v[c][i];
  }

  // A plain register read in place; anything else through scratch.
  Src Source(const VSource& s, int row, Vec scratch) const {
    if (!s.constant && !s.negate && s.identity) return file[s.index + row];
    Fetch(s, row, scratch);
    return scratch;
  }

  // Row i of a matrix macro uses the register i after the second source's.
  void Matrix(const VOp& op, Src a, Vec scratch, Vec r) const {
    const bool four = op.columns == 4;
    for (int row = 0; row < op.rows; ++row) {
      Src b = Source(op.src[1], row, scratch);
      for (int i = 0; i < kGroupVertices; ++i) {
        float d = a[0][i] * b[0][i] + a[1][i] * b[1][i] + a[2][i] * b[2][i];
        if (four) d = d + a[3][i] * b[3][i];
        r[row][i] = d;
      }
    }
  }

  // a0.x takes the floor; far values are pinned outside the file so every
  // relative read through them gives zero.
  void WriteAddress(const Vec r) {
    for (int i = 0; i < kGroupVertices; ++i) {
      float f = Floor(r[0][i]);
      a0[i] = f >= -1024.0f && f <= 1024.0f ? static_cast<int>(f) : 4096;
    }
  }

  void Write(const VOp& op, const Vec r) {
    Vec& d = file[op.dest];
    for (int k = 0; k < 4; ++k)
      if (op.mask & (1 << k)) std::memcpy(d[k], r[k], sizeof d[k]);
  }

  void Execute(const VOp& op, Vec sa, Vec sb, Vec sc, Vec r) const;

  void Run(const std::vector<VOp>& ops) {
    Vec sa, sb, sc, r;
    for (const VOp& op : ops) {
      Execute(op, sa, sb, sc, r);
      if (op.toAddress)
        WriteAddress(r);
      else
        Write(op, r);
    }
  }
};

// One instruction over the group into r; sa, sb and sc are scratch for
// sources that cannot be read in place.
inline void Machine::Execute(const VOp& op, Vec sa, Vec sb, Vec sc, Vec r) const {
  Src a = op.sources > 0 ? Source(op.src[0], 0, sa) : sa;
  Src b = op.sources > 1 && op.rows == 0 ? Source(op.src[1], 0, sb) : sb;
  Src c = op.sources > 2 ? Source(op.src[2], 0, sc) : sc;
  // clang-format off
  switch (op.opcode) {
    case kMov: std::memcpy(r, a, sizeof(Vec)); break;
    case kAdd: Binary(a, b, r, [](float x, float y) { return x + y; }); break;
    case kSub: Binary(a, b, r, [](float x, float y) { return x - y; }); break;
    case kMul: Binary(a, b, r, [](float x, float y) { return x * y; }); break;
    case kMad: MultiplyAdd(a, b, c, r); break;
    case kMin: Binary(a, b, r, [](float x, float y) { return x < y ? x : y; }); break;
    case kMax: Binary(a, b, r, [](float x, float y) { return x >= y ? x : y; }); break;
    case kSlt: Binary(a, b, r, [](float x, float y) { return x < y ? 1.0f : 0.0f; }); break;
    case kSge: Binary(a, b, r, [](float x, float y) { return x >= y ? 1.0f : 0.0f; }); break;
    case kFrc: Unary(a, r, [](float x) { return Fraction(x); }); break;
    case kDp3: Dot(a, b, false, r); break;
    case kDp4: Dot(a, b, true, r); break;
    case kRcp: Scalar(a, r, [](float x) { return Reciprocal(x); }); break;
    case kRsq: Scalar(a, r, [](float x) { return ReciprocalSqrt(x); }); break;
    case kExp: Scalar(a, r, [](float x) { return Finite(std::exp2(x)); }); break;
    case kLog: Scalar(a, r, [](float x) { return Log2Abs(x); }); break;
    case kExpp: PartialExp(a, r); break;
    case kLogp: PartialLog(a, r); break;
    case kLit: Lighting(a, r); break;
    case kDst: Distance(a, b, r); break;
    case kM4x4: case kM4x3: case kM3x4: case kM3x3: case kM3x2: Matrix(op, a, sb, r); break;
    default: break;
  }
  // clang-format on
}

// Registers start as Direct3D leaves them (see the top of this file).
void ClearFile(Machine* m) {
  std::memset(m->file, 0, sizeof m->file);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < kGroupVertices; ++i) m->file[kVDiffuse][c][i] = 1.0f;
}

// No flow control: every run writes the same components, so a register keeps
// zero (or oD0 white) from ClearFile wherever no run ever writes it. Only
// temporaries read before their write need clearing again for each group.
void StartGroup(const VertexProgram& program, const VertexInput* in, int n, Machine* m) {
  for (int r = 0; r < 12; ++r) {
    uint8_t mask = program.tempReadFirst[r];
    for (int c = 0; c < 4; ++c)
      if ((mask >> c) & 1)
        for (int i = 0; i < kGroupVertices; ++i) m->file[kVTemp + r][c][i] = 0.0f;
  }
  for (int r = 0; r < kVertexInputRegisters; ++r) {
    if (!((program.inputsRead >> r) & 1)) continue;
    Vec& v = m->file[kVInput + r];
    for (int i = 0; i < kGroupVertices; ++i)
      for (int c = 0; c < 4; ++c) v[c][i] = i < n ? in[i].v[r][c] : 0.0f;
  }
  for (int i = 0; i < kGroupVertices; ++i) m->a0[i] = 0;
}

// Outputs the program does not write keep their defaults.
void StoreOutput(const VertexProgram& program, const Machine& m, int lane,
                 const VertexOutput& defaults, VertexOutput* o) {
  *o = defaults;
  for (int r = 0; r < kVFileSize - kVPos; ++r) {
    if (!((program.outputsWritten >> r) & 1)) continue;
    const Vec& v = m.file[kVPos + r];
    float value[4] = {v[0][lane], v[1][lane], v[2][lane], v[3][lane]};
    int reg = kVPos + r;
    if (reg == kVPos)
      std::memcpy(o->position, value, sizeof value);
    else if (reg == kVFog)
      o->fog = value[0];
    else if (reg == kVPts)
      o->pointSize = value[0];
    else if (reg == kVDiffuse)
      std::memcpy(o->diffuse, value, sizeof value);
    else if (reg == kVDiffuse + 1)
      std::memcpy(o->specular, value, sizeof value);
    else
      std::memcpy(o->texcoord[reg - kVTexcoord], value, sizeof value);
  }
}

}  // namespace

void RunVertexProgram(const VertexProgram& program, const float (*constants)[4],
                      const VertexInput* in, VertexOutput* out, size_t count) {
  Machine m;
  m.constants = constants;
  ClearFile(&m);
  VertexOutput defaults;
  std::memset(&defaults, 0, sizeof defaults);
  for (int c = 0; c < 4; ++c) defaults.diffuse[c] = 1.0f;
  for (size_t base = 0; base < count; base += kGroupVertices) {
    int n = count - base < static_cast<size_t>(kGroupVertices) ? static_cast<int>(count - base)
                                                               : kGroupVertices;
    StartGroup(program, in + base, n, &m);
    m.Run(program.ops);
    for (int i = 0; i < n; ++i) StoreOutput(program, m, i, defaults, &out[base + i]);
  }
}

}  // namespace shader
