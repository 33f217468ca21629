// Matrix and vector maths. Every operation is single precision, each product
// and sum rounded on its own in the order of the textbook formula (the build
// forbids contraction), so callers that depend on exact bits get them.
#include <d3dx8.h>

#include <cmath>

namespace {

// The cosine or sine of a float, rounded once from double. For the angles the
// program uses the double result lies far enough from a float rounding
// boundary that this is the correctly rounded float.
float CosF(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }
// Widening to double also picks the double overload, so the only rounding to float is the final
// cast.
float SinF(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }

// Writes all sixteen entries, so builders that call it first need set only those that differ from
// the identity.
void SetIdentity(D3DXMATRIX* m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m->m[r][c] = r == c ? 1.0f : 0.0f;
}

}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut) {
  if (!pOut) return nullptr;
  SetIdentity(pOut);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1,
                                      const D3DXMATRIX* pM2) {
  // A null input leaves the output untouched and hands pOut back, null or not.
  if (!pOut || !pM1 || !pM2) return pOut;
  // pOut may be either input: build the product aside first.
  D3DMATRIX product;
  // Vectors are rows multiplied from the left, so the product applies pM1 first and then pM2.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The four products are added left to right; regrouping the sums can change the last bit of
      // an entry.
      float sum = pM1->m[r][0] * pM2->m[0][c];
      sum = sum + pM1->m[r][1] * pM2->m[1][c];
      sum = sum + pM1->m[r][2] * pM2->m[2][c];
      sum = sum + pM1->m[r][3] * pM2->m[3][c];
      product.m[r][c] = sum;
    }
  *static_cast<D3DMATRIX*>(pOut) = product;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM) {
  if (!pOut || !pM) return pOut;
  // Built aside because pOut may be pM: writing [0][1] in place would lose the value that [1][0]
  // still needs.
  D3DMATRIX t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = pM->m[c][r];
  *static_cast<D3DMATRIX*>(pOut) = t;
  return pOut;
}

// Positive angles turn +x towards +y: at a quarter turn the row vector (1, 0, 0) becomes (0, 1,
// 0), to within rounding.
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT Angle) {
  if (!pOut) return nullptr;
  float c = CosF(Angle), s = SinF(Angle);
  SetIdentity(pOut);
  pOut->_11 = c;
  pOut->_12 = s;
  pOut->_21 = -s;
  pOut->_22 = c;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z) {
  if (!pOut) return nullptr;
  // The offsets go in the fourth row, where a row vector's w of 1 picks them up.
  SetIdentity(pOut);
  pOut->_41 = x;
  pOut->_42 = y;
  pOut->_43 = z;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz) {
  if (!pOut) return nullptr;
  SetIdentity(pOut);
  pOut->_11 = sx;
  pOut->_22 = sy;
  pOut->_33 = sz;
  return pOut;
}

// World to view space, with the camera's axes as columns. An eye at (0, 0, -5) looking at the
// origin with +y up gives ez = 5, so the origin lands 5 in front of the camera.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye,
                                      const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp) {
  if (!pOut || !pEye || !pAt || !pUp) return pOut;
  D3DXVECTOR3 zaxis, xaxis, yaxis;
  D3DXVec3Subtract(&zaxis, pAt, pEye);
  D3DXVec3Normalize(&zaxis, &zaxis);
  // When pUp is parallel to the view direction this cross product vanishes, and an exact zero
  // leaves xaxis and yaxis zero.
  D3DXVec3Cross(&xaxis, pUp, &zaxis);
  D3DXVec3Normalize(&xaxis, &xaxis);
  // Needs no normalizing, being the cross product of two perpendicular unit vectors.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  float ex = -D3DXVec3Dot(&xaxis, pEye);
  float ey = -D3DXVec3Dot(&yaxis, pEye);
  float ez = -D3DXVec3Dot(&zaxis, pEye);
  *pOut = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0.0f,  //
                     xaxis.y, yaxis.y, zaxis.y, 0.0f,  //
                     xaxis.z, yaxis.z, zaxis.z, 0.0f,  //
                     ex, ey, ez, 1.0f);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn,
                                              FLOAT zf) {
  if (!pOut) return nullptr;
  float half = fovy / 2.0f;
  // The cotangent of half the vertical angle: 90 degrees gives about 1.
  float yScale = CosF(half) / SinF(half);
  float xScale = yScale / Aspect;
  // The planes must differ, as both depth terms divide by this; Aspect must be nonzero too.
  float depth = zf - zn;
  float q = zf / depth;
  // Maps zn to depth 0 and zf to 1 after the divide by w, which equals view z. With zn = 1 and zf
  // = 2, q is 2 and qn is -2, so z = 2 gives (4 - 2) / 2 = 1.
  float qn = (-zn * zf) / depth;
  *pOut = D3DXMATRIX(xScale, 0.0f, 0.0f, 0.0f,  //
                     0.0f, yScale, 0.0f, 0.0f,  //
                     0.0f, 0.0f, q, 1.0f,       //
                     0.0f, 0.0f, qn, 0.0f);
  return pOut;
}

D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV,
                                      const D3DXMATRIX* pM) {
  if (!pOut || !pV || !pM) return pOut;
  // Treated as a point, so translation applies; w is returned undivided.
  float in[4] = {pV->x, pV->y, pV->z, 1.0f};
  float out[4];
  for (int c = 0; c < 4; ++c) {
    float sum = in[0] * pM->m[0][c];
    sum = sum + in[1] * pM->m[1][c];
    sum = sum + in[2] * pM->m[2][c];
    sum = sum + in[3] * pM->m[3][c];
    out[c] = sum;
  }
  *pOut = D3DXVECTOR4(out[0], out[1], out[2], out[3]);
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
  if (!pOut || !pV) return pOut;
  // Measured before pOut is written, since D3DXMatrixLookAtLH normalizes in place.
  float length = D3DXVec3Length(pV);
  // A zero vector has no direction; give zero rather than NaNs.
  if (length == 0.0f) {
    *pOut = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return pOut;
  }
  *pOut = D3DXVECTOR3(pV->x / length, pV->y / length, pV->z / length);
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                  const D3DXVECTOR3* pV2) {
  if (!pOut || !pV1 || !pV2) return pOut;
  // Locals let pOut be either input.
  float x = pV1->y * pV2->z - pV1->z * pV2->y;
  float y = pV1->z * pV2->x - pV1->x * pV2->z;
  float z = pV1->x * pV2->y - pV1->y * pV2->x;
  *pOut = D3DXVECTOR3(x, y, z);
  return pOut;
}

FLOAT WINAPI D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
  if (!pV1 || !pV2) return 0.0f;
  float sum = pV1->x * pV2->x;
  sum = sum + pV1->y * pV2->y;
  sum = sum + pV1->z * pV2->z;
  return sum;
}

FLOAT WINAPI D3DXVec3Length(const D3DXVECTOR3* pV) {
  if (!pV) return 0.0f;
  // The squares can leave float range: a component of 1e-30 squares to zero, so D3DXVec3Normalize
  // treats such a tiny vector as zero.
  return std::sqrt(D3DXVec3Dot(pV, pV));
}

D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                     const D3DXVECTOR3* pV2) {
  // As in the other functions here that return pOut, a null input skips the write.
  if (!pOut || !pV1 || !pV2) return pOut;
  *pOut = D3DXVECTOR3(pV1->x - pV2->x, pV1->y - pV2->y, pV1->z - pV2->z);
  return pOut;
}
