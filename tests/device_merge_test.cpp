// Depth and alpha tests, blending, colour writes, culling, and draws the
// device must refuse, each on the 4-lane and the 8-lane paths.
#include <d3dx8.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "device_fixture.h"

namespace devicetest {
namespace {

class DeviceMerge : public DeviceFixture, public testing::WithParamInterface<gpu::VectorPath> {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    if (gpu::SetVectorPath(GetParam()) != GetParam())
      GTEST_SKIP() << "no " << gpu::VectorPathName(GetParam()) << " here";
  }
  void TearDown() override {
    gpu::SetVectorPath(gpu::VectorPath::kAvx512);  // back to the widest there is
    DeviceFixture::TearDown();
  }
};

std::string PathName(const testing::TestParamInfo<gpu::VectorPath>& info) {
  return gpu::VectorPathName(info.param);
}

TEST_P(DeviceMerge, LessEqualKeepsTheNearestAndLetsEqualDepthThrough) {
  MakeDevice(8, 8);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);  // ZFUNC keeps its default, LESSEQUAL
  DrawRect(0, 0, 8, 8, 0.7f, 0xFF0000);
  DrawRect(0, 0, 4, 8, 0.3f, 0x00FF00);
  DrawRect(0, 0, 8, 8, 0.5f, 0x0000FF);  // behind the green, in front of the red
  DrawRect(0, 0, 2, 2, 0.3f, 0xFFFF00);  // level with the green
  EXPECT_EQ(Pixel(1, 1), 0xFFFF00u);
  EXPECT_EQ(Pixel(3, 3), 0x00FF00u);
  EXPECT_EQ(Pixel(6, 6), 0x0000FFu);
  EXPECT_EQ(Depth(3, 3), static_cast<uint16_t>(0.3f * 65535 + 0.5f));
  EXPECT_EQ(Depth(6, 6), static_cast<uint16_t>(0.5f * 65535 + 0.5f));
}

TEST_P(DeviceMerge, WholeBlocksBehindTheDepthAreSkippedWithoutLosingVisiblePixels) {
  MakeDevice(64, 16);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  DrawRect(0, 0, 32, 16, 0.3f, 0x00FF00);  // near wall over the left half
  device().gpu().ResetStats();
  DrawRect(0, 0, 64, 16, 0.6f, 0xFF0000);  // behind it; visible on the right
  EXPECT_GT(device().gpu().stats().rectsDepthRejected, 0u);  // the wall's tile as a whole
  // Over the wall, depth rising from 0.11 at x = 0 to 0.55 at x = 32: it
  // passes the wall's 0.3 up to pixel 13 (0.289), not from 14 (0.3025), so
  // the block of pixels 12 to 15 is partly visible.
  device().gpu().ResetStats();
  std::vector<TVertex> ramp = {{0, 0, 0.11f, 1, 0x0000FF, 0, 0},
                               {32, 0, 0.55f, 1, 0x0000FF, 0, 0},
                               {32, 8, 0.55f, 1, 0x0000FF, 0, 0},
                               {0, 8, 0.11f, 1, 0x0000FF, 0, 0}};
  ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, ramp, 2, kTVertexFvf), D3D_OK);
  EXPECT_GT(device().gpu().stats().blocksDepthRejected, 0u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) {
      uint32_t expected = x >= 32 ? 0xFF0000 : (y < 8 && x < 14 ? 0x0000FF : 0x00FF00);
      ASSERT_EQ(Pixel(x, y), expected) << "pixel " << x << "," << y;
    }
}

// Each 4 x 4 block keeps its own farthest depth: near blocks in a checkerboard
// over two whole tiles, then a layer between them and the cleared depth,
// which must show in every other block.
TEST_P(DeviceMerge, EachBlockHidesOnlyWhatIsBehindItsOwnDepth) {
  MakeDevice(64, 8);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  for (int by = 0; by < 8; by += 4)
    for (int bx = 0; bx < 64; bx += 4)
      if ((bx / 4 + by / 4) % 2 == 0) DrawRect(bx, by, bx + 4, by + 4, 0.2f, 0x00FF00);
  DrawRect(0, 0, 64, 8, 0.5f, 0xFF0000);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t expected = (x / 4 + y / 4) % 2 == 0 ? 0x00FF00u : 0xFF0000u;
      ASSERT_EQ(Pixel(x, y), expected) << "pixel " << x << "," << y;
    }
}

// A sloped rectangle over a wall at 0.5 across 2 x 2 tiles shows exactly
// where it is nearer: whole blocks behind are dropped by the depth of their
// own rows and columns, wherever the crossing falls (odd and even rows and
// columns of blocks, slopes of either sign, sides inside blocks).
TEST_P(DeviceMerge, ASlopeOverAWallShowsExactlyWhereItIsNearer) {
  struct Slope {
    float x0, y0, x1, y1;  // the rectangle
    float z, zx, zy;       // depth at (x0, y0) and its change across the width and height
  };
  const Slope slopes[] = {
      {0, 0, 64, 64, 0.70f, 0, -0.4f},    // nearer downwards, crossing in block row 8
      {0, 0, 64, 64, 0.62f, 0, -0.4f},    // crossing in block row 4 (odd rows 3 and 5 about)
      {0, 0, 64, 64, 0.35f, 0, 0.4f},     // nearer upwards, crossing in block row 6
      {0, 0, 64, 64, 0.66f, -0.4f, 0},    // nearer rightwards, crossing in block column 6
      {0, 0, 64, 64, 0.30f, 0.45f, 0},    // nearer leftwards
      {3, 6, 61, 58, 0.75f, -0.3f, -0.3f},  // both, sides inside blocks, an odd first row
      {5, 21, 59, 47, 0.40f, 0.1f, 0.3f},
  };
  for (const Slope& s : slopes) {
    SCOPED_TRACE(testing::Message() << "slope at " << s.x0 << "," << s.y0 << " from " << s.z);
    MakeDevice(64, 64);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    DrawRect(0, 0, 64, 64, 0.5f, 0x00FF00);
    const float w = s.x1 - s.x0, h = s.y1 - s.y0;
    std::vector<TVertex> quad = {{s.x0, s.y0, s.z, 1, 0x0000FF, 0, 0},
                                 {s.x1, s.y0, s.z + s.zx, 1, 0x0000FF, 0, 0},
                                 {s.x1, s.y1, s.z + s.zx + s.zy, 1, 0x0000FF, 0, 0},
                                 {s.x0, s.y1, s.z + s.zy, 1, 0x0000FF, 0, 0}};
    ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, quad, 2, kTVertexFvf), D3D_OK);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool inside = x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
        const double z = s.z + s.zx * (x - s.x0) / w + s.zy * (y - s.y0) / h;
        if (inside && std::fabs(z - 0.5) < 1e-4) continue;  // too close to call
        const uint32_t expected = inside && z < 0.5 ? 0x0000FFu : 0x00FF00u;
        ASSERT_EQ(Pixel(x, y), expected) << "pixel " << x << "," << y << ", depth " << z;
      }
  }
}

// Depth as the 16-bit buffer holds it: [0, 1] rounded to the nearest of 65535 steps.
uint32_t ModelDepth(double z) { return static_cast<uint32_t>(std::floor(z * 65535 + 0.5)); }

TEST_P(DeviceMerge, DepthFunctionsCompareTheRoundedSixteenBitValues) {
  const double step = 1.0 / 65535;
  struct Pair {
    double stored, incoming;
  };
  const Pair pairs[] = {
      {0.5, 0.5},
      {0.3, 0.7},
      {0.7, 0.3},
      {0, 1},
      {1000 * step, 1000.4 * step},      // the same step once rounded
      {1000.49 * step, 1000.51 * step},  // neighbouring steps
      {1000.51 * step, 1000.49 * step},
      {65534.6 * step, 1},               // the last step
  };
  for (const Pair& p : pairs)
    for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
      SCOPED_TRACE(testing::Message() << "stored " << p.stored << " incoming " << p.incoming
                                      << " func " << func);
      MakeDevice(8, 8);
      dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
      dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      DrawRect(0, 0, 8, 8, static_cast<float>(p.stored), 0xFF0000);
      ASSERT_EQ(Depth(3, 5), ModelDepth(p.stored));
      dev->SetRenderState(D3DRS_ZFUNC, func);
      DrawRect(0, 0, 8, 8, static_cast<float>(p.incoming), 0x00FF00);
      bool pass = ModelCompare(func, ModelDepth(p.incoming), ModelDepth(p.stored));
      EXPECT_EQ(Count(0x00FF00), pass ? 64 : 0);
      EXPECT_EQ(Depth(3, 5), ModelDepth(pass ? p.incoming : p.stored));
    }
}

TEST_P(DeviceMerge, AlphaTestFunctionsAroundTheReference) {
  // The alpha tested is the stage's 8-bit result, here the texel's alpha
  // times the diffuse alpha rounded to nearest, or the diffuse alpha alone
  // without a texture; the reference is the low 8 bits of ALPHAREF.
  struct Case {
    int texelAlpha;  // -1: no texture
    uint32_t diffuseAlpha, ref;
  };
  const Case cases[] = {
      {0xC0, 0xA9, 0x80},  // 0xC0 * 0xAA / 255 is exactly 0x80; the others land either side
      {0xC0, 0xAA, 0x80},  {0xC0, 0xAB, 0x80}, {-1, 0x80, 0x80},  {-1, 0x80, 0x81},
      {-1, 0xFF, 0xFF},    {-1, 0xFE, 0xFF},   {-1, 0x00, 0x00},  {-1, 0x80, 0x180},
  };
  for (const Case& c : cases)
    for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
      SCOPED_TRACE(testing::Message() << "texel alpha " << c.texelAlpha << " diffuse alpha "
                                      << c.diffuseAlpha << " ref " << c.ref << " func " << func);
      MakeDevice(8, 8);
      IDirect3DTexture8* tex = nullptr;
      uint32_t alpha = c.diffuseAlpha;
      if (c.texelAlpha >= 0) {
        tex = MakeTexture(1, 1, {static_cast<uint32_t>(c.texelAlpha) << 24 | 0xFFFFFF});
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        alpha = static_cast<uint32_t>(std::floor(c.texelAlpha * c.diffuseAlpha / 255.0 + 0.5));
      }
      dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
      dev->SetRenderState(D3DRS_ALPHAFUNC, func);
      dev->SetRenderState(D3DRS_ALPHAREF, c.ref);
      DrawRect(0, 0, 8, 8, 0.5f, c.diffuseAlpha << 24 | 0x00FF00);
      EXPECT_EQ(Count(0x00FF00), ModelCompare(func, alpha, c.ref & 0xFF) ? 64 : 0);
      dev->SetTexture(0, nullptr);
      if (tex) tex->Release();
    }
}

// The pixel as stored, alpha included.
uint32_t StoredPixel(d3d8::ColorBuffer cb, int x, int y) {
  uint32_t p;
  std::memcpy(&p, cb.bits + static_cast<size_t>(y) * cb.pitch + 4 * x, 4);
  return p;
}

TEST_P(DeviceMerge, BlendFactorsAndOperationsMatchAPlainModel) {
  const DWORD factors[] = {D3DBLEND_ZERO,        D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,
                           D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCALPHA,     D3DBLEND_INVSRCALPHA,
                           D3DBLEND_DESTALPHA,   D3DBLEND_INVDESTALPHA, D3DBLEND_DESTCOLOR,
                           D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT};
  struct Case {
    DWORD op, srcBlend, destBlend;
  };
  std::vector<Case> cases;
  for (DWORD s : factors)
    for (DWORD d : factors) cases.push_back({D3DBLENDOP_ADD, s, d});
  for (DWORD op : {D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX})
    for (DWORD s : {D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR})
      cases.push_back({op, s, D3DBLEND_INVSRCALPHA});
  // Subtractions that go below zero, ONE and ZERO under an operation other
  // than ADD (still a blend), and MIN and MAX, which ignore the factors.
  cases.insert(cases.end(), {{D3DBLENDOP_SUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE},
                             {D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_ZERO},
                             {D3DBLENDOP_REVSUBTRACT, D3DBLEND_INVSRCCOLOR, D3DBLEND_DESTALPHA},
                             {D3DBLENDOP_MIN, D3DBLEND_ZERO, D3DBLEND_ONE},
                             {D3DBLENDOP_MAX, D3DBLEND_ZERO, D3DBLEND_ZERO}});
  const D3DCOLOR source = 0x60C04090;
  const double src[4] = {0xC0 / 255.0, 0x40 / 255.0, 0x90 / 255.0, 0x60 / 255.0};
  // A target without alpha, which reads 1, and one with its own.
  struct Target {
    D3DFORMAT format;
    D3DCOLOR clear;
  };
  for (const Target& t : {Target{D3DFMT_X8R8G8B8, 0x3090E0}, Target{D3DFMT_A8R8G8B8, 0x503090E0}}) {
    const bool hasAlpha = t.format == D3DFMT_A8R8G8B8;
    const double dst[4] = {0x30 / 255.0, 0x90 / 255.0, 0xE0 / 255.0, hasAlpha ? 0x50 / 255.0 : 1};
    MakeDevice(4, 4, 0, t.format);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << t.format << " op " << c.op << " src "
                                      << c.srcBlend << " dest " << c.destBlend);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, t.clear, 1.0f, 0);
      dev->SetRenderState(D3DRS_BLENDOP, c.op);
      dev->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
      dev->SetRenderState(D3DRS_DESTBLEND, c.destBlend);
      ASSERT_EQ(DrawRect(0, 0, 4, 4, 0.5f, source), D3D_OK);
      const uint32_t got = StoredPixel(device().backBuffer(), 1, 2);
      for (int ch = 0; ch < (hasAlpha ? 4 : 3); ++ch) {
        const double want = ModelBlend(c.op, c.srcBlend, c.destBlend, ch, src, dst);
        const uint32_t have = (got >> (ch == 3 ? 24 : 16 - 8 * ch)) & 0xFF;
        EXPECT_TRUE(MatchesQuantized(have, want, 256))
            << "channel " << ch << ": " << have << ", model " << want * 255;
      }
    }
  }
}

TEST_P(DeviceMerge, SixteenBitTargetsRoundEachChannelToItsOwnWidth) {
  // Written as is, then blended half and half over what is there: each
  // channel rounded to five, six and five bits.
  uint32_t seed = 7;
  for (int n = 0; n < 24; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t color = seed >> 8;
    const bool blend = n % 2 == 1;
    SCOPED_TRACE(testing::Message() << "colour " << std::hex << color << (blend ? " blended" : ""));
    MakeDevice(4, 4, 0, D3DFMT_R5G6B5);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFF, 1.0f, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    ASSERT_EQ(DrawRect(0, 0, 4, 4, 0.5f, 0x80000000u | color), D3D_OK);
    const uint32_t got = Pixel(2, 1);
    const int widths[3] = {5, 6, 5}, shifts[3] = {11, 5, 0};
    for (int ch = 0; ch < 3; ++ch) {
      double value = ((color >> (16 - 8 * ch)) & 0xFF) / 255.0;
      if (blend) value = value * (0x80 / 255.0) + 1.0 * (1 - 0x80 / 255.0);
      uint32_t have = (got >> shifts[ch]) & ((1u << widths[ch]) - 1);
      EXPECT_TRUE(MatchesQuantized(have, value, 1 << widths[ch]))
          << "channel " << ch << ": " << have << ", model " << value * ((1 << widths[ch]) - 1);
    }
  }
}

// A clear may wait for the next draw into its targets; reading the depth
// buffer first still finds it cleared.
TEST_P(DeviceMerge, ClearedDepthReadsBackBeforeAnyDraw) {
  MakeDevice(8, 8);
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
  EXPECT_EQ(Depth(3, 5), ModelDepth(0.25));
}

TEST_P(DeviceMerge, DepthOffNeitherTestsNorWrites) {
  MakeDevice(8, 8);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  DrawRect(0, 0, 8, 8, 0.2f, 0xFF0000);
  DrawRect(0, 0, 8, 8, 0.9f, 0x00FF00);
  EXPECT_EQ(Count(0x00FF00), 64);
  EXPECT_EQ(Depth(4, 4), 0xFFFF);
  // Writes stay off with the test on and ZWRITEENABLE false.
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  DrawRect(0, 0, 8, 8, 0.5f, 0x0000FF);
  EXPECT_EQ(Count(0x0000FF), 64);
  EXPECT_EQ(Depth(4, 4), 0xFFFF);
}

TEST_P(DeviceMerge, PixelsFailingTheAlphaTestWriteNoDepth) {
  MakeDevice(8, 8);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev->SetRenderState(D3DRS_ALPHAREF, 0xFF);
  DrawRect(0, 0, 8, 8, 0.1f, 0xFE00FF00);  // near, but fails the test
  DrawRect(0, 0, 8, 8, 0.8f, 0xFFFF0000);  // far, passes
  EXPECT_EQ(Count(0xFF0000), 64);
  EXPECT_EQ(Depth(2, 2), static_cast<uint16_t>(0.8f * 65535 + 0.5f));
}

TEST_P(DeviceMerge, ColourWritesFollowTheFormatTheMaskAndBlending) {
  struct Case {
    const char* name;
    D3DFORMAT format;
    DWORD writeMask;
    bool blend;
    D3DCOLOR clear, color;
    uint32_t expected;
  };
  // Write mask bits: 1 red, 2 green, 4 blue, 8 alpha.
  const Case cases[] = {
      {"plain", D3DFMT_X8R8G8B8, 0xF, false, 0x00FF00, 0xFF8040, 0xFF8040},
      {"red and blue only", D3DFMT_X8R8G8B8, 1 | 4,
       false, 0x00FF00, 0xFF8040, 0xFFFF40},
      {"half-transparent white over black", D3DFMT_X8R8G8B8, 0xF, true, 0x000000, 0x80FFFFFF,
       0x808080},
      {"16-bit, rounded to nearest", D3DFMT_R5G6B5, 0xF, false, 0x000000, 0x808080, 0x8410},
      {"16-bit green only", D3DFMT_R5G6B5, 2, false, 0xFF0000, 0xFFFFFF,
       0xFFE0},
      {"blended, green only", D3DFMT_X8R8G8B8, 2, true, 0x204060, 0x80FFFFFF, 0x20A060},
      {"alpha only", D3DFMT_X8R8G8B8, 8, false, 0x00FF00, 0xFF8040, 0x00FF00},
      {"none", D3DFMT_X8R8G8B8, 0, true, 0x00FF00, 0xFF8040, 0x00FF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDevice(8, 8, 0, c.format);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, c.clear, 1.0f, 0);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, c.writeMask);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    ASSERT_EQ(DrawRect(0, 0, 8, 8, 0.5f, c.color), D3D_OK);
    EXPECT_EQ(Pixel(3, 3), c.expected);
  }
}

constexpr DWORD kHalfGrey = 0xFF808080;

TEST_P(DeviceMerge, OpaqueWritesKeepEachPixelInPlaceAndTheBlocksFarthestDepth) {
  // One draw: a near quad whose texels (one per pixel) pass or fail the alpha
  // test pixel by pixel, over a depth ramp, then a far opaque layer that shows
  // where the near one failed. Blocks the near quad filled throughout hide
  // the far one whole; a block with a pixel left at the cleared depth does
  // not. 10 x 7 leaves blocks reaching past the right and bottom edges.
  struct Case {
    D3DFORMAT format;
    int width, height;
  };
  for (const Case& c : {Case{D3DFMT_X8R8G8B8, 8, 8}, Case{D3DFMT_A8R8G8B8, 8, 8},
                        Case{D3DFMT_X8R8G8B8, 10, 7}, Case{D3DFMT_A8R8G8B8, 10, 7}}) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << " x "
                                    << c.height);
    const int w = c.width, h = c.height;
    MakeDevice(w, h, 0, c.format);
    // The near quad reads the left half of the texture, the far one the right.
    std::vector<uint32_t> texels(static_cast<size_t>(2 * w) * h);
    std::vector<bool> passes(static_cast<size_t>(w) * h);
    uint32_t seed = 11;
    const uint32_t passing[] = {0x80, 0xFF, 0xC3}, failing[] = {0x7F, 0x00, 0x41};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const bool pass = (x / 4 + y / 4) % 2 == 0 || (seed >> 29) % 3 != 0;
        passes[y * w + x] = pass;
        const uint32_t alpha = (pass ? passing : failing)[(x + y) % 3];
        texels[y * 2 * w + x] = alpha << 24 | (seed & 0xFFFFFF);
        texels[y * 2 * w + w + x] = 0xFF000000u | ((seed >> 7) & 0xFFFFFF);
      }
    IDirect3DTexture8* tex = MakeTexture(2 * w, h, texels);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
    // Texture coordinates and the ramp as functions of the screen position:
    // each pixel centre samples its texel's centre. The near quad is two
    // triangles with corners half a pixel out, its colours the texels' times
    // a grey that needs them rounded; the far layer one triangle over the
    // whole target, so each block meets it once.
    auto ramp = [](double x, double y) { return 0.1 + 0.03 * x + 0.05 * y; };
    auto vertex = [&](float x, float y, bool near) {
      const float u = (x + 0.5f) / (2 * w) + (near ? 0.0f : 0.5f), v = (y + 0.5f) / h;
      const float z = near ? static_cast<float>(ramp(x, y)) : 0.9f;
      return TVertex{x, y, z, 1, near ? kHalfGrey : 0xFFFFFFFFu, u, v};
    };
    const float x1 = w - 0.5f, y1 = h - 0.5f;
    const std::vector<TVertex> tris = {
        vertex(-0.5f, -0.5f, true), vertex(x1, -0.5f, true),  vertex(x1, y1, true),
        vertex(-0.5f, -0.5f, true), vertex(x1, y1, true),     vertex(-0.5f, y1, true),
        vertex(-0.5f, -0.5f, false), vertex(2 * w, -0.5f, false), vertex(-0.5f, 2 * h, false)};
    device().gpu().ResetStats();
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, tris, 3, kTVertexFvf), D3D_OK);

    const uint32_t opaque = c.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
    const d3d8::ColorBuffer cb = device().backBuffer();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
        const bool pass = passes[y * w + x];
        const uint32_t got = StoredPixel(cb, x, y);
        if (pass) {
          const uint32_t texel = texels[y * 2 * w + x];
          ASSERT_EQ(got >> 24, (texel | opaque) >> 24);
          for (int ch = 0; ch < 3; ++ch) {
            const double value = ((texel >> (8 * ch)) & 0xFF) / 255.0 * (0x80 / 255.0);
            ASSERT_TRUE(MatchesQuantized((got >> (8 * ch)) & 0xFF, value, 256))
                << "channel " << ch << " of " << std::hex << got;
          }
        } else {
          ASSERT_EQ(got, texels[y * 2 * w + w + x]);
        }
        const int depth = static_cast<int>(ModelDepth(pass ? ramp(x, y) : 0.9f));
        ASSERT_LE(std::abs(Depth(x, y) - depth), 1) << "model " << depth;
      }
    uint64_t whole = 0;
    for (int by = 0; by < h; by += 4)
      for (int bx = 0; bx < w; bx += 4) {
        bool all = true;
        for (int y = by; y < std::min(by + 4, h); ++y)
          for (int x = bx; x < std::min(bx + 4, w); ++x) all = all && passes[y * w + x];
        whole += all;
      }
    EXPECT_GT(whole, 0u);
    EXPECT_EQ(device().gpu().stats().blocksDepthRejected, whole);
    dev->SetTexture(0, nullptr);
    tex->Release();
  }
}

TEST_P(DeviceMerge, DepthFromTheProgramIsTestedAndWrittenAfterShading) {
  // Stored: rising down the rows. The program's depth is its texture
  // coordinate, rising across the columns and more slowly down the rows;
  // no pixel has the two within 0.01 of each other.
  MakeDevice(8, 8);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  auto stored = [](double y) { return 0.2 + 0.08 * y; };
  auto incoming = [](double x, double y) { return 0.1 + 0.09 * x + 0.035 * y; };
  std::vector<TVertex> rows = Rect(-0.5f, -0.5f, 7.5f, 7.5f, 0, 0xFF0000);
  for (TVertex& v : rows) v.z = static_cast<float>(stored(v.y));
  ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, rows, 2, kTVertexFvf), D3D_OK);

  const DWORD ps = MakePixelShader(
      "ps.1.4\ntexcrd r1.rgb, t0\nmov r5.rg, r1\nphase\ntexdepth r5\nmov r0, v0\n");
  ASSERT_NE(ps, 0u);
  dev->SetPixelShader(ps);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  std::vector<TVertex> columns = Rect(-0.5f, -0.5f, 7.5f, 7.5f, 0.5f, 0x00FF00);
  for (TVertex& v : columns) {
    v.u = static_cast<float>(incoming(v.x, v.y));
    v.v = 1;  // texdepth divides by it
  }
  ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, columns, 2, kTVertexFvf), D3D_OK);
  dev->SetPixelShader(0);
  dev->DeletePixelShader(ps);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const bool pass = incoming(x, y) <= stored(y);
      ASSERT_EQ(Pixel(x, y), pass ? 0x00FF00u : 0xFF0000u);
      const int depth = static_cast<int>(ModelDepth(pass ? incoming(x, y) : stored(y)));
      ASSERT_LE(std::abs(Depth(x, y) - depth), 1) << "model " << depth;
    }
}

TEST_P(DeviceMerge, CullModesDropOneWinding) {
  // Clockwise on screen (y down), then the same triangle wound the other way.
  const std::vector<TVertex> cw = {{0, 0, 0, 1, 0xFFFFFF, 0, 0},
                                   {8, 0, 0, 1, 0xFFFFFF, 0, 0},
                                   {0, 8, 0, 1, 0xFFFFFF, 0, 0}};
  const std::vector<TVertex> ccw = {cw[0], cw[2], cw[1]};
  struct Case {
    DWORD mode;
    bool cwDrawn, ccwDrawn;
  };
  for (Case c : {Case{D3DCULL_NONE, true, true}, Case{D3DCULL_CCW, true, false},
                 Case{D3DCULL_CW, false, true}}) {
    SCOPED_TRACE(testing::Message() << "cull mode " << c.mode);
    MakeDevice(8, 8);
    dev->SetRenderState(D3DRS_CULLMODE, c.mode);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, cw, 1, kTVertexFvf), D3D_OK);
    EXPECT_EQ(Count(0xFFFFFF) > 0, c.cwDrawn);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, ccw, 1, kTVertexFvf), D3D_OK);
    EXPECT_EQ(Count(0xFFFFFF) > 0, c.ccwDrawn);
  }
}

TEST_P(DeviceMerge, DrawsThatCannotBeMadeFailAndDrawNothing) {
  MakeDevice(8, 8);
  const std::vector<TVertex> quad = Rect(0, 0, 8, 8, 0.5f, 0xFFFFFF);
  // Four vertices: a list of two triangles, a strip of three, or a fan
  // starting at vertex 2 all read past the end.
  EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, quad, 2, kTVertexFvf), D3DERR_INVALIDCALL);
  EXPECT_EQ(Draw(D3DPT_TRIANGLESTRIP, quad, 3, kTVertexFvf), D3DERR_INVALIDCALL);
  EXPECT_EQ(Draw(D3DPT_TRIANGLEFAN, quad, 2, kTVertexFvf, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(Draw(D3DPT_TRIANGLEFAN, quad, 0xFFFFFFFFu, kTVertexFvf), D3DERR_INVALIDCALL);
  // A stride smaller than the FVF vertex, points and lines, and no stream.
  EXPECT_EQ(Draw(D3DPT_TRIANGLEFAN, quad, 2, kTVertexFvf | D3DFVF_SPECULAR), D3DERR_INVALIDCALL);
  EXPECT_EQ(Draw(D3DPT_POINTLIST, quad, 4, kTVertexFvf), D3DERR_INVALIDCALL);
  EXPECT_EQ(Draw(D3DPT_LINELIST, quad, 2, kTVertexFvf), D3DERR_INVALIDCALL);
  dev->SetVertexShader(kTVertexFvf);
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(Count(0), 64);

  // A locked buffer, and no FVF code.
  IDirect3DVertexBuffer8* vb = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(TVertex), 0, kTVertexFvf, D3DPOOL_MANAGED, &vb),
            D3D_OK);
  BYTE* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, quad.data(), 4 * sizeof(TVertex));
  dev->SetStreamSource(0, vb, sizeof(TVertex));
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL);
  vb->Unlock();
  dev->SetVertexShader(0);
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(Count(0), 64);
  // No primitives is fine and draws nothing; then the same buffer draws.
  dev->SetVertexShader(kTVertexFvf);
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 0), D3D_OK);
  EXPECT_EQ(Count(0), 64);
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
  EXPECT_EQ(Count(0xFFFFFF), 64);
  dev->SetStreamSource(0, nullptr, 0);
  vb->Release();
}

INSTANTIATE_TEST_SUITE_P(VectorPaths, DeviceMerge, testing::ValuesIn(gpu::kVectorPaths), PathName);

}  // namespace
}  // namespace devicetest
