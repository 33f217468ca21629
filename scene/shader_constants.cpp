// The animation clock and the vertex shader's constants, all uploaded anew on
// every frame.
#include "scene.h"

FLOAT AnimationTime = 1.0f;
DWORD NextAnimationTick = 0;

namespace {

void SetConstant(DWORD reg, FLOAT x, FLOAT y, FLOAT z, FLOAT w) {
  const FLOAT values[4] = {x, y, z, w};
  g_pDevice->SetVertexShaderConstant(reg, values, 1);
}

}  // namespace

void UpdateShaderConstants() {
  DWORD now = GetTickCount();
  // One step per call at most: time while no frame is drawn isn't made up.
  if (NextAnimationTick < now) {
    NextAnimationTick = now + 100;
    AnimationTime += 0.06f;
  }

  SetConstant(0, 0.0f, 0.5f, 1.0f, 2.0f);
  SetConstant(1, AnimationTime, 0.0f, 0.0f, 0.0f);
  // Power series for sine: the x^3, x^5, x^7 and x^9 coefficients.
  SetConstant(8, -0.16161616f, 0.0083333f, -0.00019841f, 2.755731e-06f);
  SetConstant(10, 1.07f, 0.0f, 0.0f, 0.0f);  // x: overall sway gain
  SetConstant(11, 3.0f, 0.4f, 0.0f, 0.3f);  // x: sway along x; y: brightening towards the tip
  SetConstant(12, 3.0f, 0.4f, 0.0f, 0.3f);  // x: sway along y
  SetConstant(13, -1.0f, -0.133f, -0.333f, -0.1f);  // phase offset of each wave
  SetConstant(14, -0.006f, -0.012f, 0.024f, 0.048f);  // wave numbers along x; w: tip drop
  SetConstant(15, -0.003f, -0.006f, -0.012f, -0.048f);  // wave numbers along y
  SetConstant(16, 0.3f, 0.6f, 0.7f, 1.4f);  // speed of each wave; y: shade at the root
  SetConstant(17, 4.0f, 1.5707964f, 3.1415927f, 6.2831855f);  // pi/2, pi and 2 pi in y, z, w
  SetConstant(18, 0.35f, 0.1f, 0.1f, 0.03f);  // each wave's weight in the sway along x
  SetConstant(19, 0.6f, 0.7f, 0.2f, 0.0f);  // each wave's weight in the sway along y

  // c4..c7: columns of world x view x projection, so dp4 with a position
  // gives its clip-space coordinates.
  D3DXMATRIX mat;
  D3DXMatrixMultiply(&mat, &g_matView, &g_matProj);
  D3DXMatrixMultiply(&mat, &g_matWorld, &mat);
  D3DXMatrixTranspose(&mat, &mat);
  g_pDevice->SetVertexShaderConstant(4, &mat, 4);
}
