// The shipped grass shaders: they assemble, a device accepts them, the blades
// sway at the tip only, and the pixel shader leaves the ground untouched.
#include <d3d8.h>
#include <d3dx8.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shader/ps_machine.h"
#include "platform/shader/vs_machine.h"
#include "platform/win32/virtual_host.h"

namespace {

// Assembles the grass shaders from the media directory and runs them in three ways. A device on a
// virtual host must accept both; the vertex program is then run over 200 clock steps on a few
// blades, and the pixel program once on a block of pixels with a fixed texture. AssembleMedia
// supplies the token words for all three tests, and SceneConstants and FixedSampler stand in for
// what the scene and the textures would provide.
const DWORD kGrassDecl[] = {0x20000000, 0x40020000, 0x40010007, 0xFFFFFFFF};

// Copies the words out and releases the buffer, so callers hold a plain vector. A failed assembly
// is recorded without ending the test and gives an empty vector.
std::vector<DWORD> AssembleMedia(const char* name) {
  std::string path = std::string(GRASS_SOURCE_DIR) + "/media/" + name;
  LPD3DXBUFFER code = nullptr;
  HRESULT hr = D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, nullptr);
  EXPECT_EQ(hr, S_OK) << name;
  std::vector<DWORD> words;
  if (code) {
    const DWORD* w = static_cast<const DWORD*>(code->GetBufferPointer());
    // GetBufferSize is in bytes, hence the division to get a count of words.
    words.assign(w, w + code->GetBufferSize() / sizeof(DWORD));
    code->Release();
  }
  return words;
}

void Set(float* r, float x, float y, float z, float w) {
  r[0] = x;
  r[1] = y;
  r[2] = z;
  r[3] = w;
}

// The constant registers as the scene uploads them, with an identity
// transform so oPos is the displaced world position.
void SceneConstants(float (*c)[4], float clock) {
  // The size is spelled out because c is a pointer here and sizeof c would not give the size of
  // the array. The caller must pass all 96 registers; those not set below read as zero.
  std::memset(c, 0, sizeof(float) * 4 * 96);
  Set(c[0], 0, 0.5f, 1, 2);
  // The clock is the only value that differs between frames, so all motion in the sway test comes
  // from c1.x.
  Set(c[1], clock, 0, 0, 0);
  for (int i = 0; i < 4; ++i) c[4 + i][i] = 1.0f;
  Set(c[8], -0.16161616f, 0.0083333f, -0.00019841f, 2.755731e-06f);
  Set(c[10], 1.07f, 0, 0, 0);
  Set(c[11], 3.0f, 0.4f, 0, 0.3f);
  Set(c[12], 3.0f, 0.4f, 0, 0.3f);
  Set(c[13], -1.0f, -0.133f, -0.333f, -0.1f);
  Set(c[14], -0.006f, -0.012f, 0.024f, 0.048f);
  Set(c[15], -0.003f, -0.006f, -0.012f, -0.048f);
  Set(c[16], 0.3f, 0.6f, 0.7f, 1.4f);
  Set(c[17], 4.0f, 1.5707964f, 3.1415927f, 6.2831855f);
  Set(c[18], 0.35f, 0.1f, 0.1f, 0.03f);
  Set(c[19], 0.6f, 0.7f, 0.2f, 0.0f);
}

// Goes through the public device interface, so the declaration and both token streams pass the
// checks an application would meet. The host is installed before the window is created, and the
// shutdown comes last, after the device and the Direct3D object are released.
TEST(ShaderMedia, DeviceAcceptsBothShaders) {
  std::vector<DWORD> vs = AssembleMedia("grass.vsh");
  std::vector<DWORD> ps = AssembleMedia("grass.psh");
  ASSERT_FALSE(vs.empty());
  ASSERT_FALSE(ps.empty());

  VirtualHost host;
  host.keepFrames = false;
  Win32SetHost(&host);
  WNDCLASSEXA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ShaderMedia";
  RegisterClassExA(&wc);
  HWND window = CreateWindowExA(0, "ShaderMedia", "ShaderMedia", WS_OVERLAPPEDWINDOW, 100, 100, 600,
                                600, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DDISPLAYMODE mode;
  d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  D3DPRESENT_PARAMETERS pp;
  std::memset(&pp, 0, sizeof pp);
  // A windowed device takes the format of the current display mode for its back buffer.
  pp.BackBufferFormat = mode.Format;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  IDirect3DDevice8* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  DWORD vsHandle = 0, psHandle = 0;
  // The declaration feeds v0 and v7, the same two registers that the sway test fills by hand.
  EXPECT_EQ(device->CreateVertexShader(kGrassDecl, vs.data(), &vsHandle, 0), D3D_OK);
  EXPECT_EQ(device->CreatePixelShader(ps.data(), &psHandle), D3D_OK);
  // In Direct3D 8 a zero handle stands for no programmable shader, so success alone is not enough.
  EXPECT_NE(vsHandle, 0u);
  EXPECT_NE(psHandle, 0u);
  EXPECT_EQ(device->DeleteVertexShader(vsHandle), D3D_OK);
  EXPECT_EQ(device->DeletePixelShader(psHandle), D3D_OK);
  device->Release();
  d3d->Release();
  Win32Shutdown();
}

// A blade is a vertical line: the root lies at z = 0 and the tip at tipZ above the same x and y.
// Up is negative z, so every tipZ is below zero.
struct Blade {
  float x, y, tipZ;
};

// Checks the motion by bounds and not by exact positions: the root stays fixed, the tip moves
// visibly but smoothly, and near neighbours move almost alike.
TEST(ShaderMedia, BladesSwayAtTheTipAndStandAtTheRoot) {
  std::vector<DWORD> words = AssembleMedia("grass.vsh");
  shader::VertexProgramPtr program;
  ASSERT_EQ(shader::CompileVertexProgram(words.data(), words.size(), &program), D3D_OK);
  const Blade kBlades[] = {{-48, -29, -7.5f},
                           {0, 0, -10},
                           {2, 0, -10},
                           {49, 29, -12.5f},
                           {15.08188f, -11.95341f, -11.5437f}};
  const int n = sizeof kBlades / sizeof kBlades[0];
  // Vertices are stored in pairs: blade b has its root at 2 * b and its tip at 2 * b + 1.
  std::vector<shader::VertexInput> in(2 * n);
  for (int b = 0; b < n; ++b) {
    std::memset(&in[2 * b], 0, sizeof(shader::VertexInput) * 2);
    for (int k = 0; k < 2; ++k) {
      float* v0 = in[2 * b + k].v[0];
      float* v7 = in[2 * b + k].v[7];
      Set(v0, kBlades[b].x, kBlades[b].y, k ? kBlades[b].tipZ : 0.0f, 1);
      // The second component of v7 is 1 at the root and 0.01 at the tip, and the tip value must
      // come out unchanged as a texture coordinate.
      Set(v7, 1.0f, k ? 0.01f : 1.0f, 0, 1);
    }
  }
  float c[96][4];
  std::vector<shader::VertexOutput> out(2 * n), previous(2 * n);
  float maxTipMove = 0, maxStep = 0, maxNeighbourGap = 0;
  for (int frame = 0; frame < 200; ++frame) {
    // The clock runs from 1.06 to 13.0 in steps of 0.06, and maxStep is measured over one such
    // step.
    SceneConstants(c, 1.06f + 0.06f * frame);
    shader::RunVertexProgram(*program, c, in.data(), out.data(), out.size());
    for (int b = 0; b < n; ++b) {
      const shader::VertexOutput& root = out[2 * b];
      const shader::VertexOutput& tip = out[2 * b + 1];
      // The root never moves.
      EXPECT_EQ(root.position[0], kBlades[b].x);
      EXPECT_EQ(root.position[1], kBlades[b].y);
      EXPECT_EQ(root.position[2], 0.0f);
      EXPECT_EQ(root.position[3], 1.0f);
      EXPECT_EQ(tip.texcoord[0][1], 0.01f);
      float dx = tip.position[0] - kBlades[b].x, dy = tip.position[1] - kBlades[b].y;
      float move = std::sqrt(dx * dx + dy * dy);
      maxTipMove = std::fmax(maxTipMove, move);
      EXPECT_LT(move, 6.0f);
      EXPECT_GE(tip.position[2], kBlades[b].tipZ);  // leaning lowers the tip, never raises it
      EXPECT_LT(tip.position[2], 0.0f);
      // On the first frame, previous still holds zeros and would give a false jump.
      if (frame > 0) {
        float sx = tip.position[0] - previous[2 * b + 1].position[0];
        float sy = tip.position[1] - previous[2 * b + 1].position[1];
        maxStep = std::fmax(maxStep, std::sqrt(sx * sx + sy * sy));
      }
    }
    // Blades 2 units apart move alike, but not identically.
    float gx = out[3].position[0] - out[5].position[0] + 2.0f;
    // out[3] and out[5] are the tips of the blades at x = 0 and x = 2. Moving exactly alike they
    // would differ by -2 in x, which the 2.0 added to gx cancels, so only the difference in sway
    // is left.
    float gy = out[3].position[1] - out[5].position[1];
    maxNeighbourGap = std::fmax(maxNeighbourGap, std::sqrt(gx * gx + gy * gy));
    // Copied after the comparisons, since they need the positions of the frame before.
    previous = out;
  }
  EXPECT_GT(maxTipMove, 1.0f);  // a visible sway
  EXPECT_LT(maxStep, 0.6f);     // smooth from one clock step to the next
  EXPECT_GT(maxNeighbourGap, 0.0f);
  EXPECT_LT(maxNeighbourGap, 0.5f);
  // Darker at the root than at the tip.
  EXPECT_LT(out[0].diffuse[1], out[1].diffuse[1]);
}

// Gives the same colour for any stage and coordinate. Alpha alternates between 0.5 and 1 from lane
// to lane, so a shader that wrote a constant alpha would be noticed.
class FixedSampler final : public shader::TextureSampler {
 public:
  void Sample(int, const float*, const float*, const float*, uint32_t,
              float (*rgba)[shader::kBlockPixels]) override {
    for (int i = 0; i < shader::kBlockPixels; ++i) {
      rgba[0][i] = 0.2f;
      rgba[1][i] = 0.6f;
      rgba[2][i] = 0.4f;
      rgba[3][i] = i % 2 ? 1.0f : 0.5f;
    }
  }
};

// With white diffuse and all constants zero, the output must equal the sampled texel in all four
// channels, alpha included.
TEST(ShaderMedia, PixelShaderKeepsTheGroundTexture) {
  std::vector<DWORD> words = AssembleMedia("grass.psh");
  shader::PixelProgramPtr program;
  ASSERT_EQ(shader::CompilePixelProgram(words.data(), words.size(), &program), D3D_OK);
  FixedSampler sampler;
  shader::PixelContext context;
  context = shader::PixelContext{};
  float constants[8][4] = {};
  // The context points at these locals and does not own them, so they must stay alive until the
  // program has run.
  context.constants = constants;
  context.sampler = &sampler;
  shader::PixelInput in;
  std::memset(&in, 0, sizeof in);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < shader::kBlockPixels; ++i) in.diffuse[c][i] = 1.0f;  // no diffuse: white
  shader::PixelOutput out;
  shader::RunPixelProgram(*program, context, in, 0xFFFF, &out);
  for (int i = 0; i < shader::kBlockPixels; ++i) {
    EXPECT_FLOAT_EQ(out.color[0][i], 0.2f);
    EXPECT_FLOAT_EQ(out.color[1][i], 0.6f);
    EXPECT_FLOAT_EQ(out.color[2][i], 0.4f);
    EXPECT_FLOAT_EQ(out.color[3][i], i % 2 ? 1.0f : 0.5f);
  }
  // The mask has one bit for each coordinate set; 1 means that only t0 is read.
  EXPECT_EQ(shader::GetPixelProgramInfo(*program).texcoordsRead, 1u);
}

}  // namespace
