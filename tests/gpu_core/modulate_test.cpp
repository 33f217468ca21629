// The texel-times-diffuse program is recognised exactly, and computing it
// directly gives what running it gives.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/shader/ps_machine.h"
#include "platform/shader/shader.h"

namespace {

constexpr DWORD kTex0 = 0x00000042, kT0 = 0xB00F0000, kT1 = 0xB00F0001;
constexpr DWORD kR0Rgb = 0x80070000, kR0A = 0x80080000, kR0 = 0x800F0000;
constexpr DWORD kSrcT0 = 0xB0E40000, kSrcT1 = 0xB0E40001, kSrcV0 = 0x90E40000;
constexpr DWORD kMul = 5, kAdd = 2, kMovCoissued = 0x40000001, kMov = 1;

std::vector<DWORD> Program(std::vector<DWORD> body) {
  body.insert(body.begin(), 0xFFFF0101);
  body.push_back(0x0000FFFF);
  return body;
}

int ModulateStage(const std::vector<DWORD>& tokens) {
  shader::PixelProgramPtr p;
  EXPECT_EQ(shader::CompilePixelProgram(tokens.data(), tokens.size(), &p), S_OK);
  return p ? shader::GetPixelProgramInfo(*p).modulateStage : -2;
}

TEST(ModulateProgram, IsRecognisedExactly) {
  struct Case {
    const char* name;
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
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};

// A blended, alpha-tested draw into an A8R8G8B8 target, so every channel of
// the result shows.
std::vector<uint32_t> Draw(const std::vector<DWORD>& tokens) {
  shader::PixelProgramPtr program;
  EXPECT_EQ(shader::CompilePixelProgram(tokens.data(), tokens.size(), &program), S_OK);
  std::vector<uint32_t> texels(64);
  for (size_t i = 0; i < texels.size(); ++i)
    texels[i] = (i % 3 ? 0xFFu : 0x90u) << 24 | static_cast<uint32_t>(i * 0x030507);
  gpu::TextureView view;
  view.levelCount = 1;
  view.levels[0] = {texels.data(), 8, 8, 8};
  const std::vector<Vertex> v = {{0, 0, 0.5f, 1, 0xFF20FF80, 0, 0},
                                 {16, 0, 0.5f, 0.5f, 0x80FF4010, 1.5f, 0},
                                 {0, 16, 0.5f, 0.25f, 0xFFFFFFFF, 0, 1.5f}};
  std::vector<uint32_t> color(16 * 16, 0x40302010);
  gpu::DrawState s;
  s.vertices.streams[0] = {reinterpret_cast<const uint8_t*>(v.data()),
                           static_cast<uint32_t>(v.size() * sizeof(Vertex)), sizeof(Vertex)};
  s.vertices.fixed.size = sizeof(Vertex);
  s.vertices.fixed.pretransformed = true;
  s.vertices.fixed.diffuseOffset = offsetof(Vertex, diffuse);
  s.vertices.fixed.texcoordSets = 1;
  s.vertices.fixed.texcoordOffset[0] = offsetof(Vertex, u);
  s.vertices.fixed.texcoordFloats[0] = 2;
  s.viewport = {0, 0, 16, 16, 0.0f, 1.0f};
  s.raster.cull = gpu::Cull::kNone;
  s.samplers[0].view = &view;
  s.samplers[0].magFilter = s.samplers[0].minFilter = gpu::Filter::kLinear;
  s.pixel.program = program.get();
  s.merge.alphaTest = true;
  s.merge.alphaFunc = gpu::Compare::kGreater;
  s.merge.alphaRef = 0x40;
  s.merge.blend = true;
  s.merge.srcBlend = gpu::BlendFactor::kSrcAlpha;
  s.merge.destBlend = gpu::BlendFactor::kInvSrcAlpha;
  s.merge.color = {reinterpret_cast<uint8_t*>(color.data()), 16, 16, 64,
                   gpu::ColorFormat::kA8R8G8B8};
  gpu::Gpu g(1);
  g.Draw(s, gpu::Primitive::kTriangleList, 0, 1);
  return color;
}

TEST(ModulateProgram, DirectlyAsRun) {
  // The same products with the operands the other way round: not
  // recognised, so run by the pixel machine.
  const auto direct =
      Draw(Program({kTex0, kT0, kMul, kR0Rgb, kSrcT0, kSrcV0, kMovCoissued, kR0A, kSrcT0}));
  const auto run =
      Draw(Program({kTex0, kT0, kMul, kR0Rgb, kSrcV0, kSrcT0, kMovCoissued, kR0A, kSrcT0}));
  EXPECT_NE(direct, std::vector<uint32_t>(16 * 16, 0x40302010));
  EXPECT_EQ(direct, run);
}

}  // namespace
