// Which pixels a triangle covers, how attributes are interpolated across it,
// and what survives the near plane.
#include <cmath>
#include <functional>

#include "gpu_fixture.h"

namespace gputest {
namespace {

class GpuRaster : public GpuFixture {};

struct CoverageCase {
  const char* name;
  std::vector<std::vector<float>> triangles;  // x0 y0 x1 y1 x2 y2 each
  std::function<bool(int, int)> covered;
};

TEST_F(GpuRaster, CoversPixelCentresByTheTopLeftRuleAndSharedEdgesOnce) {
  const std::vector<CoverageCase> cases = {
      {"square 0..5", {{0, 0, 5, 0, 5, 5}, {0, 0, 5, 5, 0, 5}},
       [](int x, int y) { return x < 5 && y < 5; }},
      {"square shifted half a pixel", {{0.5f, 0.5f, 5.5f, 0.5f, 5.5f, 5.5f},
                                       {0.5f, 0.5f, 5.5f, 5.5f, 0.5f, 5.5f}},
       [](int x, int y) { return x >= 1 && x <= 5 && y >= 1 && y <= 5; }},
      {"unit square is one pixel", {{2, 2, 3, 2, 3, 3}, {2, 2, 3, 3, 2, 3}},
       [](int x, int y) { return x == 2 && y == 2; }},
      {"edges through centres", {{1, 1, 4, 1, 1, 4}},
       [](int x, int y) { return x >= 1 && y >= 1 && x + y < 5; }},
      {"same, counter-clockwise", {{1, 1, 1, 4, 4, 1}},
       [](int x, int y) { return x >= 1 && y >= 1 && x + y < 5; }},
      {"edges between centres", {{0.5f, 0.5f, 4.5f, 0.5f, 0.5f, 4.5f}},
       [](int x, int y) { return x >= 1 && y >= 1 && x + y < 5; }},
      {"reaching far past the guard band", {{0, 0, 100000, 100000, 0, 100000}},
       [](int x, int y) { return x < y; }},
      {"misses every centre", {{0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f}},
       [](int, int) { return false; }},
      {"fan around an off-grid point",
       {{4.37f, 5.21f, 1, 1, 5.5f, 1}, {4.37f, 5.21f, 5.5f, 1, 9, 1},
        {4.37f, 5.21f, 9, 1, 9, 4.3f}, {4.37f, 5.21f, 9, 4.3f, 9, 9},
        {4.37f, 5.21f, 9, 9, 3.7f, 9}, {4.37f, 5.21f, 3.7f, 9, 1, 9},
        {4.37f, 5.21f, 1, 9, 1, 6.1f}, {4.37f, 5.21f, 1, 6.1f, 1, 1}},
       [](int x, int y) { return x >= 1 && x < 9 && y >= 1 && y < 9; }},
  };
  for (const CoverageCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDevice(16, 16);
    // Additive blending of a small blue shows a pixel drawn twice.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    std::vector<TVertex> verts;
    for (const auto& t : c.triangles)
      for (int k = 0; k < 3; ++k) verts.push_back({t[2 * k], t[2 * k + 1], 0.5f, 1, 0x10, 0, 0});
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, verts, static_cast<UINT>(c.triangles.size()), kTVertexFvf),
              D3D_OK);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        EXPECT_EQ(Pixel(x, y), c.covered(x, y) ? 0x10u : 0u) << "pixel " << x << "," << y;
  }
}

TEST_F(GpuRaster, StripsAndFansShareTheirEdges) {
  MakeDevice(16, 16);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // A zig-zag strip whose outline is the rectangle [0, 12] x [2, 7].
  std::vector<TVertex> strip;
  const float top[] = {0, 3, 6.2f, 12}, bottom[] = {0, 3.5f, 7, 12};
  for (int i = 0; i < 4; ++i) {
    strip.push_back({top[i], 2, 0, 1, 0x10, 0, 0});
    strip.push_back({bottom[i], 7, 0, 1, 0x10, 0, 0});
  }
  ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, strip, static_cast<UINT>(strip.size() - 2), kTVertexFvf),
            D3D_OK);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x < 12 && y >= 2 && y < 7;
      EXPECT_EQ(Pixel(x, y), inside ? 0x10u : 0u) << "pixel " << x << "," << y;
    }
}

TEST_F(GpuRaster, AttributesArePerspectiveCorrectAndDepthIsLinearOnScreen) {
  MakeDevice(16, 4);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  // The right side is four times as far as the left: w 1 on the left, 4 on
  // the right; red runs 0 to 255, depth 0 to 1.
  std::vector<TVertex> quad = {{0, 0, 0, 1, 0x000000, 0, 0},
                               {16, 0, 1, 0.25f, 0xFF0000, 0, 0},
                               {16, 4, 1, 0.25f, 0xFF0000, 0, 0},
                               {0, 4, 0, 1, 0x000000, 0, 0}};
  ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, quad, 2, kTVertexFvf), D3D_OK);
  for (int x : {2, 4, 8, 12}) {
    float s = x / 16.0f;
    float red = 0.25f * s / ((1 - s) + 0.25f * s) * 255.0f;
    int got = static_cast<int>(Pixel(x, 1) >> 16);
    EXPECT_NEAR(got, red, 1.0) << "x " << x;
    EXPECT_NEAR(Depth(x, 1), s * 65535.0f, 1.0) << "x " << x;
  }
}

TEST_F(GpuRaster, GroundReachingBehindTheCameraIsClippedAtTheNearPlane) {
  MakeDevice(64, 64);
  // Camera at the origin looking along +z: 90 degrees, square, near 1, far 100.
  D3DMATRIX proj{};
  proj._11 = 1;
  proj._22 = 1;
  proj._33 = 100.0f / 99.0f;
  proj._34 = 1;
  proj._43 = -100.0f / 99.0f;
  dev->SetTransform(D3DTS_PROJECTION, &proj);
  // A floor one unit below the eye, from 5 behind it to 50 ahead.
  std::vector<WVertex> floor = {{-100, -1, -5, 0, 0},
                                {100, -1, -5, 1, 0},
                                {100, -1, 50, 1, 1},
                                {-100, -1, 50, 0, 1}};
  ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, floor, 2, kWVertexFvf), D3D_OK);
  // Row y shows the floor at distance 32 / (y - 32): rows up to 32 see
  // nothing of it (beyond the horizon), rows from 33 on see it whole.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(Pixel(x, y), y >= 33 ? 0xFFFFFFu : 0u) << "pixel " << x << "," << y;
}

}  // namespace
}  // namespace gputest
