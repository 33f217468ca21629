// Texture sampling over 4 x 4 blocks: point and bilinear filtering of
// A8R8G8B8 texels, mipmap selection from the quads' screen-space differences,
// and wrap, mirror, clamp, border and mirror-once addressing of texel indices.
#include <cmath>
#include <cstring>

#include "bilinear_lanes.h"
#include "pipeline.h"
#include "simd.h"
#include "texel_coordinates.h"

namespace gpu {

namespace {

// Texel index of a coordinate already scaled to texels, safe for any float.
inline int FloorToInt(float x) {
  if (!(x > -kTexelClamp)) return -kTexelReach;  // also NaN
  if (x > kTexelClamp) return kTexelReach;
  int i = static_cast<int>(x);
  return (static_cast<float>(i) > x) ? i - 1 : i;
}

inline bool IsWrap(Address mode) { return mode == Address::kWrap; }

// Maps a texel index into [0, size), or -1 for the border colour.
inline int AddressIndex(int i, int size, Address mode) {
  switch (mode) {
    case Address::kMirror: {
      int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case Address::kClamp: return i < 0 ? 0 : (i >= size ? size - 1 : i);
    case Address::kBorder: return (i < 0 || i >= size) ? -1 : i;
    case Address::kMirrorOnce: {
      if (i < 0) i = -1 - i;
      return i >= size ? size - 1 : i;
    }
    case Address::kWrap: {
      int m = i % size;
      return m < 0 ? m + size : m;
    }
  }
  return 0;
}

// Texel indices i and i + 1 along one axis; -1 picks the border colour.
inline void AddressPair(int i, int size, Address mode, int* a, int* b) {
  if (IsWrap(mode)) {
    if ((size & (size - 1)) == 0) {
      *a = i & (size - 1);
      *b = (i + 1) & (size - 1);
    } else {
      int m = i % size;
      if (m < 0) m += size;
      *a = m;
      *b = m + 1 == size ? 0 : m + 1;
    }
    return;
  }
  if (mode == Address::kClamp) {
    *a = i < 0 ? 0 : (i >= size ? size - 1 : i);
    *b = i + 1 < 0 ? 0 : (i + 1 >= size ? size - 1 : i + 1);
    return;
  }
  *a = AddressIndex(i, size, mode);
  *b = AddressIndex(i + 1, size, mode);
}

// AddressPair over all lanes, with the common modes in loops of their own.
void AddressLanes(const int* i, int size, Address mode, int* a, int* b) {
  if (IsWrap(mode) && (size & (size - 1)) == 0) {
    const int m = size - 1;
    for (int k = 0; k < kBlockPixels; ++k) {
      a[k] = i[k] & m;
      b[k] = (i[k] + 1) & m;
    }
  } else if (mode == Address::kClamp) {
    const int hi = size - 1;
    for (int k = 0; k < kBlockPixels; ++k) {
      int x = i[k], y = i[k] + 1;
      a[k] = x < 0 ? 0 : (x > hi ? hi : x);
      b[k] = y < 0 ? 0 : (y > hi ? hi : y);
    }
  } else {
    for (int k = 0; k < kBlockPixels; ++k) AddressPair(i[k], size, mode, &a[k], &b[k]);
  }
}

constexpr float kInv255 = 1.0f / 255.0f;

void BilinearCoordinateLanes(const float* c, float size, int* i, int* f) {
  for (int k = 0; k < kBlockPixels; k += 4) {
    __m128i t, frac;
    BilinearCoordinates(_mm_loadu_ps(c + k), _mm_set1_ps(size), &t, &frac);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(i + k), t);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + k), frac);
  }
}

// FilterChannels into lanes row..row+3 of out.
inline void FilterLanes(const __m128i top[2], const __m128i bottom[2], __m128i fx, __m128i fy,
                        int row, float (*out)[kBlockPixels]) {
  __m128 rgba[4];
  FilterChannels(top, bottom, fx, fy, rgba);
  for (int c = 0; c < 4; ++c) _mm_storeu_ps(out[c] + row, rgba[c]);
}

// FilterLanes over lanes row..row+3 held in arrays.
void FilterRow(const uint64_t* top, const uint64_t* bottom, const int* fx, const int* fy, int row,
               float (*out)[kBlockPixels]) {
  auto load = [](const void* p, int offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + offset);
  };
  const __m128i t[2] = {load(top + row, 0), load(top + row, 1)};
  const __m128i b[2] = {load(bottom + row, 0), load(bottom + row, 1)};
  FilterLanes(t, b, load(fx + row, 0), load(fy + row, 0), row, out);
}

// Low 32 bits of each lane's product (SSE2 has only the 64-bit one).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// What wrapped bilinear sampling of a level with power-of-two sides takes
// from it, at either width.
struct WrappedLevel {
  float width, height;
  int maskX, maskY;  // wrapping is a mask
  int pitch;
  int idleRight;  // the right texel that lanes outside the mask read
  int pitchShift;  // row offsets by a shift when the pitch allows, else -1
};

WrappedLevel Wrapped(const TextureLevelView& l) {
  const int p = l.pitchTexels;
  return {static_cast<float>(l.width), static_cast<float>(l.height), l.width - 1, l.height - 1,
          p, l.width > 1 ? 1 : 0,
          p > 0 && (p & (p - 1)) == 0 ? __builtin_ctz(static_cast<unsigned>(p)) : -1};
}

// Bilinear filtering with power-of-two wrapping in both directions (the
// common case), kept in registers a row of four lanes at a time. Gives what
// the general path below gives, lane for lane.
void SampleWrapped(const TextureLevelView& l, const float* u, const float* v, uint32_t mask,
                   float (*out)[kBlockPixels]) {
  const WrappedLevel wl = Wrapped(l);
  const __m128 w = _mm_set1_ps(wl.width), h = _mm_set1_ps(wl.height);
  const __m128i mw = _mm_set1_epi32(wl.maskX), mh = _mm_set1_epi32(wl.maskY);
  const __m128i one = _mm_set1_epi32(1), pitch = _mm_set1_epi32(wl.pitch);
  const __m128i idleRight = _mm_set1_epi32(wl.idleRight);
  const uint32_t* t = l.texels;
  const int pitchShift = wl.pitchShift;
  const __m128i shift = _mm_cvtsi32_si128(pitchShift);
  for (int k = 0; k < kBlockPixels; k += 4) {
    if (!((mask >> k) & 0xF)) continue;  // no lane of the row is wanted
    __m128i x0, fx, y0, fy;
    BilinearCoordinates(_mm_loadu_ps(u + k), w, &x0, &fx);
    BilinearCoordinates(_mm_loadu_ps(v + k), h, &y0, &fy);
    // Lanes outside the mask read the first two texels, as below.
    const __m128i live = RowMask((mask >> k) & 0xF);
    const __m128i ax = _mm_and_si128(live, _mm_and_si128(x0, mw));
    const __m128i bx = _mm_or_si128(_mm_and_si128(live, _mm_and_si128(_mm_add_epi32(x0, one), mw)),
                                    _mm_andnot_si128(live, idleRight));
    const __m128i ay = _mm_and_si128(live, _mm_and_si128(y0, mh));
    const __m128i by = _mm_and_si128(live, _mm_and_si128(_mm_add_epi32(y0, one), mh));
    __m128i upper, lower;
    if (pitchShift >= 0) {
      upper = _mm_sll_epi32(ay, shift);
      lower = _mm_sll_epi32(by, shift);
    } else {
      upper = MulLo32(ay, pitch);
      lower = MulLo32(by, pitch);
    }
    __m128i top[2], bottom[2];
    GatherFootprints(t, upper, lower, ax, bx, top, bottom);
    FilterLanes(top, bottom, fx, fy, k, out);
  }
}

// FilterChannelsWide into lanes row..row+3 of out.
GRASS_AVX2 void FilterLanesWide(__m256i topPairs, __m256i bottomPairs, __m128i fx, __m128i fy,
                                int row, float (*out)[kBlockPixels]) {
  __m128 rgba[4];
  FilterChannelsWide(topPairs, bottomPairs, fx, fy, rgba);
  for (int c = 0; c < 4; ++c) _mm_storeu_ps(out[c] + row, rgba[c]);
}

// SampleWrapped with coordinates and addresses two rows at a time.
GRASS_AVX2 void SampleWrappedWide(const TextureLevelView& l, const float* u, const float* v,
                                  uint32_t mask, float (*out)[kBlockPixels]) {
  const WrappedLevel wl = Wrapped(l);
  const __m256 w = _mm256_set1_ps(wl.width), h = _mm256_set1_ps(wl.height);
  const __m256i mw = _mm256_set1_epi32(wl.maskX), mh = _mm256_set1_epi32(wl.maskY);
  const __m256i one = _mm256_set1_epi32(1), pitch = _mm256_set1_epi32(wl.pitch);
  const __m256i idleRight = _mm256_set1_epi32(wl.idleRight);
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const uint32_t* t = l.texels;
  const int pitchShift = wl.pitchShift;
  const __m128i shift = _mm_cvtsi32_si128(pitchShift);
  for (int k = 0; k < kBlockPixels; k += 8) {
    const uint32_t eight = (mask >> k) & 0xFF;
    if (!eight) continue;
    __m256i x0, fx, y0, fy;
    BilinearCoordinatesWide(_mm256_loadu_ps(u + k), w, &x0, &fx);
    BilinearCoordinatesWide(_mm256_loadu_ps(v + k), h, &y0, &fy);
    const __m256i m = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(eight)), bits);
    const __m256i live = _mm256_cmpeq_epi32(m, bits);
    const __m256i ax = _mm256_and_si256(live, _mm256_and_si256(x0, mw));
    const __m256i bx =
        _mm256_or_si256(_mm256_and_si256(live, _mm256_and_si256(_mm256_add_epi32(x0, one), mw)),
                        _mm256_andnot_si256(live, idleRight));
    const __m256i ay = _mm256_and_si256(live, _mm256_and_si256(y0, mh));
    const __m256i by = _mm256_and_si256(live, _mm256_and_si256(_mm256_add_epi32(y0, one), mh));
    __m256i upper, lower;
    if (pitchShift >= 0) {
      upper = _mm256_sll_epi32(ay, shift);
      lower = _mm256_sll_epi32(by, shift);
    } else {
      upper = _mm256_mullo_epi32(ay, pitch);
      lower = _mm256_mullo_epi32(by, pitch);
    }
    for (int half = 0; half < 2; ++half) {
      if (!((eight >> (4 * half)) & 0xF)) continue;
      __m256i top, bottom;
      GatherFootprintsWide(t, Half(upper, half), Half(lower, half), Half(ax, half), Half(bx, half),
                           &top, &bottom);
      FilterLanesWide(top, bottom, Half(fx, half), Half(fy, half), k + 4 * half, out);
    }
  }
}

// Texel columns and rows of the lanes' 2 x 2 footprints.
struct Footprints {
  int ax[kBlockPixels], bx[kBlockPixels], ay[kBlockPixels], by[kBlockPixels];
};

// Footprints whose indices are all in range, fetched without branching on the
// mask: lanes outside it read the first two texels, which stay cached,
// instead of wherever their coordinates point. Neighbours in a row (all but
// a wrapped or clamped edge) come in one load.
void FetchInRange(const TextureLevelView& l, const Footprints& f, uint32_t mask, uint64_t* top,
                  uint64_t* bottom) {
  int upperLeft[kBlockPixels], upperRight[kBlockPixels], lowerLeft[kBlockPixels],
      lowerRight[kBlockPixels];
  uint32_t adjacent = 0;
  const __m128i p = _mm_set1_epi32(l.pitchTexels);
  const __m128i idleRight = _mm_set1_epi32(l.width > 1 ? 1 : 0);
  for (int k = 0; k < kBlockPixels; k += 4) {
    const __m128i live = RowMask((mask >> k) & 0xF);
    auto lanes = [k, live](const int* x) {
      return _mm_and_si128(live, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)));
    };
    const __m128i left = lanes(f.ax);
    const __m128i right = _mm_or_si128(lanes(f.bx), _mm_andnot_si128(live, idleRight));
    const __m128i upper = MulLo32(lanes(f.ay), p), lower = MulLo32(lanes(f.by), p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upperLeft + k), _mm_add_epi32(upper, left));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upperRight + k), _mm_add_epi32(upper, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lowerLeft + k), _mm_add_epi32(lower, left));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lowerRight + k), _mm_add_epi32(lower, right));
    const __m128i next = _mm_add_epi32(left, _mm_set1_epi32(1));
    const __m128 pairs = _mm_castsi128_ps(_mm_cmpeq_epi32(next, right));
    adjacent |= static_cast<uint32_t>(_mm_movemask_ps(pairs)) << k;
  }
  const uint32_t* t = l.texels;
  if (adjacent == 0xFFFFu) {
    for (int i = 0; i < kBlockPixels; ++i) {
      std::memcpy(&top[i], t + upperLeft[i], 8);
      std::memcpy(&bottom[i], t + lowerLeft[i], 8);
    }
    return;
  }
  for (int i = 0; i < kBlockPixels; ++i) {
    top[i] = TexelPair(t[upperLeft[i]], t[upperRight[i]]);
    bottom[i] = TexelPair(t[lowerLeft[i]], t[lowerRight[i]]);
  }
}

// Footprints where an index of -1 stands for the border colour.
void FetchWithBorder(const SamplerState& s, const TextureLevelView& l, const Footprints& f,
                     uint64_t* top, uint64_t* bottom) {
  const size_t pitch = static_cast<size_t>(l.pitchTexels);
  auto at = [&](int x, int y) {
    return (x < 0 || y < 0) ? s.border : l.texels[static_cast<size_t>(y) * pitch + x];
  };
  for (int i = 0; i < kBlockPixels; ++i) {
    top[i] = TexelPair(at(f.ax[i], f.ay[i]), at(f.bx[i], f.ay[i]));
    bottom[i] = TexelPair(at(f.ax[i], f.by[i]), at(f.bx[i], f.by[i]));
  }
}

// Point sampling. The texel's channels scale by 1/255 as a product, which
// is how the filtered path scales them too.
void SamplePoint(const SamplerState& s, const TextureLevelView& l, const float* u, const float* v,
                 uint32_t mask, float (*out)[kBlockPixels]) {
  const float w = static_cast<float>(l.width), h = static_cast<float>(l.height);
  for (int i = 0; i < kBlockPixels; ++i) {
    uint32_t t = 0;
    if (mask & (1u << i)) {
      int x = FloorToInt(u[i] * w), y = FloorToInt(v[i] * h);
      int ax = AddressIndex(x, l.width, s.addressU), ay = AddressIndex(y, l.height, s.addressV);
      t = (ax < 0 || ay < 0) ? s.border : l.texels[static_cast<size_t>(ay) * l.pitchTexels + ax];
    }
    out[0][i] = static_cast<float>((t >> 16) & 0xFF) * kInv255;
    out[1][i] = static_cast<float>((t >> 8) & 0xFF) * kInv255;
    out[2][i] = static_cast<float>(t & 0xFF) * kInv255;
    out[3][i] = static_cast<float>(t >> 24) * kInv255;
  }
}

// Level index into out (r, g, b, a in [0, 1]); lanes outside mask come out
// with meaningless values.
void SampleLevel(const SamplerState& s, const SamplerPlan& p, int index, Filter filter,
                 const float* u, const float* v, uint32_t mask, float (*out)[kBlockPixels]) {
  const TextureLevelView& l = s.view->levels[index];
  if (filter == Filter::kPoint) {
    SamplePoint(s, l, u, v, mask, out);
    return;
  }
  // Bilinear: eight bits of sub-texel weight; the four texels are blended in
  // integers (FilterChannels) and scaled to [0, 1] once.
  if ((p.wrappedLevels >> index) & 1) {
    if (p.wide)
      SampleWrappedWide(l, u, v, mask, out);
    else
      SampleWrapped(l, u, v, mask, out);
    return;
  }
  int x0[kBlockPixels], y0[kBlockPixels], fx[kBlockPixels], fy[kBlockPixels];
  BilinearCoordinateLanes(u, static_cast<float>(l.width), x0, fx);
  BilinearCoordinateLanes(v, static_cast<float>(l.height), y0, fy);
  Footprints f;
  AddressLanes(x0, l.width, s.addressU, f.ax, f.bx);
  AddressLanes(y0, l.height, s.addressV, f.ay, f.by);
  uint64_t top[kBlockPixels], bottom[kBlockPixels];
  if (s.addressU != Address::kBorder && s.addressV != Address::kBorder)
    FetchInRange(l, f, mask, top, bottom);
  else
    FetchWithBorder(s, l, f, top, bottom);
  for (int row = 0; row < kBlockPixels; row += 4) FilterRow(top, bottom, fx, fy, row, out);
}

// Level of detail of the 2 x 2 quad whose first lane is base, from its
// texel-space differences; far below 0 where they vanish.
float QuadLevelOfDetail(const SamplerState& s, const TextureView& view, const float* u,
                        const float* v, int base) {
  const float w = static_cast<float>(view.levels[0].width);
  const float h = static_cast<float>(view.levels[0].height);
  float dux = (u[base + 1] - u[base]) * w, dvx = (v[base + 1] - v[base]) * h;
  float duy = (u[base + 4] - u[base]) * w, dvy = (v[base + 4] - v[base]) * h;
  float rho2 = std::fmax(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
  float lod = rho2 > 0.0f ? 0.5f * std::log2(rho2) + s.lodBias : -1000.0f;
  return lod == lod ? lod : 0.0f;
}

// One quad's lanes (quadMask) at level of detail lod into out.
void SampleQuad(const SamplerState& s, const SamplerPlan& p, const float* u, const float* v,
                uint32_t quadMask, float lod, float (*out)[kBlockPixels]) {
  const TextureView& view = *s.view;
  const bool magnify = lod <= 0.0f;
  const Filter filter = magnify ? s.magFilter : s.minFilter;
  if (magnify || s.mipFilter == MipFilter::kNone) {
    SampleLevel(s, p, 0, filter, u, v, quadMask, out);
    return;
  }
  const int maxLevel = view.levelCount - 1;
  const int baseLevel =
      static_cast<int>(s.maxMipLevel) < maxLevel ? static_cast<int>(s.maxMipLevel) : maxLevel;
  float l = lod + static_cast<float>(baseLevel);
  if (l > static_cast<float>(maxLevel)) l = static_cast<float>(maxLevel);
  if (s.mipFilter == MipFilter::kPoint) {
    SampleLevel(s, p, static_cast<int>(l + 0.5f), filter, u, v, quadMask, out);
    return;
  }
  const int level0 = static_cast<int>(l);
  const float frac = l - static_cast<float>(level0);
  SampleLevel(s, p, level0, filter, u, v, quadMask, out);
  if (level0 < maxLevel && frac > 0.0f) {
    float upper[4][kBlockPixels];
    SampleLevel(s, p, level0 + 1, filter, u, v, quadMask, upper);
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < kBlockPixels; ++i) out[c][i] += (upper[c][i] - out[c][i]) * frac;
  }
}

// Each quad of the block at its own level of detail.
void SampleByQuads(const SamplerState& s, const SamplerPlan& p, const float* u, const float* v,
                   uint32_t mask, float (*texel)[kBlockPixels]) {
  const TextureView& view = *s.view;
  for (int q = 0; q < 4; ++q) {
    const int base = (q & 1) * 2 + (q >> 1) * 8;
    const uint32_t quadMask = (0x33u << base) & mask;
    if (!quadMask) continue;
    float quad[4][kBlockPixels];
    SampleQuad(s, p, u, v, quadMask, QuadLevelOfDetail(s, view, u, v, base), quad);
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < kBlockPixels; ++i)
        if (quadMask & (1u << i)) texel[c][i] = quad[c][i];
  }
}

// The lanes of mask from texel into rgba; the others keep what they hold.
void MergeLanes(const float (*texel)[kBlockPixels], uint32_t mask, float (*rgba)[kBlockPixels]) {
  for (int k = 0; k < kBlockPixels; k += 4) {
    const __m128 live = _mm_castsi128_ps(RowMask((mask >> k) & 0xF));
    for (int c = 0; c < 4; ++c) {
      const __m128 kept = _mm_andnot_ps(live, _mm_loadu_ps(rgba[c] + k));
      _mm_storeu_ps(rgba[c] + k, _mm_or_ps(kept, _mm_and_ps(live, _mm_loadu_ps(texel[c] + k))));
    }
  }
}

}  // namespace

void SampleLanes(const SamplerState& s, const SamplerPlan& p, const float* u, const float* v,
                 uint32_t mask, float (*rgba)[kBlockPixels]) {
  if (!s.view) {
    for (int i = 0; i < kBlockPixels; ++i) {
      rgba[0][i] = rgba[1][i] = rgba[2][i] = 0.0f;
      rgba[3][i] = 1.0f;
    }
    return;
  }
  const TextureView& view = *s.view;
  // Without mipmapping only the top level is sampled, and with one filter
  // for both directions the level of detail changes nothing.
  if (p.topLevelOnly)
    SampleLevel(s, p, 0, s.magFilter, u, v, mask, rgba);
  else
    SampleByQuads(s, p, u, v, mask, rgba);
  if (!view.hasAlpha)
    for (int i = 0; i < kBlockPixels; ++i) rgba[3][i] = 1.0f;
}

void SampleBlock(const SamplerState& s, const SamplerPlan& p, const float* u, const float* v,
                 uint32_t mask, float (*rgba)[kBlockPixels]) {
  if (mask == 0xFFFFu) {
    SampleLanes(s, p, u, v, mask, rgba);
    return;
  }
  float texel[4][kBlockPixels];
  SampleLanes(s, p, u, v, mask, texel);
  MergeLanes(texel, mask, rgba);
}

}  // namespace gpu
