// Placeholder until the draw pipeline lands: draws are accepted and ignored.
#include "gpu.h"

#include <atomic>

namespace gpu {

namespace {
std::atomic<int> g_workerThreads{0};
}

void SetWorkerThreadCount(int count) { g_workerThreads = count < 0 ? 0 : count; }
int WorkerThreadCount() { return g_workerThreads; }

struct Gpu::Impl {};

Gpu::Gpu(int) : impl_(new Impl) {}
Gpu::~Gpu() = default;

HRESULT Gpu::DrawPrimitive(d3d8::Device&, D3DPRIMITIVETYPE, UINT, UINT) { return D3D_OK; }

}  // namespace gpu
