// Device bring-up: a windowed HAL device with software vertex processing,
// the desktop's format and an automatic 16-bit depth buffer.
#include <windows.h>
#include <d3d8.h>

#include "../scene/scene.h"
#include "app.h"

namespace {

BOOL DeviceFailure(const char* reason) {
  MessageBoxA(NULL, reason, NULL, MB_OK);
  return FALSE;
}

}  // namespace

// Returns FALSE, after telling the user why, when there is no device to draw
// with; the caller must then use neither object.
BOOL InitD3D(HWND hWnd) {
  g_pD3D = Direct3DCreate8(D3D_SDK_VERSION);
  if (g_pD3D == NULL) return DeviceFailure("Direct3D 8.1 is not available.");

  D3DDISPLAYMODE d3ddm;
  if (FAILED(g_pD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &d3ddm)))
    return DeviceFailure("No display is available to draw on.");

  D3DPRESENT_PARAMETERS d3dpp;
  d3dpp.BackBufferWidth = 0;
  d3dpp.BackBufferHeight = 0;
  d3dpp.BackBufferFormat = d3ddm.Format;
  d3dpp.BackBufferCount = 0;
  d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
  d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  d3dpp.hDeviceWindow = hWnd;
  d3dpp.Windowed = TRUE;
  d3dpp.EnableAutoDepthStencil = TRUE;
  d3dpp.AutoDepthStencilFormat = D3DFMT_D16;
  d3dpp.Flags = 0;
  d3dpp.FullScreen_RefreshRateInHz = 0;
  d3dpp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

  if (FAILED(g_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, NULL,
                                  D3DCREATE_SOFTWARE_VERTEXPROCESSING, &d3dpp, &g_pDevice)))
    return DeviceFailure("The Direct3D device could not be created for the window.");
  return TRUE;
}
