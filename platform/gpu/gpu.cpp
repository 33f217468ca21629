// The draw: the workers shade the vertices, then clip, set up and bin the
// primitives in chunks, then rasterize the tiles. Each tile is drawn by one
// worker, its triangles in draw order, so the picture is the same for any
// number of workers.
#include "gpu.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "../common/color.h"
#include "pipeline.h"

namespace gpu {

namespace {

std::atomic<int> g_workerThreads{0};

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

void AddDiffuse(VaryingLayout* l) {
  AddColor(l, offsetof(VertexOutput, diffuse), offsetof(shader::PixelInput, diffuse));
}

void AddSpecular(VaryingLayout* l) {
  AddColor(l, offsetof(VertexOutput, specular), offsetof(shader::PixelInput, specular));
}

// The attributes the pixel program or the texture stages read.
VaryingLayout PixelStageVaryings(const DrawJob& job) {
  VaryingLayout l;
  if (job.program) {
    if (job.programInfo.readsDiffuse) AddDiffuse(&l);
    if (job.programInfo.readsSpecular) AddSpecular(&l);
    for (int s = 0; s < 8; ++s)
      if (job.programInfo.texcoordsRead & (1u << s)) AddTexcoord(&l, s, 4);
    return l;
  }
  AddDiffuse(&l);
  if (FixedStagesReadSpecular(job.stages)) AddSpecular(&l);
  const uint32_t sets = FixedStagesTexcoords(job.stages);
  for (int s = 0; s < 8; ++s)
    if (sets & (1u << s)) AddTexcoord(&l, s, 2);
  return l;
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
      job->constantTarget[job->constantCount] = l.target[k];
      job->constantValue[job->constantCount] = l.isColor[k] ? Clamp01(first) : first;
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

ScreenTransform MakeScreenTransform(const Viewport& v) {
  ScreenTransform t;
  t.x = static_cast<float>(v.x);
  t.y = static_cast<float>(v.y);
  t.width = static_cast<float>(v.width);
  t.height = static_cast<float>(v.height);
  t.minZ = v.minZ;
  t.maxZ = v.maxZ;
  t.guard = std::max(1.0f, 0.5f * kGuardBandPixels / std::max({t.width, t.height, 1.0f}));
  return t;
}

// The varying that fills a float of the pixel input, or -1.
int VaryingFilling(const VaryingLayout& l, size_t targetBytes) {
  for (int k = 0; k < l.count; ++k)
    if (l.target[k] == FloatOffset(targetBytes)) return k;
  return -1;
}

// The varyings that fill a stage's texture coordinates u and v; false when
// either is held constant over the draw.
bool StageCoordinatePlanes(const DrawJob& job, int stage, int* u, int* v) {
  const size_t coordinates = offsetof(shader::PixelInput, texcoord) +
                             static_cast<size_t>(stage) * 4 * shader::kBlockPixels * sizeof(float);
  *u = VaryingFilling(job.layout, coordinates);
  *v = VaryingFilling(job.layout, coordinates + shader::kBlockPixels * sizeof(float));
  return *u >= 0 && *v >= 0;
}

// Whether the sampler reads only the top level, bilinear and wrapped both
// ways, and that level's sides are powers of two: where the lanes'
// coordinates, footprints and blend are the ones bilinear_lanes.h computes.
bool WrappedBilinearPowerOfTwo(const SamplerState& s) {
  if (!s.view || s.view->levelCount < 1 || !s.view->levels[0].texels) return false;
  const TextureLevelView& level = s.view->levels[0];
  const auto powerOfTwo = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
  return s.magFilter == Filter::kLinear && s.minFilter == Filter::kLinear &&
         s.mipFilter == MipFilter::kNone && s.addressU == Address::kWrap &&
         s.addressV == Address::kWrap && powerOfTwo(level.width) && powerOfTwo(level.height);
}

// The lowest 8-bit alpha that can pass the alpha test, when passing needs one
// at least this high; -1 otherwise.
int AlphaThreshold(const MergeState& m) {
  switch (m.alphaFunc) {
    case Compare::kGreaterEqual:
    case Compare::kEqual: return static_cast<int>(m.alphaRef);
    case Compare::kGreater: return static_cast<int>(m.alphaRef) + 1;
    default: return -1;
  }
}

AlphaRejection PlanAlphaRejection(const DrawJob& job) {
  AlphaRejection a;
  const int stage = job.program ? job.programInfo.alphaStage : -1;
  const int threshold = AlphaThreshold(job.merge);
  if (!job.merge.alphaTest || stage < 0) return a;
  const SamplerState& s = job.samplers[stage];
  // Texels without alpha (or no texture) read as opaque: the test decides
  // alike for every pixel.
  if (!s.view || !s.view->hasAlpha) {
    float opaque[shader::kBlockPixels] = {1.0f};
    a.alwaysPasses = AlphaTest(job.merge, opaque, 1u) != 0;
    return a;
  }
  // Without a mip filter only the top level is read.
  if (threshold < 0 || !s.view->alphaTables || s.mipFilter != MipFilter::kNone ||
      s.view->levelCount < 1 || !s.view->levels[0].texels)
    return a;
  if (!StageCoordinatePlanes(job, stage, &a.uPlane, &a.vPlane)) return a;
  const TextureLevelView& level = s.view->levels[0];
  a.table = &s.view->alphaTables->Get(level, 0, static_cast<uint32_t>(threshold));
  a.addressU = s.addressU;
  a.addressV = s.addressV;
  a.borderPasses = static_cast<int>(s.border >> 24) >= threshold;
  // Point sampling reads a texel of the bilinear footprint, so that one holds
  // for either filter.
  a.bilinear = s.magFilter == Filter::kLinear || s.minFilter == Filter::kLinear;
  a.width = level.width;
  a.height = level.height;
  a.perLane = WrappedBilinearPowerOfTwo(s);
  if (a.perLane) a.passing = PassingSums(job.merge.alphaFunc, job.merge.alphaRef);
  a.allPass = job.merge.alphaFunc != Compare::kEqual;
  return a;
}

// Whether the workers' pixel input holds the float at targetBytes for the
// whole draw.
bool ConstantFilling(const DrawJob& job, size_t targetBytes) {
  for (int k = 0; k < job.constantCount; ++k)
    if (job.constantTarget[k] == FloatOffset(targetBytes)) return true;
  return false;
}

ModulatePath PlanModulatePath(const DrawJob& job) {
  ModulatePath p;
  const int stage = job.program ? job.programInfo.modulateStage : -1;
  if (!WideVectors() || stage < 0 || job.heat) return p;
  const SamplerState& s = job.samplers[stage];
  if (!WrappedBilinearPowerOfTwo(s)) return p;
  // The lanes that fail the alpha test must be known before sampling.
  const bool alphaKnown = !job.merge.alphaTest || job.alpha.alwaysPasses || job.alpha.perLane;
  if (!alphaKnown || !StageCoordinatePlanes(job, stage, &p.uPlane, &p.vPlane)) return p;
  for (int ch = 0; ch < 3; ++ch) {
    const size_t diffuse = offsetof(shader::PixelInput, diffuse) +
                           static_cast<size_t>(ch) * shader::kBlockPixels * sizeof(float);
    p.diffusePlane[ch] = VaryingFilling(job.layout, diffuse);
    if (p.diffusePlane[ch] < 0 && !ConstantFilling(job, diffuse)) return p;
  }
  const TextureLevelView& level = s.view->levels[0];
  p.texels = level.texels;
  p.pitchTexels = level.pitchTexels;
  p.width = level.width;
  p.height = level.height;
  p.opaque = !s.view->hasAlpha;
  p.enabled = true;
  return p;
}

// The viewport's pixels inside the colour target.
Rect Scissor(const Viewport& v, const ColorTarget& cb) {
  const uint64_t w = static_cast<uint64_t>(cb.width), h = static_cast<uint64_t>(cb.height);
  return {static_cast<int>(std::min<uint64_t>(v.x, w)),
          static_cast<int>(std::min<uint64_t>(v.y, h)),
          static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(v.x) + v.width, w)),
          static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(v.y) + v.height, h))};
}

}  // namespace

void SetWorkerThreadCount(int count) { g_workerThreads = count < 0 ? 0 : count; }
int WorkerThreadCount() { return g_workerThreads; }

namespace {
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
std::atomic<bool> g_wideVectors{HasAvx2()};
}  // namespace

bool SetWideVectors(bool wanted) { return g_wideVectors = wanted && HasAvx2(); }
bool WideVectors() { return g_wideVectors; }

void Stats::Add(const Stats& o) {
  draws += o.draws;
  trianglesSubmitted += o.trianglesSubmitted;
  trianglesSetUp += o.trianglesSetUp;
  fragmentsRasterized += o.fragmentsRasterized;
  fragmentsShaded += o.fragmentsShaded;
  blocksShaded += o.blocksShaded;
  fragmentsKept += o.fragmentsKept;
  blocksDepthRejected += o.blocksDepthRejected;
  rectsDepthRejected += o.rectsDepthRejected;
  blocksAlphaRejected += o.blocksAlphaRejected;
  blocksEarlyDepthRejected += o.blocksEarlyDepthRejected;
}

struct Gpu::Impl {
  explicit Impl(int threads) : pool(threads) {
    for (int i = 0; i < pool.size(); ++i) {
      workers.push_back(std::make_unique<WorkerState>());  // freed if the vector cannot grow
      std::memset(&workers.back()->input, 0, sizeof(shader::PixelInput));
    }
  }

  void ProcessVertices(const VertexSource& source, uint32_t first, uint32_t count);
  void PlanPixelStage(const DrawState& state);
  size_t SetUpAndBin(Primitive type, uint32_t primitives, const ScreenTransform& screen,
                     const SetupState& setup, bool pretransformed);
  void RunWorkers();

  WorkerPool pool;
  std::vector<std::unique_ptr<WorkerState>> workers;
  Stats stats;

  // Per-draw storage, kept to avoid reallocating every draw.
  std::vector<VertexOutput> vertices;
  std::vector<SetupChunk> chunks;  // grown, never shrunk: the first job.chunkCount are the draw's
  std::vector<Plane> planes;
  std::vector<uint32_t> tileTriangles;
  std::vector<int> tileOrder;  // busiest tiles first, so no worker is left with a big one last
  DrawJob job;

  // Moves a chunk's planes to their place among the draw's.
  void PlacePlanes(SetupChunk& c) {
    std::copy(c.planes.begin(), c.planes.end(), planes.begin() + c.firstPlane);
    for (Triangle& t : c.triangles) t.planeOffset += static_cast<int>(c.firstPlane);
  }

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

void HeatMap::Reset(int w, int h) {
  width = w;
  height = h;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  rasterized.assign(n, 0);
  shaded.assign(n, 0);
  kept.assign(n, 0);
}

void Gpu::SetHeatMap(HeatMap* map) { impl_->job.heat = map; }

void Gpu::Clear(const ColorTarget* color, uint32_t colorValue, const DepthTarget* depth,
                uint16_t depthValue, int x0, int y0, int x1, int y1) {
  ClearTargets(impl_->pool, color, colorValue, depth, depthValue, x0, y0, x1, y1);
}

const Stats& Gpu::stats() const { return impl_->stats; }
void Gpu::ResetStats() { impl_->stats = Stats{}; }
int Gpu::workerCount() const { return impl_->pool.size(); }

// A draw's vertices in chunks over the workers. Each vertex depends on its
// own inputs alone, so any worker may take any chunk and the results are the
// same.
struct VertexRun {
  const VertexSource* source;
  uint32_t first, count;
  VertexOutput* out;
  std::vector<std::unique_ptr<WorkerState>>* workers;

  static void Chunk(void* ctx, int worker, int chunk) {
    const VertexRun& r = *static_cast<const VertexRun*>(ctx);
    const uint32_t begin = static_cast<uint32_t>(chunk) * kVertexChunk;
    const uint32_t n = std::min(kVertexChunk, r.count - begin);
    VertexOutput* out = r.out + begin;
    if (r.source->program)
      ProcessShaderVertices(*r.source, r.first + begin, n, &(*r.workers)[worker]->vertexInputs,
                            out);
    else
      ProcessFixedVertices(*r.source, r.first + begin, n, out);
  }
};

void Gpu::Impl::ProcessVertices(const VertexSource& source, uint32_t first, uint32_t count) {
  vertices.resize(count);
  VertexRun run = {&source, first, count, vertices.data(), &workers};
  pool.Run(static_cast<int>((count + kVertexChunk - 1) / kVertexChunk), &VertexRun::Chunk, &run);
}

// What the workers read: the pixel stage's state and the attributes it needs
// interpolated.
void Gpu::Impl::PlanPixelStage(const DrawState& state) {
  std::copy(std::begin(state.samplers), std::end(state.samplers), job.samplers);
  job.merge = state.merge;
  job.mergeBlock = ChooseMergeRoutine(job.merge);
  job.stages = state.stages;
  job.program = state.pixel.program;
  if (job.program) {
    job.programInfo = shader::GetPixelProgramInfo(*job.program);
    job.context = MakePixelContext(state.pixel);
  }
  job.layout = PixelStageVaryings(job);
  SplitConstantVaryings(vertices, &job);
  job.earlyDepth = !(job.program && job.programInfo.writesDepth);
  job.hierarchicalDepth = job.earlyDepth && job.merge.depthTest &&
                          (job.merge.depthFunc == Compare::kLess ||
                           job.merge.depthFunc == Compare::kLessEqual);
  job.alpha = PlanAlphaRejection(job);
  job.modulate = PlanModulatePath(job);
}

// A draw's primitives in chunks over the workers: each chunk clips, sets up
// and bins its own into its own storage.
struct SetupRun {
  Primitive type;
  uint32_t primitives, perChunk;
  ScreenTransform vp;
  SetupState setup;
  bool pretransformed;
  const DrawJob* job;
  const std::vector<VertexOutput>* vertices;
  SetupChunk* chunks;

  void SetUpPrimitive(uint32_t i, SetupChunk* c) const {
    uint32_t idx[3];
    TriangleIndices(type, i, idx);
    const VertexOutput* tri[3] = {&(*vertices)[idx[0]], &(*vertices)[idx[1]],
                                  &(*vertices)[idx[2]]};
    c->screen.clear();
    if (pretransformed)
      PassTransformedTriangle(tri, job->layout, &c->screen);
    else
      ClipTriangle(tri, vp, job->layout, &c->screen);
    for (size_t k = 0; k + 2 < c->screen.size(); k += 3) {
      const ScreenVertex* sv[3] = {&c->screen[k], &c->screen[k + 1], &c->screen[k + 2]};
      Triangle t;
      if (SetupTriangle(sv, job->layout.count, setup, &t, &c->planes)) c->triangles.push_back(t);
    }
  }

  static void Chunk(void* ctx, int, int chunk) {
    const SetupRun& r = *static_cast<const SetupRun*>(ctx);
    SetupChunk& c = r.chunks[chunk];
    c.triangles.clear();
    c.planes.clear();
    const uint32_t begin = static_cast<uint32_t>(chunk) * r.perChunk;
    const uint32_t end = std::min(begin + r.perChunk, r.primitives);
    for (uint32_t i = begin; i < end; ++i) r.SetUpPrimitive(i, &c);
    c.bins.Build(c.triangles, r.job->grid);
  }
};

// Sets up and bins the draw's triangles, their planes placed in chunk order
// among the draw's; returns how many were set up.
size_t Gpu::Impl::SetUpAndBin(Primitive type, uint32_t primitives, const ScreenTransform& vp,
                              const SetupState& setup, bool pretransformed) {
  job.grid = TileGrid::For(job.merge.color.width, job.merge.color.height);
  const uint32_t perChunk =
      std::max(kSetupChunk, (primitives + kMaxSetupChunks - 1) / kMaxSetupChunks);
  const int count = static_cast<int>((primitives + perChunk - 1) / perChunk);
  if (chunks.size() < static_cast<size_t>(count)) chunks.resize(static_cast<size_t>(count));
  SetupRun run = {type, primitives, perChunk, vp, setup, pretransformed, &job, &vertices,
                  chunks.data()};
  pool.Run(count, &SetupRun::Chunk, &run);

  size_t planeCount = 0, setUp = 0;
  for (int c = 0; c < count; ++c) {
    chunks[c].firstPlane = planeCount;
    planeCount += chunks[c].planes.size();
    setUp += chunks[c].triangles.size();
  }
  planes.resize(planeCount);
  // A copy of a few microseconds: handing it to the workers would cost a
  // run, and on a busy machine a run can wait long for its last item.
  for (int c = 0; c < count; ++c) PlacePlanes(chunks[c]);
  job.chunks = chunks.data();
  job.chunkCount = count;
  job.planes = &planes;
  return setUp;
}

// Rasterizes every tile that has triangles, the busiest first.
void Gpu::Impl::RunWorkers() {
  for (auto& w : workers) {
    w->stats = Stats{};
    w->sampler.stages = job.samplers;
    w->context = job.context;
    w->context.sampler = &w->sampler;
    float* input = reinterpret_cast<float*>(&w->input);
    for (int k = 0; k < job.constantCount; ++k)
      std::fill(input + job.constantTarget[k], input + job.constantTarget[k] + shader::kBlockPixels,
                job.constantValue[k]);
  }
  tileTriangles.assign(static_cast<size_t>(job.grid.count()), 0);
  for (int c = 0; c < job.chunkCount; ++c)
    for (int t = 0; t < job.grid.count(); ++t) tileTriangles[t] += job.chunks[c].bins.TileSize(t);
  tileOrder.clear();
  for (int t = 0; t < job.grid.count(); ++t)
    if (tileTriangles[t]) tileOrder.push_back(t);
  std::stable_sort(tileOrder.begin(), tileOrder.end(),
                   [&](int a, int b) { return tileTriangles[a] > tileTriangles[b]; });
  pool.Run(static_cast<int>(tileOrder.size()), &Impl::RunTile, this);
}

void Gpu::Draw(const DrawState& state, Primitive type, uint32_t firstVertex,
               uint32_t primitiveCount) {
  if (primitiveCount == 0) return;
  Impl& im = *impl_;
  im.ProcessVertices(state.vertices, firstVertex, VertexCountFor(type, primitiveCount));
  im.PlanPixelStage(state);
  const ScreenTransform screen = MakeScreenTransform(state.viewport);
  const SetupState setup = {state.raster.cull, Scissor(state.viewport, state.merge.color)};
  const bool pretransformed = !state.vertices.program && state.vertices.fixed.pretransformed;
  const size_t setUp = im.SetUpAndBin(type, primitiveCount, screen, setup, pretransformed);
  im.RunWorkers();

  Stats drawStats;
  drawStats.draws = 1;
  drawStats.trianglesSubmitted = primitiveCount;
  drawStats.trianglesSetUp = setUp;
  for (auto& w : im.workers) drawStats.Add(w->stats);
  im.stats.Add(drawStats);
}

}  // namespace gpu
