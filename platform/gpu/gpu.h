// The software GPU: turns a draw of a DrawState into pixels of its targets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "draw_state.h"

namespace gpu {

// Worker threads for GPUs made from now on by whoever asks for this count
// (the device does); 0 means one per core.
void SetWorkerThreadCount(int count);
int WorkerThreadCount();

// The pixel paths' vector width: 4 lanes (SSE2), 8 (AVX2), or 16 (AVX-512),
// where a 4 x 4 block's lanes fill one vector on the paths built for it and
// the others run at 8. Every path draws the same bits. The default is the
// widest the processor runs; asking for one it lacks gives the widest below
// it that it has. Returns the path now in use.
enum class VectorPath { kSse2, kAvx2, kAvx512 };
constexpr VectorPath kVectorPaths[] = {VectorPath::kSse2, VectorPath::kAvx2, VectorPath::kAvx512};
VectorPath SetVectorPath(VectorPath wanted);
VectorPath CurrentVectorPath();
bool WideVectors();  // AVX2 or wider
// "sse2", "avx2", "avx512".
const char* VectorPathName(VectorPath path);

// Counters summed over draws since the GPU was made (or since ResetStats).
struct Stats {
  uint64_t draws = 0;
  uint64_t trianglesSubmitted = 0;
  uint64_t trianglesSetUp = 0;       // after clipping and culling
  uint64_t fragmentsRasterized = 0;  // pixels inside a triangle and the scissor
  uint64_t fragmentsShaded = 0;      // handed to the pixel stage, which samples them
  uint64_t blocksShaded = 0;         // 4 x 4 blocks the pixel stage ran on
  uint64_t fragmentsKept = 0;        // written to the colour buffer
  uint64_t blocksDepthRejected = 0;  // 4 x 4 blocks hidden by the depth already drawn
  // A triangle's parts of tiles (or their 16 x 16 parts) hidden as a whole,
  // their blocks never walked.
  uint64_t rectsDepthRejected = 0;
  uint64_t blocksAlphaRejected = 0;  // 4 x 4 blocks no texel of which can pass the alpha test
  uint64_t blocksEarlyDepthRejected = 0;  // 4 x 4 blocks whose every pixel failed early depth

  void Add(const Stats& o);
};

// Where a frame's work goes, per pixel of the colour target: the fragments
// the block walk covered, those handed to the pixel stage, and those
// written. Counts saturate at 65535.
struct HeatMap {
  int width = 0, height = 0;
  std::vector<uint16_t> rasterized, shaded, kept;
  void Reset(int w, int h);
};

// Vertices that primitiveCount primitives of the type take.
uint32_t VertexCountFor(Primitive type, uint32_t primitiveCount);

class Gpu {
 public:
  explicit Gpu(int workerThreads);
  ~Gpu();
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  // Draws primitiveCount triangles from vertex firstVertex on with the state
  // into its targets. Synchronous: every pixel is written when it returns
  // (and a pending clear of the targets before them).
  void Draw(const DrawState& state, Primitive type, uint32_t firstVertex,
            uint32_t primitiveCount);

  // Fills pixels [x0, x1) x [y0, y1) of the colour target (when given) with
  // a value in its format and of the depth target (when given) with a depth.
  // The rectangle lies inside both. The clear may be left pending, for the
  // next draw into the same targets to do tile by tile with its own pixels;
  // any other draw, clear or Finish carries it out first.
  void Clear(const ColorTarget* color, uint32_t colorValue, const DepthTarget* depth,
             uint16_t depthValue, int x0, int y0, int x1, int y1);

  // Carries out a pending clear: call before the targets' memory is read or
  // written other than by Draw and Clear (or freed).
  void Finish();

  // Counts every draw's fragments into *map from now on (null: no more).
  // The map must stay as large as the targets drawn to.
  void SetHeatMap(HeatMap* map);

  const Stats& stats() const;
  void ResetStats();
  int workerCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gpu
