// Programmable vertex processing: gathers the input registers and runs the
// vertex machine over all of the draw's vertices at once.
#include "pipeline.h"

namespace gpu {

void ProcessShaderVertices(const VertexSource& source, uint32_t first, uint32_t count,
                           std::vector<shader::VertexInput>* scratch, VertexOutput* out) {
  if (scratch->size() < count) scratch->resize(count);
  FetchShaderInputs(source, first, count, scratch->data());
  shader::RunVertexProgram(*source.program, source.constants, scratch->data(), out, count);
}

}  // namespace gpu
