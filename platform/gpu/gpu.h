// The software GPU: turns a draw of a DrawState into pixels of its targets.
#pragma once

#include <cstdint>
#include <memory>

#include "draw_state.h"

namespace gpu {

// Worker threads for GPUs made from now on by whoever asks for this count
// (the device does); 0 means one per core.
void SetWorkerThreadCount(int count);
int WorkerThreadCount();

// Counters summed over draws since the GPU was made (or since ResetStats).
struct Stats {
  uint64_t draws = 0;
  uint64_t trianglesSubmitted = 0;
  uint64_t trianglesSetUp = 0;       // after clipping and culling
  uint64_t fragmentsRasterized = 0;  // pixels inside a triangle and the scissor
  uint64_t fragmentsShaded = 0;      // after early depth rejection
  uint64_t blocksShaded = 0;         // 4 x 4 blocks the pixel stage ran on
  uint64_t fragmentsKept = 0;        // written to the colour buffer
  uint64_t blocksDepthRejected = 0;  // 4 x 4 blocks hidden by the depth already drawn
  uint64_t blocksAlphaRejected = 0;  // 4 x 4 blocks no texel of which can pass the alpha test

  void Add(const Stats& o);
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
  // into its targets. Synchronous: every pixel is written when it returns.
  void Draw(const DrawState& state, Primitive type, uint32_t firstVertex,
            uint32_t primitiveCount);

  const Stats& stats() const;
  void ResetStats();
  int workerCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gpu
