// Text output through the public device interface: glyph coverage goes into
// a texture of the font's, and each glyph is a textured quad blended over the
// render target with the text colour. Every state the drawing touches is put
// back afterwards, so a program finds the device as it left it.
#pragma once

#include <d3d8.h>

#include <cstdint>
#include <vector>

namespace d3dx8 {

// A rectangle of whole pixels in render-target coordinates.
struct PixelRect {
  int left, top, right, bottom;
};

// One draw call's worth of text: Paint queues rectangles, Finish draws them.
// Coverage is staged in the atlas (256 x 256 texels); when it is full, what
// is queued is drawn and the atlas is used again.
class TextPainter {
 public:
  static constexpr int kAtlasSize = 256;

  // atlas is the font's texture, created on the first use; color is the
  // text's colour, its alpha scaling the coverage.
  TextPainter(IDirect3DDevice8* device, IDirect3DTexture8** atlas, D3DCOLOR color);
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Paints the part of the rectangle at (x, y) that lies inside clip.
  // coverage is row-major with width bytes per row; null paints it solid.
  void Paint(const PixelRect& clip, int x, int y, int width, int height,
             const uint8_t* coverage);
  // Draws what is queued and puts the device's state back. Returns the first
  // failure of the device, if any.
  HRESULT Finish();

 private:
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
  };
  void PaintTile(int x, int y, int width, int height, const uint8_t* coverage, int stride);
  bool Place(int width, int height, int* u, int* v);
  bool Lock();
  void Flush();
  void Quad(int x, int y, int width, int height, float u0, float v0, float u1, float v1);
  void SaveAndSetState();
  void RestoreState();

  IDirect3DDevice8* device_;
  IDirect3DTexture8** atlas_;
  D3DCOLOR color_;
  HRESULT result_ = D3D_OK;
  bool stateSet_ = false;
  std::vector<Vertex> vertices_;

  // The atlas: locked while rectangles are staged; shelves fill it row by row.
  uint8_t* bits_ = nullptr;
  int pitch_ = 0;
  int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;

  // What SaveAndSetState found, for RestoreState.
  std::vector<DWORD> savedRender_, savedStage_;
  IDirect3DBaseTexture8* savedTexture_ = nullptr;
  IDirect3DVertexBuffer8* savedStream_ = nullptr;
  UINT savedStride_ = 0;
  DWORD savedVertexShader_ = 0, savedPixelShader_ = 0;
};

}  // namespace d3dx8
