// Float-valued render states, stage states and shader tokens travel as the
// bits of a 32-bit word.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t FloatBits(float f) {
  uint32_t d;
  std::memcpy(&d, &f, 4);
  return d;
}

inline float BitsToFloat(uint32_t d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}
