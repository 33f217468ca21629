// Which texels of a texture level pass the alpha test, kept so that any box
// of texels can be asked in constant time whether none, some or all of them
// pass; and the box of texels the sampler can read for the pixel centres of
// a screen rectangle.
//
// Filtering blends the texels of a footprint with weights that sum to one,
// so the filtered alpha, quantized to 8 bits, lies between the smallest and
// the largest alpha of the footprint. When the alpha test can only pass at
// or above a threshold, a block of pixels whose footprints hold no texel at
// or above it cannot keep a pixel, and one whose footprints hold nothing
// below it keeps every pixel the test sees: both are known without sampling.
#pragma once

#include <cstdint>
#include <vector>

namespace gpu {

// How texel indices outside a level are brought into it, as the sampler
// does; kBorder reads the border colour instead.
enum class TexelAddressing : uint8_t { kWrap, kMirror, kClamp, kBorder, kMirrorOnce };

// Texel indices [lo, hi] along one axis, before addressing.
struct TexelSpan {
  int64_t lo, hi;
};

enum class AlphaCoverage : uint8_t { kNone, kSome, kAll };

class AlphaTable {
 public:
  // Marks the texels of a width x height level of A8R8G8B8 texels (rows
  // pitchTexels apart) whose alpha is at least threshold; 256 marks none.
  void Build(const uint32_t* texels, int width, int height, int pitchTexels, uint32_t threshold);
  void Clear();
  bool built() const { return width_ > 0; }
  uint32_t threshold() const { return threshold_; }

  // Whether none, some or all of the texels in x by y pass, each index
  // addressed along its axis. Where the addressing reaches the border, the
  // border colour counts as one more texel, passing when borderPasses.
  AlphaCoverage Query(TexelSpan x, TexelSpan y, TexelAddressing u, TexelAddressing v,
                      bool borderPasses) const;

 private:
  // Passing texels in columns [x0, x1) and rows [y0, y1).
  uint32_t Count(int x0, int x1, int y0, int y1) const;

  int width_ = 0, height_ = 0;
  uint32_t threshold_ = 0;
  // Summed-area table: entry (x, y) of a (width + 1)-wide grid counts the
  // passing texels above and to the left of texel (x, y).
  std::vector<uint32_t> sums_;
};

// An attribute plane as set-up makes it: a0 + ax * dx + ay * dy at the pixel
// centre (x, y), with dx = x - originX and dy = y - originY.
struct AttributePlane {
  float a0, ax, ay;
};

// What the sampler reads at a pixel: u/w and v/w and 1/w are interpolated
// linearly, u and v come from dividing by 1/w in single precision, and the
// footprint is the texel at floor(u * width) (point) or the 2 x 2 texels
// from floor(u * width - 0.5) (bilinear).
struct FootprintQuery {
  AttributePlane invW, uOverW, vOverW;
  float originX, originY;
  int x0, y0, x1, y1;  // pixel centres [x0, x1] x [y0, y1]
  int width, height;   // of the sampled level
  bool bilinear;
};

// Texel spans that hold the footprint of every pixel centre of the query's
// rectangle, exactly as the sampler computes them: the bounds allow for
// every rounding of the interpolation and of the sampler's coordinates.
// False when no bound can be given (1/w not safely positive over the
// rectangle, or values too large); nothing may be rejected then.
bool BoundFootprint(const FootprintQuery& q, TexelSpan* x, TexelSpan* y);

// The texel spans the sampler reads for the lanes of mask in the 4 x 4
// block at (bx, by), from those lanes' coordinates exactly as the
// interpolator computes them (the query's rectangle is not used).
void BlockFootprint(const FootprintQuery& q, int bx, int by, uint32_t mask, TexelSpan* x,
                    TexelSpan* y);

}  // namespace gpu
