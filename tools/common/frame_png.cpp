/*
 * Turns a frame of packed 0xRRGGBB pixels into an 8-bit RGB PNG through libpng, one row at a time
 * in a reused buffer of three bytes per pixel. libpng reports an error by jumping back to the
 * setjmp, whose branch frees its structures, closes the file and returns false.
 */
#include "frame_png.h"

#include <png.h>

#include <cstdio>

bool WriteFramePng(const std::string& path, const VirtualFrame& frame) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null png leaves info null too, so setjmp is not reached without a valid png.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::string row(static_cast<size_t>(frame.width) * 3, '\0');
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      uint32_t p = frame.pixels[static_cast<size_t>(y) * frame.width + x];
      row[3 * x] = static_cast<char>(p >> 16);
      row[3 * x + 1] = static_cast<char>(p >> 8);
      row[3 * x + 2] = static_cast<char>(p);
    }
    png_write_row(png, reinterpret_cast<png_const_bytep>(row.data()));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so a write error may first show here.
  return std::fclose(f) == 0;
}
