// A frame's worth of overlay text: make the demo's font, draw its two lines,
// release it, on a device the size of the demo's client area.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <d3d8.h>
#include <d3dx8.h>

#include <cstring>

#include "tests/demo_font.h"
#include "tests/virtual_device.h"

namespace {

void BM_FontFrame(benchmark::State& state) {
  VirtualDevice w;
  if (!w.Open()) {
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
  VirtualDevice w;
  w.Open();
  LOGFONTA lf = DemoFont();
  for (auto _ : state) {
    ID3DXFont* font = nullptr;
    D3DXCreateFontIndirect(w.device, &lf, &font);
    if (font) font->Release();
  }
}
BENCHMARK(BM_FontCreateRelease);

}  // namespace
