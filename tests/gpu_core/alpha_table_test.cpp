// The alpha table against counting texels one by one, the footprint bound
// against the interpolator's own lanes, and both together against what the
// sampler really returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/gpu/alpha_table.h"
#include "platform/gpu/pipeline.h"
#include "platform/gpu/texel_coordinates.h"

namespace {

using gpu::AlphaCoverage;
using gpu::Address;
using gpu::TexelSpan;

constexpr Address kModes[] = {Address::kWrap, Address::kMirror,
                                      Address::kClamp, Address::kBorder,
                                      Address::kMirrorOnce};

// Texel index i along an axis of n texels, or -1 for the border.
int64_t Addressed(int64_t i, int64_t n, Address mode) {
  // The remainder keeps the sign of i, hence the second step: with n = 4, i = -1 gives -1, then 3.
  const int64_t wrapped = ((i % n) + n) % n;
  switch (mode) {
    case Address::kWrap: return wrapped;
    case Address::kMirror: {
      // The pattern repeats after 2n texels, the second half running backwards. With n = 4, i = 5
      // gives m = 5 and texel 2, while i = -1 gives m = 7 and texel 0.
      const int64_t m = ((i % (2 * n)) + 2 * n) % (2 * n);
      return m < n ? m : 2 * n - 1 - m;
    }
    case Address::kClamp: return std::clamp<int64_t>(i, 0, n - 1);
    case Address::kBorder: return i < 0 || i >= n ? -1 : i;
    // Reflects once about zero and then holds the last texel: with n = 4, i = -3 gives 2 and i =
    // -9 gives 8, held at 3.
    case Address::kMirrorOnce: return std::min(i < 0 ? -1 - i : i, n - 1);
  }
  return -1;
}

struct Level {
  int width, height;
  std::vector<uint32_t> texels;  // pitch width + 1, to be sure the pitch is used
  uint32_t at(int64_t x, int64_t y) const { return texels[y * (width + 1) + x]; }
};

// Fills the padding texel of each row as well, so a reader that took the width for the pitch would
// pick up wrong alphas. The four values lie on and around the thresholds 0x80 and 0xFF.
Level RandomLevel(int width, int height, std::mt19937* rng) {
  static const uint32_t kAlphas[] = {0x00, 0x80, 0xFE, 0xFF};
  Level l{width, height, std::vector<uint32_t>(static_cast<size_t>(width + 1) * height)};
  for (uint32_t& t : l.texels) t = kAlphas[(*rng)() % 4] << 24 | ((*rng)() & 0xFFFFFF);
  return l;
}

AlphaCoverage BruteForce(const Level& l, uint32_t threshold, TexelSpan x, TexelSpan y,
                         Address u, Address v, bool borderPasses) {
  // The start values suit spans of at least one texel; an empty span would come out as kAll.
  bool any = false, all = true;
  for (int64_t j = y.lo; j <= y.hi; ++j)
    for (int64_t i = x.lo; i <= x.hi; ++i) {
      const int64_t ax = Addressed(i, l.width, u), ay = Addressed(j, l.height, v);
      // Being off the level on one axis is enough to read the border, whatever the other axis
      // says.
      const bool passes = ax < 0 || ay < 0 ? borderPasses : (l.at(ax, ay) >> 24) >= threshold;
      any = any || passes;
      all = all && passes;
    }
  return all ? AlphaCoverage::kAll : any ? AlphaCoverage::kSome : AlphaCoverage::kNone;
}

// Clear with opaque rectangles and a few texels in between, as a blade image
// is: large boxes that agree throughout, beside grid lines and across them.
Level PatchyLevel(int width, int height, std::mt19937* rng) {
  Level l{width, height, std::vector<uint32_t>(static_cast<size_t>(width + 1) * height, 0)};
  for (int r = 0; r < 6; ++r) {
    const int x0 = static_cast<int>((*rng)() % width), y0 = static_cast<int>((*rng)() % height);
    const int x1 = std::min(width, x0 + 1 + static_cast<int>((*rng)() % (width / 2 + 1)));
    const int y1 = std::min(height, y0 + 1 + static_cast<int>((*rng)() % (height / 2 + 1)));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) l.texels[y * (width + 1) + x] = 0xFF000000u;
  }
  for (int k = 0; k < 3; ++k)
    l.texels[((*rng)() % height) * (width + 1) + (*rng)() % width] = 0x80000000u;
  return l;
}

// kNone and kAll are never wrong, and boxes of up to kPairsArea texels (or
// any box of a level too small for the grids) are answered exactly.
TEST(AlphaTable, AnswersAsCountingTheAddressedTexels) {
  struct Case {
    int width, height;
    bool patchy;
  };
  const Case cases[] = {{1, 1, false},  {3, 2, false},   {4, 4, false},  {5, 7, false},
                        {16, 8, false}, {17, 40, false}, {32, 32, true}, {64, 64, true},
                        {100, 37, true}, {301, 280, true}};
  const uint32_t thresholds[] = {0, 0x80, 0xFF, 0x100};
  std::mt19937 rng(11);
  int large = 0, largeExact = 0;
  for (const Case& c : cases)
    for (uint32_t threshold : thresholds) {
      const Level l = c.patchy ? PatchyLevel(c.width, c.height, &rng)
                               : RandomLevel(c.width, c.height, &rng);
      gpu::AlphaTable table;
      table.Build(l.texels.data(), l.width, l.height, l.width + 1, threshold);
      // Spans from one texel to past two periods, anywhere within three
      // periods either side of the level, so every mode's folds are crossed.
      auto span = [&rng](int n) {
        const int64_t lo = static_cast<int64_t>(rng() % (6 * n + 1)) - 3 * n;
        const int64_t most = std::min(2 * n + 2, 200);
        return TexelSpan{lo, lo + static_cast<int64_t>(rng() % most)};
      };
      for (Address u : kModes)
        for (Address v : kModes)
          for (int k = 0; k < 60; ++k) {
            const TexelSpan x = span(l.width), y = span(l.height);
            const bool borderPasses = k & 1;
            SCOPED_TRACE(testing::Message()
                         << l.width << "x" << l.height << " threshold " << threshold << " modes "
                         << int(u) << "," << int(v) << " x [" << x.lo << ", " << x.hi << "] y ["
                         << y.lo << ", " << y.hi << "] border " << borderPasses);
            const AlphaCoverage got = table.Query(x, y, u, v, borderPasses);
            const AlphaCoverage want = BruteForce(l, threshold, x, y, u, v, borderPasses);
            const bool small = (x.hi - x.lo + 1) * (y.hi - y.lo + 1) <= gpu::AlphaTable::kPairsArea;
            if (small || l.width < gpu::AlphaTable::kGridsFrom) {
              ASSERT_EQ(got, want);
            } else {
              ASSERT_TRUE(got == want || got == AlphaCoverage::kSome) << "wrong " << int(got);
              ++large;
              largeExact += got == want;
            }
          }
    }
  // The grids leave few large boxes open that agree throughout.
  EXPECT_GT(large, 1000);
  EXPECT_GT(largeExact, large * 9 / 10);
}

// Boxes the grids leave open (the grid box around them mixed, the one inside
// them agreeing) are read from the pairs: a few passing texels in a failing
// level, where a box's rows take one, two or three words, at the level's
// last row and column, and in the lower texel of a one-row box's pairs.
// Widths of whole words, whose rows all start on a word, and ones that are
// not.
TEST(AlphaTable, BoxesLeftOpenByTheGridsAreReadTexelByTexel) {
  struct Box {
    int x0, x1, y0, y1;
  };
  const Box boxes[] = {
      {1, 94, 1, 10},    // three words a row; the texel is in the middle one
      {33, 94, 1, 10},   // two words
      {35, 62, 1, 9},    // one word
      {41, 94, 1, 10},   // the texel's column is the box's first
      {1, 39, 1, 10},    // and its last
      {1, 94, 2, 10},    // the texel's row is above the box
      {39, 39, 0, 20},   // one texel wide
      {30, 50, 1, 1},    // one row: the texel
      {30, 50, 0, 0},    // one row over the texel: its pair's lower texel
      {1, 94, 0, 0},
      // From the right: the level's last column and row.
      {-38, -1, 56, 63},
      {-38, -2, 56, 63},
      {-38, -1, 56, 62},
      {-32, -1, 63, 63},
      {-1, -1, 40, 63},
  };
  for (const int width : {128, 96, 112, 104, 100}) {
    Level l{width, 64, std::vector<uint32_t>(static_cast<size_t>(width + 1) * 64, 0)};
    l.texels[1 * (width + 1) + 40] = 0xFF000000u;
    l.texels[63 * (width + 1) + width - 1] = 0xFF000000u;
    gpu::AlphaTable table;
    table.Build(l.texels.data(), l.width, l.height, l.width + 1, 0x80);
    for (const Box& b : boxes) {
      const TexelSpan x = {b.x0 < 0 ? width + b.x0 : b.x0, b.x1 < 0 ? width + b.x1 : b.x1};
      const TexelSpan y = {b.y0, b.y1};
      EXPECT_EQ(table.Query(x, y, Address::kClamp, Address::kClamp, false),
                BruteForce(l, 0x80, x, y, Address::kClamp, Address::kClamp, false))
          << width << " wide, x [" << x.lo << ", " << x.hi << "] y [" << y.lo << ", " << y.hi
          << "]";
    }
  }
}

// At most half a byte per texel, an eighth of the level's, or 16 bytes.
TEST(AlphaTable, KeepsAnEighthOfItsLevel) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1},   {1, 17},  {3, 5},    {4, 4},     {7, 9},     {17, 1},
                        {16, 16}, {31, 33}, {32, 32},  {33, 31},   {64, 64},   {100, 37},
                        {37, 100}, {255, 257}, {1024, 512}, {2048, 1}, {1, 2048}};
  for (const Size& s : sizes) {
    const std::vector<uint32_t> texels(static_cast<size_t>(s.width) * s.height, 0xFF000000u);
    gpu::AlphaTable table;
    table.Build(texels.data(), s.width, s.height, s.width, 0x80);
    const size_t budget = std::max<size_t>(static_cast<size_t>(s.width) * s.height / 2, 16);
    EXPECT_LE(table.bytes(), budget) << s.width << "x" << s.height;
  }
}

// kSome is the answer that lets no block be dropped or passed whole, so it is what a table without
// data and a span with lo above hi must give. Building from null has to leave even a previously
// built table unbuilt.
TEST(AlphaTable, UnbuiltOrEmptyQueriesRejectNothing) {
  gpu::AlphaTable table;
  EXPECT_EQ(table.Query({0, 0}, {0, 0}, Address::kWrap, Address::kWrap, false),
            AlphaCoverage::kSome);
  const uint32_t texel = 0xFF000000u;
  table.Build(&texel, 1, 1, 1, 0xFF);
  EXPECT_EQ(table.Query({2, 1}, {0, 0}, Address::kWrap, Address::kWrap, false),
            AlphaCoverage::kSome);
  table.Build(nullptr, 1, 1, 1, 0xFF);
  EXPECT_FALSE(table.built());
}

// A triangle's planes as set-up makes them, from three screen vertices with
// 1/w and texture coordinates, and the rectangles of pixels to bound.
struct Planes {
  gpu::Triangle tri;
  std::vector<gpu::Plane> planes;  // u/w, v/w
};

// False when set-up draws nothing of the triangle.
bool MakePlanes(const float xy[3][2], const float invW[3], const float uv[3][2], Planes* out) {
  gpu::ScreenVertex v[3] = {};
  const gpu::ScreenVertex* p[3];
  for (int i = 0; i < 3; ++i) {
    v[i].x = xy[i][0];
    v[i].y = xy[i][1];
    v[i].invW = invW[i];
    v[i].v[0] = uv[i][0];
    v[i].v[1] = uv[i][1];
    p[i] = &v[i];
  }
  // No culling, so random triangles of either winding are kept, and a clip rectangle far larger
  // than the coordinates used here, so that it cuts none of them.
  const gpu::SetupState s = {gpu::Cull::kNone, {-4096, -4096, 4096, 4096}};
  // RandomTriangles retries with the same Planes, so each attempt has to start from an empty list.
  out->planes.clear();
  return gpu::SetupTriangle(p, 2, s, &out->tri, &out->planes);
}

// The rectangle's far corner is inclusive: bx = 28 with w = 8 asks about pixels 28 to 35. The
// texture is taken as square; a caller with another shape must replace the height afterwards.
gpu::FootprintQuery Query(const Planes& p, int bx, int by, int w, int h, int size, bool bilinear) {
  return {&p.tri, p.planes[0], p.planes[1], bx, by, bx + w - 1, by + h - 1, size, size, bilinear};
}

// u and v at the 16 pixel centres of the block at (bx, by), by the
// interpolator itself.
void BlockCoordinates(const Planes& p, int bx, int by, float u[16], float v[16]) {
  gpu::DrawJob job{};
  job.planes = &p.planes;
  job.layout.count = 2;
  job.layout.target[0] = offsetof(shader::PixelInput, texcoord[0][0]) / sizeof(float);
  job.layout.target[1] = offsetof(shader::PixelInput, texcoord[0][1]) / sizeof(float);
  job.plan.wide = gpu::WideVectors();
  shader::PixelInput in{};
  gpu::InterpolateBlock(job, p.tri, bx, by, &in);
  std::copy(in.texcoord[0][0], in.texcoord[0][0] + 16, u);
  std::copy(in.texcoord[0][1], in.texcoord[0][1] + 16, v);
}

// The sampler's first texel index, written out plainly: far-off and NaN
// coordinates are held within 2^30 texels.
int64_t FirstTexel(float c, int size, bool bilinear) {
  float t = c * static_cast<float>(size);
  // A bilinear sample starts half a texel earlier: c = 0.5 on 5 texels gives 2.5, then 2, so
  // texels 2 and 3 are read.
  if (bilinear) t -= 0.5f;
  // Written as a negation so that NaN, which fails every ordered comparison, also lands on the
  // lower limit. Without it the conversion to an integer would be undefined.
  if (!(t > -1073741824.0f)) t = -1073741824.0f;
  if (t > 1073741824.0f) t = 1073741824.0f;
  return static_cast<int64_t>(std::floor(t));
}

// Random triangles in perspective; about one in ten has its texture
// coordinates proportional to 1/w, so u/w / (1/w) is constant in exact
// arithmetic and sits on a texel boundary: only the roundings move the lanes
// off it, and a bound that ignores them misses.
struct RandomTriangles {
  // A fixed seed, so the triangle number in a failure message leads back to the same triangle.
  // Tests also draw block positions from this generator, so an extra draw shifts all the later
  // cases.
  std::mt19937 rng{5};
  float Uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  }
  Planes Next(int size) {
    Planes p;
    // Draws again until set-up accepts a triangle, so callers never see an empty one.
    while (!Try(size, &p)) {
    }
    return p;
  }
  bool Try(int size, Planes* p) {
    float xy[3][2], invW[3], uv[3][2];
    for (int i = 0; i < 3; ++i) {
      xy[i][0] = Uniform(-40, 80);
      xy[i][1] = Uniform(-40, 80);
      // Spreads 1/w evenly by exponent from 1/256 to 4. It is positive at the vertices, but its
      // plane can still reach zero in blocks outside the triangle.
      invW[i] = std::exp2(Uniform(-8, 2));
      uv[i][0] = Uniform(-2, 3);
      uv[i][1] = Uniform(-2, 3);
    }
    if (rng() % 10 == 0) {
      // For size 5 and a draw of 2 this is 0.5; bilinear sampling takes it to 2.5 - 0.5 = 2,
      // exactly on a boundary, where the smallest rounding changes the first texel.
      const float edge = (static_cast<float>(rng() % 64) + 0.5f) / static_cast<float>(size);
      for (int i = 0; i < 3; ++i) uv[i][0] = uv[i][1] = edge;
    }
    return MakePlanes(xy, invW, uv, p);
  }
};

TEST(AlphaFootprint, HoldsEveryLaneOfTheInterpolator) {
  RandomTriangles triangles;
  int bounded = 0, tight = 0;
  for (int n = 0; n < 4000; ++n) {
    const int size = n % 2 ? 64 : 5;
    const bool bilinear = n % 3 != 0;
    const Planes p = triangles.Next(size);
    // A block, or a run of blocks as a tile's rectangle is tested.
    const int bx = static_cast<int>(triangles.rng() % 20) * 4 - 20;
    const int by = static_cast<int>(triangles.rng() % 20) * 4 - 20;
    const int blocksWide = n % 4 == 0 ? 3 : 1;
    TexelSpan x, y;
    if (!gpu::BoundFootprint(Query(p, bx, by, 4 * blocksWide, 4, size, bilinear), &x, &y,
                             gpu::WideVectors()))
      continue;
    ++bounded;
    int64_t seenLo = INT64_MAX, seenHi = INT64_MIN;
    for (int b = 0; b < blocksWide; ++b) {
      float u[16], v[16];
      BlockCoordinates(p, bx + 4 * b, by, u, v);
      for (int i = 0; i < 16; ++i) {
        const int64_t tx = FirstTexel(u[i], size, bilinear), ty = FirstTexel(v[i], size, bilinear);
        const int64_t reach = bilinear ? 1 : 0;
        SCOPED_TRACE(testing::Message() << "triangle " << n << " lane " << i);
        ASSERT_TRUE(tx >= x.lo && tx + reach <= x.hi && ty >= y.lo && ty + reach <= y.hi)
            << "u " << u[i] << " -> " << tx << " in [" << x.lo << ", " << x.hi << "], v " << v[i]
            << " -> " << ty << " in [" << y.lo << ", " << y.hi << "]";
        seenLo = std::min(seenLo, tx);
        seenHi = std::max(seenHi, tx + reach);
      }
    }
    // Slack for rounding is a small part of a texel, never whole texels more.
    if (x.lo >= seenLo - 1 && x.hi <= seenHi + 1) ++tight;
  }
  EXPECT_GT(bounded, 2000);
  EXPECT_GT(tight, bounded * 99 / 100);
}

TEST(AlphaFootprint, OfABlockIsItsLanesExactly) {
  RandomTriangles triangles;
  for (int n = 0; n < 3000; ++n) {
    const int size = n % 2 ? 64 : 5;
    const bool bilinear = n % 3 != 0;
    const Planes p = triangles.Next(size);
    const int bx = static_cast<int>(triangles.rng() % 20) * 4 - 20;
    const int by = static_cast<int>(triangles.rng() % 20) * 4 - 20;
    // Any lanes, including ones far outside the triangle where 1/w may
    // have crossed zero.
    const uint32_t mask = (triangles.rng() & 0xFFFFu) | 1u << (n % 16);
    TexelSpan x, y;
    gpu::BlockFootprint(Query(p, bx, by, 4, 4, size, bilinear), bx, by, mask, &x, &y,
                        gpu::WideVectors());
    float u[16], v[16];
    BlockCoordinates(p, bx, by, u, v);
    TexelSpan wantX = {INT64_MAX, INT64_MIN}, wantY = {INT64_MAX, INT64_MIN};
    const int64_t reach = bilinear ? 1 : 0;
    for (int i = 0; i < 16; ++i) {
      if (!(mask & (1u << i))) continue;
      wantX = {std::min(wantX.lo, FirstTexel(u[i], size, bilinear)),
               std::max(wantX.hi, FirstTexel(u[i], size, bilinear) + reach)};
      wantY = {std::min(wantY.lo, FirstTexel(v[i], size, bilinear)),
               std::max(wantY.hi, FirstTexel(v[i], size, bilinear) + reach)};
    }
    ASSERT_TRUE(x.lo == wantX.lo && x.hi == wantX.hi && y.lo == wantY.lo && y.hi == wantY.hi)
        << "triangle " << n << " mask " << mask << ": x [" << x.lo << ", " << x.hi << "] want ["
        << wantX.lo << ", " << wantX.hi << "], y [" << y.lo << ", " << y.hi << "] want ["
        << wantY.lo << ", " << wantY.hi << "]";
  }
}

TEST(AlphaFootprint, GivesNoBoundWhereOneOverWIsNotSafelyPositive) {
  // 1/w falls from 1 to -1 across the triangle's bounding box.
  const float xy[3][2] = {{0, 0}, {64, 0}, {0, 64}};
  const float invW[3] = {1.0f, -1.0f, 1.0f};
  const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  Planes p;
  ASSERT_TRUE(MakePlanes(xy, invW, uv, &p));
  TexelSpan x, y;
  EXPECT_TRUE(gpu::BoundFootprint(Query(p, 0, 0, 4, 4, 16, true), &x, &y, gpu::WideVectors()));
  EXPECT_FALSE(gpu::BoundFootprint(Query(p, 28, 0, 8, 4, 16, true), &x, &y,
                                   gpu::WideVectors()));  // crosses zero
  EXPECT_FALSE(gpu::BoundFootprint(Query(p, 40, 0, 4, 4, 16, true), &x, &y,
                                   gpu::WideVectors()));  // negative
  Planes off = p;
  off.tri.x0 += 1.0f / 1024;  // not on set-up's grid: the offsets would be rounded
  EXPECT_FALSE(gpu::BoundFootprint(Query(off, 0, 0, 4, 4, 16, true), &x, &y, gpu::WideVectors()));
  gpu::FootprintQuery nan = Query(p, 0, 0, 4, 4, 16, true);
  nan.uOverW.ax = NAN;
  EXPECT_FALSE(gpu::BoundFootprint(nan, &x, &y, gpu::WideVectors()));
}

// Quantized as the alpha test does.
uint32_t Quantized(float a) {
  // Both comparisons are false for NaN, so it becomes 0.
  const float c = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
  // Rounds to nearest, so 255 is reached from 254.5/255 upwards: 0.9981 gives 255 and 0.998 gives
  // 254.
  return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

TEST(AlphaFootprint, NoneAndAllAgreeWithTheSampler) {
  RandomTriangles triangles;
  std::mt19937 rng(3);
  int decided = 0;
  for (int n = 0; n < 3000; ++n) {
    const int size = n % 2 ? 8 : 5;
    // Mostly clear with a few opaque texels, as a blade image is.
    std::vector<uint32_t> texels(static_cast<size_t>(size) * size);
    for (uint32_t& t : texels) t = (rng() % 6 == 0 ? 0xFFu : rng() % 4 == 0 ? 0xFEu : 0u) << 24;
    if (n % 7 == 0) std::fill(texels.begin(), texels.end(), 0xFF000000u);
    gpu::TextureView view;
    view.levelCount = 1;
    view.levels[0] = {texels.data(), size, size, size};
    gpu::SamplerState s;
    s.view = &view;
    const int mode = n % 5;
    s.addressU = s.addressV = kModes[mode];
    const bool bilinear = n % 3 != 0;
    s.magFilter = s.minFilter = bilinear ? gpu::Filter::kLinear : gpu::Filter::kPoint;
    s.border = (n % 4 == 0 ? 0xFFu : 0x00u) << 24;
    gpu::AlphaTable table;
    table.Build(texels.data(), size, size, size, 0xFF);

    const Planes p = triangles.Next(size);
    const int bx = static_cast<int>(rng() % 16) * 4, by = static_cast<int>(rng() % 16) * 4;
    TexelSpan x, y;
    if (!gpu::BoundFootprint(Query(p, bx, by, 4, 4, size, bilinear), &x, &y, gpu::WideVectors()))
      continue;
    const AlphaCoverage c = table.Query(x, y, kModes[mode], kModes[mode], (s.border >> 24) >= 0xFF);
    if (c == AlphaCoverage::kSome) continue;
    ++decided;
    float u[16], v[16], rgba[4][16];
    BlockCoordinates(p, bx, by, u, v);
    gpu::SampleBlock(s, gpu::PlanSampler(s, gpu::WideVectors()), u, v, 0xFFFFu, rgba);
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(Quantized(rgba[3][i]) >= 0xFF, c == AlphaCoverage::kAll)
          << "triangle " << n << " lane " << i << " u " << u[i] << " v " << v[i];
  }
  EXPECT_GT(decided, 500);
}

}  // namespace

namespace {

bool Passes(gpu::Compare func, uint32_t ref, float alpha) {
  gpu::MergeState m;
  m.alphaTest = true;
  m.alphaFunc = func;
  m.alphaRef = ref;
  float lanes[16] = {alpha};
  return gpu::AlphaTest(m, lanes, 1u, false) != 0;
}

struct AlphaFunc {
  gpu::Compare func;
  uint32_t ref;
};
constexpr AlphaFunc kAlphaFuncs[] = {
    {gpu::Compare::kGreaterEqual, 0xFF}, {gpu::Compare::kGreaterEqual, 0x80},
    {gpu::Compare::kGreaterEqual, 0x00}, {gpu::Compare::kGreater, 0xFE},
    {gpu::Compare::kGreater, 0xFF},      {gpu::Compare::kEqual, 0xFE},
    {gpu::Compare::kEqual, 0x00},        {gpu::Compare::kEqual, 0xFF},
    {gpu::Compare::kEqual, 0x80},        {gpu::Compare::kGreater, 0x7F}};

TEST(AlphaSums, AreExactlyTheSumsThatPass) {
  // Turns an integer filter sum into the alpha it stands for, on the scale the sums are defined
  // by.
  const auto alpha = [](int32_t sum) { return static_cast<float>(sum) * gpu::kFilteredScale; };
  for (const AlphaFunc& f : kAlphaFuncs) {
    SCOPED_TRACE(testing::Message() << "func " << int(f.func) << " ref " << f.ref);
    const gpu::AlphaSums s = gpu::PassingSums(f.func, f.ref);
    // Comes up for kGreater with 0xFF, as no quantized alpha exceeds 255.
    if (s.lo > s.hi) {  // nothing passes: not even the ends
      EXPECT_FALSE(Passes(f.func, f.ref, alpha(0)));
      EXPECT_FALSE(Passes(f.func, f.ref, alpha(gpu::kMaxFilteredSum)));
      continue;
    }
    // Alpha rises with the sum and these functions pass one unbroken range, so testing both ends
    // and the sum just outside each settles the whole interval.
    EXPECT_TRUE(Passes(f.func, f.ref, alpha(s.lo)));
    EXPECT_TRUE(Passes(f.func, f.ref, alpha(s.hi)));
    // At the ends of the scale there is no neighbour to test: kGreaterEqual with 0 passes from sum
    // 0 to the largest.
    if (s.lo > 0) {
      EXPECT_FALSE(Passes(f.func, f.ref, alpha(s.lo - 1)));
    }
    if (s.hi < gpu::kMaxFilteredSum) {
      EXPECT_FALSE(Passes(f.func, f.ref, alpha(s.hi + 1)));
    }
  }
}

TEST(AlphaLanes, PassWhereTheSampledAlphaPasses) {
  RandomTriangles triangles;
  std::mt19937 rng(11);
  int passing = 0, failing = 0;
  for (int n = 0; n < 3000; ++n) {
    const int w = 1 << (n % 5 == 4 ? 6 : n % 5), h = 1 << ((n / 50) % 4);
    const int pitch = w + 3;
    // Clear, opaque and nearly opaque texels, and some in between; or two
    // alphas alone, whose bounds are the blend itself.
    static const uint32_t kTwo[][2] = {{0x00, 0xFF}, {0x30, 0xD0}, {0x7F, 0x80}};
    const int kind = (n / 200) % 4;
    std::vector<uint32_t> texels(static_cast<size_t>(pitch) * h);
    for (uint32_t& t : texels) {
      const uint32_t r = rng() % 8;
      t = kind == 3 ? (r < 3 ? 0xFFu : r == 3 ? 0xFEu : r == 4 ? rng() & 0xFF : 0u) << 24
                    : kTwo[kind][r < 4] << 24;
    }
    gpu::TextureView view;
    view.levelCount = 1;
    view.levels[0] = {texels.data(), w, h, pitch};
    gpu::SamplerState s;
    s.view = &view;
    s.magFilter = s.minFilter = gpu::Filter::kLinear;
    const AlphaFunc f = kAlphaFuncs[(n / 5) % std::size(kAlphaFuncs)];
    gpu::AlphaTable table;
    table.Build(texels.data(), w, h, pitch, gpu::AlphaThreshold(f.func, f.ref));
    const gpu::AlphaSums sums = gpu::PassingSums(f.func, f.ref);

    const Planes p = triangles.Next(std::max(w, h));
    const int bx = static_cast<int>(rng() % 16) * 4, by = static_cast<int>(rng() % 16) * 4;
    gpu::FootprintQuery q = Query(p, bx, by, 4, 4, w, true);
    q.height = h;
    float u[16], v[16], rgba[4][16];
    BlockCoordinates(p, bx, by, u, v);
    gpu::SampleBlock(s, gpu::PlanSampler(s, gpu::WideVectors()), u, v, 0xFFFFu, rgba);
    const uint32_t mask = rng() & 0xFFFFu;
    for (gpu::VectorPath path : gpu::kVectorPaths) {
      if (gpu::SetVectorPath(path) != path) continue;
      const uint32_t lanes = gpu::LanesPassingAlpha(q, table, bx, by, mask, sums, path);
      for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) continue;
        const bool sampled = Passes(f.func, f.ref, rgba[3][i]);
        ASSERT_EQ((lanes >> i) & 1, sampled ? 1u : 0u)
            << "triangle " << n << " " << w << "x" << h << " lane " << i << " "
            << gpu::VectorPathName(path)
            << " alpha " << rgba[3][i];
        ++(sampled ? passing : failing);
      }
    }
  }
  gpu::SetVectorPath(gpu::VectorPath::kAvx512);
  EXPECT_GT(passing, 1000);
  EXPECT_GT(failing, 1000);
}

}  // namespace
