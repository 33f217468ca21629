// Binning against each tile asked on its own: a triangle is listed in a tile
// when its bounds touch the tile and no edge is negative at all four of the
// tile's corner pixels; each tile lists its triangles in draw order. The
// triangles run from slivers to ones wider than the screen, with edges of
// every slope, partly off the screen and on a target whose last tiles are
// cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/gpu/pipeline.h"

namespace {

// Whether some pixel of the tile could be inside every edge, from the edges'
// values at the tile's corner pixels (an edge is greatest at one of them).
bool TileMayBeCovered(const gpu::Triangle& t, int tx, int ty) {
  const int64_t x0 = static_cast<int64_t>(tx) * gpu::kTileSize;
  const int64_t y0 = static_cast<int64_t>(ty) * gpu::kTileSize;
  for (int k = 0; k < 3; ++k) {
    bool inside = false;
    for (int corner = 0; corner < 4; ++corner) {
      const int64_t x = (x0 + (corner & 1) * (gpu::kTileSize - 1)) * gpu::kSubPixelScale;
      const int64_t y = (y0 + (corner >> 1) * (gpu::kTileSize - 1)) * gpu::kSubPixelScale;
      inside = inside || t.a[k] * x + t.b[k] * y + t.c[k] - t.bias[k] >= 0;
    }
    if (!inside) return false;
  }
  return true;
}

bool BoundsTouch(const gpu::Rect& b, int tx, int ty) {
  return b.x0 < (tx + 1) * gpu::kTileSize && b.x1 > tx * gpu::kTileSize &&
         b.y0 < (ty + 1) * gpu::kTileSize && b.y1 > ty * gpu::kTileSize;
}

std::vector<gpu::Triangle> RandomTriangles(int width, int height, size_t count) {
  std::mt19937 rng(7);
  auto uniform = [&rng](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  const gpu::SetupState s = {gpu::Cull::kNone, {0, 0, width, height}};
  std::vector<gpu::Triangle> out;
  std::vector<gpu::Plane> planes;
  while (out.size() < count) {
    // Sizes from a few pixels to more than the screen, about the whole screen
    // and past its sides.
    const float size = std::exp2(uniform(1.0f, 10.0f));
    const float x = uniform(-0.2f * width, 1.2f * width), y = uniform(-0.2f * height, 1.2f * height);
    gpu::ScreenVertex v[3] = {};
    for (gpu::ScreenVertex& p : v) {
      p.x = x + uniform(-size, size);
      p.y = y + uniform(-size, size);
      p.invW = 1.0f;
    }
    const gpu::ScreenVertex* p[3] = {&v[0], &v[1], &v[2]};
    gpu::Triangle t;
    if (gpu::SetupTriangle(p, 0, s, &t, &planes)) out.push_back(t);
  }
  return out;
}

TEST(Binner, EachTileListsTheTrianglesThatMayCoverItInDrawOrder) {
  for (const auto& [width, height] : {std::pair{584, 561}, std::pair{64, 64}, std::pair{33, 95}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const std::vector<gpu::Triangle> triangles = RandomTriangles(width, height, 600);
    const gpu::TileGrid grid = gpu::TileGrid::For(width, height);
    gpu::Bins bins;
    bins.Build(triangles, grid);
    // Twice: the second build reuses the first one's buffers.
    bins.Build(triangles, grid);
    ASSERT_EQ(bins.start.size(), static_cast<size_t>(grid.count()) + 1);
    size_t skipped = 0;
    for (int tile = 0; tile < grid.count(); ++tile) {
      const int tx = tile % grid.tilesX, ty = tile / grid.tilesX;
      std::vector<uint32_t> want;
      for (size_t i = 0; i < triangles.size(); ++i) {
        if (!BoundsTouch(triangles[i].bounds, tx, ty)) continue;
        if (TileMayBeCovered(triangles[i], tx, ty))
          want.push_back(static_cast<uint32_t>(i));
        else
          ++skipped;
      }
      const std::vector<uint32_t> got(bins.entries.begin() + bins.start[tile],
                                      bins.entries.begin() + bins.start[tile + 1]);
      ASSERT_EQ(got, want) << "tile " << tx << ", " << ty;
    }
    EXPECT_GT(skipped, 0u) << "no tile in the bounds was skipped, so that test went unchecked";
  }
}

// Slivers from corner to corner of a large target touch every tile of their
// bounds' 128 x 128 but cover a diagonal of them: the room binning keeps
// follows the tiles kept, not the tiles of all the bounds.
TEST(Binner, RoomFollowsTheTilesKept) {
  const gpu::SetupState s = {gpu::Cull::kNone, {0, 0, 4096, 4096}};
  std::vector<gpu::Triangle> slivers;
  std::vector<gpu::Plane> planes;
  for (int i = 0; i < 200; ++i) {
    gpu::ScreenVertex v[3] = {};
    v[0].x = 0.5f + i;
    v[1].x = 4095.5f;
    v[1].y = 4095.5f - i;
    v[2].x = 4095.5f;
    v[2].y = 4093.5f - i;
    for (gpu::ScreenVertex& p : v) p.invW = 1.0f;
    const gpu::ScreenVertex* p[3] = {&v[0], &v[1], &v[2]};
    gpu::Triangle t;
    ASSERT_TRUE(gpu::SetupTriangle(p, 0, s, &t, &planes));
    slivers.push_back(t);
  }
  gpu::Bins bins;
  bins.Build(slivers, gpu::TileGrid::For(4096, 4096));
  EXPECT_LT(bins.entries.size(), slivers.size() * 400);
  EXPECT_LE(bins.scratch.size(), 2 * (bins.entries.size() + 128 * 128));
}

TEST(Binner, NoTrianglesLeaveEveryTileEmpty) {
  gpu::Bins bins;
  bins.Build(RandomTriangles(64, 64, 10), gpu::TileGrid::For(64, 64));
  bins.Build({}, gpu::TileGrid::For(64, 64));
  EXPECT_TRUE(bins.entries.empty());
  EXPECT_EQ(bins.start, std::vector<uint32_t>(5, 0));
}

}  // namespace
