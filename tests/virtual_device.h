// A window and a device on the virtual host: where most tests and benchmarks
// of the platform start. Open installs the host; Close (or the destructor)
// releases everything and leaves no host installed.
#pragma once

#include <d3d8.h>

#include "platform/d3d8/device.h"
#include "platform/win32/virtual_host.h"

class VirtualDevice {
 public:
  VirtualHost host;
  HWND window = nullptr;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;

  VirtualDevice() { host.keepFrames = false; }
  ~VirtualDevice() { Close(); }
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // The demo's window (600 x 600 outside, a 584 x 561 client area) on a
  // desktop of the given depth, and a device on it as CreateDevice makes.
  // False when any step fails.
  bool Open(int desktopBits = 32, UINT width = 0, UINT height = 0,
            D3DFORMAT format = D3DFMT_UNKNOWN) {
    if (!OpenWindow(desktopBits)) return false;
    device = CreateDevice(width, height, format);
    return device != nullptr;
  }

  // The window and the Direct3D object only, for tests that make their own
  // devices.
  bool OpenWindow(int desktopBits = 32) {
    host.desktopBits = desktopBits;
    Win32SetHost(&host);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "VirtualDevice";
    RegisterClassExA(&wc);
    window = CreateWindowExA(0, "VirtualDevice", "", WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                             nullptr, nullptr, nullptr, nullptr);
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    return window && d3d;
  }

  // Another device on the window: width x height (0 for the client area), in
  // the desktop's format unless one is given, with a D16 depth buffer.
  IDirect3DDevice8* CreateDevice(UINT width = 0, UINT height = 0,
                                 D3DFORMAT format = D3DFMT_UNKNOWN) {
    D3DDISPLAYMODE mode;
    if (FAILED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return nullptr;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = format == D3DFMT_UNKNOWN ? mode.Format : format;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    IDirect3DDevice8* made = nullptr;
    d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                      D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &made);
    return made;
  }

  void Close() {
    if (device) device->Release();
    if (d3d) d3d->Release();
    device = nullptr;
    d3d = nullptr;
    window = nullptr;
    if (Win32GetHost() == &host) {
      Win32Shutdown();
      Win32SetHost(nullptr);
    }
  }

  d3d8::Device& internals() { return *static_cast<d3d8::Device*>(device); }
};
