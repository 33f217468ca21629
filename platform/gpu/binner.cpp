// Binning: each set-up triangle goes to the list of every screen tile its
// bounds touch, in draw order, so each tile can be drawn on its own.
#include "pipeline.h"

namespace gpu {

namespace {

// Appends (tile, index) for each tile the triangle may cover, in tile order.
void AddTiles(const Triangle& tri, uint32_t index, const TileGrid& grid,
              std::vector<uint64_t>* out) {
  int tx0 = tri.bounds.x0 / kTileSize, tx1 = (tri.bounds.x1 - 1) / kTileSize;
  int ty0 = tri.bounds.y0 / kTileSize, ty1 = (tri.bounds.y1 - 1) / kTileSize;
  for (int ty = ty0; ty <= ty1; ++ty) {
    for (int tx = tx0; tx <= tx1; ++tx) {
      // Skip tiles that lie wholly outside one edge.
      int64_t px0 = static_cast<int64_t>(tx * kTileSize) * kSubPixelScale;
      int64_t py0 = static_cast<int64_t>(ty * kTileSize) * kSubPixelScale;
      int64_t span = static_cast<int64_t>(kTileSize - 1) * kSubPixelScale;
      bool outside = false;
      for (int k = 0; k < 3 && !outside; ++k) {
        int64_t e = tri.a[k] * px0 + tri.b[k] * py0 + tri.c[k] - tri.bias[k];
        if (tri.a[k] > 0) e += tri.a[k] * span;
        if (tri.b[k] > 0) e += tri.b[k] * span;
        outside = e < 0;
      }
      if (!outside)
        out->push_back(static_cast<uint64_t>(ty * grid.tilesX + tx) << 32 | index);
    }
  }
}

}  // namespace

TileGrid TileGrid::For(int width, int height) {
  return {(width + kTileSize - 1) / kTileSize, (height + kTileSize - 1) / kTileSize};
}

void Bins::Build(const std::vector<Triangle>& triangles, const TileGrid& grid) {
  scratch.clear();
  for (size_t i = 0; i < triangles.size(); ++i)
    AddTiles(triangles[i], static_cast<uint32_t>(i), grid, &scratch);
  // A counting sort by tile; stable, so each tile keeps draw order.
  start.assign(static_cast<size_t>(grid.count()) + 1, 0);
  for (uint64_t p : scratch) ++start[(p >> 32) + 1];
  for (size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
  entries.resize(scratch.size());
  for (uint64_t p : scratch) entries[start[p >> 32]++] = static_cast<uint32_t>(p);
  // Each tile's start has moved on to its end, the next tile's start.
  for (size_t t = start.size() - 1; t > 0; --t) start[t] = start[t - 1];
  start[0] = 0;
}

}  // namespace gpu
