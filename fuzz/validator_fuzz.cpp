// Fuzzes token validation and the machines. The first byte picks what the
// rest is: 0 a vertex shader, 1 a pixel shader, 2 a vertex declaration. The
// words sit in a block of exactly their size, so any read past maxWords is
// caught. Accepted programs are run once on fixed inputs.
#include <d3d8.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "shader/coordinate_sampler.h"
#include "shader/ps_machine.h"
#include "shader/vs_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int mode = data[0] % 3;
  size_t count = (size - 1) / 4;
  std::unique_ptr<DWORD[]> words(new DWORD[count ? count : 1]);
  if (count) std::memcpy(words.get(), data + 1, count * 4);
  if (mode == 0) {
    shader::VertexProgramPtr p;
    if (SUCCEEDED(shader::CompileVertexProgram(words.get(), count, &p))) {
      static float constants[shader::kVertexConstantRegisters][4];
      shader::VertexInput in;
      for (int r = 0; r < shader::kVertexInputRegisters; ++r)
        for (int c = 0; c < 4; ++c) in.v[r][c] = static_cast<float>(r - 2 * c);
      for (int r = 0; r < shader::kVertexConstantRegisters; ++r)
        for (int c = 0; c < 4; ++c) constants[r][c] = static_cast<float>(r * 4 + c) - 100.0f;
      shader::VertexOutput out;
      shader::RunVertexProgram(*p, constants, &in, &out, 1);
    }
  } else if (mode == 1) {
    shader::PixelProgramPtr p;
    if (SUCCEEDED(shader::CompilePixelProgram(words.get(), count, &p))) {
      shader::CoordinateSampler sampler;
      float constants[8][4] = {{0.5f, -0.5f, 1, 0}, {0, 0, 0, 1}};
      shader::PixelContext context;
      context = shader::PixelContext{};
      context.constants = constants;
      context.sampler = &sampler;
      static shader::PixelInput in;
      for (int i = 0; i < shader::kBlockPixels; ++i)
        for (int c = 0; c < 4; ++c) {
          in.diffuse[c][i] = 0.25f * c;
          for (int t = 0; t < 8; ++t) in.texcoord[t][c][i] = 0.1f * (i - t - c);
        }
      shader::PixelOutput out;
      shader::RunPixelProgram(*p, context, in, 0xFFFF, &out);
    }
  } else {
    shader::VertexDeclaration decl;
    shader::ParseVertexDeclaration(words.get(), count, &decl);
  }
  return 0;
}
