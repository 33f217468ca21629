// The demo's own window and device, made by its InitD3D on the virtual host
// in the media folder, for tests and benchmarks that drive the scene's
// functions one at a time. Open and Close put the demo's globals back as a
// new process has them.
#pragma once

#include <unistd.h>

#include <string>

#include "app/app.h"
#include "platform/d3d8/device.h"
#include "platform/win32/virtual_host.h"
#include "scene/grass_field.h"
#include "scene/scene.h"

extern FLOAT AnimationTime;
extern DWORD NextAnimationTick;
extern INT FrameCount;
extern INT FramesPerSecond;
extern DWORD NextFrameRateTick;

// Puts the demo's globals back as a new process has them, so that whatever
// ran before (in this process, or in the one a child was forked from) leaves
// no trace in the next run: its objects (already released), the generator,
// the clocks and the frame counter.
inline void ResetDemoGlobals() {
  g_pDevice = nullptr;
  g_pD3D = nullptr;
  g_pGrassVB = g_pGroundVB = nullptr;
  g_pGrassTexture = g_pGroundTexture = nullptr;
  g_dwVertexShader = g_dwPixelShader = 0;
  GrassBladeCount = 0;
  RandomState = 1;
  AnimationTime = 1.0f;
  NextAnimationTick = 0;
  FrameCount = FramesPerSecond = 0;
  NextFrameRateTick = 0;
}

class DemoSession {
 public:
  VirtualHost host;

  DemoSession() { host.keepFrames = false; }
  ~DemoSession() { Close(); }
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  // Window and device; with scene set, InitScene too, from the generator's
  // first state, so every session builds the same field. False on failure.
  bool Open(bool scene) {
    std::string media = std::string(GRASS_SOURCE_DIR) + "/media";
    if (chdir(media.c_str()) != 0) return false;
    Win32SetHost(&host);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.lpszClassName = "DemoSession";
    RegisterClassExA(&wc);
    HWND hwnd = CreateWindowExA(0, "DemoSession", "", WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                                nullptr, nullptr, nullptr, nullptr);
    ResetDemoGlobals();
    if (!InitD3D(hwnd)) return false;
    return !scene || InitScene();
  }

  void Close() {
    if (Win32GetHost() != &host) return;
    ReleaseScene();
    if (g_pDevice) g_pDevice->Release();
    if (g_pD3D) g_pD3D->Release();
    ResetDemoGlobals();
    Win32Shutdown();
    Win32SetHost(nullptr);
  }

  d3d8::Device& device() { return *static_cast<d3d8::Device*>(g_pDevice); }
};
