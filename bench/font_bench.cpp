// A frame's worth of overlay text: make the demo's font, draw its two lines,
// release it, on a device the size of the demo's client area.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <d3d8.h>
#include <d3dx8.h>

#include <cstring>

#include "platform/win32/host.h"
#include "platform/win32/virtual_host.h"

namespace {

const char kDemoText[] = " Press Escape to Exit\n Frames Per Second: 0";

struct Window {
  VirtualHost host;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;

  Window() {
    host.keepFrames = false;
    Win32SetHost(&host);
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "FontBench";
    RegisterClassExA(&wc);
    // 600 x 600 with its frame: a client area of 584 x 561.
    HWND window = CreateWindowExA(0, "FontBench", "FontBench", WS_OVERLAPPEDWINDOW, 100, 100, 600,
                                  600, nullptr, nullptr, nullptr, nullptr);
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode;
    d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    D3DPRESENT_PARAMETERS pp;
    std::memset(&pp, 0, sizeof pp);
    pp.BackBufferFormat = mode.Format;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                      D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  }
  ~Window() {
    if (device) device->Release();
    if (d3d) d3d->Release();
    Win32Shutdown();
    Win32SetHost(nullptr);
  }
};

LOGFONTA DemoFont() {
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = 16;
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::strcpy(lf.lfFaceName, "Arial");
  return lf;
}

void BM_FontFrame(benchmark::State& state) {
  Window w;
  if (!w.device) {
    state.SkipWithError("no device");
    return;
  }
  LOGFONTA lf = DemoFont();
  w.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF323232, 1.0f, 0);
  for (auto _ : state) {
    ID3DXFont* font = nullptr;
    if (FAILED(D3DXCreateFontIndirect(w.device, &lf, &font))) {
      state.SkipWithError("no font");
      return;
    }
    RECT rect = {0, 0, 200, 200};
    benchmark::DoNotOptimize(font->DrawTextA(kDemoText, -1, &rect, 0, 0xFFBBBBFF));
    font->Release();
  }
}
BENCHMARK(BM_FontFrame);

// Making and releasing the font alone, as the overlay does on every frame.
void BM_FontCreateRelease(benchmark::State& state) {
  Window w;
  LOGFONTA lf = DemoFont();
  for (auto _ : state) {
    ID3DXFont* font = nullptr;
    D3DXCreateFontIndirect(w.device, &lf, &font);
    if (font) font->Release();
  }
}
BENCHMARK(BM_FontCreateRelease);

}  // namespace
