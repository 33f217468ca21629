// The picture does not depend on how many workers draw it.
#include <d3dx8.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failing_threads.h"
#include "device_fixture.h"
#include "platform/common/diagnostics.h"

namespace devicetest {
namespace {

class DeviceWorkers : public DeviceFixture {
 protected:
  struct Frame {
    std::vector<uint32_t> colors;
    std::vector<uint16_t> depths;
    gpu::Stats stats;
  };

  // Overlapping, textured, alpha-tested and partly blended triangles, many
  // crossing tile borders and reaching off screen; the second half through a
  // pixel shader.
  Frame Render(int workers) {
    MakeDevice(200, 150, workers);
    std::mt19937 rng(7);
    std::vector<uint32_t> texels(16 * 16);
    for (uint32_t& t : texels) t = rng();
    IDirect3DTexture8* tex = MakeTexture(16, 16, texels);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x60);
    std::uniform_real_distribution<float> x(-40, 240), y(-40, 190), z(0, 1), uv(-2, 3);
    const char kShader[] = "ps.1.1\ntex t0\nmul r0, t0, v0\n";
    const DWORD ps = MakePixelShader(kShader);
    EXPECT_NE(ps, 0u);
    for (int pass = 0; pass < 4; ++pass) {
      dev->SetPixelShader(pass >= 2 ? ps : 0);
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, pass % 2 == 1);
      dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      std::vector<TVertex> verts;
      for (int i = 0; i < 3 * 150; ++i)
        verts.push_back({x(rng), y(rng), z(rng), 0.2f + z(rng), static_cast<DWORD>(rng() | 0x80000000u), uv(rng),
                         uv(rng)});
      EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, verts, 150, kTVertexFvf), D3D_OK);
    }
    dev->SetPixelShader(0);
    if (ps) dev->DeletePixelShader(ps);
    Frame f{Colors(), Depths(), device().gpu().stats()};
    dev->SetTexture(0, nullptr);
    tex->Release();
    return f;
  }
};

std::vector<std::string> g_said;
void Collect(const char* text) { g_said.push_back(text); }

// Workers the system will not start leave their tiles to the others, down to
// the calling thread alone, and the picture stays the same.
TEST_F(DeviceWorkers, OneTwoAndManyWorkersDrawTheSameBits) {
  Frame one = Render(1);
  EXPECT_EQ(device().gpu().workerCount(), 1);
  ASSERT_GT(one.stats.fragmentsKept, 10000u);
  struct Case {
    int workers;
    int threadsThatStart;  // -1: all of them
    int drawing;
  } cases[] = {{2, -1, 2}, {7, -1, 7}, {16, -1, 16}, {16, 4, 5}, {16, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.threadsThatStart
                                    << " threads start");
    g_said.clear();
    PlatformDiagnosticWatcher previous = SetPlatformDiagnosticWatcher(Collect);
    testing::internal::CaptureStderr();
    if (c.threadsThatStart >= 0) FailThreadsAfter(c.threadsThatStart);
    Frame many = Render(c.workers);
    AllowAllThreads();
    testing::internal::GetCapturedStderr();
    SetPlatformDiagnosticWatcher(previous);
    EXPECT_EQ(device().gpu().workerCount(), c.drawing);
    EXPECT_TRUE(many.colors == one.colors);
    EXPECT_TRUE(many.depths == one.depths);
    EXPECT_EQ(many.stats.fragmentsKept, one.stats.fragmentsKept);
    if (c.threadsThatStart < 0) {
      EXPECT_TRUE(g_said.empty());
    } else {
      ASSERT_EQ(g_said.size(), 1u);
      EXPECT_NE(g_said[0].find("drawing with " + std::to_string(c.drawing)), std::string::npos)
          << g_said[0];
    }
  }
}

// Far more triangles than a worker sets up at a time, crossing tile borders,
// each in a colour of its own: every pixel shows the last triangle covering
// it, and the stats count all submitted but only those set up, however many
// workers share them. A second, smaller draw from the middle of the buffer
// sees nothing of the first.
TEST_F(DeviceWorkers, EveryPixelShowsTheLastTriangleDrawnOverIt) {
  constexpr int kWidth = 72, kHeight = 40, kLeg = 24, kTriangles = 300;
  struct Corner {
    int x, y;  // the right angle; legs run right and down
    bool offScreen;
  };
  std::vector<Corner> corners;
  std::vector<TVertex> verts;
  std::mt19937 rng(3);
  for (int i = 0; i < kTriangles; ++i) {
    const Corner c = {static_cast<int>(rng() % (kWidth + 8)) - 8,
                      static_cast<int>(rng() % (kHeight + 8)) - 8, i % 7 == 3};
    corners.push_back(c);
    const float x = static_cast<float>(c.offScreen ? kWidth + 10 : c.x);
    const float y = static_cast<float>(c.y);
    const DWORD color = 0xFF000000u | ((static_cast<DWORD>(i) * 0xA3C5E7u) & 0xFFFFFFu);
    verts.push_back({x, y, 0.5f, 1, color, 0, 0});
    verts.push_back({x + kLeg, y, 0.5f, 1, color, 0, 0});
    verts.push_back({x, y + kLeg, 0.5f, 1, color, 0, 0});
  }
  // The colour of the last of [first, first + count) over each pixel, by the
  // top-left rule: the legs are in, the hypotenuse out.
  auto expected = [&](int first, int count, int x, int y) {
    uint32_t color = 0;
    for (int i = first; i < first + count; ++i) {
      const Corner& c = corners[i];
      if (!c.offScreen && x >= c.x && y >= c.y && (x - c.x) + (y - c.y) < kLeg)
        color = (static_cast<uint32_t>(i) * 0xA3C5E7u) & 0xFFFFFFu;
    }
    return color;
  };
  struct Run {
    int first, count;
  };
  for (int workers : {1, 3}) {
    MakeDevice(kWidth, kHeight, workers);
    for (Run run : {Run{0, kTriangles}, Run{150, 100}}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, triangles from " << run.first);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
      device().gpu().ResetStats();
      ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, verts, run.count, kTVertexFvf, 3 * run.first), D3D_OK);
      int mismatches = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          mismatches += Pixel(x, y) != expected(run.first, run.count, x, y);
      EXPECT_EQ(mismatches, 0);
      int onScreen = 0;
      for (int i = run.first; i < run.first + run.count; ++i) onScreen += !corners[i].offScreen;
      EXPECT_EQ(device().gpu().stats().trianglesSubmitted, static_cast<uint64_t>(run.count));
      EXPECT_EQ(device().gpu().stats().trianglesSetUp, static_cast<uint64_t>(onScreen));
    }
  }
}

}  // namespace
}  // namespace devicetest
