// The ground image: soil with small stones and sparse dry and green specks.
// Everything is computed on a torus (noise lattices whose periods divide the
// image size, features drawn with wrapped coordinates), so the image tiles
// without a seam.
//
// The demo stretches one tile over 12 x 6 world units, twice as far across
// as up, so features are drawn half as wide as they are tall in texels to
// look round on the ground.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image_writers.h"

namespace {

constexpr int kSize = 256;

// Value noise with `period` lattice cells across the image, wrapping exactly.
struct PeriodicNoise {
  int period;
  std::vector<double> lattice;
  PeriodicNoise(int p, Rng& rng) : period(p), lattice(static_cast<size_t>(p) * p) {
    for (double& v : lattice) v = rng.Uniform();
  }
  double At(int i, int j) const {
    i = ((i % period) + period) % period;
    j = ((j % period) + period) % period;
    return lattice[static_cast<size_t>(j) * period + i];
  }
  // x, y in texels.
  double Sample(double x, double y) const {
    double fx = x * period / kSize, fy = y * period / kSize;
    int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    double tx = fx - ix, ty = fy - iy;
    tx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
    ty = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
    double a = At(ix, iy) + (At(ix + 1, iy) - At(ix, iy)) * tx;
    double b = At(ix, iy + 1) + (At(ix + 1, iy + 1) - At(ix, iy + 1)) * tx;
    return a + (b - a) * ty;
  }
};

struct Canvas {
  std::vector<double> rgb = std::vector<double>(static_cast<size_t>(kSize) * kSize * 3);
  double* At(int x, int y) {
    x = ((x % kSize) + kSize) % kSize;
    y = ((y % kSize) + kSize) % kSize;
    return &rgb[(static_cast<size_t>(y) * kSize + x) * 3];
  }
  void Blend(int x, int y, double r, double g, double b, double amount) {
    double* p = At(x, y);
    p[0] += (r - p[0]) * amount;
    p[1] += (g - p[1]) * amount;
    p[2] += (b - p[2]) * amount;
  }
  void Scale(int x, int y, double f) {
    double* p = At(x, y);
    for (int c = 0; c < 3; ++c) p[c] *= f;
  }
};

// Soil: octaves of periodic noise, sandy where dry, darker umber where damp.
void Soil(Rng& rng, Canvas* canvas) {
  PeriodicNoise patches(4, rng), clods(16, rng), grain(64, rng), fine(128, rng), damp(8, rng);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // Little weight on the coarsest octave: it is what makes a repeated tile
      // stand out.
      double n = 0.2 * patches.Sample(x, y) + 0.38 * clods.Sample(x, y) +
                 0.26 * grain.Sample(x, y) + 0.16 * fine.Sample(x, y);
      double wet = damp.Sample(x, y);
      double light = 0.72 + 0.56 * n;
      double* p = canvas->At(x, y);
      p[0] = (112 - 16 * wet) * light;
      p[1] = (84 - 13 * wet) * light;
      p[2] = (58 - 10 * wet) * light;
    }
}

// Pebbles: elliptical, lit from the top left, each casting a small shadow.
void Pebbles(Rng& rng, Canvas* canvas) {
  for (int i = 0; i < 140; ++i) {
    double cx = rng.Range(0, kSize), cy = rng.Range(0, kSize);
    double ry = rng.Range(1.6, 4.2), rx = ry * rng.Range(0.45, 0.65);
    double tone = rng.Range(0.8, 1.2);
    double r = 150 * tone, g = 138 * tone, b = 122 * tone;
    if (rng.Uniform() < 0.3) r += 18, g += 4;  // some reddish ones
    int x0 = static_cast<int>(std::floor(cx - rx - 2)),
        x1 = static_cast<int>(std::ceil(cx + rx + 2));
    int y0 = static_cast<int>(std::floor(cy - ry - 2)),
        y1 = static_cast<int>(std::ceil(cy + ry + 2));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        double d2 = dx * dx + dy * dy;
        double sx = (x + 0.5 - cx - 0.8) / rx, sy = (y + 0.5 - cy - 1.2) / ry;
        if (d2 >= 1.0) {
          if (sx * sx + sy * sy < 1.0) canvas->Scale(x, y, 0.72);  // shadow
          continue;
        }
        double lit = 1.0 - 0.35 * (dx + dy) * 0.7 - 0.25 * d2;
        double edge = std::min(1.0, (1.0 - d2) * 4.0);
        canvas->Blend(x, y, r * lit, g * lit, b * lit, edge);
      }
  }
}

// Dry grass: short thin strokes, mostly straw, now and then still green.
void DryGrass(Rng& rng, Canvas* canvas) {
  for (int i = 0; i < 170; ++i) {
    double cx = rng.Range(0, kSize), cy = rng.Range(0, kSize);
    double angle = rng.Range(0, 3.14159265358979);
    double length = rng.Range(3.0, 9.0);
    bool green = rng.Uniform() < 0.25;
    double r = green ? 78 : 176, g = green ? 108 : 154, b = green ? 40 : 92;
    double tone = rng.Range(0.8, 1.1);
    int steps = static_cast<int>(length * 3);
    for (int s = 0; s <= steps; ++s) {
      double t = static_cast<double>(s) / steps - 0.5;
      double x = cx + std::cos(angle) * length * t * 0.5;  // half as wide across
      double y = cy + std::sin(angle) * length * t;
      canvas->Blend(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), r * tone,
                   g * tone, b * tone, 0.45);
    }
  }
}

// Green specks: tiny shoots and moss.
void GreenSpecks(Rng& rng, Canvas* canvas) {
  for (int i = 0; i < 90; ++i) {
    int x = static_cast<int>(rng.Range(0, kSize)), y = static_cast<int>(rng.Range(0, kSize));
    double tone = rng.Range(0.8, 1.2);
    canvas->Blend(x, y, 64 * tone, 104 * tone, 34 * tone, 0.8);
    canvas->Blend(x, y + 1, 58 * tone, 96 * tone, 30 * tone, 0.6);
  }
}

}  // namespace

JpegImage GroundImage() {
  Rng rng(0x67726f756e64ull);
  Canvas canvas;
  Soil(rng, &canvas);
  Pebbles(rng, &canvas);
  DryGrass(rng, &canvas);
  GreenSpecks(rng, &canvas);
  JpegImage img;
  img.width = img.height = kSize;
  img.components = 3;
  img.quality = 90;
  img.samples.resize(canvas.rgb.size());
  for (size_t i = 0; i < canvas.rgb.size(); ++i)
    img.samples[i] =
        static_cast<uint8_t>(std::min(255.0, std::clamp(canvas.rgb[i], 0.0, 255.0) + 0.5));
  return img;
}
