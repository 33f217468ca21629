// A small device on the virtual host for tests of the draw pipeline: draws
// vertex arrays and reads back the colour and depth buffers.
#pragma once

#include <gtest/gtest.h>

#include <d3d8.h>
#include <d3dx8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d8/device.h"
#include "platform/gpu/gpu.h"
#include "virtual_device.h"

namespace devicetest {

// Pre-transformed, coloured, one texture coordinate set.
struct TVertex {
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};
constexpr DWORD kTVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Untransformed with one texture coordinate set, as the ground is drawn.
struct WVertex {
  float x, y, z, u, v;
};
constexpr DWORD kWVertexFvf = D3DFVF_XYZ | D3DFVF_TEX1;

// The compare functions as the manual states them: value <func> reference.
inline bool ModelCompare(DWORD func, uint32_t value, uint32_t reference) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return value < reference;
    case D3DCMP_EQUAL: return value == reference;
    case D3DCMP_LESSEQUAL: return value <= reference;
    case D3DCMP_GREATER: return value > reference;
    case D3DCMP_NOTEQUAL: return value != reference;
    case D3DCMP_GREATEREQUAL: return value >= reference;
    default: return true;
  }
}

// One channel (0 red .. 3 alpha) of a blend, all in [0, 1]: the factors and
// the operations as the manual states them, src and dst as r, g, b, a.
inline double ModelBlendFactor(DWORD blend, int channel, const double* src, const double* dst) {
  switch (blend) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return src[channel];
    case D3DBLEND_INVSRCCOLOR: return 1 - src[channel];
    case D3DBLEND_SRCALPHA: return src[3];
    case D3DBLEND_INVSRCALPHA: return 1 - src[3];
    case D3DBLEND_DESTALPHA: return dst[3];
    case D3DBLEND_INVDESTALPHA: return 1 - dst[3];
    case D3DBLEND_DESTCOLOR: return dst[channel];
    case D3DBLEND_INVDESTCOLOR: return 1 - dst[channel];
    default: return channel == 3 ? 1 : std::min(src[3], 1 - dst[3]);  // SRCALPHASAT
  }
}

inline double ModelBlend(DWORD op, DWORD srcBlend, DWORD destBlend, int c, const double* src,
                         const double* dst) {
  const double s = src[c] * ModelBlendFactor(srcBlend, c, src, dst);
  const double d = dst[c] * ModelBlendFactor(destBlend, c, src, dst);
  double r;
  switch (op) {
    case D3DBLENDOP_SUBTRACT: r = s - d; break;
    case D3DBLENDOP_REVSUBTRACT: r = d - s; break;
    case D3DBLENDOP_MIN: r = std::min(src[c], dst[c]); break;
    case D3DBLENDOP_MAX: r = std::max(src[c], dst[c]); break;
    default: r = s + d; break;
  }
  return std::min(std::max(r, 0.0), 1.0);
}

// A value in [0, 1] stored in levels - 1 steps: rounded to nearest, where a
// value at a tie may go either way.
inline bool MatchesQuantized(uint32_t got, double value, int levels) {
  const double x = value * (levels - 1), frac = x - std::floor(x);
  if (std::fabs(frac - 0.5) < 1e-3) return got == std::floor(x) || got == std::ceil(x);
  return got == static_cast<uint32_t>(std::floor(x + 0.5));
}

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vd.OpenWindow()); }
  void TearDown() override {
    ReleaseDevice();
    vd.Close();
    gpu::SetWorkerThreadCount(0);
  }

  // A width x height device (X8R8G8B8 unless told) with a D16 buffer, cleared to black and
  // depth 1, with culling and depth off unless a test turns them on.
  void MakeDevice(int width, int height, int workers = 0,
                  D3DFORMAT format = D3DFMT_X8R8G8B8) {
    ReleaseDevice();
    gpu::SetWorkerThreadCount(workers);
    vd.host.desktopBits = format == D3DFMT_R5G6B5 ? 16 : 32;
    dev = vd.CreateDevice(static_cast<UINT>(width), static_cast<UINT>(height), format);
    ASSERT_NE(dev, nullptr);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  }

  void ReleaseDevice() {
    if (dev) dev->Release();
    dev = nullptr;
  }

  d3d8::Device& device() { return *static_cast<d3d8::Device*>(dev); }

  template <typename V>
  HRESULT Draw(D3DPRIMITIVETYPE type, const std::vector<V>& verts, UINT primitives, DWORD fvf,
               UINT start = 0) {
    IDirect3DVertexBuffer8* vb = nullptr;
    UINT bytes = static_cast<UINT>(verts.size() * sizeof(V));
    EXPECT_EQ(dev->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb),
              D3D_OK);
    BYTE* p = nullptr;
    vb->Lock(0, bytes, &p, 0);
    std::memcpy(p, verts.data(), bytes);
    vb->Unlock();
    dev->SetStreamSource(0, vb, sizeof(V));
    dev->SetVertexShader(fvf);
    HRESULT hr = dev->DrawPrimitive(type, start, primitives);
    dev->SetStreamSource(0, nullptr, 0);
    vb->Release();
    return hr;
  }

  // An axis-aligned pre-transformed rectangle as a two-triangle fan.
  static std::vector<TVertex> Rect(float x0, float y0, float x1, float y1, float z, DWORD color,
                                   float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    return {{x0, y0, z, 1, color, u0, v0},
            {x1, y0, z, 1, color, u1, v0},
            {x1, y1, z, 1, color, u1, v1},
            {x0, y1, z, 1, color, u0, v1}};
  }
  HRESULT DrawRect(float x0, float y0, float x1, float y1, float z, DWORD color) {
    return Draw(D3DPT_TRIANGLEFAN, Rect(x0, y0, x1, y1, z, color), 2, kTVertexFvf);
  }

  // The pixel as stored: 24 bits of colour, or the 16 bits of R5G6B5.
  uint32_t Pixel(int x, int y) {
    d3d8::ColorBuffer cb = device().backBuffer();
    const uint8_t* row = cb.bits + static_cast<size_t>(y) * cb.pitch;
    if (cb.format == D3DFMT_R5G6B5) {
      uint16_t p;
      std::memcpy(&p, row + 2 * x, 2);
      return p;
    }
    uint32_t p;
    std::memcpy(&p, row + 4 * x, 4);
    return p & 0xFFFFFF;
  }
  uint16_t Depth(int x, int y) {
    d3d8::DepthBuffer db = device().depthBuffer();
    return db.values[static_cast<size_t>(y) * db.pitch + x];
  }
  std::vector<uint32_t> Colors() {
    d3d8::ColorBuffer cb = device().backBuffer();
    std::vector<uint32_t> out(static_cast<size_t>(cb.width) * cb.height);
    for (int y = 0; y < cb.height; ++y)
      std::memcpy(&out[static_cast<size_t>(y) * cb.width], cb.bits + y * cb.pitch, 4 * cb.width);
    return out;
  }
  std::vector<uint16_t> Depths() {
    d3d8::DepthBuffer db = device().depthBuffer();
    return std::vector<uint16_t>(db.values, db.values + static_cast<size_t>(db.pitch) * db.height);
  }
  int Count(uint32_t color) {
    int n = 0;
    for (uint32_t p : Colors()) n += (p & 0xFFFFFF) == color;
    return n;
  }

  // A pixel shader assembled from text and created on the device; 0, with a
  // failure recorded, when either step fails.
  DWORD MakePixelShader(const char* text) {
    ID3DXBuffer* code = nullptr;
    if (D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), 0, nullptr, &code,
                           nullptr) != D3D_OK ||
        !code) {
      ADD_FAILURE() << "cannot assemble:\n" << text;
      return 0;
    }
    DWORD ps = 0;
    const HRESULT hr = dev->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps);
    code->Release();
    if (hr != D3D_OK) {
      ADD_FAILURE() << "CreatePixelShader refused:\n" << text;
      return 0;
    }
    return ps;
  }

  IDirect3DTexture8* MakeTexture(int w, int h, const std::vector<uint32_t>& texels) {
    IDirect3DTexture8* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT r;
    t->LockRect(0, &r, nullptr, 0);
    for (int y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(r.pBits) + y * r.Pitch, &texels[y * w], 4 * w);
    t->UnlockRect(0);
    return t;
  }

  VirtualDevice vd;
  IDirect3DDevice8* dev = nullptr;
};

}  // namespace devicetest
