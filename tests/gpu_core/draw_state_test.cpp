// The GPU on its own: a draw state filled in by hand, vertices and targets
// owned by the test, no device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/gpu/gpu.h"

namespace {

// Each test owns its vertices and its colour and depth arrays, and BasicState ties them into a
// gpu::DrawState by raw pointer. The test then changes the few settings it is about, draws one or
// two triangles through a new gpu::Gpu, and reads the result straight from the arrays. Vertices
// and targets must therefore stay alive and unresized until Draw has returned. The expected pixels
// are worked out by hand from the geometry, so changing this size or the triangle's shape changes
// them too.
constexpr int kSize = 8;

// Pre-transformed, with diffuse and specular colours.
struct Vertex {
  // Positions are already in target pixels. Each vertex in these tests has rhw 1, so nothing here
  // depends on perspective.
  float x, y, z, rhw;
  // Packed as 0xAARRGGBB: 0x80FF0000 is red with alpha 128.
  uint32_t diffuse, specular;
};

// Rows are packed without padding, so pixel (x, y) is entry y * kSize + x in both arrays. The
// colour array takes 256 bytes with four-byte pixels and 128 with R5G6B5.
struct Targets {
  // The clear value is given as stored bits in the target's own format, not as a colour to
  // convert.
  explicit Targets(gpu::ColorFormat format, uint32_t clear, uint16_t depthClear = 0xFFFF)
      : format(format), bytes(format == gpu::ColorFormat::kR5G6B5 ? 2 : 4),
        color(static_cast<size_t>(kSize) * kSize * bytes), depth(kSize * kSize, depthClear) {
    // With a two-byte format this copies the low half of the value on a little-endian machine, so
    // 0x001F arrives as a blue R5G6B5 pixel.
    for (int i = 0; i < kSize * kSize; ++i) std::memcpy(&color[i * bytes], &clear, bytes);
  }
  // Returns the stored bits unconverted. Starting from zero keeps the upper half clear when only
  // two bytes are copied, so full green in R5G6B5 reads as 0x07E0.
  uint32_t Pixel(int x, int y) const {
    uint32_t p = 0;
    std::memcpy(&p, &color[(static_cast<size_t>(y) * kSize + x) * bytes], bytes);
    return p;
  }
  gpu::ColorFormat format;
  // Must stay declared before color: members are initialised in declaration order, and the colour
  // array's size is computed from this.
  int bytes;
  std::vector<uint8_t> color;
  std::vector<uint16_t> depth;
};

// One stage passing the diffuse colour on, no culling, no depth test.
gpu::DrawState BasicState(const std::vector<Vertex>& vertices, Targets* t) {
  gpu::DrawState s;
  // Address, length in bytes and stride of the caller's vertices. Nothing is copied here, so the
  // vector has to outlive the draw.
  s.vertices.streams[0] = {reinterpret_cast<const uint8_t*>(vertices.data()),
                           static_cast<uint32_t>(vertices.size() * sizeof(Vertex)),
                           sizeof(Vertex)};
  s.vertices.fixed.size = sizeof(Vertex);
  s.vertices.fixed.pretransformed = true;
  s.vertices.fixed.diffuseOffset = offsetof(Vertex, diffuse);
  s.vertices.fixed.specularOffset = offsetof(Vertex, specular);
  s.viewport = {0, 0, kSize, kSize, 0.0f, 1.0f};
  s.raster.cull = gpu::Cull::kNone;
  gpu::TextureStage& st = s.stages.stage[0];
  // Resets the stage first, so that its behaviour rests on the fields set below and on the type's
  // defaults.
  st = {};
  // Argument slot 1 is the one selected, which is why the sources below go into index 1 and not 0.
  st.colorOp = st.alphaOp = gpu::StageOp::kSelectArg1;
  st.colorArg[1].source = st.alphaArg[1].source = gpu::StageSource::kDiffuse;
  s.stages.count = 1;
  // The colour pitch is in bytes, 32 for a four-byte format, while the depth pitch on the next
  // line counts 16-bit entries, 8 per row.
  s.merge.color = {t->color.data(), kSize, kSize, kSize * t->bytes, t->format};
  s.merge.depth = {t->depth.data(), kSize, kSize, kSize};
  return s;
}

// Clockwise on screen, its hypotenuse from (8, 0) to (0, 8).
std::vector<Vertex> Corner(float z, uint32_t color, uint32_t specular = 0) {
  return {{0, 0, z, 1, color, specular}, {8, 0, z, 1, color, specular},
          {0, 8, z, 1, color, specular}};
}

// Pixel centres lie on integer coordinates; the top and left edges are in,
// the hypotenuse is out.
bool InCorner(int x, int y) { return x + y < kSize; }

TEST(GpuDrawState, DrawsATriangleIntoTheCallersTargets) {
  struct Case {
    const char* name;
    gpu::ColorFormat format;
    uint32_t clear;
    uint32_t vertexColor;
    std::function<void(gpu::DrawState*)> set;
    std::function<uint32_t(int x, int y)> expected;  // the pixel as stored
    // Last in the struct with a default, so that rows without a specular colour can leave it out.
    uint32_t vertexSpecular = 0;
  };
  // X8R8G8B8 pixels written by a draw have alpha 255; the clear's has 0.
  const uint32_t kClear = 0x00336699;
  const Case cases[] = {
      {"fill rule", gpu::ColorFormat::kX8R8G8B8, kClear, 0xFFFF0000, nullptr,
       [&](int x, int y) { return InCorner(x, y) ? 0xFFFF0000u : kClear; }},
      {"clockwise culled", gpu::ColorFormat::kX8R8G8B8, kClear, 0xFFFF0000,
       [](gpu::DrawState* s) { s->raster.cull = gpu::Cull::kClockwise; },
       [&](int, int) { return kClear; }},
      {"counter-clockwise culling keeps it", gpu::ColorFormat::kX8R8G8B8, kClear, 0xFFFF0000,
       [](gpu::DrawState* s) { s->raster.cull = gpu::Cull::kCounterClockwise; },
       [&](int x, int y) { return InCorner(x, y) ? 0xFFFF0000u : kClear; }},
      {"viewport scissors", gpu::ColorFormat::kX8R8G8B8, kClear, 0xFFFF0000,
       [](gpu::DrawState* s) { s->viewport = {2, 3, 4, 2, 0.0f, 1.0f}; },
       [&](int x, int y) {
         // The vertices are pre-transformed, so the viewport cuts the triangle without moving it.
         // Five pixels remain: x 2 to 4 on row 3, and x 2 and 3 on row 4, as (5, 3) and (4, 4)
         // already lie on the hypotenuse.
         bool in = x >= 2 && x < 6 && y >= 3 && y < 5 && InCorner(x, y);
         return in ? 0xFFFF0000u : kClear;
       }},
      {"targets smaller than the viewport cut it", gpu::ColorFormat::kX8R8G8B8, kClear,
       0xFFFF0000,
       [](gpu::DrawState* s) {
         // Only the sizes shrink; the pitches still describe rows of 8, so the array layout is
         // unchanged and a write beyond column 5 or row 2 would show as a changed pixel.
         s->merge.color.width = s->merge.depth.width = 6;
         s->merge.color.height = s->merge.depth.height = 3;
       },
       [&](int x, int y) { return x < 6 && y < 3 && InCorner(x, y) ? 0xFFFF0000u : kClear; }},
      {"write mask keeps all but red", gpu::ColorFormat::kX8R8G8B8, kClear, 0xFFFFFFFF,
       [](gpu::DrawState* s) { s->merge.colorWriteMask = 1; },
       [&](int x, int y) { return InCorner(x, y) ? 0xFFFF6699u : kClear; }},
      {"source alpha blend", gpu::ColorFormat::kX8R8G8B8, 0x0000FF, 0x80FF0000,
       [](gpu::DrawState* s) {
         s->merge.blend = true;
         s->merge.srcBlend = gpu::BlendFactor::kSrcAlpha;
         s->merge.destBlend = gpu::BlendFactor::kInvSrcAlpha;
       },
       // 128/255 of red over 127/255 of blue.
       [](int x, int y) { return InCorner(x, y) ? 0xFF80007Fu : 0x0000FFu; }},
      {"alpha test", gpu::ColorFormat::kX8R8G8B8, kClear, 0x80FF0000,
       [](gpu::DrawState* s) {
         s->merge.alphaTest = true;
         s->merge.alphaFunc = gpu::Compare::kGreater;
         // Equal to the vertex alpha, and GREATER is strict: 0x80 > 0x80 fails, so the whole
         // triangle is rejected.
         s->merge.alphaRef = 0x80;
       },
       [&](int, int) { return kClear; }},
      {"colour op reading its first argument's alpha", gpu::ColorFormat::kX8R8G8B8, kClear,
       0x80400000,
       [](gpu::DrawState* s) {
         gpu::TextureStage& st = s->stages.stage[0];
         st.colorOp = gpu::StageOp::kModulateAlphaAddColor;
         st.colorArg[2].source = gpu::StageSource::kFactor;
         // With a factor of one, the product added to the diffuse colour is the diffuse alpha
         // itself: red 0x40 + 0x80 = 0xC0, green and blue 0 + 0x80.
         for (float& f : s->stages.factor) f = 1.0f;
       },
       // 64/255 + 128/255 of red, 128/255 of green and blue.
       [&](int x, int y) { return InCorner(x, y) ? 0xFFC08080u : kClear; }},
      {"specular added", gpu::ColorFormat::kA8R8G8B8, kClear, 0xFFFF0000,
       [](gpu::DrawState* s) { s->stages.specularAdd = true; },
       [&](int x, int y) { return InCorner(x, y) ? 0xFFFF4000u : kClear; }, 0x00004000},
      {"no specular in the vertex adds nothing", gpu::ColorFormat::kA8R8G8B8, kClear, 0xFFFF0000,
       [](gpu::DrawState* s) {
         s->stages.specularAdd = true;
         // An offset of -1 says the vertex has no specular colour. The vertices still carry
         // 0x00FFFFFF there, so reading it anyway would turn the red triangle white.
         s->vertices.fixed.specularOffset = -1;
       },
       [&](int x, int y) { return InCorner(x, y) ? 0xFFFF0000u : kClear; }, 0x00FFFFFF},
      {"R5G6B5 target", gpu::ColorFormat::kR5G6B5, 0x001F, 0xFF00FF00, nullptr,
       [](int x, int y) { return InCorner(x, y) ? 0x07E0u : 0x001Fu; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Targets t(c.format, c.clear);
    const std::vector<Vertex> v = Corner(0.5f, c.vertexColor, c.vertexSpecular);
    gpu::DrawState s = BasicState(v, &t);
    // A row with nullptr holds an empty function, and calling that would throw.
    if (c.set) c.set(&s);
    gpu::Gpu g(1);
    g.Draw(s, gpu::Primitive::kTriangleList, 0, 1);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        ASSERT_EQ(t.Pixel(x, y), c.expected(x, y)) << "at " << x << ", " << y;
  }
}

TEST(GpuDrawState, DepthTestAgainstTheCallersBuffer) {
  constexpr uint16_t kStored = 0x8000;
  // 32768 / 65535 turns back into 0x8000 when quantised, so this z ties with the buffer: LESS
  // fails while LESSEQUAL and EQUAL pass.
  const float atStored = kStored / 65535.0f;
  struct Case {
    float z;
    gpu::Compare func;
    bool drawn;
  };
  const Case cases[] = {
      {0.25f, gpu::Compare::kLess, true},      {0.75f, gpu::Compare::kLess, false},
      {atStored, gpu::Compare::kLess, false},  {atStored, gpu::Compare::kLessEqual, true},
      {0.75f, gpu::Compare::kGreater, true},   {atStored, gpu::Compare::kEqual, true},
      {0.25f, gpu::Compare::kNever, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "z " << c.z << " func " << static_cast<int>(c.func));
    Targets t(gpu::ColorFormat::kX8R8G8B8, 0, kStored);
    const std::vector<Vertex> v = Corner(c.z, 0xFFFFFFFF);
    gpu::DrawState s = BasicState(v, &t);
    s.merge.depthTest = s.merge.depthWrite = true;
    s.merge.depthFunc = c.func;
    gpu::Gpu g(1);
    g.Draw(s, gpu::Primitive::kTriangleList, 0, 1);
    // Rounds to the nearest 16-bit step: 0.25 gives 16384.25 and is stored as 16384.
    const uint16_t quantized = static_cast<uint16_t>(c.z * 65535.0f + 0.5f);
    EXPECT_EQ(t.Pixel(1, 1), c.drawn ? 0xFFFFFFFFu : 0u);
    // The entry for pixel (1, 1), inside the triangle. A fragment that fails the test must leave
    // the depth alone as well as the colour.
    EXPECT_EQ(t.depth[kSize + 1], c.drawn ? quantized : kStored);
    EXPECT_EQ(t.Pixel(7, 7), 0u);  // outside the triangle
    EXPECT_EQ(t.depth[kSize * kSize - 1], kStored);
  }
}

TEST(GpuDrawState, StripsAndFansKeepOneWinding) {
  // Four vertices covering the whole target: as a strip and as a fan, two
  // clockwise triangles each, every pixel once. Culling counter-clockwise
  // keeps both triangles, culling clockwise drops both: a strip's every
  // other triangle is turned round.
  const std::vector<Vertex> strip = {
      {0, 0, 0.5f, 1, 0xFF0000FF, 0}, {8, 0, 0.5f, 1, 0xFF0000FF, 0},
      {0, 8, 0.5f, 1, 0xFF0000FF, 0}, {8, 8, 0.5f, 1, 0xFF0000FF, 0}};
  const std::vector<Vertex> fan = {strip[0], strip[1], strip[3], strip[2]};
  for (auto [primitive, vertices] :
       {std::make_pair(gpu::Primitive::kTriangleStrip, strip),
        std::make_pair(gpu::Primitive::kTriangleFan, fan)})
    for (gpu::Cull cull : {gpu::Cull::kCounterClockwise, gpu::Cull::kClockwise}) {
      SCOPED_TRACE(testing::Message() << "primitive " << static_cast<int>(primitive) << " cull "
                                      << static_cast<int>(cull));
      Targets t(gpu::ColorFormat::kX8R8G8B8, 0);
      gpu::DrawState s = BasicState(vertices, &t);
      s.raster.cull = cull;
      gpu::Gpu g(1);
      g.Draw(s, primitive, 0, 2);
      int blue = 0;
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) blue += t.Pixel(x, y) == 0xFF0000FF;
      const bool kept = cull == gpu::Cull::kCounterClockwise;
      EXPECT_EQ(blue, kept ? kSize * kSize : 0);
      EXPECT_EQ(g.stats().trianglesSetUp, kept ? 2u : 0u);
    }
}

// A colour is held constant over a draw only if every vertex has it: the
// vertices are shaded in chunks, and one that differs may be anywhere, or a
// whole later chunk may differ from the first. Triangles of one point draw
// nothing; the last triangle, past the first chunk, is the one seen.
TEST(GpuDrawState, AColourIsHeldOnlyWhereEveryVertexHasIt) {
  constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00;
  constexpr int kTriangles = 120;  // over more than one chunk of vertices
  struct Case {
    const char* name;
    std::function<uint32_t(int vertex)> color;
    bool flat;          // one colour over the corner, else a blend
    uint32_t atCorner;  // pixel (0, 0)
  };
  const int last = 3 * kTriangles - 1;
  const Case cases[] = {
      {"all red", [](int) { return kRed; }, true, kRed},
      {"a later chunk green", [](int i) { return i < 256 ? kRed : kGreen; }, true, kGreen},
      {"one of the seen triangle's vertices green",
       [last](int i) { return i == last - 1 ? kGreen : kRed; }, false, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vertex> v(3 * kTriangles);
    for (int i = 0; i < 3 * kTriangles; ++i) v[i] = {0, 0, 0.5f, 1, c.color(i), 0};
    const std::vector<Vertex> seen = Corner(0.5f, 0);
    for (int k = 0; k < 3; ++k) {
      v[last - 2 + k].x = seen[k].x;
      v[last - 2 + k].y = seen[k].y;
    }
    Targets t(gpu::ColorFormat::kX8R8G8B8, 0);
    gpu::DrawState s = BasicState(v, &t);
    gpu::Gpu g(1);
    g.Draw(s, gpu::Primitive::kTriangleList, 0, kTriangles);
    EXPECT_EQ(g.stats().trianglesSetUp, 1u);
    EXPECT_EQ(t.Pixel(0, 0), c.atCorner);
    EXPECT_EQ(t.Pixel(6, 0) == c.atCorner, c.flat);
  }
}

// A clear may be left for the next draw into the same targets to do tile by
// tile; whatever comes next, the pixels end as if it had been done at once,
// before that draw. The triangle passes the depth test only where the clear
// reached; the clear's rectangle spans tiles the triangle does not touch.
TEST(GpuDrawState, AClearHoldsWhateverComesNext) {
  constexpr int kW = 75, kH = 40;  // three tiles across and two down, the last ones cut
  static constexpr uint32_t kBefore = 0x00010203, kCleared = 0x00445566, kDrawn = 0xFFFF0000;
  static constexpr uint16_t kBeforeDepth = 0x1000, kClearedDepth = 0xF000, kDrawnDepth = 0x4000;
  struct Buffers {
    Buffers(int w, int h)
        : color(static_cast<size_t>(w) * h, kBefore), depth(color.size(), kBeforeDepth),
          colorTarget{reinterpret_cast<uint8_t*>(color.data()), w, h, 4 * w,
                      gpu::ColorFormat::kX8R8G8B8},
          depthTarget{depth.data(), w, h, w} {}
    std::vector<uint32_t> color;
    std::vector<uint16_t> depth;
    gpu::ColorTarget colorTarget;
    gpu::DepthTarget depthTarget;
  };
  const int rx0 = 5, ry0 = 3, rx1 = 70, ry1 = 37;
  auto clear = [&](gpu::Gpu& g, Buffers& b, bool color, bool depth) {
    g.Clear(color ? &b.colorTarget : nullptr, kCleared, depth ? &b.depthTarget : nullptr,
            kClearedDepth, rx0, ry0, rx1, ry1);
  };
  const std::vector<Vertex> v = {{0, 0, kDrawnDepth / 65535.0f, 1, kDrawn, 0},
                                 {16, 0, kDrawnDepth / 65535.0f, 1, kDrawn, 0},
                                 {0, 16, kDrawnDepth / 65535.0f, 1, kDrawn, 0}};
  auto draw = [&](gpu::Gpu& g, Buffers& b, gpu::Cull cull) {
    Targets unused(gpu::ColorFormat::kX8R8G8B8, 0);
    gpu::DrawState s = BasicState(v, &unused);
    s.merge.color = b.colorTarget;
    s.merge.depth = b.depthTarget;
    s.merge.depthTest = s.merge.depthWrite = true;
    s.merge.depthFunc = gpu::Compare::kLess;
    s.viewport = {0, 0, static_cast<uint32_t>(b.colorTarget.width),
                  static_cast<uint32_t>(b.colorTarget.height), 0.0f, 1.0f};
    s.raster.cull = cull;
    g.Draw(s, gpu::Primitive::kTriangleList, 0, 1);
  };
  const gpu::Cull kNone = gpu::Cull::kNone, kCulled = gpu::Cull::kClockwise;
  struct Case {
    const char* name;
    std::function<void(gpu::Gpu&, Buffers& a, Buffers& other)> run;
    bool drawn;         // the triangle drawn into a, where it passes
    bool depthCleared;  // the clear reached a's depth
  };
  const Case cases[] = {
      {"then a draw", [&](gpu::Gpu& g, Buffers& a, Buffers&) {
         clear(g, a, true, true);
         draw(g, a, kNone);
       }, true, true},
      {"then a draw that sets up nothing", [&](gpu::Gpu& g, Buffers& a, Buffers&) {
         clear(g, a, true, true);
         draw(g, a, kCulled);
       }, false, true},
      {"then a draw into smaller targets", [&](gpu::Gpu& g, Buffers& a, Buffers& other) {
         clear(g, a, true, true);
         draw(g, other, kNone);
       }, false, true},
      {"then Finish", [&](gpu::Gpu& g, Buffers& a, Buffers&) {
         clear(g, a, true, true);
         g.Finish();
       }, false, true},
      {"colour, then depth, then a draw", [&](gpu::Gpu& g, Buffers& a, Buffers&) {
         clear(g, a, true, false);
         clear(g, a, false, true);
         draw(g, a, kNone);
       }, true, true},
      {"colour only, then a draw", [&](gpu::Gpu& g, Buffers& a, Buffers&) {
         clear(g, a, true, false);
         draw(g, a, kNone);
       }, true, false},
  };
  for (int workers : {1, 3})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", workers " << workers);
      Buffers a(kW, kH), other(kSize, kSize);
      gpu::Gpu g(workers);
      c.run(g, a, other);
      g.Finish();
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool inRect = x >= rx0 && x < rx1 && y >= ry0 && y < ry1;
          const bool drawn = c.drawn && inRect && c.depthCleared && x + y < 16;
          const size_t i = static_cast<size_t>(y) * kW + x;
          ASSERT_EQ(a.color[i], drawn ? kDrawn : inRect ? kCleared : kBefore) << x << ", " << y;
          ASSERT_EQ(a.depth[i], drawn                          ? kDrawnDepth
                                : inRect && c.depthCleared ? kClearedDepth
                                                           : kBeforeDepth)
              << x << ", " << y;
        }
    }
}

}  // namespace
