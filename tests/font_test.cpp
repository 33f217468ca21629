// ID3DXFont over the virtual host: where text lands, how it blends and clips,
// that it leaves device state alone, and that making fonts stays cheap and
// bounded over many frames.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d8.h>
#include <d3dx8.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d8/device.h"
#include "platform/common/pixel_formats.h"
#include "platform/d3dx8/font_internal.h"
#include "platform/gpu/gpu.h"
#include "demo_font.h"
#include "virtual_device.h"

namespace {

const D3DCOLOR kPaleBlue = 0xFFBBBBFF;
const D3DCOLOR kBackground = 0xFF203040;

// Extent and amount of the pixels found by FindInk. The box starts inverted so that the first
// pixel sets all four sides through min and max, and it stays inverted when there is no ink. full
// counts the pixels that have exactly the text colour, the rest of count being edges or overlaps
// with other shades.
struct Ink {
  int count = 0, full = 0;
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;  // inclusive
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(32); }
  void TearDown() override { Close(); }

  // Opens the virtual device at the given desktop depth and paints the background that FindInk
  // compares against. A test that wants another setup calls Close first and then this again.
  void Open(int desktopBits) {
    ASSERT_TRUE(vd_.Open(desktopBits));
    device_ = vd_.device;
    Clear();
  }

  void Close() {
    vd_.Close();
    device_ = nullptr;
  }

  // The tests look past the public interface at the back buffer and the recorded state, which this
  // cast gives them.
  d3d8::Device* dev() { return static_cast<d3d8::Device*>(device_); }
  void Clear(D3DCOLOR color = kBackground) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
  }
  // Reads through the buffer's own format, so callers compare ARGB values whatever the depth. The
  // coordinates are not checked and must lie inside the buffer.
  uint32_t Pixel(int x, int y) {
    d3d8::ColorBuffer cb = dev()->backBuffer();
    return formats::ReadPixelArgb(cb.format, cb.bits + static_cast<size_t>(y) * cb.pitch, x);
  }
  // What a colour reads back as after a round trip through the back buffer.
  uint32_t Stored(D3DCOLOR color) {
    d3d8::ColorBuffer cb = dev()->backBuffer();
    // Packing and reading back applies the same loss of low bits that a drawn pixel suffers in a
    // 16-bit format, so colours can be compared for equality instead of within a tolerance.
    uint32_t packed = formats::PackArgb(cb.format, color);
    uint8_t bytes[4];
    std::memcpy(bytes, &packed, 4);
    return formats::ReadPixelArgb(cb.format, bytes, 0);
  }

  // Pixels that differ from the background, within the given box.
  Ink FindInk(int x0 = 0, int y0 = 0, int x1 = INT_MAX, int y1 = INT_MAX,
              D3DCOLOR full = kPaleBlue) {
    d3d8::ColorBuffer cb = dev()->backBuffer();
    // Both reference colours take the round trip too; the raw constants might match no pixel at 16
    // bits.
    uint32_t bg = Stored(kBackground), fg = Stored(full);
    Ink ink;
    // Clamping to the buffer lets callers pass negative corners or INT_MAX for "no limit". The
    // right and bottom limits are exclusive, unlike those of the Ink that is returned.
    for (int y = std::max(0, y0); y < std::min(cb.height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(cb.width, x1); ++x) {
        uint32_t p = Pixel(x, y);
        // Text pixels whose blend comes out equal to the background are not counted as ink.
        if (p == bg) continue;
        ++ink.count;
        ink.full += p == fg;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    return ink;
  }

  // Makes a font, draws once and releases it, as a program does that creates its font anew each
  // frame. Returns the height DrawTextA reports, or -1 if no font was made. The rectangle is a
  // copy, so the caller's stays as it was.
  int Draw(const char* text, RECT rect, DWORD format, const LOGFONTA& lf = DemoFont(),
           D3DCOLOR color = kPaleBlue) {
    ID3DXFont* font = nullptr;
    EXPECT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK);
    if (!font) return -1;
    int height = font->DrawTextA(text, -1, &rect, format, color);
    font->Release();
    return height;
  }

  // Rows [first, last] of each band of rows that hold ink, top to bottom.
  std::vector<std::pair<int, int>> InkBands(int height) {
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < height; ++y) {
      if (FindInk(0, y, INT_MAX, y + 1).count == 0) continue;
      // A row directly below the last band extends it, any other opens a new one: ink on rows 3,
      // 4, 5 and 9 gives {3,5} and {9,9}.
      if (!bands.empty() && bands.back().second == y - 1)
        bands.back().second = y;
      else
        bands.push_back({y, y});
    }
    return bands;
  }

  VirtualDevice vd_;
  IDirect3DDevice8* device_ = nullptr;
};

// Runs the demo text once per back buffer depth; the parameter is the desktop depth handed to
// Open.
class DemoTextTest : public FontTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { Open(GetParam()); }
};

TEST_P(DemoTextTest, TwoLinesInTheCornerInPaleBlueAndStateUntouched) {
  // A state the scene leaves behind, which the text must not disturb.
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // A depth test nothing passes and an alpha test that keeps only opaque pixels.
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  // With depth cleared to 0.0, LESS would need a depth below zero, so text that kept this state
  // would not show up at all.
  device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  device_->SetRenderState(D3DRS_ALPHAREF, 0xFF);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX1);
  const DWORD psTokens[] = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF};
  DWORD ps = 0;
  // If the shader cannot be made, ps stays 0 and the test goes on without one; the deletion at the
  // end checks for that.
  if (device_->CreatePixelShader(psTokens, &ps) == D3D_OK) device_->SetPixelShader(ps);
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  device_->SetTexture(0, texture);
  IDirect3DVertexBuffer8* stream = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(80, 0, 0, D3DPOOL_MANAGED, &stream), D3D_OK);
  // 20 bytes is one vertex of the format set above, three floats of position and two of texture
  // coordinates, so the 80-byte buffer holds four.
  device_->SetStreamSource(0, stream, 20);
  // A copy of the whole state, since the reference taken after the draw shows the live one and
  // could not reveal a change by itself.
  d3d8::DeviceState before = dev()->state();

  device_->BeginScene();
  // Two lines of 16 pixels each.
  EXPECT_EQ(Draw(kDemoText, {0, 0, 200, 200}, 0), 32);
  device_->EndScene();

  const d3d8::DeviceState& after = dev()->state();
  EXPECT_EQ(after.pixelShader, before.pixelShader);
  EXPECT_EQ(after.vertexShader, before.vertexShader);
  EXPECT_EQ(std::memcmp(after.renderStates, before.renderStates, sizeof before.renderStates), 0);
  EXPECT_EQ(std::memcmp(after.stageStates, before.stageStates, sizeof before.stageStates), 0);
  EXPECT_EQ(std::memcmp(&after.viewport, &before.viewport, sizeof before.viewport), 0);
  EXPECT_EQ(after.textures[0], before.textures[0]);
  EXPECT_EQ(after.streams[0].buffer, before.streams[0].buffer);
  EXPECT_EQ(after.streams[0].stride, before.streams[0].stride);
  // The device has to let go of both objects first. After that the test's own reference is the
  // last, so a Release that returns 0 shows that the draw kept none.
  device_->SetTexture(0, nullptr);
  device_->SetStreamSource(0, nullptr, 0);
  EXPECT_EQ(texture->Release(), 0u) << "the text kept a reference";
  EXPECT_EQ(stream->Release(), 0u) << "the text kept a reference";

  Ink all = FindInk();
  ASSERT_GT(all.count, 200);
  // Counting again inside the rectangle and getting the same number proves that nothing lies
  // outside it.
  EXPECT_EQ(FindInk(0, 0, 200, 200).count, all.count) << "ink outside the rectangle";
  EXPECT_LT(all.left, 12);  // after one leading space
  EXPECT_LE(all.top, 4);
  EXPECT_LT(all.bottom, 36);
  EXPECT_GT(all.full, 50) << "bold 16 px text has fully covered pixels";
  EXPECT_GT(all.count - all.full, 50) << "and partly covered ones at its edges";

  // Every inked pixel lies between the background and the text colour.
  uint32_t bg = Stored(kBackground), fg = Stored(kPaleBlue);
  for (int y = all.top; y <= all.bottom; ++y)
    for (int x = all.left; x <= all.right; ++x)
      for (int shift = 0; shift < 24; shift += 8) {
        // Each channel is checked by itself, and in either direction, so the test also holds for a
        // text colour darker than the background. A value beyond either end would mean a wrong
        // blend or an overflow.
        int p = (Pixel(x, y) >> shift) & 0xFF, b = (bg >> shift) & 0xFF, f = (fg >> shift) & 0xFF;
        ASSERT_TRUE((p >= b && p <= f) || (p <= b && p >= f)) << x << "," << y;
      }

  // Two bands of ink, one line height apart.
  auto bands = InkBands(60);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_LE(bands[0].second, 16);
  // The second line starts 16 rows below the first; one row of slack allows for letters of
  // different height at the top of each line.
  EXPECT_NEAR(bands[1].first - bands[0].first, 16, 1);
  if (ps) device_->DeletePixelShader(ps);
}

INSTANTIATE_TEST_SUITE_P(BackBufferBits, DemoTextTest, ::testing::Values(32, 16));

TEST_F(FontTest, ClipsToTheRectangleUnlessNoClip) {
  // The rectangles cover a box too small for the text, one partly off the target and one wholly
  // off it, where even DT_NOCLIP leaves no ink to find. The one from INT_MIN to INT_MAX is wider
  // than an int can hold, so centring in it must not rest on a 32-bit width.
  struct Case {
    RECT rect;
    DWORD format;
    bool inkOutside;
  } cases[] = {
      {{10, 5, 60, 12}, 0, false},
      {{10, 5, 60, 12}, DT_NOCLIP, true},
      {{30, 20, 90, 70}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, false},
      {{-40, -6, 100, 100}, 0, false},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, DT_CENTER, false},
      {{5000, 5000, 6000, 6000}, DT_NOCLIP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << " format " << c.format);
    // Ink of the case before would otherwise count as this one's.
    Clear();
    Draw(kDemoText, c.rect, c.format);
    Ink all = FindInk();
    Ink inside = FindInk(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
    // More ink overall than inside the rectangle means some lies outside, which is expected just
    // for DT_NOCLIP on the visible box.
    EXPECT_EQ(all.count > inside.count, c.inkOutside);
  }
  // Something is drawn inside a small rectangle.
  Clear();
  // The comparison above also passes when nothing is drawn at all, so this makes sure that
  // clipping leaves some ink.
  Draw(kDemoText, {10, 5, 60, 12}, 0);
  EXPECT_GT(FindInk().count, 0);
}

TEST_F(FontTest, AlignsAndMeasures) {
  // An empty rectangle away from the origin: measuring must keep its left and top and move the
  // other sides, so bottom becomes 30 + 32 = 62.
  RECT measured = {20, 30, 20, 30};
  ID3DXFont* font = nullptr;
  LOGFONTA lf = DemoFont();
  ASSERT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK);
  EXPECT_EQ(font->DrawTextA(kDemoText, -1, &measured, DT_CALCRECT, kPaleBlue), 32);
  EXPECT_EQ(FindInk().count, 0) << "measuring draws nothing";
  EXPECT_EQ(measured.left, 20);
  EXPECT_EQ(measured.bottom, 62);
  EXPECT_GT(measured.right - measured.left, 100);
  EXPECT_LT(measured.right - measured.left, 200);
  RECT single = {0, 0, 0, 0};
  // DT_SINGLELINE ignores the line feed, which gives one line of 16 and a width greater than that
  // of the wider line alone.
  EXPECT_EQ(font->DrawTextA(kDemoText, -1, &single, DT_CALCRECT | DT_SINGLELINE, kPaleBlue), 16);
  EXPECT_GT(single.right, measured.right - measured.left) << "both lines on one";
  RECT prefix = {0, 0, 0, 0};
  // A count of 6 stops before the line feed, so a single line is measured.
  EXPECT_EQ(font->DrawTextA(kDemoText, 6, &prefix, DT_CALCRECT, kPaleBlue), 16);
  EXPECT_LT(prefix.right, single.right / 3) << "count limits the text";
  font->Release();

  const RECT box = {100, 100, 400, 300};
  // Limits are inclusive while the box's right and bottom are not: right-aligned text may end at
  // 399, and a 16-pixel line at the bottom spans rows 284 to 299. Bottom-aligned text of two lines
  // stays at the top, its 32 rows starting at 100.
  struct Case {
    DWORD format;
    int left, right, top, bottom;  // where the ink may lie (inclusive)
  } cases[] = {
      {DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, 400 - 100, 399, 300 - 16, 299},
      {DT_CENTER | DT_VCENTER | DT_SINGLELINE, 110, 390, 190, 210},
      {DT_BOTTOM, 100, 260, 100, 140},  // several lines: no vertical alignment, as in GDI
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Clear();
    Draw("Hello\nWorld", box, c.format);
    Ink ink = FindInk();
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.left, c.left);
    EXPECT_LE(ink.right, c.right);
    EXPECT_GE(ink.top, c.top);
    EXPECT_LE(ink.bottom, c.bottom);
  }
  Clear();
  Draw("Hello", box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  Ink centred = FindInk();
  // The middle of the box is (100 + 400) / 2 = 250 across and (100 + 300) / 2 = 200 down. The
  // slack is for ink that does not fill its character cells evenly.
  EXPECT_NEAR((centred.left + centred.right) / 2, 250, 2);
  EXPECT_NEAR((centred.top + centred.bottom) / 2, 200, 3);
}

TEST_F(FontTest, WordBreakWrapsAtSpaces) {
  ID3DXFont* font = nullptr;
  LOGFONTA lf = DemoFont();
  ASSERT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK);
  RECT word = {0, 0, 0, 0};
  font->DrawTextA("three", -1, &word, DT_CALCRECT, kPaleBlue);
  // Room for the longest word and two pixels more, too little for a second word beside any of
  // them. Measuring it keeps the cases independent of the font file in use.
  const LONG three = word.right + 2;
  struct Case {
    const char* text;
    LONG width;
    int lines;
  } cases[] = {
      {"one two three four", three, 4},  // no two words fit beside each other
      {"one two three four", 1000, 1},
      {"unbreakable", 10, 1},     // a word wider than the room stays whole
      {"  lead", 10, 1},          // leading spaces are no place to break
      {"one\ntwo three", 60, 3},  // line feeds still break
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RECT r = {50, 50, 50 + c.width, 60};
    // The rectangle is 10 pixels high, less than one line, yet the full height must be reported,
    // for instance 64 for four lines.
    EXPECT_EQ(font->DrawTextA(c.text, -1, &r, DT_CALCRECT | DT_WORDBREAK, kPaleBlue), 16 * c.lines);
    // The width holds as a limit just where spaces did the wrapping. A single unbreakable word may
    // exceed it, and the text with its own line feed is left out.
    if (c.lines > 1 && std::strchr(c.text, '\n') == nullptr) {
      EXPECT_LE(r.right - r.left, c.width);
    }
  }
  RECT box = {50, 50, 50 + three, 200};
  // Drawing must wrap as measuring does and report the same 4 * 16.
  EXPECT_EQ(font->DrawTextA("one two three four", -1, &box, DT_WORDBREAK, kPaleBlue), 64);
  Ink ink = FindInk();
  EXPECT_GE(ink.left, 50);
  EXPECT_LT(ink.right, 50 + three);
  // Three lines end 48 pixels down, so ink below that belongs to the fourth.
  EXPECT_GT(ink.bottom, 50 + 48);
  font->Release();
}

TEST_F(FontTest, UnderlineAndStrikeoutBars) {
  // Spaced letters leave gaps; only a bar makes a row of ink without any.
  auto solidRows = [&](const LOGFONTA& lf) {
    Clear();
    Draw("o  o  o", {10, 10, 300, 100}, 0, lf);
    Ink ink = FindInk();
    std::vector<int> rows;
    // The first and last ink columns are left out, as a bar may be fainter at its ends. With ink
    // from 10 to 60, columns 11 to 59 are searched and a solid row has 49 pixels.
    for (int y = ink.top; y <= ink.bottom; ++y)
      if (FindInk(ink.left + 1, y, ink.right, y + 1).count == ink.right - ink.left - 1)
        rows.push_back(y);
    return std::make_pair(ink, rows);
  };
  // Without a bar no row may be solid; this shows that the gaps are really seen and that the
  // checks below find bars, not letters.
  auto plain = solidRows(DemoFont());
  EXPECT_TRUE(plain.second.empty());
  LOGFONTA under = DemoFont(), strike = DemoFont();
  under.lfUnderline = 1;
  strike.lfStrikeOut = 1;
  auto underlined = solidRows(under);
  ASSERT_FALSE(underlined.second.empty());
  // The letter o has no descender, so the lowest ink of the plain text marks where an underline
  // may begin.
  EXPECT_GT(underlined.second.front(), plain.first.bottom) << "below the letters";
  EXPECT_LT(underlined.second.back(), 10 + 16) << "within the line";
  auto struck = solidRows(strike);
  ASSERT_FALSE(struck.second.empty());
  EXPECT_GT(struck.second.front(), plain.first.top) << "through the letters";
  EXPECT_LT(struck.second.back(), plain.first.bottom);
}

TEST_F(FontTest, DescriptionShapesTheGlyphs) {
  // A positive height is that of the whole line, so 16 gives exactly 16. A negative one asks for
  // the height of the characters without internal leading, which makes the line somewhat taller:
  // 17 to 19 for -16. Zero picks a default, here 12.
  struct Case {
    LONG height;
    int lineLow, lineHigh;
  } heights[] = {{16, 16, 16}, {40, 40, 40}, {0, 12, 12}, {-16, 17, 19}};
  for (const Case& c : heights) {
    LOGFONTA lf = DemoFont();
    lf.lfHeight = c.height;
    RECT r = {0, 0, 0, 0};
    ID3DXFont* font = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK);
    int h = font->DrawTextA("Hg", -1, &r, DT_CALCRECT, kPaleBlue);
    EXPECT_GE(h, c.lineLow) << c.height;
    EXPECT_LE(h, c.lineHigh) << c.height;
    font->Release();
  }

  auto inkOf = [&](LOGFONTA lf, D3DCOLOR color = kPaleBlue) {
    Clear();
    Draw("HHHH", {0, 0, 300, 100}, 0, lf, color);
    return FindInk(0, 0, INT_MAX, INT_MAX, color);
  };
  LOGFONTA big = DemoFont();
  big.lfHeight = 32;
  Ink h16 = inkOf(DemoFont()), h32 = inkOf(big);
  // Twice the height should give letters twice as tall; a tenth either way allows for rounding to
  // whole pixels.
  double ratio = double(h32.height()) / h16.height();
  EXPECT_GT(ratio, 1.8);
  EXPECT_LT(ratio, 2.2);

  // A width stretches the glyphs sideways only.
  LOGFONTA narrow = DemoFont(), wide = DemoFont();
  narrow.lfWidth = 6;
  wide.lfWidth = 12;
  Ink thin = inkOf(narrow), stretched = inkOf(wide);
  // Width 12 against 6 doubles the ink sideways, while the two checks that follow hold the height
  // to that of the unstretched font.
  EXPECT_NEAR(double(stretched.width()) / thin.width(), 2.0, 0.2);
  EXPECT_NEAR(stretched.height(), h16.height(), 1);
  EXPECT_NEAR(thin.height(), h16.height(), 1);

  LOGFONTA normal = DemoFont();
  normal.lfWeight = FW_NORMAL;
  // Bold must have over a quarter more fully covered pixels: against 100 in the normal weight it
  // needs at least 126.
  EXPECT_GT(h16.full, inkOf(normal).full * 5 / 4) << "bold is heavier";

  LOGFONTA mono = DemoFont();
  mono.lfQuality = NONANTIALIASED_QUALITY;
  Ink m = inkOf(mono);
  EXPECT_GT(m.count, 0);
  EXPECT_EQ(m.full, m.count) << "no partial coverage without antialiasing";
  EXPECT_LT(h16.full, h16.count) << "antialiased edges";

  // Alpha scales coverage: half-transparent red over blue gives, where the
  // glyph covers fully, 255 * 128/255 red and 255 * 127/255 blue, rounded.
  Clear(0xFF0000FF);
  Draw("HHHH", {0, 0, 300, 100}, 0, DemoFont(), 0x80FF0000);
  uint32_t reddest = 0;
  int halfway = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) {
      uint32_t p = Pixel(x, y) & 0xFFFFFF;
      // The mask has removed the top byte, so the shift leaves red alone.
      reddest = std::max(reddest, p >> 16);
      halfway += p == 0x80007F;
    }
  // More than 128 would mean a pixel blended twice: a second pass of the same colour brings red to
  // about 192.
  EXPECT_EQ(reddest, 128u);
  EXPECT_GT(halfway, 20);
}

TEST_F(FontTest, FailsCleanlyWithoutFonts) {
  LOGFONTA lf = DemoFont();
  // A pointer that is not null to begin with, so that finding null afterwards proves the failing
  // call wrote it.
  ID3DXFont* font = reinterpret_cast<ID3DXFont*>(this);
  EXPECT_LT(D3DXCreateFontIndirect(nullptr, &lf, &font), 0);
  EXPECT_EQ(font, nullptr);
  EXPECT_LT(D3DXCreateFontIndirect(device_, nullptr, &font), 0);
  EXPECT_LT(D3DXCreateFontIndirect(device_, &lf, nullptr), 0);

  // INT_MIN has no positive counterpart in 32 bits, so taking its magnitude carelessly would leave
  // it negative and slip under an upper limit.
  for (LONG height : {INT_MIN, -100000, 100000}) {
    LOGFONTA huge = DemoFont();
    huge.lfHeight = height;
    EXPECT_LT(D3DXCreateFontIndirect(device_, &huge, &font), 0) << height;
    EXPECT_EQ(font, nullptr);
  }

  std::string dir = testing::TempDir() + "grass_no_fonts";
  std::string command = "mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Taken before the failing calls, to show below that they leave no object behind.
  int live = d3d8::LiveObjectCount();
  {
    // The cache is shared by all threads, so the directory is switched under its mutex. The braces
    // release it before any font is created.
    std::lock_guard<std::mutex> lock(d3dx8::FontCacheMutex());
    d3dx8::FontUseDirectoryForTesting(dir.c_str());
  }
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    font = reinterpret_cast<ID3DXFont*>(this);
    // Checks in this stretch let the test run on after a failure, so the directory is put back and
    // later tests find their fonts.
    EXPECT_LT(D3DXCreateFontIndirect(device_, &lf, &font), 0);
    EXPECT_EQ(font, nullptr);
  }
  std::string said = testing::internal::GetCapturedStderr();
  {
    std::lock_guard<std::mutex> lock(d3dx8::FontCacheMutex());
    d3dx8::FontUseDirectoryForTesting(nullptr);
  }
  // One line of ours (fontconfig may add its own about the empty directory).
  int reasons = 0;
  // Three failed calls in a row must give their reason once, not three times. Each search resumes
  // one character past the last match.
  for (size_t at = said.find("D3DXCreateFontIndirect"); at != std::string::npos;
       at = said.find("D3DXCreateFontIndirect", at + 1))
    ++reasons;
  EXPECT_EQ(reasons, 1) << said;
  EXPECT_NE(said.find("\"Arial\""), std::string::npos) << said;
  EXPECT_EQ(d3d8::LiveObjectCount(), live);

  ASSERT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK) << "fonts are back";
  LOGFONTA back;
  EXPECT_EQ(font->GetLogFont(&back), D3D_OK);
  // The description must come back byte for byte, including the part of the name field behind its
  // terminator.
  EXPECT_EQ(std::memcmp(&back, &lf, sizeof lf), 0);
  EXPECT_EQ(font->End(), D3DERR_INVALIDCALL) << "End without Begin";
  EXPECT_EQ(font->Begin(), D3D_OK);
  EXPECT_EQ(font->End(), D3D_OK);
  RECT r = {0, 0, 10, 10};
  EXPECT_EQ(font->DrawTextA(nullptr, -1, &r, 0, kPaleBlue), 0);
  EXPECT_EQ(font->DrawTextA("x", -1, nullptr, 0, kPaleBlue), 0);
  font->Release();
}

// Threads drawing on their own devices share the cache; each still gets the
// picture one thread alone gets.
TEST_F(FontTest, ThreadsShareTheCache) {
  // Copies the raw bytes of the top 40 rows, enough for the two lines of 16.
  auto snapshot = [](IDirect3DDevice8* device) {
    d3d8::ColorBuffer cb = static_cast<d3d8::Device*>(device)->backBuffer();
    return std::vector<uint8_t>(cb.bits, cb.bits + static_cast<size_t>(cb.pitch) * 40);
  };
  // Writes the background straight into memory, four bytes a pixel, which is why the devices used
  // here must have 32-bit back buffers.
  auto fill = [](IDirect3DDevice8* device) {
    d3d8::ColorBuffer cb = static_cast<d3d8::Device*>(device)->backBuffer();
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < cb.width; ++x)
        std::memcpy(cb.bits + static_cast<size_t>(y) * cb.pitch + 4 * x, &kBackground, 4);
  };
  fill(device_);
  Draw(kDemoText, {0, 0, 200, 200}, 0);
  // The picture from one thread, taken before any other starts, is the reference for all of them.
  const std::vector<uint8_t> expected = snapshot(device_);

  std::vector<IDirect3DDevice8*> devices(4, nullptr);
  for (auto& device : devices) {
    device = vd_.CreateDevice(0, 0, D3DFMT_X8R8G8B8);
    ASSERT_NE(device, nullptr);
  }
  // One counter per thread, so no two threads write to the same element and no lock is needed; the
  // checks are made after the join.
  std::vector<int> mismatches(devices.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < devices.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        LOGFONTA lf = DemoFont();
        // Two rounds in three draw the demo size and are compared. The rest use heights from 10 to
        // 49: thread 2 in round 4 asks for 10 + (14 + 4) % 40 = 28.
        bool demo = i % 3 != 1;
        // Other sizes make the threads add and evict cache entries under each other.
        if (!demo) lf.lfHeight = 10 + static_cast<LONG>(t * 7 + i) % 40;
        ID3DXFont* font = nullptr;
        // A font that could not be made counts as a mismatch, and the thread carries on with its
        // next round.
        if (FAILED(D3DXCreateFontIndirect(devices[t], &lf, &font))) {
          ++mismatches[t];
          continue;
        }
        // Text blends with what is already there, so a comparison with the reference needs a fresh
        // background each time.
        fill(devices[t]);
        RECT rect = {0, 0, 200, 200};
        font->DrawTextA(kDemoText, -1, &rect, 0, kPaleBlue);
        font->Release();
        if (demo && snapshot(devices[t]) != expected) ++mismatches[t];
      }
    });
  // Joining comes first because the threads still write their counters and draw on the devices
  // released below.
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < devices.size(); ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    devices[t]->Release();
  }
}

// At the size limit a single glyph outgrows the glyph budget; a draw still
// renders each of its glyphs once, and drawing the same text again renders
// none.
TEST_F(FontTest, HugeFontKeepsTheGlyphsOfADraw) {
  // Reads the running total under the cache's mutex. The total is not reset here, so the tests
  // look at differences.
  auto renders = [] {
    std::lock_guard<std::mutex> lock(d3dx8::FontCacheMutex());
    return d3dx8::FontGetCacheStats().glyphRenders;
  };
  LOGFONTA lf = DemoFont();
  // The largest height used in these tests that must still work; 100000 is refused elsewhere.
  lf.lfHeight = 4096;
  ID3DXFont* font = nullptr;
  ASSERT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK);
  // The l's stem crosses the top of the target.
  RECT rect = {0, -1000, 1000, 200};
  size_t before = renders();
  font->DrawTextA("lWl", -1, &rect, 0, kPaleBlue);
  // Three characters but two different glyphs: the second l must find the first one's rendering
  // still there, although W came in between.
  EXPECT_EQ(renders() - before, 2u) << "l and W, once each";
  font->DrawTextA("lWl", -1, &rect, 0, kPaleBlue);
  EXPECT_EQ(renders() - before, 2u) << "the second draw rendered glyphs again";
  EXPECT_GT(FindInk().count, 1000) << "the glyphs were drawn";
  font->Release();

  // Within the budget, glyphs stay across draws of other text.
  lf = DemoFont();
  ASSERT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK);
  // Letters no other text here uses, so the second draw renders a new one.
  font->DrawTextA("\xC0\xC1", -1, &rect, 0, kPaleBlue);
  // Another text in between gives the cache a reason to drop the first two glyphs, which it must
  // not do while they fit the budget.
  font->DrawTextA("\xC2", -1, &rect, 0, kPaleBlue);
  // Taken after all three glyphs have been rendered, so that any rise from here on is a glyph
  // rendered again.
  before = renders();
  font->DrawTextA("\xC0\xC1", -1, &rect, 0, kPaleBlue);
  EXPECT_EQ(renders(), before);
  font->Release();
}

TEST_F(FontTest, ManyFramesStayBounded) {
  // One worker: the text's small draws are quickest on the calling thread.
  Close();
  // The count is in force while the device is created and set back to 0 right after, so other
  // tests are not affected.
  gpu::SetWorkerThreadCount(1);
  Open(32);
  gpu::SetWorkerThreadCount(0);
  // Counted with the new device open and no font alive, the same situation as after the loop.
  int live = d3d8::LiveObjectCount();
  auto stats = [] {
    std::lock_guard<std::mutex> lock(d3dx8::FontCacheMutex());
    return d3dx8::FontGetCacheStats();
  };
  d3dx8::FontCacheStats half{};
  const int kFrames = 10000;
  for (int i = 0; i < kFrames; ++i) {
    LOGFONTA lf = DemoFont();
    // Every tenth frame asks for a size not asked for before, of more than
    // any cache keeps, so every cache fills and must let go.
    if (i % 10 == 9) {
      // Height and width together give 1000 different sizes, heights 6 to 205 with widths 0, 3, 6,
      // 9 and 12. Frame 4129 has i / 10 = 412, so height 6 + 12 = 18 and width 2 * 3 = 6; dividing
      // before multiplying is what keeps the width constant for 200 sizes.
      lf.lfHeight = 6 + (i / 10) % 200;
      lf.lfWidth = (i / 10) / 200 * 3;
    }
    ID3DXFont* font = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirect(device_, &lf, &font), D3D_OK);
    RECT rect = {0, 0, 200, 200};
    font->DrawTextA(kDemoText, -1, &rect, 0, kPaleBlue);
    font->Release();
    // By now 500 different sizes have been asked for, which should have filled the caches; the 500
    // still to come must not make them grow.
    if (i == kFrames / 2) half = stats();
  }
  d3dx8::FontCacheStats end = stats();
  EXPECT_EQ(d3d8::LiveObjectCount(), live);
  // Guards against counts that stay at zero, with which the comparisons below would pass without
  // showing anything.
  EXPECT_GT(half.lookups, 1u);
  EXPECT_LE(end.lookups, half.lookups);
  EXPECT_LE(end.instances, half.instances);
  EXPECT_LE(end.faces, half.faces);
}

}  // namespace
