// Output merge: alpha test on the 8-bit alpha, depth test and write on the
// 16-bit depth buffer, blending, the colour write mask, and packing into the
// back buffer's format with round-to-nearest quantization.
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"
#include "simd.h"

namespace gpu {

namespace {

constexpr int kLanes = shader::kBlockPixels;

inline uint32_t Quantize(float x, float levels) {
  return static_cast<uint32_t>(Clamp01(x) * levels + 0.5f);
}

struct Rgba {
  float c[4];
};

void Factor(BlendFactor blend, const Rgba& src, const Rgba& dst, Rgba* out) {
  float* f = out->c;
  switch (blend) {
    case BlendFactor::kZero: f[0] = f[1] = f[2] = f[3] = 0.0f; break;
    case BlendFactor::kOne: f[0] = f[1] = f[2] = f[3] = 1.0f; break;
    case BlendFactor::kSrcColor: *out = src; break;
    case BlendFactor::kInvSrcColor:
      for (int i = 0; i < 4; ++i) f[i] = 1.0f - src.c[i];
      break;
    case BlendFactor::kSrcAlpha: f[0] = f[1] = f[2] = f[3] = src.c[3]; break;
    case BlendFactor::kInvSrcAlpha: f[0] = f[1] = f[2] = f[3] = 1.0f - src.c[3]; break;
    case BlendFactor::kDestAlpha: f[0] = f[1] = f[2] = f[3] = dst.c[3]; break;
    case BlendFactor::kInvDestAlpha: f[0] = f[1] = f[2] = f[3] = 1.0f - dst.c[3]; break;
    case BlendFactor::kDestColor: *out = dst; break;
    case BlendFactor::kInvDestColor:
      for (int i = 0; i < 4; ++i) f[i] = 1.0f - dst.c[i];
      break;
    case BlendFactor::kSrcAlphaSat: {
      float a = src.c[3] < 1.0f - dst.c[3] ? src.c[3] : 1.0f - dst.c[3];
      f[0] = f[1] = f[2] = a;
      f[3] = 1.0f;
      break;
    }
  }
}

Rgba Unpack(uint32_t argb) {
  Rgba r;
  UnpackArgb(argb, r.c);
  return r;
}

// Pixel x of a row of the target as A8R8G8B8.
uint32_t ReadTargetPixel(ColorFormat format, const uint8_t* row, int x) {
  if (format == ColorFormat::kR5G6B5) {
    uint16_t p;
    std::memcpy(&p, row + 2 * x, 2);
    return R5G6B5ToArgb(p);
  }
  uint32_t p;
  std::memcpy(&p, row + 4 * x, 4);
  return format == ColorFormat::kX8R8G8B8 ? p | 0xFF000000u : p;
}

}  // namespace

// 16-bit lanes hold 0..65535; SSE2 packs only signed, so the values are
// shifted down by 32768 around the pack and back after.
inline __m128i PackUnsigned16(__m128i lo, __m128i hi) {
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias));
  return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

void QuantizeDepth(const float* z, uint16_t* out) {
  const __m128 scale = _mm_set1_ps(65535.0f), half = _mm_set1_ps(0.5f);
  __m128i q[4];
  // NaN lands on 0.
  for (int r = 0; r < 4; ++r)
    q[r] = _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(Clamp01Lanes(_mm_loadu_ps(z + 4 * r)), scale), half));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), PackUnsigned16(q[0], q[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), PackUnsigned16(q[2], q[3]));
}

namespace {

// Lanes of mask where value <func> reference, given the lanes where value is
// less than and equal to the reference.
uint32_t Select(Compare func, uint32_t less, uint32_t equal, uint32_t mask) {
  switch (func) {
    case Compare::kNever: return 0;
    case Compare::kLess: return less & mask;
    case Compare::kEqual: return equal & mask;
    case Compare::kLessEqual: return (less | equal) & mask;
    case Compare::kGreater: return ~(less | equal) & mask;
    case Compare::kNotEqual: return ~equal & mask;
    case Compare::kGreaterEqual: return ~less & mask;
    case Compare::kAlways: return mask;
  }
  return mask;
}

}  // namespace

uint32_t DepthTest(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask) {
  const uint16_t* row = m.depth.values + static_cast<size_t>(by) * m.depth.pitch + bx;
  const size_t pitch = static_cast<size_t>(m.depth.pitch);
  __m128i stored[2];
  if (bx + 4 <= m.depth.width && by + 4 <= m.depth.height) {
    auto load = [](const uint16_t* p) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    stored[0] = _mm_unpacklo_epi64(load(row), load(row + pitch));
    stored[1] = _mm_unpacklo_epi64(load(row + 2 * pitch), load(row + 3 * pitch));
  } else {
    alignas(16) uint16_t lanes[kLanes] = {};
    for (int i = 0; i < kLanes; ++i)
      if (mask & (1u << i)) lanes[i] = row[(i / 4) * pitch + i % 4];
    stored[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    stored[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 8));
  }
  // Unsigned order through the signed compare: flip the top bit of both sides.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  __m128i lt[2], eq[2];
  for (int h = 0; h < 2; ++h) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + 8 * h));
    eq[h] = _mm_cmpeq_epi16(v, stored[h]);
    lt[h] = _mm_cmplt_epi16(_mm_xor_si128(v, flip), _mm_xor_si128(stored[h], flip));
  }
  return Select(m.depthFunc, LaneBits16(lt[0], lt[1]), LaneBits16(eq[0], eq[1]), mask);
}

uint32_t AlphaTest(const MergeState& m, const float* alpha, uint32_t mask) {
  const __m128 scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  const __m128i ref = _mm_set1_epi32(static_cast<int32_t>(m.alphaRef));
  __m128i lt[4], eq[4];
  for (int r = 0; r < 4; ++r) {
    __m128i a = _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(Clamp01Lanes(_mm_loadu_ps(alpha + 4 * r)), scale), half));
    lt[r] = _mm_cmplt_epi32(a, ref);
    eq[r] = _mm_cmpeq_epi32(a, ref);
  }
  return Select(m.alphaFunc, LaneBits(lt[0], lt[1], lt[2], lt[3]),
                LaneBits(eq[0], eq[1], eq[2], eq[3]), mask);
}

void WriteDepth(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask) {
  for (int j = 0; j < 4; ++j) {
    const uint32_t four = (mask >> (4 * j)) & 0xF;
    if (!four) continue;
    uint16_t* row = m.depth.values + static_cast<size_t>(by + j) * m.depth.pitch + bx;
    if (four == 0xF) {
      std::memcpy(row, depth + 4 * j, 4 * sizeof(uint16_t));
      continue;
    }
    for (int i = 0; i < 4; ++i)
      if (four & (1u << i)) row[i] = depth[4 * j + i];
  }
}

namespace {

// Colour without blending or a write mask: quantized and packed four lanes at
// a time.
void WriteOpaque(const MergeState& m, int bx, int by, const float (*color)[kLanes],
                 uint32_t mask) {
  const bool wide = m.color.format != ColorFormat::kR5G6B5;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 levels[4] = {wide ? _mm_set1_ps(255.0f) : _mm_set1_ps(31.0f),
                            wide ? _mm_set1_ps(255.0f) : _mm_set1_ps(63.0f),
                            wide ? _mm_set1_ps(255.0f) : _mm_set1_ps(31.0f), _mm_set1_ps(255.0f)};
  const __m128i opaque =
      _mm_set1_epi32(m.color.format == ColorFormat::kX8R8G8B8 ? static_cast<int>(0xFF000000u) : 0);
  for (int j = 0; j < 4; ++j) {
    const uint32_t four = (mask >> (4 * j)) & 0xF;
    if (!four) continue;
    __m128i q[4];
    for (int c = 0; c < 4; ++c)
      q[c] = _mm_cvttps_epi32(
          _mm_add_ps(_mm_mul_ps(Clamp01Lanes(_mm_loadu_ps(color[c] + 4 * j)), levels[c]), half));
    uint8_t* row = m.color.bits + static_cast<size_t>(by + j) * m.color.pitch;
    alignas(16) uint32_t p[4];
    if (wide) {
      __m128i v = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(q[3], 24), _mm_slli_epi32(q[0], 16)),
                               _mm_or_si128(_mm_slli_epi32(q[1], 8), q[2]));
      v = _mm_or_si128(v, opaque);
      if (four == 0xF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * bx), v);
        continue;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
      for (int i = 0; i < 4; ++i)
        if (four & (1u << i)) std::memcpy(row + 4 * (bx + i), &p[i], 4);
    } else {
      __m128i v = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(q[0], 11), _mm_slli_epi32(q[1], 5)),
                               q[2]);
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
      for (int i = 0; i < 4; ++i) {
        if (!(four & (1u << i))) continue;
        const uint16_t p16 = static_cast<uint16_t>(p[i]);
        std::memcpy(row + 2 * (bx + i), &p16, 2);
      }
    }
  }
}

}  // namespace

namespace {

// The blend of src over dst by the merge state's factors and operation.
Rgba Blend(const MergeState& m, const Rgba& src, const Rgba& dst) {
  Rgba fs, fd, out;
  Factor(m.srcBlend, src, dst, &fs);
  Factor(m.destBlend, src, dst, &fd);
  for (int c = 0; c < 4; ++c) {
    float s = src.c[c] * fs.c[c], d = dst.c[c] * fd.c[c], r;
    switch (m.blendOp) {
      case BlendOp::kSubtract: r = s - d; break;
      case BlendOp::kRevSubtract: r = d - s; break;
      case BlendOp::kMin: r = src.c[c] < dst.c[c] ? src.c[c] : dst.c[c]; break;
      case BlendOp::kMax: r = src.c[c] > dst.c[c] ? src.c[c] : dst.c[c]; break;
      default: r = s + d; break;  // kAdd
    }
    out.c[c] = Clamp01(r);
  }
  return out;
}

// A colour as a 32-bit pixel; channels the write mask leaves out keep old's.
uint32_t PackWide(const MergeState& m, const Rgba& c, uint32_t old) {
  uint32_t p = Quantize(c.c[3], 255.0f) << 24 | Quantize(c.c[0], 255.0f) << 16 |
               Quantize(c.c[1], 255.0f) << 8 | Quantize(c.c[2], 255.0f);
  if (m.colorWriteMask != 0xF) {
    uint32_t keep = 0;
    if (!(m.colorWriteMask & 1)) keep |= 0x00FF0000u;
    if (!(m.colorWriteMask & 2)) keep |= 0x0000FF00u;
    if (!(m.colorWriteMask & 4)) keep |= 0x000000FFu;
    if (!(m.colorWriteMask & 8)) keep |= 0xFF000000u;
    p = (p & ~keep) | (old & keep);
  }
  if (m.color.format == ColorFormat::kX8R8G8B8) p |= 0xFF000000u;
  return p;
}

// The same for R5G6B5, whose old value is the stored 16 bits.
uint16_t Pack565(const MergeState& m, const Rgba& c, uint16_t old) {
  uint32_t r = Quantize(c.c[0], 31.0f), g = Quantize(c.c[1], 63.0f), b = Quantize(c.c[2], 31.0f);
  uint16_t p = static_cast<uint16_t>(r << 11 | g << 5 | b);
  if (m.colorWriteMask != 0xF) {
    uint16_t keep = 0;
    if (!(m.colorWriteMask & 1)) keep |= 0xF800;
    if (!(m.colorWriteMask & 2)) keep |= 0x07E0;
    if (!(m.colorWriteMask & 4)) keep |= 0x001F;
    p = static_cast<uint16_t>((p & ~keep) | (old & keep));
  }
  return p;
}

}  // namespace

void WriteColor(const MergeState& m, int bx, int by, const float (*color)[kLanes], uint32_t mask) {
  if (m.colorWriteMask == 0) return;
  if (!m.blend && m.colorWriteMask == 0xF) {
    WriteOpaque(m, bx, by, color, mask);
    return;
  }
  const bool wide = m.color.format != ColorFormat::kR5G6B5;
  for (int i = 0; i < kLanes; ++i) {
    if (!(mask & (1u << i))) continue;
    uint8_t* row = m.color.bits + static_cast<size_t>(by + i / 4) * m.color.pitch;
    int x = bx + i % 4;
    Rgba src = {{Clamp01(color[0][i]), Clamp01(color[1][i]), Clamp01(color[2][i]),
                 Clamp01(color[3][i])}};
    const uint32_t old = ReadTargetPixel(m.color.format, row, x);
    if (m.blend) src = Blend(m, src, Unpack(old));
    if (wide) {
      const uint32_t p = PackWide(m, src, old);
      std::memcpy(row + 4 * x, &p, 4);
    } else {
      uint16_t old16;
      std::memcpy(&old16, row + 2 * x, 2);
      const uint16_t p = Pack565(m, src, old16);
      std::memcpy(row + 2 * x, &p, 2);
    }
  }
}

}  // namespace gpu
