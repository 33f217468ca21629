// Binning: each set-up triangle goes to the list of every screen tile its
// bounds touch, in draw order, so each tile can be drawn on its own.
#include "pipeline.h"

#include <algorithm>

namespace gpu {

namespace {

// The most tiles the triangle's bounds touch.
size_t TilesOfBounds(const Rect& b) {
  const int across = (b.x1 - 1) / kTileSize - b.x0 / kTileSize + 1;
  const int down = (b.y1 - 1) / kTileSize - b.y0 / kTileSize + 1;
  return static_cast<size_t>(std::max(across, 0)) * static_cast<size_t>(std::max(down, 0));
}

// Writes (tile, index) for each tile the triangle may cover, in tile order,
// from out on; returns the end. A tile is skipped when it lies wholly outside
// one edge: each edge is taken at the tile's corner it rises towards, stepped
// from tile to tile, and the write is kept or overwritten without a branch
// (which tiles pass follows no pattern the predictor could learn).
uint64_t* AddTiles(const Triangle& tri, uint32_t index, const TileGrid& grid, uint64_t* out) {
  const int tx0 = tri.bounds.x0 / kTileSize, tx1 = (tri.bounds.x1 - 1) / kTileSize;
  const int ty0 = tri.bounds.y0 / kTileSize, ty1 = (tri.bounds.y1 - 1) / kTileSize;
  constexpr int64_t kStep = static_cast<int64_t>(kTileSize) * kSubPixelScale;
  constexpr int64_t kSpan = static_cast<int64_t>(kTileSize - 1) * kSubPixelScale;
  int64_t row[3], across[3], down[3];
  for (int k = 0; k < 3; ++k) {
    const int64_t a = tri.a[k], b = tri.b[k];
    row[k] = a * (tx0 * kStep) + b * (ty0 * kStep) + tri.c[k] - tri.bias[k] +
             std::max<int64_t>(a, 0) * kSpan + std::max<int64_t>(b, 0) * kSpan;
    across[k] = a * kStep;
    down[k] = b * kStep;
  }
  for (int ty = ty0; ty <= ty1; ++ty) {
    int64_t e0 = row[0], e1 = row[1], e2 = row[2];
    const uint64_t first = static_cast<uint64_t>(ty * grid.tilesX) << 32 | index;
    for (int tx = tx0; tx <= tx1; ++tx) {
      *out = first + (static_cast<uint64_t>(tx) << 32);
      out += (e0 | e1 | e2) >= 0 ? 1 : 0;
      e0 += across[0];
      e1 += across[1];
      e2 += across[2];
    }
    for (int k = 0; k < 3; ++k) row[k] += down[k];
  }
  return out;
}

}  // namespace

TileGrid TileGrid::For(int width, int height) {
  return {(width + kTileSize - 1) / kTileSize, (height + kTileSize - 1) / kTileSize};
}

void Bins::Build(const std::vector<Triangle>& triangles, const TileGrid& grid) {
  // Each triangle is given room for every tile of its bounds and keeps what
  // it covers: the room grows with what is kept, not with the bounds (thin
  // triangles across a large target touch far more tiles than they cover),
  // and stays from one build to the next.
  size_t kept = 0;
  for (size_t i = 0; i < triangles.size(); ++i) {
    const size_t room = kept + TilesOfBounds(triangles[i].bounds);
    if (scratch.size() < room) scratch.resize(std::max(room, 2 * scratch.size()));
    uint64_t* first = scratch.data();
    kept = static_cast<size_t>(
        AddTiles(triangles[i], static_cast<uint32_t>(i), grid, first + kept) - first);
  }
  const uint64_t* pairs = scratch.data();
  // A counting sort by tile; stable, so each tile keeps draw order.
  start.assign(static_cast<size_t>(grid.count()) + 1, 0);
  for (size_t k = 0; k < kept; ++k) ++start[(pairs[k] >> 32) + 1];
  for (size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
  entries.resize(kept);
  for (size_t k = 0; k < kept; ++k) entries[start[pairs[k] >> 32]++] = static_cast<uint32_t>(pairs[k]);
  // Each tile's start has moved on to its end, the next tile's start.
  for (size_t t = start.size() - 1; t > 0; --t) start[t] = start[t - 1];
  start[0] = 0;
}

}  // namespace gpu
