// ID3DXFont: GDI-style text laid out with the glyph source's metrics and
// drawn through the device as textured quads (font_paint), so the font needs
// nothing of the device but its public interface.
#include <d3dx8.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "../common/com_object.h"
#include "../common/diagnostics.h"
#include "font_internal.h"
#include "font_paint.h"

namespace d3dx8 {
namespace {

struct Line {
  size_t begin, end;  // characters of the text, line breaks excluded
  int width;
};

class Font final : public ComObject<ID3DXFont> {
 public:
  Font(IDirect3DDevice8* device, const LOGFONTA& desc, std::shared_ptr<FontInstance> instance,
       const FontMetrics& metrics)
      : device_(device), desc_(desc), instance_(std::move(instance)), metrics_(metrics) {
    device_->AddRef();
  }
  ~Font() override {
    {
      std::lock_guard<std::mutex> lock(FontCacheMutex());
      instance_.reset();
    }
    if (atlas_) atlas_->Release();
    device_->Release();
  }

  HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE8* device) override {
    if (!device) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLogFont(LOGFONTA* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
  }
  // Every draw sets up and puts back the device's state itself; the pair
  // only has to balance.
  HRESULT STDMETHODCALLTYPE Begin() override {
    ++begun_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE End() override {
    if (begun_ == 0) return D3DERR_INVALIDCALL;
    --begun_;
    return D3D_OK;
  }
  INT STDMETHODCALLTYPE DrawTextA(LPCSTR text, INT count, LPRECT rect, DWORD format,
                                  D3DCOLOR color) override;

 private:
  INT Draw(LPCSTR text, INT count, LPRECT rect, DWORD format, D3DCOLOR color);
  int Advance(unsigned char ch, int pen, DWORD format, FontGlyph* glyph);
  void Measure(const char* text, size_t begin, size_t end, DWORD format, const RECT* rect,
               std::vector<Line>* lines);
  std::vector<Line> Layout(const char* text, size_t length, DWORD format, const RECT* rect);
  void PaintLine(TextPainter* painter, const char* text, const Line& line, long long x,
                 long long top, const PixelRect& clip, DWORD format);

  IDirect3DDevice8* device_;
  IDirect3DTexture8* atlas_ = nullptr;  // made on the first draw
  LOGFONTA desc_;
  std::shared_ptr<FontInstance> instance_;
  FontMetrics metrics_;
  int begun_ = 0;
};

// The pen position after ch; glyph receives what to draw (nothing for control
// characters, which GDI leaves out too).
int Font::Advance(unsigned char ch, int pen, DWORD format, FontGlyph* glyph) {
  *glyph = FontGlyph();
  if (ch == '\t' && (format & DT_EXPANDTABS)) {
    int stop = 8 * metrics_.avgCharWidth;
    return (pen / stop + 1) * stop;
  }
  if (ch < 0x20) return pen;
  FontGetGlyph(*instance_, ch, glyph);
  return pen + glyph->advance;
}

// Adds the text from begin to end as one line, or with DT_WORDBREAK as
// several: a line breaks at the spaces before a word that would cross the
// rectangle's right edge, and those spaces go. A word wider than the
// rectangle stays whole.
void Font::Measure(const char* text, size_t begin, size_t end, DWORD format, const RECT* rect,
                   std::vector<Line>* lines) {
  bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  long long room = static_cast<long long>(rect->right) - rect->left;
  FontGlyph glyph;
  while (true) {
    int pen = 0;
    size_t spaces = 0, word = 0;  // where the last run of spaces and the word after it begin
    int penAtSpaces = 0;
    bool broke = false;
    for (size_t i = begin; i < end; ++i) {
      bool space = text[i] == ' ';
      if (space && i > begin && text[i - 1] != ' ') {
        spaces = i;
        penAtSpaces = pen;
      } else if (!space && i > begin && text[i - 1] == ' ') {
        word = i;
      }
      int next = Advance(static_cast<unsigned char>(text[i]), pen, format, &glyph);
      if (wrap && !space && next > room && spaces > begin && word > spaces) {
        lines->push_back({begin, spaces, penAtSpaces});
        begin = word;
        broke = true;
        break;
      }
      pen = next;
    }
    if (!broke) {
      lines->push_back({begin, end, pen});
      return;
    }
  }
}

// The text's lines: CR LF, LF and CR each end one, unless the text is one line.
std::vector<Line> Font::Layout(const char* text, size_t length, DWORD format, const RECT* rect) {
  std::vector<Line> lines;
  if (length == 0) return lines;
  size_t begin = 0;
  for (size_t i = 0; i <= length; ++i) {
    char c = i < length ? text[i] : '\n';
    bool lastChar = i == length;
    if (!lastChar && ((format & DT_SINGLELINE) || (c != '\n' && c != '\r'))) continue;
    Measure(text, begin, i, format, rect, &lines);
    if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  return lines;
}

// The viewport bounds what the device draws; the rectangle bounds the text
// unless DT_NOCLIP.
bool ClipFor(IDirect3DDevice8* device, const RECT& rect, DWORD format, PixelRect* clip) {
  D3DVIEWPORT8 viewport;
  if (FAILED(device->GetViewport(&viewport))) return false;
  *clip = {static_cast<int>(viewport.X), static_cast<int>(viewport.Y),
           static_cast<int>(viewport.X + viewport.Width),
           static_cast<int>(viewport.Y + viewport.Height)};
  if (!(format & DT_NOCLIP)) {
    clip->left = static_cast<int>(std::max<LONG>(clip->left, rect.left));
    clip->top = static_cast<int>(std::max<LONG>(clip->top, rect.top));
    clip->right = static_cast<int>(std::min<LONG>(clip->right, rect.right));
    clip->bottom = static_cast<int>(std::min<LONG>(clip->bottom, rect.bottom));
  }
  return true;
}

// Where the space left over goes: before (far alignment), split (centred) or
// after (near). 64-bit: a rectangle may span the whole LONG range.
long long Align(long long start, long long space, long long used, bool atEnd, bool centred) {
  if (atEnd) return start + space - used;
  if (centred) return start + (space - used) / 2;
  return start;
}

// One line's glyphs and bars, its cell's top-left at (x, top).
void Font::PaintLine(TextPainter* painter, const char* text, const Line& line, long long x,
                     long long top, const PixelRect& clip, DWORD format) {
  // Ink may overhang its cell a little; a line's height is margin enough.
  long long margin = metrics_.lineHeight;
  if (top + 2 * margin <= clip.top || top >= clip.bottom + margin || x >= clip.right + margin ||
      x + line.width + margin <= clip.left)
    return;
  // Near the clip rectangle now, so plain ints hold every position.
  int baseline = static_cast<int>(top) + metrics_.ascent;
  int lineX = static_cast<int>(x);
  FontGlyph glyph;
  int pen = 0;
  for (size_t i = line.begin; i < line.end; ++i) {
    int next = Advance(static_cast<unsigned char>(text[i]), pen, format, &glyph);
    if (glyph.coverage)
      painter->Paint(clip, lineX + pen + glyph.left, baseline - glyph.top, glyph.width,
                     glyph.height, glyph.coverage);
    pen = next;
  }
  if (desc_.lfUnderline)
    painter->Paint(clip, lineX, baseline + metrics_.underlineOffset, line.width,
                   metrics_.underlineThickness, nullptr);
  if (desc_.lfStrikeOut)
    painter->Paint(clip, lineX, baseline + metrics_.strikeoutOffset, line.width,
                   metrics_.strikeoutThickness, nullptr);
}

// Text that needs more memory than there is is not drawn, as GDI reports:
// nothing drawn. What was painted of it before stays.
INT Font::DrawTextA(LPCSTR text, INT count, LPRECT rect, DWORD format, D3DCOLOR color) {
  try {
    return Draw(text, count, rect, format, color);
  } catch (const std::bad_alloc&) {
    PlatformOutOfMemory("DrawTextA");
    return 0;
  }
}

INT Font::Draw(LPCSTR text, INT count, LPRECT rect, DWORD format, D3DCOLOR color) {
  if (!text || !rect) return 0;
  size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
  std::lock_guard<std::mutex> lock(FontCacheMutex());
  FontBeginDraw(*instance_);
  const std::vector<Line> lines = Layout(text, length, format, rect);
  int widest = 0;
  for (const Line& line : lines) widest = std::max(widest, line.width);
  int height = static_cast<int>(
      std::min<long long>(INT32_MAX, static_cast<long long>(lines.size()) * metrics_.lineHeight));
  if (format & DT_CALCRECT) {
    rect->right = static_cast<LONG>(std::min<long long>(INT32_MAX, 0LL + rect->left + widest));
    rect->bottom = static_cast<LONG>(std::min<long long>(INT32_MAX, 0LL + rect->top + height));
    return height;
  }
  PixelRect clip;
  if (!ClipFor(device_, *rect, format, &clip)) return 0;
  // As in GDI, vertical alignment applies to single-line text only.
  const bool single = (format & DT_SINGLELINE) != 0;
  const long long top = Align(rect->top, 0LL + rect->bottom - rect->top, height,
                              single && (format & DT_BOTTOM), single && (format & DT_VCENTER));
  TextPainter painter(device_, &atlas_, color);
  for (size_t n = 0; n < lines.size(); ++n) {
    long long lineTop = top + static_cast<long long>(n) * metrics_.lineHeight;
    if (lineTop >= clip.bottom + metrics_.lineHeight) break;
    long long x = Align(rect->left, 0LL + rect->right - rect->left, lines[n].width,
                        format & DT_RIGHT, format & DT_CENTER);
    PaintLine(&painter, text, lines[n], x, lineTop, clip, format);
  }
  // A device that cannot draw loses the text, as GDI reports: nothing drawn.
  return FAILED(painter.Finish()) ? 0 : height;
}

}  // namespace
}  // namespace d3dx8

HRESULT WINAPI D3DXCreateFontIndirect(LPDIRECT3DDEVICE8 pDevice, const LOGFONTA* pLogFont,
                                      LPD3DXFONT* ppFont) {
  if (ppFont) *ppFont = nullptr;
  if (!pDevice || !pLogFont || !ppFont) return D3DERR_INVALIDCALL;
  d3dx8::FontMetrics metrics{};
  try {
    std::shared_ptr<d3dx8::FontInstance> instance;
    {
      std::lock_guard<std::mutex> lock(d3dx8::FontCacheMutex());
      instance = d3dx8::FontFind(*pLogFont, &metrics);
    }
    if (!instance) return E_FAIL;
    *ppFont = new d3dx8::Font(pDevice, *pLogFont, std::move(instance), metrics);
  } catch (const std::bad_alloc&) {
    PlatformOutOfMemory("D3DXCreateFontIndirect");
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}
