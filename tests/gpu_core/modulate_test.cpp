// The texel-times-diffuse program is recognised exactly, and computing it
// directly gives what running it gives.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gpu/alpha_table.h"
#include "platform/gpu/gpu.h"
#include "platform/shader/ps_machine.h"
#include "platform/shader/shader.h"

namespace {

// Small pixel programs are assembled from Direct3D shader tokens and put to two checks. The first
// compiles each one and compares the modulateStage reported for it with the expected stage, or -1
// where the pattern must not match. The second draws the same scene with a recognised program and
// with an equivalent one that isn't recognised, then compares colour, depth and work counters over
// a table of draw states. The unrecognised program serves as the reference, so the second test
// means something only while the first one holds.
constexpr DWORD kTex0 = 0x00000042, kT0 = 0xB00F0000, kT1 = 0xB00F0001;
// Destinations in the same register that differ in their write mask: 7 for the three colour
// channels, 8 for alpha, and F for both together.
constexpr DWORD kR0Rgb = 0x80070000, kR0A = 0x80080000, kR0 = 0x800F0000;
constexpr DWORD kSrcT0 = 0xB0E40000, kSrcT1 = 0xB0E40001, kSrcV0 = 0x90E40000;
// The co-issued move is the plain move with bit 0x40000000 set, which pairs it with the
// instruction before it.
constexpr DWORD kMul = 5, kAdd = 2, kMovCoissued = 0x40000001, kMov = 1;

// Puts the version token in front and the end token behind. The body is taken by value, so the
// caller's tokens stay as they were.
std::vector<DWORD> Program(std::vector<DWORD> body) {
  body.insert(body.begin(), 0xFFFF0101);
  body.push_back(0x0000FFFF);
  return body;
}

// Gives -2 when there is no program to ask. No row of the table expects that value, so a failed
// compile can't pass for an unrecognised program.
int ModulateStage(const std::vector<DWORD>& tokens) {
  shader::PixelProgramPtr p;
  EXPECT_EQ(shader::CompilePixelProgram(tokens.data(), tokens.size(), &p), S_OK);
  return p ? shader::GetPixelProgramInfo(*p).modulateStage : -2;
}

TEST(ModulateProgram, IsRecognisedExactly) {
  struct Case {
    const char* name;
    // Instructions only; Program adds the tokens around them.
    std::vector<DWORD> body;
    int stage;
  };
  const Case cases[] = {
      {"the demo's", {kTex0, kT0, kMul, kR0Rgb, kSrcT0, kSrcV0, kMovCoissued, kR0A, kSrcT0}, 0},
      {"not co-issued", {kTex0, kT0, kMul, kR0Rgb, kSrcT0, kSrcV0, kMov, kR0A, kSrcT0}, 0},
      {"stage 1", {kTex0, kT1, kMul, kR0Rgb, kSrcT1, kSrcV0, kMovCoissued, kR0A, kSrcT1}, 1},
      {"add", {kTex0, kT0, kAdd, kR0Rgb, kSrcT0, kSrcV0, kMovCoissued, kR0A, kSrcT0}, -1},
      {"diffuse first", {kTex0, kT0, kMul, kR0Rgb, kSrcV0, kSrcT0, kMovCoissued, kR0A, kSrcT0}, -1},
      {"saturated", {kTex0, kT0, kMul, kR0Rgb | 0x00100000, kSrcT0, kSrcV0, kMovCoissued, kR0A,
                     kSrcT0}, -1},
      {"doubled", {kTex0, kT0, kMul, kR0Rgb | 0x01000000, kSrcT0, kSrcV0, kMovCoissued, kR0A,
                   kSrcT0}, -1},
      {"negated diffuse", {kTex0, kT0, kMul, kR0Rgb, kSrcT0, kSrcV0 | 0x01000000, kMovCoissued,
                           kR0A, kSrcT0}, -1},
      {"alpha of the texel", {kTex0, kT0, kMul, kR0Rgb, kSrcT0 | 0x00FF0000u, kSrcV0, kMovCoissued,
                          kR0A, kSrcT0}, -1},
      {"plain copy", {kTex0, kT0, kMov, kR0, kSrcT0}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ModulateStage(Program(c.body)), c.stage) << c.name;
}

struct Vertex {
  // The rhw values differ between vertices, so colours and texture coordinates are interpolated in
  // perspective.
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};

// Pre-transformed triangles with one diffuse colour and one set of texture
// coordinates, sampled bilinear from view over a w x h viewport, uncut.
gpu::DrawState TexturedTriangles(const std::vector<Vertex>& v, const gpu::TextureView* view,
                                 int w, int h) {
  gpu::DrawState s;
  s.vertices.streams[0] = {reinterpret_cast<const uint8_t*>(v.data()),
                           static_cast<uint32_t>(v.size() * sizeof(Vertex)), sizeof(Vertex)};
  s.vertices.fixed.size = sizeof(Vertex);
  s.vertices.fixed.pretransformed = true;
  s.vertices.fixed.diffuseOffset = offsetof(Vertex, diffuse);
  s.vertices.fixed.texcoordSets = 1;
  s.vertices.fixed.texcoordOffset[0] = offsetof(Vertex, u);
  s.vertices.fixed.texcoordFloats[0] = 2;
  s.viewport = {0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0.0f, 1.0f};
  s.raster.cull = gpu::Cull::kNone;
  s.samplers[0].view = view;
  s.samplers[0].magFilter = s.samplers[0].minFilter = gpu::Filter::kLinear;
  return s;
}

// The states a draw of the program may come with; the direct computation
// (in one pass at AVX2 width wherever the alpha test is known before
// sampling) must give what the pixel machine gives for each.
struct DrawSetup {
  const char* name;
  bool alphaTest = false;
  gpu::Compare alphaFunc = gpu::Compare::kGreater;
  uint32_t alphaRef = 0x40;
  bool tables = false;     // alpha tables beside the texture: the per-lane test
  bool hasAlpha = true;
  bool sameDiffuse = false;  // one colour at every vertex: held constant
  bool blend = false;
  bool depth = false;      // LESSEQUAL against a buffer, written
  int pitch = 8;           // texels per row of the 8 x 8 texture
  // The texture coordinates run from -0.6 to 2.5, so the address mode matters on both axes.
  gpu::Address addressU = gpu::Address::kWrap, addressV = gpu::Address::kWrap;
};

// Two overlapping triangles in perspective over a target whose sides are
// not whole blocks, into A8R8G8B8 so every channel of the result shows.
std::vector<uint32_t> Draw(const std::vector<DWORD>& tokens, const DrawSetup& c,
                           gpu::Stats* stats = nullptr) {
  constexpr int kW = 23, kH = 19;
  shader::PixelProgramPtr program;
  EXPECT_EQ(shader::CompilePixelProgram(tokens.data(), tokens.size(), &program), S_OK);
  std::vector<uint32_t> texels(static_cast<size_t>(c.pitch) * 8);
  for (size_t i = 0; i < texels.size(); ++i)
    texels[i] = (i % 3 ? 0xFFu : (i % 2 ? 0x90u : 0x00u)) << 24 | static_cast<uint32_t>(i * 0x030507);
  gpu::AlphaTables tables;
  gpu::TextureView view;
  view.levelCount = 1;
  view.levels[0] = {texels.data(), 8, 8, c.pitch};
  view.hasAlpha = c.hasAlpha;
  if (c.tables) view.alphaTables = &tables;
  const uint32_t d0 = 0xFF20FF80, d1 = c.sameDiffuse ? d0 : 0x80FF4010, d2 = c.sameDiffuse ? d0 : 0xFFFFFFFF;
  const std::vector<Vertex> v = {{0, 0, 0.5f, 1, d0, 0, 0},
                                 {24, 1, 0.5f, 0.5f, d1, 2.5f, 0},
                                 {0, 20, 0.5f, 0.25f, d2, 0, 1.5f},
                                 {23, 19, 0.2f, 1, d2, 1.7f, 1.9f},
                                 {3, 18, 0.7f, 0.5f, d0, -0.3f, 1.2f},
                                 {20, 2, 0.4f, 0.3f, d1, 1.1f, -0.6f}};
  std::vector<uint32_t> color(kW * kH, 0x40302010);
  std::vector<uint16_t> depth(kW * kH, 0xC000);
  gpu::DrawState s = TexturedTriangles(v, &view, kW, kH);
  s.samplers[0].addressU = c.addressU;
  s.samplers[0].addressV = c.addressV;
  s.pixel.program = program.get();
  s.merge.alphaTest = c.alphaTest;
  s.merge.alphaFunc = c.alphaFunc;
  s.merge.alphaRef = c.alphaRef;
  s.merge.blend = c.blend;
  s.merge.srcBlend = gpu::BlendFactor::kSrcAlpha;
  s.merge.destBlend = gpu::BlendFactor::kInvSrcAlpha;
  s.merge.color = {reinterpret_cast<uint8_t*>(color.data()), kW, kH, kW * 4,
                   gpu::ColorFormat::kA8R8G8B8};
  if (c.depth) {
    s.merge.depthTest = s.merge.depthWrite = true;
    s.merge.depthFunc = gpu::Compare::kLessEqual;
    s.merge.depth = {depth.data(), kW, kH, kW};
  }
  gpu::Gpu g(1);
  g.Draw(s, gpu::Primitive::kTriangleList, 0, 2);
  if (stats) *stats = g.stats();
  color.insert(color.end(), depth.begin(), depth.end());  // the depth shows too
  return color;
}

TEST(ModulateProgram, DirectlyAsRun) {
  const auto direct = Program({kTex0, kT0, kMul, kR0Rgb, kSrcT0, kSrcV0, kMovCoissued, kR0A, kSrcT0});
  // The same products with the operands the other way round: not
  // recognised, so run by the pixel machine.
  const auto run = Program({kTex0, kT0, kMul, kR0Rgb, kSrcV0, kSrcT0, kMovCoissued, kR0A, kSrcT0});
  const gpu::Compare kEqual = gpu::Compare::kEqual;
  const gpu::Compare kGreaterEqual = gpu::Compare::kGreaterEqual;
  DrawSetup cases[14];
  cases[0] = {"blended, alpha-tested by the program"};
  cases[0].alphaTest = cases[0].blend = true;
  cases[1] = {"no alpha test"};
  cases[2] = {"per-lane alpha test, GREATER"};
  cases[2].alphaTest = cases[2].tables = true;
  cases[3] = {"per-lane alpha test, EQUAL"};
  cases[3].alphaTest = cases[3].tables = true;
  cases[3].alphaFunc = kEqual;
  cases[3].alphaRef = 0xFF;
  cases[4] = {"per-lane alpha test, GREATEREQUAL, depth"};
  cases[4].alphaTest = cases[4].tables = cases[4].depth = true;
  cases[4].alphaFunc = kGreaterEqual;
  cases[4].alphaRef = 0x90;
  cases[5] = {"texture without alpha, passing test"};
  cases[5].alphaTest = true;
  cases[5].hasAlpha = false;
  cases[5].alphaFunc = kGreaterEqual;
  cases[5].alphaRef = 0xFF;
  cases[6] = {"texture without alpha, failing test"};
  cases[6].alphaTest = true;
  cases[6].hasAlpha = false;
  cases[6].alphaRef = 0xFF;
  cases[7] = {"one diffuse colour"};
  cases[7].sameDiffuse = cases[7].depth = true;
  cases[8] = {"rows wider than the level"};
  cases[8].pitch = 16;
  cases[8].alphaTest = cases[8].tables = true;
  cases[9] = {"blended over the per-lane test"};
  cases[9].alphaTest = cases[9].tables = cases[9].blend = true;
  cases[10] = {"clamped across"};
  cases[10].addressU = gpu::Address::kClamp;
  cases[12] = {"clamped down"};
  cases[12].addressV = gpu::Address::kClamp;
  cases[11] = {"opaque, depth, no alpha test"};
  cases[11].depth = true;
  cases[13] = {"texture without alpha, depth"};
  cases[13].hasAlpha = false;
  cases[13].depth = true;
  std::vector<uint32_t> untouched(23 * 19, 0x40302010);
  untouched.insert(untouched.end(), 23 * 19, 0xC000);
  for (const DrawSetup& c : cases)
    for (gpu::VectorPath path : gpu::kVectorPaths) {
      if (gpu::SetVectorPath(path) != path) continue;
      const bool wide = path != gpu::VectorPath::kSse2;
      gpu::Stats directStats, runStats;
      const auto shown = Draw(direct, c, &directStats);
      EXPECT_EQ(shown == untouched, &c == &cases[6]) << c.name;  // only that one draws nothing
      const std::string width = std::string(" (") + gpu::VectorPathName(path) + ")";
      EXPECT_EQ(shown, Draw(run, c, &runStats)) << c.name << width;
      // Both count the same work, but for the draws whose pixels are shaded
      // once (opaque, depth written, at AVX2 width or wider): those sample less.
      if (wide && c.depth && !c.blend) {
        EXPECT_LT(directStats.fragmentsShaded, runStats.fragmentsShaded) << c.name << width;
      } else {
        EXPECT_EQ(directStats.fragmentsShaded, runStats.fragmentsShaded) << c.name << width;
        EXPECT_EQ(directStats.fragmentsKept, runStats.fragmentsKept) << c.name << width;
      }
      EXPECT_EQ(directStats.blocksAlphaRejected, runStats.blocksAlphaRejected) << c.name << width;
    }
  gpu::SetVectorPath(gpu::VectorPath::kAvx512);
}

// A stack of triangles over two tiles across and two down, whose sides are
// not whole blocks, drawn in one draw: each nearer than the last in places,
// level with it (the same depth, another colour) in others, the last ones
// cut by the target's edges. Each pixel is shaded once where the draw allows
// it; the picture and the depth must be what shading every fragment in draw
// order gives.
struct StackSetup {
  const char* name;
  gpu::Compare depthFunc;
  bool depthWrite = true;
  bool alphaTest = false;  // GREATER 0x40 through the alpha table, per lane
  bool sameDiffuse = false;
  uint32_t colorWriteMask = 0xF;
  gpu::ColorFormat format = gpu::ColorFormat::kA8R8G8B8;
  bool blend = false;  // SRCALPHA, INVSRCALPHA
};

std::vector<uint32_t> DrawStack(const std::vector<DWORD>& tokens, const StackSetup& c,
                                gpu::Stats* stats) {
  constexpr int kW = 45, kH = 37;
  shader::PixelProgramPtr program;
  EXPECT_EQ(shader::CompilePixelProgram(tokens.data(), tokens.size(), &program), S_OK);
  std::vector<uint32_t> texels(16 * 8);
  for (size_t i = 0; i < texels.size(); ++i)
    texels[i] = (i % 5 < 2 ? 0x00u : 0xC0u + i % 7) << 24 | static_cast<uint32_t>(i * 0x050311);
  gpu::AlphaTables tables;
  gpu::TextureView view;
  view.levelCount = 1;
  view.levels[0] = {texels.data(), 16, 8, 16};
  view.hasAlpha = true;
  view.alphaTables = &tables;
  std::vector<Vertex> v;
  uint32_t seed = 12345;
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  for (int k = 0; k < 24; ++k) {
    // Every third one repeats the one before at its depth, in other colours.
    const bool level = k % 3 == 2;
    for (int i = 0; i < 3; ++i) {
      Vertex p = level ? v[v.size() - 3] : Vertex{};
      if (!level) {
        p.x = static_cast<float>(next(kW + 12) - 6) + 0.37f * static_cast<float>(i);
        p.y = static_cast<float>(next(kH + 12) - 6);
        p.z = 0.1f + 0.8f * static_cast<float>(next(100)) / 100.0f;
        p.rhw = 0.25f + static_cast<float>(next(4)) / 4.0f;
      }
      p.diffuse = c.sameDiffuse ? 0xFFC0A080u : 0xFF000000u | static_cast<uint32_t>(next(1 << 24));
      p.u = static_cast<float>(next(40)) / 10.0f - 1.0f;
      p.v = static_cast<float>(next(40)) / 10.0f - 1.0f;
      v.push_back(p);
    }
  }
  constexpr uint32_t kBackground = 0x40302010;
  std::vector<uint32_t> color(kW * kH, kBackground);
  // Far for the tests that pass nearer depths, near for GREATER.
  std::vector<uint16_t> depth(kW * kH, c.depthFunc == gpu::Compare::kGreater ? 0 : 0xF000);
  gpu::DrawState s = TexturedTriangles(v, &view, kW, kH);
  s.pixel.program = program.get();
  s.merge.alphaTest = c.alphaTest;
  s.merge.alphaFunc = gpu::Compare::kGreater;
  s.merge.alphaRef = 0x40;
  s.merge.colorWriteMask = c.colorWriteMask;
  s.merge.blend = c.blend;
  s.merge.srcBlend = gpu::BlendFactor::kSrcAlpha;
  s.merge.destBlend = gpu::BlendFactor::kInvSrcAlpha;
  s.merge.color = {reinterpret_cast<uint8_t*>(color.data()), kW, kH, kW * 4, c.format};
  s.merge.depthTest = true;
  s.merge.depthWrite = c.depthWrite;
  s.merge.depthFunc = c.depthFunc;
  s.merge.depth = {depth.data(), kW, kH, kW};
  gpu::Gpu g(2);
  g.Draw(s, gpu::Primitive::kTriangleList, 0, static_cast<uint32_t>(v.size() / 3));
  *stats = g.stats();
  // X8R8G8B8 stores an opaque alpha, whatever the program's.
  if (c.format == gpu::ColorFormat::kX8R8G8B8) {
    for (size_t i = 0; i < color.size(); ++i)
      EXPECT_TRUE(color[i] == kBackground || color[i] >> 24 == 0xFF) << c.name << " at " << i;
  }
  color.insert(color.end(), depth.begin(), depth.end());
  return color;
}

TEST(ModulateProgram, ShadedOncePerPixelAsInDrawOrder) {
  const auto direct = Program({kTex0, kT0, kMul, kR0Rgb, kSrcT0, kSrcV0, kMovCoissued, kR0A, kSrcT0});
  const auto run = Program({kTex0, kT0, kMul, kR0Rgb, kSrcV0, kSrcT0, kMovCoissued, kR0A, kSrcT0});
  using gpu::Compare;
  const StackSetup cases[] = {
      {"LESSEQUAL", Compare::kLessEqual},
      {"LESS", Compare::kLess},
      {"LESSEQUAL, alpha-tested", Compare::kLessEqual, true, true},
      {"LESS, alpha-tested, one diffuse colour", Compare::kLess, true, true, true},
      {"red and alpha written alone", Compare::kLessEqual, true, true, false, 0x9},
      {"into R5G6B5", Compare::kLess, true, false, false, 0xF, gpu::ColorFormat::kR5G6B5},
      {"into X8R8G8B8, alpha-tested", Compare::kLessEqual, true, true, false, 0xF,
       gpu::ColorFormat::kX8R8G8B8},
      // Each fragment's colour shows where it passes: every one is shaded.
      {"depth not written", Compare::kLessEqual, false, true},
      {"GREATER", Compare::kGreater, true, true},
      {"blended", Compare::kLessEqual, true, true, false, 0xF, gpu::ColorFormat::kA8R8G8B8, true},
  };
  constexpr int kPixels = 45 * 37;
  for (const StackSetup& c : cases)
    for (gpu::VectorPath path : gpu::kVectorPaths) {
      if (gpu::SetVectorPath(path) != path) continue;
      const bool wide = path != gpu::VectorPath::kSse2;
      const std::string width = std::string(" (") + gpu::VectorPathName(path) + ")";
      gpu::Stats directStats, runStats;
      const auto shown = DrawStack(direct, c, &directStats);
      EXPECT_EQ(shown, DrawStack(run, c, &runStats)) << c.name << width;
      const bool once = wide && c.depthWrite && c.depthFunc != Compare::kGreater && !c.blend;
      if (once) {
        // At most one sample per pixel, and fewer than every fragment.
        EXPECT_LE(directStats.fragmentsShaded, static_cast<uint64_t>(kPixels)) << c.name;
        EXPECT_LT(directStats.fragmentsShaded, runStats.fragmentsKept) << c.name;
      } else {
        EXPECT_EQ(directStats.fragmentsShaded, runStats.fragmentsShaded) << c.name << width;
      }
    }
  gpu::SetVectorPath(gpu::VectorPath::kAvx512);
}

}  // namespace
