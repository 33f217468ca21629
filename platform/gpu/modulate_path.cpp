// The blocks of a draw whose program is the texel times the diffuse colour,
// in one pass: each lane's 1/w and texel coordinates are computed once and
// serve the alpha test, the texel fetch and the diffuse colour, and the
// product goes straight to the merge. Each step is the one the separate
// stages take (the interpolator's, the sampler's, the modulate's), so the
// pixels are the same.
#include <algorithm>
#include <cstring>

#include "bilinear_lanes.h"
#include "block_lanes.h"
#include "pipeline.h"

namespace gpu {

namespace {

// A triangle's planes of 1/w, u/w and v/w, its plane origin and the
// level's sides in every lane: set out once for a batch of its blocks.
struct TriangleLanes {
  WidePlane invW, u, v, z;
  __m256 x0, y0, width, height;
};

GRASS_AVX2 inline TriangleLanes LanesOfTriangle(const DrawJob& job, const Triangle& t) {
  const ModulatePath& p = job.plan.modulate;
  const Plane* planes = job.planes->data() + t.planeOffset;
  return {WidenPlane(t.invW),
          WidenPlane(planes[p.uPlane]),
          WidenPlane(planes[p.vPlane]),
          WidenPlane(t.z),
          _mm256_set1_ps(t.x0),
          _mm256_set1_ps(t.y0),
          _mm256_set1_ps(static_cast<float>(p.width)),
          _mm256_set1_ps(static_cast<float>(p.height))};
}

// Where the block's lanes read the level, rows 0 and 1 into lanes[0] and 2
// and 3 into lanes[1]; a half with no lane in mask is left alone.
GRASS_AVX2 inline void BlockLanes(const TriangleLanes& tl, int bx, int by, uint32_t mask,
                                  BilinearLanesWide lanes[2]) {
  const __m256 dx = BlockColumnsWide(tl.x0, bx);
  const __m256 w = PlaneColumns(tl.invW, dx), u = PlaneColumns(tl.u, dx),
               v = PlaneColumns(tl.v, dx);
  for (int h = 0; h < 2; ++h) {
    if (!((mask >> (8 * h)) & 0xFF)) continue;
    const __m256 dy = BlockRowsWide(tl.y0, by, 2 * h);
    lanes[h] = BilinearLanesOf(PlaneRows(tl.invW, w, dy), PlaneRows(tl.u, u, dy),
                               PlaneRows(tl.v, v, dy), tl.width, tl.height);
  }
}

#if GRASS_HAS_AVX512
// TriangleLanes with a block's 16 lanes in one vector.
struct TriangleBlock {
  BlockPlane invW, u, v;
  __m512 width, height;
  float x0, y0;
};

GRASS_AVX512 inline TriangleBlock BlockOfTriangle(const DrawJob& job, const Triangle& t) {
  const ModulatePath& p = job.plan.modulate;
  const Plane* planes = job.planes->data() + t.planeOffset;
  return {BlockPlaneOf(t.invW),
          BlockPlaneOf(planes[p.uPlane]),
          BlockPlaneOf(planes[p.vPlane]),
          _mm512_set1_ps(static_cast<float>(p.width)),
          _mm512_set1_ps(static_cast<float>(p.height)),
          t.x0,
          t.y0};
}

// Where the block's 16 lanes read the level.
GRASS_AVX512 inline BilinearBlock BlockCoordinates16(const TriangleBlock& tb, int bx, int by) {
  const BlockOffsets16 o = BlockOffsetsOf(tb.x0, tb.y0, bx, by);
  return BilinearBlockOf(EvaluateBlock(tb.invW, o), EvaluateBlock(tb.u, o), EvaluateBlock(tb.v, o),
                         tb.width, tb.height);
}
#endif

// The texel at each of eight lanes' coordinates, as SampleWrappedWide
// gives it, into rgba: r, g, b, a.
// Inlined wherever it is called, as ModulateRowPair: its vectors stay in
// registers instead of going through memory on the way to the merge.
GRASS_AVX2 __attribute__((always_inline)) inline void FetchTexels(const ModulatePath& p,
                                                                  const BilinearLanesWide& l,
                                                                  uint32_t eight, __m256 rgba[4]) {
  const __m256i mw = _mm256_set1_epi32(p.width - 1), mh = _mm256_set1_epi32(p.height - 1);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i ax = _mm256_and_si256(l.x0, mw);
  const __m256i bx = _mm256_and_si256(_mm256_add_epi32(l.x0, one), mw);
  const __m256i pitch = _mm256_set1_epi32(p.pitchTexels);
  const __m256i upper = _mm256_mullo_epi32(_mm256_and_si256(l.y0, mh), pitch);
  const __m256i lower =
      _mm256_mullo_epi32(_mm256_and_si256(_mm256_add_epi32(l.y0, one), mh), pitch);
  __m256i top[2], bottom[2];
  for (int q = 0; q < 2; ++q) {
    top[q] = bottom[q] = _mm256_setzero_si256();
    if ((eight >> (4 * q)) & 0xF)
      GatherFootprintsWide(p.texels, Half(upper, q), Half(lower, q), Half(ax, q), Half(bx, q),
                           &top[q], &bottom[q]);
  }
  FilterEightWide(top, bottom, l.fx, l.fy, rgba);
}

// A triangle's diffuse colour in every lane: the planes of the channels the
// draw interpolates (over 1/w), the draw's value of the others.
struct DiffuseLanes {
  WidePlane plane[3];
  __m256 constant[3];
};

GRASS_AVX2 inline DiffuseLanes DiffuseOf(const DrawJob& job, const Triangle& t,
                                         const WorkerState& ws) {
  const Plane* planes = job.planes->data() + t.planeOffset;
  DiffuseLanes d;
  for (int ch = 0; ch < 3; ++ch) {
    const int k = job.plan.modulate.diffusePlane[ch];
    if (k >= 0)
      d.plane[ch] = WidenPlane(planes[k]);
    else
      d.constant[ch] = _mm256_set1_ps(ws.input.diffuse[ch][0]);
  }
  return d;
}

// The program's colour for eight lanes into rgba: their texel (at the
// coordinates in l) times the diffuse colour, the alpha as sampled (one for
// a texture without alpha). columns holds each interpolated diffuse
// channel's part along the block's columns (DiffuseColumns), dy the rows'
// offsets from the plane origin.
GRASS_AVX2 __attribute__((always_inline)) inline void ModulateRowPair(
    const ModulatePath& p, const DiffuseLanes& d, const __m256 columns[3], __m256 dy,
    const BilinearLanesWide& l, uint32_t eight, __m256 rgba[4]) {
  FetchTexels(p, l, eight, rgba);
  for (int ch = 0; ch < 3; ++ch) {
    const __m256 diffuse = p.diffusePlane[ch] >= 0
                               ? _mm256_mul_ps(PlaneRows(d.plane[ch], columns[ch], dy), l.w)
                               : d.constant[ch];
    rgba[ch] = TexelTimesDiffuseWide(rgba[ch], diffuse);
  }
  rgba[3] = Clamp01LanesWide(p.opaque ? _mm256_set1_ps(1.0f) : rgba[3]);
}

// Each interpolated diffuse channel's part along the block's columns.
GRASS_AVX2 inline void DiffuseColumns(const ModulatePath& p, const DiffuseLanes& d, __m256 dx,
                                      __m256 columns[3]) {
  for (int ch = 0; ch < 3; ++ch)
    columns[ch] = p.diffusePlane[ch] >= 0 ? PlaneColumns(d.plane[ch], dx) : _mm256_setzero_ps();
}

// The program's colour for each row pair of the block with a lane in mask,
// their coordinates in lanes, the triangle's diffuse colour in d, handed to
// take(h, eight, rgba) for row pair h and its lanes eight.
template <typename Take>
GRASS_AVX2 __attribute__((always_inline)) inline void ShadeRowPairs(
    const DrawJob& job, const Triangle& t, const DiffuseLanes& d, int bx, int by, uint32_t mask,
    const BilinearLanesWide lanes[2], const Take& take) {
  const ModulatePath& p = job.plan.modulate;
  __m256 columns[3];
  DiffuseColumns(p, d, BlockColumnsWide(t, bx), columns);
  for (int h = 0; h < 2; ++h) {
    const uint32_t eight = (mask >> (8 * h)) & 0xFF;
    if (!eight) continue;
    __m256 rgba[4];
    ModulateRowPair(p, d, columns, BlockRowsWide(t, by, 2 * h), lanes[h], eight, rgba);
    take(h, eight, rgba);
  }
}

// Into the worker's colour array, for the merge.
struct IntoColorArray {
  float (*out)[kBlockPixels];
  GRASS_AVX2 void operator()(int h, uint32_t, const __m256 rgba[4]) const {
    for (int ch = 0; ch < 4; ++ch) _mm256_storeu_ps(out[ch] + 8 * h, rgba[ch]);
  }
};

// Straight into the target of a draw whose ShadeOnce::storeWide is set, the
// block inside it: the colour goes from registers to the pixels.
struct IntoTarget {
  const ColorTarget& target;
  int bx, by;
  __m256i opaque;
  GRASS_AVX2 void operator()(int h, uint32_t eight, const __m256 rgba[4]) const {
    if (target.format == ColorFormat::kR5G6B5)
      StoreColor565Wide(target, bx, by + 2 * h, eight, rgba);
    else
      StoreColorWide(target, bx, by + 2 * h, eight,
                     QuantizeUnitLanesWide(rgba[3], _mm256_set1_ps(255.0f)), rgba, opaque);
  }
};

// The program's colour for the block's lanes of mask into ws->output.color.
GRASS_AVX2 void ShadeHalves(const DrawJob& job, const Triangle& t, const DiffuseLanes& d, int bx,
                            int by, uint32_t mask, const BilinearLanesWide lanes[2],
                            WorkerState* ws) {
  ShadeRowPairs(job, t, d, bx, by, mask, lanes, IntoColorArray{ws->output.color});
}

// The same straight into the target.
GRASS_AVX2 void ShadeIntoTarget(const DrawJob& job, const Triangle& t, const DiffuseLanes& d,
                                int bx, int by, uint32_t mask, const BilinearLanesWide lanes[2]) {
  const ColorTarget& target = job.plan.shadeOnce.colorOnly.color;
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(OpaqueBits(target.format)));
  ShadeRowPairs(job, t, d, bx, by, mask, lanes, IntoTarget{target, bx, by, opaque});
}

// The block's lanes of mask, their coordinates in lanes, past the alpha test.
GRASS_AVX2 void ShadeLanes(const DrawJob& job, const Triangle& t, const PendingBlock& b,
                           uint32_t mask, const BilinearLanesWide lanes[2], WorkerState* ws) {
  uint16_t depth[kBlockPixels];
  mask = EnterShading(job, t, b.bx, b.by, mask, depth, ws);
  if (!mask) return;
  ShadeHalves(job, t, DiffuseOf(job, t, *ws), b.bx, b.by, mask, lanes, ws);
  MergeShaded(job, b.bx, b.by, mask, depth, false, b.blockMax, ws);
}

// Blocks a batch, taken stage by stage: every block's coordinates, then
// every block's footprint gathers and alpha test, then the shading of those
// that pass. No branch then waits on a gather, and many gathers are in
// flight at once.
constexpr int kBatch = 16;

// The lanes of each block's mask whose filtered alpha passes into masks,
// their coordinates in lanes.
GRASS_AVX2 inline void PassingLanes(const DrawJob& job, const BilinearLanesWide (*lanes)[2],
                                    const PendingBlock* blocks, int count, uint32_t* masks) {
  const AlphaRejection& a = job.plan.alpha;
  uint32_t asked[kBatch];
  for (int i = 0; i < count; ++i) asked[i] = blocks[i].mask;
  BlocksPassingWide(*a.table, lanes, asked, count, a.passing, masks);
}

GRASS_AVX2 void ShadeBatch(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                           int count, bool testAlpha, WorkerState* ws) {
  BilinearLanesWide lanes[kBatch][2];
  uint32_t masks[kBatch];
  const TriangleLanes tl = LanesOfTriangle(job, t);
  for (int i = 0; i < count; ++i)
    BlockLanes(tl, blocks[i].bx, blocks[i].by, blocks[i].mask, lanes[i]);
  if (testAlpha)
    PassingLanes(job, lanes, blocks, count, masks);
  else
    for (int i = 0; i < count; ++i) masks[i] = blocks[i].mask;
  for (int i = 0; i < count; ++i) {
    if (!masks[i])
      ++ws->stats.blocksAlphaRejected;
    else
      ShadeLanes(job, t, blocks[i], masks[i], lanes[i], ws);
  }
}

// The lanes of the block whose depth the triangle wrote, in ws->written.
inline void KeepWritten(const Triangle& t, const PendingBlock& b, uint32_t mask, WorkerState* ws) {
  if (!mask) {
    ++ws->stats.blocksEarlyDepthRejected;
    return;
  }
  // Each field stored in place: a block built aside and copied in whole
  // waits on its own fields' stores.
  WrittenBlock& w = ws->written.emplace_back();
  w.t = &t;
  w.bx = b.bx;
  w.by = b.by;
  w.mask = mask;
}

// The depth test and write of the block's lanes of mask, the write kept in
// ws->written.
GRASS_AVX2 void SettleBlock(const DrawJob& job, const Triangle& t, const TriangleLanes& tl,
                            const PendingBlock& b, uint32_t mask, WorkerState* ws) {
  const __m256 z = PlaneColumns(tl.z, BlockColumnsWide(tl.x0, b.bx));
  const __m256i depth = QuantizeDepthWide(PlaneRows(tl.z, z, BlockRowsWide(tl.y0, b.by, 0)),
                                          PlaneRows(tl.z, z, BlockRowsWide(tl.y0, b.by, 2)));
  KeepWritten(t, b, MergeDepthWide(job.merge, b.bx, b.by, depth, mask, b.blockMax), ws);
}

GRASS_AVX2 void SettleBatch(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                            int count, bool testAlpha, WorkerState* ws) {
  uint32_t masks[kBatch];
  const TriangleLanes tl = LanesOfTriangle(job, t);
  if (testAlpha) {
    BilinearLanesWide lanes[kBatch][2];
    for (int i = 0; i < count; ++i)
      BlockLanes(tl, blocks[i].bx, blocks[i].by, blocks[i].mask, lanes[i]);
    PassingLanes(job, lanes, blocks, count, masks);
  } else {
    for (int i = 0; i < count; ++i) masks[i] = blocks[i].mask;
  }
  for (int i = 0; i < count; ++i) {
    if (!masks[i])
      ++ws->stats.blocksAlphaRejected;
    else
      SettleBlock(job, t, tl, blocks[i], masks[i], ws);
  }
}

#if GRASS_HAS_AVX512
// SettleBlock with the block's depth in one vector.
GRASS_AVX512 inline void SettleBlock16(const DrawJob& job, const Triangle& t, const BlockPlane& z,
                                       const PendingBlock& b, uint32_t mask, WorkerState* ws) {
  const __m256i depth = QuantizeDepth16(EvaluateBlock(z, BlockOffsetsOf(t.x0, t.y0, b.bx, b.by)));
  KeepWritten(t, b, MergeDepth16(job.merge, b.bx, b.by, depth, mask, b.blockMax), ws);
}

// SettleBatch with each block's lanes in one vector.
GRASS_AVX512 void SettleBatch16(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                                int count, bool testAlpha, WorkerState* ws) {
  uint32_t masks[kBatch];
  if (testAlpha) {
    const TriangleBlock tb = BlockOfTriangle(job, t);
    BilinearBlock lanes[kBatch];
    uint32_t asked[kBatch];
    for (int i = 0; i < count; ++i) {
      lanes[i] = BlockCoordinates16(tb, blocks[i].bx, blocks[i].by);
      asked[i] = blocks[i].mask;
    }
    BlocksPassing16(*job.plan.alpha.table, lanes, asked, count, job.plan.alpha.passing, masks);
  } else {
    for (int i = 0; i < count; ++i) masks[i] = blocks[i].mask;
  }
  const BlockPlane z = BlockPlaneOf(t.z);
  for (int i = 0; i < count; ++i) {
    if (!masks[i])
      ++ws->stats.blocksAlphaRejected;
    else
      SettleBlock16(job, t, z, blocks[i], masks[i], ws);
  }
}
#endif

// Shades the blocks and writes their colour, every block's coordinates
// first. Consecutive blocks mostly share their triangle, whose planes are
// then set out once. shade takes each new triangle (Begin), then each block
// inside a target it stores from registers (IntoTarget), or else into the
// worker's colour array (IntoColorArray) for the merge.
template <typename Shade>
__attribute__((always_inline)) inline void ShadeEachWritten(const DrawJob& job,
                                                            const WrittenBlock* blocks, int count,
                                                            Shade& shade, WorkerState* ws) {
  const ShadeOnce& once = job.plan.shadeOnce;
  const ColorTarget& target = once.colorOnly.color;
  const Triangle* last = nullptr;
  for (int i = 0; i < count; ++i) {
    const WrittenBlock& b = blocks[i];
    if (b.t != last) {
      last = b.t;
      shade.Begin(*last);
    }
    const int lanesShaded = PopCount(b.mask);
    ws->stats.fragmentsShaded += lanesShaded;
    ++ws->stats.blocksShaded;
    if (once.storeWide && b.bx + 4 <= target.width && b.by + 4 <= target.height) {
      shade.IntoTarget(i, b);
    } else {
      shade.IntoColorArray(i, b);
      once.merge(once.colorOnly,
                 {b.bx, b.by, b.mask, nullptr, ws->output.color, false, false, nullptr});
    }
    ws->stats.fragmentsKept += lanesShaded;
  }
}

// The written blocks' row pairs, their coordinates in lanes.
struct ShadeRowPairsOf {
  const DrawJob& job;
  const BilinearLanesWide (*lanes)[2];
  WorkerState* ws;
  DiffuseLanes diffuse;
  GRASS_AVX2 void Begin(const Triangle& t) { diffuse = DiffuseOf(job, t, *ws); }
  GRASS_AVX2 void IntoTarget(int i, const WrittenBlock& b) const {
    ShadeIntoTarget(job, *b.t, diffuse, b.bx, b.by, b.mask, lanes[i]);
  }
  GRASS_AVX2 void IntoColorArray(int i, const WrittenBlock& b) const {
    ShadeHalves(job, *b.t, diffuse, b.bx, b.by, b.mask, lanes[i], ws);
  }
};

GRASS_AVX2 void ShadeWritten(const DrawJob& job, const WrittenBlock* blocks, int count,
                             WorkerState* ws) {
  BilinearLanesWide lanes[kBatch][2];
  const Triangle* last = nullptr;
  TriangleLanes tl;
  for (int i = 0; i < count; ++i) {
    if (blocks[i].t != last) {
      last = blocks[i].t;
      tl = LanesOfTriangle(job, *last);
    }
    BlockLanes(tl, blocks[i].bx, blocks[i].by, blocks[i].mask, lanes[i]);
  }
  ShadeRowPairsOf shade{job, lanes, ws, {}};
  ShadeEachWritten(job, blocks, count, shade, ws);
}

#if GRASS_HAS_AVX512
// DiffuseLanes with a block's 16 lanes in one vector.
struct DiffuseBlock {
  BlockPlane plane[3];
  __m512 constant[3];
};

GRASS_AVX512 inline DiffuseBlock DiffuseBlockOf(const DrawJob& job, const Triangle& t,
                                                const WorkerState& ws) {
  const Plane* planes = job.planes->data() + t.planeOffset;
  DiffuseBlock d;
  for (int ch = 0; ch < 3; ++ch) {
    const int k = job.plan.modulate.diffusePlane[ch];
    if (k >= 0)
      d.plane[ch] = BlockPlaneOf(planes[k]);
    else
      d.constant[ch] = _mm512_set1_ps(ws.input.diffuse[ch][0]);
  }
  return d;
}

// ModulateRowPair for the whole block at (bx, by) of triangle t.
GRASS_AVX512 __attribute__((always_inline)) inline void ModulateBlock(
    const ModulatePath& p, const DiffuseBlock& d, const Triangle& t, int bx, int by,
    uint32_t mask, const BilinearBlock& l, __m512 rgba[4]) {
  FilterBlock(GatherBlockFootprints(p.texels, p.pitchTexels, p.width, p.height, l, mask), l.fx,
              l.fy, rgba);
  const BlockOffsets16 o = BlockOffsetsOf(t.x0, t.y0, bx, by);
  for (int ch = 0; ch < 3; ++ch) {
    const __m512 diffuse = p.diffusePlane[ch] >= 0
                               ? _mm512_mul_ps(EvaluateBlock(d.plane[ch], o), l.w)
                               : d.constant[ch];
    rgba[ch] = TexelTimesDiffuse16(rgba[ch], diffuse);
  }
  rgba[3] = Clamp01Lanes16(p.opaque ? _mm512_set1_ps(1.0f) : rgba[3]);
}

// The written blocks whole, their coordinates in lanes.
struct ShadeBlocksOf {
  const DrawJob& job;
  const BilinearBlock* lanes;
  WorkerState* ws;
  DiffuseBlock diffuse;
  GRASS_AVX512 void Begin(const Triangle& t) { diffuse = DiffuseBlockOf(job, t, *ws); }
  GRASS_AVX512 void IntoTarget(int i, const WrittenBlock& b) const {
    const ColorTarget& target = job.plan.shadeOnce.colorOnly.color;
    __m512 rgba[4];
    ModulateBlock(job.plan.modulate, diffuse, *b.t, b.bx, b.by, b.mask, lanes[i], rgba);
    if (target.format == ColorFormat::kR5G6B5) {
      StoreColor565Block(target, b.bx, b.by, b.mask, rgba);
    } else {
      const __m512i opaque = _mm512_set1_epi32(static_cast<int>(OpaqueBits(target.format)));
      StoreColorBlock(target, b.bx, b.by, b.mask,
                      QuantizeUnitLanes16(rgba[3], _mm512_set1_ps(255.0f)), rgba, opaque);
    }
  }
  GRASS_AVX512 void IntoColorArray(int i, const WrittenBlock& b) const {
    __m512 rgba[4];
    ModulateBlock(job.plan.modulate, diffuse, *b.t, b.bx, b.by, b.mask, lanes[i], rgba);
    for (int ch = 0; ch < 4; ++ch) _mm512_storeu_ps(ws->output.color[ch], rgba[ch]);
  }
};

// ShadeWritten with every block's 16 lanes in one vector.
GRASS_AVX512 void ShadeWritten16(const DrawJob& job, const WrittenBlock* blocks, int count,
                                 WorkerState* ws) {
  BilinearBlock lanes[kBatch];
  const Triangle* last = nullptr;
  TriangleBlock tb;
  for (int i = 0; i < count; ++i) {
    const WrittenBlock& b = blocks[i];
    if (b.t != last) {
      last = b.t;
      tb = BlockOfTriangle(job, *last);
    }
    lanes[i] = BlockCoordinates16(tb, b.bx, b.by);
  }
  ShadeBlocksOf shade{job, lanes, ws, {}};
  ShadeEachWritten(job, blocks, count, shade, ws);
}
#endif

// The shade pass's batch at the plan's width.
GRASS_AVX2 void ShadeWrittenBatch(const DrawJob& job, const WrittenBlock* blocks, int count,
                                  WorkerState* ws) {
#if GRASS_HAS_AVX512
  if (job.plan.blockWide) return ShadeWritten16(job, blocks, count, ws);
#endif
  ShadeWritten(job, blocks, count, ws);
}

// The tile's writes from the last back, each shading the lanes no later
// write took.
GRASS_AVX2 void ShadeWriters(const DrawJob& job, WorkerState* ws) {
  uint16_t taken[kTileBlocks] = {};
  WrittenBlock batch[kBatch];
  int n = 0;
  for (auto w = ws->written.rbegin(); w != ws->written.rend(); ++w) {
    // The offsets within the tile are never negative: shifts, not divisions.
    const unsigned column = static_cast<unsigned>(w->bx - ws->tileX) / kBlockSize;
    const unsigned row = static_cast<unsigned>(w->by - ws->tileY) / kBlockSize;
    uint16_t& t = taken[row * (kTileSize / kBlockSize) + column];
    const uint32_t mask = w->mask & ~t;
    t = static_cast<uint16_t>(t | mask);
    // Kept or not in the batch without a branch: about half the writes are
    // wholly overdrawn, in no pattern a prediction follows.
    batch[n] = {w->t, w->bx, w->by, mask};
    n += mask != 0;
    if (n == kBatch) {
      ShadeWrittenBatch(job, batch, n, ws);
      n = 0;
    }
  }
  if (n) ShadeWrittenBatch(job, batch, n, ws);
}

}  // namespace

void ShadeModulatedBlocks(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                          int count, bool testAlpha, WorkerState* ws) {
  for (int i = 0; i < count; i += kBatch)
    ShadeBatch(job, t, blocks + i, std::min(kBatch, count - i), testAlpha, ws);
}

}  // namespace gpu

namespace gpu {

void SettleModulatedBlocks(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                           int count, bool testAlpha, WorkerState* ws) {
#if GRASS_HAS_AVX512
  if (job.plan.blockWide) {
    for (int i = 0; i < count; i += kBatch)
      SettleBatch16(job, t, blocks + i, std::min(kBatch, count - i), testAlpha, ws);
    return;
  }
#endif
  for (int i = 0; i < count; i += kBatch)
    SettleBatch(job, t, blocks + i, std::min(kBatch, count - i), testAlpha, ws);
}

void ShadeTileWriters(const DrawJob& job, WorkerState* ws) {
  if (!ws->written.empty()) ShadeWriters(job, ws);
}

}  // namespace gpu
