// The device: all pipeline state with Direct3D's defaults, the colour and
// depth buffers, shader tables, and the software GPU that draws.
#pragma once

#include <d3d8.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../gpu/draw_state.h"
#include "../shader/shader.h"
#include "objects.h"
#include "resources.h"

namespace gpu {
class Gpu;
}

namespace d3d8 {

class Direct3D;

// The pipeline state a draw reads. Everything a program can set, with the
// values Direct3D documents as defaults until it does.
struct DeviceState {
  DWORD renderStates[D3D8_RENDERSTATE_COUNT];
  DWORD stageStates[D3D8_MAX_TEXTURE_STAGES][D3D8_TEXTURESTAGESTATE_COUNT];
  D3DMATRIX world, view, projection;
  D3DMATRIX textureTransforms[D3D8_MAX_TEXTURE_STAGES];
  D3DVIEWPORT8 viewport;
  struct Stream {
    VertexBuffer* buffer = nullptr;  // the device holds a reference
    UINT stride = 0;
  } streams[shader::kVertexStreams];
  Texture* textures[D3D8_MAX_TEXTURE_STAGES] = {};  // the device holds references
  DWORD vertexShader = 0;  // an FVF code, or a handle from CreateVertexShader
  DWORD pixelShader = 0;   // 0: the fixed-function texture stages
  float vsConstants[shader::kVertexConstantRegisters][4] = {};
  float psConstants[shader::kPixelConstantRegisters][4] = {};
};

struct VertexShaderObject {
  shader::VertexProgramPtr program;
  std::unique_ptr<shader::VertexDeclaration> declaration;
};

// The colour buffer the device draws into and presents.
struct ColorBuffer {
  uint8_t* bits;
  int width;
  int height;
  int pitch;  // bytes
  D3DFORMAT format;  // D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8 or D3DFMT_R5G6B5
};

struct DepthBuffer {
  uint16_t* values;  // null when the device has none
  int width;
  int height;
  int pitch;  // values per row
};

class Device final : public RefCounted<IDirect3DDevice8> {
 public:
  Device(Direct3D* d3d, HWND window, DWORD behaviorFlags, const D3DPRESENT_PARAMETERS& params,
         int width, int height);
  ~Device() override;

  // IDirect3DDevice8
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D8** d3d) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND overrideWindow,
                                    const RGNDATA* dirty) override;
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                          D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DTexture8** texture) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer8** buffer) override;
  HRESULT STDMETHODCALLTYPE BeginScene() override;
  HRESULT STDMETHODCALLTYPE EndScene() override;
  HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color,
                                  float z, DWORD stencil) override;
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state,
                                         const D3DMATRIX* matrix) override;
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT8* viewport) override;
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT8* viewport) override;
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override;
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                 DWORD* value) override;
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                 DWORD value) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex,
                                          UINT primitiveCount) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount,
                                            const void* vertices, UINT stride) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* declaration, const DWORD* function,
                                               DWORD* handle, DWORD usage) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE GetVertexShader(DWORD* handle) override;
  HRESULT STDMETHODCALLTYPE DeleteVertexShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstant(DWORD reg, const void* data,
                                                    DWORD count) override;
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstant(DWORD reg, void* data, DWORD count) override;
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer,
                                            UINT stride) override;
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer,
                                            UINT* stride) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* function, DWORD* handle) override;
  HRESULT STDMETHODCALLTYPE SetPixelShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE GetPixelShader(DWORD* handle) override;
  HRESULT STDMETHODCALLTYPE DeletePixelShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstant(DWORD reg, const void* data,
                                                   DWORD count) override;
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstant(DWORD reg, void* data, DWORD count) override;

  // For the rest of the platform (the draw pipeline, D3DX fonts, tools).
  const DeviceState& state() const { return state_; }
  // The buffers with every clear and draw so far in them, to be read.
  ColorBuffer backBuffer();
  DepthBuffer depthBuffer();
  const VertexShaderObject* vertexShader(DWORD handle) const;
  const shader::PixelProgram* pixelShader(DWORD handle) const;
  gpu::Gpu& gpu() { return *gpu_; }
  // The groups of the draw state (DirtyGroup bits) the last draw translated.
  uint32_t groupsTranslatedByLastDraw() const { return lastTranslated_; }
  // Bit r set when constant register r was written since the last Present.
  bool vsConstantWrittenThisFrame(int reg) const { return (vsConstantsWritten_[reg >> 5] >> (reg & 31)) & 1; }

  // Vertex shader handles are odd, so they never collide with FVF codes,
  // whose bit 0 is reserved and always clear.
  static bool IsShaderHandle(DWORD value) { return (value & 1) != 0; }

 private:
  // The buffers as targets of clears and draws, which may still have a
  // clear pending in the GPU.
  ColorBuffer colorTarget() const;
  DepthBuffer depthTarget() const;
  void ResetState();
  void MarkDirty(uint32_t groups) { dirty_ |= groups; }
  void TranslateDirtyGroups();
  // Hands the back buffer to the window's host; false when there is no window.
  bool ShowBackBuffer(HWND target);
  // Says that a call ran out of memory, which fails it.
  static HRESULT OutOfMemory(const char* call);
  // Why the bound streams cannot feed vertices [first, first + count), or null.
  const char* CheckVertexSource(UINT first, UINT count) const;

  Direct3D* d3d_;
  HWND window_;
  DWORD behaviorFlags_;
  D3DPRESENT_PARAMETERS params_;
  DeviceState state_;
  bool inScene_ = false;

  int width_, height_;
  // Both buffers start on a cache line and their rows are padded to whole
  // lines, so workers drawing neighbouring tiles never write the same line.
  int colorPitch_, depthPitch_;  // bytes, values
  std::vector<uint8_t> color_, depth_;
  uint8_t* colorBits_ = nullptr;
  uint16_t* depthValues_ = nullptr;
  std::vector<uint32_t> presentScratch_;  // 16-bit back buffers are widened here

  std::vector<VertexShaderObject> vertexShaders_;     // handle = (index << 1) | 1
  std::vector<shader::PixelProgramPtr> pixelShaders_;  // handle = index + 1
  std::unique_ptr<gpu::Gpu> gpu_;
  uint32_t vsConstantsWritten_[3] = {};

  // The state in the GPU's terms, as of the last draw, and the groups of it
  // whose Direct3D state changed since.
  gpu::DrawState draw_;
  uint32_t dirty_ = 0;
  uint32_t lastTranslated_ = 0;
};

class Direct3D final : public RefCounted<IDirect3D8> {
 public:
  ~Direct3D() override;
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                            D3DFORMAT backBuffer, BOOL windowed) override;
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow,
                                         DWORD behaviorFlags, D3DPRESENT_PARAMETERS* params,
                                         IDirect3DDevice8** device) override;
};

}  // namespace d3d8
