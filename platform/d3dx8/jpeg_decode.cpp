// JPEG decoding through libjpeg. libjpeg reports errors by longjmp, so the two
// functions that arm setjmp hold only plain data: every C++ object with a
// destructor lives in the caller, above the jump target.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>

#include "image_decode.h"

namespace d3dx8 {
namespace {

// Real progressive files have around ten scans; a crafted one can have
// thousands, each a full pass over the coefficients.
constexpr int kMaxScans = 500;

struct JpegReader {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  bool created = false;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

JpegReader* ReaderOf(j_common_ptr cinfo) {
  // errors is the second member; cinfo->err points at it.
  return reinterpret_cast<JpegReader*>(reinterpret_cast<char*>(cinfo->err) -
                                       offsetof(JpegReader, errors));
}

void OnJpegError(j_common_ptr cinfo) {
  JpegReader* reader = ReaderOf(cinfo);
  cinfo->err->format_message(cinfo, reader->message);
  longjmp(reader->jump, 1);
}

// Warnings mean damaged data (a truncated file decodes as grey padding), so
// the first one is kept and the decode is failed afterwards.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  JpegReader* reader = ReaderOf(cinfo);
  if (reader->warnings++ == 0) cinfo->err->format_message(cinfo, reader->message);
}

void OnJpegOutput(j_common_ptr) {}

void OnJpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  JpegReader* reader = ReaderOf(cinfo);
  std::snprintf(reader->message, sizeof reader->message, "more than %d scans", kMaxScans);
  longjmp(reader->jump, 1);
}

bool ReadHeader(JpegReader* r, const uint8_t* data, size_t size) {
  if (setjmp(r->jump)) return false;
  jpeg_create_decompress(&r->cinfo);
  r->created = true;
  r->progress.progress_monitor = OnJpegProgress;
  r->cinfo.progress = &r->progress;
  jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&r->cinfo, TRUE);
  return true;
}

// Decodes every scanline as B, G, R, A bytes (little-endian X8R8G8B8).
bool ReadPixels(JpegReader* r, uint8_t* pixels) {
  if (setjmp(r->jump)) return false;
  r->cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&r->cinfo);
  if (r->cinfo.output_components != 4) {
    std::snprintf(r->message, sizeof r->message, "unsupported colour conversion");
    return false;
  }
  size_t pitch = static_cast<size_t>(r->cinfo.output_width) * 4;
  while (r->cinfo.output_scanline < r->cinfo.output_height) {
    JSAMPROW row = pixels + pitch * r->cinfo.output_scanline;
    jpeg_read_scanlines(&r->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&r->cinfo);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* image, std::string* error) {
  *image = DecodedImage();
  JpegReader r;
  r.cinfo.err = jpeg_std_error(&r.errors);
  r.errors.error_exit = OnJpegError;
  r.errors.emit_message = OnJpegMessage;
  r.errors.output_message = OnJpegOutput;

  bool ok = ReadHeader(&r, data, size) && r.warnings == 0;
  std::string reason;
  if (ok) {
    JDIMENSION w = r.cinfo.image_width, h = r.cinfo.image_height;
    if (w > kMaxImageSide || h > kMaxImageSide) {
      reason = TooLargeMessage(w, h);
      ok = false;
    } else if (r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK) {
      reason = "CMYK JPEG images are not supported";
      ok = false;
    } else {
      image->width = w;
      image->height = h;
      image->hasAlpha = false;
      image->argb.assign(static_cast<size_t>(w) * h, 0);
      ok = ReadPixels(&r, reinterpret_cast<uint8_t*>(image->argb.data())) && r.warnings == 0;
    }
  }
  if (r.created) jpeg_destroy_decompress(&r.cinfo);
  if (!ok) {
    *image = DecodedImage();
    *error = reason.empty() ? std::string("corrupt JPEG: ") + r.message : reason;
    return false;
  }
  return true;
}

}  // namespace d3dx8
