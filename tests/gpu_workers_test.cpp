// The picture does not depend on how many workers draw it.
#include <d3dx8.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failing_threads.h"
#include "gpu_fixture.h"
#include "platform/common/diagnostics.h"

namespace gputest {
namespace {

// Draws one pseudo-random scene with different numbers of workers and requires the same colours,
// depths and kept-fragment count as a single worker gives. Render makes a new device and returns
// its results as a Frame, so the first frame stays at hand for comparison while later devices come
// and go. The limit on starting threads, the diagnostic watcher and the stderr capture must be set
// up before Render and undone after it, and g_said is emptied before each case.
class GpuWorkers : public GpuFixture {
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
    // The fixed seed makes every call draw the same scene. Texels and vertices share this
    // generator, so one extra draw from it changes all that follows.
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
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(kShader, static_cast<UINT>(std::strlen(kShader)), 0, nullptr,
                                 &code, nullptr),
              D3D_OK);
    DWORD ps = 0;
    if (code) {
      dev->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps);
      code->Release();
    }
    EXPECT_NE(ps, 0u);
    for (int pass = 0; pass < 4; ++pass) {
      // Passes 0 and 1 use the fixed pipeline, 2 and 3 the shader; 1 and 3 blend, which makes the
      // result depend on drawing order.
      dev->SetPixelShader(pass >= 2 ? ps : 0);
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, pass % 2 == 1);
      dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      std::vector<TVertex> verts;
      // Three vertices for each of 150 triangles. Or-ing in 0x80000000 keeps the diffuse alpha at
      // 0x80 or more.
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
TEST_F(GpuWorkers, OneTwoAndManyWorkersDrawTheSameBits) {
  Frame one = Render(1);
  EXPECT_EQ(device().gpu().workerCount(), 1);
  // Equal pictures would prove little if the tests on depth and alpha had dropped nearly
  // everything.
  ASSERT_GT(one.stats.fragmentsKept, 10000u);
  struct Case {
    int workers;
    int threadsThatStart;  // -1: all of them
    // The calling thread draws too: 16 workers asked for with 4 threads starting leave 5.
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
    // Lifted before the checks, because a failing ASSERT leaves the test at once.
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
      // Must be an ASSERT, since the next check indexes g_said[0].
      ASSERT_EQ(g_said.size(), 1u);
      EXPECT_NE(g_said[0].find("drawing with " + std::to_string(c.drawing)), std::string::npos)
          << g_said[0];
    }
  }
}

}  // namespace
}  // namespace gputest
