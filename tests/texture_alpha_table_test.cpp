// A texture's alpha table follows its texels: what a lock changed is what the
// next alpha-tested draw sees.
#include "device_fixture.h"

namespace devicetest {
namespace {

class TextureAlphaTable : public DeviceFixture {};

TEST_F(TextureAlphaTable, ALockedAndChangedLevelIsSeenByTheNextDraw) {
  MakeDevice(16, 16);
  // ps.1.1: tex t0; mov r0, t0 -- the output alpha is the texel's.
  const DWORD tokens[] = {0xFFFF0101, 66, 0xB00F0000, 1, 0x800F0000, 0xB0E40000, 0x0000FFFF};
  DWORD ps = 0;
  ASSERT_EQ(dev->CreatePixelShader(tokens, &ps), D3D_OK);
  dev->SetPixelShader(ps);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev->SetRenderState(D3DRS_ALPHAREF, 0xFF);
  IDirect3DTexture8* tex = MakeTexture(8, 8, std::vector<uint32_t>(64, 0x00FFFFFFu));
  dev->SetTexture(0, tex);
  const auto quad = Rect(0, 0, 16, 16, 0.5f, 0xFFFFFFFF);
  Draw(D3DPT_TRIANGLEFAN, quad, 2, kTVertexFvf);
  EXPECT_EQ(Pixel(8, 8), 0u);  // clear: nothing passes

  D3DLOCKED_RECT r;
  ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch)[x] = 0xFF00FF00u;
  tex->UnlockRect(0);
  Draw(D3DPT_TRIANGLEFAN, quad, 2, kTVertexFvf);
  EXPECT_EQ(Pixel(8, 8), 0x00FF00u);

  dev->SetTexture(0, nullptr);
  dev->SetPixelShader(0);
  dev->DeletePixelShader(ps);
  tex->Release();
}

}  // namespace
}  // namespace devicetest
