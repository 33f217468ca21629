// The demo's frame on our device beside the same frame drawn by OpenGL on
// the surfaceless EGL platform (llvmpipe, Mesa's software rasterizer). The two
// are drawn alternately, frame by frame, in the same process, so a busy
// machine slows both alike; the counters give each side's median frame, the
// ratio ours / theirs (below 1: we are faster), the machine's load average at
// the end of the row (which counts our own threads) and `others`, the cores
// other programs kept busy meanwhile. Both sides draw the one animation step
// read from our device.
//
//   BM_PeerFrame/threads:N           the demo's frame at 1, 2 and all threads
//   BM_PeerFrameOpaque/threads:N     the same with every texel of the blade
//                                    image opaque, on both sides: nothing for
//                                    the alpha test to reject early
//   BM_PeerFrameUnderLoad/threads:N  all threads, while another process keeps
//                                    every core busy
//
// At one thread llvmpipe draws both with one rasterizer thread and with none
// (LP_NUM_THREADS=0: everything on the calling thread), in turns of a few
// frames, and the faster is the one compared; the label gives both.
//
//   grass_peer_bench                 the benchmarks
//   grass_peer_bench --png DIR       one frame of each side and scene as
//                                    pictures, and how many pixels differ
//   grass_peer_bench --burn SECONDS  the competing load alone
#include <benchmark/benchmark.h>
#include <d3d8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl_frame.h"
#include "machine_load.h"
#include "platform/gpu/gpu.h"
#include "scene_capture.h"
#include "tests/demo_session.h"
#include "tools/common/frame_png.h"

namespace {

constexpr int kWidth = 584, kHeight = 561;
// Frames llvmpipe draws with one thread count before it takes the other.
constexpr int kTurnFrames = 16;
// An upper bound on one row's competing load, should it not be stopped.
constexpr int kLoadSeconds = 120;

enum class Blades { kDemo, kOpaque };

int AllThreads() { return static_cast<int>(std::thread::hardware_concurrency()); }

// The frame as the demo draws it, without the overlay and the present, and
// with the constants already set.
void OurFrame() {
  g_pDevice->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF323232, 1.0f, 0);
  g_pDevice->BeginScene();
  DrawScene();
  g_pDevice->EndScene();
}

// Alpha 255 in every texel of every level.
bool MakeOpaque(IDirect3DTexture8* t) {
  for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT r;
    if (FAILED(t->GetLevelDesc(level, &desc)) || desc.Format != D3DFMT_A8R8G8B8 ||
        FAILED(t->LockRect(level, &r, nullptr, 0)))
      return false;
    for (UINT y = 0; y < desc.Height; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(r.pBits) + y * r.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) row[x] |= 0xFF000000u;
    }
    t->UnlockRect(level);
  }
  return true;
}

// Our device with the demo's scene, and the same scene read back for the
// peer.
struct Peers {
  DemoSession session;
  CapturedScene scene;
  GlFrame gl;
  std::string why;

  bool Open(int threads, Blades blades) {
    gpu::SetWorkerThreadCount(threads);
    if (!session.Open(/*scene=*/true)) {
      why = "no device or scene";
      return false;
    }
    if (blades == Blades::kOpaque && !MakeOpaque(g_pGrassTexture)) {
      why = "cannot make the blade image opaque";
      return false;
    }
    // From the second frame on the ground is depth-tested too. The constants
    // this frame set stay: they are the step both sides draw.
    RenderFrame();
    return CaptureScene(&scene, &why);
  }

  // llvmpipe reads its thread count when its screen is made.
  bool OpenPeer(int threads) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    if (!gl.Open(scene, kWidth, kHeight, &why)) return false;
    gl.Draw();  // its shaders are compiled on the first draw
    return true;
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

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  return text;
}

// Frame times of both sides; the peer's by the thread count it drew with.
struct FrameTimes {
  std::vector<int> peerThreads;
  std::vector<double> ours;
  std::vector<std::vector<double>> peer;

  explicit FrameTimes(int threads)
      : peerThreads(threads == 1 ? std::vector<int>{1, 0} : std::vector<int>{threads}),
        peer(peerThreads.size()) {}

  // The peer's thread count with the faster median.
  size_t Fastest() const {
    size_t best = 0;
    for (size_t i = 1; i < peer.size(); ++i)
      if (Median(peer[i]) < Median(peer[best])) best = i;
    return best;
  }

  void Report(benchmark::State& state, const std::string& renderer, double others) const {
    const double o = Median(ours), t = Median(peer[Fastest()]);
    state.counters["ours_ms"] = o * 1e3;
    state.counters["peer_ms"] = t * 1e3;
    state.counters["ratio"] = t > 0 ? o / t : 0.0;
    state.counters["load"] = MachineLoad();
    state.counters["others"] = others;
    std::string label = renderer;
    if (peer.size() > 1)
      for (size_t i = 0; i < peer.size(); ++i)
        label += "; LP_NUM_THREADS=" + std::to_string(peerThreads[i]) + " " +
                 Milliseconds(Median(peer[i]));
    state.SetLabel(label);
  }
};

// Both sides' frames in turn; who goes first alternates too, so neither
// always inherits the other's caches.
void MeasureFrames(benchmark::State& state, Peers& peers, FrameTimes* times) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  size_t turn = 0;
  int64_t frame = 0;
  for (auto _ : state) {
    if (times->peer.size() > 1 && frame > 0 && frame % kTurnFrames == 0) {
      turn = (turn + 1) % times->peer.size();
      if (!peers.OpenPeer(times->peerThreads[turn])) {
        state.SkipWithError(peers.why.c_str());
        break;
      }
    }
    const bool oursFirst = frame++ % 2 == 0;
    const Clock::time_point t0 = Clock::now();
    if (oursFirst) OurFrame(); else peers.gl.Draw();
    const Clock::time_point t1 = Clock::now();
    if (oursFirst) peers.gl.Draw(); else OurFrame();
    const Clock::time_point t2 = Clock::now();
    times->ours.push_back(oursFirst ? seconds(t0, t1) : seconds(t1, t2));
    times->peer[turn].push_back(oursFirst ? seconds(t1, t2) : seconds(t0, t1));
    state.SetIterationTime(seconds(t0, t2));
  }
}

void MeasurePeers(benchmark::State& state, Blades blades, bool underLoad) {
  const int threads = static_cast<int>(state.range(0));
  FrameTimes times(threads);
  Peers peers;
  CompetingLoad load;
  if (!peers.Open(threads, blades) || !peers.OpenPeer(times.peerThreads[0])) {
    state.SkipWithError(peers.why.c_str());
    return;
  }
  if (underLoad && !load.Start(kLoadSeconds)) {
    state.SkipWithError("cannot start the competing load");
    return;
  }
  OurFrame();
  OtherPrograms others;
  MeasureFrames(state, peers, &times);
  std::string renderer = peers.gl.Renderer();
  if (underLoad) renderer += "; under " + std::to_string(load.threads()) + " busy threads";
  load.Stop();  // first, so that its time is ours
  times.Report(state, renderer, others.Busy());
}

void BM_PeerFrame(benchmark::State& state) { MeasurePeers(state, Blades::kDemo, false); }
void BM_PeerFrameOpaque(benchmark::State& state) { MeasurePeers(state, Blades::kOpaque, false); }
void BM_PeerFrameUnderLoad(benchmark::State& state) { MeasurePeers(state, Blades::kDemo, true); }

BENCHMARK(BM_PeerFrame)
    ->Arg(1)->Arg(2)->Arg(AllThreads())->ArgName("threads")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerFrameOpaque)
    ->Arg(1)->Arg(2)->Arg(AllThreads())->ArgName("threads")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeerFrameUnderLoad)
    ->Arg(AllThreads())->ArgName("threads")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct PixelDifference {
  size_t differ = 0, beyondOne = 0;
};

// Rounding alone moves a channel by 1; more is a different picture.
PixelDifference Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  PixelDifference d;
  for (size_t i = 0; i < a.size(); ++i) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
      most = std::max(most, std::abs(static_cast<int>(a[i] >> shift & 0xFF) -
                                     static_cast<int>(b[i] >> shift & 0xFF)));
    d.differ += most > 0;
    d.beyondOne += most > 1;
  }
  return d;
}

// One frame of each side as pictures, DIR/ours-NAME.png and DIR/peer-NAME.png,
// and how many of their pixels differ.
bool WritePictures(const std::string& dir, Blades blades, const char* name) {
  Peers peers;
  if (!peers.Open(AllThreads(), blades) || !peers.OpenPeer(AllThreads())) {
    std::fprintf(stderr, "grass_peer_bench: %s\n", peers.why.c_str());
    return false;
  }
  VirtualFrame ours;
  peers.session.host.onPresent = [&](int, const VirtualFrame& f) { ours = f; };
  OurFrame();
  g_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
  peers.gl.Draw();
  VirtualFrame theirs{kWidth, kHeight, peers.gl.Pixels()};
  const std::string oursPath = dir + "/ours-" + name + ".png";
  const std::string peerPath = dir + "/peer-" + name + ".png";
  std::string error = "the two pictures differ in size";
  if (ours.pixels.size() != theirs.pixels.size() || !WriteFramePng(oursPath, ours, &error) ||
      !WriteFramePng(peerPath, theirs, &error)) {
    std::fprintf(stderr, "grass_peer_bench: %s\n", error.c_str());
    return false;
  }
  const PixelDifference d = Compare(ours.pixels, theirs.pixels);
  std::printf("%s and %s: %zu of %zu pixels differ, %zu by more than 1 in a channel (%s)\n",
              oursPath.c_str(), peerPath.c_str(), d.differ, ours.pixels.size(), d.beyondOne,
              peers.gl.Renderer().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--burn") == 0) return Burn(std::atoi(argv[2]));
  // Software rendering without a display, unless the caller chose otherwise.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (argc == 3 && std::strcmp(argv[1], "--png") == 0)
    return WritePictures(argv[2], Blades::kDemo, "demo") &&
                   WritePictures(argv[2], Blades::kOpaque, "opaque")
               ? 0
               : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
