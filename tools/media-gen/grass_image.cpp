// The blade image: a tuft of slender tapered blades rooted along the bottom
// edge, alpha 255 inside a blade and 0 elsewhere (the demo's alpha test passes
// only 255, so a soft edge would never show). Transparent texels carry a green
// too, so filtering at a cut edge never pulls in black or white.
//
// The image is laid out in the units of the quad it is stretched over: 20
// across and 10 up, so one unit is 12.8 texels across and 25.6 texels up.
#include <png.h>

#include <algorithm>
#include <cmath>

#include "image_writers.h"

namespace {

constexpr int kSize = 256;
constexpr double kUnitsAcross = 20.0, kUnitsUp = 10.0;

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

struct Blade {
  double root;       // centre of the root, units from the left
  double halfWidth;  // at the root
  double height;     // units; below 9.6 so the tip stays inside the sampled area
  double lean;       // sideways offset of the tip
  double bend;       // exponent of the lean along the blade
  Rgb rootColor, tipColor;
  double shade;  // blades further back are a little darker
};

// The blades in drawing order, tallest first, so the shorter ones stand in
// front of them.
std::vector<Blade> MakeBlades() {
  Rng rng(0x6772617373ull);
  std::vector<Blade> blades;
  const int kBlades = 11;
  for (int i = 0; i < kBlades; ++i) {
    Blade b;
    // Spread the roots over the middle of the quad, jittered.
    b.root = 3.2 + (13.6 * (i + 0.5)) / kBlades + rng.Range(-0.5, 0.5);
    b.halfWidth = rng.Range(0.34, 0.52);
    b.height = rng.Range(6.8, 9.5);
    b.lean = rng.Range(-3.0, 3.0) + (b.root - 10.0) * 0.25;
    b.bend = rng.Range(1.5, 2.4);
    double hue = rng.Range(-1.0, 1.0);
    b.rootColor = {22 + 6 * hue, 62 + 8 * hue, 16};
    b.tipColor = {150 + 25 * hue, 196 + 10 * hue, 70 + 12 * hue};
    b.shade = 1.0;
    blades.push_back(b);
  }
  std::sort(blades.begin(), blades.end(),
            [](const Blade& a, const Blade& b) { return a.height > b.height; });
  for (size_t i = 0; i < blades.size(); ++i)
    blades[i].shade = 0.78 + 0.22 * static_cast<double>(i) / (blades.size() - 1);
  return blades;
}

// The colour at (across, up) in quad units; false where no blade covers it.
bool BladeColor(const std::vector<Blade>& blades, double across, double up, Rgb* color) {
  bool opaque = false;
  for (const Blade& b : blades) {
    double t = up / b.height;
    if (t > 1.0) continue;
    double centre = b.root + b.lean * std::pow(t, b.bend);
    double half = b.halfWidth * std::pow(1.0 - t, 0.75);
    double d = std::fabs(across - centre) / std::max(half, 1e-9);
    if (d >= 1.0 || half * kSize / kUnitsAcross < 0.6) continue;
    Rgb c = Mix(b.rootColor, b.tipColor, std::pow(t, 0.8));
    double light = 0.82 + 0.18 * (1.0 - d * d);      // rounded cross-section
    if (d < 0.16) light += 0.10 * (1.0 - d / 0.16);  // the midrib
    // Faint lengthwise veins.
    light *= 0.96 + 0.04 * std::sin((across - centre) / b.halfWidth * 9.0);
    light *= b.shade;
    *color = {c.r * light, c.g * light, c.b * light};
    opaque = true;
  }
  return opaque;
}

uint8_t Level(double v) {
  return static_cast<uint8_t>(std::min(255.0, std::clamp(v, 0.0, 255.0) + 0.5));
}

}  // namespace

PngImage GrassImage() {
  const std::vector<Blade> blades = MakeBlades();
  PngImage img;
  img.width = img.height = kSize;
  img.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  img.samples.assign(static_cast<size_t>(kSize) * kSize * 4, 0);
  const Rgb kRootGreen = {34, 80, 24}, kTipGreen = {120, 170, 60};
  for (int y = 0; y < kSize; ++y) {
    double up = (kSize - 0.5 - y) / kSize * kUnitsUp;  // height above the root edge
    for (int x = 0; x < kSize; ++x) {
      double across = (x + 0.5) / kSize * kUnitsAcross;
      Rgb color = Mix(kRootGreen, kTipGreen, up / kUnitsUp);
      bool opaque = BladeColor(blades, across, up, &color);
      uint8_t* px = &img.samples[(static_cast<size_t>(y) * kSize + x) * 4];
      px[0] = Level(color.r);
      px[1] = Level(color.g);
      px[2] = Level(color.b);
      px[3] = opaque ? 255 : 0;
    }
  }
  return img;
}
