// How many levels a full mipmap chain has: halving the larger side down to 1.
#pragma once

inline unsigned MipChainLength(unsigned width, unsigned height) {
  unsigned levels = 1;
  for (unsigned side = width > height ? width : height; side > 1; side >>= 1) ++levels;
  return levels;
}
