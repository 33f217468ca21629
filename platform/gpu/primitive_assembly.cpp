// Primitive assembly: which vertices make each triangle of a list, strip or
// fan. Points and lines are not drawn by this device (DrawPrimitive refuses
// them).
#include "pipeline.h"

namespace gpu {

UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT primitiveCount) {
  switch (type) {
    case D3DPT_TRIANGLELIST: return primitiveCount * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitiveCount + 2;
    default: return 0;
  }
}

void TriangleIndices(D3DPRIMITIVETYPE type, UINT i, UINT idx[3]) {
  switch (type) {
    case D3DPT_TRIANGLESTRIP:
      // Every other triangle of a strip is reversed so all keep one winding.
      idx[0] = i;
      idx[1] = (i & 1) ? i + 2 : i + 1;
      idx[2] = (i & 1) ? i + 1 : i + 2;
      break;
    case D3DPT_TRIANGLEFAN:
      idx[0] = 0;
      idx[1] = i + 1;
      idx[2] = i + 2;
      break;
    default:
      idx[0] = 3 * i;
      idx[1] = 3 * i + 1;
      idx[2] = 3 * i + 2;
      break;
  }
}

}  // namespace gpu
