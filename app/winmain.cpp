// Entry, window procedure and the frame loop: one frame whenever the message
// queue is empty, until the quit message arrives.
#include <windows.h>
#include <d3d8.h>

#include <cstring>

#include "../scene/scene.h"
#include "app.h"

LRESULT WINAPI WndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void RenderFrame() {
  if (g_pDevice == NULL) return;

  UpdateShaderConstants();
  g_pDevice->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF323232, 1.0f, 0);
  g_pDevice->BeginScene();
  DrawScene();
  DrawFrameRate();
  g_pDevice->EndScene();
  g_pDevice->Present(NULL, NULL, NULL, NULL);

  // 0x80 rather than the sign bit: both are set while the key is held.
  if (GetKeyState(VK_ESCAPE) & 0x80) PostQuitMessage(0);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char windowText[64];
  std::strcpy(windowText, "Swaying Grass");

  WNDCLASSEXA wc;
  wc.cbSize = sizeof(WNDCLASSEXA);
  wc.style = CS_CLASSDC;
  wc.lpfnWndProc = WndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.hIcon = NULL;
  wc.hCursor = NULL;
  wc.hbrBackground = NULL;
  wc.lpszMenuName = NULL;
  wc.lpszClassName = windowText;
  wc.hIconSm = NULL;
  RegisterClassExA(&wc);

  HWND hDesktop = GetDesktopWindow();
  HWND hWnd = CreateWindowExA(0, windowText, windowText, WS_OVERLAPPEDWINDOW, 100, 100, 600,
                              600, hDesktop, NULL, wc.hInstance, NULL);

  // Without a device there is no scene to build; InitD3D has said why.
  BOOL deviceReady = InitD3D(hWnd);
  BOOL sceneReady = deviceReady && InitScene();
  if (!sceneReady) PostQuitMessage(0);

  ShowWindow(hWnd, SW_SHOWDEFAULT);
  UpdateWindow(hWnd);

  MSG msg;
  std::memset(&msg, 0, sizeof(msg));
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      RenderFrame();
    }
  }

  ReleaseScene();
  if (g_pDevice != NULL) g_pDevice->Release();
  if (g_pD3D != NULL) g_pD3D->Release();
  UnregisterClassA(windowText, wc.hInstance);

  // A failed start must not report success to whoever launched the program.
  return sceneReady ? 0 : 1;
}
