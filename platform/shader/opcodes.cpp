// The instruction sets of vs.1.x and ps.1.x (operand counts, the versions
// that have each instruction and the slots it takes) and their register files.
#include <cstring>

#include "ps_machine.h"
#include "tokens.h"

namespace shader {

namespace {

// clang-format off
const OpcodeInfo kOpcodes[] = {
    // name, opcode, pixel, minMinor, maxMinor, dest, sources, slots, texture
    {"nop", kNop, false, 0, 1, false, 0, 1, false},
    {"mov", kMov, false, 0, 1, true, 1, 1, false},
    {"add", kAdd, false, 0, 1, true, 2, 1, false},
    {"sub", kSub, false, 0, 1, true, 2, 1, false},
    {"mad", kMad, false, 0, 1, true, 3, 1, false},
    {"mul", kMul, false, 0, 1, true, 2, 1, false},
    {"rcp", kRcp, false, 0, 1, true, 1, 1, false},
    {"rsq", kRsq, false, 0, 1, true, 1, 1, false},
    {"dp3", kDp3, false, 0, 1, true, 2, 1, false},
    {"dp4", kDp4, false, 0, 1, true, 2, 1, false},
    {"min", kMin, false, 0, 1, true, 2, 1, false},
    {"max", kMax, false, 0, 1, true, 2, 1, false},
    {"slt", kSlt, false, 0, 1, true, 2, 1, false},
    {"sge", kSge, false, 0, 1, true, 2, 1, false},
    {"exp", kExp, false, 0, 1, true, 1, 10, false},
    {"log", kLog, false, 0, 1, true, 1, 10, false},
    {"lit", kLit, false, 0, 1, true, 1, 1, false},
    {"dst", kDst, false, 0, 1, true, 2, 1, false},
    {"frc", kFrc, false, 0, 1, true, 1, 3, false},
    {"m4x4", kM4x4, false, 0, 1, true, 2, 4, false},
    {"m4x3", kM4x3, false, 0, 1, true, 2, 3, false},
    {"m3x4", kM3x4, false, 0, 1, true, 2, 4, false},
    {"m3x3", kM3x3, false, 0, 1, true, 2, 3, false},
    {"m3x2", kM3x2, false, 0, 1, true, 2, 2, false},
    {"expp", kExpp, false, 0, 1, true, 1, 1, false},
    {"logp", kLogp, false, 0, 1, true, 1, 1, false},
    {"def", kDef, false, 0, 1, true, 0, 0, false},

    {"nop", kNop, true, 0, 4, false, 0, 1, false},
    {"mov", kMov, true, 0, 4, true, 1, 1, false},
    {"add", kAdd, true, 0, 4, true, 2, 1, false},
    {"sub", kSub, true, 0, 4, true, 2, 1, false},
    {"mul", kMul, true, 0, 4, true, 2, 1, false},
    {"mad", kMad, true, 0, 4, true, 3, 1, false},
    {"lrp", kLrp, true, 0, 4, true, 3, 1, false},
    {"dp3", kDp3, true, 0, 4, true, 2, 1, false},
    {"dp4", kDp4, true, 2, 4, true, 2, 1, false},
    {"cnd", kCnd, true, 0, 4, true, 3, 1, false},
    {"cmp", kCmp, true, 2, 4, true, 3, 1, false},
    {"bem", kBem, true, 4, 4, true, 2, 1, false},
    {"def", kDef, true, 0, 4, true, 0, 0, false},
    {"phase", kPhase, true, 4, 4, false, 0, 0, false},
    {"tex", kTex, true, 0, 3, true, 0, 1, true},
    {"texld", kTex, true, 4, 4, true, 1, 1, true},
    {"texcoord", kTexcoord, true, 0, 3, true, 0, 1, true},
    {"texcrd", kTexcoord, true, 4, 4, true, 1, 1, true},
    {"texkill", kTexkill, true, 0, 4, true, 0, 1, true},
    {"texdepth", kTexdepth, true, 4, 4, true, 0, 1, true},
    {"texbem", kTexbem, true, 0, 3, true, 1, 1, true},
    {"texbeml", kTexbeml, true, 0, 3, true, 1, 1, true},
    {"texreg2ar", kTexreg2ar, true, 0, 3, true, 1, 1, true},
    {"texreg2gb", kTexreg2gb, true, 0, 3, true, 1, 1, true},
    {"texreg2rgb", kTexreg2rgb, true, 2, 3, true, 1, 1, true},
    {"texm3x2pad", kTexm3x2pad, true, 0, 3, true, 1, 1, true},
    {"texm3x2tex", kTexm3x2tex, true, 0, 3, true, 1, 1, true},
    {"texm3x3pad", kTexm3x3pad, true, 0, 3, true, 1, 1, true},
    {"texm3x3tex", kTexm3x3tex, true, 0, 3, true, 1, 1, true},
    {"texm3x3spec", kTexm3x3spec, true, 0, 3, true, 2, 1, true},
    {"texm3x3vspec", kTexm3x3vspec, true, 0, 3, true, 1, 1, true},
    {"texdp3", kTexdp3, true, 2, 3, true, 1, 1, true},
    {"texdp3tex", kTexdp3tex, true, 2, 3, true, 1, 1, true},
    {"texm3x3", kTexm3x3, true, 2, 3, true, 1, 1, true},
    {"texm3x2depth", kTexm3x2depth, true, 3, 3, true, 1, 1, true},
};
// clang-format on

struct RegisterFile {
  // Part of the key, because the two languages have separate register files even where they share
  // a type number.
  bool pixel;
  // Compared together with the language: the address and texture registers have the same number,
  // so the type alone would not tell them apart.
  uint8_t type;
  uint8_t minMinor;  // from this version on, until a later row of the same type
  // How many registers there are, not the highest number: 12 temporaries are r0 to r11.
  uint16_t count;
};

// clang-format off
const RegisterFile kRegisterFiles[] = {
    // language, type, from minor version, registers
    {false, kRegTemp, 0, 12},
    {false, kRegInput, 0, 16},
    {false, kRegConst, 0, kVertexConstantRegisters},
    {false, kRegAddr, 1, 1},
    {false, kRegRastOut, 0, 3},
    {false, kRegAttrOut, 0, 2},
    {false, kRegTexCrdOut, 0, 8},
    {true, kRegTemp, 0, 2},
    {true, kRegTemp, 4, 6},
    {true, kRegInput, 0, 2},
    {true, kRegConst, 0, kPixelConstantRegisters},
    {true, kRegTexture, 0, 4},
    {true, kRegTexture, 4, 6},
};
// clang-format on

}  // namespace

// Walks the whole table and lets the last matching row win, so rows of one type must stay in
// ascending order of minMinor. For pixel temporaries, minor 3 matches only the first row and gives
// 2; minor 4 matches both, and the later row replaces 2 with 6. Stopping at the first match would
// give ps.1.4 the smaller file.
int RegisterCount(bool pixel, int minor, int type) {
  // Stays 0 when no row matches, which is how a register type missing from a version is reported:
  // the address register in vs.1.0, for example, or an output register in a pixel shader.
  int count = 0;
  for (const RegisterFile& f : kRegisterFiles) {
    if (f.pixel == pixel && f.type == type && minor >= f.minMinor) count = f.count;
  }
  return count;
}

// Gives the number of dot products first and the components in each second, the reverse of the
// digits in the name: m4x3 is three products of four components, so {3, 4}. The first number
// equals the slots the opcode table charges for the macro, and the two should change together.
MatrixShape MatrixMacroShape(uint16_t opcode) {
  switch (opcode) {
    case kM4x4:
      return {4, 4};
    case kM4x3:
      return {3, 4};
    case kM3x4:
      return {4, 3};
    case kM3x3:
      return {3, 3};
    case kM3x2:
      return {2, 3};
    // Zeros mark an opcode that is not a matrix macro.
    default:
      return {0, 0};
  }
}

// Scans for the row whose language and version range both fit. The opcode alone is not a key: mov
// has a row in each language, and kTex is "tex" up to minor 3 but "texld", with one source, at
// minor 4. The ranges of such rows do not overlap, so at most one row fits, and a new row must
// keep it so. The result points into the constant table and must not be freed.
const OpcodeInfo* FindOpcode(uint16_t opcode, bool pixel, int minor) {
  for (const OpcodeInfo& info : kOpcodes) {
    // Both ends of the range are inclusive, so bem, with 4 and 4, exists in ps.1.4 alone.
    if (info.opcode == opcode && info.pixel == pixel && minor >= info.minMinor &&
        minor <= info.maxMinor)
      return &info;
  }
  // Also reached by a known opcode in the wrong version, such as cmp at minor 1.
  return nullptr;
}

// The same search keyed by spelling, so "texld" is found at minor 4 and "tex" only below it. The
// match is exact and case-sensitive, and name must be a terminated string.
const OpcodeInfo* FindOpcodeByName(const char* name, bool pixel, int minor) {
  for (const OpcodeInfo& info : kOpcodes) {
    // The language has to be tested as well as the name, since "mov", "def" and others appear once
    // for each.
    if (info.pixel == pixel && minor >= info.minMinor && minor <= info.maxMinor &&
        std::strcmp(info.name, name) == 0)
      return &info;
  }
  return nullptr;
}

}  // namespace shader
