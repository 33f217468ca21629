// The device's state in the GPU's terms. Each group of the draw state is
// translated from the Direct3D state it comes from; the device marks a group
// dirty when a Set* call changes that state and translates only dirty groups
// before a draw.
#pragma once

#include <d3d8.h>

#include <cstdint>

#include "../gpu/draw_state.h"
#include "device.h"

namespace d3d8 {

enum DirtyGroup : uint32_t {
  kDirtyVertices = 1u << 0,   // streams, vertex shader or FVF code
  kDirtyTransform = 1u << 1,  // world, view and projection
  kDirtyViewport = 1u << 2,
  kDirtyRaster = 1u << 3,
  kDirtySamplers = 1u << 4,
  kDirtyStages = 1u << 5,
  kDirtyPixel = 1u << 6,  // pixel shader and its stage constants
  kDirtyMerge = 1u << 7,
  kDirtyAll = (1u << 8) - 1,
};

// The groups that read a render state or a texture stage state.
uint32_t RenderStateGroups(D3DRENDERSTATETYPE state);
uint32_t StageStateGroups(D3DTEXTURESTAGESTATETYPE type);

// Where the parts of a vertex of an FVF code lie; false when the code is
// unusable here (no position, or more than 8 texture coordinate sets).
bool FvfLayout(DWORD fvf, gpu::FixedVertexLayout* out);

// False for primitives the GPU does not draw (points and lines).
bool TranslatePrimitive(D3DPRIMITIVETYPE type, gpu::Primitive* out);

// vs is the bound vertex shader, or null for an FVF code.
void TranslateVertices(const DeviceState& state, const VertexShaderObject* vs,
                       gpu::VertexSource* out);
void TranslateTransform(const DeviceState& state, gpu::VertexSource* out);
gpu::Viewport TranslateViewport(const D3DVIEWPORT8& viewport);
gpu::RasterState TranslateRaster(const DeviceState& state);
void TranslateSamplers(const DeviceState& state, gpu::SamplerState out[shader::kTextureStages]);
void TranslateStages(const DeviceState& state, gpu::TextureStages* out);
void TranslatePixel(const DeviceState& state, const shader::PixelProgram* program,
                    gpu::PixelProgramState* out);
gpu::ColorTarget TranslateColorTarget(const ColorBuffer& color);
gpu::DepthTarget TranslateDepthTarget(const DepthBuffer& depth);
gpu::MergeState TranslateMerge(const DeviceState& state, const ColorBuffer& color,
                               const DepthBuffer& depth);

}  // namespace d3d8
