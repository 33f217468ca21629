// Internal types shared by the stages of the draw pipeline. A draw runs as:
//   vertex_fetch -> vertex_fixed | vertex_shader -> primitive_assembly -> clip
//   -> setup -> binner (in chunks of primitives) -> (per tile) rasterizer
//   -> interpolate -> texture_stages | pixel_shader -> output_merge
// with the vertices, the chunks and the tiles each spread over the workers.
// What a draw decides once (draw_plan) is made before set-up, and the stages
// read it from the job.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../shader/ps_machine.h"
#include "../shader/vs_machine.h"
#include "alpha_table.h"
#include "draw_state.h"
#include "gpu.h"
#include "simd.h"

namespace gpu {

constexpr int kTileSize = 32;
constexpr int kBlockSize = 4;
constexpr int kSubPixelBits = 8;
constexpr int kSubPixelScale = 1 << kSubPixelBits;
// Screen coordinates are kept within this many pixels of the origin, so edge
// functions in 1/256 pixel units fit comfortably in 64 bits.
constexpr float kGuardBandPixels = 8192.0f;
// Set-up refuses triangles with a vertex this far out or farther.
constexpr float kSnapLimitPixels = 4.0f * kGuardBandPixels;

using VertexOutput = shader::VertexOutput;
// Lanes of a 4 x 4 block, the width of every lane array of the pixel stages.
using shader::kBlockPixels;

// a / b rounded towards minus infinity, for b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// ---- vertex_fetch.cpp -------------------------------------------------------

// Gathers the input registers of a programmable draw.
void FetchShaderInputs(const VertexSource& source, uint32_t first, uint32_t count,
                       shader::VertexInput* out);

// ---- vertex_fixed.cpp -------------------------------------------------------

// Fixed-function processing of FVF vertices. Pre-transformed vertices keep
// their screen position in position[] (x, y, z, rhw).
void ProcessFixedVertices(const VertexSource& source, uint32_t first, uint32_t count,
                          VertexOutput* out);

// ---- vertex_shader.cpp ------------------------------------------------------

// Vertices a worker processes at a time: a multiple of the vertex machine's
// eight lanes.
constexpr uint32_t kVertexChunk = 64;

void ProcessShaderVertices(const VertexSource& source, uint32_t first, uint32_t count,
                           std::vector<shader::VertexInput>* scratch, VertexOutput* out);

// ---- primitive_assembly.cpp -------------------------------------------------

// Vertex indices of triangle i (relative to the draw's first vertex).
void TriangleIndices(Primitive type, uint32_t i, uint32_t idx[3]);

// ---- interpolated attributes ------------------------------------------------

// The floats the rasterizer interpolates: for each, its offset within
// VertexOutput and the lane array of shader::PixelInput it fills (an offset in
// floats from the start of PixelInput): at most four per stage's
// coordinates and the two colours.
struct VaryingLayout {
  static constexpr int kMax = shader::kTextureStages * 4 + 2 * 4;
  int count = 0;
  uint16_t source[kMax];
  uint16_t target[kMax];
  bool isColor[kMax];  // colours are clamped to [0, 1] before interpolation
};

// ---- clip.cpp ---------------------------------------------------------------

// A vertex after clipping and the viewport: screen position, depth, 1/w and the
// draw's varyings.
struct ScreenVertex {
  float x, y, z, invW;
  float v[VaryingLayout::kMax];
};

// The viewport transform as clipping applies it.
struct ScreenTransform {
  float x, y, width, height, minZ, maxZ;
  float guard;  // |x/w| and |y/w| are clipped to this
};

// Clips a clip-space triangle and appends the resulting screen-space
// triangles (as vertex triples) to out.
void ClipTriangle(const VertexOutput* tri[3], const ScreenTransform& vp,
                  const VaryingLayout& layout, std::vector<ScreenVertex>* out);
// Pre-transformed vertices are only cut to the guard band, in screen space;
// triangles with non-finite coordinates are dropped.
void PassTransformedTriangle(const VertexOutput* tri[3], const VaryingLayout& layout,
                             std::vector<ScreenVertex>* out);

// ---- setup.cpp --------------------------------------------------------------

struct Rect {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

struct Plane {
  float a0, ax, ay;  // value at (x0, y0) of the triangle, and its slopes
};

struct Triangle {
  // Edge k: E(px, py) = a[k] * X + b[k] * Y + c[k] with X, Y the pixel centre
  // in 1/256 pixel units; a pixel is inside when E - bias[k] >= 0 for all k.
  int64_t a[3], b[3], c[3];
  int64_t bias[3];
  Rect bounds;    // pixels that may be covered, inside the scissor
  float x0, y0;   // plane origin
  Plane z, invW;
  int planeOffset;  // index of this triangle's varying planes (each over 1/w)
};

// Offsets of a 4 x 4 block's pixel centres from the triangle's plane origin:
// one per column in dx, one per row in dy.
inline void BlockOffsets(const Triangle& t, int bx, int by, __m128* dx, __m128 dy[4]) {
  *dx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(bx), _mm_set_epi32(3, 2, 1, 0))),
                   _mm_set1_ps(t.x0));
  for (int j = 0; j < 4; ++j)
    dy[j] = _mm_sub_ps(_mm_set1_ps(static_cast<float>(by + j)), _mm_set1_ps(t.y0));
}

// A plane at offsets (dx, dy): a0 + ax * dx + ay * dy, summed in that order.
inline __m128 EvaluatePlane(const Plane& p, __m128 dx, __m128 dy) {
  const __m128 rowStart = _mm_add_ps(_mm_set1_ps(p.a0), _mm_mul_ps(_mm_set1_ps(p.ax), dx));
  return _mm_add_ps(rowStart, _mm_mul_ps(_mm_set1_ps(p.ay), dy));
}

// BlockOffsets two rows at a time: dx across the columns of both rows, and
// dy of rows j and j + 1, from the plane origin's x0 or y0 in every lane.
GRASS_AVX2 inline __m256 BlockColumnsWide(__m256 x0, int bx) {
  const __m256i columns = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  return _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(bx), columns)), x0);
}
GRASS_AVX2 inline __m256 BlockRowsWide(__m256 y0, int by, int j) {
  const __m256i rows = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  return _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(by + j), rows)), y0);
}
GRASS_AVX2 inline __m256 BlockColumnsWide(const Triangle& t, int bx) {
  return BlockColumnsWide(_mm256_set1_ps(t.x0), bx);
}
GRASS_AVX2 inline __m256 BlockRowsWide(const Triangle& t, int by, int j) {
  return BlockRowsWide(_mm256_set1_ps(t.y0), by, j);
}

// A plane in every lane, for evaluating it over many blocks: its part along
// the columns, a0 + ax * dx, is shared by every row of a block, and each
// row then adds ay * dy.
struct WidePlane {
  __m256 a0, ax, ay;
};
GRASS_AVX2 inline WidePlane WidenPlane(const Plane& p) {
  return {_mm256_set1_ps(p.a0), _mm256_set1_ps(p.ax), _mm256_set1_ps(p.ay)};
}
GRASS_AVX2 inline __m256 PlaneColumns(const WidePlane& p, __m256 dx) {
  return _mm256_add_ps(p.a0, _mm256_mul_ps(p.ax, dx));
}
GRASS_AVX2 inline __m256 PlaneRows(const WidePlane& p, __m256 columns, __m256 dy) {
  return _mm256_add_ps(columns, _mm256_mul_ps(p.ay, dy));
}

// EvaluatePlane over two rows of lanes, each lane in the same steps.
GRASS_AVX2 inline __m256 EvaluatePlaneWide(const Plane& p, __m256 dx, __m256 dy) {
  const WidePlane w = WidenPlane(p);
  return PlaneRows(w, PlaneColumns(w, dx), dy);
}

struct SetupState {
  Cull cull;
  Rect scissor;
};

// Culls, snaps and sets up one triangle. Returns false when nothing of it can
// be drawn.
bool SetupTriangle(const ScreenVertex* v[3], int varyingCount, const SetupState& s, Triangle* tri,
                   std::vector<Plane>* planes);

// ---- binner.cpp -------------------------------------------------------------

// Screen tiles of a colour target, row by row.
struct TileGrid {
  int tilesX = 0, tilesY = 0;
  static TileGrid For(int width, int height);
  int count() const { return tilesX * tilesY; }
};

// Triangles by the tiles their bounds touch: tile t's are
// entries[start[t]] .. entries[start[t + 1] - 1], as indices in draw order.
struct Bins {
  std::vector<uint32_t> start;
  std::vector<uint32_t> entries;
  std::vector<uint64_t> scratch;  // (tile, index) pairs while binning, and room for more
  void Build(const std::vector<Triangle>& triangles, const TileGrid& grid);
  uint32_t TileSize(int tile) const { return start[tile + 1] - start[tile]; }
};

// Primitives a worker clips, sets up and bins at a time.
constexpr uint32_t kSetupChunk = 64;
// Longer chunks beyond this many, so a draw's bins stay small next to its
// triangles.
constexpr uint32_t kMaxSetupChunks = 64;

// One chunk's part of a draw: what its primitives left after clipping and
// set-up, and its bins. Tiles walk the chunks in order, so each sees its
// triangles in draw order whichever worker set up which chunk. Chunks set up
// side by side grow their vectors at once: each has cache lines of its own.
struct alignas(64) SetupChunk {
  std::vector<Triangle> triangles;  // planeOffset: into the draw's planes once placed
  std::vector<Plane> planes;        // the triangles' planes, until placed
  size_t firstPlane = 0;            // where they go among the draw's
  Bins bins;
  std::vector<ScreenVertex> screen;  // one primitive's clipped triangles
};

// ---- sampler.cpp ------------------------------------------------------------

// How a sampler's texture is read, decided once per draw (PlanSampler).
struct SamplerPlan {
  bool wide = false;  // at the draw's vector width
  // One filter both ways and no mip filter: the top level alone, with no
  // level of detail.
  bool topLevelOnly = false;
  // Bit i: bilinear filtering of level i wraps both ways on sides that are
  // powers of two, kept in registers.
  uint32_t wrappedLevels = 0;
};

// Samples 16 lanes of a 4 x 4 block at (u, v); lanes outside mask are left
// alone. The level of detail comes from the 2 x 2 quads of the block.
void SampleBlock(const SamplerState& s, const SamplerPlan& p, const float* u, const float* v,
                 uint32_t mask, float (*rgba)[kBlockPixels]);
// The same where the lanes outside mask may come out with any value.
void SampleLanes(const SamplerState& s, const SamplerPlan& p, const float* u, const float* v,
                 uint32_t mask, float (*rgba)[kBlockPixels]);

// ---- texture_stages.cpp ------------------------------------------------------

// Texture coordinate sets the stages read (bit i = set i).
uint32_t FixedStagesTexcoords(const TextureStages& fs);
bool FixedStagesReadSpecular(const TextureStages& fs);
void ShadeFixedStages(const TextureStages& fs, const SamplerState samplers[shader::kTextureStages],
                      const SamplerPlan plans[shader::kTextureStages],
                      const shader::PixelInput& in, uint32_t mask, float (*color)[kBlockPixels]);

// ---- pixel_shader.cpp --------------------------------------------------------

class BlockSampler final : public shader::TextureSampler {
 public:
  const SamplerState* stages = nullptr;
  const SamplerPlan* plans = nullptr;  // one per stage
  void Sample(int stage, const float* u, const float* v, const float* w, uint32_t laneMask,
              float (*rgba)[kBlockPixels]) override;
};

// The program's context without a sampler: each worker plugs in its own.
shader::PixelContext MakePixelContext(const PixelProgramState& pixel);

// The colour of tex t(n); mul r0.rgb, t(n), v0 from a texel's channel and the
// diffuse one, at either width: the product held to the registers' [-1, 1]
// and the result to [0, 1], which for products of two colours is the one
// clamp to [0, 1]. Every path that shades that program goes through these.
inline __m128 TexelTimesDiffuse(__m128 texel, __m128 diffuse) {
  return Clamp01Lanes(_mm_mul_ps(texel, diffuse));
}
GRASS_AVX2 inline __m256 TexelTimesDiffuseWide(__m256 texel, __m256 diffuse) {
  return Clamp01LanesWide(_mm256_mul_ps(texel, diffuse));
}
#if GRASS_HAS_AVX512
GRASS_AVX512 inline __m512 TexelTimesDiffuse16(__m512 texel, __m512 diffuse) {
  return Clamp01Lanes16(_mm512_mul_ps(texel, diffuse));
}
#endif

// ---- output_merge.cpp --------------------------------------------------------

// Depth of each lane quantized to the 16-bit buffer.
void QuantizeDepth(const float* z, uint16_t* out, bool wide);
// The same for a block's rows 0 and 1 and rows 2 and 3, its 16 lanes in
// order.
GRASS_AVX2 inline __m256i QuantizeDepthWide(__m256 upper, __m256 lower) {
  const __m256 scale = _mm256_set1_ps(65535.0f);
  // The pack interleaves the halves by 64 bits: lanes 0-3, 8-11, 4-7, 12-15.
  const __m256i packed = _mm256_packus_epi32(QuantizeUnitLanesWide(upper, scale),
                                             QuantizeUnitLanesWide(lower, scale));
  return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}
// Lanes of mask whose depth passes the test against the buffer at (bx, by).
uint32_t DepthTest(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask);
uint32_t AlphaTest(const MergeState& m, const float* alpha, uint32_t mask, bool wide);
// The farthest depth stored in the block at (bx, by), over its pixels inside
// the target.
uint16_t MaxStoredDepth(const DepthTarget& d, int bx, int by);

// Lanes of mask where value <func> reference, given the lanes where value is
// less than and equal to the reference.
inline uint32_t Select(Compare func, uint32_t less, uint32_t equal, uint32_t mask) {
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

// Bit i set where 16-bit lane i of x (all ones or zero) is set.
GRASS_AVX2 inline uint32_t LaneBits16Wide(__m256i x) {
  // The pack leaves lanes 0-7 twice in the low half, 8-15 twice in the high.
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(x, x), _MM_SHUFFLE(3, 1, 2, 0));
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes)) & 0xFFFFu;
}

// The four rows of depth of a block wholly inside the target at row, its 16
// lanes in order.
GRASS_AVX2 inline __m256i LoadDepthRows(const uint16_t* row, size_t pitch) {
  auto rowAt = [row, pitch](size_t j) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j * pitch));
  };
  return _mm256_set_m128i(_mm_unpacklo_epi64(rowAt(2), rowAt(3)),
                          _mm_unpacklo_epi64(rowAt(0), rowAt(1)));
}

// And back; farthest, when set, takes the greatest of them.
GRASS_AVX2 inline void StoreDepthRows(uint16_t* row, size_t pitch, __m256i d, uint16_t* farthest) {
  const __m128i lo = _mm256_castsi256_si128(d), hi = _mm256_extracti128_si256(d, 1);
  auto store = [row, pitch](size_t j, __m128i x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + j * pitch), x);
  };
  store(0, lo);
  store(1, _mm_unpackhi_epi64(lo, lo));
  store(2, hi);
  store(3, _mm_unpackhi_epi64(hi, hi));
  if (farthest) {
    // The greatest is the complement of the least complement.
    const __m128i least =
        _mm_minpos_epu16(_mm_xor_si128(_mm_max_epu16(lo, hi), _mm_set1_epi16(-1)));
    *farthest = static_cast<uint16_t>(~_mm_cvtsi128_si32(least));
  }
}

// The depth test when test is set, and the depth write, of the lanes of
// mask of the block at (bx, by) wholly inside the depth target, its
// quantized depth in depth (QuantizeDepthWide): the rows are read once, the
// lanes left out keep their stored value, and farthest, when set, takes the
// block's farthest depth as written. Returns the lanes that pass.
GRASS_AVX2 inline uint32_t TestAndWriteDepthWide(const MergeState& m, int bx, int by,
                                                 __m256i depth, bool test, uint32_t mask,
                                                 uint16_t* farthest) {
  const size_t pitch = static_cast<size_t>(m.depth.pitch);
  uint16_t* row = m.depth.values + static_cast<size_t>(by) * pitch + bx;
  const __m256i stored = LoadDepthRows(row, pitch);
  if (test) {
    // Unsigned order through the signed compare: the top bits flipped.
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i less =
        _mm256_cmpgt_epi16(_mm256_xor_si256(stored, flip), _mm256_xor_si256(depth, flip));
    mask = Select(m.depthFunc, LaneBits16Wide(less),
                  LaneBits16Wide(_mm256_cmpeq_epi16(depth, stored)), mask);
  }
  if (!mask || !m.depthWrite) return mask;
  const __m256i bits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                         8192, 16384, static_cast<short>(0x8000));
  const __m256i lanes = _mm256_set1_epi16(static_cast<short>(mask));
  StoreDepthRows(row, pitch,
                 _mm256_blendv_epi8(stored, depth,
                                    _mm256_cmpeq_epi16(_mm256_and_si256(lanes, bits), bits)),
                 farthest);
  return mask;
}

// TestAndWriteDepthWide of a block the depth target's edge cuts.
GRASS_AVX2 uint32_t MergeDepthAtEdgeWide(const MergeState& m, int bx, int by, __m256i depth,
                                         uint32_t mask, uint16_t* farthest);

// The depth test and write of the lanes of mask of the block at (bx, by), no
// colour, its quantized depth in depth (QuantizeDepthWide): returns the
// lanes that pass. farthest, when set, takes the block's farthest depth
// after the write.
GRASS_AVX2 inline uint32_t MergeDepthWide(const MergeState& m, int bx, int by, __m256i depth,
                                          uint32_t mask, uint16_t* farthest) {
  if (bx + 4 <= m.depth.width && by + 4 <= m.depth.height)
    return TestAndWriteDepthWide(m, bx, by, depth, true, mask, farthest);
  return MergeDepthAtEdgeWide(m, bx, by, depth, mask, farthest);
}

#if GRASS_HAS_AVX512
// QuantizeDepthWide of a block's 16 lanes in one vector.
GRASS_AVX512 inline __m256i QuantizeDepth16(__m512 z) {
  const __m512 unit = _mm512_min_ps(_mm512_max_ps(z, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  const __m512 scaled = _mm512_add_ps(_mm512_mul_ps(unit, _mm512_set1_ps(65535.0f)),
                                      _mm512_set1_ps(0.5f));
  // Every lane is within 0..65535, which the narrowing keeps.
  return _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(scaled));
}

// MergeDepthWide with the comparisons and the write's choice of lanes in
// mask registers.
GRASS_AVX512 inline uint32_t MergeDepth16(const MergeState& m, int bx, int by, __m256i depth,
                                          uint32_t mask, uint16_t* farthest) {
  if (bx + 4 > m.depth.width || by + 4 > m.depth.height)
    return MergeDepthAtEdgeWide(m, bx, by, depth, mask, farthest);
  const size_t pitch = static_cast<size_t>(m.depth.pitch);
  uint16_t* row = m.depth.values + static_cast<size_t>(by) * pitch + bx;
  const __m256i stored = LoadDepthRows(row, pitch);
  mask = Select(m.depthFunc, _mm256_cmplt_epu16_mask(depth, stored),
                _mm256_cmpeq_epi16_mask(depth, stored), mask);
  if (!mask || !m.depthWrite) return mask;
  StoreDepthRows(row, pitch, _mm256_mask_blend_epi16(static_cast<__mmask16>(mask), stored, depth),
                 farthest);
  return mask;
}
#endif

// A shaded block on its way into the targets.
struct MergeBlock {
  int bx, by;
  uint32_t mask;
  const uint16_t* depth;  // quantized
  const float (*color)[kBlockPixels];
  bool testAlpha;  // false when the block is known to pass
  bool testDepth;  // false when it was tested before shading
  uint16_t* farthest;  // when set, takes the block's farthest depth after a depth write
};
// The alpha test, depth test, depth write and colour write of a block;
// returns the lanes written.
using MergeRoutine = uint32_t (*)(const MergeState& m, const MergeBlock& b);
// The routine for a draw's merge state at the vector width.
MergeRoutine ChooseMergeRoutine(const MergeState& m, bool wide);

// What X8R8G8B8 forces into every pixel it stores.
inline uint32_t OpaqueBits(ColorFormat format) {
  return format == ColorFormat::kX8R8G8B8 ? 0xFF000000u : 0;
}

// Whether the merge writes colour as it stands (no blending), every channel.
bool WritesOpaque(const MergeState& m);

// Quantized channels as A8R8G8B8 pixels, eight at a time.
GRASS_AVX2 inline __m256i Pack8888Wide(__m256i a, __m256i r, __m256i g, __m256i b) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(r, 16)),
                         _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
}

// The colour of eight lanes, rows y and y + 1 of the block at column bx
// (inside a 32-bit target), quantized, packed and stored in the lanes of
// eight, the others left as they are: alpha already quantized, rgb in
// [0, 1]; opaque, what the format forces into every pixel.
GRASS_AVX2 inline void StoreColorWide(const ColorTarget& c, int bx, int y, uint32_t eight,
                                      __m256i alpha, const __m256 rgb[3], __m256i opaque) {
  const __m256 levels = _mm256_set1_ps(255.0f);
  const __m256i r = QuantizeUnitLanesWide(rgb[0], levels);
  const __m256i g = QuantizeUnitLanesWide(rgb[1], levels);
  const __m256i b = QuantizeUnitLanesWide(rgb[2], levels);
  __m256i v = _mm256_or_si256(Pack8888Wide(alpha, r, g, b), opaque);
  uint8_t* top = c.bits + static_cast<size_t>(y) * c.pitch + 4 * bx;
  auto* first = reinterpret_cast<__m128i*>(top);
  auto* second = reinterpret_cast<__m128i*>(top + c.pitch);
  if (eight != 0xFF) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i lanes = _mm256_set1_epi32(static_cast<int>(eight));
    const __m256i old = _mm256_set_m128i(_mm_loadu_si128(second), _mm_loadu_si128(first));
    v = _mm256_blendv_epi8(old, v, _mm256_cmpeq_epi32(_mm256_and_si256(lanes, bits), bits));
  }
  _mm_storeu_si128(first, _mm256_castsi256_si128(v));
  _mm_storeu_si128(second, _mm256_extracti128_si256(v, 1));
}

// The same into an R5G6B5 target, which keeps no alpha.
GRASS_AVX2 inline void StoreColor565Wide(const ColorTarget& c, int bx, int y, uint32_t eight,
                                         const __m256 rgb[3]) {
  const __m256 five = _mm256_set1_ps(31.0f), six = _mm256_set1_ps(63.0f);
  const __m256i v = _mm256_or_si256(
      _mm256_or_si256(_mm256_slli_epi32(QuantizeUnitLanesWide(rgb[0], five), 11),
                      _mm256_slli_epi32(QuantizeUnitLanesWide(rgb[1], six), 5)),
      QuantizeUnitLanesWide(rgb[2], five));
  // Row y's four pixels, then row y + 1's.
  const __m256i packed = _mm256_packus_epi32(v, v);
  __m128i p =
      _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  uint8_t* first = c.bits + static_cast<size_t>(y) * c.pitch + 2 * bx;
  uint8_t* second = first + c.pitch;
  if (eight != 0xFF) {
    const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i lanes = _mm_set1_epi16(static_cast<short>(eight));
    auto row = [](const uint8_t* at) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i old = _mm_unpacklo_epi64(row(first), row(second));
    const __m128i write = _mm_cmpeq_epi16(_mm_and_si128(lanes, bits), bits);
    p = _mm_or_si128(_mm_and_si128(write, p), _mm_andnot_si128(write, old));
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), p);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(second), _mm_unpackhi_epi64(p, p));
}

#if GRASS_HAS_AVX512
// StoreColorWide for a whole block, its 16 lanes in one vector: the block at
// (bx, by) inside a 32-bit target, the lanes of mask stored.
GRASS_AVX512 inline void StoreColorBlock(const ColorTarget& c, int bx, int by, uint32_t mask,
                                         __m512i alpha, const __m512 rgb[3], __m512i opaque) {
  const __m512 levels = _mm512_set1_ps(255.0f);
  const __m512i r = QuantizeUnitLanes16(rgb[0], levels);
  const __m512i g = QuantizeUnitLanes16(rgb[1], levels);
  const __m512i b = QuantizeUnitLanes16(rgb[2], levels);
  __m512i v = _mm512_or_si512(
      _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(alpha, 24), _mm512_slli_epi32(r, 16)),
                      _mm512_or_si512(_mm512_slli_epi32(g, 8), b)),
      opaque);
  uint8_t* top = c.bits + static_cast<size_t>(by) * c.pitch + 4 * bx;
  auto row = [&](int y) { return reinterpret_cast<__m128i*>(top + y * c.pitch); };
  if (mask != 0xFFFF) {
    __m512i old = _mm512_castsi128_si512(_mm_loadu_si128(row(0)));
    old = _mm512_inserti32x4(old, _mm_loadu_si128(row(1)), 1);
    old = _mm512_inserti32x4(old, _mm_loadu_si128(row(2)), 2);
    old = _mm512_inserti32x4(old, _mm_loadu_si128(row(3)), 3);
    v = _mm512_mask_blend_epi32(static_cast<__mmask16>(mask), old, v);
  }
  _mm_storeu_si128(row(0), _mm512_castsi512_si128(v));
  _mm_storeu_si128(row(1), _mm512_extracti32x4_epi32(v, 1));
  _mm_storeu_si128(row(2), _mm512_extracti32x4_epi32(v, 2));
  _mm_storeu_si128(row(3), _mm512_extracti32x4_epi32(v, 3));
}

// The same into an R5G6B5 target.
GRASS_AVX512 inline void StoreColor565Block(const ColorTarget& c, int bx, int by, uint32_t mask,
                                            const __m512 rgb[3]) {
  const __m512 five = _mm512_set1_ps(31.0f), six = _mm512_set1_ps(63.0f);
  const __m512i v = _mm512_or_si512(
      _mm512_or_si512(_mm512_slli_epi32(QuantizeUnitLanes16(rgb[0], five), 11),
                      _mm512_slli_epi32(QuantizeUnitLanes16(rgb[1], six), 5)),
      QuantizeUnitLanes16(rgb[2], five));
  __m256i p = _mm512_cvtepi32_epi16(v);  // each lane under 2^16: the low halves as they are
  uint8_t* top = c.bits + static_cast<size_t>(by) * c.pitch + 2 * bx;
  auto row = [&](int y) { return reinterpret_cast<__m128i*>(top + y * c.pitch); };
  if (mask != 0xFFFF) {
    const __m256i old =
        _mm256_setr_m128i(_mm_unpacklo_epi64(_mm_loadl_epi64(row(0)), _mm_loadl_epi64(row(1))),
                          _mm_unpacklo_epi64(_mm_loadl_epi64(row(2)), _mm_loadl_epi64(row(3))));
    p = _mm256_mask_blend_epi16(static_cast<__mmask16>(mask), old, p);
  }
  const __m128i upper = _mm256_castsi256_si128(p), lower = _mm256_extracti128_si256(p, 1);
  _mm_storel_epi64(row(0), upper);
  _mm_storel_epi64(row(1), _mm_unpackhi_epi64(upper, upper));
  _mm_storel_epi64(row(2), lower);
  _mm_storel_epi64(row(3), _mm_unpackhi_epi64(lower, lower));
}
#endif

// ---- footprint_bound.cpp -------------------------------------------------------

// What the sampler reads at a pixel: u/w, v/w and 1/w are interpolated
// linearly, u and v come from dividing by 1/w in single precision, and the
// footprint is the texel at floor(u * width) (point) or the 2 x 2 texels
// from floor(u * width - 0.5) (bilinear).
struct FootprintQuery {
  const Triangle* tri;  // its plane of 1/w and plane origin
  Plane uOverW, vOverW;
  int x0, y0, x1, y1;  // pixel centres [x0, x1] x [y0, y1]
  int width, height;   // of the sampled level
  bool bilinear;
};

// Texel spans that hold the footprint of every pixel centre of the query's
// rectangle, exactly as the sampler computes them: from the coordinates at
// its corners (1/w is linear and positive over it, so they bound it), widened
// for every rounding of the interpolation and of the sampler's coordinates.
// False when no bound can be given (1/w not safely positive over the
// rectangle, or values too large); nothing may be rejected then.
bool BoundFootprint(const FootprintQuery& q, TexelSpan* x, TexelSpan* y, bool wide);

// BoundFootprint of q for each of count rectangles in turn in place of its
// own, the pixel centres [x0, x1) x [y0, y1) of parts[i], several at a time:
// bounded[i], and where it is true x[i] and y[i], as BoundFootprint gives them.
void BoundFootprints(const FootprintQuery& q, const Rect* parts, int count, TexelSpan* x,
                     TexelSpan* y, bool* bounded, bool wide);

// BoundFootprint of each of count queries, several at a time where they ask
// about the same texture's size and filter: bounded[i], and where it is true
// x[i] and y[i].
void BoundFootprints(const FootprintQuery* queries, int count, TexelSpan* x, TexelSpan* y,
                     bool* bounded, bool wide);

// The texel spans the sampler reads for the lanes of mask in the 4 x 4
// block at (bx, by), from those lanes' coordinates exactly as the
// interpolator computes them (the query's rectangle is not used).
void BlockFootprint(const FootprintQuery& q, int bx, int by, uint32_t mask, TexelSpan* x,
                    TexelSpan* y, bool wide);

// ---- alpha_lanes.cpp -----------------------------------------------------------

// Filtered alpha sums [lo, hi]: a channel blended as the sampler blends
// it, in integers, before it is scaled to [0, 1] (kFilteredScale).
struct AlphaSums {
  int32_t lo, hi;
};

// The sums whose alpha passes the test with func (GREATEREQUAL, GREATER or
// EQUAL) and ref; lo > hi when none does.
AlphaSums PassingSums(Compare func, uint32_t ref);

// For wrapped bilinear filtering of a level whose sides are powers of two:
// the lanes of mask in the block at (bx, by) whose filtered alpha, from the
// coordinates the interpolator and the sampler compute and filtered as the
// sampler does, passes.
uint32_t LanesPassingAlpha(const FootprintQuery& q, const AlphaTable& table, int bx, int by,
                           uint32_t mask, AlphaSums pass, VectorPath path);
// The same at SSE2 or AVX2 width.
inline uint32_t LanesPassingAlpha(const FootprintQuery& q, const AlphaTable& table, int bx, int by,
                                  uint32_t mask, AlphaSums pass, bool wide) {
  return LanesPassingAlpha(q, table, bx, by, mask, pass,
                           wide ? VectorPath::kAvx2 : VectorPath::kSse2);
}

// ---- draw_plan.cpp -----------------------------------------------------------

// When the alpha test can only pass where the sampled alpha of one stage
// does (the program's output alpha is that sample as it stands), blocks whose
// texel footprint holds no passing texel are dropped unshaded, and the test
// is left out for blocks whose footprint passes throughout.
struct AlphaRejection {
  const AlphaTable* table = nullptr;  // null: every block is shaded and tested
  int uPlane = 0, vPlane = 0;         // the stage's coordinates among the varyings
  Address addressU = Address::kWrap, addressV = Address::kWrap;
  bool borderPasses = false;
  bool bilinear = false;
  // Bilinear filtering alone, wrapped, on a level whose sides are powers of
  // two: each lane's filtered alpha is known before it is sampled, and
  // tested against the sums that pass.
  bool perLane = false;
  AlphaSums passing = {0, 0};
  int width = 0, height = 0;  // of the sampled level
  // Whether a footprint that passes throughout passes the test (not so for
  // EQUAL, whose passing alphas have a ceiling too).
  bool allPass = false;
  // The stage samples no alpha (every alpha is one) and the test keeps that.
  bool alwaysPasses = false;
};

// A draw whose program is tex t(n); mul r0.rgb, t(n), v0; mov r0.a, t(n),
// stage n sampled with wrapped bilinear filtering from a top level whose
// sides are powers of two and the alpha test either known per lane before
// sampling (AlphaRejection::perLane) or passing throughout (a texture without
// alpha), at AVX2 width: chosen once per draw. Its blocks then go from their
// coordinates to the merge in one pass, each lane's 1/w, coordinates and
// texel computed once.
struct ModulatePath {
  bool enabled = false;
  const uint32_t* texels = nullptr;  // the stage's top level
  int pitchTexels = 0, width = 0, height = 0;
  bool opaque = false;  // the texture has no alpha: every alpha is one
  int uPlane = 0, vPlane = 0;  // the stage's coordinates among the varyings
  // The diffuse colour's r, g, b among the varyings, or -1 where the draw
  // holds it constant (the workers' pixel input has it then).
  int diffusePlane[3] = {-1, -1, -1};
};

// A modulate-path draw whose pixels come out the same whichever of a pixel's
// fragments is shaded: no blending, and the depth test LESS or LESSEQUAL with
// depth writes, so the fragment left standing is the last that passed. A
// tile then settles depth and the alpha verdict of all its triangles first,
// and shades each pixel it wrote once, from the triangle that wrote it last.
struct ShadeOnce {
  bool enabled = false;
  MergeState colorOnly;  // the draw's merge without its depth test and write
  MergeRoutine merge = nullptr;  // chosen for colorOnly
  // colorOnly WritesOpaque: blocks inside the target are stored from
  // registers (StoreColorWide, StoreColor565Wide), the rest go through merge.
  bool storeWide = false;
};

// Everything a draw decides once, before its first tile: the stages read
// these and decide nothing of it again.
struct DrawPlan {
  bool wide = false;  // the pixel paths run 8 lanes at a time (AVX2), else 4
  // The modulate path takes a block's 16 lanes in one vector (AVX-512).
  bool blockWide = false;
  bool earlyDepth = false;  // the depth test runs before shading
  bool hierarchicalDepth = false;  // per-block maximum depth may reject whole blocks
  // On the general path, when the program's alpha is one stage's sample as
  // it stands: that stage, sampled before the program runs so that the lanes
  // the alpha test drops are never shaded (-1: the program samples it), and
  // whether the program is the texel times the diffuse colour, computed then
  // without the pixel machine.
  int sampledFirst = -1;
  bool modulateProgram = false;
  SamplerPlan sampling[shader::kTextureStages];
  MergeRoutine merge = nullptr;
  AlphaRejection alpha;
  ModulatePath modulate;
  ShadeOnce shadeOnce;
};

// The lowest 8-bit alpha that can pass the alpha test with func and ref,
// when passing needs one at least this high; -1 otherwise.
int AlphaThreshold(Compare func, uint32_t ref);

// How the sampler reads s at the vector width, for a draw or on its own.
SamplerPlan PlanSampler(const SamplerState& s, bool wide);

// Everything the workers read during a draw; built once per draw.
struct DrawJob {
  const SetupChunk* chunks;  // in draw order
  int chunkCount;
  const std::vector<Plane>* planes;  // every chunk's, in chunk order
  TileGrid grid;
  VaryingLayout layout;
  // Attributes equal at every vertex of the draw: written into each worker's
  // pixel input once per draw instead of interpolated per block.
  int constantCount = 0;
  uint16_t constantTarget[VaryingLayout::kMax];
  float constantValue[VaryingLayout::kMax];
  MergeState merge;
  SamplerState samplers[shader::kTextureStages];
  TextureStages stages;
  const shader::PixelProgram* program = nullptr;
  shader::PixelProgramInfo programInfo{};
  shader::PixelContext context{};
  DrawPlan plan;
  HeatMap* heat = nullptr;  // counted into when set
};

// Blocks in a tile.
constexpr int kTileBlocks = (kTileSize / kBlockSize) * (kTileSize / kBlockSize);

// A block's lanes whose depth one triangle wrote.
struct WrittenBlock {
  const Triangle* t;
  int bx, by;
  uint32_t mask;
};

// Per-worker scratch and counters.
struct WorkerState {
  Stats stats;
  BlockSampler sampler;
  shader::PixelContext context;  // the draw's, with this worker's sampler
  uint16_t blockMaxDepth[kTileBlocks];
  // Shading each pixel once (ShadeOnce): the tile's corner, and its blocks'
  // depth writes in the order they were made.
  int tileX = 0, tileY = 0;
  std::vector<WrittenBlock> written;
  // Each lane array on a cache line of its own: the blocks' loops store them
  // a vector at a time, and a store split over two lines (or two pages, as
  // wherever the heap happened to put them) costs several.
  alignas(64) shader::PixelInput input;
  alignas(64) shader::PixelOutput output;
  std::vector<shader::VertexInput> vertexInputs;  // a chunk's, for the vertex program
};

// The floats of VertexOutput, bit f for the f-th, that hold the same bits at
// each of the count vertices from v.
uint64_t SameFloats(const VertexOutput* v, size_t count);

// The draw's state and plan for the workers, from the state, the draw's first
// processed vertex and the floats every one of its vertices shares with it
// (SameFloats).
void PlanDraw(const DrawState& state, const VertexOutput& first, uint64_t sameFloats,
              DrawJob* job);

void RasterizeTile(const DrawJob& job, int tile, WorkerState* ws);

// Shades, tests and writes the lanes of mask of the triangle's block at
// (bx, by) on the general path; alphaPasses: the alpha test is known to keep
// every one of them. blockMax, when set, takes the block's farthest depth.
void ShadeBlock(const DrawJob& job, const Triangle& t, int bx, int by, uint32_t mask,
                uint16_t* blockMax, WorkerState* ws, bool alphaPasses);

// Adds one to the counts of the lanes of mask in the block at (bx, by).
void CountLanes(std::vector<uint16_t>& counts, const HeatMap& map, int bx, int by, uint32_t mask);

// The triangle's depth at the block's 16 pixel centres.
inline void DepthLanes(const Triangle& t, int bx, int by, float* __restrict z) {
  __m128 dx, dy[4];
  BlockOffsets(t, bx, by, &dx, dy);
  for (int j = 0; j < 4; ++j) _mm_storeu_ps(z + 4 * j, EvaluatePlane(t.z, dx, dy[j]));
}

// A block's way into shading, the same on every path: its depth quantized
// into depth (16 lanes) and tested early where the draw allows, then
// counted; returns the lanes left.
inline uint32_t EnterShading(const DrawJob& job, const Triangle& t, int bx, int by, uint32_t mask,
                             uint16_t* depth, WorkerState* ws) {
  const MergeState& m = job.merge;
  float z[kBlockPixels];
  DepthLanes(t, bx, by, z);
  QuantizeDepth(z, depth, job.plan.wide);
  if (job.plan.earlyDepth && m.depthTest) mask = DepthTest(m, bx, by, depth, mask);
  if (!mask) {
    ++ws->stats.blocksEarlyDepthRejected;
    return 0;
  }
  ws->stats.fragmentsShaded += PopCount(mask);
  if (job.heat) CountLanes(job.heat->shaded, *job.heat, bx, by, mask);
  ++ws->stats.blocksShaded;
  return mask;
}

// And out of it: the shaded block (ws->output.color) through the draw's
// merge routine, counted.
inline void MergeShaded(const DrawJob& job, int bx, int by, uint32_t mask, const uint16_t* depth,
                        bool testAlpha, uint16_t* blockMax, WorkerState* ws) {
  const MergeState& m = job.merge;
  mask = job.plan.merge(m, {bx, by, mask, depth, ws->output.color, testAlpha,
                           !job.plan.earlyDepth && m.depthTest, blockMax});
  if (!mask) return;
  ws->stats.fragmentsKept += PopCount(mask);
  if (job.heat) CountLanes(job.heat->kept, *job.heat, bx, by, mask);
}

// A block of a triangle's part of a tile that is left to shade: its corner,
// its lanes, and where its farthest stored depth is kept (null: not kept).
struct PendingBlock {
  int bx, by;
  uint32_t mask;
  uint16_t* blockMax;
};
// Tests, shades and merges blocks of one triangle in a draw that takes the
// modulate path (job.plan.modulate); testAlpha: whether the alpha test is still
// to be run on them.
void ShadeModulatedBlocks(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                          int count, bool testAlpha, WorkerState* ws);
// Where the draw shades each pixel once: the blocks' alpha verdict and depth
// test and write, each write kept in ws->written.
void SettleModulatedBlocks(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                           int count, bool testAlpha, WorkerState* ws);
// Then each pixel of the tile that was written shaded once, from the
// triangle that wrote it last, and its colour written.
void ShadeTileWriters(const DrawJob& job, WorkerState* ws);

// ---- interpolate.cpp -----------------------------------------------------------

void InterpolateBlock(const DrawJob& job, const Triangle& tri, int bx, int by,
                      shader::PixelInput* in);

// ---- workers.cpp ---------------------------------------------------------------

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return threads_; }
  // Runs fn(worker, item) for every item in [0, items), each item on one
  // worker; the calling thread is worker 0. Returns when all are done, and
  // throws std::bad_alloc then if any of them threw (out of memory). Each
  // worker owns an even share of the items in order, and takes its own
  // first, so work that touches the same memory run after run stays in one
  // core's cache; then it helps with the others'.
  void Run(int items, void (*fn)(void* ctx, int worker, int item), void* ctx);
  // The same, with items first[w] .. first[w + 1] - 1 worker w's own for w
  // below owners (at most size()); first[owners] == items. Without first,
  // the even shares.
  void Run(int items, void (*fn)(void* ctx, int worker, int item), void* ctx, const int* first,
           int owners);

 private:
  struct Shared;
  int threads_;
  std::unique_ptr<Shared> shared_;
};

// ---- clear.cpp -----------------------------------------------------------------

// A rectangle of the colour target, the depth target or both, to be filled
// with one value each.
struct TargetClear {
  bool color = false, depth = false;  // which targets
  ColorTarget colorTarget;
  uint32_t colorValue = 0;  // in the target's format
  DepthTarget depthTarget;
  uint16_t depthValue = 0;
  Rect rect = {0, 0, 0, 0};  // inside both targets

  // The rectangle's pixels inside part.
  void Fill(const Rect& part) const;
};

// The whole rectangle, in bands of rows over the workers.
void ClearTargets(WorkerPool& pool, const TargetClear& clear);

}  // namespace gpu
