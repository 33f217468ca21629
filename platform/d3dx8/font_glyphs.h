// The rendered glyphs of one font instance, shared by the glyph sources.
//
// Glyphs stay between draws within a budget; past it, glyphs the current draw
// has not used go first. The glyphs a draw uses stay until the next draw
// begins, however large: a draw renders each of its glyphs at most once, and
// the next draw of the same text renders none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "font_internal.h"

namespace d3dx8 {

class GlyphSet {
 public:
  struct Slot {
    int left = 0, top = 0, width = 0, height = 0, advance = 0;
    std::vector<uint8_t> coverage;  // width x height, row-major; empty for no ink
  };
  // Fills a slot for a character; returns false when the glyph cannot be had.
  using RenderFn = bool (*)(void* source, unsigned char ch, Slot* slot);

  static constexpr size_t kBudget = 2u << 20;

  // Starts a draw: from here on the glyphs it asks for are kept.
  void BeginDraw() { ++draw_; }
  // The glyph of ch, rendered through render the first time it is asked for.
  void Get(unsigned char ch, RenderFn render, void* source, FontGlyph* glyph);

  size_t bytes() const { return bytes_; }
  size_t renders() const { return renders_; }

 private:
  void MakeRoom(size_t bytes, unsigned char keep);

  struct Entry {
    bool rendered = false;
    unsigned lastDraw = 0;
    Slot slot;
  } entries_[256];
  size_t bytes_ = 0;
  size_t renders_ = 0;
  unsigned draw_ = 1;
};

}  // namespace d3dx8
