// The software GPU behind the device: turns a draw call into pixels.
#pragma once

#include <d3d8.h>

#include <cstdint>
#include <memory>

namespace d3d8 {
class Device;
}

namespace gpu {

// Worker threads for devices created from now on; 0 means one per core.
void SetWorkerThreadCount(int count);
int WorkerThreadCount();

// Counters summed over draws since the device was made (or since ResetStats).
struct Stats {
  uint64_t draws = 0;
  uint64_t trianglesSubmitted = 0;
  uint64_t trianglesSetUp = 0;       // after clipping and culling
  uint64_t fragmentsRasterized = 0;  // pixels inside a triangle and the scissor
  uint64_t fragmentsShaded = 0;      // after early depth rejection
  uint64_t blocksShaded = 0;         // 4 x 4 blocks the pixel stage ran on
  uint64_t fragmentsKept = 0;        // written to the colour buffer
  uint64_t blocksDepthRejected = 0;  // 4 x 4 blocks hidden by the depth already drawn

  void Add(const Stats& o);
};

class Gpu {
 public:
  explicit Gpu(int workerThreads);
  ~Gpu();
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  // Draws with the device's current state into its back and depth buffers.
  // Synchronous: every pixel is written when it returns.
  HRESULT DrawPrimitive(d3d8::Device& device, D3DPRIMITIVETYPE type, UINT startVertex,
                        UINT primitiveCount);

  const Stats& stats() const;
  void ResetStats();
  int workerCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gpu
