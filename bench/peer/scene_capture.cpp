/*
 * Copies the demo's live Direct3D resources into plain vectors through read-only locks.
 * CaptureScene reads the vertex buffers first, then the shader constants, then the images, and
 * stops at the first failure. Whatever was read before that stays in *out, so its contents are
 * complete only on true.
 */
#include "scene_capture.h"

#include <d3d8.h>

#include <cstring>

#include "scene/scene.h"

namespace {

bool ReadBuffer(IDirect3DVertexBuffer8* vb, std::vector<CapturedVertex>* out) {
  D3DVERTEXBUFFER_DESC desc;
  if (!vb || FAILED(vb->GetDesc(&desc))) return false;
  BYTE* p = nullptr;
  if (FAILED(vb->Lock(0, 0, &p, D3DLOCK_READONLY)) || !p) return false;
  // Whole records only: a 50-byte buffer gives 2 vertices and leaves its last 10 bytes out.
  out->resize(desc.Size / sizeof(CapturedVertex));
  std::memcpy(out->data(), p, out->size() * sizeof(CapturedVertex));
  vb->Unlock();
  return true;
}

// The top level only: the demo samples no other.
bool ReadImage(IDirect3DTexture8* t, CapturedImage* out) {
  D3DSURFACE_DESC desc;
  if (!t || FAILED(t->GetLevelDesc(0, &desc))) return false;
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return false;
  D3DLOCKED_RECT r;
  if (FAILED(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY))) return false;
  out->width = static_cast<int>(desc.Width);
  out->height = static_cast<int>(desc.Height);
  out->rgba.resize(static_cast<size_t>(out->width) * out->height * 4);
  const bool opaque = desc.Format == D3DFMT_X8R8G8B8;
  uint8_t* dst = out->rgba.data();
  for (int y = 0; y < out->height; ++y) {
    // Rows lie Pitch bytes apart, which can exceed width * 4, while the output is packed without
    // gaps.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<BYTE*>(r.pBits) + y * r.Pitch);
    for (int x = 0; x < out->width; ++x, dst += 4) {
      const uint32_t argb = row[x];
      // 0x80FF4020 is stored as FF 40 20 80, or with a last byte of FF when the format has no
      // alpha.
      dst[0] = static_cast<uint8_t>(argb >> 16);
      dst[1] = static_cast<uint8_t>(argb >> 8);
      dst[2] = static_cast<uint8_t>(argb);
      dst[3] = opaque ? 0xFF : static_cast<uint8_t>(argb >> 24);
    }
  }
  t->UnlockRect(0);
  return true;
}

}  // namespace

bool CaptureScene(CapturedScene* out, std::string* why) {
  // ReadBuffer copies raw bytes, so five floats without padding must match the buffer's layout.
  static_assert(sizeof(CapturedVertex) == 20, "the demo's vertex record");
  if (!ReadBuffer(g_pGrassVB, &out->grass) || !ReadBuffer(g_pGroundVB, &out->ground)) {
    *why = "cannot read the vertex buffers";
    return false;
  }
  if (FAILED(g_pDevice->GetVertexShaderConstant(0, out->constants, 20))) {
    *why = "cannot read the vertex shader constants";
    return false;
  }
  if (!ReadImage(g_pGrassTexture, &out->grassImage) ||
      !ReadImage(g_pGroundTexture, &out->groundImage)) {
    *why = "cannot read the images";
    return false;
  }
  return true;
}
