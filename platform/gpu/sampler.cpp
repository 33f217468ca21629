// Texture sampling over 4 x 4 blocks: point and bilinear filtering of
// A8R8G8B8 texels, mipmap selection from the quads' screen-space differences,
// and wrap, mirror, clamp, border and mirror-once addressing of texel indices.
#include <cmath>
#include <cstring>

#include "pipeline.h"

namespace gpu {

namespace {

constexpr int kLanes = shader::kBlockPixels;

float BitsToFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// Texel index of a coordinate already scaled to texels, safe for any float.
inline int FloorToInt(float x) {
  if (!(x > -1073741824.0f)) return -1073741824;  // also NaN
  if (x > 1073741824.0f) return 1073741824;
  int i = static_cast<int>(x);
  return (static_cast<float>(i) > x) ? i - 1 : i;
}

// Maps a texel index into [0, size), or -1 for the border colour.
inline int Address(int i, int size, DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: {
      int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_CLAMP: return i < 0 ? 0 : (i >= size ? size - 1 : i);
    case D3DTADDRESS_BORDER: return (i < 0 || i >= size) ? -1 : i;
    case D3DTADDRESS_MIRRORONCE: {
      if (i < 0) i = -1 - i;
      return i >= size ? size - 1 : i;
    }
    default: {  // wrap
      int m = i % size;
      return m < 0 ? m + size : m;
    }
  }
}

inline uint32_t Fetch(const StageSampler& s, const d3d8::TextureLevelView& l, int x, int y) {
  int ax = Address(x, l.width, s.addressU), ay = Address(y, l.height, s.addressV);
  if (ax < 0 || ay < 0) return s.border;
  return l.texels[static_cast<size_t>(ay) * l.pitchTexels + ax];
}

struct Texel {
  float r, g, b, a;
};

constexpr float kInv255 = 1.0f / 255.0f;

Texel Point(const StageSampler& s, const d3d8::TextureLevelView& l, float u, float v) {
  uint32_t t = Fetch(s, l, FloorToInt(u * static_cast<float>(l.width)),
                     FloorToInt(v * static_cast<float>(l.height)));
  return {static_cast<float>((t >> 16) & 0xFF) * kInv255,
          static_cast<float>((t >> 8) & 0xFF) * kInv255, static_cast<float>(t & 0xFF) * kInv255,
          static_cast<float>(t >> 24) * kInv255};
}

Texel Bilinear(const StageSampler& s, const d3d8::TextureLevelView& l, float u, float v) {
  float x = u * static_cast<float>(l.width) - 0.5f;
  float y = v * static_cast<float>(l.height) - 0.5f;
  int x0 = FloorToInt(x), y0 = FloorToInt(y);
  // Eight bits of sub-texel weight.
  float fxf = (x - static_cast<float>(x0)) * 256.0f, fyf = (y - static_cast<float>(y0)) * 256.0f;
  uint32_t fx = fxf >= 0.0f && fxf < 256.0f ? static_cast<uint32_t>(fxf) : 0;
  uint32_t fy = fyf >= 0.0f && fyf < 256.0f ? static_cast<uint32_t>(fyf) : 0;
  uint32_t t00 = Fetch(s, l, x0, y0), t10 = Fetch(s, l, x0 + 1, y0);
  uint32_t t01 = Fetch(s, l, x0, y0 + 1), t11 = Fetch(s, l, x0 + 1, y0 + 1);
  uint32_t ch[4];
  for (int c = 0; c < 4; ++c) {
    int shift = 16 - 8 * c;  // r, g, b, then a at 24
    if (c == 3) shift = 24;
    uint32_t a = (t00 >> shift) & 0xFF, b = (t10 >> shift) & 0xFF;
    uint32_t d = (t01 >> shift) & 0xFF, e = (t11 >> shift) & 0xFF;
    uint32_t top = a * (256 - fx) + b * fx, bottom = d * (256 - fx) + e * fx;
    ch[c] = top * (256 - fy) + bottom * fy;  // 8.16 fixed point
  }
  const float k = 1.0f / (65536.0f * 255.0f);
  return {static_cast<float>(ch[0]) * k, static_cast<float>(ch[1]) * k,
          static_cast<float>(ch[2]) * k, static_cast<float>(ch[3]) * k};
}

Texel Filter(const StageSampler& s, int level, DWORD filter, float u, float v) {
  const d3d8::TextureLevelView& l = s.view->levels[level];
  return filter == D3DTEXF_POINT || filter == D3DTEXF_NONE ? Point(s, l, u, v)
                                                             : Bilinear(s, l, u, v);
}

}  // namespace

void BuildStageSamplers(const d3d8::DeviceState& state, StageSampler out[8]) {
  for (int i = 0; i < 8; ++i) {
    const DWORD* ts = state.stageStates[i];
    StageSampler& s = out[i];
    s = StageSampler{};
    const d3d8::Texture* t = state.textures[i];
    if (t && t->view().levelCount > 0 && t->view().levels[0].texels) s.view = &t->view();
    s.addressU = ts[D3DTSS_ADDRESSU];
    s.addressV = ts[D3DTSS_ADDRESSV];
    s.magFilter = ts[D3DTSS_MAGFILTER];
    s.minFilter = ts[D3DTSS_MINFILTER];
    s.mipFilter = ts[D3DTSS_MIPFILTER];
    s.maxMipLevel = ts[D3DTSS_MAXMIPLEVEL];
    s.lodBias = BitsToFloat(ts[D3DTSS_MIPMAPLODBIAS]);
    if (!(s.lodBias == s.lodBias)) s.lodBias = 0.0f;
    s.border = ts[D3DTSS_BORDERCOLOR];
  }
}

void SampleBlock(const StageSampler& s, const float* u, const float* v, uint32_t mask,
                 float (*rgba)[kLanes]) {
  if (!s.view) {
    for (int i = 0; i < kLanes; ++i)
      if (mask & (1u << i)) {
        rgba[0][i] = rgba[1][i] = rgba[2][i] = 0.0f;
        rgba[3][i] = 1.0f;
      }
    return;
  }
  const d3d8::TextureView& view = *s.view;
  const bool sameFilters = s.minFilter == s.magFilter && s.mipFilter == D3DTEXF_NONE;
  int maxLevel = view.levelCount - 1;
  int minLevel = static_cast<int>(s.maxMipLevel) < maxLevel ? static_cast<int>(s.maxMipLevel)
                                                              : maxLevel;
  for (int q = 0; q < 4; ++q) {
    int base = (q & 1) * 2 + (q >> 1) * 8;
    uint32_t quadMask = (0x33u << base) & mask;
    if (!quadMask) continue;
    float lod = 0.0f;
    if (!sameFilters) {
      float w = static_cast<float>(view.levels[0].width);
      float h = static_cast<float>(view.levels[0].height);
      float dux = (u[base + 1] - u[base]) * w, dvx = (v[base + 1] - v[base]) * h;
      float duy = (u[base + 4] - u[base]) * w, dvy = (v[base + 4] - v[base]) * h;
      float rho2 = std::fmax(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
      lod = rho2 > 0.0f ? 0.5f * std::log2(rho2) + s.lodBias : -1000.0f;
      if (!(lod == lod)) lod = 0.0f;
    }
    bool magnify = lod <= 0.0f;
    DWORD filter = magnify ? s.magFilter : s.minFilter;
    int level0 = minLevel, level1 = minLevel;
    float mipFrac = 0.0f;
    if (!magnify && s.mipFilter != D3DTEXF_NONE) {
      float l = lod + static_cast<float>(minLevel);
      if (l > static_cast<float>(maxLevel)) l = static_cast<float>(maxLevel);
      if (s.mipFilter == D3DTEXF_POINT) {
        level0 = level1 = static_cast<int>(l + 0.5f);
      } else {
        level0 = static_cast<int>(l);
        level1 = level0 < maxLevel ? level0 + 1 : level0;
        mipFrac = l - static_cast<float>(level0);
      }
    } else {
      // Without mipmapping only the top level is sampled, whatever the chain.
      level0 = level1 = 0;
    }
    for (int i = base; i < base + 6; ++i) {
      if (!(quadMask & (1u << i))) continue;
      Texel t = Filter(s, level0, filter, u[i], v[i]);
      if (level1 != level0 && mipFrac > 0.0f) {
        Texel t1 = Filter(s, level1, filter, u[i], v[i]);
        t.r += (t1.r - t.r) * mipFrac;
        t.g += (t1.g - t.g) * mipFrac;
        t.b += (t1.b - t.b) * mipFrac;
        t.a += (t1.a - t.a) * mipFrac;
      }
      rgba[0][i] = t.r;
      rgba[1][i] = t.g;
      rgba[2][i] = t.b;
      rgba[3][i] = view.hasAlpha ? t.a : 1.0f;
    }
  }
}

}  // namespace gpu
