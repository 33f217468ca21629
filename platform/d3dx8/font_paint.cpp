/*
 * Turns rectangles of glyph coverage into textured quads and draws them in batches through the
 * Direct3D 8 device. Paint clips a rectangle and cuts it into tiles, PaintTile copies each tile
 * into the locked atlas and queues its vertices, and Flush unlocks the atlas and draws the queue.
 * The device's state is saved and replaced at the first draw and put back by Finish. The first
 * failure stays in result_ and stops later staging and drawing.
 */
#include "font_paint.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "../common/diagnostics.h"

namespace d3dx8 {

namespace {

// The states the text sets, with the values it draws with.
struct RenderSetting {
  D3DRENDERSTATETYPE state;
  DWORD value;
};
// SaveAndSetState and RestoreState both walk this table in order and match saved values by
// position, so a row added here is set and restored without further changes.
const RenderSetting kRenderSettings[] = {
    {D3DRS_ALPHABLENDENABLE, TRUE},   {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_ALPHATESTENABLE, FALSE},   {D3DRS_ZENABLE, D3DZB_FALSE},
    {D3DRS_ZWRITEENABLE, FALSE},      {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_CULLMODE, D3DCULL_NONE},   {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_WRAP0, 0},                 {D3DRS_CLIPPING, TRUE},
    {D3DRS_CLIPPLANEENABLE, 0},       {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_LIGHTING, FALSE},
};

struct StageSetting {
  DWORD stage;
  D3DTEXTURESTAGESTATETYPE type;
  DWORD value;
};
// The colour is the text's; the alpha is its alpha times the coverage,
// sampled one texel per pixel.
const StageSetting kStageSettings[] = {
    {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},  {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE},
    {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},    {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},    {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP}, {0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP},
    {0, D3DTSS_MAGFILTER, D3DTEXF_POINT},    {0, D3DTSS_MINFILTER, D3DTEXF_POINT},
    {0, D3DTSS_MIPFILTER, D3DTEXF_NONE},     {0, D3DTSS_RESULTARG, D3DTA_CURRENT},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},     {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};

// Must match the layout of Vertex: four floats of position, the colour, then one pair of texture
// coordinates. XYZRHW positions are already in screen space, so the program's transforms do not
// apply.
constexpr DWORD kVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// The texel every solid rectangle samples (underline, strikeout).
constexpr int kSolidTexels = 1;

}  // namespace

// Room for what SaveAndSetState keeps is made here, so that a state once set
// is always put back, even when memory runs out.
TextPainter::TextPainter(IDirect3DDevice8* device, IDirect3DTexture8** atlas, D3DCOLOR color)
    : device_(device), atlas_(atlas), color_(color) {
  savedRender_.reserve(std::size(kRenderSettings));
  savedStage_.reserve(std::size(kStageSettings));
}

// Harmless after an explicit Finish: the queue is then empty and stateSet_ is false.
TextPainter::~TextPainter() { Finish(); }

void TextPainter::Paint(const PixelRect& clip, int x, int y, int width, int height,
                        const uint8_t* coverage) {
  // 64-bit: glyphs may lie far outside the target.
  long long left = std::max<long long>(x, clip.left);
  long long top = std::max<long long>(y, clip.top);
  long long right = std::min<long long>(0LL + x + width, clip.right);
  long long bottom = std::min<long long>(0LL + y + height, clip.bottom);
  // A rectangle of zero width or height also ends here, so null coverage does not paint it solid.
  if (left >= right || top >= bottom) return;
  // One texel less than the atlas, so that a full tile fits beside the solid texel: 1 + 255 = 256.
  // A rectangle 600 pixels wide is cut into 255, 255 and 90.
  const int tile = kAtlasSize - kSolidTexels;
  for (long long ty = top; ty < bottom; ty += tile) {
    for (long long tx = left; tx < right; tx += tile) {
      int w = static_cast<int>(std::min<long long>(tile, right - tx));
      int h = static_cast<int>(std::min<long long>(tile, bottom - ty));
      // Offsets count from the unclipped corner: with x = -3 and clip.left = 0, reading starts at
      // column 3 of the glyph.
      const uint8_t* from =
          coverage ? coverage + (ty - y) * static_cast<long long>(width) + (tx - x) : nullptr;
      PaintTile(static_cast<int>(tx), static_cast<int>(ty), w, h, from, width);
    }
  }
}

void TextPainter::PaintTile(int x, int y, int width, int height, const uint8_t* coverage,
                            int stride) {
  // Solid tiles need the lock too, because Lock writes the texel they sample.
  if (FAILED(result_) || !Lock()) return;
  const float scale = 1.0f / kAtlasSize;
  if (!coverage) {
    // The centre of texel (0, 0). All four corners share it, so the quad is opaque at any size.
    const float u = 0.5f * scale;
    Quad(x, y, width, height, u, u, u, u);
    return;
  }
  int u, v;
  if (!Place(width, height, &u, &v)) {
    // Queued quads still refer to the texels in the atlas, so they must be drawn before Lock
    // starts packing from the beginning again.
    Flush();
    if (FAILED(result_) || !Lock() || !Place(width, height, &u, &v)) return;
  }
  for (int row = 0; row < height; ++row) {
    const uint8_t* in = coverage + static_cast<long long>(row) * stride;
    uint8_t* out = bits_ + static_cast<size_t>(v + row) * pitch_ + 4 * static_cast<size_t>(u);
    for (int col = 0; col < width; ++col) {
      // Coverage becomes the alpha of a white texel: 128 gives 0x80FFFFFF.
      uint32_t texel = static_cast<uint32_t>(in[col]) << 24 | 0xFFFFFFu;
      std::memcpy(out + 4 * col, &texel, 4);
    }
  }
  Quad(x, y, width, height, u * scale, v * scale, (u + width) * scale, (v + height) * scale);
}

// Shelf packing: rectangles left to right in rows as tall as their tallest.
bool TextPainter::Place(int width, int height, int* u, int* v) {
  // With shelfX_ at 250, a width of 10 would reach 260, so a new shelf opens below the tallest
  // rectangle of this one. When Place then returns false the shelf may already have moved, which
  // is harmless because the next Lock resets it.
  if (shelfX_ + width > kAtlasSize) {
    shelfY_ += shelfHeight_;
    shelfX_ = 0;
    shelfHeight_ = 0;
  }
  if (shelfY_ + height > kAtlasSize) return false;
  *u = shelfX_;
  *v = shelfY_;
  shelfX_ += width;
  shelfHeight_ = std::max(shelfHeight_, height);
  return true;
}

// Does nothing while the atlas is locked. Each new lock restarts the packing, so texels staged
// before a Flush are not reused. The created texture is left in *atlas_ for later painters.
bool TextPainter::Lock() {
  if (bits_) return true;
  if (!*atlas_) {
    result_ = device_->CreateTexture(kAtlasSize, kAtlasSize, 1, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, atlas_);
    if (result_ == D3DERR_OUTOFVIDEOMEMORY) PlatformOutOfMemory("DrawTextA");
    if (FAILED(result_)) return false;
  }
  D3DLOCKED_RECT locked;
  result_ = (*atlas_)->LockRect(0, &locked, nullptr, 0);
  if (FAILED(result_)) return false;
  bits_ = static_cast<uint8_t*>(locked.pBits);
  pitch_ = locked.Pitch;
  const uint32_t solid = 0xFFFFFFFFu;
  std::memcpy(bits_, &solid, 4);
  // Packing starts beside the solid texel, which keeps glyphs from overwriting it.
  shelfX_ = kSolidTexels;
  shelfY_ = 0;
  shelfHeight_ = kSolidTexels;
  return true;
}

// Pixel (x, y)'s centre is at (x, y): the quad's edges lie half a pixel
// before its first and after its last pixel, so each pixel samples the
// middle of its own texel.
void TextPainter::Quad(int x, int y, int width, int height, float u0, float v0, float u1,
                       float v1) {
  const float left = x - 0.5f, top = y - 0.5f;
  const float right = left + width, bottom = top + height;
  const Vertex corners[4] = {{left, top, 0.0f, 1.0f, color_, u0, v0},
                             {right, top, 0.0f, 1.0f, color_, u1, v0},
                             {left, bottom, 0.0f, 1.0f, color_, u0, v1},
                             {right, bottom, 0.0f, 1.0f, color_, u1, v1}};
  // Two triangles sharing the edge between corners 1 and 2. A triangle list lets separate quads go
  // out in one draw call.
  for (int i : {0, 1, 2, 2, 1, 3}) vertices_.push_back(corners[i]);
}

void TextPainter::Flush() {
  // The texture must be unlocked before the device can draw from it.
  if (bits_) {
    (*atlas_)->UnlockRect(0);
    bits_ = nullptr;
  }
  if (vertices_.empty() || FAILED(result_)) {
    vertices_.clear();
    return;
  }
  // Saved on the first real draw, so a painter that draws nothing leaves the device's state alone.
  // It must come before SetTexture, which replaces the binding being saved.
  if (!stateSet_) SaveAndSetState();
  device_->SetTexture(0, *atlas_);
  result_ = device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices_.size() / 3),
                                     vertices_.data(), sizeof(Vertex));
  vertices_.clear();
}

HRESULT TextPainter::Finish() {
  Flush();
  if (stateSet_) RestoreState();
  return result_;
}

void TextPainter::SaveAndSetState() {
  stateSet_ = true;
  // Clearing keeps the reserved capacity, so a painter used again after Finish still does not
  // allocate here.
  savedRender_.clear();
  savedStage_.clear();
  for (const RenderSetting& s : kRenderSettings) {
    DWORD value = 0;
    device_->GetRenderState(s.state, &value);
    savedRender_.push_back(value);
    device_->SetRenderState(s.state, s.value);
  }
  for (const StageSetting& s : kStageSettings) {
    DWORD value = 0;
    device_->GetTextureStageState(s.stage, s.type, &value);
    savedStage_.push_back(value);
    device_->SetTextureStageState(s.stage, s.type, s.value);
  }
  device_->GetTexture(0, &savedTexture_);
  // DrawPrimitiveUP leaves stream 0 unset, so the program's vertex buffer has to be remembered
  // although no stream is set here.
  device_->GetStreamSource(0, &savedStream_, &savedStride_);
  device_->GetVertexShader(&savedVertexShader_);
  device_->GetPixelShader(&savedPixelShader_);
  // In Direct3D 8 a vertex format passed as the shader handle selects fixed-function vertex
  // processing; a pixel shader of 0 lets the texture stage settings take effect.
  device_->SetVertexShader(kVertexFormat);
  device_->SetPixelShader(0);
}

void TextPainter::RestoreState() {
  stateSet_ = false;
  size_t i = 0;
  for (const RenderSetting& s : kRenderSettings) device_->SetRenderState(s.state, savedRender_[i++]);
  i = 0;
  for (const StageSetting& s : kStageSettings)
    device_->SetTextureStageState(s.stage, s.type, savedStage_[i++]);
  // The Get calls added references; the Set calls take their own.
  device_->SetTexture(0, savedTexture_);
  if (savedTexture_) savedTexture_->Release();
  savedTexture_ = nullptr;
  device_->SetStreamSource(0, savedStream_, savedStride_);
  if (savedStream_) savedStream_->Release();
  savedStream_ = nullptr;
  device_->SetVertexShader(savedVertexShader_);
  device_->SetPixelShader(savedPixelShader_);
}

}  // namespace d3dx8
