// The pixels of the texture loader's fixture images: grass-media-gen draws
// them into tests/fixtures and the tests expect them back.
#pragma once

#include <cstdint>

namespace fixture_pixels {

// A 4x4 image, rows top to bottom, as 0xRRGGBB, an alpha per pixel for the
// types that carry one, and the 1-bit image's bits.
inline constexpr uint32_t kRgb[16] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,  //
                                      0x000000, 0x808080, 0x123456, 0xFEDCBA,  //
                                      0x7F3F1F, 0x1F7F3F, 0x3F1F7F, 0xC0C0C0,  //
                                      0x010203, 0xFDFEFF, 0x804000, 0x004080};
inline constexpr uint8_t kAlpha[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x40, 0x80, 0xC0,
                                       0xFF, 0x01, 0xFE, 0x7F, 0xFF, 0xFF, 0x00, 0xFF};
inline constexpr uint8_t kBits[16] = {1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
// The grey images' pixel i, rising in even steps from black to white.
constexpr uint8_t Grey(int i) { return static_cast<uint8_t>(i * 17); }

// The JPEG images: four flat 8x8 blocks of a 16x16 image, left to right and
// top to bottom, so the decoded colours come back nearly exact.
inline constexpr uint32_t kBlocks[4] = {0xC04020, 0x20A060, 0x4060C0, 0xE0E0E0};
inline constexpr uint8_t kGreyBlocks[4] = {0x20, 0x60, 0xA0, 0xE0};

}  // namespace fixture_pixels
