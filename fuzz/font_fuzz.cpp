// Fuzzes fonts: every LOGFONTA field, then the text and the DrawTextA
// arguments, on the virtual host's device. A font that cannot be made leaves
// nothing behind; one that can draws any text into any rectangle.
#include <d3dx8.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/d3d8/objects.h"
#include "fuzz_device.h"

namespace {

// Looking up a new face name asks fontconfig, which is slow; most inputs
// name one of these, the rest carry their own name.
const char* const kFaces[] = {"Arial", "", "Courier New", "Times New Roman", "DejaVu Sans Mono",
                              "no such face"};
constexpr size_t kFaceCount = sizeof kFaces / sizeof kFaces[0];

struct Reader {
  const uint8_t* data;
  size_t size;
  template <typename T>
  T Take() {
    T v{};
    size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
  }
};

}  // namespace

// The layout of an input: the LOGFONTA as it lies in memory (its face name
// replaced by one of kFaces unless the face byte is past them), the face
// byte, the DrawTextA format, colour, rectangle and a count byte (0: -1, the
// text ends at its NUL), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  LOGFONTA desc = in.Take<LOGFONTA>();
  // Glyphs of thousands of pixels take milliseconds each to render; sizes the
  // fonts accept are folded into 128 pixels so that runs stay quick, and
  // those beyond the limit pass as they are, to be refused.
  for (LONG* side : {&desc.lfHeight, &desc.lfWidth})
    if (*side >= -4096 && *side <= 4096) *side %= 129;
  uint8_t face = in.Take<uint8_t>();
  if (face < kFaceCount) {
    std::memset(desc.lfFaceName, 0, sizeof desc.lfFaceName);
    std::strcpy(desc.lfFaceName, kFaces[face]);
  }
  DWORD format = in.Take<DWORD>();
  D3DCOLOR color = in.Take<D3DCOLOR>();
  RECT rect = in.Take<RECT>();
  uint8_t countByte = in.Take<uint8_t>();
  std::string text(reinterpret_cast<const char*>(in.data), in.size);

  IDirect3DDevice8* device = FuzzDevice();
  int live = d3d8::LiveObjectCount();
  LPD3DXFONT font = reinterpret_cast<LPD3DXFONT>(1);
  if (FAILED(D3DXCreateFontIndirect(device, &desc, &font))) {
    if (font || d3d8::LiveObjectCount() != live) std::abort();
    return 0;
  }
  if (!font) std::abort();
  device->BeginScene();
  RECT r = rect;
  INT count = countByte == 0 ? -1 : static_cast<INT>(text.size() * countByte / 255);
  font->DrawTextA(text.c_str(), count, &r, format, color);
  device->EndScene();
  font->Release();
  if (d3d8::LiveObjectCount() != live) std::abort();
  return 0;
}
