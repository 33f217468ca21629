// Device state, resources, scenes, clearing and presentation. Shader objects
// are in device_shaders.cpp; drawing is the GPU's (platform/gpu).
#include "device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "../common/diagnostics.h"
#include "../common/float_bits.h"
#include "../common/mip_chain.h"
#include "../common/trace.h"
#include "../gpu/gpu.h"
#include "../shader/shader.h"
#include "../win32/host.h"
#include "draw_state_translate.h"
#include "../common/pixel_formats.h"

namespace d3d8 {

namespace {

D3DMATRIX Identity() {
  // The empty braces zero all sixteen elements, so only the diagonal is left to set.
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

}  // namespace

namespace {

// Used for both the start of a buffer and the length of its rows. Since the start is aligned and
// the pitch is a multiple of this, each row of the colour and depth buffers starts on a cache
// line.
constexpr int kCacheLine = 64;

// Rounds up to a multiple of 64: 2560 bytes stay 2560, while 2732 become (2732 + 63) / 64 = 43
// lines, or 2752 bytes.
int WholeLines(int bytes) { return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine; }

// bytes of zeroes in *storage starting on a cache line.
uint8_t* LineAligned(std::vector<uint8_t>* storage, size_t bytes) {
  // The extra line gives room to move the start forward by up to 63 bytes. The pointer returned
  // points into the vector, so resizing or reassigning the vector later would leave it dangling.
  storage->assign(bytes + kCacheLine, 0);
  const uintptr_t at = reinterpret_cast<uintptr_t>(storage->data());
  // The outer remainder is for storage that is aligned already, where 64 - 0 would otherwise skip
  // a whole line. An address 16 bytes into a line moves on by 48.
  return storage->data() + (kCacheLine - at % kCacheLine) % kCacheLine;
}

}  // namespace

// Expects the size CreateDevice has worked out, positive and at most 8192 a side, and a back
// buffer format that CheckDeviceType accepted. An allocation that fails here throws
// std::bad_alloc, which CreateDevice turns into an error code.
Device::Device(Direct3D* d3d, HWND window, DWORD behaviorFlags,
               const D3DPRESENT_PARAMETERS& params, int width, int height)
    : d3d_(d3d),
      window_(window),
      behaviorFlags_(behaviorFlags),
      params_(params),
      width_(width),
      height_(height),
      gpu_(new gpu::Gpu(gpu::WorkerThreadCount())) {
  // The stored parameters take the real size, since the program may have passed 0 to mean the
  // window's client size. A back buffer count of 0 likewise means one.
  params_.BackBufferWidth = static_cast<UINT>(width);
  params_.BackBufferHeight = static_cast<UINT>(height);
  if (params_.BackBufferCount == 0) params_.BackBufferCount = 1;
  colorPitch_ = WholeLines(width * static_cast<int>(formats::BytesPerPixel(params.BackBufferFormat)));
  // Counted in 16-bit depth values, where colorPitch_ is in bytes. A width of 1366 takes 2732
  // bytes, rounded to 2752, which gives a pitch of 1376 values.
  depthPitch_ = WholeLines(width * 2) / 2;
  colorBits_ = LineAligned(&color_, static_cast<size_t>(colorPitch_) * height);
  if (params.EnableAutoDepthStencil) {
    depthValues_ = reinterpret_cast<uint16_t*>(
        LineAligned(&depth_, static_cast<size_t>(depthPitch_) * height * 2));
    // 0xFFFF is the farthest depth, what Clear writes for z = 1. The zeroes from LineAligned would
    // be the nearest depth, and the default LESSEQUAL test would then reject nearly everything
    // drawn before the first clear.
    std::fill(depthValues_, depthValues_ + static_cast<size_t>(depthPitch_) * height, 0xFFFF);
  }
  // Made with the buffers, so that presenting needs no memory of its own.
  if (formats::BytesPerPixel(params.BackBufferFormat) != 4)
    presentScratch_.resize(static_cast<size_t>(width) * height);
  // Reads params_, behaviorFlags_, width_ and height_, so it has to come after they are set.
  ResetState();
  d3d_->AddRef();  // last: a constructor that throws before it holds no reference
}

// Gives back the references that SetTexture and SetStreamSource took, then deletes the shaders by
// rebuilding their handles from the slot numbers: vertex shader slots 0, 1, 2 have the odd handles
// 1, 3, 5, and pixel shader slots 0, 1, 2 have 1, 2, 3. The Direct3D object is released after all
// that, as this may be its last reference.
Device::~Device() {
  for (auto& stream : state_.streams)
    if (stream.buffer) stream.buffer->Release();
  for (Texture* texture : state_.textures)
    if (texture) texture->Release();
  for (DWORD i = 0; i < vertexShaders_.size(); ++i) DeleteVertexShader((i << 1) | 1);
  for (DWORD i = 0; i < pixelShaders_.size(); ++i) DeletePixelShader(i + 1);
  d3d_->Release();
  PlatformTrace("device destroyed");
}

namespace {

// Direct3D's defaults for the render states (0 where none is listed).
void DefaultRenderStates(bool depthBuffer, bool softwareVertices, DWORD* rs) {
  std::fill(rs, rs + D3D8_RENDERSTATE_COUNT, 0u);
  // Depth testing starts enabled only if the device was asked to make a depth buffer.
  rs[D3DRS_ZENABLE] = depthBuffer ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float-valued states are stored as the bits of the float: 1.0f is 0x3F800000, not the integer
  // 1.
  rs[D3DRS_FOGEND] = FloatBits(1.0f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
  rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
  rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  // TRUE only for a device created with software vertex processing; hardware and mixed devices
  // start with FALSE.
  rs[D3DRS_SOFTWAREVERTEXPROCESSING] = softwareVertices ? TRUE : FALSE;
  rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
  rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_PATCHSEGMENTS] = FloatBits(1.0f);
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONORDER] = 3;  // cubic
  rs[D3DRS_NORMALORDER] = 1;    // linear
}

// The defaults of one texture stage: stage 0 modulates the texture by the
// diffuse colour, the others are off.
void DefaultStageStates(DWORD stage, DWORD* ts) {
  std::fill(ts, ts + D3D8_TEXTURESTAGESTATE_COUNT, 0u);
  ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
  ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
  ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
  ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
  ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
  ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
  ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  // Each stage starts out reading the texture coordinate set of its own number.
  ts[D3DTSS_TEXCOORDINDEX] = stage;
  ts[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
  ts[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
  ts[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
  ts[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
  ts[D3DTSS_MINFILTER] = D3DTEXF_POINT;
  ts[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
  ts[D3DTSS_MAXANISOTROPY] = 1;
  ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
}

}  // namespace

// Writes the state directly instead of through the setters, so it has to mark everything dirty
// itself at the end. Bound textures and vertex buffers are not touched, and neither are the
// references held on them.
void Device::ResetState() {
  DeviceState& s = state_;
  DefaultRenderStates(params_.EnableAutoDepthStencil != 0,
                      (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0,
                      s.renderStates);
  for (DWORD stage = 0; stage < D3D8_MAX_TEXTURE_STAGES; ++stage)
    DefaultStageStates(stage, s.stageStates[stage]);
  s.world = s.view = s.projection = Identity();
  for (D3DMATRIX& m : s.textureTransforms) m = Identity();
  // The viewport starts as the whole back buffer with the full depth range; Clear is confined to
  // it as well.
  s.viewport = {0, 0, static_cast<DWORD>(width_), static_cast<DWORD>(height_), 0.0f, 1.0f};
  MarkDirty(kDirtyAll);
}

// Describes the buffer without calling Finish on the GPU. Clear uses this form because it passes
// its work to the GPU; code that reads the pixels itself goes through backBuffer.
ColorBuffer Device::colorTarget() const {
  return {colorBits_, width_, height_, colorPitch_, params_.BackBufferFormat};
}

DepthBuffer Device::depthTarget() const { return {depthValues_, width_, height_, depthPitch_}; }

// Calls Finish before handing out the buffer, so that ShowBackBuffer reads the pixels after the
// drawing asked for so far.
ColorBuffer Device::backBuffer() {
  gpu_->Finish();
  return colorTarget();
}

DepthBuffer Device::depthBuffer() {
  gpu_->Finish();
  return depthTarget();
}

HRESULT Device::TestCooperativeLevel() { return D3D_OK; }

// The caller receives a reference of its own and must release it.
HRESULT Device::GetDirect3D(IDirect3D8** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  d3d_->AddRef();
  *d3d = d3d_;
  return D3D_OK;
}

// A null mode is refused by the adapter's method, so it needs no test here.
HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode) {
  return d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, mode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  *params = {D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, behaviorFlags_};
  return D3D_OK;
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS*) {
  // Nothing here ever loses the device, so there is nothing to reset to.
  return D3DERR_INVALIDCALL;
}

// Shows the whole back buffer in the override window, or in the device's own window if none is
// given. The call is a COM method, so std::bad_alloc is caught here and becomes an error code
// rather than passing into the program.
HRESULT Device::Present(const RECT*, const RECT*, HWND overrideWindow, const RGNDATA*) {
  PlatformTrace("Present");
  HRESULT hr;
  try {
    hr = ShowBackBuffer(overrideWindow ? overrideWindow : window_) ? D3D_OK : D3DERR_INVALIDCALL;
  } catch (const std::bad_alloc&) {
    hr = OutOfMemory("Present");  // the frame is not shown; the next one may be
  }
  // Done whether or not the frame was shown, so that the flags start afresh after each Present.
  std::fill(std::begin(vsConstantsWritten_), std::end(vsConstantsWritten_), 0u);
  return hr;
}

// A 32-bit back buffer is passed on in place, with its padded pitch. Any other format is first
// converted into presentScratch_, whose rows have no padding: for a width of 1366 its pitch is
// 5464 bytes. The constructor sized that scratch for exactly these formats, so the two tests of
// BytesPerPixel must stay in agreement.
bool Device::ShowBackBuffer(HWND target) {
  ColorBuffer cb = backBuffer();
  const uint32_t* pixels = reinterpret_cast<const uint32_t*>(cb.bits);
  int pitch = cb.pitch;
  if (formats::BytesPerPixel(cb.format) != 4) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        presentScratch_[static_cast<size_t>(y) * width_ + x] =
            formats::ReadPixelArgb(cb.format, cb.bits + static_cast<size_t>(y) * cb.pitch, x);
    pixels = presentScratch_.data();
    pitch = width_ * 4;
  }
  return Win32PresentToWindow(target, pixels, width_, height_, pitch);
}

// Turns a caught std::bad_alloc into the code a method returns. The user is told of the first such
// failure only, but each call still gets its error.
HRESULT Device::OutOfMemory(const char* call) {
  PlatformOutOfMemory(call);
  return D3DERR_OUTOFVIDEOMEMORY;
}

// The result is set to null before the other arguments are checked, so a caller that ignores the
// error finds no stale pointer.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (width == 0 || height == 0 || width > Texture::kMaxSize || height > Texture::kMaxSize)
    return D3DERR_INVALIDCALL;
  if (!formats::IsTextureFormat(format)) return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  // Textures cannot be drawn into here, so both usages that ask for it are refused.
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  const UINT full = MipChainLength(width, height);
  // 0 asks for the full chain, and a larger number than the chain holds is cut down to it. A 256
  // by 64 texture has 9 levels (256, 128, and so on to 1), so 0 and 12 both give 9.
  if (levels == 0 || levels > full) levels = full;
  return Texture::Create(this, width, height, levels, usage, format, pool, texture);
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer8** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // 256 MiB, or 268,435,456 bytes.
  constexpr UINT kMaxLength = 256u << 20;
  if (length == 0 || length > kMaxLength) return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  try {
    *buffer = new VertexBuffer(this, length, usage, fvf, pool);
  } catch (const std::bad_alloc&) {
    return OutOfMemory("CreateVertexBuffer");
  }
  return D3D_OK;
}

// Scenes do not nest: a second BeginScene fails until EndScene is called, and EndScene fails
// without a scene open.
HRESULT Device::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// Checks all arguments first, then clears each rectangle, cut to the viewport, through the GPU.
// With no rectangles given, the viewport itself is the one rectangle.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD) {
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthValues_)
    return D3DERR_INVALIDCALL;
  if (flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL;  // D16 has no stencil
  if (count > 0 && !rects) return D3DERR_INVALIDCALL;
  // NaN needs its own test, since both comparisons are false for it and it would go on to lround.
  if (z < 0.0f || z > 1.0f || std::isnan(z)) return D3DERR_INVALIDCALL;

  const D3DVIEWPORT8& vp = state_.viewport;
  // The right and bottom edges are exclusive: a viewport at X 100 with width 200 covers 100 to 299
  // and gives x2 = 300.
  D3DRECT whole = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y),
                   static_cast<LONG>(vp.X + vp.Width), static_cast<LONG>(vp.Y + vp.Height)};
  const gpu::ColorTarget colorTarget = TranslateColorTarget(this->colorTarget());
  const gpu::DepthTarget depthTarget = TranslateDepthTarget(this->depthTarget());
  // Maps 0 to 1 onto the whole 16-bit range, to the nearest value: 1.0 gives 65535, and 0.5 gives
  // 32767.5, which lround takes up to 32768.
  const uint16_t depthValue = static_cast<uint16_t>(std::lround(z * 65535.0f));
  // Packed once for all the rectangles. On an R5G6B5 back buffer 0xFF804020 becomes 0x8204; on
  // X8R8G8B8 the top byte becomes 0xFF whatever alpha was given.
  const uint32_t packed = formats::PackArgb(params_.BackBufferFormat, color);

  DWORD rectCount = count ? count : 1;
  for (DWORD i = 0; i < rectCount; ++i) {
    D3DRECT r = count ? rects[i] : whole;
    // The overlap of the rectangle and the viewport. With a viewport from 100 to 300, a rectangle
    // from 50 to 150 is cut to 100 to 150; one from 0 to 80 leaves x1 = 100 and x2 = 80, and is
    // skipped as empty.
    LONG x1 = std::max(r.x1, whole.x1), y1 = std::max(r.y1, whole.y1);
    LONG x2 = std::min(r.x2, whole.x2), y2 = std::min(r.y2, whole.y2);
    if (x1 >= x2 || y1 >= y2) continue;
    try {
      // A null target stands for a buffer the flags do not name.
      gpu_->Clear((flags & D3DCLEAR_TARGET) ? &colorTarget : nullptr, packed,
                  (flags & D3DCLEAR_ZBUFFER) ? &depthTarget : nullptr, depthValue,
                  static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                  static_cast<int>(y2));
    } catch (const std::bad_alloc&) {
      // Rectangles earlier in the list have been passed to the GPU by now, so a failed call may
      // have cleared some of them.
      return OutOfMemory("Clear");
    }
  }
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  DWORD s = state;
  // Marked without comparing the old matrix with the new one, unlike the render and stage states
  // below.
  if (s == D3DTS_WORLD || s == D3DTS_VIEW || s == D3DTS_PROJECTION) MarkDirty(kDirtyTransform);
  if (s == D3DTS_WORLD) state_.world = *matrix;
  else if (s == D3DTS_VIEW) state_.view = *matrix;
  else if (s == D3DTS_PROJECTION) state_.projection = *matrix;
  else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) state_.textureTransforms[s - D3DTS_TEXTURE0] = *matrix;
  else if (s > 256 && s < 512) return D3D_OK;  // further world matrices: vertex blending isn't built
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// The further world matrices, 257 to 511, are refused here although SetTransform accepts them: it
// does not store them, so there is nothing to return.
HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  DWORD s = state;
  if (s == D3DTS_WORLD) *matrix = state_.world;
  else if (s == D3DTS_VIEW) *matrix = state_.view;
  else if (s == D3DTS_PROJECTION) *matrix = state_.projection;
  else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) *matrix = state_.textureTransforms[s - D3DTS_TEXTURE0];
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT8* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  if (vp->Width == 0 || vp->Height == 0 || vp->X + vp->Width > static_cast<DWORD>(width_) ||
      vp->Y + vp->Height > static_cast<DWORD>(height_) || vp->X > static_cast<DWORD>(width_) ||
      vp->Y > static_cast<DWORD>(height_))
    return D3DERR_INVALIDCALL;
  // Written as a negated test so that NaN is refused too: any comparison with NaN is false, which
  // makes the whole condition fail.
  if (!(vp->MinZ >= 0.0f && vp->MaxZ <= 1.0f && vp->MinZ <= vp->MaxZ)) return D3DERR_INVALIDCALL;
  state_.viewport = *vp;
  MarkDirty(kDirtyViewport);
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The cast to unsigned turns a negative value into a huge one, so this single comparison guards
  // both ends of the array. Numbers within the range that name no state are accepted and stored.
  if (static_cast<DWORD>(state) >= D3D8_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
  // Compared before the value is stored, so setting a state to what it already holds marks nothing
  // dirty.
  if (state_.renderStates[state] != value) MarkDirty(RenderStateGroups(state));
  state_.renderStates[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || static_cast<DWORD>(state) >= D3D8_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
  *value = state_.renderStates[state];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) {
  if (!texture || stage >= D3D8_MAX_TEXTURE_STAGES) return D3DERR_INVALIDCALL;
  *texture = state_.textures[stage];
  // The caller must release what it receives. An empty stage succeeds with a null texture.
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
  if (stage >= D3D8_MAX_TEXTURE_STAGES) return D3DERR_INVALIDCALL;
  if (texture && texture->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  // The downcast is not checked at run time. GetType only tells the kind of resource, so the
  // texture must be one this platform made.
  Texture* t = static_cast<Texture*>(static_cast<IDirect3DTexture8*>(texture));
  // The new texture gains its reference before the old one loses its own. In the other order,
  // setting again a texture whose only reference is the device's would destroy it before it was
  // stored.
  if (t) t->AddRef();
  if (state_.textures[stage]) state_.textures[stage]->Release();
  // The old pointer may be dead by now and is only compared, not followed. The new texture was
  // alive before the release, so two different textures cannot share the address.
  if (state_.textures[stage] != t) MarkDirty(kDirtySamplers | kDirtyStages);
  state_.textures[stage] = t;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!value || stage >= D3D8_MAX_TEXTURE_STAGES ||
      static_cast<DWORD>(type) >= D3D8_TEXTURESTAGESTATE_COUNT)
    return D3DERR_INVALIDCALL;
  *value = state_.stageStates[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= D3D8_MAX_TEXTURE_STAGES || static_cast<DWORD>(type) >= D3D8_TEXTURESTAGESTATE_COUNT)
    return D3DERR_INVALIDCALL;
  // As with render states, only a real change marks the groups that depend on this state.
  if (state_.stageStates[stage][type] != value) MarkDirty(StageStateGroups(type));
  state_.stageStates[stage][type] = value;
  return D3D_OK;
}

// Null unbinds the stream. The device holds one reference for each stream a buffer is bound to,
// and takes the new one before dropping the old for the same reason as in SetTexture. A new stride
// alone also marks the vertices dirty.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
  if (stream >= shader::kVertexStreams) return D3DERR_INVALIDCALL;
  VertexBuffer* vb = static_cast<VertexBuffer*>(buffer);
  if (vb) vb->AddRef();
  if (state_.streams[stream].buffer) state_.streams[stream].buffer->Release();
  if (state_.streams[stream].buffer != vb || state_.streams[stream].stride != stride)
    MarkDirty(kDirtyVertices);
  state_.streams[stream] = {vb, stride};
  return D3D_OK;
}

// Both results are required. The buffer comes with a reference for the caller, or as null if the
// stream is empty.
HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) {
  if (stream >= shader::kVertexStreams || !buffer || !stride) return D3DERR_INVALIDCALL;
  *buffer = state_.streams[stream].buffer;
  if (*buffer) (*buffer)->AddRef();
  *stride = state_.streams[stream].stride;
  return D3D_OK;
}

// ---- The Direct3D object --------------------------------------------------------

Direct3D::~Direct3D() { PlatformTrace("direct3d destroyed"); }

// Works only while a host with a display is present; CheckDeviceType and CreateDevice depend on it
// and fail without one.
HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter != D3DADAPTER_DEFAULT || !mode) return D3DERR_INVALIDCALL;
  Win32Host* host = Win32GetHost();
  if (!host || !host->HasDisplay()) return D3DERR_NOTAVAILABLE;
  int w = 0, h = 0;
  host->DesktopSize(&w, &h);
  mode->Width = static_cast<UINT>(w);
  mode->Height = static_cast<UINT>(h);
  // A fixed figure; the host is not asked for a rate.
  mode->RefreshRate = 60;
  // Any depth other than 16 bits is reported as X8R8G8B8.
  mode->Format = host->DesktopBitsPerPixel() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                  D3DFORMAT backBuffer, BOOL windowed) {
  if (adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL || !windowed)
    return D3DERR_NOTAVAILABLE;
  D3DDISPLAYMODE mode;
  if (FAILED(GetAdapterDisplayMode(adapter, &mode)) || display != mode.Format)
    return D3DERR_NOTAVAILABLE;
  // Lets a program have an A8R8G8B8 back buffer on a 32-bit desktop (4 bytes and 4) but not on a
  // 16-bit one (4 and 2). Otherwise the back buffer must have the desktop's own format.
  bool sameClass = formats::BytesPerPixel(backBuffer) == formats::BytesPerPixel(display);
  return (backBuffer == display || (backBuffer == D3DFMT_A8R8G8B8 && sameClass)) ? D3D_OK
                                                                                 : D3DERR_NOTAVAILABLE;
}

// Refuses what the device cannot do before anything is allocated, then fills in the window and
// size the program left out and constructs the device.
HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow,
                               DWORD behaviorFlags, D3DPRESENT_PARAMETERS* params,
                               IDirect3DDevice8** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!params || adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                      D3DCREATE_MIXED_VERTEXPROCESSING);
  // Exactly one of the three kinds of vertex processing must be asked for: none, or two combined,
  // matches none of these comparisons. Other behaviour flags are masked out of the test.
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if (!params->Windowed) return D3DERR_NOTAVAILABLE;  // full-screen modes aren't offered
  if (params->BackBufferCount > 1 || params->MultiSampleType != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  // The device keeps its depth as 16-bit values, so D16 is the only format it can offer.
  if (params->EnableAutoDepthStencil && params->AutoDepthStencilFormat != D3DFMT_D16)
    return D3DERR_NOTAVAILABLE;

  HWND window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
  int clientW = 0, clientH = 0;
  if (!window || !Win32GetClientSize(window, &clientW, &clientH)) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE mode;
  if (FAILED(GetAdapterDisplayMode(adapter, &mode))) return D3DERR_NOTAVAILABLE;
  // Also keeps formats of unknown size away from the constructor, which works out its pitch from
  // the bytes per pixel.
  if (FAILED(CheckDeviceType(adapter, type, mode.Format, params->BackBufferFormat, TRUE)))
    return D3DERR_INVALIDCALL;

  // A dimension of 0 takes the window's client size, each side on its own. If that is 0 as well,
  // the check below refuses it.
  int width = params->BackBufferWidth ? static_cast<int>(params->BackBufferWidth) : clientW;
  int height = params->BackBufferHeight ? static_cast<int>(params->BackBufferHeight) : clientH;
  // At the limit a 32-bit back buffer takes 8192 * 4 * 8192 bytes, or 256 MiB. A requested size
  // too large for an int turns negative in the cast and is refused here too.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return D3DERR_INVALIDCALL;
  // If the constructor throws, the assignment does not happen and *device stays null. No reference
  // to this object is left behind either, since the constructor takes it as its last step.
  try {
    *device = new Device(this, window, behaviorFlags, *params, width, height);
  } catch (const std::bad_alloc&) {
    return D3DERR_OUTOFVIDEOMEMORY;  // the back and depth buffers do not fit
  }
  return D3D_OK;
}

}  // namespace d3d8

// A program built for another SDK version gets null. Otherwise the caller owns the object; each
// device holds its own reference to it, so the program may release it before its devices.
IDirect3D8* WINAPI Direct3DCreate8(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new d3d8::Direct3D;
}
