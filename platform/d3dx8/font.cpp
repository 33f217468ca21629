// ID3DXFont: GDI-style text laid out with a cached FreeType font and blended
// straight into the device's back buffer. Draws are synchronous, so the back
// buffer is final when a draw returns, and writing it directly leaves every
// device state as it was.
#include <d3dx8.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../d3d8/device.h"
#include "../d3d8/pixel_formats.h"
#include "font_internal.h"

namespace d3dx8 {
namespace {

struct Line {
  size_t begin, end;  // characters of the text, line breaks excluded
  int width;
};

struct Clip {
  int left, top, right, bottom;
};

// The text colour, and per coverage value the weight it blends with: the
// coverage scaled by the colour's alpha, 0..255, rounded.
struct Paint {
  D3DCOLOR color;
  uint8_t weight[256];

  explicit Paint(D3DCOLOR c) : color(c) {
    uint32_t alpha = c >> 24;
    for (uint32_t i = 0; i < 256; ++i) weight[i] = static_cast<uint8_t>((i * alpha + 127) / 255);
  }
};

// src * w + dst * (255 - w), divided by 255 and rounded, on all four channels
// at once: two 16-bit lanes per word never carry into each other, and
// (x + 128 + ((x + 128) >> 8)) >> 8 is x / 255 rounded for every x that occurs.
inline uint32_t Blend(uint32_t dst, uint32_t src, uint32_t w) {
  uint32_t rest = 255 - w;
  uint32_t rb = (src & 0xFF00FFu) * w + (dst & 0xFF00FFu) * rest + 0x800080u;
  uint32_t ag = ((src >> 8) & 0xFF00FFu) * w + ((dst >> 8) & 0xFF00FFu) * rest + 0x800080u;
  rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
  ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// Blends width x height pixels at (x0, y0), clipped; coverage is row-major
// with width bytes per row, or null for a solid block.
void BlendCoverage(const d3d8::ColorBuffer& target, const Clip& clip, int x0, int y0, int width,
                   int height, const uint8_t* coverage, const Paint& paint) {
  int xBegin = std::max(x0, clip.left), xEnd = std::min(x0 + width, clip.right);
  int yBegin = std::max(y0, clip.top), yEnd = std::min(y0 + height, clip.bottom);
  if (xBegin >= xEnd || yBegin >= yEnd) return;
  const uint32_t color = paint.color;
  bool wide = d3d8::BytesPerPixel(target.format) == 4;
  for (int y = yBegin; y < yEnd; ++y) {
    const uint8_t* cov = coverage ? coverage + static_cast<size_t>(y - y0) * width : nullptr;
    uint8_t* row = target.bits + static_cast<size_t>(y) * target.pitch;
    for (int x = xBegin; x < xEnd; ++x) {
      uint32_t w = paint.weight[cov ? cov[x - x0] : 255];
      if (w == 0) continue;
      if (wide) {
        uint32_t dst;
        std::memcpy(&dst, row + 4 * x, 4);
        uint32_t out = w == 255 ? color : Blend(dst, color, w);
        std::memcpy(row + 4 * x, &out, 4);
      } else {
        uint32_t dst = d3d8::ReadPixelArgb(target.format, row, x);
        uint16_t out = static_cast<uint16_t>(
            d3d8::PackArgb(target.format, w == 255 ? color : Blend(dst, color, w)));
        std::memcpy(row + 2 * x, &out, 2);
      }
    }
  }
}

class Font final : public d3d8::RefCounted<ID3DXFont> {
 public:
  Font(d3d8::Device* device, const LOGFONTA& desc, std::shared_ptr<FontInstance> instance,
       const FontMetrics& metrics)
      : device_(device), desc_(desc), instance_(std::move(instance)), metrics_(metrics) {
    device_->AddRef();
  }
  ~Font() override {
    {
      std::lock_guard<std::mutex> lock(FontCacheMutex());
      instance_.reset();
    }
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
  // The text goes straight into the back buffer, so there is nothing to set
  // up; the pair only has to balance.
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
  int Advance(unsigned char ch, int pen, DWORD format, FontGlyph* glyph);
  void Measure(const char* text, size_t begin, size_t end, DWORD format, const RECT* rect,
               std::vector<Line>* lines);

  d3d8::Device* device_;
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

INT Font::DrawTextA(LPCSTR text, INT count, LPRECT rect, DWORD format, D3DCOLOR color) {
  if (!text || !rect) return 0;
  size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
  std::lock_guard<std::mutex> lock(FontCacheMutex());

  // Lines: CR LF, LF and CR each end one, unless the text is one line.
  std::vector<Line> lines;
  size_t begin = 0;
  for (size_t i = 0; i <= length; ++i) {
    char c = i < length ? text[i] : '\n';
    bool lastChar = i == length;
    if (!lastChar && ((format & DT_SINGLELINE) || (c != '\n' && c != '\r'))) continue;
    Measure(text, begin, i, format, rect, &lines);
    if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (length == 0) lines.clear();
  int widest = 0;
  for (const Line& line : lines) widest = std::max(widest, line.width);
  FontGlyph glyph;
  int height = static_cast<int>(
      std::min<long long>(INT32_MAX, static_cast<long long>(lines.size()) * metrics_.lineHeight));

  if (format & DT_CALCRECT) {
    rect->right = static_cast<LONG>(std::min<long long>(INT32_MAX, 0LL + rect->left + widest));
    rect->bottom = static_cast<LONG>(std::min<long long>(INT32_MAX, 0LL + rect->top + height));
    return height;
  }

  d3d8::ColorBuffer target = device_->backBuffer();
  const Paint paint(color);
  Clip clip{0, 0, target.width, target.height};
  if (!(format & DT_NOCLIP)) {
    clip.left = static_cast<int>(std::max<LONG>(clip.left, rect->left));
    clip.top = static_cast<int>(std::max<LONG>(clip.top, rect->top));
    clip.right = static_cast<int>(std::min<LONG>(clip.right, rect->right));
    clip.bottom = static_cast<int>(std::min<LONG>(clip.bottom, rect->bottom));
  }

  // As in GDI, vertical alignment applies to single-line text only.
  // 64-bit: a rectangle may span the whole LONG range.
  long long top = rect->top;
  if (format & DT_SINGLELINE) {
    long long space = static_cast<long long>(rect->bottom) - rect->top;
    if (format & DT_BOTTOM)
      top += space - height;
    else if (format & DT_VCENTER)
      top += (space - height) / 2;
  }

  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& line = lines[n];
    long long x = rect->left;
    long long space = static_cast<long long>(rect->right) - rect->left;
    if (format & DT_RIGHT)
      x += space - line.width;
    else if (format & DT_CENTER)
      x += (space - line.width) / 2;
    long long lineTop = top + static_cast<long long>(n) * metrics_.lineHeight;
    // Ink may overhang its cell a little; a line's height is margin enough.
    long long margin = metrics_.lineHeight;
    if (lineTop >= clip.bottom + margin) break;
    if (lineTop + 2 * margin <= clip.top || x >= clip.right + margin ||
        x + line.width + margin <= clip.left)
      continue;
    // Near the clip rectangle now, so plain ints hold every position.
    int baseline = static_cast<int>(lineTop) + metrics_.ascent;
    int pen = 0;
    for (size_t i = line.begin; i < line.end; ++i) {
      int next = Advance(static_cast<unsigned char>(text[i]), pen, format, &glyph);
      if (glyph.coverage)
        BlendCoverage(target, clip, static_cast<int>(x) + pen + glyph.left, baseline - glyph.top,
                      glyph.width, glyph.height, glyph.coverage, paint);
      pen = next;
    }
    int lineX = static_cast<int>(x);
    if (desc_.lfUnderline)
      BlendCoverage(target, clip, lineX, baseline + metrics_.underlineOffset, line.width,
                    metrics_.underlineThickness, nullptr, paint);
    if (desc_.lfStrikeOut)
      BlendCoverage(target, clip, lineX, baseline + metrics_.strikeoutOffset, line.width,
                    metrics_.strikeoutThickness, nullptr, paint);
  }
  return height;
}

}  // namespace
}  // namespace d3dx8

HRESULT WINAPI D3DXCreateFontIndirect(LPDIRECT3DDEVICE8 pDevice, const LOGFONTA* pLogFont,
                                      LPD3DXFONT* ppFont) {
  if (ppFont) *ppFont = nullptr;
  if (!pDevice || !pLogFont || !ppFont) return D3DERR_INVALIDCALL;
  d3dx8::FontMetrics metrics{};
  std::shared_ptr<d3dx8::FontInstance> instance;
  {
    std::lock_guard<std::mutex> lock(d3dx8::FontCacheMutex());
    instance = d3dx8::FontFind(*pLogFont, &metrics);
  }
  if (!instance) return E_FAIL;
  // Every device is ours.
  auto* device = static_cast<d3d8::Device*>(pDevice);
  *ppFont = new d3dx8::Font(device, *pLogFont, std::move(instance), metrics);
  return D3D_OK;
}
