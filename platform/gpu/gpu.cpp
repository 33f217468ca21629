// The draw call: validates it, runs the vertex stages on the calling thread,
// clips, sets up and bins the triangles, then has the workers rasterize the
// tiles. Each tile is drawn by one worker, its triangles in draw order, so
// the picture is the same for any number of workers.
#include "gpu.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#include "pipeline.h"
#include "../common/diagnostics.h"

namespace gpu {

namespace {

std::atomic<int> g_workerThreads{0};

constexpr UINT kMaxDrawVertices = 1u << 24;

uint16_t FloatOffset(size_t bytes) { return static_cast<uint16_t>(bytes / sizeof(float)); }

void AddVarying(VaryingLayout* l, size_t sourceBytes, size_t targetBytes, bool color) {
  l->source[l->count] = FloatOffset(sourceBytes);
  l->target[l->count] = FloatOffset(targetBytes);
  l->isColor[l->count] = color;
  ++l->count;
}

void AddColor(VaryingLayout* l, size_t sourceBytes, size_t targetBytes) {
  for (int c = 0; c < 4; ++c)
    AddVarying(l, sourceBytes + c * sizeof(float), targetBytes + c * shader::kBlockPixels * 4,
               true);
}

void AddTexcoord(VaryingLayout* l, int set, int components) {
  for (int c = 0; c < components; ++c)
    AddVarying(l, offsetof(VertexOutput, texcoord) + (set * 4 + c) * sizeof(float),
               offsetof(shader::PixelInput, texcoord) +
                   (set * 4 + c) * shader::kBlockPixels * sizeof(float),
               false);
}

bool FixedStagesReadSpecular(const FixedStages& fs) {
  if (fs.specularAdd) return true;
  for (int s = 0; s < fs.count; ++s)
    for (int a = 0; a < 3; ++a)
      if ((fs.colorArg[s][a] & D3DTA_SELECTMASK) == D3DTA_SPECULAR ||
          (fs.alphaArg[s][a] & D3DTA_SELECTMASK) == D3DTA_SPECULAR)
        return true;
  return false;
}

// Moves the varyings that hold one value at all of the draw's vertices out of
// the interpolated layout: that value holds everywhere in between.
void SplitConstantVaryings(const std::vector<VertexOutput>& vertices, DrawJob* job) {
  VaryingLayout& l = job->layout;
  VaryingLayout kept;
  job->constantCount = 0;
  for (int k = 0; k < l.count; ++k) {
    const float first = reinterpret_cast<const float*>(&vertices[0])[l.source[k]];
    bool same = true;
    for (size_t n = 1; n < vertices.size() && same; ++n) {
      const float x = reinterpret_cast<const float*>(&vertices[n])[l.source[k]];
      same = std::memcmp(&x, &first, sizeof(float)) == 0;
    }
    if (same && first == first) {
      float x = first;
      if (l.isColor[k]) x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
      job->constantTarget[job->constantCount] = l.target[k];
      job->constantValue[job->constantCount] = x;
      ++job->constantCount;
    } else {
      kept.source[kept.count] = l.source[k];
      kept.target[kept.count] = l.target[k];
      kept.isColor[kept.count] = l.isColor[k];
      ++kept.count;
    }
  }
  l = kept;
}

HRESULT Refuse(const char* why) {
  PlatformDiagnostic("DrawPrimitive: %s", why);
  return D3DERR_INVALIDCALL;
}

}  // namespace

void SetWorkerThreadCount(int count) { g_workerThreads = count < 0 ? 0 : count; }
int WorkerThreadCount() { return g_workerThreads; }

void Stats::Add(const Stats& o) {
  draws += o.draws;
  trianglesSubmitted += o.trianglesSubmitted;
  trianglesSetUp += o.trianglesSetUp;
  fragmentsRasterized += o.fragmentsRasterized;
  fragmentsShaded += o.fragmentsShaded;
  blocksShaded += o.blocksShaded;
  fragmentsKept += o.fragmentsKept;
  blocksDepthRejected += o.blocksDepthRejected;
}

struct Gpu::Impl {
  explicit Impl(int threads) : pool(threads) {
    for (int i = 0; i < pool.size(); ++i) {
      workers.push_back(std::make_unique<WorkerState>());  // freed if the vector cannot grow
      std::memset(&workers.back()->input, 0, sizeof(shader::PixelInput));
    }
  }

  WorkerPool pool;
  std::vector<std::unique_ptr<WorkerState>> workers;
  Stats stats;

  // Per-draw storage, kept to avoid reallocating every draw.
  std::vector<VertexOutput> vertices;
  std::vector<shader::VertexInput> inputs;
  std::vector<ScreenVertex> screen;
  std::vector<Triangle> triangles;
  std::vector<Plane> planes;
  Bins bins;
  std::vector<int> tileOrder;  // busiest tiles first, so no worker is left with a big one last
  DrawJob job;

  static void RunTile(void* ctx, int worker, int item) {
    Impl* self = static_cast<Impl*>(ctx);
    RasterizeTile(self->job, self->tileOrder[item], self->workers[worker].get());
  }
};

Gpu::Gpu(int workerThreads) {
  int n = workerThreads;
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  impl_.reset(new Impl(std::max(1, std::min(n, 256))));
}

Gpu::~Gpu() = default;

const Stats& Gpu::stats() const { return impl_->stats; }
void Gpu::ResetStats() { impl_->stats = Stats{}; }
int Gpu::workerCount() const { return impl_->pool.size(); }

HRESULT Gpu::DrawPrimitive(d3d8::Device& device, D3DPRIMITIVETYPE type, UINT startVertex,
                           UINT primitiveCount) {
  // Only triangles are drawn; the demo draws nothing else.
  if (type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP && type != D3DPT_TRIANGLEFAN)
    return Refuse("only triangle lists, strips and fans are drawn");
  if (primitiveCount == 0) return D3D_OK;
  if (primitiveCount > kMaxDrawVertices) return Refuse("too many primitives");
  const UINT vertexCount = VertexCountFor(type, primitiveCount);
  if (static_cast<uint64_t>(startVertex) + vertexCount > 0xFFFFFFFFull)
    return Refuse("vertex range overflows");

  Impl& im = *impl_;
  const d3d8::DeviceState& state = device.state();
  VertexSource source;
  const char* why = "";
  if (FAILED(ValidateVertexSource(state, device, startVertex, vertexCount, &source, &why)))
    return Refuse(why);

  // Vertex processing.
  im.vertices.resize(vertexCount);
  if (source.programmable)
    ProcessShaderVertices(state, *source.shader, startVertex, vertexCount, &im.inputs,
                          im.vertices.data());
  else
    ProcessFixedVertices(state, source.fvf, startVertex, vertexCount, im.vertices.data());
  const bool pretransformed =
      !source.programmable && (source.fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;

  // What the pixel stage needs interpolated.
  DrawJob& job = im.job;
  BuildStageSamplers(state, job.samplers);
  BuildMergeState(state, device, &job.merge);
  job.layout = VaryingLayout{};
  job.program = state.pixelShader ? device.pixelShader(state.pixelShader) : nullptr;
  if (job.program) {
    job.programInfo = shader::GetPixelProgramInfo(*job.program);
    BuildPixelContext(state, &job.context);
    if (job.programInfo.readsDiffuse)
      AddColor(&job.layout, offsetof(VertexOutput, diffuse), offsetof(shader::PixelInput, diffuse));
    if (job.programInfo.readsSpecular)
      AddColor(&job.layout, offsetof(VertexOutput, specular),
               offsetof(shader::PixelInput, specular));
    for (int s = 0; s < 8; ++s)
      if (job.programInfo.texcoordsRead & (1u << s)) AddTexcoord(&job.layout, s, 4);
  } else {
    BuildFixedStages(state, job.samplers, &job.fixed);
    AddColor(&job.layout, offsetof(VertexOutput, diffuse), offsetof(shader::PixelInput, diffuse));
    if (FixedStagesReadSpecular(job.fixed))
      AddColor(&job.layout, offsetof(VertexOutput, specular),
               offsetof(shader::PixelInput, specular));
    uint32_t sets = FixedStagesTexcoords(job.fixed);
    for (int s = 0; s < 8; ++s)
      if (sets & (1u << s)) AddTexcoord(&job.layout, s, 2);
  }
  SplitConstantVaryings(im.vertices, &job);
  job.earlyDepth = !(job.program && job.programInfo.writesDepth);
  job.hierarchicalDepth = job.earlyDepth && job.merge.depthTest &&
                          (job.merge.depthFunc == D3DCMP_LESS ||
                           job.merge.depthFunc == D3DCMP_LESSEQUAL);

  // Clipping, viewport, setup and binning.
  const d3d8::ColorBuffer& cb = job.merge.color;
  const D3DVIEWPORT8& v = state.viewport;
  Viewport vp;
  vp.x = static_cast<float>(v.X);
  vp.y = static_cast<float>(v.Y);
  vp.width = static_cast<float>(v.Width);
  vp.height = static_cast<float>(v.Height);
  vp.minZ = v.MinZ;
  vp.maxZ = v.MaxZ;
  vp.guard = std::max(1.0f, 0.5f * kGuardBandPixels / std::max({vp.width, vp.height, 1.0f}));
  SetupState setup;
  setup.cullMode = state.renderStates[D3DRS_CULLMODE];
  setup.scissor = {static_cast<int>(std::min<DWORD>(v.X, static_cast<DWORD>(cb.width))),
                   static_cast<int>(std::min<DWORD>(v.Y, static_cast<DWORD>(cb.height))),
                   static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(v.X) + v.Width,
                                                       static_cast<uint64_t>(cb.width))),
                   static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(v.Y) + v.Height,
                                                       static_cast<uint64_t>(cb.height)))};

  Stats drawStats;
  drawStats.draws = 1;
  drawStats.trianglesSubmitted = primitiveCount;
  im.triangles.clear();
  im.planes.clear();
  im.bins.Reset(cb.width, cb.height);
  for (UINT i = 0; i < primitiveCount; ++i) {
    UINT idx[3];
    TriangleIndices(type, i, idx);
    const VertexOutput* tri[3] = {&im.vertices[idx[0]], &im.vertices[idx[1]],
                                  &im.vertices[idx[2]]};
    im.screen.clear();
    if (pretransformed)
      PassTransformedTriangle(tri, job.layout, &im.screen);
    else
      ClipTriangle(tri, vp, job.layout, &im.screen);
    for (size_t k = 0; k + 2 < im.screen.size(); k += 3) {
      const ScreenVertex* sv[3] = {&im.screen[k], &im.screen[k + 1], &im.screen[k + 2]};
      Triangle t;
      if (!SetupTriangle(sv, job.layout.count, setup, &t, &im.planes)) continue;
      im.triangles.push_back(t);
      im.bins.Add(t, static_cast<uint32_t>(im.triangles.size() - 1));
    }
  }
  drawStats.trianglesSetUp = im.triangles.size();

  // Rasterization on the workers.
  job.triangles = &im.triangles;
  job.planes = &im.planes;
  job.bins = &im.bins;
  for (auto& w : im.workers) {
    w->stats = Stats{};
    w->sampler.stages = job.samplers;
    w->context = job.context;
    w->context.sampler = &w->sampler;
    float* input = reinterpret_cast<float*>(&w->input);
    for (int k = 0; k < job.constantCount; ++k)
      std::fill(input + job.constantTarget[k], input + job.constantTarget[k] + shader::kBlockPixels,
                job.constantValue[k]);
  }
  if (!im.triangles.empty()) {
    im.tileOrder.clear();
    for (size_t t = 0; t < im.bins.tiles.size(); ++t)
      if (!im.bins.tiles[t].empty()) im.tileOrder.push_back(static_cast<int>(t));
    std::stable_sort(im.tileOrder.begin(), im.tileOrder.end(), [&](int a, int b) {
      return im.bins.tiles[a].size() > im.bins.tiles[b].size();
    });
    im.pool.Run(static_cast<int>(im.tileOrder.size()), &Impl::RunTile, &im);
  }
  for (auto& w : im.workers) drawStats.Add(w->stats);
  im.stats.Add(drawStats);
  return D3D_OK;
}

}  // namespace gpu
