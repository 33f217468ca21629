// The ground through the fixed-function pipeline, then every blade in one
// draw through the shaders. Nothing is put back afterwards: the pixel shader
// and the depth test stay as the grass draw leaves them, so from the second
// frame on they apply to the ground as well.
#include "grass_vertex.h"
#include "scene.h"

void DrawScene() {
  g_pDevice->SetStreamSource(0, g_pGroundVB, sizeof(GrassVertex));
  g_pDevice->SetTexture(0, g_pGroundTexture);
  g_pDevice->SetVertexShader(D3DFVF_GRASSVERTEX);
  g_pDevice->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);

  g_pDevice->SetStreamSource(0, g_pGrassVB, sizeof(GrassVertex));
  g_pDevice->SetTexture(0, g_pGrassTexture);
  g_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  g_pDevice->SetVertexShader(g_dwVertexShader);
  g_pDevice->SetPixelShader(g_dwPixelShader);
  g_pDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * GrassBladeCount);
}
