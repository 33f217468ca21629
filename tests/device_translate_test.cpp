// Direct3D's filters, transforms, bump matrix and texkill reach the GPU
// meaning what Direct3D says.
#include <d3dx8.h>

#include <cstring>

#include "device_fixture.h"

namespace devicetest {
namespace {

class DeviceTranslate : public DeviceFixture {};

// A 2 x 2 texture magnified 4 times, pixel centres at texel coordinates
// x / 4, y / 4: NONE and POINT pick the texel under each, LINEAR and what
// lies beyond it blend neighbours, a quarter of the way from black to white
// at pixel (3, 2).
TEST_F(DeviceTranslate, MagnifyingFiltersPointOrBlend) {
  const std::vector<uint32_t> texels = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_NONE, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC}) {
    SCOPED_TRACE(testing::Message() << "filter " << filter);
    MakeDevice(8, 8);
    IDirect3DTexture8* t = MakeTexture(2, 2, texels);
    dev->SetTexture(0, t);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    DrawRect(0, 0, 8, 8, 0.5f, 0xFFFFFF);
    dev->SetTexture(0, nullptr);
    t->Release();
    if (filter == D3DTEXF_POINT || filter == D3DTEXF_NONE) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(Pixel(x, y), texels[y / 4 * 2 + x / 4] & 0xFFFFFF) << x << ", " << y;
    } else {
      EXPECT_EQ(Pixel(3, 2), 0x404040u);
    }
  }
}

// Positions go through world, then view, then projection: here a shift right,
// a halving of x with a shift up, and a halving of y, which give another
// square in any other order.
TEST_F(DeviceTranslate, VerticesGoThroughWorldViewProjectionInThatOrder) {
  struct CVertex {
    float x, y, z;
    DWORD color;
  };
  MakeDevice(16, 16);
  D3DMATRIX world{}, view{}, projection{};
  world._11 = world._22 = world._33 = world._44 = 1.0f;
  world._41 = 1.0f;
  view = world;
  view._11 = 0.5f;
  view._41 = 0.0f;
  view._42 = 1.0f;
  projection = world;
  projection._41 = 0.0f;
  projection._22 = 0.5f;
  dev->SetTransform(D3DTS_WORLD, &world);
  dev->SetTransform(D3DTS_VIEW, &view);
  dev->SetTransform(D3DTS_PROJECTION, &projection);
  // The square x, y in [-1, 0] lands on x in [0, 0.5] and y in [0, 0.5].
  const std::vector<CVertex> square = {{-1, -1, 0.5f, 0xFFFFFF}, {-1, 0, 0.5f, 0xFFFFFF},
                                       {0, 0, 0.5f, 0xFFFFFF}, {0, -1, 0.5f, 0xFFFFFF}};
  ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, square, 2, D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inside = x >= 8 && x < 12 && y >= 4 && y < 8;
      ASSERT_EQ(Pixel(x, y), inside ? 0xFFFFFFu : 0u) << x << ", " << y;
    }
}

// texbem offsets stage 1's coordinates by the bump matrix times stage 0's
// red and green: u + M00 r + M10 g, v + M01 r + M11 g.
TEST_F(DeviceTranslate, BumpMatrixEntriesKeepTheirPlaces) {
  struct BVertex {
    float x, y, z, rhw;
    DWORD color;
    float u0, v0, u1, v1;
  };
  const std::vector<uint32_t> bump = {0xFFFF8000};  // r 1, g 128/255
  const std::vector<uint32_t> quads = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
  const char kShader[] = "ps.1.1\ntex t0\ntexbem t1, t0\nmov r0, t1\n";
  struct Case {
    D3DTEXTURESTAGESTATETYPE entry;
    uint32_t expected;  // the texel of the 2 x 2 texture sampled at (0.25, 0.25) moved
  };
  const Case cases[] = {{D3DTSS_BUMPENVMAT00, 0x000002}, {D3DTSS_BUMPENVMAT01, 0x000003},
                        {D3DTSS_BUMPENVMAT10, 0x000002}, {D3DTSS_BUMPENVMAT11, 0x000003}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    MakeDevice(4, 4);
    IDirect3DTexture8* t0 = MakeTexture(1, 1, bump);
    IDirect3DTexture8* t1 = MakeTexture(2, 2, quads);
    dev->SetTexture(0, t0);
    dev->SetTexture(1, t1);
    const DWORD ps = MakePixelShader(kShader);
    ASSERT_NE(ps, 0u);
    dev->SetPixelShader(ps);
    const float half = 0.5f;
    DWORD bits;
    std::memcpy(&bits, &half, 4);
    dev->SetTextureStageState(1, c.entry, bits);
    const std::vector<BVertex> quad = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0.25f, 0.25f},
                                       {4, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0.25f, 0.25f},
                                       {4, 4, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0.25f, 0.25f},
                                       {0, 4, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0.25f, 0.25f}};
    ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, quad, 2, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2),
              D3D_OK);
    EXPECT_EQ(Pixel(1, 1), c.expected);
    dev->SetTexture(0, nullptr);
    dev->SetTexture(1, nullptr);
    t0->Release();
    t1->Release();
  }
}

// Pixels a program's texkill removes are neither written nor depth-tested
// in: here those whose u is below zero, the left half.
TEST_F(DeviceTranslate, TexkillDropsThePixelsItRemoves) {
  MakeDevice(8, 8);
  const char kShader[] = "ps.1.1\ntexkill t0\nmov r0, v0\n";
  const DWORD ps = MakePixelShader(kShader);
  ASSERT_NE(ps, 0u);
  dev->SetPixelShader(ps);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // u runs from -1 at x = 0 to 1 at x = 8: negative on pixels 0 to 3.
  ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 8, 8, 0.5f, 0xFF00FF, -1, 0, 1, 1), 2, kTVertexFvf),
            D3D_OK);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(Pixel(x, 3), x < 4 ? 0u : 0xFF00FFu) << x;
    EXPECT_EQ(Depth(x, 3), x < 4 ? 0xFFFF : static_cast<uint16_t>(0.5f * 65535 + 0.5f)) << x;
  }
}

}  // namespace
}  // namespace devicetest
