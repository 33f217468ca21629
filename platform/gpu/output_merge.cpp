// Output merge: alpha test on the 8-bit alpha, depth test and write on the
// 16-bit depth buffer, blending, the colour write mask, and packing into the
// back buffer's format with round-to-nearest quantization.
#include <cstring>

#include "../d3d8/pixel_formats.h"
#include "pipeline.h"
#include "simd.h"

namespace gpu {

namespace {

constexpr int kLanes = shader::kBlockPixels;

// NaN clamps to 0, so every later float-to-int conversion is defined.
inline float Clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

inline uint32_t Quantize(float x, float levels) {
  return static_cast<uint32_t>(Clamp01(x) * levels + 0.5f);
}

struct Rgba {
  float c[4];
};

void Factor(DWORD blend, const Rgba& src, const Rgba& dst, Rgba* out) {
  float* f = out->c;
  switch (blend) {
    case D3DBLEND_ZERO: f[0] = f[1] = f[2] = f[3] = 0.0f; break;
    case D3DBLEND_SRCCOLOR: *out = src; break;
    case D3DBLEND_INVSRCCOLOR:
      for (int i = 0; i < 4; ++i) f[i] = 1.0f - src.c[i];
      break;
    case D3DBLEND_SRCALPHA: f[0] = f[1] = f[2] = f[3] = src.c[3]; break;
    case D3DBLEND_INVSRCALPHA: f[0] = f[1] = f[2] = f[3] = 1.0f - src.c[3]; break;
    case D3DBLEND_DESTALPHA: f[0] = f[1] = f[2] = f[3] = dst.c[3]; break;
    case D3DBLEND_INVDESTALPHA: f[0] = f[1] = f[2] = f[3] = 1.0f - dst.c[3]; break;
    case D3DBLEND_DESTCOLOR: *out = dst; break;
    case D3DBLEND_INVDESTCOLOR:
      for (int i = 0; i < 4; ++i) f[i] = 1.0f - dst.c[i];
      break;
    case D3DBLEND_SRCALPHASAT: {
      float a = src.c[3] < 1.0f - dst.c[3] ? src.c[3] : 1.0f - dst.c[3];
      f[0] = f[1] = f[2] = a;
      f[3] = 1.0f;
      break;
    }
    default: f[0] = f[1] = f[2] = f[3] = 1.0f; break;  // ONE
  }
}

Rgba Unpack(uint32_t argb) {
  return {{static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
           static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
           static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f}};
}

}  // namespace

void BuildMergeState(const d3d8::DeviceState& state, d3d8::Device& device, MergeState* out) {
  const DWORD* rs = state.renderStates;
  MergeState& m = *out;
  m.color = device.backBuffer();
  m.depth = device.depthBuffer();
  m.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
  m.alphaFunc = rs[D3DRS_ALPHAFUNC];
  m.alphaRef = rs[D3DRS_ALPHAREF] & 0xFF;
  m.depthTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE && m.depth.values != nullptr;
  m.depthWrite = m.depthTest && rs[D3DRS_ZWRITEENABLE] != 0;
  m.depthFunc = rs[D3DRS_ZFUNC];
  m.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  m.srcBlend = rs[D3DRS_SRCBLEND];
  m.destBlend = rs[D3DRS_DESTBLEND];
  m.blendOp = rs[D3DRS_BLENDOP];
  m.colorWriteMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  if (m.blend && m.srcBlend == D3DBLEND_ONE && m.destBlend == D3DBLEND_ZERO &&
      m.blendOp == D3DBLENDOP_ADD)
    m.blend = false;
}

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
uint32_t Select(DWORD func, uint32_t less, uint32_t equal, uint32_t mask) {
  switch (func) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: return less & mask;
    case D3DCMP_EQUAL: return equal & mask;
    case D3DCMP_LESSEQUAL: return (less | equal) & mask;
    case D3DCMP_GREATER: return ~(less | equal) & mask;
    case D3DCMP_NOTEQUAL: return ~equal & mask;
    case D3DCMP_GREATEREQUAL: return ~less & mask;
    default: return mask;  // ALWAYS, and anything unknown
  }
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
  const bool wide = m.color.format != D3DFMT_R5G6B5;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 levels[4] = {wide ? _mm_set1_ps(255.0f) : _mm_set1_ps(31.0f),
                            wide ? _mm_set1_ps(255.0f) : _mm_set1_ps(63.0f),
                            wide ? _mm_set1_ps(255.0f) : _mm_set1_ps(31.0f), _mm_set1_ps(255.0f)};
  const __m128i opaque =
      _mm_set1_epi32(m.color.format == D3DFMT_X8R8G8B8 ? static_cast<int>(0xFF000000u) : 0);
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

void WriteColor(const MergeState& m, int bx, int by, const float (*color)[kLanes], uint32_t mask) {
  if (m.colorWriteMask == 0) return;
  if (!m.blend && m.colorWriteMask == 0xF) {
    WriteOpaque(m, bx, by, color, mask);
    return;
  }
  const bool wide = m.color.format != D3DFMT_R5G6B5;
  for (int i = 0; i < kLanes; ++i) {
    if (!(mask & (1u << i))) continue;
    uint8_t* row = m.color.bits + static_cast<size_t>(by + i / 4) * m.color.pitch;
    int x = bx + i % 4;
    Rgba src = {{Clamp01(color[0][i]), Clamp01(color[1][i]), Clamp01(color[2][i]),
                 Clamp01(color[3][i])}};
    uint32_t old = 0;
    if (m.blend || m.colorWriteMask != 0xF) old = d3d8::ReadPixelArgb(m.color.format, row, x);
    if (m.blend) {
      Rgba dst = Unpack(old), fs, fd;
      Factor(m.srcBlend, src, dst, &fs);
      Factor(m.destBlend, src, dst, &fd);
      for (int c = 0; c < 4; ++c) {
        float s = src.c[c] * fs.c[c], d = dst.c[c] * fd.c[c], r;
        switch (m.blendOp) {
          case D3DBLENDOP_SUBTRACT: r = s - d; break;
          case D3DBLENDOP_REVSUBTRACT: r = d - s; break;
          case D3DBLENDOP_MIN: r = src.c[c] < dst.c[c] ? src.c[c] : dst.c[c]; break;
          case D3DBLENDOP_MAX: r = src.c[c] > dst.c[c] ? src.c[c] : dst.c[c]; break;
          default: r = s + d; break;
        }
        src.c[c] = Clamp01(r);
      }
    }
    if (wide) {
      uint32_t p = Quantize(src.c[3], 255.0f) << 24 | Quantize(src.c[0], 255.0f) << 16 |
                   Quantize(src.c[1], 255.0f) << 8 | Quantize(src.c[2], 255.0f);
      if (m.colorWriteMask != 0xF) {
        uint32_t keep = 0;
        if (!(m.colorWriteMask & 1)) keep |= 0x00FF0000u;
        if (!(m.colorWriteMask & 2)) keep |= 0x0000FF00u;
        if (!(m.colorWriteMask & 4)) keep |= 0x000000FFu;
        if (!(m.colorWriteMask & 8)) keep |= 0xFF000000u;
        p = (p & ~keep) | (old & keep);
      }
      if (m.color.format == D3DFMT_X8R8G8B8) p |= 0xFF000000u;
      std::memcpy(row + 4 * x, &p, 4);
    } else {
      uint32_t r = Quantize(src.c[0], 31.0f), g = Quantize(src.c[1], 63.0f),
               b = Quantize(src.c[2], 31.0f);
      uint16_t old16;
      std::memcpy(&old16, row + 2 * x, 2);
      uint16_t p = static_cast<uint16_t>(r << 11 | g << 5 | b);
      if (m.colorWriteMask != 0xF) {
        uint16_t keep = 0;
        if (!(m.colorWriteMask & 1)) keep |= 0xF800;
        if (!(m.colorWriteMask & 2)) keep |= 0x07E0;
        if (!(m.colorWriteMask & 4)) keep |= 0x001F;
        p = static_cast<uint16_t>((p & ~keep) | (old16 & keep));
      }
      std::memcpy(row + 2 * x, &p, 2);
    }
  }
}

}  // namespace gpu
