// What a draw decides once that no picture shows: the vector width the
// stages run at, the modulate path, the early sample of the alpha stage, and
// the levels the sampler filters in registers.
// Each choice draws the same bits as the other, so only the plan tells
// whether the faster one is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/gpu/pipeline.h"
#include "platform/shader/shader.h"

namespace {

constexpr DWORD kTex0 = 0x00000042, kT0 = 0xB00F0000;
constexpr DWORD kR0Rgb = 0x80070000, kR0A = 0x80080000, kR0 = 0x800F0000;
constexpr DWORD kSrcT0 = 0xB0E40000, kSrcV0 = 0x90E40000;
constexpr DWORD kMul = 5, kMovCoissued = 0x40000001, kMov = 1;

enum class Program { kNone, kModulate, kCopy };

shader::PixelProgramPtr Compile(Program which) {
  std::vector<DWORD> t = {0xFFFF0101, kTex0, kT0};
  if (which == Program::kModulate)
    t.insert(t.end(), {kMul, kR0Rgb, kSrcT0, kSrcV0, kMovCoissued, kR0A, kSrcT0});
  else
    t.insert(t.end(), {kMov, kR0, kSrcT0});
  t.push_back(0x0000FFFF);
  shader::PixelProgramPtr p;
  EXPECT_EQ(shader::CompilePixelProgram(t.data(), t.size(), &p), S_OK);
  return p;
}

struct Case {
  const char* name;
  Program program;
  bool alphaTest;
  gpu::Address addressU;
  gpu::VectorPath path;
  bool modulatePath;  // expected
  int sampledFirst;   // expected
};

TEST(DrawPlan, ChoosesThePathsThePictureCannotShow) {
  const gpu::Address kWrap = gpu::Address::kWrap, kClamp = gpu::Address::kClamp;
  const gpu::VectorPath kSse2 = gpu::VectorPath::kSse2, kAvx2 = gpu::VectorPath::kAvx2,
                        kAvx512 = gpu::VectorPath::kAvx512;
  const Case cases[] = {
      {"modulate, AVX-512", Program::kModulate, false, kWrap, kAvx512, true, 0},
      {"modulate, AVX2", Program::kModulate, false, kWrap, kAvx2, true, 0},
      {"modulate, SSE2", Program::kModulate, false, kWrap, kSse2, false, 0},
      {"modulate, clamped", Program::kModulate, false, kClamp, kAvx2, false, 0},
      // No alpha tables: which lanes pass is known only after sampling.
      {"modulate, alpha-tested", Program::kModulate, true, kWrap, kAvx2, false, 0},
      {"copy, alpha-tested", Program::kCopy, true, kWrap, kAvx2, false, 0},
      {"copy", Program::kCopy, false, kWrap, kAvx2, false, -1},
      {"texture stages, alpha-tested", Program::kNone, true, kWrap, kAvx2, false, -1},
  };
  std::vector<uint32_t> texels(8 * 8, 0x80FFFFFF);
  gpu::TextureView view;
  view.levelCount = 1;
  view.levels[0] = {texels.data(), 8, 8, 8};
  std::vector<shader::VertexOutput> vertices(3, shader::VertexOutput{});
  for (int i = 0; i < 3; ++i) {
    vertices[i].diffuse[0] = vertices[i].texcoord[0][0] = 0.25f * i;
    vertices[i].diffuse[1] = vertices[i].diffuse[2] = vertices[i].texcoord[0][1] = 0.5f - 0.1f * i;
  }
  for (const Case& c : cases) {
    if (gpu::SetVectorPath(c.path) != c.path) continue;
    const shader::PixelProgramPtr program =
        c.program == Program::kNone ? nullptr : Compile(c.program);
    gpu::DrawState s;
    s.samplers[0].view = &view;
    s.samplers[0].magFilter = s.samplers[0].minFilter = gpu::Filter::kLinear;
    s.samplers[0].addressU = c.addressU;
    s.pixel.program = program.get();
    s.merge.alphaTest = c.alphaTest;
    s.merge.alphaFunc = gpu::Compare::kGreater;
    gpu::DrawJob job{};
    gpu::PlanDraw(s, vertices[0], gpu::SameFloats(vertices.data(), vertices.size()), &job);
    EXPECT_EQ(job.plan.wide, c.path != kSse2) << c.name;
    EXPECT_EQ(job.plan.blockWide, c.path == kAvx512) << c.name;
    EXPECT_EQ(job.plan.modulate.enabled, c.modulatePath) << c.name;
    EXPECT_EQ(job.plan.sampledFirst, c.sampledFirst) << c.name;
  }
  gpu::SetVectorPath(gpu::VectorPath::kAvx512);
}

// Bit i of wrappedLevels for each level of a chain whose top level's sides
// are not both powers of two, then are.
TEST(DrawPlan, WrapsInRegistersEveryLevelWhoseSidesArePowersOfTwo) {
  struct Case {
    const char* name;
    int width, height;
    gpu::Address addressV;
    uint32_t levels;  // expected
  };
  const Case cases[] = {
      {"8 x 4", 8, 4, gpu::Address::kWrap, 0xF},
      {"6 x 6: then 3 x 3 and 1 x 1", 6, 6, gpu::Address::kWrap, 0x4},
      {"clamped down", 8, 4, gpu::Address::kClamp, 0},
  };
  std::vector<uint32_t> texels(64, 0xFF000000);
  for (const Case& c : cases) {
    gpu::TextureView view;
    view.levelCount = 0;
    for (int w = c.width, h = c.height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
      view.levels[view.levelCount++] = {texels.data(), w, h, w};
      if (w == 1 && h == 1) break;
    }
    gpu::SamplerState s;
    s.view = &view;
    s.addressV = c.addressV;
    EXPECT_EQ(gpu::PlanSampler(s, false).wrappedLevels, c.levels) << c.name;
  }
}

}  // namespace
