// Tile rasterization: walks each binned triangle over the tile's 4 x 4 blocks
// with fixed-point edge functions, rejects whole blocks outside the triangle
// or hidden behind the depth already drawn, and runs the pixel pipeline for
// each block that has pixels left.
#include <algorithm>
#include <cmath>

#include "pipeline.h"
#include "simd.h"

namespace gpu {

namespace {

constexpr int kBlocksPerRow = kTileSize / kBlockSize;
// Side of the parts of a tile the alpha table tests before their blocks.
constexpr int kAlphaPart = 16;

// Whether the triangle's depth plane is finite: then it is least, over any
// rectangle, at the corner its slopes fall towards.
bool PlanarDepth(const Triangle& t) {
  return std::isfinite(t.z.a0) && std::isfinite(t.z.ax) && std::isfinite(t.z.ay);
}

// The question AlphaOfRect asks about the pixel centres of r.
FootprintQuery RectQuery(const DrawJob& job, const Triangle& t, const Rect& r) {
  const AlphaRejection& a = job.plan.alpha;
  const Plane* planes = job.planes->data() + t.planeOffset;
  return {&t, planes[a.uPlane], planes[a.vPlane], r.x0, r.y0, r.x1 - 1, r.y1 - 1,
          a.width, a.height, a.bilinear};
}

// The table's verdict on a footprint; some when it could not be bounded.
AlphaCoverage QuerySpans(const AlphaRejection& a, bool bounded, const TexelSpan& x,
                         const TexelSpan& y) {
  if (!bounded) return AlphaCoverage::kSome;
  return a.table->Query(x, y, a.addressU, a.addressV, a.borderPasses);
}

// The lanes of *mask in the block at (bx, by) through the table, from their
// own coordinates: kNone when the alpha test keeps none of them, kAll when it
// keeps every one. Where each lane's filtered alpha can be known before it
// is sampled, *mask keeps only the lanes that pass.
AlphaCoverage AlphaOfBlock(const DrawJob& job, const Triangle& t, int bx, int by,
                           uint32_t* mask) {
  const AlphaRejection& a = job.plan.alpha;
  const Plane* planes = job.planes->data() + t.planeOffset;
  const FootprintQuery q = {&t, planes[a.uPlane], planes[a.vPlane], bx, by, bx + 3, by + 3,
                            a.width, a.height, a.bilinear};
  if (a.perLane) {
    *mask = LanesPassingAlpha(q, *a.table, bx, by, *mask, a.passing, job.plan.wide);
    return *mask ? AlphaCoverage::kAll : AlphaCoverage::kNone;
  }
  TexelSpan x, y;
  BlockFootprint(q, bx, by, *mask, &x, &y, job.plan.wide);
  const AlphaCoverage c = a.table->Query(x, y, a.addressU, a.addressV, a.borderPasses);
  return c == AlphaCoverage::kAll && !a.allPass ? AlphaCoverage::kSome : c;
}

}  // namespace

void CountLanes(std::vector<uint16_t>& counts, const HeatMap& map, int bx, int by, uint32_t mask) {
  for (int i = 0; i < kBlockPixels; ++i) {
    const int x = bx + (i & 3), y = by + (i >> 2);
    if (!(mask & (1u << i)) || x >= map.width || y >= map.height) continue;
    uint16_t& c = counts[static_cast<size_t>(y) * map.width + x];
    if (c != 0xFFFF) ++c;
  }
}

namespace {

// The farthest stored depth of each block in a row of blocks wholly inside
// the target: the four pixel rows' maxima eight columns (two blocks) at a
// time, then within each block's four columns.
void RowOfBlockMaxDepth(const DepthTarget& depth, int tx, int by, uint16_t* blockMax) {
  const uint16_t* p = depth.values + static_cast<size_t>(by) * depth.pitch + tx;
  const size_t pitch = static_cast<size_t>(depth.pitch);
  for (int k = 0; k < kBlocksPerRow / 2; ++k) {
    __m128i m = _mm_setzero_si128();
    for (int y = 0; y < 4; ++y)
      m = MaxU16(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + y * pitch + 8 * k)));
    m = MaxU16(m, _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 0, 3, 2)),
                                      _MM_SHUFFLE(1, 0, 3, 2)));
    m = MaxU16(m, _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)),
                                      _MM_SHUFFLE(2, 3, 0, 1)));
    blockMax[2 * k] = static_cast<uint16_t>(_mm_extract_epi16(m, 0));
    blockMax[2 * k + 1] = static_cast<uint16_t>(_mm_extract_epi16(m, 4));
  }
}

// The farthest stored depth of each block of the tile at (tx, ty).
void LoadBlockMaxDepth(const DepthTarget& depth, int tx, int ty, uint16_t* blockMax) {
  static_assert(kBlocksPerRow % 2 == 0, "blocks are taken two at a time");
  for (int j = 0; j < kBlocksPerRow; ++j) {
    const int by = ty + 4 * j;
    if (tx + kTileSize <= depth.width && by + 4 <= depth.height) {
      RowOfBlockMaxDepth(depth, tx, by, blockMax + j * kBlocksPerRow);
      continue;
    }
    for (int i = 0; i < kBlocksPerRow; ++i) {
      const int bx = tx + 4 * i;
      blockMax[j * kBlocksPerRow + i] =
          (bx < depth.width && by < depth.height) ? MaxStoredDepth(depth, bx, by) : 0;
    }
  }
}

// A tile being drawn: its corner, the draw's depth test and the worker.
struct TileWalk {
  const DrawJob& job;
  int tx, ty;
  bool hiz, lessEqual;
  WorkerState* ws;
};

// The triangle's finite depth plane along the tile's block columns, at the
// corner of each block it is least at: a0 + ax * dx, to which each row of
// blocks adds ay * dy.
struct DepthColumns {
  __m128 start[2];
};

DepthColumns MakeDepthColumns(const TileWalk& w, const Triangle& t) {
  const Plane& z = t.z;
  const int cx = w.tx + (z.ax < 0.0f ? 3 : 0);
  DepthColumns d;
  for (int h = 0; h < 2; ++h) {
    const __m128i columns = _mm_add_epi32(_mm_set1_epi32(cx + 16 * h), _mm_setr_epi32(0, 4, 8, 12));
    const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(columns), _mm_set1_ps(t.x0));
    d.start[h] = _mm_add_ps(_mm_set1_ps(z.a0), _mm_mul_ps(_mm_set1_ps(z.ax), dx));
  }
  return d;
}

// Bit i set where the triangle lies behind everything stored in block
// column i of the tile's row of blocks at by. The least depth, in the depth
// buffer's units, is lowered by a little slack for the rounding of the plane
// at other pixel centres and held to at most the farthest value (NaN stays
// NaN, hiding nothing); LESSEQUAL needs it beyond the farthest stored, LESS
// at or beyond: the same as quantizing it and comparing.
inline uint32_t HiddenInRow(const TileWalk& w, const Triangle& t, const DepthColumns& d, int by) {
  const Plane& z = t.z;
  const __m128 dy = _mm_set1_ps(static_cast<float>(z.ay < 0.0f ? by + 3 : by) - t.y0);
  const __m128 ady = _mm_mul_ps(_mm_set1_ps(z.ay), dy);
  const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
      w.ws->blockMaxDepth + ((by - w.ty) / 4) * kBlocksPerRow));
  const __m128i slack = _mm_set1_epi32(w.lessEqual ? 1 : 0);
  uint32_t hidden = 0;
  for (int h = 0; h < 2; ++h) {
    const __m128 m = _mm_add_ps(d.start[h], ady);
    const __m128 nearest = _mm_mul_ps(
        _mm_min_ps(_mm_set1_ps(1.0f), _mm_sub_ps(m, _mm_set1_ps(1.0f / 65536.0f))),
        _mm_set1_ps(65535.0f));
    const __m128i stored = h ? _mm_unpackhi_epi16(row, _mm_setzero_si128())
                             : _mm_unpacklo_epi16(row, _mm_setzero_si128());
    const __m128 farthest = _mm_cvtepi32_ps(_mm_add_epi32(stored, slack));
    hidden |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpge_ps(nearest, farthest))) << (4 * h);
  }
  return hidden;
}

// Sets of the tile's blocks: bit 8 * j + i for the block in column i of
// row j.
static_assert(kTileBlocks == 64, "a set of a tile's blocks is 64 bits");
constexpr uint64_t kFirstColumn = 0x0101010101010101ull;

// The blocks of the tile that r touches.
uint64_t BlocksOf(const TileWalk& w, const Rect& r) {
  const unsigned i0 = static_cast<unsigned>(r.x0 - w.tx) / kBlockSize;
  const unsigned i1 = static_cast<unsigned>(r.x1 - 1 - w.tx) / kBlockSize;
  const unsigned j0 = static_cast<unsigned>(r.y0 - w.ty) / kBlockSize;
  const unsigned j1 = static_cast<unsigned>(r.y1 - 1 - w.ty) / kBlockSize;
  const uint64_t columns = ((2u << i1) - 1) & ~((1u << i0) - 1);
  return columns * ((kFirstColumn << (8 * j0)) & (kFirstColumn >> (8 * (7 - j1))));
}

// The blocks of r that the triangle lies behind everything stored in, a row
// of eight at a time. A depth plane that is not finite has no corner that
// bounds it (infinity times zero is not a number), so it hides nothing.
uint64_t HiddenBlocksOf(const TileWalk& w, const Triangle& t, const Rect& r) {
  if (!PlanarDepth(t)) return 0;
  const DepthColumns d = MakeDepthColumns(w, t);
  const int j0 = (r.y0 - w.ty) / kBlockSize, j1 = (r.y1 - 1 - w.ty) / kBlockSize;
  uint64_t hidden = 0;
  for (int j = j0; j <= j1; ++j)
    hidden |= uint64_t{HiddenInRow(w, t, d, w.ty + kBlockSize * j)} << (8 * j);
  return hidden & BlocksOf(w, r);
}

#if GRASS_HAS_AVX512
// HiddenBlocksOf two rows of blocks to a vector, each lane in HiddenInRow's
// steps.
GRASS_AVX512 uint64_t HiddenBlocksOf16(const TileWalk& w, const Triangle& t, const Rect& r) {
  if (!PlanarDepth(t)) return 0;
  const Plane& z = t.z;
  const __m512i columns =
      _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28);
  const __m512i rows = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4);
  const int cx = w.tx + (z.ax < 0.0f ? 3 : 0);
  const __m512 dx = _mm512_sub_ps(
      _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(cx), columns)), _mm512_set1_ps(t.x0));
  const __m512 start = _mm512_add_ps(_mm512_set1_ps(z.a0), _mm512_mul_ps(_mm512_set1_ps(z.ax), dx));
  const __m512i slack = _mm512_set1_epi32(w.lessEqual ? 1 : 0);
  uint64_t hidden = 0;
  // Every pair of rows, a fixed count: a count from r would be a guess.
  for (int j = 0; j < kBlocksPerRow; j += 2) {
    const int by = w.ty + kBlockSize * j + (z.ay < 0.0f ? 3 : 0);
    const __m512 dy = _mm512_sub_ps(
        _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(by), rows)), _mm512_set1_ps(t.y0));
    const __m512 m = _mm512_add_ps(start, _mm512_mul_ps(_mm512_set1_ps(z.ay), dy));
    const __m512 nearest = _mm512_mul_ps(
        _mm512_min_ps(_mm512_set1_ps(1.0f), _mm512_sub_ps(m, _mm512_set1_ps(1.0f / 65536.0f))),
        _mm512_set1_ps(65535.0f));
    const __m512i stored = _mm512_cvtepu16_epi32(_mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(w.ws->blockMaxDepth + j * kBlocksPerRow)));
    const __m512 farthest = _mm512_cvtepi32_ps(_mm512_add_epi32(stored, slack));
    hidden |= uint64_t{_mm512_cmp_ps_mask(nearest, farthest, _CMP_GE_OS)} << (8 * j);
  }
  return hidden & BlocksOf(w, r);
}
#endif

// The hidden blocks at the plan's width.
uint64_t HiddenBlocksAtWidth(const TileWalk& w, const Triangle& t, const Rect& r) {
#if GRASS_HAS_AVX512
  if (w.job.plan.blockWide) return HiddenBlocksOf16(w, t, r);
#endif
  return HiddenBlocksOf(w, t, r);
}

// Whether every block that r touches is hidden; counted when it is.
bool AllHidden(const TileWalk& w, const Rect& r, uint64_t hidden) {
  const bool all = (BlocksOf(w, r) & ~hidden) == 0;
  w.ws->stats.rectsDepthRejected += all ? 1 : 0;
  return all;
}

// The blocks of the triangle left after coverage and the hidden test:
// through the alpha table unless it is known for all of them, then shaded.
void ShadePending(const TileWalk& w, const Triangle& t, const PendingBlock* pending, int count,
                  AlphaCoverage known) {
  const DrawJob& job = w.job;
  const bool alphaKnown =
      job.plan.alpha.alwaysPasses || (known == AlphaCoverage::kAll && job.plan.alpha.allPass);
  if (job.plan.modulate.enabled) {
    const bool testAlpha = job.plan.alpha.perLane && !alphaKnown;
    if (job.plan.shadeOnce.enabled)
      SettleModulatedBlocks(job, t, pending, count, testAlpha, w.ws);
    else
      ShadeModulatedBlocks(job, t, pending, count, testAlpha, w.ws);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const PendingBlock& b = pending[i];
    uint32_t mask = b.mask;
    bool alphaPasses = alphaKnown;
    if (known == AlphaCoverage::kSome && job.plan.alpha.table) {
      const AlphaCoverage alpha = AlphaOfBlock(job, t, b.bx, b.by, &mask);
      if (alpha == AlphaCoverage::kNone) {
        ++w.ws->stats.blocksAlphaRejected;
        continue;
      }
      alphaPasses = alpha == AlphaCoverage::kAll;
    }
    ShadeBlock(job, t, b.bx, b.by, mask, b.blockMax, w.ws, alphaPasses);
  }
}

// The blocks a walk leaves to shade, and its tallies for the worker's stats.
struct Admitted {
  PendingBlock* pending;
  int count = 0;
  uint64_t fragments = 0, hidden = 0;
};

// The edges of a triangle that cut the blocks of r, stepped over the tile's
// rows of blocks: eight blocks (a row of the tile) at a time.
//
// At a pixel centre an edge's value less its bias is 256 (a x + b y) + d
// (d = c - bias), which is negative exactly where a x + b y + floor(d / 256)
// is: the remainder is under 256. Those values step by a and b per pixel,
// and over the blocks an edge cuts they lie between its least and greatest
// there, one negative and one not; set-up's limits on positions keep that
// range within 32 bits over any tile.
struct RowEdges {
  int count = 0;
  int32_t sx[3], sy[3];  // per pixel
  int32_t hi[3];         // the most a block's lanes add to its first pixel's value
  int32_t columns[3][4];  // the offsets of a block's first row from its first pixel
  // At the first pixel of each of the tile's block columns, in the current
  // row of blocks; the columns outside r may hold anything.
  __m128i first[3][2];
  __m128i rowStep[3];
};

// Edge coefficients are differences of two positions in 1/256 pixel, each
// under the snap limit.
constexpr int64_t kMostCoefficient = 2 * static_cast<int64_t>(kSnapLimitPixels) * kSubPixelScale;
static_assert(2 * kMostCoefficient * (kTileSize - 1) < (int64_t{1} << 31),
              "an edge's values over a tile fit 32 bits");

// The edges over the blocks [x0, x1] x [y0, y1] (their pixels) of the tile
// whose left side is tx; false when one of them leaves all of it out.
bool MakeRowEdges(const Triangle& t, int tx, int x0, int y0, int x1, int y1, RowEdges* out) {
  for (int k = 0; k < 3; ++k) {
    const int64_t sx = t.a[k], sy = t.b[k];
    const int64_t e = sx * x0 + sy * y0 + FloorDiv(t.c[k] - t.bias[k], kSubPixelScale);
    const int64_t dx = sx * (x1 - x0), dy = sy * (y1 - y0);
    const int64_t least = e + std::min<int64_t>(0, dx) + std::min<int64_t>(0, dy);
    const int64_t most = e + std::max<int64_t>(0, dx) + std::max<int64_t>(0, dy);
    if (most < 0) return false;
    if (least >= 0) continue;  // holds every pixel
    const int c = out->count++;
    out->sx[c] = static_cast<int32_t>(sx);
    out->sy[c] = static_cast<int32_t>(sy);
    out->hi[c] = static_cast<int32_t>(std::max<int64_t>(0, 3 * sx) + std::max<int64_t>(0, 3 * sy));
    // Wrapped to 32 bits: the columns inside r come out exact.
    const int32_t left = static_cast<int32_t>(e - sx * (x0 - tx));
    const int32_t step = static_cast<int32_t>(4 * sx);
    const __m128i four = _mm_set1_epi32(step * 4);
    out->first[c][0] = _mm_add_epi32(_mm_set1_epi32(left), _mm_setr_epi32(0, step, 2 * step, 3 * step));
    out->first[c][1] = _mm_add_epi32(out->first[c][0], four);
    for (int x = 0; x < 4; ++x) out->columns[c][x] = out->sx[c] * x;
    out->rowStep[c] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(4 * sy)));
  }
  return true;
}

// Bit i set where 32-bit lane i of the eight (a, then b) is negative.
inline uint32_t NegativeLanes(__m128i a, __m128i b) {
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(a)) |
                               (_mm_movemask_ps(_mm_castsi128_ps(b)) << 4));
}

// The lanes of the block in column i inside every edge, from their values at
// the first pixel of each column: a lane is out when any edge is negative
// there (the sign bit of their OR). An edge that holds the whole block adds
// none; testing every block costs less than telling those apart, a branch
// that the edges of thin blades make a guess.
template <int kEdges>
inline uint32_t InsideLanes(const RowEdges& e, const int32_t (*values)[8], int i) {
  static_assert(kEdges > 0, "a block inside every edge needs no lanes tested");
  __m128i first[kEdges];
  for (int k = 0; k < kEdges; ++k)
    first[k] = _mm_add_epi32(_mm_set1_epi32(values[k][i]),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.columns[k])));
  uint32_t out = 0;
  for (int y = 0; y < 4; ++y) {
    __m128i v = _mm_setzero_si128();
    for (int k = 0; k < kEdges; ++k)
      v = _mm_or_si128(v, _mm_add_epi32(first[k], _mm_set1_epi32(e.sy[k] * y)));
    out |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(v))) << (4 * y);
  }
  return ~out & 0xFFFFu;
}

// The pixels [x0, x1) of the tile's columns (or rows) from its side at t.
inline uint32_t PixelSpan(int t, int x0, int x1) {
  static_assert(kTileSize == 32, "a tile's columns are 32 bits");
  const uint32_t below = x1 - t >= 32 ? ~0u : (1u << (x1 - t)) - 1;
  return below & ~((1u << (x0 - t)) - 1);
}

// A block's lanes in the rows of the four bits of n.
struct RowLaneTable {
  uint16_t lanes[16];
  constexpr RowLaneTable() : lanes() {
    for (int n = 0; n < 16; ++n)
      for (int y = 0; y < 4; ++y)
        if (n & (1 << y)) lanes[n] = static_cast<uint16_t>(lanes[n] | (0xF << (4 * y)));
  }
};
inline constexpr RowLaneTable kRowLanes;

// The set bits of a set of the tile's blocks, from four 16-bit counts.
inline int BlockCount(uint64_t blocks) {
  int n = 0;
  for (int k = 0; k < 64; k += 16) n += PopCount(static_cast<uint32_t>(blocks >> k) & 0xFFFFu);
  return n;
}

// The blocks within r when no edge cuts them, each holding its lanes in r:
// the kept ones taken straight from the set, the hidden ones only counted.
void WalkInside(const TileWalk& w, const Rect& r, uint64_t hiddenBlocks, Admitted* a) {
  const uint64_t blocks = BlocksOf(w, r);
  const uint32_t columnPixels = PixelSpan(w.tx, r.x0, r.x1);
  const uint32_t rowPixels = PixelSpan(w.ty, r.y0, r.y1);
  // Block b's lanes in r.
  auto lanesOf = [&](int b) {
    return ((columnPixels >> (4 * (b % kBlocksPerRow))) & 0xFu) * 0x1111u &
           kRowLanes.lanes[(rowPixels >> (4 * (b / kBlocksPerRow))) & 0xFu];
  };
  PendingBlock* pending = a->pending;
  int count = a->count;
  for (uint64_t kept = blocks & ~hiddenBlocks; kept; kept &= kept - 1) {
    const int b = __builtin_ctzll(kept);
    pending[count++] = {w.tx + 4 * (b % kBlocksPerRow), w.ty + 4 * (b / kBlocksPerRow),
                        lanesOf(b), w.hiz ? w.ws->blockMaxDepth + b : nullptr};
  }
  // The heat map counts the hidden blocks' lanes as rasterized too.
  if (HeatMap* heat = w.job.heat)
    for (uint64_t all = blocks; all; all &= all - 1) {
      const int b = __builtin_ctzll(all);
      CountLanes(heat->rasterized, *heat, w.tx + 4 * (b % kBlocksPerRow),
                 w.ty + 4 * (b / kBlocksPerRow), lanesOf(b));
    }
  a->count = count;
  a->fragments += static_cast<uint64_t>(r.x1 - r.x0) * static_cast<uint64_t>(r.y1 - r.y0);
  a->hidden += static_cast<uint64_t>(BlockCount(blocks & hiddenBlocks));
}

// The blocks within r, a row of the tile's blocks at a time (e stepping
// down them): which of the eight blocks some edge leaves wholly outside at
// once, the lanes of the rest, and the hidden blocks left out. kEdges is
// e.count, at least one.
template <int kEdges>
void WalkRows(const TileWalk& w, const Rect& r, RowEdges& e, uint64_t hiddenBlocks, Admitted* a) {
  HeatMap* heat = w.job.heat;
  const int i0 = (r.x0 - w.tx) / 4, i1 = (r.x1 - 1 - w.tx) / 4;
  const int j0 = (r.y0 - w.ty) / 4, j1 = (r.y1 - 1 - w.ty) / 4;
  const uint32_t columns = ((2u << i1) - 1) & ~((1u << i0) - 1);
  const uint32_t columnPixels = PixelSpan(w.tx, r.x0, r.x1);
  const uint32_t rowPixels = PixelSpan(w.ty, r.y0, r.y1);
  uint32_t columnLanes[kBlocksPerRow];
  for (int i = i0; i <= i1; ++i) columnLanes[i] = ((columnPixels >> (4 * i)) & 0xFu) * 0x1111u;
  PendingBlock* pending = a->pending;
  int count = a->count;
  uint64_t fragments = 0, hidden = 0;
  for (int j = j0; j <= j1; ++j) {
    uint32_t outside = 0;
    alignas(16) int32_t values[kEdges][8];
    for (int k = 0; k < kEdges; ++k) {
      const __m128i lo = e.first[k][0], hi = e.first[k][1];
      const __m128i most = _mm_set1_epi32(e.hi[k]);
      outside |= NegativeLanes(_mm_add_epi32(lo, most), _mm_add_epi32(hi, most));
      _mm_store_si128(reinterpret_cast<__m128i*>(values[k]), lo);
      _mm_store_si128(reinterpret_cast<__m128i*>(values[k] + 4), hi);
      e.first[k][0] = _mm_add_epi32(lo, e.rowStep[k]);
      e.first[k][1] = _mm_add_epi32(hi, e.rowStep[k]);
    }
    uint32_t live = columns & ~outside;
    if (!live) continue;
    const int by = w.ty + 4 * j;
    const uint32_t rowLanes = kRowLanes.lanes[(rowPixels >> (4 * j)) & 0xFu];
    const uint32_t rowHidden = static_cast<uint32_t>(hiddenBlocks >> (8 * j)) & 0xFFu;
    uint16_t* rowMax = w.hiz ? w.ws->blockMaxDepth + j * kBlocksPerRow : nullptr;
    for (; live; live &= live - 1) {
      const int i = __builtin_ctz(live);
      const uint32_t mask = columnLanes[i] & rowLanes & InsideLanes<kEdges>(e, values, i);
      if (!mask) continue;
      fragments += PopCount(mask);
      const int bx = w.tx + 4 * i;
      if (heat) CountLanes(heat->rasterized, *heat, bx, by, mask);
      // Written whether or not it is kept: the branch would be a coin toss.
      pending[count] = {bx, by, mask, rowMax ? rowMax + i : nullptr};
      const uint32_t behind = (rowHidden >> i) & 1;
      count += static_cast<int>(behind ^ 1);
      hidden += behind;
    }
  }
  a->count = count;
  a->fragments += fragments;
  a->hidden += hidden;
}

// Blocks of the triangle within r, each tested for coverage, left out when
// among the hidden blocks, through the alpha table (unless already known for
// all of r), then shaded.
void WalkBlocks(const TileWalk& w, const Triangle& t, const Rect& r, AlphaCoverage known,
                uint64_t hidden) {
  PendingBlock pending[kTileBlocks];
  Admitted a = {pending};
  RowEdges edges;
  if (!MakeRowEdges(t, w.tx, r.x0 & ~3, r.y0 & ~3, (r.x1 - 1) | 3, (r.y1 - 1) | 3, &edges)) return;
  switch (edges.count) {
    case 0: WalkInside(w, r, hidden, &a); break;
    case 1: WalkRows<1>(w, r, edges, hidden, &a); break;
    case 2: WalkRows<2>(w, r, edges, hidden, &a); break;
    default: WalkRows<3>(w, r, edges, hidden, &a); break;
  }
  w.ws->stats.fragmentsRasterized += a.fragments;
  w.ws->stats.blocksDepthRejected += a.hidden;
  ShadePending(w, t, pending, a.count, known);
}

// The triangle within r through the alpha table from the coarse to the
// fine: r as a whole (the table's verdict on it given), then its parts of
// kAlphaPart x kAlphaPart pixels, then their blocks. Bounding a part costs
// about as much as testing a few blocks.
void WalkByAlpha(const TileWalk& w, const Triangle& t, const Rect& r, AlphaCoverage whole,
                 uint64_t hidden) {
  if (whole != AlphaCoverage::kSome) {
    if (whole == AlphaCoverage::kAll) WalkBlocks(w, t, r, whole, hidden);
    return;
  }
  // Within one part the parts would ask the same question again.
  if (((r.x0 ^ (r.x1 - 1)) | (r.y0 ^ (r.y1 - 1))) < kAlphaPart) {
    WalkBlocks(w, t, r, whole, hidden);
    return;
  }
  // The parts' bounds first, four at a time, and their queries after: the
  // bounds are long chains of arithmetic that overlap when no query stands
  // between them.
  constexpr int kMostParts = (kTileSize / kAlphaPart) * (kTileSize / kAlphaPart);
  Rect parts[kMostParts];
  TexelSpan x[kMostParts], y[kMostParts];
  bool bounded[kMostParts];
  int count = 0;
  for (int py = r.y0 & -kAlphaPart; py < r.y1; py += kAlphaPart)
    for (int px = r.x0 & -kAlphaPart; px < r.x1; px += kAlphaPart) {
      const Rect part = {std::max(px, r.x0), std::max(py, r.y0), std::min(px + kAlphaPart, r.x1),
                         std::min(py + kAlphaPart, r.y1)};
      parts[count] = part;
      count += AllHidden(w, part, hidden) ? 0 : 1;
    }
  BoundFootprints(RectQuery(w.job, t, r), parts, count, x, y, bounded, w.job.plan.wide);
  for (int i = 0; i < count; ++i) {
    const AlphaCoverage a = QuerySpans(w.job.plan.alpha, bounded[i], x[i], y[i]);
    if (a != AlphaCoverage::kNone) WalkBlocks(w, t, parts[i], a, hidden);
  }
}

// The triangle's part of the tile being drawn.
Rect TileRect(const TileWalk& w, const Triangle& t) {
  return {std::max(t.bounds.x0, w.tx), std::max(t.bounds.y0, w.ty),
          std::min(t.bounds.x1, w.tx + kTileSize), std::min(t.bounds.y1, w.ty + kTileSize)};
}

// Up to four of the tile's triangles, each with its part of the tile.
struct TileBatch {
  static constexpr int kMost = 4;
  const Triangle* tri[kMost];
  Rect rect[kMost];
  int count = 0;
};

// The batch's triangles walked in draw order. With an alpha table their
// rectangles are bounded first, together: each bound is a long chain of
// arithmetic, and four of them overlap where one alone waits on its
// divisions. The hidden test and the query stay with each walk, after the
// triangles before it have written their depth.
void WalkBatch(const TileWalk& w, const TileBatch& b) {
  const AlphaRejection& alpha = w.job.plan.alpha;
  FootprintQuery q[TileBatch::kMost];
  TexelSpan x[TileBatch::kMost], y[TileBatch::kMost];
  bool bounded[TileBatch::kMost];
  if (alpha.table) {
    for (int i = 0; i < b.count; ++i) q[i] = RectQuery(w.job, *b.tri[i], b.rect[i]);
    BoundFootprints(q, b.count, x, y, bounded, w.job.plan.wide);
  }
  for (int i = 0; i < b.count; ++i) {
    const Triangle& t = *b.tri[i];
    const Rect& r = b.rect[i];
    const uint64_t hidden = w.hiz ? HiddenBlocksAtWidth(w, t, r) : 0;
    if (AllHidden(w, r, hidden)) continue;
    if (alpha.table)
      WalkByAlpha(w, t, r, QuerySpans(alpha, bounded[i], x[i], y[i]), hidden);
    else
      WalkBlocks(w, t, r, AlphaCoverage::kSome, hidden);
  }
}

}  // namespace

void RasterizeTile(const DrawJob& job, int tile, WorkerState* ws) {
  TileWalk w = {job, (tile % job.grid.tilesX) * kTileSize, (tile / job.grid.tilesX) * kTileSize,
                job.plan.hierarchicalDepth, job.merge.depthFunc == Compare::kLessEqual, ws};
  if (w.hiz) LoadBlockMaxDepth(job.merge.depth, w.tx, w.ty, ws->blockMaxDepth);
  const bool shadeOnce = job.plan.shadeOnce.enabled;
  if (shadeOnce) {
    ws->tileX = w.tx;
    ws->tileY = w.ty;
    ws->written.clear();
  }
  TileBatch batch;
  for (const SetupChunk* c = job.chunks; c != job.chunks + job.chunkCount; ++c)
    for (uint32_t k = c->bins.start[tile]; k < c->bins.start[tile + 1]; ++k) {
      const Triangle& t = c->triangles[c->bins.entries[k]];
      const Rect r = TileRect(w, t);
      if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
      batch.tri[batch.count] = &t;
      batch.rect[batch.count] = r;
      if (++batch.count == TileBatch::kMost) {
        WalkBatch(w, batch);
        batch.count = 0;
      }
    }
  WalkBatch(w, batch);
  if (shadeOnce) ShadeTileWriters(job, ws);
}

}  // namespace gpu
