// The grass scene: the process-wide objects several parts share, and the
// functions the application shell calls at fixed points.
#pragma once

#include <d3d8.h>
#include <d3dx8.h>

// SceneState: everything here is null or zero when the process starts.
extern IDirect3D8* g_pD3D;
extern IDirect3DDevice8* g_pDevice;
extern IDirect3DTexture8* g_pGrassTexture;
extern IDirect3DTexture8* g_pGroundTexture;
extern IDirect3DVertexBuffer8* g_pGrassVB;
extern IDirect3DVertexBuffer8* g_pGroundVB;
extern DWORD g_dwVertexShader;
extern DWORD g_dwPixelShader;
extern UINT GrassBladeCount;
extern D3DXMATRIX g_matWorld;
extern D3DXMATRIX g_matView;
extern D3DXMATRIX g_matProj;

int InitScene();
void ReleaseScene();
void UpdateShaderConstants();
void DrawScene();
void DrawFrameRate();
