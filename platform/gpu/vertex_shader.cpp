// Programmable vertex processing: gathers the input registers and runs the
// vertex machine over all of the draw's vertices at once.
#include "pipeline.h"

namespace gpu {

void ProcessShaderVertices(const d3d8::DeviceState& state, const d3d8::VertexShaderObject& vs,
                           UINT first, UINT count, std::vector<shader::VertexInput>* scratch,
                           VertexOutput* out) {
  if (scratch->size() < count) scratch->resize(count);
  FetchShaderInputs(state, *vs.declaration, first, count, scratch->data());
  shader::RunVertexProgram(*vs.program, state.vsConstants, scratch->data(), out, count);
}

}  // namespace gpu
