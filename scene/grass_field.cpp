// The field of blades: one quad template turned, placed and stretched by a
// fixed-seed generator, computed once in single precision.
#include "grass_field.h"

#include "grass_vertex.h"
#include "scene.h"

const DWORD GrassVertexDecl[4] = {
    D3DVSD_STREAM(0),
    D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT3),
    D3DVSD_REG(D3DVSDE_TEXCOORD0, D3DVSDT_FLOAT2),
    D3DVSD_END(),
};

// Root edge on the ground (z = 0), tip edge 10 up (z = -10); the texture's
// top row lands on the tip, and 0.01 keeps the lookups off the image's edges.
const GrassVertex BladeTemplate[6] = {
    {-10.0f, 0.0f, 0.0f, 1.0f, 1.0f},    {10.0f, 0.0f, 0.0f, 0.01f, 1.0f},
    {10.0f, 0.0f, -10.0f, 0.01f, 0.01f}, {-10.0f, 0.0f, 0.0f, 1.0f, 1.0f},
    {10.0f, 0.0f, -10.0f, 0.01f, 0.01f}, {-10.0f, 0.0f, -10.0f, 1.0f, 0.01f},
};

DWORD RandomState = 1;

int NextRandom() {
  RandomState = RandomState * 214013u + 2531011u;
  return static_cast<int>((RandomState >> 16) & 0x7FFF);
}

void BuildGrassField() {
  const UINT length = GrassBladeCount * 6 * sizeof(GrassVertex);
  g_pDevice->CreateVertexBuffer(length, D3DUSAGE_WRITEONLY, D3DFVF_GRASSVERTEX, D3DPOOL_MANAGED,
                                &g_pGrassVB);
  // Without a buffer to write into, the field is left out and the scene runs
  // on without grass.
  if (g_pGrassVB == NULL) return;
  BYTE* pData = NULL;
  if (FAILED(g_pGrassVB->Lock(0, length, &pData, 0)) || pData == NULL) {
    g_pGrassVB->Release();
    g_pGrassVB = NULL;
    return;
  }
  GrassVertex* pVertex = reinterpret_cast<GrassVertex*>(pData);

  const FLOAT K = 1.0f / 32767.0f;  // the float nearest 1/32767
  for (UINT b = 0; b < GrassBladeCount; ++b) {
    D3DXMATRIX matBlade, matStep;
    D3DXMatrixIdentity(&matBlade);

    FLOAT turn = ((static_cast<FLOAT>(NextRandom()) * K) - 0.5f) * 8.0f;
    FLOAT offsetX = ((static_cast<FLOAT>(NextRandom()) * K) - 0.5f) * 80.0f;
    FLOAT offsetY = ((static_cast<FLOAT>(NextRandom()) * K) - 0.5f) * 40.0f;
    FLOAT height = (((static_cast<FLOAT>(NextRandom()) * K) - 0.5f) * 0.5f) + 1.0f;
    FLOAT angle = turn * D3DX_PI;

    D3DXMatrixRotationZ(&matStep, angle);
    D3DXMatrixMultiply(&matBlade, &matBlade, &matStep);
    D3DXMatrixTranslation(&matStep, offsetX, offsetY, 0.0f);
    D3DXMatrixMultiply(&matBlade, &matBlade, &matStep);
    D3DXMatrixScaling(&matStep, 1.0f, 1.0f, height);
    D3DXMatrixMultiply(&matBlade, &matBlade, &matStep);

    for (int i = 0; i < 6; ++i) {
      const GrassVertex& t = BladeTemplate[i];
      D3DXVECTOR3 position(t.x, t.y, t.z);
      D3DXVECTOR4 transformed;
      D3DXVec3Transform(&transformed, &position, &matBlade);
      GrassVertex& out = pVertex[b * 6 + i];
      out.x = transformed.x;
      out.y = transformed.y;
      out.z = transformed.z;
      out.u = t.u;
      out.v = t.v;
    }
  }
  g_pGrassVB->Unlock();
}
