/*
 * Gives the scene's shared globals their one definition; InitScene fills all but the Direct3D
 * object and device, which must exist first.
 */
#include "scene.h"

IDirect3D8* g_pD3D = NULL;
IDirect3DDevice8* g_pDevice = NULL;
IDirect3DTexture8* g_pGrassTexture = NULL;
IDirect3DTexture8* g_pGroundTexture = NULL;
IDirect3DVertexBuffer8* g_pGrassVB = NULL;
IDirect3DVertexBuffer8* g_pGroundVB = NULL;
DWORD g_dwVertexShader = 0;
DWORD g_dwPixelShader = 0;
UINT GrassBladeCount = 0;
D3DXMATRIX g_matWorld;
D3DXMATRIX g_matView;
D3DXMATRIX g_matProj;
