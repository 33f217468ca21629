/*
 * Writes PNG, JPEG and raw byte files from memory, and reads files back as bytes. The two image
 * writers check that the sample buffer has the exact expected size before they open the output, so
 * a mismatch leaves an existing file untouched. They then pass the open file to a helper that
 * drives libpng or libjpeg and turns a library error into a false return through setjmp and
 * longjmp. Vectors and the file handle stay with the outer functions, so a jump out of the library
 * skips no destructor and the file still gets closed.
 */
#include "image_writers.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

// libpng does not expect its error handler to return, so this jumps back to the setjmp in
// WritePngRows.
void OnPngError(png_structp png, png_const_charp text) {
  std::fprintf(stderr, "libpng: %s\n", text);
  png_longjmp(png, 1);
}

// Holds only plain data across setjmp; the caller owns the row pointers.
bool WritePngRows(std::FILE* file, const PngImage* img, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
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
  png_write_info(png, info);
  // Samples arrive one per byte, so libpng has to pack them: at depth 2, four input bytes become
  // one in the file.
  if (img->bitDepth < 8) png_set_packing(png);
  // Takes the whole row table because an interlaced image is gone over in several passes.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct JpegErrors {
  jpeg_error_mgr mgr;  // first, so the library's pointer is also ours
  jmp_buf jump;
};

// error_exit must not return either; the default one would end the process.
void OnJpegError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  std::fprintf(stderr, "libjpeg: %s\n", text);
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

bool WriteJpegRows(std::FILE* file, const JpegImage* img, const jpeg_scan_info* script, int scans) {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = OnJpegError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = img->width;
  cinfo.image_height = img->height;
  cinfo.input_components = img->components;
  cinfo.in_color_space = img->components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space and resets the other parameters, so it comes after the input description
  // and before quality, sampling and scans.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, img->quality, TRUE);
  if (img->fullChroma && img->components == 3)
    for (int c = 0; c < 3; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  if (img->progressive) jpeg_simple_progression(&cinfo);
  if (scans > 0) {
    cinfo.scan_info = script;
    cinfo.num_scans = scans;
  }
  // The script is used through a pointer, so the caller's vector has to outlive the compression.
  jpeg_start_compress(&cinfo, TRUE);
  size_t pitch = static_cast<size_t>(img->width) * img->components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(img->samples.data() + pitch * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const PngImage& img) {
  int channels = img.colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                 : img.colorType == PNG_COLOR_TYPE_RGB        ? 3
                 : img.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                              : 1;
  // Palette and grey images count as one channel. A 16-bit RGBA row of 10 pixels takes 10 * 4 * 2
  // = 80 bytes.
  size_t pitch = static_cast<size_t>(img.width) * channels * (img.bitDepth == 16 ? 2 : 1);
  if (img.samples.size() != pitch * img.height) return false;
  std::vector<png_bytep> rows(img.height);
  for (int y = 0; y < img.height; ++y)
    rows[y] = const_cast<png_bytep>(img.samples.data() + pitch * y);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = WritePngRows(file, &img, rows.data());
  // fclose comes first so that it runs even after a failure; it also flushes, so a late write
  // error still gives false.
  return std::fclose(file) == 0 && ok;
}

bool WriteJpeg(const std::string& path, const JpegImage& img) {
  if (img.samples.size() != static_cast<size_t>(img.width) * img.height * img.components)
    return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::vector<jpeg_scan_info> script;
  if (img.manyScans) {
    auto scan = [&script](int comps, int ss, int se, int ah, int al) {
      jpeg_scan_info s{};
      s.comps_in_scan = comps;
      for (int c = 0; c < comps; ++c) s.component_index[c] = c;
      s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
      script.push_back(s);
    };
    int comps = img.components;
    // The DC coefficient goes first, without its low two bits, and two more scans add one bit
    // each. DC scans may interleave the components; progressive AC scans may not.
    scan(comps, 0, 0, 0, 2);
    scan(comps, 0, 0, 2, 1);
    scan(comps, 0, 0, 1, 0);
    for (int pass = 0; pass < 3; ++pass)
      for (int c = 0; c < comps; ++c)
        for (int k = 1; k < 64; ++k) {
          script.push_back({});
          script.back().comps_in_scan = 1;
          script.back().component_index[0] = c;
          script.back().Ss = script.back().Se = k;
          // Passes 0, 1 and 2 give Ah/Al of 0/2, 2/1 and 1/0, so each refinement starts at the bit
          // where the last pass stopped. Grey makes 3 + 3 * 63 = 192 scans.
          script.back().Ah = pass == 0 ? 0 : 3 - pass;
          script.back().Al = 2 - pass;
        }
  }
  bool ok = WriteJpegRows(file, &img, script.data(), static_cast<int>(script.size()));
  return std::fclose(file) == 0 && ok;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// Returns an empty vector both for an empty file and for one that can't be opened; a read error
// keeps the bytes read so far.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}
