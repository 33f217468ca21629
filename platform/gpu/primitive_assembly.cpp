// Primitive assembly: which vertices make each triangle of a list, strip or
// fan. Points and lines are not drawn.
#include "pipeline.h"

namespace gpu {

uint32_t VertexCountFor(Primitive type, uint32_t primitiveCount) {
  switch (type) {
    case Primitive::kTriangleList: return primitiveCount * 3;
    case Primitive::kTriangleStrip:
    case Primitive::kTriangleFan: return primitiveCount + 2;
  }
  return 0;
}

void TriangleIndices(Primitive type, uint32_t i, uint32_t idx[3]) {
  switch (type) {
    case Primitive::kTriangleStrip:
      // Every other triangle of a strip is reversed so all keep one winding.
      idx[0] = i;
      idx[1] = (i & 1) ? i + 2 : i + 1;
      idx[2] = (i & 1) ? i + 1 : i + 2;
      break;
    case Primitive::kTriangleFan:
      idx[0] = 0;
      idx[1] = i + 1;
      idx[2] = i + 2;
      break;
    case Primitive::kTriangleList:
      idx[0] = 3 * i;
      idx[1] = 3 * i + 1;
      idx[2] = 3 * i + 2;
      break;
  }
}

}  // namespace gpu
