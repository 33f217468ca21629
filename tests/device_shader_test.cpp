// Draws through the vertex and pixel shader machines: input registers from
// the declaration, and sampling from pixel shaders.
#include <d3dx8.h>

#include <cstring>
#include <string>

#include "device_fixture.h"

namespace devicetest {
namespace {

// Draws a quad over the whole target through assembled shaders and compares the pixels read back.
// DrawScreen fills four ShaderVertex records, which kDecl maps onto vertex shader inputs. One test
// routes a single input register to the output colour per case; the other passes texture
// coordinates on and samples stage 0 in the pixel shader. The pixel shader must be bound before
// DrawScreen, which binds only the vertex shader.
struct ShaderVertex {
  float pos[4];
  DWORD color;
  uint8_t ubyte[4];
  int16_t shorts[2];
  float uv[2];
};

// Elements are read from the stream in the order listed, so this follows the members of
// ShaderVertex and not the register numbers: offsets 0, 16, 20, 24 and 28, 36 bytes in all. That
// is why register 8 comes before 7. A change to the struct needs the same change here.
const DWORD kDecl[] = {D3DVSD_STREAM(0),
                       D3DVSD_REG(0, D3DVSDT_FLOAT4),
                       D3DVSD_REG(5, D3DVSDT_D3DCOLOR),
                       D3DVSD_REG(6, D3DVSDT_UBYTE4),
                       D3DVSD_REG(8, D3DVSDT_SHORT2),
                       D3DVSD_REG(7, D3DVSDT_FLOAT2),
                       D3DVSD_END()};

class DeviceShader : public DeviceFixture {
 protected:
  ID3DXBuffer* Assemble(const std::string& src) {
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(src.data(), static_cast<UINT>(src.size()), 0, nullptr, &code,
                                 nullptr),
              D3D_OK)
        << src;
    return code;
  }
  // Returns 0 if assembly fails, which the tests catch with ASSERT_NE. The handle is tied to
  // kDecl, so it only fits streams of ShaderVertex.
  DWORD VertexShader(const std::string& src) {
    ID3DXBuffer* code = Assemble(src);
    DWORD h = 0;
    if (code) {
      EXPECT_EQ(dev->CreateVertexShader(kDecl, static_cast<const DWORD*>(code->GetBufferPointer()),
                                        &h, 0),
                D3D_OK);
      code->Release();
    }
    return h;
  }
  DWORD PixelShader(const std::string& src) {
    ID3DXBuffer* code = Assemble(src);
    DWORD h = 0;
    if (code) {
      EXPECT_EQ(dev->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &h),
                D3D_OK);
      code->Release();
    }
    return h;
  }
  // The whole screen, in clip space, through the bound shaders.
  HRESULT DrawScreen(DWORD vs) {
    std::vector<ShaderVertex> v(4);
    // Clockwise on screen from the top left, the order that Direct3D's default culling keeps.
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; ++i) {
      v[i] = {{corners[i][0], corners[i][1], 0.5f, 1}, 0x80336699, {0x11, 0x22, 0x33, 0xFF},
              {50, 25}, {(corners[i][0] + 1) / 2, (1 - corners[i][1]) / 2}};
    }
    IDirect3DVertexBuffer8* vb = nullptr;
    dev->CreateVertexBuffer(4 * sizeof(ShaderVertex), 0, 0, D3DPOOL_MANAGED, &vb);
    BYTE* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), 4 * sizeof(ShaderVertex));
    vb->Unlock();
    dev->SetStreamSource(0, vb, sizeof(ShaderVertex));
    dev->SetVertexShader(vs);
    HRESULT hr = dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    // The result is already saved in hr, so the stream is unbound and the buffer released even
    // when the draw fails.
    dev->SetStreamSource(0, nullptr, 0);
    vb->Release();
    return hr;
  }
};

TEST_F(DeviceShader, InputRegistersFollowTheDeclaration) {
  struct Case {
    const char* name;
    const char* colorLine;
    uint32_t expected;
  };
  // Each line brings the components under test into red, green and blue. SHORT2 holds (50, 25, 0,
  // 1); times c1 that is (0.5, 0.25, 0, 1), or 0x80, 0x40, 0x00. The swizzles move w into red,
  // since the expected values carry no alpha.
  const Case cases[] = {
      {"D3DCOLOR reads as r g b a", "mov oD0, v5", 0x336699},
      {"UBYTE4 reads raw bytes", "mul oD0, v6, c0", 0x112233},
      {"SHORT2 fills z and w with 0 and 1", "mul oD0, v8, c1", 0x804000},
      {"an undeclared register reads 0 0 0 1", "mov oD0, v3.wzyx", 0xFF0000},
      {"FLOAT2 texture coordinates", "mov oD0, v7", 0x808000},
      {"FLOAT2 fills z and w with 0 and 1", "mov oD0, v7.wzzw", 0xFF0000},
  };
  const float c0[4] = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 255.0f};
  const float c1[4] = {0.01f, 0.01f, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDevice(8, 8);
    // No case expects blue, so a draw that covers nothing fails.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    dev->SetVertexShaderConstant(0, c0, 1);
    dev->SetVertexShaderConstant(1, c1, 1);
    DWORD vs = VertexShader(std::string("vs.1.1\nmov oPos, v0\n") + c.colorLine + "\n");
    // This v0 is the interpolated oD0, not the vertex input of the same name.
    DWORD ps = PixelShader("ps.1.1\nmov r0, v0\n");
    ASSERT_NE(vs, 0u);
    ASSERT_NE(ps, 0u);
    dev->SetPixelShader(ps);
    ASSERT_EQ(DrawScreen(vs), D3D_OK);
    // Pixel (4, 4) sits at the centre, texture coordinates (0.5, 0.5).
    EXPECT_EQ(Pixel(4, 4), c.expected);
    dev->SetPixelShader(0);
    dev->DeletePixelShader(ps);
    dev->DeleteVertexShader(vs);
  }
}

TEST_F(DeviceShader, PixelShaderSamplesItsStageAndGetsOpaqueBlackWithoutATexture) {
  MakeDevice(8, 8);
  DWORD vs = VertexShader("vs.1.1\nmov oPos, v0\nmov oT0, v7\n");
  DWORD ps = PixelShader("ps.1.1\ntex t0\nmov r0, t0\n");
  ASSERT_NE(vs, 0u);
  ASSERT_NE(ps, 0u);
  dev->SetPixelShader(ps);
  // Only alpha 0xFF passes, so a pixel that is less than opaque keeps the red of the clear. This
  // makes the sampled alpha visible in the colour.
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev->SetRenderState(D3DRS_ALPHAREF, 0xFF);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  ASSERT_EQ(DrawScreen(vs), D3D_OK);
  EXPECT_EQ(Count(0x000000), 64);  // alpha 1 passes the test

  // Left half opaque green, right half transparent: the alpha test cuts it.
  IDirect3DTexture8* tex = MakeTexture(2, 1, {0xFF00FF00, 0x000000FF});
  dev->SetTexture(0, tex);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  ASSERT_EQ(DrawScreen(vs), D3D_OK);
  // Column x samples u = x / 8, texel coordinate x / 4: x = 3 gives 0.75, still the green texel,
  // and x = 4 gives 1.0, the transparent one. Its blue must not appear, only the red clear.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, y), x < 4 ? 0x00FF00u : 0xFF0000u);
  dev->SetTexture(0, nullptr);
  tex->Release();
  dev->SetPixelShader(0);
  dev->DeletePixelShader(ps);
  dev->DeleteVertexShader(vs);
}

}  // namespace
}  // namespace devicetest
