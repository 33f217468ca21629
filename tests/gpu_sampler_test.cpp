// Texture filtering and addressing at known texel positions, and stages
// without a texture.
#include "gpu_fixture.h"

namespace gputest {
namespace {

class GpuSampler : public GpuFixture {};

TEST_F(GpuSampler, FiltersAndAddressesAtKnownTexelPositions) {
  // Two texels, black then white. The 8-pixel quad maps pixel centre x to
  // u = x / 8, that is texel coordinate x / 4: linear filtering centres on
  // texel 0 at x = 2 and on texel 1 at x = 6.
  struct Case {
    DWORD filter, address;
    int x;
    uint32_t grey;
  };
  const Case cases[] = {
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 2, 0x00},
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 4, 0x80},   // halfway, rounded to nearest
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 3, 0x40},   // a quarter of the way
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 6, 0xFF},
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 0, 0x80},   // blends with texel 1 across the wrap
      {D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 0, 0x00},
      {D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, 0, 0x00},
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 10, 0x00},  // u = 1.25: the pattern repeats
      {D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, 10, 0xFF},
      {D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 10, 0xFF},
      {D3DTEXF_POINT, D3DTADDRESS_WRAP, 3, 0x00},
      {D3DTEXF_POINT, D3DTADDRESS_WRAP, 4, 0xFF},
      {D3DTEXF_POINT, D3DTADDRESS_WRAP, 9, 0x00},
      {D3DTEXF_POINT, D3DTADDRESS_BORDER, 9, 0x20},  // the border colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " address " << c.address
                                    << " x " << c.x);
    MakeDevice(16, 2);
    IDirect3DTexture8* tex = MakeTexture(2, 1, {0xFF000000, 0xFFFFFFFF});
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, c.filter);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, c.filter);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSU, c.address);
    dev->SetTextureStageState(0, D3DTSS_BORDERCOLOR, 0xFF202020);
    Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 16, 2, 0.5f, 0xFFFFFFFF, 0, 0, 2, 1), 2, kTVertexFvf);
    EXPECT_EQ(Pixel(c.x, 0), c.grey * 0x010101u);
    dev->SetTexture(0, nullptr);
    tex->Release();
  }
}

TEST_F(GpuSampler, MipFilterNoneSamplesOnlyTheTopLevel) {
  MakeDevice(4, 4);
  IDirect3DTexture8* tex = nullptr;
  ASSERT_EQ(dev->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
  // Level 0 is red, every smaller level green.
  for (DWORD level = 0; level < tex->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT r;
    tex->LockRect(level, &r, nullptr, 0);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch)[x] =
            level == 0 ? 0xFFFF0000 : 0xFF00FF00;
    tex->UnlockRect(level);
  }
  dev->SetTexture(0, tex);
  dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  // The 64-texel texture squeezed onto 4 pixels: far into minification.
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFFFFFF), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0xFF0000u);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFFFFFF), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x00FF00u);
  dev->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(GpuSampler, StagesModulateAndPassThroughWithoutATexture) {
  MakeDevice(4, 4);
  // No texture: stage 0's MODULATE passes the diffuse colour on.
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFF336699), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x336699u);
  // With one: texture times diffuse, rounded to nearest.
  IDirect3DTexture8* tex = MakeTexture(1, 1, {0xFF808080});
  dev->SetTexture(0, tex);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFF8000), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x804000u);
  // A second stage adding the texture factor, then a complemented argument.
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000040);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFF8000), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0x804040u);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT);
  Draw(D3DPT_TRIANGLEFAN, Rect(0, 0, 4, 4, 0.5f, 0xFFFF8000), 2, kTVertexFvf);
  EXPECT_EQ(Pixel(1, 1), 0xFFFFBFu);
  dev->SetTexture(0, nullptr);
  tex->Release();
}

}  // namespace
}  // namespace gputest
