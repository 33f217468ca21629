// JPEG decoding through libjpeg. libjpeg reports errors by longjmp, so the two
// functions that arm setjmp hold only plain data: every C++ object with a
// destructor lives in the caller, above the jump target.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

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
  bool outOfMemory = false;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};

  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegReader* ReaderOf(j_common_ptr cinfo) {
  // errors is the second member; cinfo->err points at it.
  return reinterpret_cast<JpegReader*>(reinterpret_cast<char*>(cinfo->err) -
                                       offsetof(JpegReader, errors));
}

void OnJpegError(j_common_ptr cinfo) {
  JpegReader* reader = ReaderOf(cinfo);
  if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) reader->outOfMemory = true;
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

// Decodes every scanline into the surface as B, G, R, A bytes (little-endian
// X8R8G8B8).
bool ReadPixels(JpegReader* r, const Surface* into) {
  if (setjmp(r->jump)) return false;
  r->cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&r->cinfo);
  if (r->cinfo.output_components != 4 || r->cinfo.output_width != into->width ||
      r->cinfo.output_height != into->height) {
    std::snprintf(r->message, sizeof r->message, "unsupported colour conversion");
    return false;
  }
  while (r->cinfo.output_scanline < r->cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(into->Row(r->cinfo.output_scanline));
    jpeg_read_scanlines(&r->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&r->cinfo);
  return true;
}

HRESULT Failed(const JpegReader& r, std::string* error) {
  if (r.outOfMemory) return E_OUTOFMEMORY;
  *error = std::string("corrupt JPEG: ") + r.message;
  return D3DXERR_INVALIDDATA;
}

}  // namespace

HRESULT DecodeJpeg(const uint8_t* data, size_t size, ImageInfo* info, const Surface* into,
                   std::string* error) {
  JpegReader r;
  r.cinfo.err = jpeg_std_error(&r.errors);
  r.errors.error_exit = OnJpegError;
  r.errors.emit_message = OnJpegMessage;
  r.errors.output_message = OnJpegOutput;

  if (!ReadHeader(&r, data, size) || r.warnings != 0) return Failed(r, error);
  JDIMENSION w = r.cinfo.image_width, h = r.cinfo.image_height;
  if (w > kMaxImageSide || h > kMaxImageSide) {
    *error = TooLargeMessage(w, h);
    return D3DXERR_INVALIDDATA;
  }
  if (r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK) {
    *error = "CMYK JPEG images are not supported";
    return D3DXERR_INVALIDDATA;
  }
  *info = {w, h, false};
  if (into && (into->width != w || into->height != h)) return E_INVALIDARG;
  if (into && (!ReadPixels(&r, into) || r.warnings != 0)) return Failed(r, error);
  return D3D_OK;
}

}  // namespace d3dx8
