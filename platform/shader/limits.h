// How many of each numbered resource the device offers, shared by the shader
// machines, the GPU and the device: texture stages (each with its sampler,
// and the coordinates a program's tN reads), the texture coordinate sets a
// vertex carries, vertex streams and input registers, and constant registers.
#pragma once

namespace shader {

constexpr int kTextureStages = 8;
constexpr int kTexcoordSets = 8;
constexpr int kVertexStreams = 16;
constexpr int kVertexInputRegisters = 16;
constexpr int kVertexConstantRegisters = 96;
constexpr int kPixelConstantRegisters = 8;

}  // namespace shader
