// The demo's frame on our device beside the same frame drawn by OpenGL on
// the surfaceless EGL platform (llvmpipe, Mesa's software rasterizer), at 1,
// 2 and all threads. The two are drawn alternately, frame by frame, in the
// same process, so a busy machine slows both alike; the counters give each
// side's median frame and the ratio ours / theirs (below 1: we are faster).
//
//   grass_peer_bench                 the benchmarks
//   grass_peer_bench --png DIR       DIR/ours.png and DIR/peer.png, one frame each
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl_frame.h"
#include "platform/gpu/gpu.h"
#include "scene_capture.h"
#include "tests/demo_session.h"
#include "tools/common/frame_png.h"

namespace {

constexpr int kWidth = 584, kHeight = 561;

// The frame as the demo draws it, without the overlay and the present.
void OurFrame() {
  UpdateShaderConstants();
  g_pDevice->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF323232, 1.0f, 0);
  g_pDevice->BeginScene();
  DrawScene();
  g_pDevice->EndScene();
}

// Both renderers at the same thread count, each with the demo's frame ready.
struct Peers {
  DemoSession session;
  GlFrame gl;
  std::string why;

  bool Open(int threads) {
    // llvmpipe reads its thread count when its screen is made.
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    gpu::SetWorkerThreadCount(threads);
    if (!session.Open(/*scene=*/true)) {
      why = "no device or scene";
      return false;
    }
    RenderFrame();  // from the second frame on the ground is depth-tested too
    CapturedScene scene;
    return CaptureScene(&scene, &why) && gl.Open(scene, kWidth, kHeight, &why);
  }

  ~Peers() {
    gl.Close();
    session.Close();
    gpu::SetWorkerThreadCount(0);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_PeerFrame(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Peers peers;
  if (!peers.Open(threads)) {
    state.SkipWithError(peers.why.c_str());
    return;
  }
  OurFrame();
  peers.gl.Draw();
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  std::vector<double> ours, theirs;
  bool oursFirst = true;
  for (auto _ : state) {
    // Who goes first alternates too, so neither always inherits the other's
    // caches.
    const Clock::time_point t0 = Clock::now();
    if (oursFirst) OurFrame(); else peers.gl.Draw();
    const Clock::time_point t1 = Clock::now();
    if (oursFirst) peers.gl.Draw(); else OurFrame();
    const Clock::time_point t2 = Clock::now();
    ours.push_back(oursFirst ? seconds(t0, t1) : seconds(t1, t2));
    theirs.push_back(oursFirst ? seconds(t1, t2) : seconds(t0, t1));
    state.SetIterationTime(seconds(t0, t2));
    oursFirst = !oursFirst;
  }
  const double o = Median(ours), t = Median(theirs);
  state.counters["ours_ms"] = o * 1e3;
  state.counters["peer_ms"] = t * 1e3;
  state.counters["ratio"] = t > 0 ? o / t : 0.0;
  state.SetLabel(peers.gl.Renderer());
}
BENCHMARK(BM_PeerFrame)
    ->Arg(1)->Arg(2)->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One frame of each, side by side as pictures.
int WritePictures(const std::string& dir) {
  Peers peers;
  if (!peers.Open(static_cast<int>(std::thread::hardware_concurrency()))) {
    std::fprintf(stderr, "grass_peer_bench: %s\n", peers.why.c_str());
    return 1;
  }
  VirtualFrame ours;
  peers.session.host.onPresent = [&](int, const VirtualFrame& f) { ours = f; };
  OurFrame();
  g_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
  peers.gl.Draw();
  VirtualFrame theirs{kWidth, kHeight, peers.gl.Pixels()};
  std::string error;
  if (!WriteFramePng(dir + "/ours.png", ours, &error) ||
      !WriteFramePng(dir + "/peer.png", theirs, &error)) {
    std::fprintf(stderr, "grass_peer_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s/ours.png and %s/peer.png (%s)\n", dir.c_str(), dir.c_str(),
              peers.gl.Renderer().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Software rendering without a display, unless the caller chose otherwise.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (argc == 3 && std::strcmp(argv[1], "--png") == 0) return WritePictures(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
