// The compiled form of a vertex shader, shared by its compiler and machine.
#pragma once

#include <cstdint>
#include <vector>

#include "vs_machine.h"

namespace shader {

// Per-vertex register file: temporaries, inputs, outputs, in one array.
enum VertexFile : int16_t {
  kVTemp = 0,       // r0..r11
  kVInput = 12,     // v0..v15
  kVPos = 28,       // oPos
  kVFog = 29,       // oFog
  kVPts = 30,       // oPts
  kVDiffuse = 31,   // oD0, oD1
  kVTexcoord = 33,  // oT0..oT7
  kVFileSize = 41,
};

struct VSource {
  int16_t index;  // into the vertex file, or the constant number
  bool constant;  // read from the constant registers
  bool relative;  // constant number + a0.x
  bool negate;
  bool identity;  // swizzle .xyzw
  uint8_t swizzle[4];
};

struct VOp {
  uint16_t opcode;
  uint8_t mask;
  bool toAddress;   // mov a0.x
  int16_t dest;     // into the vertex file
  uint8_t rows;     // matrix macros: dot products taken
  uint8_t columns;  // matrix macros: components each dot product reads
  uint8_t sources;
  VSource src[3];
};

struct VertexProgram {
  std::vector<VOp> ops;
  uint32_t texcoordOutputs = 0;
  uint16_t inputsRead = 0;      // bit i: v(i)
  uint16_t outputsWritten = 0;  // bit i: file register kVPos + i
  // Components of r(i) that may be read before this run writes them: they
  // must read zero on every vertex, so each group clears them.
  uint8_t tempReadFirst[12] = {};
};

}  // namespace shader
