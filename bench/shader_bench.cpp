// Speed of the shader machines on the grass shaders: one frame's worth of
// blade vertices, and a 64 x 64 pixel area.
#include <benchmark/benchmark.h>
#include <d3dx8.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shader/coordinate_sampler.h"
#include "platform/shader/ps_machine.h"
#include "platform/shader/vs_machine.h"

namespace {

// Returns the token words of a shader in the media folder, or an empty vector when assembly fails,
// which callers test before compiling. The words are copied out because the buffer behind them
// goes with Release.
std::vector<DWORD> Assemble(const char* name) {
  std::string path = std::string(GRASS_SOURCE_DIR) + "/media/" + name;
  LPD3DXBUFFER code = nullptr;
  std::vector<DWORD> words;
  if (SUCCEEDED(D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, nullptr))) {
    const DWORD* w = static_cast<const DWORD*>(code->GetBufferPointer());
    words.assign(w, w + code->GetBufferSize() / sizeof(DWORD));
    code->Release();
  }
  return words;
}

void BM_VertexMachineGrass(benchmark::State& state) {
  std::vector<DWORD> words = Assemble("grass.vsh");
  shader::VertexProgramPtr program;
  if (words.empty() || FAILED(shader::CompileVertexProgram(words.data(), words.size(), &program))) {
    state.SkipWithError("grass.vsh did not assemble");
    return;
  }
  const int kVertices = 2400;  // 400 blades, six vertices each
  std::vector<shader::VertexInput> in(kVertices);
  std::vector<shader::VertexOutput> out(kVertices);
  uint32_t seed = 1;
  // A linear congruential step from a fixed seed, so each run gets the same blades. Bits 16 to 30
  // give 0 to 32767, scaled to 0..1: the first step makes 2745024, hence 41 / 32767, about
  // 0.00125, and x starts near -39.9.
  auto next = [&seed] {
    seed = seed * 214013u + 2531011u;
    return static_cast<float>((seed >> 16) & 0x7FFF) / 32767.0f;
  };
  for (int i = 0; i < kVertices; i += 6) {
    float x = next() * 80 - 40, y = next() * 40 - 20, h = 7.5f + next() * 5;
    for (int k = 0; k < 6; ++k) {
      std::memset(&in[i + k], 0, sizeof in[i + k]);
      // Two triangles make one quad: left foot, right foot, right tip, then left foot, right tip,
      // left tip. Both must agree on the shared diagonal, k = 0 to 2 and 3 to 4. Tips lie at
      // negative z.
      bool tip = k == 2 || k == 4 || k == 5;
      bool right = k == 1 || k == 2 || k == 4;
      float* v0 = in[i + k].v[0];
      float* v7 = in[i + k].v[7];
      v0[0] = x + (right ? 10.0f : -10.0f);
      v0[1] = y;
      v0[2] = tip ? -h : 0.0f;
      v0[3] = 1.0f;
      v7[0] = right ? 0.01f : 1.0f;
      v7[1] = tip ? 0.01f : 1.0f;
      v7[3] = 1.0f;
    }
  }
  float c[shader::kVertexConstantRegisters][4] = {};
  // Each row is a register number followed by its four values.
  const float kValues[][5] = {
      {0, 0, 0.5f, 1, 2},
      {1, 1.06f, 0, 0, 0},
      {8, -0.16161616f, 0.0083333f, -0.00019841f, 2.755731e-06f},
      {10, 1.07f, 0, 0, 0},
      {11, 3, 0.4f, 0, 0.3f},
      {12, 3, 0.4f, 0, 0.3f},
      {13, -1, -0.133f, -0.333f, -0.1f},
      {14, -0.006f, -0.012f, 0.024f, 0.048f},
      {15, -0.003f, -0.006f, -0.012f, -0.048f},
      {16, 0.3f, 0.6f, 0.7f, 1.4f},
      {17, 4, 1.5707964f, 3.1415927f, 6.2831855f},
      {18, 0.35f, 0.1f, 0.1f, 0.03f},
      {19, 0.6f, 0.7f, 0.2f, 0},
  };
  // Skips the leading number and copies the 16 bytes after it, so the row starting with 17 fills
  // c[17]. Registers without a row stay zero.
  for (const auto& v : kValues) std::memcpy(c[static_cast<int>(v[0])], v + 1, 16);
  // Registers 4 to 7 become an identity matrix, one row each.
  for (int i = 0; i < 4; ++i) c[4 + i][i] = 1.0f;
  for (auto _ : state) {
    shader::RunVertexProgram(*program, c, in.data(), out.data(), kVertices);
    benchmark::DoNotOptimize(out.data());
    // Moves one constant on, 1.06 to 1.12 after the first pass, so successive passes differ in
    // input.
    c[1][0] += 0.06f;
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_VertexMachineGrass);

void BM_PixelMachineGrass(benchmark::State& state) {
  std::vector<DWORD> words = Assemble("grass.psh");
  shader::PixelProgramPtr program;
  if (words.empty() || FAILED(shader::CompilePixelProgram(words.data(), words.size(), &program))) {
    state.SkipWithError("grass.psh did not assemble");
    return;
  }
  const int kBlocks = 256;  // 64 x 64 pixels
  std::vector<shader::PixelInput> in(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    std::memset(&in[b], 0, sizeof in[b]);
    for (int i = 0; i < shader::kBlockPixels; ++i) {
      // Blocks are 4 x 4 pixels, 16 to a row. Block 17, pixel 6 is column 6, row 5, giving 0.09375
      // and 0.078125. Coordinates end at 63/64.
      in[b].texcoord[0][0][i] = static_cast<float>((b % 16) * 4 + i % 4) / 64.0f;
      in[b].texcoord[0][1][i] = static_cast<float>((b / 16) * 4 + i / 4) / 64.0f;
      for (int c = 0; c < 4; ++c) in[b].diffuse[c][i] = 0.8f;
    }
  }
  shader::CoordinateSampler sampler;
  float constants[8][4] = {};
  shader::PixelContext context;
  context = shader::PixelContext{};
  context.constants = constants;
  context.sampler = &sampler;
  shader::PixelOutput out;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      // The mask has one bit for each of the block's 16 pixels, so all are shaded.
      shader::RunPixelProgram(*program, context, in[b], 0xFFFF, &out);
      benchmark::DoNotOptimize(out.color);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks * shader::kBlockPixels);
}
BENCHMARK(BM_PixelMachineGrass);

}  // namespace
