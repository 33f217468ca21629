// The vertex shader machine: runs a compiled vs.1.x program over vertices.
#pragma once

#include "shader.h"

namespace shader {

struct VertexInput {
  float v[kVertexInputRegisters][4];
};

// Registers the program did not write keep Direct3D's defaults: oD0 is
// (1, 1, 1, 1), the runtime's default diffuse colour; everything else,
// oD1, oFog and oPts included, is zero.
struct VertexOutput {
  float position[4];
  float diffuse[4];   // oD0
  float specular[4];  // oD1
  float texcoord[kTexcoordSets][4];
  float fog;
  float pointSize;
};

void RunVertexProgram(const VertexProgram& program, const float (*constants)[4],
                      const VertexInput* in, VertexOutput* out, size_t count);

// Bit i set when the program writes oTi.
uint32_t VertexProgramTexcoordOutputs(const VertexProgram& program);

}  // namespace shader
