// The software GPU behind the device: turns a draw call into pixels.
#pragma once

#include <d3d8.h>

#include <memory>

namespace d3d8 {
class Device;
}

namespace gpu {

// Worker threads for devices created from now on; 0 means one per core.
void SetWorkerThreadCount(int count);
int WorkerThreadCount();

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gpu
