// The glyph source behind ID3DXFont, one per platform: fontconfig and
// FreeType (font_cache.cpp) or GDI (font_gdi.cpp). Each caches fonts
// process-wide with their rendered glyphs; programs make a font on every
// frame, so making one is a map lookup once the first has been made.
//
// Everything here is guarded by FontCacheMutex(); callers hold it across
// every call below. The cache lives until the process ends and stays
// reachable, so the leak checker does not count it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace d3dx8 {

// A face at one size and rendering mode, with the glyphs rendered so far.
struct FontInstance;

struct FontMetrics {
  int ascent;        // pixels from the top of a line to its baseline
  int lineHeight;    // pixels from one line's top to the next's (the cell height)
  int avgCharWidth;  // pixels; tab stops are eight of these apart
  // The underline and strikeout bars: first row relative to the baseline
  // (positive is down) and thickness, in pixels.
  int underlineOffset, underlineThickness;
  int strikeoutOffset, strikeoutThickness;
};

// One glyph as coverage (0 transparent, 255 fully covered), row-major with
// width bytes per row. The pixels lie at pen + left, baseline - top.
struct FontGlyph {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int advance = 0;                    // whole pixels, as a GDI font advances
  const uint8_t* coverage = nullptr;  // valid until the next FontBeginDraw
};

std::mutex& FontCacheMutex();

// False, with the reason, for a size past what any glyph source renders:
// beyond 4,096 pixels a single glyph's bitmap runs to tens of megabytes.
bool FontSizeAllowed(LONG height, LONG width, std::string* why);

// The instance and metrics for a font description, or null when no usable
// font can be found; a one-line reason goes to stderr the first time a
// description fails.
std::shared_ptr<FontInstance> FontFind(const LOGFONTA& desc, FontMetrics* metrics);

// Starts a draw: every glyph it gets stays valid until the next one begins.
void FontBeginDraw(FontInstance& instance);

// The glyph of a narrow (Windows-1252) character. Characters the face lacks
// come out as its missing-glyph box, as they would on Windows.
void FontGetGlyph(FontInstance& instance, unsigned char ch, FontGlyph* glyph);

// ---- For tests ----

// Replaces the system's font configuration by one that knows only the fonts in
// dir; an empty directory stands for a machine without fonts. Null restores the
// system's configuration. Either way every cached lookup is forgotten.
void FontUseDirectoryForTesting(const char* dir);

struct FontCacheStats {
  size_t lookups;     // font descriptions remembered
  size_t faces;       // open font files
  size_t instances;   // face + size + mode combinations kept
  size_t glyphBytes;    // coverage held by the kept instances
  size_t glyphRenders;  // glyphs the kept instances have rendered
};
FontCacheStats FontGetCacheStats();

}  // namespace d3dx8
