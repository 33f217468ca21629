// The blocks of a draw whose program is the texel times the diffuse colour,
// in one pass: each lane's 1/w and texel coordinates are computed once and
// serve the alpha test, the texel fetch and the diffuse colour, and the
// product goes straight to the merge. Each step is the one the separate
// stages take (the interpolator's, the sampler's, the modulate's), so the
// pixels are the same.
#include <algorithm>

#include "bilinear_lanes.h"
#include "pipeline.h"

namespace gpu {

namespace {

// Where two rows of a block's lanes read the level.
GRASS_AVX2 inline BilinearLanesWide LanesAt(const ModulatePath& p, const Triangle& t,
                                            const Plane* planes, __m256 dx, __m256 dy) {
  return BilinearLanesAt(t.invW, planes[p.uPlane], planes[p.vPlane], dx, dy, p.width, p.height);
}

// Lanes 8 * half .. 8 * half + 7 of the texel at each lane's coordinates,
// as SampleWrappedWide gives them, into rgba; rows of four with no lane in
// eight are left alone.
GRASS_AVX2 void FetchTexels(const ModulatePath& p, const BilinearLanesWide& l, uint32_t eight,
                            int half, float (*rgba)[kBlockPixels]) {
  const __m256i mw = _mm256_set1_epi32(p.width - 1), mh = _mm256_set1_epi32(p.height - 1);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i ax = _mm256_and_si256(l.x0, mw);
  const __m256i bx = _mm256_and_si256(_mm256_add_epi32(l.x0, one), mw);
  const __m256i pitch = _mm256_set1_epi32(p.pitchTexels);
  const __m256i upper = _mm256_mullo_epi32(_mm256_and_si256(l.y0, mh), pitch);
  const __m256i lower =
      _mm256_mullo_epi32(_mm256_and_si256(_mm256_add_epi32(l.y0, one), mh), pitch);
  for (int q = 0; q < 2; ++q) {
    if (!((eight >> (4 * q)) & 0xF)) continue;
    __m256i top, bottom;
    GatherFootprintsWide(p.texels, Half(upper, q), Half(lower, q), Half(ax, q), Half(bx, q), &top,
                         &bottom);
    __m128 texel[4];
    FilterChannelsWide(top, bottom, Half(l.fx, q), Half(l.fy, q), texel);
    for (int ch = 0; ch < 4; ++ch) _mm_storeu_ps(rgba[ch] + 8 * half + 4 * q, texel[ch]);
  }
}

// The program's colour for eight lanes from their texels in out, the alpha
// as sampled (one for a texture without alpha).
GRASS_AVX2 void ModulateHalf(const ModulatePath& p, const Plane* planes, const BilinearLanesWide& l,
                             __m256 dx, __m256 dy, int half, WorkerState* ws) {
  float(*out)[kBlockPixels] = ws->output.color;
  for (int ch = 0; ch < 3; ++ch) {
    const int k = p.diffusePlane[ch];
    const __m256 diffuse = k >= 0 ? _mm256_mul_ps(EvaluatePlaneWide(planes[k], dx, dy), l.w)
                                  : _mm256_loadu_ps(ws->input.diffuse[ch] + 8 * half);
    const __m256 texel = LoadHalvesWide(out[ch] + 8 * half);
    _mm256_storeu_ps(out[ch] + 8 * half, TexelTimesDiffuseWide(texel, diffuse));
  }
  const __m256 alpha = p.opaque ? _mm256_set1_ps(1.0f) : LoadHalvesWide(out[3] + 8 * half);
  _mm256_storeu_ps(out[3] + 8 * half, Clamp01LanesWide(alpha));
}

// The block's lanes of mask, their coordinates in lanes, past the alpha test.
GRASS_AVX2 void ShadeLanes(const DrawJob& job, const Triangle& t, const PendingBlock& b,
                           uint32_t mask, const BilinearLanesWide lanes[2], WorkerState* ws) {
  uint16_t depth[kBlockPixels];
  mask = EnterShading(job, t, b.bx, b.by, mask, depth, ws);
  if (!mask) return;
  const Plane* planes = job.planes->data() + t.planeOffset;
  const __m256 dx = BlockColumnsWide(t, b.bx);
  for (int h = 0; h < 2; ++h) {
    const uint32_t eight = (mask >> (8 * h)) & 0xFF;
    if (!eight) continue;
    FetchTexels(job.plan.modulate, lanes[h], eight, h, ws->output.color);
    ModulateHalf(job.plan.modulate, planes, lanes[h], dx, BlockRowsWide(t, b.by, 2 * h), h, ws);
  }
  MergeShaded(job, b.bx, b.by, mask, depth, false, b.blockMax, ws);
}

// Blocks a batch, taken stage by stage: every block's coordinates, then
// every block's footprint gathers and alpha test, then the shading of those
// that pass. No branch then waits on a gather, and many gathers are in
// flight at once.
constexpr int kBatch = 16;

GRASS_AVX2 void ShadeBatch(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                           int count, bool testAlpha, WorkerState* ws) {
  const ModulatePath& p = job.plan.modulate;
  const AlphaRejection& a = job.plan.alpha;
  const Plane* planes = job.planes->data() + t.planeOffset;
  BilinearLanesWide lanes[kBatch][2];
  uint32_t masks[kBatch];
  for (int i = 0; i < count; ++i) {
    const __m256 dx = BlockColumnsWide(t, blocks[i].bx);
    for (int h = 0; h < 2; ++h)
      lanes[i][h] = LanesAt(p, t, planes, dx, BlockRowsWide(t, blocks[i].by, 2 * h));
  }
  for (int i = 0; i < count; ++i) {
    uint32_t passing = testAlpha ? 0 : 0xFFFFu;
    if (testAlpha)
      for (int h = 0; h < 2; ++h)
        passing |= RowPairPassingWide(a.table->wrappedFootprints(), lanes[i][h], p.width, p.height,
                                      a.passing)
                   << (8 * h);
    masks[i] = blocks[i].mask & passing;
  }
  for (int i = 0; i < count; ++i) {
    if (!masks[i])
      ++ws->stats.blocksAlphaRejected;
    else
      ShadeLanes(job, t, blocks[i], masks[i], lanes[i], ws);
  }
}

}  // namespace

void ShadeModulatedBlocks(const DrawJob& job, const Triangle& t, const PendingBlock* blocks,
                          int count, bool testAlpha, WorkerState* ws) {
  for (int i = 0; i < count; i += kBatch)
    ShadeBatch(job, t, blocks + i, std::min(kBatch, count - i), testAlpha, ws);
}

}  // namespace gpu
