// Colour facts shared by the device, the GPU and the shader machines.
#pragma once

#include <cstdint>

// Written as max then min so loops of it use the vector min/max
// instructions; a NaN comes out as lo, so later float-to-int conversions are
// defined.
inline float Clamp(float x, float lo, float hi) {
  float y = x > lo ? x : lo;
  return y < hi ? y : hi;
}

inline float Clamp01(float x) { return Clamp(x, 0.0f, 1.0f); }

// An A8R8G8B8 value as r, g, b, a in [0, 1].
inline void UnpackArgb(uint32_t argb, float* rgba) {
  rgba[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  rgba[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  rgba[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  rgba[3] = static_cast<float>(argb >> 24) / 255.0f;
}

// Widening of 5, 6 and 4-bit channels to 8 bits: the top bits repeat below.
inline uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }
inline uint32_t Expand4(uint32_t v) { return (v << 4) | v; }

// An R5G6B5 pixel as opaque A8R8G8B8.
inline uint32_t R5G6B5ToArgb(uint16_t p) {
  return 0xFF000000u | Expand5(p >> 11) << 16 | Expand6((p >> 5) & 63) << 8 | Expand5(p & 31);
}
