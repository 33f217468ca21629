// The desktop icons: a square of the demo's own frame (the blade tips against
// the sky, below the overlay's text), scaled to each size of the hicolor
// theme with rounded corners, as DIR/NxN/apps/grass.png.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "image_writers.h"

namespace {

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct Rgb {
  int width = 0, height = 0;
  std::vector<float> samples;  // r, g, b per pixel, 0 to 255
};

bool ReadRgb(const std::string& path, Rgb* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::fprintf(stderr, "grass-media-gen: cannot read %s: %s\n", path.c_str(), image.message);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    std::fprintf(stderr, "grass-media-gen: cannot read %s: %s\n", path.c_str(), image.message);
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->samples.assign(bytes.begin(), bytes.end());
  return true;
}

// Weights of the source samples [first, first + count) that output sample i
// of n covers when `length` source samples from `start` are squeezed into n:
// each source sample counts by the part of it that falls inside.
void Footprint(double start, double length, int n, int i, int* first, std::vector<double>* weights) {
  const double lo = start + length * i / n, hi = start + length * (i + 1) / n;
  *first = static_cast<int>(std::floor(lo));
  weights->clear();
  for (int s = *first; s < hi; ++s)
    weights->push_back((std::min<double>(s + 1, hi) - std::max<double>(s, lo)) / (hi - lo));
}

// The square's pixels averaged over each icon pixel's footprint.
Rgb Shrink(const Rgb& src, double x0, double y0, double side, int n) {
  Rgb out;
  out.width = out.height = n;
  out.samples.assign(static_cast<size_t>(n) * n * 3, 0.0f);
  std::vector<double> wx, wy;
  for (int oy = 0; oy < n; ++oy) {
    int fy;
    Footprint(y0, side, n, oy, &fy, &wy);
    for (int ox = 0; ox < n; ++ox) {
      int fx;
      Footprint(x0, side, n, ox, &fx, &wx);
      double sum[3] = {0, 0, 0};
      for (size_t j = 0; j < wy.size(); ++j)
        for (size_t i = 0; i < wx.size(); ++i) {
          const float* p = &src.samples[(static_cast<size_t>(fy + j) * src.width + fx + i) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * wy[j] * wx[i];
        }
      for (int c = 0; c < 3; ++c) out.samples[(static_cast<size_t>(oy) * n + ox) * 3 + c] = sum[c];
    }
  }
  return out;
}

// How much of pixel (x, y) lies inside a square of side n whose corners are
// rounded with radius n / 8, from 4 x 4 samples in the pixel.
double Coverage(int x, int y, int n) {
  const double r = n / 8.0;
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx) {
      const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
      const double dx = std::max({r - px, px - (n - r), 0.0});
      const double dy = std::max({r - py, py - (n - r), 0.0});
      inside += dx * dx + dy * dy <= r * r;
    }
  return inside / 16.0;
}

PngImage IconOf(const Rgb& frame, int n) {
  // The lower part of the frame, centred: the blades and the sky above them.
  const double side = std::min(frame.width, frame.height) * 0.7;
  const Rgb square = Shrink(frame, (frame.width - side) / 2, frame.height - side, side, n);
  PngImage icon;
  icon.width = icon.height = n;
  icon.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  icon.samples.resize(static_cast<size_t>(n) * n * 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const size_t i = static_cast<size_t>(y) * n + x;
      for (int c = 0; c < 3; ++c)
        icon.samples[i * 4 + c] = static_cast<uint8_t>(std::lround(square.samples[i * 3 + c]));
      icon.samples[i * 4 + 3] = static_cast<uint8_t>(std::lround(255 * Coverage(x, y, n)));
    }
  return icon;
}

}  // namespace

bool MakeIcons(const std::string& framePath, const std::string& dir) {
  Rgb frame;
  if (!ReadRgb(framePath, &frame)) return false;
  if (frame.width < 16 || frame.height < 16) {
    std::fprintf(stderr, "grass-media-gen: %s is too small for an icon\n", framePath.c_str());
    return false;
  }
  for (int n : kIconSizes) {
    const std::string folder = dir + "/" + std::to_string(n) + "x" + std::to_string(n) + "/apps";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      std::fprintf(stderr, "grass-media-gen: cannot make %s: %s\n", folder.c_str(),
                   error.message().c_str());
      return false;
    }
    ImageFolder out(folder);
    out.Png("grass.png", IconOf(frame, n));
    if (!out.ok()) {
      std::fprintf(stderr, "grass-media-gen: %s\n", out.error().c_str());
      return false;
    }
  }
  return true;
}
