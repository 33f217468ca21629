// PNG decoding through libpng. libpng reports errors by longjmp, so the two
// functions that arm setjmp hold only plain data: every C++ object with a
// destructor lives in the caller, above the jump target.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "image_decode.h"

namespace d3dx8 {
namespace {

struct PngReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[160] = {};
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  bool hasAlpha = false;
};

void OnPngError(png_structp png, png_const_charp text) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "decoding failed");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}  // benign chunk complaints

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->pos) png_error(png, "file is truncated");
  std::memcpy(out, reader->data + reader->pos, count);
  reader->pos += count;
}

// Reads the chunks up to the image data. Returns false on a libpng error.
bool ReadHeader(PngReader* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_read_fn(r->png, r, ReadFromMemory);
  png_read_info(r->png, r->info);
  int interlace = 0;
  png_get_IHDR(r->png, r->info, &r->width, &r->height, &r->bitDepth, &r->colorType, &interlace,
               nullptr, nullptr);
  r->hasAlpha = (r->colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                png_get_valid(r->png, r->info, PNG_INFO_tRNS) != 0;
  return true;
}

// Sets up conversion to 8-bit B, G, R, A bytes (little-endian A8R8G8B8) and
// reads every row, then the chunks after the image data.
bool ReadPixels(PngReader* r, png_bytep* rows) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_expand(r->png);  // palette, low bit depths and tRNS to 8-bit channels
  png_set_scale_16(r->png);
  png_set_gray_to_rgb(r->png);
  png_set_bgr(r->png);
  if (!r->hasAlpha) png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  if (png_get_rowbytes(r->png, r->info) != static_cast<size_t>(r->width) * 4)
    png_error(r->png, "unexpected pixel layout");
  png_read_image(r->png, rows);
  png_read_end(r->png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, DecodedImage* image, std::string* error) {
  *image = DecodedImage();
  PngReader r;
  r.data = data;
  r.size = size;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, OnPngError, OnPngWarning);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.png || !r.info) {
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    *error = "out of memory";
    return false;
  }

  std::vector<png_bytep> rows;
  bool ok = ReadHeader(&r);
  if (ok && (r.width > kMaxImageSide || r.height > kMaxImageSide)) {
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    *error = TooLargeMessage(r.width, r.height);
    return false;
  }
  if (ok) {
    image->width = r.width;
    image->height = r.height;
    image->hasAlpha = r.hasAlpha;
    image->argb.assign(static_cast<size_t>(r.width) * r.height, 0);
    rows.resize(r.height);
    for (png_uint_32 y = 0; y < r.height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(image->argb.data() + static_cast<size_t>(y) * r.width);
    ok = ReadPixels(&r, rows.data());
  }
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  if (!ok) {
    *image = DecodedImage();
    *error = std::string("corrupt PNG: ") + r.message;
    return false;
  }
  return true;
}

}  // namespace d3dx8
