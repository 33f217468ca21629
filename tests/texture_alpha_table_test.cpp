// A texture's alpha table follows its texels: what a lock changed is what the
// next alpha-tested draw sees.
#include <string>

#include "device_fixture.h"
#include "fresh_process.h"
#include "sanitizers.h"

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

// A blade image as large as a texture may be, its full mip chain, drawn over
// the screen alpha-tested with bilinear filtering, so that its top level's
// table is built and its per-lane test runs: the peak stays near the chain.
TEST(TextureAlphaTableMemory, TheLargestBladeImageDrawnPeaksLittleAboveItsMipChain) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow and quarantine swell the peak";
  ChildReport r = RunInFreshProcess(
      [] {
        gpu::SetWorkerThreadCount(1);
        VirtualDevice vd;
        if (!vd.Open()) return std::string("open=failed\n");
        IDirect3DDevice8* dev = vd.device;
        const long before = RestartPeak();
        IDirect3DTexture8* tex = nullptr;
        if (FAILED(dev->CreateTexture(8192, 8192, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex)))
          return std::string("texture=failed\n");
        long long chain = 0;
        for (UINT level = 0; level < tex->GetLevelCount(); ++level) {
          D3DSURFACE_DESC d;
          tex->GetLevelDesc(level, &d);
          chain += 4ll * d.Width * d.Height;
          D3DLOCKED_RECT locked;
          tex->LockRect(level, &locked, nullptr, 0);
          // An opaque blade tapering to its tip in a clear field.
          for (UINT y = 0; y < d.Height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) +
                                                    y * locked.Pitch);
            const UINT half = d.Width / 4 * y / d.Height;
            for (UINT x = 0; x < d.Width; ++x)
              row[x] = (x + half >= d.Width / 2 && x < d.Width / 2 + half ? 0xFF000000u : 0u) |
                       0x208020u;
          }
          tex->UnlockRect(level);
        }
        // ps.1.1: tex t0; mov r0, t0 -- the output alpha is the texel's.
        const DWORD tokens[] = {0xFFFF0101, 66, 0xB00F0000, 1, 0x800F0000, 0xB0E40000, 0x0000FFFF};
        DWORD ps = 0;
        dev->CreatePixelShader(tokens, &ps);
        dev->SetPixelShader(ps);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
        dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        dev->BeginScene();
        const TVertex quad[] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {584, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                {584, 561, 0.5f, 1, 0xFFFFFFFF, 1, 1},
                                {0, 561, 0.5f, 1, 0xFFFFFFFF, 0, 1}};
        dev->SetVertexShader(kTVertexFvf);
        const HRESULT drawn = dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TVertex));
        dev->EndScene();
        const long peak = StatusKilobytes("VmHWM:");
        dev->SetTexture(0, nullptr);
        dev->SetPixelShader(0);
        dev->DeletePixelShader(ps);
        tex->Release();
        return "drawn=" + std::to_string(drawn) + "\nchain_kb=" + std::to_string(chain / 1024) +
               "\npeak_kb=" + std::to_string(peak - before) + "\n";
      },
      60);
  ASSERT_TRUE(r.exitedNormally);
  ASSERT_EQ(r.GetInt("drawn"), D3D_OK);
  const int chain = r.GetInt("chain_kb"), peak = r.GetInt("peak_kb");
  EXPECT_GT(peak, chain);
  EXPECT_LE(peak, chain / 4 * 5) << "peak " << peak / 1024 << " MB";
}

}  // namespace
}  // namespace devicetest
