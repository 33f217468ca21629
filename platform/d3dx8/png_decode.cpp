// PNG decoding through libpng. libpng reports errors by longjmp, so the two
// functions that arm setjmp hold only plain data: every C++ object with a
// destructor lives in the caller, above the jump target.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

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
  bool outOfMemory = false;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  bool hasAlpha = false;

  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

void OnPngError(png_structp png, png_const_charp text) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "decoding failed");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}  // benign chunk complaints

// libpng's blocks come from operator new like the rest of ours; running out
// is noted, as libpng's own error then only says which allocation failed.
png_voidp OnPngMalloc(png_structp png, png_alloc_size_t size) {
  void* block = ::operator new(size, std::nothrow);
  if (!block) static_cast<PngReader*>(png_get_mem_ptr(png))->outOfMemory = true;
  return block;
}

void OnPngFree(png_structp, png_voidp block) { ::operator delete(block); }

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
// reads every row of every pass into the surface, then the chunks after the
// image data.
bool ReadPixels(PngReader* r, const Surface* into) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_expand(r->png);  // palette, low bit depths and tRNS to 8-bit channels
  png_set_scale_16(r->png);
  png_set_gray_to_rgb(r->png);
  png_set_bgr(r->png);
  if (!r->hasAlpha) png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
  int passes = png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  if (png_get_rowbytes(r->png, r->info) != static_cast<size_t>(r->width) * 4)
    png_error(r->png, "unexpected pixel layout");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < r->height; ++y)
      png_read_row(r->png, reinterpret_cast<png_bytep>(into->Row(y)), nullptr);
  png_read_end(r->png, nullptr);
  return true;
}

HRESULT Failed(const PngReader& r, std::string* error) {
  if (r.outOfMemory) return E_OUTOFMEMORY;
  *error = std::string("corrupt PNG: ") + r.message;
  return D3DXERR_INVALIDDATA;
}

}  // namespace

HRESULT DecodePng(const uint8_t* data, size_t size, ImageInfo* info, const Surface* into,
                  std::string* error) {
  PngReader r;
  r.data = data;
  r.size = size;
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r, OnPngError, OnPngWarning, &r,
                                   OnPngMalloc, OnPngFree);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.png || !r.info) return E_OUTOFMEMORY;

  if (!ReadHeader(&r)) return Failed(r, error);
  if (r.width > kMaxImageSide || r.height > kMaxImageSide) {
    *error = TooLargeMessage(r.width, r.height);
    return D3DXERR_INVALIDDATA;
  }
  *info = {r.width, r.height, r.hasAlpha};
  if (into && (into->width != r.width || into->height != r.height)) return E_INVALIDARG;
  if (into && !ReadPixels(&r, into)) return Failed(r, error);
  return D3D_OK;
}

}  // namespace d3dx8
