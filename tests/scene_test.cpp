// The scene's known answers: the generator, the field, the camera, the clock,
// the frame counter, and the state that carries from one frame to the next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d8/device.h"
#include "platform/gpu/gpu.h"
#include "demo_session.h"
#include "scene/grass_field.h"
#include "scene/scene.h"

namespace {

// A device made by the demo's own InitD3D, in the media folder.
class SceneTest : public ::testing::Test {
 protected:
  // Opens with no scene, so a test that needs one calls BuildField or InitScene itself and can set
  // the random seed first.
  void SetUp() override { ASSERT_TRUE(session.Open(/*scene=*/false)); }
  void TearDown() override { session.Close(); }
  d3d8::Device& device() { return session.device(); }
  // Copies the vertices straight from the buffer's own storage, so g_pGrassVB must already exist.
  // The copy stays valid after the buffer is released.
  std::vector<GrassVertex> GrassVertices() {
    auto* vb = static_cast<d3d8::VertexBuffer*>(g_pGrassVB);
    std::vector<GrassVertex> out(vb->size() / sizeof(GrassVertex));
    std::memcpy(out.data(), vb->data(), vb->size());
    return out;
  }
  // Pins both inputs of the field, seed and blade count, so that every call should produce
  // identical vertices.
  void BuildField() {
    RandomState = 1;
    GrassBladeCount = 400;
    BuildGrassField();
    ASSERT_NE(g_pGrassVB, nullptr);
  }
  // Points at the four floats of one register in the live device state, so the values change with
  // the next constant update.
  const float* Constant(int reg) { return device().state().vsConstants[reg]; }

  DemoSession session;
  // Tests set the time through host.startTick. This reference is initialised from session, so it
  // must stay declared after it.
  VirtualHost& host = session.host;
};

// Within a float's precision of the seven-digit decimals given for them.
void ExpectClose(float actual, float expected) {
  // The relative part covers the rounding of the decimals: at 48.19412 the tolerance is about
  // 0.0000155. The absolute part keeps a small margin when the expected value is 0.
  EXPECT_NEAR(actual, expected, 1e-6f + 3e-7f * std::fabs(expected));
}

TEST(GrassGenerator, DrawsFromStateOne) {
  RandomState = 1;
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int e : expected) EXPECT_EQ(NextRandom(), e);
  // The last blade's four draws are the 1,597th to the 1,600th.
  RandomState = 1;
  // Four draws for each of the first 399 blades are 1,596 calls, which leaves the generator just
  // before the last blade.
  for (int i = 0; i < 4 * 399; ++i) NextRandom();
  for (int e : {16878, 14140, 4611, 31947}) EXPECT_EQ(NextRandom(), e);
}

TEST_F(SceneTest, FirstBladeAndTheWholeField) {
  BuildField();
  std::vector<GrassVertex> v = GrassVertices();
  // 400 blades of 6 vertices at 20 bytes each.
  ASSERT_EQ(v.size() * sizeof(GrassVertex), 48000u);
  // Two triangles make one upright quad. Vertices 0 and 1 stand on the ground at z = 0, while 2
  // and 5 are the tips above them; up is negative z.
  const GrassVertex first[6] = {
      {-4.908229f, -12.58225f, 0, 1, 1},         {15.08188f, -11.95341f, 0, 0.01f, 1},
      {15.08188f, -11.95341f, -11.54370f, 0.01f, 0.01f}, {-4.908229f, -12.58225f, 0, 1, 1},
      {15.08188f, -11.95341f, -11.54370f, 0.01f, 0.01f}, {-4.908229f, -12.58225f, -11.54370f, 1, 0.01f},
  };
  for (int i = 0; i < 6; ++i) {
    ExpectClose(v[i].x, first[i].x);
    ExpectClose(v[i].y, first[i].y);
    ExpectClose(v[i].z, first[i].z);
    // Texture coordinates are compared exactly, unlike the positions, which go through
    // ExpectClose.
    EXPECT_EQ(v[i].u, first[i].u);
    EXPECT_EQ(v[i].v, first[i].v);
  }
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, minZ = 1e9f, maxZ = -1e9f;
  for (size_t b = 0; b < 400; ++b) {
    const GrassVertex* q = &v[6 * b];
    // The triangles share the diagonal from vertex 0 to vertex 2, so 3 must repeat 0 and 4 must
    // repeat 2 to the last bit.
    EXPECT_EQ(std::memcmp(&q[3], &q[0], sizeof(GrassVertex)), 0);
    EXPECT_EQ(std::memcmp(&q[4], &q[2], sizeof(GrassVertex)), 0);
    EXPECT_EQ(q[0].z, 0.0f);
    EXPECT_EQ(q[1].z, 0.0f);
    for (int i = 0; i < 6; ++i) {
      minX = std::min(minX, q[i].x), maxX = std::max(maxX, q[i].x);
      minY = std::min(minY, q[i].y), maxY = std::max(maxY, q[i].y);
      minZ = std::min(minZ, q[i].z), maxZ = std::max(maxZ, q[i].z);
    }
  }
  ExpectClose(minX, -48.19412f);
  ExpectClose(maxX, 49.94317f);
  ExpectClose(minY, -29.72476f);
  ExpectClose(maxY, 29.74077f);
  ExpectClose(minZ, -12.49008f);
  EXPECT_EQ(maxZ, 0.0f);

  // A second build from the same seed gives the same bytes.
  g_pGrassVB->Release();
  // Cleared so that the null check in BuildField proves a new buffer was made, not that the old
  // pointer was still there.
  g_pGrassVB = nullptr;
  BuildField();
  std::vector<GrassVertex> again = GrassVertices();
  EXPECT_EQ(std::memcmp(again.data(), v.data(), 48000), 0);
}

TEST_F(SceneTest, CameraMatricesAndFixedState) {
  RandomState = 1;
  ASSERT_EQ(InitScene(), 1);
  EXPECT_EQ(GrassBladeCount, 400u);
  // Row vectors, with the translation in the last row. Undoing the rotation on it puts the eye at
  // (0, -20, -10), looking along (0, 4, 1) normalised: toward positive y and slightly down.
  const float view[16] = {1, 0, 0, 0, 0, 0.2425356f, 0.9701425f, 0,
                          0, -0.9701425f, 0.2425356f, 0, 0, -4.850712f, 21.82821f, 1};
  // A y scale of 1 means a 90 degree vertical field of view, and 0.75 fits a 4:3 picture. The
  // depth terms match a near plane at 1 and a far plane at 1000, since 1000 / 999 = 1.001001.
  const float proj[16] = {0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.001001f, 1, 0, 0, -1.001001f, 0};
  for (int i = 0; i < 16; ++i) {
    ExpectClose(g_matView.m[i / 4][i % 4], view[i]);
    ExpectClose(g_matProj.m[i / 4][i % 4], proj[i]);
  }
  const d3d8::DeviceState& s = device().state();
  // Set-up leaves the depth test off; DrawScene is what turns it on.
  EXPECT_EQ(s.renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_FALSE));
  EXPECT_EQ(s.renderStates[D3DRS_ALPHAREF], 255u);
  EXPECT_EQ(s.renderStates[D3DRS_ALPHAFUNC], static_cast<DWORD>(D3DCMP_GREATEREQUAL));
  EXPECT_EQ(s.stageStates[0][D3DTSS_MIPFILTER], static_cast<DWORD>(D3DTEXF_NONE));
  EXPECT_NE(g_pGrassTexture, nullptr);
  EXPECT_NE(g_pGroundTexture, nullptr);
  EXPECT_NE(g_dwVertexShader, 0u);
  EXPECT_NE(g_dwPixelShader, 0u);
  EXPECT_EQ(s.pixelShader, 0u) << "set-up binds no shader";
}

TEST_F(SceneTest, TheGrassPixelShaderAndDepthTestCarryIntoTheNextFrame) {
  ASSERT_EQ(InitScene(), 1);
  // A reference to the live state, so the checks after each DrawScene see what that call left
  // behind.
  const d3d8::DeviceState& s = device().state();
  UpdateShaderConstants();
  // Clears what was counted earlier, so the totals below belong to this one DrawScene.
  device().gpu().ResetStats();
  DrawScene();
  EXPECT_EQ(device().gpu().stats().draws, 2u);
  EXPECT_EQ(device().gpu().stats().trianglesSubmitted, 2u + 800u) << "the ground's 2, the grass's 800";
  EXPECT_EQ(s.pixelShader, g_dwPixelShader);
  EXPECT_EQ(s.renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_TRUE));
  EXPECT_EQ(s.vertexShader, g_dwVertexShader);
  EXPECT_EQ(s.streams[0].buffer, static_cast<void*>(g_pGrassVB));
  // The next frame's ground is drawn with both still in force.
  g_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  DrawScene();
  EXPECT_EQ(s.renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_TRUE))
      << "the depth test is switched on in every frame";
}

TEST_F(SceneTest, ClockStepsOnItsDeadline) {
  ASSERT_EQ(InitScene(), 1);
  struct Case {
    const char* name;
    DWORD step;        // ticks between frames
    int frames;
    float expected;    // c1.x after the last frame
  };
  // 10 ms apart: a step on the first frame and then every eleventh.
  const float step = 0.06f;
  // Built by repeated addition because the results are compared exactly, and 1 + 3 * step could
  // round differently from three separate steps.
  float elevenths = 1.0f;
  for (int i = 0; i < 3; ++i) elevenths += step;  // frames 1, 12, 23 of 30
  float everyFrame = 1.0f;
  for (int i = 0; i < 5; ++i) everyFrame += step;
  // The deadline is the stepping tick plus 100. At 10 ms the ticks are 7, 17, 27 and so on: 7
  // steps and sets 107, the frame at 107 only equals it, and 117 steps again and sets 217. Frames
  // 500 ms apart pass the deadline each time but still take a single step each.
  const Case cases[] = {
      {"first frame", 10, 1, 1.0f + step},
      {"10 ms apart", 10, 30, elevenths},
      {"500 ms apart", 500, 5, everyFrame},
  };
  for (const Case& c : cases) {
    AnimationTime = 1.0f;
    NextAnimationTick = 0;
    for (int f = 0; f < c.frames; ++f) {
      // Starting at 7 rather than 0 matters, because a tick of 0 would equal the reset deadline
      // and take no step.
      host.startTick = 7 + c.step * static_cast<DWORD>(f);
      UpdateShaderConstants();
    }
    EXPECT_EQ(Constant(1)[0], c.expected) << c.name;
    EXPECT_EQ(Constant(1)[1], 0.0f) << c.name;
  }
  // A tick equal to the deadline takes no step; the next one does.
  AnimationTime = 1.0f;
  NextAnimationTick = 0;
  host.startTick = 50;
  UpdateShaderConstants();
  EXPECT_EQ(NextAnimationTick, 150u);
  host.startTick = 150;
  UpdateShaderConstants();
  EXPECT_EQ(Constant(1)[0], 1.0f + step);
  host.startTick = 151;
  UpdateShaderConstants();
  EXPECT_EQ(Constant(1)[0], (1.0f + step) + step);
  // The deadline wraps with the tick counter like any unsigned sum.
  NextAnimationTick = 0;
  host.startTick = 0xFFFFFFF0u;
  UpdateShaderConstants();
  // 0xFFFFFFF0 + 100 is 0x100000054, which keeps 0x54 in 32 bits.
  EXPECT_EQ(NextAnimationTick, 0x54u);
}

TEST_F(SceneTest, ConstantsAreTheFixedMapAndTheTransposedTransform) {
  ASSERT_EQ(InitScene(), 1);
  const float sentinel[4] = {9, 9, 9, 9};
  // Marks registers that the update must leave alone; the sentinel has to be found intact
  // afterwards.
  for (int r : {2, 3, 9}) g_pDevice->SetVertexShaderConstant(r, sentinel, 1);
  UpdateShaderConstants();
  // Compares bit patterns, so even a difference in the last place of a constant fails.
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  EXPECT_EQ(bits(Constant(8)[0]), 0xBE257EB5u);
  EXPECT_EQ(bits(Constant(8)[1]), 0x3C088865u);
  EXPECT_EQ(bits(Constant(8)[2]), 0xB9500C47u);
  EXPECT_EQ(bits(Constant(8)[3]), 0x3638EF19u);
  // Each of these three is twice the one before: the mantissa is the same and the exponent goes up
  // by one.
  EXPECT_EQ(bits(Constant(17)[1]), 0x3FC90FDBu);
  EXPECT_EQ(bits(Constant(17)[2]), 0x40490FDBu);
  EXPECT_EQ(bits(Constant(17)[3]), 0x40C90FDBu);
  EXPECT_EQ(std::memcmp(Constant(11), Constant(12), 16), 0);
  for (int r : {2, 3, 9}) EXPECT_EQ(std::memcmp(Constant(r), sentinel, 16), 0) << "c" << r;
  D3DXMATRIX viewProj;
  // Registers c4 to c7 each hold one column of the product, so a dot product of a row-vector
  // position with one register yields one clip-space component.
  D3DXMatrixMultiply(&viewProj, &g_matView, &g_matProj);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(Constant(4 + i)[j], viewProj.m[j][i]);
}

TEST_F(SceneTest, FrameCounterWindows) {
  struct Case {
    const char* name;
    DWORD step;
    int frames;
    int expected;
  };
  // The first frame, at tick 1, closes an empty window and sets the deadline to 1001. At 10 ms,
  // frames at 1, 11, up to 1001 make 101, and the one at 1011 publishes that count. A hundred
  // frames end at 991, before anything is published. At 1500 ms each window holds the single frame
  // that opened it.
  const Case cases[] = {
      {"first second", 10, 100, 0},
      {"10 ms apart", 10, 1100, 101},
      {"over a second apart", 1500, 3, 1},
  };
  for (const Case& c : cases) {
    FrameCount = FramesPerSecond = 0;
    NextFrameRateTick = 0;
    for (int f = 0; f < c.frames; ++f) {
      host.startTick = 1 + c.step * static_cast<DWORD>(f);
      DrawFrameRate();
    }
    EXPECT_EQ(FramesPerSecond, c.expected) << c.name;
  }
  // A frame on the deadline stays in the window.
  FrameCount = FramesPerSecond = 0;
  NextFrameRateTick = 0;
  host.startTick = 5;
  DrawFrameRate();  // ends the first, empty window
  EXPECT_EQ(NextFrameRateTick, 1005u);
  host.startTick = 1005;
  DrawFrameRate();
  EXPECT_EQ(FrameCount, 2);
  host.startTick = 1006;
  DrawFrameRate();
  EXPECT_EQ(FramesPerSecond, 2);
  // The frame that closes a window is counted in the new one, not in the total just published.
  EXPECT_EQ(FrameCount, 1);
}

}  // namespace
