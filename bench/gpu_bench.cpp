// The draw pipeline on a fill-heavy scene like the demo's: a textured ground,
// then 400 large blade quads whose texture is mostly transparent and cut out
// by the alpha test, at the demo's 584 x 561. Run with one worker and with
// one per core; the floor is writing the colour and depth buffers once.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <d3d8.h>
#include <d3dx8.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/demo_session.h"
#include "tests/virtual_device.h"
#include "platform/d3d8/device.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/pipeline.h"
#include "platform/win32/virtual_host.h"
#include "scene/scene.h"

namespace {

// Scene's render target and both floor measurements share this size, so xFloor sets a frame
// against plain writes of exactly as many pixels.
constexpr int kWidth = 584, kHeight = 561;
constexpr int kBlades = 400;

// Streamed as it lies in memory: four floats at offset 0, two at 16, 24 bytes a vertex. kBladeDecl
// describes this order, so the two must change together.
struct BladeVertex {
  float pos[4];  // clip space
  float uv[2];
};

// Already in screen space, so these vertices skip the transform. The field order is fixed by the
// D3DFVF_XYZRHW | D3DFVF_TEX1 code that Frame sets.
struct GroundVertex {
  float x, y, z, rhw;
  float u, v;
};

// The register numbers tie the stream to the shader: position arrives in v0 and texture
// coordinates in v7, the names kBladeVs reads.
const DWORD kBladeDecl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4),
                            D3DVSD_REG(7, D3DVSDT_FLOAT2), D3DVSD_END()};
const char kBladeVs[] =
    "vs.1.1\nmov oPos, v0\nmov oT0.xy, v7\nmov oD0, c0\n";
// The + pairs the alpha move with the colour multiply. Alpha is the texel's own, since the test at
// 0xFF drops anything a tint would pull below full.
const char kBladePs[] = "ps.1.1\ntex t0\nmul r0.rgb, t0, v0\n+ mov r0.a, t0\n";

// Holds the device, its resources and the worker count for one benchmark run. A set-up that stops
// early leaves ok false and the members not yet made null or 0, which the destructor checks for.
struct Scene {
  VirtualDevice vd;
  IDirect3DDevice8* device = nullptr;
  IDirect3DTexture8* blade = nullptr;
  IDirect3DTexture8* ground = nullptr;
  IDirect3DVertexBuffer8* blades = nullptr;
  IDirect3DVertexBuffer8* groundVb = nullptr;
  DWORD vs = 0, ps = 0;
  bool ok = false;

  explicit Scene(int workers) {
    gpu::SetWorkerThreadCount(workers);
    if (!vd.Open(32, kWidth, kHeight, D3DFMT_X8R8G8B8)) return;
    device = vd.device;
    MakeTextures();
    MakeGeometry();
    if (!MakeShaders()) return;
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    // With GREATEREQUAL against 0xFF only fully opaque fragments survive. Bilinear filtering mixes
    // a blade's edge texels with clear ones, so a fragment halfway between the two has alpha near
    // 0x80 and is cut.
    device->SetRenderState(D3DRS_ALPHAREF, 0xFF);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    ok = true;
  }

  // Resources and shader handles go before vd.Close(), while the device is still there to take
  // them back. The worker count outlives the scene, so it is put back to 0 for the next benchmark.
  ~Scene() {
    if (blades) blades->Release();
    if (groundVb) groundVb->Release();
    if (blade) blade->Release();
    if (ground) ground->Release();
    if (device) {
      if (vs) device->DeleteVertexShader(vs);
      if (ps) device->DeletePixelShader(ps);
    }
    vd.Close();
    gpu::SetWorkerThreadCount(0);
  }

  // Makes a one-level texture by calling texel(x, y, w, h) for each position. The caller owns the
  // returned reference.
  IDirect3DTexture8* Texture(int w, int h, uint32_t (*texel)(int, int, int, int)) {
    IDirect3DTexture8* t = nullptr;
    device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
    D3DLOCKED_RECT r;
    t->LockRect(0, &r, nullptr, 0);
    // Rows lie Pitch bytes apart, which may be more than w * 4, so the row address is worked out
    // in bytes before the cast to texels.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch)[x] =
            texel(x, y, w, h);
    t->UnlockRect(0);
    return t;
  }

  void MakeTextures() {
    // A thin blade, widest at the root (bottom), opaque inside, clear outside:
    // a few percent of the texture.
    blade = Texture(64, 256, [](int x, int y, int w, int h) -> uint32_t {
      // At the bottom row, y = 255, half is about 3.49 and x = 29 to 34 pass: 6 texels of 64. Up
      // to y = 36 half stays below 0.5, the distance of the nearest texel centre, so the tip is
      // empty.
      float half = 3.5f * static_cast<float>(y) / static_cast<float>(h);
      float d = static_cast<float>(x) + 0.5f - static_cast<float>(w) / 2;
      uint32_t a = (d > -half && d < half) ? 0xFFu : 0x00u;
      return a << 24 | 0x20A020u;
    });
    ground = Texture(128, 128, [](int x, int y, int, int) -> uint32_t {
      // The alpha test stays on while the ground is drawn, so its alpha has to be 0xFF throughout
      // or the ground would be cut out too.
      return 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 3) & 0x3F) << 16 |
             static_cast<uint32_t>(0x40 + ((x ^ y) & 0x1F)) << 8 | 0x10u;
    });
  }

  void MakeGeometry() {
    // The fixed seed repeats the same field, so timings and fragment counts can be compared
    // between runs. Adding or reordering a unit(rng) call changes the blades after it.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<BladeVertex> v;
    for (int i = 0; i < kBlades; ++i) {
      float w = 0.15f + 0.45f * unit(rng), h = 0.4f + 1.0f * unit(rng);
      // Positions after the divide by w: roots lie between -1.0 and -0.4, and the tallest blade,
      // 1.4 high, ends at 1.0 at most. Some blades hang over the left and right edges.
      float x = -1.1f + 2.2f * unit(rng), y = -1.0f + 0.6f * unit(rng);  // root
      // All corners are multiplied by cw, which the divide takes out again, so depth alone decides
      // the stored z. For depth 0.5, cw is 2.5 and z 1.25, and z / w gives 0.5 back.
      float depth = unit(rng), cw = 0.5f + depth * 4.0f;
      float z = depth * cw;
      // The root corners a and b get v = 1, the texture's bottom row, where the blade is widest.
      BladeVertex a = {{(x - w / 2) * cw, y * cw, z, cw}, {0, 1}};
      BladeVertex b = {{(x + w / 2) * cw, y * cw, z, cw}, {1, 1}};
      BladeVertex c = {{(x + w / 2) * cw, (y + h) * cw, z, cw}, {1, 0}};
      BladeVertex d = {{(x - w / 2) * cw, (y + h) * cw, z, cw}, {0, 0}};
      // Two triangles sharing the diagonal a to c, six vertices a blade. Frame's count of 2 *
      // kBlades triangles relies on this.
      for (const BladeVertex& p : {a, b, c, a, c, d}) v.push_back(p);
    }
    UINT bytes = static_cast<UINT>(v.size() * sizeof(BladeVertex));
    device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &blades);
    BYTE* p = nullptr;
    blades->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), bytes);
    blades->Unlock();

    // The ground covers the screen from row 224.4 down, at depth 0.99, behind nearly all blades.
    // Its coordinates run to 10, so the texture repeats ten times each way.
    const float top = kHeight * 0.4f;
    GroundVertex g[4] = {{0, top, 0.99f, 1, 0, 0},
                         {kWidth, top, 0.99f, 1, 10, 0},
                         {kWidth, kHeight, 0.99f, 1, 10, 10},
                         {0, kHeight, 0.99f, 1, 0, 10}};
    device->CreateVertexBuffer(sizeof g, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &groundVb);
    groundVb->Lock(0, 0, &p, 0);
    std::memcpy(p, g, sizeof g);
    groundVb->Unlock();
  }

  // Returns 0 when assembly or creation fails; MakeShaders and the destructor take 0 as no shader.
  DWORD Assembled(const char* src, bool vertex) {
    ID3DXBuffer* code = nullptr;
    if (FAILED(D3DXAssembleShader(src, static_cast<UINT>(std::strlen(src)), 0, nullptr, &code,
                                  nullptr)))
      return 0;
    DWORD h = 0;
    const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    HRESULT hr = vertex ? device->CreateVertexShader(kBladeDecl, tokens, &h, 0)
                        : device->CreatePixelShader(tokens, &h);
    code->Release();
    return SUCCEEDED(hr) ? h : 0;
  }

  bool MakeShaders() {
    vs = Assembled(kBladeVs, true);
    ps = Assembled(kBladePs, false);
    const float tint[4] = {0.9f, 1.0f, 0.8f, 1.0f};
    device->SetVertexShaderConstant(0, tint, 1);
    return vs && ps;
  }

  void Frame() {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF323232, 1.0f, 0);
    // The previous frame left the blades' pixel shader bound; the ground needs the fixed-function
    // stages.
    device->SetPixelShader(0);
    device->SetStreamSource(0, groundVb, sizeof(GroundVertex));
    device->SetTexture(0, ground);
    device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    device->SetStreamSource(0, blades, sizeof(BladeVertex));
    device->SetTexture(0, blade);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // Blades are drawn in the order they were generated, not sorted by depth, so near ones often
    // cover far ones and the depth test has work in both directions.
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kBlades);
  }
};

// The counters add up over all frames since ResetStats, so they are divided by the frame count,
// which must not be 0.
void Report(benchmark::State& state, const gpu::Stats& s, int64_t frames) {
  double n = static_cast<double>(frames);
  state.counters["rasterized"] = static_cast<double>(s.fragmentsRasterized) / n;
  state.counters["sampled"] = static_cast<double>(s.fragmentsShaded) / n;
  state.counters["kept"] = static_cast<double>(s.fragmentsKept) / n;
  state.counters["blocksHidden"] = static_cast<double>(s.blocksDepthRejected) / n;
  state.counters["rectsHidden"] = static_cast<double>(s.rectsDepthRejected) / n;
  state.counters["blocksAlpha"] = static_cast<double>(s.blocksAlphaRejected) / n;
  state.counters["blocksEarlyZ"] = static_cast<double>(s.blocksEarlyDepthRejected) / n;
  // A share, not a count per frame: with 16 lanes a block, 8000 fragments sampled in 1000 blocks
  // give 0.5.
  state.counters["lanesUsed"] =
      static_cast<double>(s.fragmentsShaded) / static_cast<double>(16 * s.blocksShaded);
}

// Seconds to write a frame's colour and depth buffers once.
double FloorSeconds() {
  std::vector<uint32_t> color(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint16_t> depth(static_cast<size_t>(kWidth) * kHeight);
  // The buffers are allocated and zeroed before the clock starts, so first-touch page costs stay
  // out of the average.
  constexpr int kRounds = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memset(color.data(), i & 0xFF, color.size() * sizeof(uint32_t));
    std::memset(depth.data(), i & 0xFF, depth.size() * sizeof(uint16_t));
    // These calls make the writes observable; without them the compiler could drop the memsets and
    // the floor would shrink to nothing.
    benchmark::DoNotOptimize(color.data());
    benchmark::DoNotOptimize(depth.data());
    benchmark::ClobberMemory();
  }
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / kRounds;
}

void BM_FillScene(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  if (!scene.ok) {
    state.SkipWithError("scene set-up failed");
    return;
  }
  // The statistics belong to the implementation class, not to the Direct3D interface, hence the
  // cast.
  gpu::Gpu& g = static_cast<d3d8::Device*>(scene.device)->gpu();
  state.counters["workers"] = g.workerCount();
  const double floor = FloorSeconds();
  // An unmeasured frame takes the first-use costs; the reset after it keeps its fragments out of
  // the per-frame counts.
  scene.Frame();
  g.ResetStats();
  // The loop is timed separately because xFloor needs the elapsed time here. A 3 ms frame over a
  // 0.3 ms floor reports 10.
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) scene.Frame();
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  Report(state, g.stats(), state.iterations());
  // How many times the cost of writing the buffers once a frame costs.
  state.counters["xFloor"] = spent.count() / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_FillScene)->Arg(1)->Arg(0)->ArgName("workers")->Unit(benchmark::kMillisecond);

// The one-worker frame of this run, which the other worker counts are
// measured against; 0 until it has run.
double g_oneWorkerFrameSeconds = 0.0;

// How many times faster than one worker, and that divided by the workers.
void ReportScaling(benchmark::State& state, int workers, double frameSeconds) {
  if (workers == 1) g_oneWorkerFrameSeconds = frameSeconds;
  if (g_oneWorkerFrameSeconds <= 0.0 || frameSeconds <= 0.0) return;
  const double speedup = g_oneWorkerFrameSeconds / frameSeconds;
  state.counters["speedup"] = speedup;
  state.counters["efficiency"] = speedup / workers;
}

// One frame of the demo itself without the overlay and the present: the
// constants, the clear, the ground and the grass, with the state every frame
// after the first has. From 1 worker to one per core; fragment counts per
// frame, the cost as a multiple of the floor below, and the speedup and
// efficiency against this run's one-worker frame.
void BM_DemoFrame(benchmark::State& state) {
  gpu::SetWorkerThreadCount(static_cast<int>(state.range(0)));
  DemoSession session;
  if (!session.Open(/*scene=*/true)) {
    state.SkipWithError("no device or scene");
  } else {
    gpu::Gpu& g = session.device().gpu();
    RenderFrame();  // from the second frame on the ground is depth-tested too
    g.ResetStats();
    double floor = FloorSeconds();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      UpdateShaderConstants();
      g_pDevice->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF323232, 1.0f, 0);
      g_pDevice->BeginScene();
      DrawScene();
      g_pDevice->EndScene();
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    Report(state, g.stats(), state.iterations());
    const double frame = spent.count() / static_cast<double>(state.iterations());
    state.counters["xFloor"] = frame / floor;
    ReportScaling(state, g.workerCount(), frame);
  }
  session.Close();
  gpu::SetWorkerThreadCount(0);
}
BENCHMARK(BM_DemoFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

// The sampler alone on the demo's case: bilinear, wrapped 256 x 256 texels,
// blocks stepping across the texture with u minified as on a near blade.
// Argument: the lane mask's rows in use (4 = every lane).
void BM_SampleBlock(benchmark::State& state) {
  std::vector<uint32_t> texels(256 * 256);
  std::mt19937 rng(7);
  for (uint32_t& t : texels) t = static_cast<uint32_t>(rng());
  gpu::TextureView view;
  view.levelCount = 1;
  view.levels[0] = {texels.data(), 256, 256, 256};
  gpu::SamplerState s{};
  s.view = &view;
  s.addressU = s.addressV = gpu::Address::kWrap;
  s.magFilter = s.minFilter = gpu::Filter::kLinear;
  s.mipFilter = gpu::MipFilter::kNone;
  const gpu::SamplerPlan plan = gpu::PlanSampler(s, gpu::WideVectors());
  const uint32_t mask = 0xFFFFu >> (16 - 4 * state.range(0));
  float u[16], v[16], rgba[4][16] = {};
  int n = 0;
  for (auto _ : state) {
    const float bu = static_cast<float>(n % 977) * 0.013f;
    const float bv = static_cast<float>(n % 331) * 0.007f;
    for (int i = 0; i < 16; ++i) {
      u[i] = bu + static_cast<float>(i % 4) * 0.03f;
      v[i] = bv + static_cast<float>(i / 4) * 0.004f;
    }
    gpu::SampleBlock(s, plan, u, v, mask, rgba);
    benchmark::DoNotOptimize(rgba);
    ++n;
  }
}
BENCHMARK(BM_SampleBlock)->Arg(4)->Arg(2)->ArgName("rows");

// The floor: writing the frame's colour and depth buffers once.
void BM_FrameFloor(benchmark::State& state) {
  // One round of FloorSeconds per iteration, reported as a benchmark in its own right.
  std::vector<uint32_t> color(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint16_t> depth(static_cast<size_t>(kWidth) * kHeight);
  int i = 0;
  for (auto _ : state) {
    std::memset(color.data(), i & 0xFF, color.size() * sizeof(uint32_t));
    std::memset(depth.data(), i & 0xFF, depth.size() * sizeof(uint16_t));
    benchmark::DoNotOptimize(color.data());
    benchmark::DoNotOptimize(depth.data());
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(BM_FrameFloor)->Unit(benchmark::kMillisecond);

}  // namespace
