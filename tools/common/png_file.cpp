/*
 * Encodes a PngImage with libpng into an OutputFile. WritePngFile checks the sample count, builds
 * row pointers and opens the output, then WriteRows drives libpng, which calls back into OnWrite
 * for each piece of data. A PngSink carries the stream in and the failure out: errors leave libpng
 * by longjmp to WriteRows, and WritePngFile hands them to the OutputFile, which discards the
 * unfinished file.
 */
#include "png_file.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// What libpng's callbacks share with the writer. Plain data only: libpng
// leaves through longjmp, which must not pass anything with a destructor.
struct PngSink {
  std::FILE* file;
  int errorNumber;     // errno of a failed write, else 0
  char message[200];   // libpng's own text for any other failure
};

PngSink* SinkOf(png_structp png) { return static_cast<PngSink*>(png_get_error_ptr(png)); }

// libpng requires that an error handler does not return, hence the jump. The first message is
// kept.
void OnError(png_structp png, png_const_charp text) {
  PngSink* sink = SinkOf(png);
  if (!sink->message[0]) std::snprintf(sink->message, sizeof sink->message, "libpng: %s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, size_t size) {
  PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, sink->file) != size) {
    sink->errorNumber = errno;
    // Ends in OnError, so control does not come back here; the saved errno later takes precedence
    // over this text.
    png_error(png, "write failed");
  }
}

// Nothing to do, as OutputFile::Commit flushes the stream.
void OnFlush(png_structp) {}

void SetHeader(png_structp png, png_infop info, const PngImage* img) {
  png_set_IHDR(png, info, img->width, img->height, img->bitDepth, img->colorType,
               img->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!img->palette.empty()) {
    png_color colors[256];
    int count = static_cast<int>(img->palette.size() / 3);
    for (int i = 0; i < count; ++i)
      colors[i] = {img->palette[3 * i], img->palette[3 * i + 1], img->palette[3 * i + 2]};
    png_set_PLTE(png, info, colors, count);
  }
  if (!img->paletteAlpha.empty())
    png_set_tRNS(png, info, img->paletteAlpha.data(), static_cast<int>(img->paletteAlpha.size()),
                 nullptr);
}

// Every local here is plain data, so libpng's longjmp back to the setjmp
// skips no destructor; the caller owns the row pointers.
bool WriteRows(PngSink* sink, const PngImage* img, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  // Returns 0 when first called and 1 when OnError jumps back, so any libpng failure below ends in
  // this cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, OnWrite, OnFlush);
  SetHeader(png, info, img);
  png_write_info(png, info);
  // Samples arrive one per byte; libpng packs them, so four 4-bit samples take two bytes in the
  // file.
  if (img->bitDepth < 8) png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
  }
}

}  // namespace

bool WritePngFile(const std::string& path, const PngImage& img, std::string* error) {
  // Bytes per row: 100 RGB pixels at 16 bits give 100 * 3 * 2 = 600.
  size_t pitch = static_cast<size_t>(img.width) * Channels(img.colorType) *
                 (img.bitDepth == 16 ? 2 : 1);
  // The row pointers below rely on this exact size. A mismatch returns before Open, leaving an
  // existing file at path as it was.
  if (img.samples.size() != pitch * img.height) {
    *error = "cannot write " + path + ": the image's samples do not fill it";
    return false;
  }
  std::vector<png_bytep> rows(img.height);
  for (int y = 0; y < img.height; ++y)
    rows[y] = const_cast<png_bytep>(img.samples.data() + pitch * y);
  OutputFile out;
  if (out.Open(path)) {
    PngSink sink{out.stream(), 0, ""};
    if (!WriteRows(&sink, &img, rows.data())) out.Fail(sink.errorNumber, sink.message);
    // Also runs after a failure, where it closes the stream and removes the temporary instead of
    // renaming it.
    out.Commit();
  }
  *error = out.error();
  return !out.failed();
}
