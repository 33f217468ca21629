// Which pixels a triangle covers, how attributes are interpolated across it,
// and what survives the near plane.
#include <algorithm>
#include <cmath>
#include <functional>

#include "device_fixture.h"

namespace devicetest {
namespace {

class DeviceRaster : public DeviceFixture {};

struct CoverageCase {
  const char* name;
  std::vector<std::vector<float>> triangles;  // x0 y0 x1 y1 x2 y2 each
  std::function<bool(int, int)> covered;
};

TEST_F(DeviceRaster, CoversPixelCentresByTheTopLeftRuleAndSharedEdgesOnce) {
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

// A plain model of coverage: vertices rounded to 1/256 pixel; a pixel centre
// (on integer coordinates) is covered when it lies strictly inside, or on a
// top edge (horizontal, the triangle below it) or a left edge (the triangle
// to its right).
bool ModelCovers(const float (&t)[3][2], int px, int py) {
  double X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = std::floor(t[i][0] * 256.0 + 0.5);
    Y[i] = std::floor(t[i][1] * 256.0 + 0.5);
  }
  const double x = px * 256.0, y = py * 256.0;
  for (int k = 0; k < 3; ++k) {
    int j = (k + 1) % 3, o = (k + 2) % 3;
    // Which side of edge k-j a point is on; the third vertex marks the inside.
    auto side = [&](double qx, double qy) {
      return (X[j] - X[k]) * (qy - Y[k]) - (Y[j] - Y[k]) * (qx - X[k]);
    };
    double inside = side(X[o], Y[o]), here = side(x, y);
    if (inside == 0) return false;  // no area
    if (here * inside < 0) return false;
    if (here == 0) {
      bool top = Y[j] == Y[k] && Y[o] > Y[k];
      bool left = Y[j] != Y[k] && X[o] > X[k] + (X[j] - X[k]) * (Y[o] - Y[k]) / (Y[j] - Y[k]);
      if (!top && !left) return false;
    }
  }
  return true;
}

// Additive blending of a small blue: a pixel drawn twice shows twice as much.
void CountDraws(IDirect3DDevice8* dev) {
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
}

TEST_F(DeviceRaster, CoverageMatchesAModelOfSnappingAndTheTopLeftRule) {
  // Coordinates on quarter pixels (edges through centres, exactly or after
  // rounding to 1/256), a hair off them, and anywhere; both windings.
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  const float offsets[] = {0, 1.0f / 1024, -1.0f / 1024, 1.0f / 300, -1.0f / 300};
  // Up to spread pixels either way of a centre anywhere on a screen of 3 x 2
  // tiles: at 12 many triangles straddle tile borders; at the larger
  // spreads their edges change across a tile by about as much as 32 bits
  // hold, and by far more.
  float spread = 0;
  auto coordinate = [&](float centre) {
    const auto quarters = static_cast<uint32_t>(8 * spread);
    float quarter = static_cast<float>(next() % quarters) / 4 - spread;
    uint32_t kind = next() % 7;
    return centre + (kind < 5 ? quarter + offsets[kind]
                              : static_cast<float>(next() % (quarters * 250)) / 1000 - spread);
  };
  constexpr int kW = 80, kH = 48;
  MakeDevice(kW, kH);
  CountDraws(dev);
  int mismatches = 0;
  for (const float s : {12.0f, 1000.0f, 2000.0f, 8000.0f}) {
    spread = s;
    for (int n = 0; n < 400 && mismatches < 5; ++n) {
      float t[3][2];
      const float cx = static_cast<float>(next() % (kW + 8)) - 4;
      const float cy = static_cast<float>(next() % (kH + 8)) - 4;
      for (auto& v : t) v[0] = coordinate(cx), v[1] = coordinate(cy);
      std::vector<TVertex> verts;
      for (auto& v : t) verts.push_back({v[0], v[1], 0.5f, 1, 0x10, 0, 0});
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
      ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, verts, 1, kTVertexFvf), D3D_OK);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (Pixel(x, y) != (ModelCovers(t, x, y) ? 0x10u : 0u) && ++mismatches <= 5)
            ADD_FAILURE() << "spread " << s << ", triangle (" << t[0][0] << "," << t[0][1]
                          << ") (" << t[1][0] << "," << t[1][1] << ") (" << t[2][0] << ","
                          << t[2][1] << "): pixel " << x << "," << y << " is " << Pixel(x, y);
    }
  }
}

TEST_F(DeviceRaster, TheViewportCutsCoverageAtAnyPixel) {
  // Viewports whose sides fall inside blocks and tiles, and on their edges;
  // the triangles reach past every side.
  const D3DVIEWPORT8 viewports[] = {{5, 6, 29, 23, 0, 1}, {0, 0, 32, 32, 0, 1},
                                    {31, 33, 2, 1, 0, 1}, {1, 3, 46, 45, 0, 1}};
  for (const D3DVIEWPORT8& vp : viewports) {
    SCOPED_TRACE(testing::Message() << "viewport " << vp.X << "," << vp.Y << " " << vp.Width
                                    << " x " << vp.Height);
    for (const float reach : {20.0f, 5000.0f}) {
      MakeDevice(48, 48);
      CountDraws(dev);
      ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
      ASSERT_EQ(DrawRect(-reach, -reach, 48 + reach, 48 + reach, 0.5f, 0x10), D3D_OK);
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
          const bool inside = x >= static_cast<int>(vp.X) && x < static_cast<int>(vp.X + vp.Width) &&
                              y >= static_cast<int>(vp.Y) && y < static_cast<int>(vp.Y + vp.Height);
          EXPECT_EQ(Pixel(x, y), inside ? 0x10u : 0u) << "reach " << reach << ", pixel " << x << "," << y;
        }
    }
  }
}

TEST_F(DeviceRaster, AJitteredMeshCoversEveryPixelOnce) {
  // A 7 x 7 grid of vertices over [0, 48] x [0, 48], across tile borders,
  // the inner ones moved by up to a pixel and a half, cut into triangles
  // along alternating diagonals.
  constexpr int kN = 7;
  float grid[kN][kN][2];
  uint32_t seed = 99;
  auto jitter = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int>(seed >> 20) - 2048) / 1365.0f;
  };
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) {
      bool inner = i > 0 && i < kN - 1 && j > 0 && j < kN - 1;
      grid[j][i][0] = 8.0f * i + (inner ? jitter() : 0);
      grid[j][i][1] = 8.0f * j + (inner ? jitter() : 0);
    }
  std::vector<TVertex> verts;
  for (int j = 0; j + 1 < kN; ++j)
    for (int i = 0; i + 1 < kN; ++i) {
      const float* a = grid[j][i];
      const float* b = grid[j][i + 1];
      const float* c = grid[j + 1][i + 1];
      const float* d = grid[j + 1][i];
      const float* quad[2][3] = {{a, b, c}, {a, c, d}};
      const float* flipped[2][3] = {{a, b, d}, {b, c, d}};
      for (auto& tri : (i + j) % 2 ? flipped : quad)
        for (const float* p : tri) verts.push_back({p[0], p[1], 0.5f, 1, 0x10, 0, 0});
    }
  MakeDevice(64, 64);
  CountDraws(dev);
  ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, verts, static_cast<UINT>(verts.size() / 3), kTVertexFvf),
            D3D_OK);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(Pixel(x, y), x < 48 && y < 48 ? 0x10u : 0u) << "pixel " << x << "," << y;
}

TEST_F(DeviceRaster, StripsAndFansShareTheirEdges) {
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

TEST_F(DeviceRaster, AttributesArePerspectiveCorrectAndDepthIsLinearOnScreen) {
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

TEST_F(DeviceRaster, GroundReachingBehindTheCameraIsClippedAtTheNearPlane) {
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

// Untransformed, coloured, one texture coordinate set.
struct CVertex {
  float x, y, z;
  DWORD color;
  float u, v;
};
constexpr DWORD kCVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A plain model of what a triangle shows at a pixel centre, by casting a ray
// instead of clipping. Each vertex is lifted to (X w, Y w, w), where X, Y is
// its screen position and w its clip-space w: there every ray through a pixel
// centre is s (px, py, 1), s being the w met along it, and attributes are
// linear, so the hit's barycentrics interpolate them perspective-correctly.
struct ModelVertex {
  double q[3];
  double zw;          // screen depth times w
  double attr[3];     // u, v and diffuse green, 0..1
};

struct ModelHit {
  bool inside;
  double w, depth, attr[3];
};

ModelHit CastRay(const ModelVertex m[3], double px, double py, double nearW, double farW) {
  // Solve s (px, py, 1) = q0 + b1 (q1 - q0) + b2 (q2 - q0) by Cramer's rule.
  double e1[3], e2[3], d[3] = {px, py, 1};
  for (int c = 0; c < 3; ++c) {
    e1[c] = m[1].q[c] - m[0].q[c];
    e2[c] = m[2].q[c] - m[0].q[c];
  }
  auto det = [](const double* a, const double* b, const double* c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
  };
  // Columns d, -e1, -e2 against q0: s d - b1 e1 - b2 e2 = q0.
  double ne1[3] = {-e1[0], -e1[1], -e1[2]}, ne2[3] = {-e2[0], -e2[1], -e2[2]};
  const double* q0 = m[0].q;
  double D = det(d, ne1, ne2);
  ModelHit h{};
  if (D == 0) return h;
  h.w = det(q0, ne1, ne2) / D;
  double b1 = det(d, q0, ne2) / D, b2 = det(d, ne1, q0) / D, b0 = 1 - b1 - b2;
  h.inside = b0 >= 0 && b1 >= 0 && b2 >= 0 && h.w >= nearW && h.w <= farW;
  const double b[3] = {b0, b1, b2};
  for (int i = 0; i < 3; ++i) {
    h.depth += b[i] * m[i].zw / h.w;
    for (int k = 0; k < 3; ++k) h.attr[k] += b[i] * m[i].attr[k];
  }
  return h;
}

struct ClipCase {
  const char* name;
  bool pretransformed;
  // Untransformed: view-space position; pre-transformed: screen x, y, z, rhw.
  float p[3][4];
  float u[3], v[3];
  int green[3];
};

TEST_F(DeviceRaster, TrianglesCutByTheNearPlaneAndGuardBandMatchARayCastModel) {
  constexpr int kSize = 64;
  // The projection of the floor test: w is the view-space z, near 1, far 100.
  const double kFar = 100, kNear = 1;
  const ClipCase cases[] = {
      {"one vertex behind the eye, one beyond the guard band", false,
       {{-1.5f, -1.2f, 0.4f}, {250, -0.6f, 2.5f}, {0.5f, 1.5f, 4}},
       {0.1f, 0.9f, 0.5f}, {0.2f, 0.3f, 0.95f}, {0x00, 0x80, 0xFF}},
      {"two vertices behind the near plane", false,
       {{-3, -1, 0.5f}, {3, -1.5f, -2}, {0.2f, 2, 6}},
       {0.05f, 0.95f, 0.6f}, {0.9f, 0.8f, 0.1f}, {0xFF, 0x20, 0x90}},
      {"below the eye, past the guard band on both sides", false,
       {{-120, -1, 1.5f}, {120, -1, 1.5f}, {0, -1, 90}},
       {0, 1, 0.5f}, {0, 0, 1}, {0x10, 0xF0, 0x80}},
      {"reaching beyond the far plane", false,
       {{-60, -40, 60}, {60, -40, 60}, {0, 60, 160}},
       {0.1f, 0.9f, 0.5f}, {0.1f, 0.2f, 0.9f}, {0x40, 0xC0, 0x00}},
      {"pre-transformed, reaching far past the guard band", true,
       {{-5, 10, 0.2f, 1}, {30000, 20, 0.9f, 0.05f}, {20, 70, 0.5f, 0.5f}},
       {0.1f, 0.9f, 0.4f}, {0.1f, 0.5f, 0.9f}, {0x00, 0xFF, 0x60}},
      {"pre-transformed, far above and to the left", true,
       {{-20000, -15000, 0.1f, 0.02f}, {60, 10, 0.6f, 1}, {30, 62, 0.4f, 0.5f}},
       {0.9f, 0.2f, 0.5f}, {0.3f, 0.1f, 0.8f}, {0xFF, 0x00, 0x80}},
  };
  // Texel (x, y) is red x, green 255, blue y: with bilinear filtering and
  // clamping, red and blue show u and v, and modulating by the diffuse colour
  // passes its green through.
  std::vector<uint32_t> ramp(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) ramp[y * 256 + x] = 0xFF00FF00u | x << 16 | y;
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDevice(kSize, kSize);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    D3DMATRIX proj{};
    proj._11 = proj._22 = proj._34 = 1;
    proj._33 = static_cast<float>(kFar / (kFar - kNear));
    proj._43 = static_cast<float>(-kNear * kFar / (kFar - kNear));
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    IDirect3DTexture8* tex = MakeTexture(256, 256, ramp);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);

    ModelVertex model[3];
    for (int i = 0; i < 3; ++i) {
      const float* p = c.p[i];
      double w, sx, sy, zw;
      if (c.pretransformed) {
        w = 1.0 / p[3];
        sx = p[0];
        sy = p[1];
        zw = p[2] * w;
      } else {
        w = p[2];  // the lifted position is linear in the view-space one
        sx = (p[0] / w + 1) * kSize / 2;
        sy = (1 - p[1] / w) * kSize / 2;
        zw = (p[2] - kNear) * kFar / (kFar - kNear);
      }
      // Written without the division by w, which behind the eye flips sign.
      double qx = c.pretransformed ? sx * w : (p[0] + p[2]) * kSize / 2;
      double qy = c.pretransformed ? sy * w : (p[2] - p[1]) * kSize / 2;
      model[i] = {{qx, qy, w}, zw, {c.u[i], c.v[i], c.green[i] / 255.0}};
    }
    HRESULT hr;
    if (c.pretransformed) {
      std::vector<TVertex> verts;
      for (int i = 0; i < 3; ++i)
        verts.push_back({c.p[i][0], c.p[i][1], c.p[i][2], c.p[i][3],
                         0xFFFF00FFu | c.green[i] << 8, c.u[i], c.v[i]});
      hr = Draw(D3DPT_TRIANGLELIST, verts, 1, kTVertexFvf);
    } else {
      std::vector<CVertex> verts;
      for (int i = 0; i < 3; ++i)
        verts.push_back({c.p[i][0], c.p[i][1], c.p[i][2],
                         0xFFFF00FFu | c.green[i] << 8, c.u[i], c.v[i]});
      hr = Draw(D3DPT_TRIANGLELIST, verts, 1, kCVertexFvf);
    }
    ASSERT_EQ(hr, D3D_OK);

    // Channels within 2 of 255 and depth within 4 of 65535 of the model;
    // pixels within 0.05 of an edge or at the near or far plane may go
    // either way.
    const double nearW = c.pretransformed ? 0 : kNear;
    const double farW = c.pretransformed ? HUGE_VAL : kFar;
    int checked = 0, drawn = 0, wrong = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        ModelHit h = CastRay(model, x, y, nearW, farW);
        bool ambiguous = std::fabs(h.w - nearW) < 0.01 || std::fabs(h.w - farW) < 0.05;
        for (double o : {-0.05, 0.05})
          ambiguous = ambiguous || CastRay(model, x + o, y + o, nearW, farW).inside != h.inside ||
                      CastRay(model, x + o, y - o, nearW, farW).inside != h.inside;
        if (ambiguous) continue;
        ++checked;
        uint32_t got = Pixel(x, y);
        if (!h.inside) {
          if (got != 0 && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << " drawn";
          continue;
        }
        ++drawn;
        auto ramp8 = [](double t) { return std::min(std::max(t * 256 - 0.5, 0.0), 255.0); };
        const double want[3] = {ramp8(h.attr[0]), h.attr[2] * 255, ramp8(h.attr[1])};
        const int have[3] = {static_cast<int>(got >> 16), static_cast<int>((got >> 8) & 0xFF),
                             static_cast<int>(got & 0xFF)};
        bool ok = std::fabs(Depth(x, y) - h.depth * 65535) <= 4;
        for (int k = 0; k < 3; ++k) ok = ok && std::fabs(have[k] - want[k]) <= 2;
        if (!ok && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": rgb " << have[0] << " " << have[1]
                        << " " << have[2] << " depth " << Depth(x, y) << ", model " << want[0]
                        << " " << want[1] << " " << want[2] << " depth " << h.depth * 65535;
      }
    EXPECT_EQ(wrong, 0);
    // The case shows a good part of the triangle and something beside it.
    EXPECT_GT(drawn, 300);
    EXPECT_GT(checked - drawn, 100);
    dev->SetTexture(0, nullptr);
    tex->Release();
  }
}

}  // namespace
}  // namespace devicetest
