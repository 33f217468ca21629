// The Direct3D object and the device's bring-up, clear and present.
#include <gtest/gtest.h>

#include <d3d8.h>
#include <d3dx8.h>

#include <cstring>

#include "platform/d3d8/objects.h"
#include "virtual_device.h"

namespace {

// Gives each test a window and a Direct3D object on the virtual host. A test must release every
// device it creates, because TearDown expects the live object count back at its starting value.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the window opens, so whatever OpenWindow creates and Close fails to release
    // also shows up in TearDown's comparison.
    liveAtStart = d3d8::LiveObjectCount();
    host.keepFrames = true;
    ASSERT_TRUE(vd.OpenWindow());
  }
  void TearDown() override {
    vd.Close();
    EXPECT_EQ(d3d8::LiveObjectCount(), liveAtStart);
  }
  // Width and height stay zero, which in windowed mode makes the back buffer take the window's
  // client size. The format is read from the desktop on each call, so changing host.desktopBits
  // changes the next device's back buffer.
  D3DPRESENT_PARAMETERS Params(HWND window) {
    D3DDISPLAYMODE mode;
    d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = mode.Format;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    return pp;
  }
  IDirect3DDevice8* Create(HWND window) {
    D3DPRESENT_PARAMETERS pp = Params(window);
    // Starts as a non-null dummy, so a failing CreateDevice passes the check below only if it
    // writes null itself.
    IDirect3DDevice8* device = reinterpret_cast<IDirect3DDevice8*>(1);
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    EXPECT_EQ(SUCCEEDED(hr), device != nullptr);
    return device;
  }

  VirtualDevice vd;
  // These references are bound to vd's members, so they show what OpenWindow stores there later.
  VirtualHost& host = vd.host;
  HWND& hwnd = vd.window;
  IDirect3D8*& d3d = vd.d3d;
  int liveAtStart = 0;
};

TEST_F(DeviceTest, OnlyTheRightSdkVersionGivesAnObject) {
  EXPECT_NE(d3d, nullptr);
  EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION - 1), nullptr);
  EXPECT_EQ(Direct3DCreate8(0), nullptr);
}

TEST_F(DeviceTest, DisplayModeFollowsTheDesktopDepth) {
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  // The depth changes while the Direct3D object lives, so the mode has to be worked out at each
  // query and not remembered.
  host.desktopBits = 16;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
}

TEST_F(DeviceTest, NullOrDestroyedWindowGivesNoDevice) {
  EXPECT_EQ(Create(nullptr), nullptr);
  // The handle keeps its non-null value after this, so the second call tests for a dead window and
  // not just a null one.
  DestroyWindow(hwnd);
  EXPECT_EQ(Create(hwnd), nullptr);
}

TEST_F(DeviceTest, ClearFillsTheWholeClientSizedBackBuffer) {
  for (int bits : {32, 16}) {
    host.desktopBits = bits;
    IDirect3DDevice8* device = Create(hwnd);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF323232, 1.0f, 0),
              D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_FALSE(host.frames().empty());
    const VirtualFrame& frame = host.frames().back();
    EXPECT_EQ(frame.width, 584);
    EXPECT_EQ(frame.height, 561);
    // 50 survives the trip through 5 and 6 bits: (50 >> 3) expands back to 49 for 16 bits.
    uint32_t expected = bits == 32 ? 0xFF323232u : 0xFF313031u;
    // Alpha is forced on so that only colour counts. In 16 bits green keeps six bits: 50 >> 2 is
    // 12, which expands to 48 (0x30), while red and blue give 49 (0x31).
    for (uint32_t p : frame.pixels) ASSERT_EQ(p | 0xFF000000u, expected);
    EXPECT_EQ(device->Release(), 0u);
  }
}

TEST_F(DeviceTest, ScenesMustBalance) {
  IDirect3DDevice8* device = Create(hwnd);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  // The refused second call must leave the first scene open, or the EndScene after it would fail.
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->EndScene(), D3D_OK);
  // The depth buffer is D16, which has no stencil bits to clear.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  device->Release();
}

TEST_F(DeviceTest, ReferencesKeepObjectsAliveUntilTheLastRelease) {
  IDirect3DDevice8* device = Create(hwnd);
  ASSERT_NE(device, nullptr);
  IDirect3DVertexBuffer8* vb = nullptr;
  // 80 bytes hold four vertices of 20: three position floats and two texture coordinates. The
  // 81-byte lock below is thus one byte too long.
  ASSERT_EQ(device->CreateVertexBuffer(80, D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_TEX1,
                                       D3DPOOL_MANAGED, &vb),
            D3D_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(vb->Lock(0, 81, &data, 0), D3DERR_INVALIDCALL) << "a lock beyond the buffer fails";
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(vb->Lock(0, 80, &data, 0), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  device->SetStreamSource(0, vb, 20);
  EXPECT_EQ(vb->Release(), 1u) << "the device holds the bound buffer";
  EXPECT_EQ(d3d->AddRef(), 3u) << "ours, the device's and this one";
  d3d->Release();
  EXPECT_EQ(device->Release(), 0u);  // lets go of the bound buffer and the Direct3D object
}

}  // namespace

namespace {

TEST_F(DeviceTest, SettingAShaderLoadsItsDeclarationsConstants) {
  IDirect3DDevice8* device = Create(hwnd);
  ASSERT_NE(device, nullptr);
  const char source[] = "vs.1.1\nmov oPos, v0\n";
  ID3DXBuffer* code = nullptr;
  ASSERT_EQ(D3DXAssembleShader(source, sizeof source - 1, 0, nullptr, &code, nullptr), S_OK);
  const float value[4] = {1.5f, -2.0f, 0.25f, 8.0f};
  // The D3DVSD_CONST token at index 2 announces one four-float constant for register 7. Its data
  // fills the four zeros at indices 3 to 6, where the memcpy puts the raw float bits.
  DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_CONST(7, 1), 0, 0, 0, 0,
                  D3DVSD_END()};
  std::memcpy(&decl[3], value, sizeof value);
  DWORD handle = 0;
  ASSERT_EQ(device->CreateVertexShader(decl, static_cast<DWORD*>(code->GetBufferPointer()),
                                       &handle, 0),
            D3D_OK);
  // Released before the shader is set, so the shader cannot lean on the caller's token buffer.
  code->Release();
  float read[4] = {};
  device->GetVertexShaderConstant(7, read, 1);
  EXPECT_EQ(read[0], 0.0f) << "nothing is loaded before the shader is set";
  ASSERT_EQ(device->SetVertexShader(handle), D3D_OK);
  device->GetVertexShaderConstant(7, read, 1);
  EXPECT_EQ(std::memcmp(read, value, sizeof value), 0);
  device->DeleteVertexShader(handle);
  device->Release();
}

}  // namespace

namespace {

// Drawing from the caller's memory: the same pixels as from a vertex buffer,
// stream 0 unset afterwards as Direct3D leaves it, bad arguments refused.
TEST_F(DeviceTest, DrawPrimitiveUPDrawsAndUnsetsStreamZero) {
  IDirect3DDevice8* device = Create(hwnd);
  ASSERT_NE(device, nullptr);
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  // Direct3D 8 puts pixel centres at whole coordinates, so edges at 9.5 and 19.5 enclose centres
  // 10 to 19: ten each way, 100 pixels in all.
  const Vertex quad[6] = {{9.5f, 9.5f, 0, 1, 0xFFFF0000}, {19.5f, 9.5f, 0, 1, 0xFFFF0000},
                          {9.5f, 19.5f, 0, 1, 0xFFFF0000}, {9.5f, 19.5f, 0, 1, 0xFFFF0000},
                          {19.5f, 9.5f, 0, 1, 0xFFFF0000}, {19.5f, 19.5f, 0, 1, 0xFFFF0000}};
  // Bound only so that there is something for DrawPrimitiveUP to unset. Its stride of 16 also
  // differs from the 20 bytes of Vertex.
  IDirect3DVertexBuffer8* stream = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &stream), D3D_OK);
  device->SetStreamSource(0, stream, 16);
  device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(Vertex)), D3D_OK);
  // Null data, a zero stride and an unknown primitive type are each refused, inside the same scene
  // as the good draw.
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, nullptr, sizeof(Vertex)),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(99), 2, quad, sizeof(Vertex)),
            D3DERR_INVALIDCALL);
  device->EndScene();

  // Both outputs start non-zero, so the checks pass only if GetStreamSource writes null and 0.
  IDirect3DVertexBuffer8* after = reinterpret_cast<IDirect3DVertexBuffer8*>(1);
  UINT stride = 1;
  EXPECT_EQ(device->GetStreamSource(0, &after, &stride), D3D_OK);
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(stride, 0u);
  // Ours is the last reference once the device lets go, so a count of 0 shows that unsetting the
  // stream also released it.
  EXPECT_EQ(stream->Release(), 0u) << "the device kept stream 0";

  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const VirtualFrame& frame = host.frames().back();
  int red = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      bool isRed = (frame.pixels[static_cast<size_t>(y) * frame.width + x] & 0xFFFFFF) == 0xFF0000;
      EXPECT_EQ(isRed, inside) << x << "," << y;
      red += isRed;
    }
  // Guards the total as well as the places: 10 x 10 pixels.
  EXPECT_EQ(red, 100);
  EXPECT_EQ(device->Release(), 0u);
}

}  // namespace
