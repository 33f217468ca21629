// The device hands the GPU its state as of each draw: whatever a Set* call
// changed between two draws reaches the second, and nothing unchanged is
// translated again.
#include <d3dx8.h>

#include <cstring>
#include <functional>
#include <random>

#include "demo_session.h"
#include "device_fixture.h"
#include "platform/d3d8/draw_state_translate.h"

namespace devicetest {
namespace {

// Clip-space position, colour and one texture coordinate set.
struct CVertex {
  float x, y, z;
  DWORD color;
  float u, v;
};
constexpr DWORD kCVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class DeviceDrawState : public DeviceFixture {
 protected:
  // Two overlapping triangles of either winding, texture coordinates reaching
  // past the texture's edges, half-transparent vertex colours.
  static std::vector<CVertex> Triangles(float shift) {
    return {{-0.9f + shift, -0.8f, 0.4f, 0x80FF8040, -0.5f, 1.5f},
            {-0.1f + shift, 0.9f, 0.4f, 0xFF40C0FF, 0.5f, -0.5f},
            {0.8f + shift, -0.6f, 0.4f, 0xC0FFFFFF, 1.5f, 1.2f},
            {-0.7f, 0.7f, 0.6f, 0xFFFF0000, 0.0f, 0.0f},
            {0.9f, -0.9f, 0.6f, 0x40FFFF00, 1.0f, 1.0f},
            {0.7f, 0.8f, 0.6f, 0xFF00FF00, 1.0f, 0.0f}};
  }

  IDirect3DVertexBuffer8* MakeBuffer(const std::vector<CVertex>& v) {
    IDirect3DVertexBuffer8* vb = nullptr;
    const UINT bytes = static_cast<UINT>(v.size() * sizeof(CVertex));
    EXPECT_EQ(dev->CreateVertexBuffer(bytes, 0, kCVertexFvf, D3DPOOL_MANAGED, &vb), D3D_OK);
    BYTE* p = nullptr;
    vb->Lock(0, bytes, &p, 0);
    std::memcpy(p, v.data(), bytes);
    vb->Unlock();
    return vb;
  }

  DWORD Assemble(const char* source, bool pixel) {
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(source, static_cast<UINT>(std::strlen(source)), 0, nullptr,
                                 &code, nullptr),
              D3D_OK);
    DWORD handle = 0;
    if (!code) return 0;
    const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                          D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_REG(7, D3DVSDT_FLOAT2),
                          D3DVSD_END()};
    if (pixel)
      EXPECT_EQ(dev->CreatePixelShader(tokens, &handle), D3D_OK);
    else
      EXPECT_EQ(dev->CreateVertexShader(decl, tokens, &handle, 0), D3D_OK);
    code->Release();
    return handle;
  }

  // A 16 x 16 device with the resources every case may use, bound to a
  // state that each case changes one part of.
  void Open() {
    MakeDevice(16, 16);
    std::mt19937 rng(3);
    std::vector<uint32_t> a(16), b(16);
    for (uint32_t& t : a) t = rng();
    for (uint32_t& t : b) t = rng();
    textureA = MakeTexture(4, 4, a);
    textureB = MakeTexture(4, 4, b);
    bufferA = MakeBuffer(Triangles(0.0f));
    bufferB = MakeBuffer(Triangles(0.3f));
    vs = Assemble("vs.1.1\nmov oPos, v0\nmov oD0, c0\nmov oT0, v7\n", false);
    ps = Assemble("ps.1.1\ntex t0\nmov r0, t0\n", true);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    dev->SetVertexShaderConstant(0, green, 1);
    dev->SetStreamSource(0, bufferA, sizeof(CVertex));
    dev->SetVertexShader(kCVertexFvf);
    dev->SetTexture(0, textureA);
    // Stage 1 scales by the texture factor, white until a case changes it.
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    // Clearing is cut to the viewport: a case may widen it, not narrow it.
    D3DVIEWPORT8 vp = {2, 4, 10, 8, 0.0f, 0.5f};
    dev->SetViewport(&vp);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x20);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }

  void Close() {
    for (IUnknown* u : std::initializer_list<IUnknown*>{textureA, textureB, bufferA, bufferB})
      if (u) u->Release();
    textureA = textureB = nullptr;
    bufferA = bufferB = nullptr;
  }

  void TearDown() override {
    Close();
    DeviceFixture::TearDown();
  }

  struct Picture {
    std::vector<uint32_t> colors;
    std::vector<uint16_t> depths;
    bool operator==(const Picture& o) const { return colors == o.colors && depths == o.depths; }
  };

  Picture DrawAndRead() {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    return {Colors(), Depths()};
  }


 public:  // what the changes below bind
  IDirect3DTexture8* textureA = nullptr;
  IDirect3DTexture8* textureB = nullptr;
  IDirect3DVertexBuffer8* bufferA = nullptr;
  IDirect3DVertexBuffer8* bufferB = nullptr;
  DWORD vs = 0, ps = 0;
};

struct Change {
  const char* name;
  std::function<void(DeviceDrawState&, IDirect3DDevice8*)> apply;
  uint32_t groups;  // what the next draw translates
};

D3DMATRIX Scale(float s) {
  D3DMATRIX m{};
  m._11 = m._22 = s;
  m._33 = m._44 = 1.0f;
  return m;
}

const Change kChanges[] = {
    {"cull mode", [](auto&, auto* d) { d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW); },
     d3d8::kDirtyRaster},
    {"texture factor",
     [](auto&, auto* d) { d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF8040C0); },
     d3d8::kDirtyStages},
    {"colour op",
     [](auto&, auto* d) { d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD); },
     d3d8::kDirtyStages},
    {"colour argument",
     [](auto&, auto* d) {
       d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT);
     },
     d3d8::kDirtyStages},
    {"address mode",
     [](auto&, auto* d) { d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP); },
     d3d8::kDirtySamplers},
    {"filter",
     [](auto&, auto* d) { d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR); },
     d3d8::kDirtySamplers},
    {"texture", [](auto& t, auto* d) { d->SetTexture(0, t.textureB); },
     d3d8::kDirtySamplers | d3d8::kDirtyStages},
    {"texture removed", [](auto&, auto* d) { d->SetTexture(0, nullptr); },
     d3d8::kDirtySamplers | d3d8::kDirtyStages},
    {"alpha test off",
     [](auto&, auto* d) { d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE); },
     d3d8::kDirtyMerge},
    {"alpha reference", [](auto&, auto* d) { d->SetRenderState(D3DRS_ALPHAREF, 0xC0); },
     d3d8::kDirtyMerge},
    {"blending", [](auto&, auto* d) { d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE); },
     d3d8::kDirtyMerge},
    {"write mask",
     [](auto&, auto* d) { d->SetRenderState(D3DRS_COLORWRITEENABLE, 1); },  // red
     d3d8::kDirtyMerge},
    {"depth function", [](auto&, auto* d) { d->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER); },
     d3d8::kDirtyMerge},
    {"viewport",
     [](auto&, auto* d) {
       D3DVIEWPORT8 vp = {0, 0, 16, 16, 0.0f, 1.0f};
       d->SetViewport(&vp);
     },
     d3d8::kDirtyViewport},
    {"world transform",
     [](auto&, auto* d) {
       D3DMATRIX m = Scale(0.5f);
       d->SetTransform(D3DTS_WORLD, &m);
     },
     d3d8::kDirtyTransform},
    {"stream", [](auto& t, auto* d) { d->SetStreamSource(0, t.bufferB, sizeof(CVertex)); },
     d3d8::kDirtyVertices},
    {"FVF code", [](auto&, auto* d) { d->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE); },
     d3d8::kDirtyVertices},
    {"vertex shader", [](auto& t, auto* d) { d->SetVertexShader(t.vs); },
     d3d8::kDirtyVertices},
    {"pixel shader", [](auto& t, auto* d) { d->SetPixelShader(t.ps); }, d3d8::kDirtyPixel},
};

// Each change made after a draw gives the picture a device drawing with the
// changed state from the start gives, and a picture the unchanged state
// does not.
TEST_F(DeviceDrawState, ChangesBetweenDrawsReachTheNextDraw) {
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.name);
    Open();
    const Picture before = DrawAndRead();
    c.apply(*this, dev);
    const Picture after = DrawAndRead();
    EXPECT_EQ(device().groupsTranslatedByLastDraw(), c.groups);
    Close();
    Open();
    c.apply(*this, dev);
    const Picture fresh = DrawAndRead();
    EXPECT_TRUE(after == fresh);
    EXPECT_FALSE(after == before) << "the change should show";
    Close();
  }
}

TEST_F(DeviceDrawState, UnchangedStateIsNotTranslatedAgain) {
  Open();
  DrawAndRead();
  EXPECT_EQ(device().groupsTranslatedByLastDraw(), d3d8::kDirtyAll);
  DrawAndRead();
  EXPECT_EQ(device().groupsTranslatedByLastDraw(), 0u);
  // Setting what is already set changes nothing, as the demo does every frame.
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetTexture(0, textureA);
  dev->SetStreamSource(0, bufferA, sizeof(CVertex));
  dev->SetVertexShader(kCVertexFvf);
  dev->SetPixelShader(0);
  dev->SetRenderState(D3DRS_FOGENABLE, TRUE);  // read by no draw
  DrawAndRead();
  EXPECT_EQ(device().groupsTranslatedByLastDraw(), 0u);
  // A shader deleted while bound leaves nothing bound, and that is translated.
  dev->SetPixelShader(ps);
  DrawAndRead();
  dev->DeletePixelShader(ps);
  DrawAndRead();
  EXPECT_EQ(device().groupsTranslatedByLastDraw(), static_cast<uint32_t>(d3d8::kDirtyPixel));
}

// From its second frame on, the demo's grass draw changes the stream, the
// texture and the vertex shader from the ground's, and sets the depth test
// and the pixel shader as they already are. (The frame's last draw is the
// overlay's, so the second frame's scene is drawn on its own.)
TEST(DemoDrawState, TheGrassDrawTranslatesOnlyWhatItChanges) {
  DemoSession session;
  ASSERT_TRUE(session.Open(/*scene=*/true));
  RenderFrame();
  g_pDevice->BeginScene();
  DrawScene();
  g_pDevice->EndScene();
  EXPECT_EQ(session.device().groupsTranslatedByLastDraw(),
            static_cast<uint32_t>(d3d8::kDirtyVertices | d3d8::kDirtySamplers |
                                  d3d8::kDirtyStages));
  session.Close();
}

// Where each part of a vertex lies, as both the draw's checks and the
// vertex fetch read it.
TEST(FvfLayout, PlacesEachPartAfterThoseBeforeIt) {
  struct Case {
    DWORD fvf;
    bool usable;
    uint32_t size;
    int pointSize, diffuse, specular;
    int sets;
    uint16_t lastSetOffset;
    uint8_t lastSetFloats;
  };
  const DWORD kSet1Of3 = 1u << (16 + 2);  // set 1 with three coordinates
  const Case cases[] = {
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, true, 24, -1, 12, -1, 1, 16, 2},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 | kSet1Of3, true, 44, -1, 16,
       20, 2, 32, 3},
      {D3DFVF_XYZB1 | D3DFVF_NORMAL | D3DFVF_PSIZE, true, 32, 28, -1, -1, 0, 0, 0},  // one weight
      {D3DFVF_XYZB5 | D3DFVF_DIFFUSE, true, 36, -1, 32, -1, 0, 0, 0},
      {D3DFVF_XYZ | D3DFVF_TEX8 | (3u << 30), true, 12 + 7 * 8 + 4, -1, -1, -1, 8, 68, 1},
      {D3DFVF_DIFFUSE, false, 0, -1, -1, -1, 0, 0, 0},        // no position
      {D3DFVF_XYZ | 0x900, false, 0, -1, -1, -1, 0, 0, 0},   // nine sets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fvf 0x" << std::hex << c.fvf);
    gpu::FixedVertexLayout l;
    ASSERT_EQ(d3d8::FvfLayout(c.fvf, &l), c.usable);
    if (!c.usable) continue;
    EXPECT_EQ(l.size, c.size);
    EXPECT_EQ(l.pretransformed, (c.fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW);
    EXPECT_EQ(l.pointSizeOffset, c.pointSize);
    EXPECT_EQ(l.diffuseOffset, c.diffuse);
    EXPECT_EQ(l.specularOffset, c.specular);
    ASSERT_EQ(l.texcoordSets, c.sets);
    if (c.sets == 0) continue;
    EXPECT_EQ(l.texcoordOffset[c.sets - 1], c.lastSetOffset);
    EXPECT_EQ(l.texcoordFloats[c.sets - 1], c.lastSetFloats);
  }
}

}  // namespace
}  // namespace devicetest
