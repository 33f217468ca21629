// Dropping blocks by the alpha table changes no pixel: a cut-out texture
// drawn in perspective with the table and without it, under every address
// mode, both filters and the alpha functions the table serves, at both
// vector widths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/gpu/alpha_table.h"
#include "platform/gpu/gpu.h"
#include "platform/shader/shader.h"

namespace {

constexpr int kSize = 96;  // three tiles across

struct Vertex {
  float x, y, z, rhw;
  float u, v;
};

// ps.1.1: tex t0; mov r0, t0 -- the output alpha is the sample's.
const DWORD kCopyTexel[] = {0xFFFF0101, 66, 0xB00F0000, 1, 0x800F0000, 0xB0E40000, 0x0000FFFF};

struct Program {
  shader::PixelProgramPtr owned;
  const shader::PixelProgram* p = nullptr;
  Program() {
    EXPECT_EQ(shader::CompilePixelProgram(kCopyTexel, 7, &owned), S_OK);
    p = owned.get();
  }
};

// Mostly clear with opaque islands and a few nearly opaque texels, as a blade
// image is at its edges.
std::vector<uint32_t> CutOut(int w, int h) {
  std::mt19937 rng(9);
  std::vector<uint32_t> t(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool island = ((x / 4) + (y / 3)) % 5 == 0;
      const uint32_t a = island ? 0xFF : (rng() % 9 == 0 ? 0xFE : 0x00);
      t[static_cast<size_t>(y) * w + x] = a << 24 | (rng() & 0xFFFFFF);
    }
  return t;
}

// A quad leaning away from the viewer, its texture repeated past [0, 1] so
// that every address mode folds.
std::vector<Vertex> Leaning() {
  const Vertex a = {4, 90, 0.2f, 1.0f, -0.7f, 1.8f}, b = {92, 86, 0.3f, 1.0f, 1.9f, 1.8f};
  const Vertex c = {70, 6, 0.9f, 0.25f, 1.9f, -0.6f}, d = {20, 10, 0.8f, 0.3f, -0.7f, -0.6f};
  return {a, b, c, a, c, d};
}

struct Result {
  std::vector<uint32_t> color;
  std::vector<uint16_t> depth;
  gpu::Stats stats;
};

Result Draw(gpu::SamplerState sampler, const gpu::MergeState& merge, const Program& program,
            gpu::HeatMap* heat = nullptr, int times = 1, uint32_t viewWidth = kSize,
            uint32_t viewHeight = kSize) {
  const std::vector<Vertex> v = Leaning();
  Result r{std::vector<uint32_t>(kSize * kSize, 0x123456), std::vector<uint16_t>(kSize * kSize, 0xFFFF),
           {}};
  gpu::DrawState s;
  s.vertices.streams[0] = {reinterpret_cast<const uint8_t*>(v.data()),
                           static_cast<uint32_t>(v.size() * sizeof(Vertex)), sizeof(Vertex)};
  s.vertices.fixed.size = sizeof(Vertex);
  s.vertices.fixed.pretransformed = true;
  s.vertices.fixed.texcoordSets = 1;
  s.vertices.fixed.texcoordOffset[0] = offsetof(Vertex, u);
  s.vertices.fixed.texcoordFloats[0] = 2;
  s.viewport = {0, 0, viewWidth, viewHeight, 0.0f, 1.0f};
  s.raster.cull = gpu::Cull::kNone;
  s.samplers[0] = sampler;
  s.pixel.program = program.p;
  s.merge = merge;
  s.merge.color = {reinterpret_cast<uint8_t*>(r.color.data()), kSize, kSize, kSize * 4,
                   gpu::ColorFormat::kX8R8G8B8};
  s.merge.depth = {r.depth.data(), kSize, kSize, kSize};
  gpu::Gpu g(2);
  g.SetHeatMap(heat);
  for (int i = 0; i < times; ++i) g.Draw(s, gpu::Primitive::kTriangleList, 0, 2);
  r.stats = g.stats();
  return r;
}

TEST(GpuAlphaRejection, DropsBlocksWithoutChangingAPixel) {
  const Program program;
  ASSERT_NE(program.p, nullptr);
  struct Func {
    gpu::Compare func;
    uint32_t ref;
  };
  const Func funcs[] = {{gpu::Compare::kGreaterEqual, 0xFF},
                        {gpu::Compare::kGreater, 0xFE},
                        {gpu::Compare::kEqual, 0xFE}};
  const gpu::Address modes[] = {gpu::Address::kWrap, gpu::Address::kMirror, gpu::Address::kClamp,
                                gpu::Address::kBorder, gpu::Address::kMirrorOnce};
  struct Size {
    int w, h, pitch;  // one level with its rows padded
  };
  int cases = 0, lighter = 0;  // where the table spared the pixel stage some work
  for (const Size size : {Size{16, 12, 16}, Size{16, 8, 20}, Size{32, 32, 32}}) {
    std::vector<uint32_t> texels = CutOut(size.pitch, size.h);
    gpu::AlphaTables tables;
    gpu::TextureView view;
    view.levelCount = 1;
    view.levels[0] = {texels.data(), size.w, size.h, size.pitch};
    for (const Func& f : funcs)
      for (gpu::Address mode : modes)
        for (gpu::Filter filter : {gpu::Filter::kPoint, gpu::Filter::kLinear})
          for (uint32_t border : {0x00FFFFFFu, 0xFF00FF00u}) {
            SCOPED_TRACE(testing::Message()
                         << size.w << "x" << size.h << " func " << int(f.func) << " mode "
                         << int(mode) << " filter " << int(filter) << " border " << border);
            gpu::SamplerState s;
            s.addressU = s.addressV = mode;
            s.magFilter = s.minFilter = filter;
            s.border = border;
            gpu::MergeState m;
            m.alphaTest = true;
            m.alphaFunc = f.func;
            m.alphaRef = f.ref;
            m.depthTest = m.depthWrite = true;
            view.alphaTables = nullptr;
            s.view = &view;
            gpu::SetVectorPath(gpu::VectorPath::kSse2);
            const Result plain = Draw(s, m, program);
            view.alphaTables = &tables;
            const Result fast = Draw(s, m, program);
            // At 8 and 16 lanes the same blocks are dropped and the same
            // texels filtered.
            for (gpu::VectorPath path : {gpu::VectorPath::kAvx2, gpu::VectorPath::kAvx512}) {
              if (gpu::SetVectorPath(path) != path) continue;
              const Result wide = Draw(s, m, program);
              EXPECT_EQ(wide.stats.blocksAlphaRejected, fast.stats.blocksAlphaRejected);
              EXPECT_EQ(wide.stats.fragmentsShaded, fast.stats.fragmentsShaded);
              ASSERT_TRUE(wide.color == plain.color) << gpu::VectorPathName(path);
            }
            ASSERT_EQ(plain.stats.blocksAlphaRejected, 0u);
            // Filtering seldom lands exactly on EQUAL's reference.
            if (f.func != gpu::Compare::kEqual || filter == gpu::Filter::kPoint) {
              ASSERT_GT(plain.stats.fragmentsKept, 0u);
            }
            ++cases;
            if (fast.stats.fragmentsShaded < plain.stats.fragmentsShaded) ++lighter;
            EXPECT_EQ(fast.stats.fragmentsKept, plain.stats.fragmentsKept);
            ASSERT_TRUE(fast.color == plain.color);
            ASSERT_TRUE(fast.depth == plain.depth);
          }
  }
  // Where the border passes or GREATER lets the nearly opaque texels through,
  // some blocks cannot be dropped.
  EXPECT_GT(lighter, cases * 2 / 3);
}

TEST(GpuHeatMap, CountsEveryPixelsFragmentsAsTheStatsDo) {
  const Program program;
  std::vector<uint32_t> texels = CutOut(16, 16);
  gpu::AlphaTables tables;
  gpu::TextureView view;
  view.levelCount = 1;
  view.levels[0] = {texels.data(), 16, 16, 16};
  view.alphaTables = &tables;
  gpu::SamplerState s;
  s.view = &view;
  s.magFilter = s.minFilter = gpu::Filter::kLinear;
  gpu::MergeState m;
  m.alphaTest = true;
  m.alphaFunc = gpu::Compare::kGreaterEqual;
  m.alphaRef = 0xFF;
  // The whole target, and a viewport cutting the quad off between pixels
  // that no block edge falls on.
  const uint32_t views[][2] = {{kSize, kSize}, {kSize - 13, kSize - 19}};
  for (const auto& view : views) {
    SCOPED_TRACE(testing::Message() << "viewport " << view[0] << " x " << view[1]);
    gpu::HeatMap heat;
    heat.Reset(kSize, kSize);
    // Twice over: each pixel written the first time is written the second.
    const Result r = Draw(s, m, program, &heat, 2, view[0], view[1]);
    uint64_t rasterized = 0, shaded = 0, kept = 0;
    for (size_t i = 0; i < heat.kept.size(); ++i) {
      ASSERT_GE(heat.rasterized[i], heat.shaded[i]);
      ASSERT_GE(heat.shaded[i], heat.kept[i]);
      ASSERT_EQ(heat.kept[i], r.color[i] != 0x123456 ? 2 : 0) << "pixel " << i;
      rasterized += heat.rasterized[i];
      shaded += heat.shaded[i];
      kept += heat.kept[i];
    }
    EXPECT_EQ(rasterized, r.stats.fragmentsRasterized);
    EXPECT_EQ(shaded, r.stats.fragmentsShaded);
    EXPECT_EQ(kept, r.stats.fragmentsKept);
    EXPECT_GT(kept, 0u);
  }
}

// A texture without alpha reads as opaque everywhere, so the test keeps
// every pixel or none, as it decides for an alpha of 255.
TEST(GpuAlphaRejection, WithoutAlphaInTheTextureEveryPixelOrNoneIsKept) {
  const Program program;
  ASSERT_NE(program.p, nullptr);
  std::vector<uint32_t> texels = CutOut(16, 16);
  gpu::TextureView view;
  view.levelCount = 1;
  view.levels[0] = {texels.data(), 16, 16, 16};
  view.hasAlpha = false;
  gpu::SamplerState s;
  s.view = &view;
  s.magFilter = s.minFilter = gpu::Filter::kLinear;
  struct Case {
    gpu::Compare func;
    uint32_t ref;
    bool kept;
  } cases[] = {{gpu::Compare::kGreaterEqual, 0xFF, true}, {gpu::Compare::kGreater, 0xFF, false},
               {gpu::Compare::kLess, 0xFF, false},        {gpu::Compare::kEqual, 0xFF, true},
               {gpu::Compare::kNotEqual, 0xFF, false},    {gpu::Compare::kLessEqual, 0xFE, false},
               {gpu::Compare::kAlways, 0x00, true},       {gpu::Compare::kNever, 0x00, false}};
  uint64_t covered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "func " << int(c.func) << " ref " << c.ref);
    gpu::MergeState m;
    m.alphaTest = true;
    m.alphaFunc = c.func;
    m.alphaRef = c.ref;
    for (gpu::VectorPath path : gpu::kVectorPaths) {
      if (gpu::SetVectorPath(path) != path) continue;
      const Result r = Draw(s, m, program);
      EXPECT_EQ(r.stats.fragmentsKept, c.kept ? r.stats.fragmentsRasterized : 0u);
      if (c.kept) covered = r.stats.fragmentsKept;
    }
  }
  gpu::SetVectorPath(gpu::VectorPath::kAvx512);
  EXPECT_GT(covered, 1000u);
}

TEST(GpuAlphaRejection, ATableIsRebuiltForAnotherThreshold) {
  std::vector<uint32_t> texels = {0x80000000u, 0xFF000000u};
  const gpu::TextureLevelView level = {texels.data(), 2, 1, 2};
  gpu::AlphaTables tables;
  const auto all = [&](uint32_t threshold) {
    return tables.Get(level, 0, threshold)
        .Query({0, 1}, {0, 0}, gpu::Address::kClamp, gpu::Address::kClamp, false);
  };
  EXPECT_EQ(all(0xFF), gpu::AlphaCoverage::kSome);
  EXPECT_EQ(all(0x80), gpu::AlphaCoverage::kAll);
  texels[1] = 0;  // the owner drops the table when the texels change
  tables.Invalidate(0);
  EXPECT_EQ(all(0x80), gpu::AlphaCoverage::kSome);
}

}  // namespace
