// Everything the frames draw, made once at start-up and released at the end.
#include "grass_field.h"
#include "grass_vertex.h"
#include "scene.h"

const GrassVertex GroundQuad[4] = {
    {-60.0f, 30.0f, 0.0f, 10.0f, 10.0f},
    {60.0f, 30.0f, 0.0f, 0.0f, 10.0f},
    {60.0f, -30.0f, 0.0f, 0.0f, 0.0f},
    {-60.0f, -30.0f, 0.0f, 10.0f, 0.0f},
};

// The camera: 20 back and 10 up, looking at a point 5 above the field's
// centre. Up is -z.
const D3DXVECTOR3 CameraEye(0.0f, -20.0f, -10.0f);
const D3DXVECTOR3 CameraLookAt(0.0f, 0.0f, -5.0f);
const D3DXVECTOR3 CameraUp(0.0f, 0.0f, -1.0f);
const FLOAT CameraFieldOfView = D3DX_PI / 2.0f;
const FLOAT CameraAspect = 4.0f / 3.0f;  // fixed, whatever the window's shape
const FLOAT CameraNear = 1.0f;
const FLOAT CameraFar = 1000.0f;

namespace {

void BuildGround() {
  g_pDevice->CreateVertexBuffer(sizeof(GroundQuad), D3DUSAGE_WRITEONLY, D3DFVF_GRASSVERTEX,
                                D3DPOOL_MANAGED, &g_pGroundVB);
  // Without a buffer the ground is left out and the scene runs on without it.
  if (g_pGroundVB == NULL) return;
  BYTE* pData = NULL;
  if (FAILED(g_pGroundVB->Lock(0, sizeof(GroundQuad), &pData, 0)) || pData == NULL) {
    g_pGroundVB->Release();
    g_pGroundVB = NULL;
    return;
  }
  memcpy(pData, GroundQuad, sizeof(GroundQuad));
  g_pGroundVB->Unlock();
}

}  // namespace

int InitScene() {
  g_pGrassVB = NULL;
  g_pGroundVB = NULL;
  g_pGrassTexture = NULL;
  g_pGroundTexture = NULL;
  g_dwVertexShader = 0;
  g_dwPixelShader = 0;
  GrassBladeCount = 400;

  D3DXCreateTextureFromFileA(g_pDevice, "grass.png", &g_pGrassTexture);
  D3DXCreateTextureFromFileA(g_pDevice, "ground.jpg", &g_pGroundTexture);

  g_pDevice->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  g_pDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);

  g_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  g_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  g_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
  g_pDevice->SetRenderState(D3DRS_ALPHAREF, 0xFF);
  g_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  g_pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);

  D3DXMatrixIdentity(&g_matWorld);
  D3DXMatrixLookAtLH(&g_matView, &CameraEye, &CameraLookAt, &CameraUp);
  D3DXMatrixPerspectiveFovLH(&g_matProj, CameraFieldOfView, CameraAspect, CameraNear, CameraFar);
  g_pDevice->SetTransform(D3DTS_WORLD, &g_matWorld);
  g_pDevice->SetTransform(D3DTS_VIEW, &g_matView);
  g_pDevice->SetTransform(D3DTS_PROJECTION, &g_matProj);

  BuildGrassField();
  BuildGround();

  // Both shaders are attempted whatever the other's fate, so one run reports
  // every broken file's errors.
  LPD3DXBUFFER pCode = NULL;
  HRESULT hr1 = D3DXAssembleShaderFromFileA("grass.vsh", 0, NULL, &pCode, NULL);
  HRESULT hr2 = S_OK;
  if (pCode != NULL) {
    hr2 = g_pDevice->CreateVertexShader(GrassVertexDecl,
                                        static_cast<const DWORD*>(pCode->GetBufferPointer()),
                                        &g_dwVertexShader, 0);
    pCode->Release();
    pCode = NULL;
  }
  HRESULT hr3 = D3DXAssembleShaderFromFileA("grass.psh", 0, NULL, &pCode, NULL);
  HRESULT hr4 = S_OK;
  if (pCode != NULL) {
    hr4 = g_pDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()),
                                       &g_dwPixelShader);
    pCode->Release();
    pCode = NULL;
  }

  // Any value but S_OK fails, success codes other than 0 included.
  if ((static_cast<DWORD>(hr1) | static_cast<DWORD>(hr2) | static_cast<DWORD>(hr3) |
       static_cast<DWORD>(hr4)) != 0) {
    MessageBoxA(NULL, "Error Setting Up Vertex-Pixel Shaders", NULL, MB_OK);
    return 0;
  }
  return 1;
}

void ReleaseScene() {
  if (g_pGrassVB != NULL) g_pGrassVB->Release();
  if (g_pGroundVB != NULL) g_pGroundVB->Release();
  if (g_pGrassTexture != NULL) g_pGrassTexture->Release();
  if (g_pGroundTexture != NULL) g_pGroundTexture->Release();
  if (g_dwVertexShader != 0) g_pDevice->DeleteVertexShader(g_dwVertexShader);
  if (g_dwPixelShader != 0) g_pDevice->DeletePixelShader(g_dwPixelShader);
}
