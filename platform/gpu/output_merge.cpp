// Output merge: alpha test on the 8-bit alpha, depth test and write on the
// 16-bit depth buffer, blending, the colour write mask, and packing into the
// back buffer's format with round-to-nearest quantization. A draw's blocks
// go through one routine chosen for its merge state: the opaque write to a
// 32-bit target, the common case, has one of its own at either vector width
// that keeps the block in registers from the alpha test to the stores.
#include <algorithm>
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"
#include "simd.h"

namespace gpu {

namespace {

inline uint32_t Quantize(float x, float levels) {
  return static_cast<uint32_t>(Clamp01(x) * levels + 0.5f);
}

// The same over four and eight lanes; NaN lands on 0.
inline __m128i QuantizeLanes(const float* x, __m128 levels) {
  return QuantizeUnitLanes(_mm_loadu_ps(x), levels);
}
GRASS_AVX2 inline __m256i QuantizeLanesWide(const float* x, __m256 levels) {
  return QuantizeUnitLanesWide(LoadHalvesWide(x), levels);
}

// Quantized channels as A8R8G8B8 pixels, four at a time (eight:
// Pack8888Wide).
inline __m128i Pack8888(__m128i a, __m128i r, __m128i g, __m128i b) {
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a, 24), _mm_slli_epi32(r, 16)),
                      _mm_or_si128(_mm_slli_epi32(g, 8), b));
}

inline bool BlockInside(int bx, int by, int width, int height) {
  return bx + 4 <= width && by + 4 <= height;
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

namespace {

GRASS_AVX2 void QuantizeDepthLanesWide(const float* z, uint16_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      QuantizeDepthWide(LoadHalvesWide(z), LoadHalvesWide(z + 8)));
}

}  // namespace

void QuantizeDepth(const float* z, uint16_t* out, bool wide) {
  if (wide) return QuantizeDepthLanesWide(z, out);
  const __m128 scale = _mm_set1_ps(65535.0f);
  __m128i q[4];
  for (int r = 0; r < 4; ++r) q[r] = QuantizeLanes(z + 4 * r, scale);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), PackUnsigned16(q[0], q[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), PackUnsigned16(q[2], q[3]));
}

namespace {

// The stored depth of a block inside the target: rows 0 and 1, then 2 and 3.
inline void LoadDepthBlock(const uint16_t* row, size_t pitch, __m128i s[2]) {
  auto load = [](const uint16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  };
  s[0] = _mm_unpacklo_epi64(load(row), load(row + pitch));
  s[1] = _mm_unpacklo_epi64(load(row + 2 * pitch), load(row + 3 * pitch));
}

// Lanes of mask whose depth v <func> the stored s, eight lanes a vector.
inline uint32_t DepthPasses(Compare func, const __m128i v[2], const __m128i s[2], uint32_t mask) {
  // Unsigned order through the signed compare: flip the top bit of both sides.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  __m128i lt[2], eq[2];
  for (int h = 0; h < 2; ++h) {
    eq[h] = _mm_cmpeq_epi16(v[h], s[h]);
    lt[h] = _mm_cmplt_epi16(_mm_xor_si128(v[h], flip), _mm_xor_si128(s[h], flip));
  }
  return Select(func, LaneBits16(lt[0], lt[1]), LaneBits16(eq[0], eq[1]), mask);
}

// The greatest of the sixteen depths of a and b.
inline uint16_t Farthest(__m128i a, __m128i b) { return GreatestU16(MaxU16(a, b)); }

}  // namespace

uint32_t DepthTest(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask) {
  const uint16_t* row = m.depth.values + static_cast<size_t>(by) * m.depth.pitch + bx;
  const size_t pitch = static_cast<size_t>(m.depth.pitch);
  __m128i stored[2];
  if (BlockInside(bx, by, m.depth.width, m.depth.height)) {
    LoadDepthBlock(row, pitch, stored);
  } else {
    alignas(16) uint16_t lanes[kBlockPixels] = {};
    for (int i = 0; i < kBlockPixels; ++i)
      if (mask & (1u << i)) lanes[i] = row[(i / 4) * pitch + i % 4];
    stored[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    stored[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 8));
  }
  const __m128i v[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + 8))};
  return DepthPasses(m.depthFunc, v, stored, mask);
}

uint16_t MaxStoredDepth(const DepthTarget& d, int bx, int by) {
  if (BlockInside(bx, by, d.width, d.height)) {
    __m128i s[2];
    LoadDepthBlock(d.values + static_cast<size_t>(by) * d.pitch + bx,
                   static_cast<size_t>(d.pitch), s);
    return Farthest(s[0], s[1]);
  }
  uint16_t m = 0;
  for (int y = by; y < std::min(by + 4, d.height); ++y)
    for (int x = bx; x < std::min(bx + 4, d.width); ++x)
      m = std::max(m, d.values[static_cast<size_t>(y) * d.pitch + x]);
  return m;
}

namespace {

// Lanes of mask whose quantized alpha, four lanes a row or eight a vector,
// passes the test.
inline uint32_t AlphaPasses(const MergeState& m, const __m128i q[4], uint32_t mask) {
  const __m128i ref = _mm_set1_epi32(static_cast<int32_t>(m.alphaRef));
  __m128i lt[4], eq[4];
  for (int r = 0; r < 4; ++r) {
    lt[r] = _mm_cmplt_epi32(q[r], ref);
    eq[r] = _mm_cmpeq_epi32(q[r], ref);
  }
  return Select(m.alphaFunc, LaneBits(lt[0], lt[1], lt[2], lt[3]),
                LaneBits(eq[0], eq[1], eq[2], eq[3]), mask);
}
GRASS_AVX2 inline uint32_t LaneBitsWide(__m256i x) {
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(x)));
}
GRASS_AVX2 inline uint32_t AlphaPassesWide(const MergeState& m, const __m256i q[2], uint32_t mask) {
  const __m256i ref = _mm256_set1_epi32(static_cast<int32_t>(m.alphaRef));
  uint32_t lt = 0, eq = 0;
  for (int h = 0; h < 2; ++h) {
    lt |= LaneBitsWide(_mm256_cmpgt_epi32(ref, q[h])) << (8 * h);
    eq |= LaneBitsWide(_mm256_cmpeq_epi32(q[h], ref)) << (8 * h);
  }
  return Select(m.alphaFunc, lt, eq, mask);
}

GRASS_AVX2 uint32_t AlphaTestWide(const MergeState& m, const float* alpha, uint32_t mask) {
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256i q[2] = {QuantizeLanesWide(alpha, scale), QuantizeLanesWide(alpha + 8, scale)};
  return AlphaPassesWide(m, q, mask);
}

}  // namespace

uint32_t AlphaTest(const MergeState& m, const float* alpha, uint32_t mask, bool wide) {
  if (wide) return AlphaTestWide(m, alpha, mask);
  const __m128 scale = _mm_set1_ps(255.0f);
  __m128i q[4];
  for (int r = 0; r < 4; ++r) q[r] = QuantizeLanes(alpha + 4 * r, scale);
  return AlphaPasses(m, q, mask);
}

namespace {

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

// Colour without blending or a write mask: quantized and packed four lanes at
// a time, stored lane by lane where the block may reach past the target.
void WriteOpaque(const MergeState& m, int bx, int by, const float (*color)[kBlockPixels],
                 uint32_t mask) {
  const bool pixel32 = m.color.format != ColorFormat::kR5G6B5;  // else 16-bit
  const __m128 levels[4] = {pixel32 ? _mm_set1_ps(255.0f) : _mm_set1_ps(31.0f),
                            pixel32 ? _mm_set1_ps(255.0f) : _mm_set1_ps(63.0f),
                            pixel32 ? _mm_set1_ps(255.0f) : _mm_set1_ps(31.0f),
                            _mm_set1_ps(255.0f)};
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(OpaqueBits(m.color.format)));
  for (int j = 0; j < 4; ++j) {
    const uint32_t four = (mask >> (4 * j)) & 0xF;
    if (!four) continue;
    __m128i q[4];
    for (int c = 0; c < 4; ++c) q[c] = QuantizeLanes(color[c] + 4 * j, levels[c]);
    uint8_t* row = m.color.bits + static_cast<size_t>(by + j) * m.color.pitch;
    alignas(16) uint32_t p[4];
    if (pixel32) {
      const __m128i v = _mm_or_si128(Pack8888(q[3], q[0], q[1], q[2]), opaque);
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
uint32_t Pack32(const MergeState& m, const Rgba& c, uint32_t old) {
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

void WriteColor(const MergeState& m, int bx, int by, const float (*color)[kBlockPixels],
                uint32_t mask) {
  if (m.colorWriteMask == 0) return;
  if (!m.blend && m.colorWriteMask == 0xF) {
    WriteOpaque(m, bx, by, color, mask);
    return;
  }
  const bool pixel32 = m.color.format != ColorFormat::kR5G6B5;
  for (int i = 0; i < kBlockPixels; ++i) {
    if (!(mask & (1u << i))) continue;
    uint8_t* row = m.color.bits + static_cast<size_t>(by + i / 4) * m.color.pitch;
    int x = bx + i % 4;
    Rgba src = {{Clamp01(color[0][i]), Clamp01(color[1][i]), Clamp01(color[2][i]),
                 Clamp01(color[3][i])}};
    const uint32_t old = ReadTargetPixel(m.color.format, row, x);
    if (m.blend) src = Blend(m, src, Unpack(old));
    if (pixel32) {
      const uint32_t p = Pack32(m, src, old);
      std::memcpy(row + 4 * x, &p, 4);
    } else {
      uint16_t old16;
      std::memcpy(&old16, row + 2 * x, 2);
      const uint16_t p = Pack565(m, src, old16);
      std::memcpy(row + 2 * x, &p, 2);
    }
  }
}

// Any merge state, one stage after the other.
template <bool kWide>
uint32_t MergeGeneral(const MergeState& m, const MergeBlock& b) {
  uint32_t mask = b.mask;
  if (b.testAlpha) mask = AlphaTest(m, b.color[3], mask, kWide);
  if (b.testDepth) mask = DepthTest(m, b.bx, b.by, b.depth, mask);
  if (!mask) return 0;
  if (m.depthWrite) {
    WriteDepth(m, b.bx, b.by, b.depth, mask);
    if (b.farthest) *b.farthest = MaxStoredDepth(m.depth, b.bx, b.by);
  }
  WriteColor(m, b.bx, b.by, b.color, mask);
  return mask;
}

// Whether the opaque routines may read and write the block's whole 4 x 4 in
// both targets; those at the right and bottom edges may reach past them.
bool WholeBlockInside(const MergeState& m, const MergeBlock& b) {
  const bool depth = b.testDepth || m.depthWrite;
  return BlockInside(b.bx, b.by, m.color.width, m.color.height) &&
         (!depth || BlockInside(b.bx, b.by, m.depth.width, m.depth.height));
}

// The depth test when asked and the depth write of a block inside the
// target, four lanes a row: the rows are read once, the lanes left out keep
// their stored value, and the block's farthest depth comes from the rows as
// written. Returns the lanes that pass.
uint32_t DepthInPlace(const MergeState& m, const MergeBlock& b, uint32_t mask) {
  const size_t pitch = static_cast<size_t>(m.depth.pitch);
  uint16_t* row = m.depth.values + static_cast<size_t>(b.by) * pitch + b.bx;
  __m128i s[2];
  LoadDepthBlock(row, pitch, s);
  const __m128i v[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.depth)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.depth + 8))};
  if (b.testDepth) mask = DepthPasses(m.depthFunc, v, s, mask);
  if (!mask || !m.depthWrite) return mask;
  const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  for (int h = 0; h < 2; ++h) {
    const __m128i lanes = _mm_set1_epi16(static_cast<short>((mask >> (8 * h)) & 0xFF));
    const __m128i write = _mm_cmpeq_epi16(_mm_and_si128(lanes, bits), bits);
    s[h] = _mm_or_si128(_mm_and_si128(write, v[h]), _mm_andnot_si128(write, s[h]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * h * pitch), s[h]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + (2 * h + 1) * pitch),
                     _mm_srli_si128(s[h], 8));
  }
  if (b.farthest) *b.farthest = Farthest(s[0], s[1]);
  return mask;
}

// The opaque write of a block inside a 32-bit target, a row at a time; alpha
// is already quantized.
void ColorInPlace(const MergeState& m, const MergeBlock& b, const __m128i alpha[4],
                  uint32_t mask) {
  const __m128 levels = _mm_set1_ps(255.0f);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(OpaqueBits(m.color.format)));
  for (int j = 0; j < 4; ++j) {
    const uint32_t four = (mask >> (4 * j)) & 0xF;
    if (!four) continue;
    __m128i v = Pack8888(alpha[j], QuantizeLanes(b.color[0] + 4 * j, levels),
                         QuantizeLanes(b.color[1] + 4 * j, levels),
                         QuantizeLanes(b.color[2] + 4 * j, levels));
    v = _mm_or_si128(v, opaque);
    auto* p = reinterpret_cast<__m128i*>(m.color.bits +
                                         static_cast<size_t>(b.by + j) * m.color.pitch + 4 * b.bx);
    if (four != 0xF) {
      const __m128i write = RowMask(four);
      v = _mm_or_si128(_mm_and_si128(write, v), _mm_andnot_si128(write, _mm_loadu_si128(p)));
    }
    _mm_storeu_si128(p, v);
  }
}

// No blending, every channel written, a 32-bit target: the alpha test reads
// the alpha the colour write packs.
uint32_t MergeOpaque(const MergeState& m, const MergeBlock& b) {
  if (!WholeBlockInside(m, b)) return MergeGeneral<false>(m, b);
  const __m128 levels = _mm_set1_ps(255.0f);
  __m128i alpha[4];
  for (int r = 0; r < 4; ++r) alpha[r] = QuantizeLanes(b.color[3] + 4 * r, levels);
  uint32_t mask = b.mask;
  if (b.testAlpha) mask = AlphaPasses(m, alpha, mask);
  if (mask && (b.testDepth || m.depthWrite)) mask = DepthInPlace(m, b, mask);
  if (!mask) return 0;
  ColorInPlace(m, b, alpha, mask);
  return mask;
}

// The same two rows (eight lanes) at a time.
GRASS_AVX2 uint32_t DepthInPlaceWide(const MergeState& m, const MergeBlock& b, uint32_t mask) {
  return TestAndWriteDepthWide(m, b.bx, b.by,
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.depth)),
                               b.testDepth, mask, b.farthest);
}

GRASS_AVX2 void ColorInPlaceWide(const MergeState& m, const MergeBlock& b, const __m256i alpha[2],
                                 uint32_t mask) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(OpaqueBits(m.color.format)));
  for (int h = 0; h < 2; ++h) {
    const uint32_t eight = (mask >> (8 * h)) & 0xFF;
    if (!eight) continue;
    const int i = 8 * h;
    const __m256 rgb[3] = {LoadHalvesWide(b.color[0] + i), LoadHalvesWide(b.color[1] + i),
                           LoadHalvesWide(b.color[2] + i)};
    StoreColorWide(m.color, b.bx, b.by + 2 * h, eight, alpha[h], rgb, opaque);
  }
}

GRASS_AVX2 uint32_t MergeOpaqueWide(const MergeState& m, const MergeBlock& b) {
  if (!WholeBlockInside(m, b)) return MergeGeneral<true>(m, b);
  const __m256 levels = _mm256_set1_ps(255.0f);
  const __m256i alpha[2] = {QuantizeLanesWide(b.color[3], levels),
                            QuantizeLanesWide(b.color[3] + 8, levels)};
  uint32_t mask = b.mask;
  if (b.testAlpha) mask = AlphaPassesWide(m, alpha, mask);
  if (mask && (b.testDepth || m.depthWrite)) mask = DepthInPlaceWide(m, b, mask);
  if (!mask) return 0;
  ColorInPlaceWide(m, b, alpha, mask);
  return mask;
}

}  // namespace

GRASS_AVX2 uint32_t MergeDepthAtEdgeWide(const MergeState& m, int bx, int by, __m256i depth,
                                         uint32_t mask, uint16_t* farthest) {
  uint16_t lanes[kBlockPixels];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), depth);
  mask = DepthTest(m, bx, by, lanes, mask);
  if (mask && m.depthWrite) {
    WriteDepth(m, bx, by, lanes, mask);
    if (farthest) *farthest = MaxStoredDepth(m.depth, bx, by);
  }
  return mask;
}

bool WritesOpaque(const MergeState& m) { return !m.blend && m.colorWriteMask == 0xF; }

MergeRoutine ChooseMergeRoutine(const MergeState& m, bool wide) {
  const bool opaque32 = WritesOpaque(m) && (m.color.format == ColorFormat::kX8R8G8B8 ||
                                            m.color.format == ColorFormat::kA8R8G8B8);
  const bool depthReady = m.depth.values || !(m.depthTest || m.depthWrite);
  if (!opaque32 || !depthReady) return wide ? MergeGeneral<true> : MergeGeneral<false>;
  return wide ? MergeOpaqueWide : MergeOpaque;
}

}  // namespace gpu
