// Vertex fetch: decodes declared vertex elements into input registers.
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"

namespace gpu {

namespace {

// Writes only the components the format holds; the rest of r keeps the defaults FetchShaderInputs
// put there.
void DecodeElement(AttributeFormat format, const uint8_t* p, float* r) {
  switch (format) {
    case AttributeFormat::kFloat1: case AttributeFormat::kFloat2: case AttributeFormat::kFloat3:
    case AttributeFormat::kFloat4: {
      // Relies on the four float formats being consecutive in the enum: kFloat3 gives 3, so 12
      // bytes are copied.
      const int floats = static_cast<int>(format) - static_cast<int>(AttributeFormat::kFloat1) + 1;
      std::memcpy(r, p, 4 * floats);
      break;
    }
    case AttributeFormat::kColor: {
      uint32_t c;
      std::memcpy(&c, p, 4);
      UnpackArgb(c, r);
      break;
    }
    // Bytes are not scaled: 255 becomes 255.0, not 1.0.
    case AttributeFormat::kUByte4:
      for (int k = 0; k < 4; ++k) r[k] = static_cast<float>(p[k]);
      break;
    case AttributeFormat::kShort2: case AttributeFormat::kShort4: {
      int16_t v[4];
      const int n16 = format == AttributeFormat::kShort2 ? 2 : 4;
      std::memcpy(v, p, 2 * n16);
      for (int k = 0; k < n16; ++k) r[k] = static_cast<float>(v[k]);
      break;
    }
  }
}

}  // namespace

void FetchShaderInputs(const VertexSource& source, uint32_t first, uint32_t count,
                       shader::VertexInput* out) {
  for (uint32_t n = 0; n < count; ++n) {
    shader::VertexInput& in = out[n];
    for (auto& r : in.v) {
      // Defaults of (0, 0, 0, 1) go in before decoding, so a kShort2 element ends as (x, y, 0, 1)
      // and an undeclared register is still defined.
      r[0] = r[1] = r[2] = 0.0f;
      r[3] = 1.0f;
    }
  }
  for (int i = 0; i < source.elementCount; ++i) {
    const VertexElement& e = source.elements[i];
    if (e.reg >= shader::kVertexInputRegisters) continue;
    const VertexStream& s = source.streams[e.stream];
    // Widened before multiplying so a large first vertex does not wrap at 32 bits. Vertex 10 at
    // stride 24 and offset 12 starts at byte 252.
    const uint8_t* p = s.data + static_cast<size_t>(first) * s.stride + e.offset;
    for (uint32_t n = 0; n < count; ++n, p += s.stride) DecodeElement(e.format, p, out[n].v[e.reg]);
  }
}

}  // namespace gpu
