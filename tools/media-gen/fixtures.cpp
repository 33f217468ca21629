// Tiny images with known pixels for the texture loader's tests, one per PNG
// colour type and depth and JPEG flavour, plus damaged files derived from
// them. Their colours are tests/fixture_pixels.h's, which the tests expect back.
#include <png.h>
#include <zlib.h>

#include <cstdint>

#include "../../tests/fixture_pixels.h"
#include "image_writers.h"

namespace {

using namespace fixture_pixels;

uint8_t Channel(uint32_t rgb, int c) { return static_cast<uint8_t>(rgb >> (16 - 8 * c)); }

PngImage Base(int colorType, int width = 4, int height = 4) {
  PngImage s;
  s.width = width;
  s.height = height;
  s.colorType = colorType;
  return s;
}

// The 4x4 colours cropped to width x height (columns and rows from the top left).
PngImage Rgba(int width, int height, bool alpha) {
  PngImage s = Base(alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int i = y * 4 + x;
      for (int c = 0; c < 3; ++c) s.samples.push_back(Channel(kRgb[i], c));
      if (alpha) s.samples.push_back(kAlpha[i]);
    }
  return s;
}

void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  auto be32 = [out](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
  };
  be32(static_cast<uint32_t>(data.size()));
  size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  be32(
      static_cast<uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(out->size() - start))));
}

// A well-formed PNG whose header claims side x side RGBA pixels, with the
// data of one row.
std::vector<uint8_t> ClaimingPng(uint32_t side) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  for (int i = 0; i < 2; ++i)
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(side >> s));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PutChunk(&out, "IHDR", ihdr);
  uint8_t row[5] = {0, 0, 0, 0, 0};
  uLongf size = compressBound(sizeof row);
  std::vector<uint8_t> idat(size);
  compress(idat.data(), &size, row, sizeof row);
  idat.resize(size);
  PutChunk(&out, "IDAT", idat);
  PutChunk(&out, "IEND", {});
  return out;
}

JpegImage Blocks(int components, bool progressive) {
  JpegImage s;
  s.width = s.height = 16;
  s.components = components;
  s.quality = 95;
  s.progressive = progressive;
  s.fullChroma = true;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int b = (y / 8) * 2 + x / 8;
      if (components == 1)
        s.samples.push_back(kGreyBlocks[b]);
      else
        for (int c = 0; c < 3; ++c) s.samples.push_back(Channel(kBlocks[b], c));
    }
  return s;
}

void RgbFixtures(ImageFolder* out) {
  out->Png("rgb.png", Rgba(4, 4, false));
  out->Png("rgba.png", Rgba(4, 4, true));
  PngImage interlaced = Rgba(4, 4, true);
  interlaced.interlaced = true;
  out->Png("rgba_interlaced.png", interlaced);
  out->Png("odd_3x2.png", Rgba(3, 2, true));
  out->Png("column_1x4.png", Rgba(1, 4, false));
}

void PaletteFixtures(ImageFolder* out) {
  PngImage palette = Base(PNG_COLOR_TYPE_PALETTE), paletteAlpha = Base(PNG_COLOR_TYPE_PALETTE);
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) palette.palette.push_back(Channel(kRgb[i], c));
    palette.samples.push_back(static_cast<uint8_t>(i));
  }
  out->Png("palette.png", palette);
  paletteAlpha.palette = palette.palette;
  paletteAlpha.samples = palette.samples;
  paletteAlpha.paletteAlpha.assign(kAlpha, kAlpha + 16);
  paletteAlpha.bitDepth = 4;
  out->Png("palette_trns.png", paletteAlpha);
}

// Grey at three depths, and 16 bits a sample.
void DepthFixtures(ImageFolder* out) {
  PngImage grey = Base(PNG_COLOR_TYPE_GRAY), greyAlpha = Base(PNG_COLOR_TYPE_GRAY_ALPHA);
  PngImage bits = Base(PNG_COLOR_TYPE_GRAY), rgba16 = Base(PNG_COLOR_TYPE_RGB_ALPHA);
  bits.bitDepth = 1;
  rgba16.bitDepth = 16;
  for (int i = 0; i < 16; ++i) {
    grey.samples.push_back(Grey(i));
    greyAlpha.samples.push_back(Grey(i));
    greyAlpha.samples.push_back(kAlpha[i]);
    bits.samples.push_back(kBits[i]);
    for (int c = 0; c < 4; ++c) {
      // Off the exact 8-bit multiples, so the 16-to-8 reduction must round.
      uint32_t v = c < 3 ? Channel(kRgb[i], c) : kAlpha[i];
      uint32_t wide = v * 257 + (v < 128 ? 100 : 0) - (v >= 128 ? 100 : 0);
      rgba16.samples.push_back(static_cast<uint8_t>(wide >> 8));
      rgba16.samples.push_back(static_cast<uint8_t>(wide));
    }
  }
  out->Png("grey.png", grey);
  out->Png("grey_alpha.png", greyAlpha);
  out->Png("grey_1bit.png", bits);
  out->Png("rgba16.png", rgba16);
}

void JpegFixtures(ImageFolder* out) {
  out->Jpeg("baseline.jpg", Blocks(3, false));
  out->Jpeg("progressive.jpg", Blocks(3, true));
  out->Jpeg("grey.jpg", Blocks(1, false));
  JpegImage manyScans = Blocks(3, false);
  manyScans.manyScans = true;
  out->Jpeg("many_scans.jpg", manyScans);
}

// Damaged and misleading files, from the good ones written before.
void DamagedFixtures(ImageFolder* out) {
  std::vector<uint8_t> png = out->Read("rgba.png"), jpeg = out->Read("baseline.jpg");
  if (!out->ok()) return;
  out->Bytes("png_named.jpg", png);
  out->Bytes("empty.png", {});
  out->Bytes("truncated.png", std::vector<uint8_t>(png.begin(), png.begin() + png.size() * 2 / 3));
  out->Bytes("truncated.jpg",
             std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3));
  std::vector<uint8_t> corrupt = png;
  corrupt[corrupt.size() - 20] ^= 0x5A;  // inside the image data: its checksum fails
  out->Bytes("bad_crc.png", corrupt);
  Rng rng(7);
  std::vector<uint8_t> garbage(64);
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng.Next());
  out->Bytes("garbage.png", garbage);
  out->Bytes("huge.png", ClaimingPng(100000));
  // As large as a texture may be: the pixels need 256 MB, the file 74 bytes.
  out->Bytes("claims_8192.png", ClaimingPng(8192));
  // The frame header's height and width follow its marker, length and precision.
  std::vector<uint8_t> hugeJpeg = jpeg;
  for (size_t i = 0; i + 9 < hugeJpeg.size(); ++i)
    if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
      hugeJpeg[i + 5] = 0xEA, hugeJpeg[i + 6] = 0x60, hugeJpeg[i + 7] = 0xEA,
                   hugeJpeg[i + 8] = 0x60;
      break;
    }
  out->Bytes("huge.jpg", hugeJpeg);
}

}  // namespace

void MakeFixtures(ImageFolder* out) {
  RgbFixtures(out);
  PaletteFixtures(out);
  DepthFixtures(out);
  JpegFixtures(out);
  DamagedFixtures(out);
}
