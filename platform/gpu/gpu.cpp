// The draw: the workers shade the vertices, then clip, set up and bin the
// primitives in chunks, then rasterize the tiles. Each tile is drawn by one
// worker, its triangles in draw order, so the picture is the same for any
// number of workers.
#include "gpu.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "pipeline.h"

namespace gpu {

namespace {

std::atomic<int> g_workerThreads{0};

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

// The viewport's pixels inside the colour target.
Rect Scissor(const Viewport& v, const ColorTarget& cb) {
  const uint64_t w = static_cast<uint64_t>(cb.width), h = static_cast<uint64_t>(cb.height);
  return {static_cast<int>(std::min<uint64_t>(v.x, w)),
          static_cast<int>(std::min<uint64_t>(v.y, h)),
          static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(v.x) + v.width, w)),
          static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(v.y) + v.height, h))};
}

// The tiles that have triangles, grouped by the worker that owns them, each
// group busiest first, for WorkerPool::Run's shares: every draw gives a tile
// to the same worker first, so its colour and depth lines are still in that
// core's cache from the draw before, and no worker is left with a big tile
// last. first gets workers + 1 entries.
//
// Tiles are owned in pairs by number (side by side unless a row of tiles is
// odd): a pair's depth row is a whole 128-byte pair of lines, which the
// cores fetch together, so two owners seldom pull the same pair back and
// forth.
constexpr int kTilesPerOwner = 2;

Rect TileRect(const TileGrid& grid, int tile) {
  const int x = tile % grid.tilesX * kTileSize, y = tile / grid.tilesX * kTileSize;
  return {x, y, x + kTileSize, y + kTileSize};
}

int TileOwner(int tile, int workers) { return tile / kTilesPerOwner % workers; }

void OrderTiles(const std::vector<uint32_t>& triangles, int workers, std::vector<int>* order,
                std::vector<int>* first) {
  const int tiles = static_cast<int>(triangles.size());
  first->assign(static_cast<size_t>(workers) + 1, 0);
  for (int t = 0; t < tiles; ++t)
    if (triangles[t]) ++(*first)[static_cast<size_t>(TileOwner(t, workers)) + 1];
  for (int w = 0; w < workers; ++w) (*first)[w + 1] += (*first)[w];
  order->resize(static_cast<size_t>(first->back()));
  // A counting sort by owner, each group's start moving on to its end...
  for (int t = 0; t < tiles; ++t)
    if (triangles[t]) (*order)[(*first)[TileOwner(t, workers)]++] = t;
  // ... which is the next group's start.
  for (int w = workers; w > 0; --w) (*first)[w] = (*first)[w - 1];
  (*first)[0] = 0;
  for (int w = 0; w < workers; ++w)
    std::sort(order->begin() + (*first)[w], order->begin() + (*first)[w + 1], [&](int a, int b) {
      return triangles[a] != triangles[b] ? triangles[a] > triangles[b] : a < b;
    });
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
  size_t SetUpAndBin(Primitive type, uint32_t primitives, const ScreenTransform& screen,
                     const SetupState& setup, bool pretransformed);
  void RunWorkers();
  bool ClearGoesWith(const MergeState& merge) const;
  void Finish();

  WorkerPool pool;
  std::vector<std::unique_ptr<WorkerState>> workers;
  Stats stats;

  // Per-draw storage, kept to avoid reallocating every draw.
  std::vector<VertexOutput> vertices;  // grown, never shrunk: the draw's come first
  std::vector<uint64_t> chunkSameFloats;  // SameFloats of each vertex chunk
  uint64_t sameFloats = 0;                // and of the draw's vertices
  std::vector<SetupChunk> chunks;  // grown, never shrunk: the first job.chunkCount are the draw's
  std::vector<Plane> planes;  // grown, never shrunk, as the vertices are
  std::vector<uint32_t> tileTriangles;
  std::vector<uint32_t> tileWork;  // the triangles, and one more for a tile to clear
  std::vector<int> tileOrder;   // OrderTiles's
  std::vector<int> tileShares;  // where each worker's tiles begin in tileOrder
  DrawJob job;
  // A clear not carried out yet, left for the next draw's tiles.
  TargetClear pendingClear;
  bool clearPending = false;
  const TargetClear* tileClear = nullptr;  // the tiles' clear in a run, when they have one

  // Moves a chunk's planes to their place among the draw's.
  void PlacePlanes(SetupChunk& c) {
    std::copy(c.planes.begin(), c.planes.end(), planes.begin() + c.firstPlane);
    for (Triangle& t : c.triangles) t.planeOffset += static_cast<int>(c.firstPlane);
  }

  static void RunTile(void* ctx, int worker, int item) {
    Impl* self = static_cast<Impl*>(ctx);
    const int tile = self->tileOrder[item];
    if (self->tileClear) self->tileClear->Fill(TileRect(self->job.grid, tile));
    if (self->tileTriangles[tile])
      RasterizeTile(self->job, tile, self->workers[worker].get());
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
  Impl& im = *impl_;
  im.Finish();
  if (x0 >= x1 || y0 >= y1 || (!color && !depth)) return;
  TargetClear& c = im.pendingClear;
  c = TargetClear{};
  c.color = color != nullptr;
  if (color) c.colorTarget = *color;
  c.colorValue = colorValue;
  c.depth = depth != nullptr;
  if (depth) c.depthTarget = *depth;
  c.depthValue = depthValue;
  c.rect = {x0, y0, x1, y1};
  im.clearPending = true;
}

void Gpu::Finish() { impl_->Finish(); }

void Gpu::Impl::Finish() {
  if (!clearPending) return;
  clearPending = false;
  ClearTargets(pool, pendingClear);
}

// Whether the pending clear can be carried out by the tiles of a draw into
// these targets: the same targets, and the rectangle inside the tiles.
bool Gpu::Impl::ClearGoesWith(const MergeState& merge) const {
  const TargetClear& c = pendingClear;
  const ColorTarget& a = c.colorTarget;
  const ColorTarget& b = merge.color;
  const DepthTarget& d = c.depthTarget;
  const DepthTarget& e = merge.depth;
  return (!c.color || (a.bits == b.bits && a.width == b.width && a.height == b.height &&
                       a.pitch == b.pitch && a.format == b.format)) &&
         (!c.depth || (d.values == e.values && d.width == e.width && d.height == e.height &&
                       d.pitch == e.pitch)) &&
         c.rect.x1 <= b.width && c.rect.y1 <= b.height;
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
  uint64_t* sameFloats;  // each chunk's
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
    // While the chunk is in this core's cache.
    r.sameFloats[chunk] = SameFloats(out, n);
  }
};

// Growing the vertex array only: making it shorter and then longer again each
// frame (the ground's four vertices, then the grass's) would clear every
// vertex on one thread before the workers write them.
void Gpu::Impl::ProcessVertices(const VertexSource& source, uint32_t first, uint32_t count) {
  if (vertices.size() < count) vertices.resize(count);
  const int chunkCount = static_cast<int>((count + kVertexChunk - 1) / kVertexChunk);
  if (chunkSameFloats.size() < static_cast<size_t>(chunkCount))
    chunkSameFloats.resize(static_cast<size_t>(chunkCount));
  VertexRun run = {&source, first, count, vertices.data(), chunkSameFloats.data(), &workers};
  pool.Run(chunkCount, &VertexRun::Chunk, &run);
  sameFloats = ~uint64_t{0};
  for (int c = 0; c < chunkCount; ++c) {
    const VertexOutput pair[2] = {vertices[0], vertices[static_cast<size_t>(c) * kVertexChunk]};
    sameFloats &= chunkSameFloats[c] & SameFloats(pair, 2);
  }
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
  const VertexOutput* vertices;
  SetupChunk* chunks;

  void SetUpPrimitive(uint32_t i, SetupChunk* c) const {
    uint32_t idx[3];
    TriangleIndices(type, i, idx);
    const VertexOutput* tri[3] = {&vertices[idx[0]], &vertices[idx[1]], &vertices[idx[2]]};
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
  SetupRun run = {type, primitives, perChunk, vp, setup, pretransformed, &job, vertices.data(),
                  chunks.data()};
  pool.Run(count, &SetupRun::Chunk, &run);

  size_t planeCount = 0, setUp = 0;
  for (int c = 0; c < count; ++c) {
    chunks[c].firstPlane = planeCount;
    planeCount += chunks[c].planes.size();
    setUp += chunks[c].triangles.size();
  }
  if (planes.size() < planeCount) planes.resize(planeCount);
  // A copy of a few microseconds: handing it to the workers would cost a
  // run, and on a busy machine a run can wait long for its last item.
  for (int c = 0; c < count; ++c) PlacePlanes(chunks[c]);
  job.chunks = chunks.data();
  job.chunkCount = count;
  job.planes = &planes;
  return setUp;
}

// Rasterizes every tile that has triangles, each worker its own busiest first.
void Gpu::Impl::RunWorkers() {
  for (auto& w : workers) {
    w->stats = Stats{};
    w->sampler.stages = job.samplers;
    w->sampler.plans = job.plan.sampling;
    w->context = job.context;
    w->context.sampler = &w->sampler;
    float* input = reinterpret_cast<float*>(&w->input);
    for (int k = 0; k < job.constantCount; ++k)
      std::fill(input + job.constantTarget[k], input + job.constantTarget[k] + kBlockPixels,
                job.constantValue[k]);
  }
  tileTriangles.assign(static_cast<size_t>(job.grid.count()), 0);
  for (int c = 0; c < job.chunkCount; ++c)
    for (int t = 0; t < job.grid.count(); ++t) tileTriangles[t] += job.chunks[c].bins.TileSize(t);
  tileWork = tileTriangles;
  // The pending clear goes with these tiles: every tile it reaches is in the
  // run, cleared before it is drawn. It is done whether the run fails or not.
  tileClear = clearPending ? &pendingClear : nullptr;
  clearPending = false;
  if (tileClear)
    for (int t = 0; t < job.grid.count(); ++t) {
      const Rect r = TileRect(job.grid, t);
      const Rect& c = tileClear->rect;
      tileWork[t] += r.x0 < c.x1 && c.x0 < r.x1 && r.y0 < c.y1 && c.y0 < r.y1;
    }
  OrderTiles(tileWork, pool.size(), &tileOrder, &tileShares);
  pool.Run(static_cast<int>(tileOrder.size()), &Impl::RunTile, this, tileShares.data(),
           pool.size());
}

void Gpu::Draw(const DrawState& state, Primitive type, uint32_t firstVertex,
               uint32_t primitiveCount) {
  if (primitiveCount == 0) return;
  Impl& im = *impl_;
  if (im.clearPending && !im.ClearGoesWith(state.merge)) im.Finish();
  im.ProcessVertices(state.vertices, firstVertex, VertexCountFor(type, primitiveCount));
  PlanDraw(state, im.vertices[0], im.sameFloats, &im.job);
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
