// Binning: each set-up triangle goes to the list of every screen tile its
// bounds touch, in draw order, so each tile can be drawn on its own.
#include "pipeline.h"

namespace gpu {

void Bins::Reset(int width, int height) {
  tilesX = (width + kTileSize - 1) / kTileSize;
  tilesY = (height + kTileSize - 1) / kTileSize;
  tiles.resize(static_cast<size_t>(tilesX) * tilesY);
  for (auto& t : tiles) t.clear();
}

void Bins::Add(const Triangle& tri, uint32_t index) {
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
      if (!outside) tiles[static_cast<size_t>(ty) * tilesX + tx].push_back(index);
    }
  }
}

}  // namespace gpu
