// Internal types shared by the stages of the draw pipeline. A draw runs as:
//   vertex_fetch -> vertex_fixed | vertex_shader -> primitive_assembly -> clip
//   -> setup -> binner -> (per tile, on the workers) rasterizer -> interpolate
//   -> texture_stages | pixel_shader -> output_merge
#pragma once

#include <d3d8.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../d3d8/device.h"
#include "../shader/ps_machine.h"
#include "../shader/vs_machine.h"
#include "gpu.h"

namespace gpu {

// Float-valued render and stage states are stored as their bits.
inline float BitsToFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

constexpr int kTileSize = 32;
constexpr int kBlockSize = 4;
constexpr int kSubPixelBits = 8;
constexpr int kSubPixelScale = 1 << kSubPixelBits;
// Screen coordinates are kept within this many pixels of the origin, so edge
// functions in 1/256 pixel units fit comfortably in 64 bits.
constexpr float kGuardBandPixels = 8192.0f;

using VertexOutput = shader::VertexOutput;

// ---- vertex_fetch.cpp -------------------------------------------------------

// What DrawPrimitive validated about the vertices it reads.
struct VertexSource {
  bool programmable = false;
  DWORD fvf = 0;
  const d3d8::VertexShaderObject* shader = nullptr;
};

// Checks streams and ranges for vertices [first, first + count); a reason on
// failure goes to *why.
HRESULT ValidateVertexSource(const d3d8::DeviceState& state, const d3d8::Device& device,
                             UINT first, UINT count, VertexSource* source, const char** why);

// Byte size of one vertex of an FVF code, or 0 when the code is unusable here.
UINT FvfVertexSize(DWORD fvf);

// Gathers the input registers of a programmable draw.
void FetchShaderInputs(const d3d8::DeviceState& state, const shader::VertexDeclaration& decl,
                       UINT first, UINT count, shader::VertexInput* out);

// ---- vertex_fixed.cpp -------------------------------------------------------

// Fixed-function processing of FVF vertices. Pre-transformed vertices keep
// their screen position in position[] (x, y, z, rhw).
void ProcessFixedVertices(const d3d8::DeviceState& state, DWORD fvf, UINT first, UINT count,
                          VertexOutput* out);

// ---- vertex_shader.cpp ------------------------------------------------------

void ProcessShaderVertices(const d3d8::DeviceState& state, const d3d8::VertexShaderObject& vs,
                           UINT first, UINT count, std::vector<shader::VertexInput>* scratch,
                           VertexOutput* out);

// ---- primitive_assembly.cpp -------------------------------------------------

UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT primitiveCount);
// Vertex indices of triangle i (relative to the draw's first vertex).
void TriangleIndices(D3DPRIMITIVETYPE type, UINT i, UINT idx[3]);

// ---- interpolated attributes ------------------------------------------------

// The floats the rasterizer interpolates: for each, its offset within
// VertexOutput and the lane array of shader::PixelInput it fills (an offset in
// floats from the start of PixelInput).
struct VaryingLayout {
  static constexpr int kMax = 8 * 4 + 8;
  int count = 0;
  uint16_t source[kMax];
  uint16_t target[kMax];
  bool isColor[kMax];  // colours are clamped to [0, 1] before interpolation
};

// ---- clip.cpp ---------------------------------------------------------------

// A vertex after clipping and the viewport: screen position, depth, 1/w and the
// draw's varyings.
struct ScreenVertex {
  float x, y, z, invW;
  float v[VaryingLayout::kMax];
};

struct Viewport {
  float x, y, width, height, minZ, maxZ;
  float guard;  // |x/w| and |y/w| are clipped to this
};

// Clips a clip-space triangle and appends the resulting screen-space
// triangles (as vertex triples) to out.
void ClipTriangle(const VertexOutput* tri[3], const Viewport& vp, const VaryingLayout& layout,
                  std::vector<ScreenVertex>* out);
// Pre-transformed vertices are only cut to the guard band, in screen space;
// triangles with non-finite coordinates are dropped.
void PassTransformedTriangle(const VertexOutput* tri[3], const VaryingLayout& layout,
                             std::vector<ScreenVertex>* out);

// ---- setup.cpp --------------------------------------------------------------

struct Rect {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

struct Plane {
  float a0, ax, ay;  // value at (x0, y0) of the triangle, and its slopes
};

struct Triangle {
  // Edge k: E(px, py) = a[k] * X + b[k] * Y + c[k] with X, Y the pixel centre
  // in 1/256 pixel units; a pixel is inside when E - bias[k] >= 0 for all k.
  int64_t a[3], b[3], c[3];
  int64_t bias[3];
  Rect bounds;    // pixels that may be covered, inside the scissor
  float x0, y0;   // plane origin
  Plane z, invW;
  int planeOffset;  // index of this triangle's varying planes (each over 1/w)
};

struct SetupState {
  DWORD cullMode;
  Rect scissor;
};

// Culls, snaps and sets up one triangle. Returns false when nothing of it can
// be drawn.
bool SetupTriangle(const ScreenVertex* v[3], int varyingCount, const SetupState& s, Triangle* tri,
                   std::vector<Plane>* planes);

// ---- binner.cpp -------------------------------------------------------------

struct Bins {
  int tilesX = 0, tilesY = 0;
  std::vector<std::vector<uint32_t>> tiles;  // triangle indices in draw order
  void Reset(int width, int height);
  void Add(const Triangle& tri, uint32_t index);
};

// ---- sampler.cpp ------------------------------------------------------------

struct StageSampler {
  const d3d8::TextureView* view = nullptr;  // null: no texture bound
  DWORD addressU, addressV;
  DWORD magFilter, minFilter, mipFilter;
  DWORD maxMipLevel;
  float lodBias;
  uint32_t border;
};

void BuildStageSamplers(const d3d8::DeviceState& state, StageSampler out[8]);

// Samples 16 lanes of a 4 x 4 block at (u, v); lanes outside mask are left
// alone. The level of detail comes from the 2 x 2 quads of the block.
void SampleBlock(const StageSampler& s, const float* u, const float* v, uint32_t mask,
                 float (*rgba)[shader::kBlockPixels]);

// ---- texture_stages.cpp ------------------------------------------------------

struct FixedStages {
  int count = 0;  // stages before the first disabled colour op
  DWORD colorOp[8], colorArg[8][3], alphaOp[8], alphaArg[8][3], resultArg[8];
  int texcoordSet[8];
  bool textured[8];  // texture bound at this stage
  float factor[4];
  bool specularAdd = false;
};

void BuildFixedStages(const d3d8::DeviceState& state, const StageSampler samplers[8],
                      FixedStages* out);
// Texture coordinate sets the stages read (bit i = set i).
uint32_t FixedStagesTexcoords(const FixedStages& fs);
void ShadeFixedStages(const FixedStages& fs, const StageSampler samplers[8],
                      const shader::PixelInput& in, uint32_t mask,
                      float (*color)[shader::kBlockPixels]);

// ---- pixel_shader.cpp --------------------------------------------------------

class BlockSampler final : public shader::TextureSampler {
 public:
  const StageSampler* stages = nullptr;
  void Sample(int stage, const float* u, const float* v, const float* w, uint32_t laneMask,
              float (*rgba)[shader::kBlockPixels]) override;
};

void BuildPixelContext(const d3d8::DeviceState& state, shader::PixelContext* ctx);

// ---- output_merge.cpp --------------------------------------------------------

struct MergeState {
  bool alphaTest;
  DWORD alphaFunc;
  uint32_t alphaRef;
  bool depthTest;  // also requires a depth buffer
  bool depthWrite;
  DWORD depthFunc;
  bool blend;
  DWORD srcBlend, destBlend, blendOp;
  DWORD colorWriteMask;
  d3d8::ColorBuffer color;
  d3d8::DepthBuffer depth;
};

void BuildMergeState(const d3d8::DeviceState& state, d3d8::Device& device, MergeState* out);
// Depth of each lane quantized to the 16-bit buffer.
void QuantizeDepth(const float* z, uint16_t* out);
// Lanes of mask whose depth passes the test against the buffer at (bx, by).
uint32_t DepthTest(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask);
uint32_t AlphaTest(const MergeState& m, const float* alpha, uint32_t mask);
void WriteDepth(const MergeState& m, int bx, int by, const uint16_t* depth, uint32_t mask);
void WriteColor(const MergeState& m, int bx, int by, const float (*color)[shader::kBlockPixels],
                uint32_t mask);

// ---- rasterizer.cpp ------------------------------------------------------------

// Everything the workers read during a draw; built once per draw.
struct DrawJob {
  const std::vector<Triangle>* triangles;
  const std::vector<Plane>* planes;
  const Bins* bins;
  VaryingLayout layout;
  // Attributes equal at every vertex of the draw: written into each worker's
  // pixel input once per draw instead of interpolated per block.
  int constantCount = 0;
  uint16_t constantTarget[VaryingLayout::kMax];
  float constantValue[VaryingLayout::kMax];
  MergeState merge;
  StageSampler samplers[8];
  FixedStages fixed;
  const shader::PixelProgram* program = nullptr;
  shader::PixelProgramInfo programInfo{};
  shader::PixelContext context{};
  bool earlyDepth;
  bool hierarchicalDepth;  // per-block maximum depth may reject whole blocks
};

// Per-worker scratch and counters.
struct WorkerState {
  Stats stats;
  BlockSampler sampler;
  shader::PixelContext context;  // the draw's, with this worker's sampler
  uint16_t blockMaxDepth[(kTileSize / kBlockSize) * (kTileSize / kBlockSize)];
  shader::PixelInput input;
  shader::PixelOutput output;
};

void RasterizeTile(const DrawJob& job, int tile, WorkerState* ws);

// ---- interpolate.cpp -----------------------------------------------------------

void InterpolateBlock(const DrawJob& job, const Triangle& tri, int bx, int by,
                      shader::PixelInput* in);

// ---- workers.cpp ---------------------------------------------------------------

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return threads_; }
  // Runs fn(worker, item) for every item in [0, items), each item on one
  // worker; the calling thread is worker 0. Returns when all are done.
  void Run(int items, void (*fn)(void* ctx, int worker, int item), void* ctx);

 private:
  struct Shared;
  int threads_;
  Shared* shared_;
};

}  // namespace gpu
