#include "font_glyphs.h"

#include <utility>

namespace d3dx8 {

// Shared by both glyph sources, like the glyph store below.
bool FontSizeAllowed(LONG height, LONG width, std::string* why) {
  constexpr LONG kMax = 4096;
  if (height >= -kMax && height <= kMax && width >= -kMax && width <= kMax) return true;
  *why = "a size of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is beyond " + std::to_string(kMax);
  return false;
}

void GlyphSet::Get(unsigned char ch, RenderFn render, void* source, FontGlyph* glyph) {
  Entry& entry = entries_[ch];
  entry.lastDraw = draw_;
  if (!entry.rendered) {
    Slot slot;
    ++renders_;
    // Without the memory the draw fails, and the glyph is rendered when next
    // asked for; one that cannot be rendered is drawn as nothing.
    if (!render(source, ch, &slot)) slot = Slot();
    MakeRoom(slot.coverage.size(), ch);
    entry.slot = std::move(slot);
    entry.rendered = true;
    bytes_ += entry.slot.coverage.size();
  }
  const Slot& s = entry.slot;
  glyph->left = s.left;
  glyph->top = s.top;
  glyph->width = s.width;
  glyph->height = s.height;
  glyph->advance = s.advance;
  glyph->coverage = s.coverage.empty() ? nullptr : s.coverage.data();
}

// Past the budget this drops every glyph the current draw has not used, not just enough to fit. If
// all are in use, bytes_ goes beyond kBudget.
void GlyphSet::MakeRoom(size_t bytes, unsigned char keep) {
  if (bytes_ + bytes <= kBudget) return;
  for (int ch = 0; ch < 256; ++ch) {
    Entry& other = entries_[ch];
    if (ch == keep || !other.rendered || other.lastDraw == draw_) continue;
    bytes_ -= other.slot.coverage.size();
    other = Entry();
  }
}

}  // namespace d3dx8
