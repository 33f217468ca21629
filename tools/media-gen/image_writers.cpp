#include "image_writers.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

void OnPngError(png_structp png, png_const_charp text) {
  std::fprintf(stderr, "libpng: %s\n", text);
  png_longjmp(png, 1);
}

// Holds only plain data across setjmp; the caller owns the row pointers.
bool WritePngRows(std::FILE* file, const PngSpec* spec, png_bytep* rows) {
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
  png_set_IHDR(png, info, spec->width, spec->height, spec->bitDepth, spec->colorType,
               spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec->palette.empty()) {
    png_color colors[256];
    int count = static_cast<int>(spec->palette.size() / 3);
    for (int i = 0; i < count; ++i)
      colors[i] = {spec->palette[3 * i], spec->palette[3 * i + 1], spec->palette[3 * i + 2]};
    png_set_PLTE(png, info, colors, count);
  }
  if (!spec->paletteAlpha.empty())
    png_set_tRNS(png, info, spec->paletteAlpha.data(), static_cast<int>(spec->paletteAlpha.size()),
                 nullptr);
  png_write_info(png, info);
  if (spec->bitDepth < 8) png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct JpegErrors {
  jpeg_error_mgr mgr;  // first, so the library's pointer is also ours
  jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  std::fprintf(stderr, "libjpeg: %s\n", text);
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

bool WriteJpegRows(std::FILE* file, const JpegSpec* spec, const jpeg_scan_info* script, int scans) {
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
  cinfo.image_width = spec->width;
  cinfo.image_height = spec->height;
  cinfo.input_components = spec->components;
  cinfo.in_color_space = spec->components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, spec->quality, TRUE);
  if (spec->fullChroma && spec->components == 3)
    for (int c = 0; c < 3; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  if (spec->progressive) jpeg_simple_progression(&cinfo);
  if (scans > 0) {
    cinfo.scan_info = script;
    cinfo.num_scans = scans;
  }
  jpeg_start_compress(&cinfo, TRUE);
  size_t pitch = static_cast<size_t>(spec->width) * spec->components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(spec->samples.data() + pitch * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const PngSpec& spec) {
  int channels = spec.colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                 : spec.colorType == PNG_COLOR_TYPE_RGB        ? 3
                 : spec.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                               : 1;
  size_t pitch = static_cast<size_t>(spec.width) * channels * (spec.bitDepth == 16 ? 2 : 1);
  if (spec.samples.size() != pitch * spec.height) return false;
  std::vector<png_bytep> rows(spec.height);
  for (int y = 0; y < spec.height; ++y)
    rows[y] = const_cast<png_bytep>(spec.samples.data() + pitch * y);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = WritePngRows(file, &spec, rows.data());
  return std::fclose(file) == 0 && ok;
}

bool WriteJpeg(const std::string& path, const JpegSpec& spec) {
  if (spec.samples.size() != static_cast<size_t>(spec.width) * spec.height * spec.components)
    return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::vector<jpeg_scan_info> script;
  if (spec.manyScans) {
    auto scan = [&script](int comps, int ss, int se, int ah, int al) {
      jpeg_scan_info s{};
      s.comps_in_scan = comps;
      for (int c = 0; c < comps; ++c) s.component_index[c] = c;
      s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
      script.push_back(s);
    };
    int comps = spec.components;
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
          script.back().Ah = pass == 0 ? 0 : 3 - pass;
          script.back().Al = 2 - pass;
        }
  }
  bool ok = WriteJpegRows(file, &spec, script.data(), static_cast<int>(script.size()));
  return std::fclose(file) == 0 && ok;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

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
