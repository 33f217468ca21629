/*
 * Unpacks a frame's 0xRRGGBB pixels into tightly packed RGB bytes and passes them to WritePngFile,
 * whose result and error text are returned unchanged.
 */
#include "frame_png.h"

#include <png.h>

#include "png_file.h"

bool WriteFramePng(const std::string& path, const VirtualFrame& frame, std::string* error) {
  PngImage img;
  img.width = frame.width;
  img.height = frame.height;
  img.colorType = PNG_COLOR_TYPE_RGB;
  img.samples.resize(frame.pixels.size() * 3);
  for (size_t i = 0; i < frame.pixels.size(); ++i) {
    uint32_t p = frame.pixels[i];
    // 0x112233 becomes 0x11, 0x22, 0x33; the top byte is dropped.
    img.samples[3 * i] = static_cast<uint8_t>(p >> 16);
    img.samples[3 * i + 1] = static_cast<uint8_t>(p >> 8);
    img.samples[3 * i + 2] = static_cast<uint8_t>(p);
  }
  return WritePngFile(path, img, error);
}
