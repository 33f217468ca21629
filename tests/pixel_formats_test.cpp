// Every texture format's pixels: a colour packed into the format and read
// back keeps what the format holds of it, at the format's precision.
#include "platform/common/pixel_formats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PixelFormats, EachTextureFormatPacksWhatItReadsBack) {
  struct Case {
    D3DFORMAT format;
    uint32_t read;  // of 0x80C04020 packed
  };
  // Luminance (192 * 77 + 64 * 150 + 32 * 29 + 128) >> 8 = 0x63.
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 0x80C04020}, {D3DFMT_X8R8G8B8, 0xFFC04020}, {D3DFMT_R5G6B5, 0xFFC64121},
      {D3DFMT_X1R5G5B5, 0xFFC64221}, {D3DFMT_A1R5G5B5, 0xFFC64221}, {D3DFMT_A4R4G4B4, 0x88CC4422},
      {D3DFMT_A8, 0x80000000},       {D3DFMT_L8, 0xFF636363},       {D3DFMT_A8L8, 0x80636363},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(formats::IsTextureFormat(c.format)) << c.format;
    // The second pixel of a row, so a wrong size shows too.
    uint8_t row[8] = {};
    const uint32_t packed = formats::PackArgb(c.format, 0x80C04020);
    std::memcpy(row + formats::BytesPerPixel(c.format), &packed, formats::BytesPerPixel(c.format));
    EXPECT_EQ(formats::ReadPixelArgb(c.format, row, 1), c.read) << c.format;
  }
  EXPECT_FALSE(formats::IsTextureFormat(D3DFMT_D16));
  EXPECT_FALSE(formats::IsTextureFormat(D3DFMT_UNKNOWN));
}

}  // namespace
