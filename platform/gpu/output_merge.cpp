// Output merge: alpha test on the 8-bit alpha, depth test and write on the
// 16-bit depth buffer, blending, the colour write mask, and packing into the
// back buffer's format with round-to-nearest quantization.
#include <cstring>

#include "../d3d8/pixel_formats.h"
#include "pipeline.h"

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

void QuantizeDepth(const float* z, uint16_t* out) {
  for (int i = 0; i < kLanes; ++i) {
    float v = z[i];
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN lands on 0
    out[i] = static_cast<uint16_t>(v * 65535.0f + 0.5f);
  }
}

namespace {

// Lanes of mask where value <func> reference, with the comparison chosen once
// per block rather than per lane.
template <typename T>
uint32_t CompareLanes(DWORD func, const T* value, const T* reference, uint32_t mask) {
  uint32_t pass = 0;
  switch (func) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS:
      for (int i = 0; i < kLanes; ++i) pass |= static_cast<uint32_t>(value[i] < reference[i]) << i;
      break;
    case D3DCMP_EQUAL:
      for (int i = 0; i < kLanes; ++i) pass |= static_cast<uint32_t>(value[i] == reference[i]) << i;
      break;
    case D3DCMP_LESSEQUAL:
      for (int i = 0; i < kLanes; ++i) pass |= static_cast<uint32_t>(value[i] <= reference[i]) << i;
      break;
    case D3DCMP_GREATER:
      for (int i = 0; i < kLanes; ++i) pass |= static_cast<uint32_t>(value[i] > reference[i]) << i;
      break;
    case D3DCMP_NOTEQUAL:
      for (int i = 0; i < kLanes; ++i) pass |= static_cast<uint32_t>(value[i] != reference[i]) << i;
      break;
    case D3DCMP_GREATEREQUAL:
      for (int i = 0; i < kLanes; ++i) pass |= static_cast<uint32_t>(value[i] >= reference[i]) << i;
      break;
    default: return mask;  // ALWAYS, and anything unknown
  }
  return pass & mask;
}

}  // namespace

uint32_t DepthTest(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask) {
  uint16_t stored[kLanes] = {};
  if (bx + 4 <= m.depth.width && by + 4 <= m.depth.height) {
    for (int j = 0; j < 4; ++j)
      std::memcpy(stored + 4 * j, m.depth.values + static_cast<size_t>(by + j) * m.depth.pitch + bx,
                  4 * sizeof(uint16_t));
  } else {
    for (int i = 0; i < kLanes; ++i)
      if (mask & (1u << i))
        stored[i] = m.depth.values[static_cast<size_t>(by + i / 4) * m.depth.pitch + bx + i % 4];
  }
  return CompareLanes<uint16_t>(m.depthFunc, depth, stored, mask);
}

uint32_t AlphaTest(const MergeState& m, const float* alpha, uint32_t mask) {
  // Signed lanes: float to int32 conversion is what the vector unit has.
  int32_t a[kLanes], ref[kLanes];
  const int32_t reference = static_cast<int32_t>(m.alphaRef);
  for (int i = 0; i < kLanes; ++i) {
    float x = alpha[i] > 0.0f ? alpha[i] : 0.0f;  // NaN too
    x = x < 1.0f ? x : 1.0f;
    a[i] = static_cast<int32_t>(x * 255.0f + 0.5f);
    ref[i] = reference;
  }
  return CompareLanes<int32_t>(m.alphaFunc, a, ref, mask);
}

void WriteDepth(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask) {
  for (int i = 0; i < kLanes; ++i)
    if (mask & (1u << i))
      m.depth.values[static_cast<size_t>(by + i / 4) * m.depth.pitch + bx + i % 4] = depth[i];
}

void WriteColor(const MergeState& m, int bx, int by, const float (*color)[kLanes], uint32_t mask) {
  if (m.colorWriteMask == 0) return;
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
