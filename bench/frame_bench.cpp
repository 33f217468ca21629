// One RenderFrame of the demo as it stands, presented into the virtual host,
// at the demo's 584 x 561.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app/app.h"
#include "bench_scene.h"
#include "platform/gpu/gpu.h"
#include "platform/win32/virtual_host.h"
#include "scene/scene.h"

namespace {

void BM_RenderFrame(benchmark::State& state) {
  std::string media = std::string(GRASS_SOURCE_DIR) + "/media";
  if (chdir(media.c_str()) != 0) {
    state.SkipWithError("no media directory");
    return;
  }
  gpu::SetWorkerThreadCount(static_cast<int>(state.range(0)));
  VirtualHost host;
  host.keepFrames = false;
  Win32SetHost(&host);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WndProc;
  wc.lpszClassName = "FrameBench";
  RegisterClassExA(&wc);
  HWND hwnd = CreateWindowExA(0, "FrameBench", "", WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                              nullptr, nullptr, nullptr, nullptr);
  ResetSceneStatics();
  if (!InitD3D(hwnd) || !InitScene()) {
    state.SkipWithError("no device or scene");
  } else {
    for (auto _ : state) RenderFrame();
  }
  ReleaseScene();
  if (g_pDevice) g_pDevice->Release();
  if (g_pD3D) g_pD3D->Release();
  g_pDevice = nullptr;
  g_pD3D = nullptr;
  Win32Shutdown();
  Win32SetHost(nullptr);
  gpu::SetWorkerThreadCount(0);
}
// 1 worker, then one per core.
BENCHMARK(BM_RenderFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start-up up to the first presented frame: window, device, InitScene (both
// images decoded, the field built, both shaders assembled), one frame; and
// shutdown. The font and glyph caches are warm after the first iteration, as
// they are not in a real cold start.
void BM_StartToFirstFrame(benchmark::State& state) {
  std::string media = std::string(GRASS_SOURCE_DIR) + "/media";
  if (chdir(media.c_str()) != 0) {
    state.SkipWithError("no media directory");
    return;
  }
  VirtualHost host;
  host.keepFrames = false;
  Win32SetHost(&host);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WndProc;
  wc.lpszClassName = "StartBench";
  RegisterClassExA(&wc);
  for (auto _ : state) {
    HWND hwnd = CreateWindowExA(0, "StartBench", "", WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                                nullptr, nullptr, nullptr, nullptr);
    ResetSceneStatics();
  if (!InitD3D(hwnd) || !InitScene()) {
      state.SkipWithError("no device or scene");
      break;
    }
    RenderFrame();
    ReleaseScene();
    g_pDevice->Release();
    g_pD3D->Release();
    g_pDevice = nullptr;
    g_pD3D = nullptr;
    DestroyWindow(hwnd);
  }
  Win32Shutdown();
  Win32SetHost(nullptr);
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
