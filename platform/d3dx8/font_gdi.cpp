// The glyph source on Windows: GDI fonts made from the program's LOGFONTA,
// measured with GetTextMetricsA and rendered with GetGlyphOutlineA as 65-level
// grey bitmaps. Instances are kept process-wide, least recently used first out.
#include <windows.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/diagnostics.h"
#include "font_glyphs.h"
#include "font_internal.h"

namespace d3dx8 {

namespace {

// Eviction only drops the list's reference; a caller still holding the shared_ptr keeps the
// instance alive.
constexpr size_t kMaxInstances = 16;

}  // namespace

struct FontInstance {
  LOGFONTA desc{};
  HDC dc = nullptr;
  HFONT font = nullptr;
  HGDIOBJ previous = nullptr;
  bool mono = false;
  FontMetrics metrics{};
  GlyphSet glyphs;

  // Runs for half-built instances too, hence the null checks. The old font goes back into the DC
  // first, because GDI does not delete a font that is still selected.
  ~FontInstance() {
    if (dc && previous) SelectObject(dc, previous);
    if (font) DeleteObject(font);
    if (dc) DeleteDC(dc);
  }
};

namespace {

struct Cache {
  std::mutex mutex;
  std::list<std::shared_ptr<FontInstance>> instances;  // most recently used first
};

// Created on first use and never deleted, so no destructor runs at process exit. It takes no lock
// itself; callers hold the mutex.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// Underline and strikeout are left out because GDI never draws them here, so a plain and an
// underlined request share one instance. The name comparison is bounded by LF_FACESIZE in case a
// name fills the array without a terminator.
bool SameFont(const LOGFONTA& a, const LOGFONTA& b) {
  return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfWeight == b.lfWeight &&
         a.lfItalic == b.lfItalic && a.lfCharSet == b.lfCharSet &&
         a.lfQuality == b.lfQuality && a.lfPitchAndFamily == b.lfPitchAndFamily &&
         strncmp(a.lfFaceName, b.lfFaceName, LF_FACESIZE) == 0;
}

// The bars' places from the outline metrics, or from the cell as a fallback.
void BarMetrics(HDC dc, const TEXTMETRICA& tm, FontMetrics* m) {
  OUTLINETEXTMETRICA otm;
  otm.otmSize = sizeof otm;
  if (GetOutlineTextMetricsA(dc, sizeof otm, &otm) != 0) {
    m->underlineThickness = otm.otmsUnderscoreSize > 0 ? static_cast<int>(otm.otmsUnderscoreSize) : 1;
    // GDI gives the underline's middle and the strikeout's top, above the baseline.
    m->underlineOffset = -static_cast<int>(otm.otmsUnderscorePosition) - m->underlineThickness / 2;
    m->strikeoutThickness = otm.otmsStrikeoutSize > 0 ? static_cast<int>(otm.otmsStrikeoutSize) : 1;
    m->strikeoutOffset = -static_cast<int>(otm.otmsStrikeoutPosition);
    return;
  }
  // Fonts without outline metrics, such as bitmap fonts, get here. A cell 28 high with ascent 21
  // and descent 7 gives bars 2 thick, the underline 3 below the baseline and the strikeout
  // starting 7 above it.
  m->underlineThickness = m->strikeoutThickness = tm.tmHeight > 14 ? tm.tmHeight / 14 : 1;
  m->underlineOffset = tm.tmDescent / 2;
  m->strikeoutOffset = -tm.tmAscent / 3;
}

// Returns null on failure with the reason in *why; the early returns leave the cleanup to
// ~FontInstance.
std::shared_ptr<FontInstance> MakeInstance(const LOGFONTA& desc, std::string* why) {
  auto instance = std::make_shared<FontInstance>();
  instance->desc = desc;
  // The bars are drawn as quads of their own, so GDI draws neither.
  instance->desc.lfUnderline = FALSE;
  instance->desc.lfStrikeOut = FALSE;
  instance->mono = desc.lfQuality == NONANTIALIASED_QUALITY;
  instance->dc = CreateCompatibleDC(nullptr);
  instance->font = CreateFontIndirectA(&instance->desc);
  if (!instance->dc || !instance->font) {
    *why = "GDI cannot make the font";
    return nullptr;
  }
  // The font stays selected for the instance's whole life, so RenderGlyph can use the DC without
  // selecting it again.
  instance->previous = SelectObject(instance->dc, instance->font);
  TEXTMETRICA tm;
  if (!GetTextMetricsA(instance->dc, &tm)) {
    *why = "GDI cannot measure the font";
    return nullptr;
  }
  FontMetrics& m = instance->metrics;
  m.ascent = static_cast<int>(tm.tmAscent);
  m.lineHeight = static_cast<int>(tm.tmHeight);
  m.avgCharWidth = tm.tmAveCharWidth > 0 ? static_cast<int>(tm.tmAveCharWidth) : 1;
  BarMetrics(instance->dc, tm, &m);
  return instance;
}

// GetGlyphOutlineA's bitmap of ch as 0..255 coverage; rows are DWORD-aligned.
bool RenderGlyph(void* source, unsigned char ch, GlyphSet::Slot* slot) {
  FontInstance& instance = *static_cast<FontInstance*>(source);
  // MAT2 holds FIXED values as {fraction, whole}, so {0, 1} is 1.0.
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  const UINT format = instance.mono ? GGO_BITMAP : GGO_GRAY8_BITMAP;
  GLYPHMETRICS gm;
  DWORD size = GetGlyphOutlineA(instance.dc, ch, format, &gm, 0, nullptr, &identity);
  if (size == GDI_ERROR) return false;
  // Set before the early return below, so that a space still moves the pen.
  slot->advance = gm.gmCellIncX;
  if (size == 0) return true;  // no ink: a space
  std::vector<uint8_t> bits(size);
  if (GetGlyphOutlineA(instance.dc, ch, format, &gm, size, bits.data(), &identity) == GDI_ERROR)
    return false;
  const int width = static_cast<int>(gm.gmBlackBoxX), height = static_cast<int>(gm.gmBlackBoxY);
  // GGO_BITMAP packs eight pixels into a byte, the grey format uses one byte each. A width of 10
  // gives 4 bytes per row in mono and 12 in grey.
  const size_t pitch = instance.mono ? ((width + 31) / 32) * 4 : ((width + 3) / 4) * 4;
  if (pitch * height > bits.size()) return false;
  slot->left = gm.gmptGlyphOrigin.x;
  slot->top = gm.gmptGlyphOrigin.y;
  slot->width = width;
  slot->height = height;
  slot->coverage.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bits.data() + pitch * y;
    uint8_t* out = slot->coverage.data() + static_cast<size_t>(y) * width;
    // Mono pixel 10 is bit 0x20 of byte 1. Grey levels run from 0 to 64 and are rounded: 1 becomes
    // 4, 32 becomes 128 and 64 becomes 255.
    for (int x = 0; x < width; ++x)
      out[x] = instance.mono ? ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0)
                             : static_cast<uint8_t>((row[x] * 255 + 32) / 64);
  }
  return true;
}

}  // namespace

std::mutex& FontCacheMutex() { return TheCache().mutex; }

std::shared_ptr<FontInstance> FontFind(const LOGFONTA& desc, FontMetrics* metrics) {
  Cache& c = TheCache();
  for (auto it = c.instances.begin(); it != c.instances.end(); ++it) {
    if (!SameFont((*it)->desc, desc)) continue;
    // splice relinks the node at the front without copying the instance, and the function returns
    // right after, so the loop never continues over the reordered list.
    c.instances.splice(c.instances.begin(), c.instances, it);
    *metrics = c.instances.front()->metrics;
    return c.instances.front();
  }
  std::string why;
  std::shared_ptr<FontInstance> instance;
  if (FontSizeAllowed(desc.lfHeight, desc.lfWidth, &why)) instance = MakeInstance(desc, &why);
  if (!instance) {
    std::string name(desc.lfFaceName, strnlen(desc.lfFaceName, LF_FACESIZE));
    PlatformDiagnostic("D3DXCreateFontIndirect: no font for \"%s\": %s", name.c_str(),
                       why.c_str());
    return nullptr;
  }
  c.instances.push_front(instance);
  if (c.instances.size() > kMaxInstances) c.instances.pop_back();
  *metrics = instance->metrics;
  return instance;
}

void FontBeginDraw(FontInstance& instance) { instance.glyphs.BeginDraw(); }

void FontGetGlyph(FontInstance& instance, unsigned char ch, FontGlyph* glyph) {
  instance.glyphs.Get(ch, RenderGlyph, &instance, glyph);
}

}  // namespace d3dx8
