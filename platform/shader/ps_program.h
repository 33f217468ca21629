// The compiled form of a pixel shader, shared by its compiler and machine.
#pragma once

#include <cstdint>
#include <vector>

#include "ps_machine.h"

namespace shader {

// Lane-wide register file of one block: every register is four components of
// kBlockPixels lanes.
enum PixelFile : int16_t {
  kPTemp = 0,     // r0..r5
  kPTexture = 6,  // t0..t7 (ps.1.0 to 1.3)
  kPColor = 14,   // v0, v1
  kPConst = 16,   // c0..c7, loaded per block from the context
  kPFileSize = 24,
};

struct PSource {
  int16_t index;  // into the file
  uint8_t modifier;
  uint8_t swizzle[4];
};

struct POp {
  uint16_t opcode;
  uint8_t mask;
  bool saturate;
  bool pairedWithNext;  // co-issued: the next op reads before this one writes
  bool texture;
  float scale;    // result shift as a factor
  int16_t dest;   // into the file
  uint8_t stage;  // texture instructions: the stage / coordinate set
  uint8_t sources;
  PSource src[3];
  uint8_t coordSet;  // ps.1.4 texld/texcrd: t register read; 0xFF when a temp
};

struct PixelProgram {
  std::vector<POp> ops;
  float constants[kPixelConstantRegisters][4] = {};  // def values
  uint8_t defined = 0;                               // bit i: def c(i)
  uint32_t registersUsed = 0;                        // bit i: file register i is named
  uint32_t readFirst = 0;  // bit i: register i may be read before it is fully written
  int minor = 0;
  float rangeMax = 1.0f;  // registers hold [-rangeMax, rangeMax]
  PixelProgramInfo info{};
};

}  // namespace shader
