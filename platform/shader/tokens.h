// The layout of vs.1.x and ps.1.x token streams, and the decoded form that
// validation produces and the compilers consume.
#pragma once

#include <d3d8.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shader {

enum Opcode : uint16_t {
  kNop = 0,
  kMov = 1,
  kAdd = 2,
  kSub = 3,
  kMad = 4,
  kMul = 5,
  kRcp = 6,
  kRsq = 7,
  kDp3 = 8,
  kDp4 = 9,
  kMin = 10,
  kMax = 11,
  kSlt = 12,
  kSge = 13,
  kExp = 14,
  kLog = 15,
  kLit = 16,
  kDst = 17,
  kLrp = 18,
  kFrc = 19,
  kM4x4 = 20,
  kM4x3 = 21,
  kM3x4 = 22,
  kM3x3 = 23,
  kM3x2 = 24,
  kTexcoord = 64,
  kTexkill = 65,
  kTex = 66,
  kTexbem = 67,
  kTexbeml = 68,
  kTexreg2ar = 69,
  kTexreg2gb = 70,
  kTexm3x2pad = 71,
  kTexm3x2tex = 72,
  kTexm3x3pad = 73,
  kTexm3x3tex = 74,
  kTexm3x3spec = 76,
  kTexm3x3vspec = 77,
  kExpp = 78,
  kLogp = 79,
  kCnd = 80,
  kDef = 81,
  kTexreg2rgb = 82,
  kTexdp3tex = 83,
  kTexm3x2depth = 84,
  kTexdp3 = 85,
  kTexm3x3 = 86,
  kTexdepth = 87,
  kCmp = 88,
  kBem = 89,
  kPhase = 0xFFFD,
  kComment = 0xFFFE,
  kEnd = 0xFFFF,
};

enum RegisterType : uint8_t {
  kRegTemp = 0,
  kRegInput = 1,
  kRegConst = 2,
  kRegAddr = 3,       // a0 in vertex shaders
  kRegTexture = 3,    // t0..t7 in pixel shaders
  kRegRastOut = 4,    // oPos 0, oFog 1, oPts 2
  kRegAttrOut = 5,    // oD0, oD1
  kRegTexCrdOut = 6,  // oT0..oT7
};

enum RastOut : uint8_t { kOPos = 0, kOFog = 1, kOPts = 2 };

enum SourceModifier : uint8_t {
  kSrcNone = 0,
  kSrcNeg = 1,
  kSrcBias = 2,
  kSrcBiasNeg = 3,
  kSrcSign = 4,
  kSrcSignNeg = 5,
  kSrcComp = 6,
  kSrcX2 = 7,
  kSrcX2Neg = 8,
  kSrcDz = 9,
  kSrcDw = 10,
};

constexpr DWORD kEndToken = 0x0000FFFF;
constexpr DWORD kVertexVersionBase = 0xFFFE0000;
constexpr DWORD kPixelVersionBase = 0xFFFF0000;
constexpr DWORD kCoissueBit = 1u << 30;
constexpr DWORD kParamBit = 1u << 31;
constexpr DWORD kRelativeBit = 1u << 13;
constexpr uint8_t kIdentitySwizzle = 0xE4;
constexpr uint8_t kResultSaturate = 1;

inline bool IsComment(DWORD token) { return (token & 0xFFFF) == kComment; }
inline DWORD CommentLength(DWORD token) { return (token >> 16) & 0x7FFF; }
inline uint16_t TokenOpcode(DWORD token) { return static_cast<uint16_t>(token & 0xFFFF); }
inline uint32_t ParamNumber(DWORD token) { return token & 0x7FF; }
inline uint8_t ParamType(DWORD token) { return (token >> 28) & 7; }
inline uint8_t DestMask(DWORD token) { return (token >> 16) & 0xF; }
inline uint8_t DestModifier(DWORD token) { return (token >> 20) & 0xF; }
inline int DestShift(DWORD token) {
  int s = (token >> 24) & 0xF;
  return s >= 8 ? s - 16 : s;
}
inline uint8_t SourceSwizzle(DWORD token) { return (token >> 16) & 0xFF; }
inline uint8_t SourceMod(DWORD token) { return (token >> 24) & 0xF; }

inline DWORD MakeParam(int type, int number) {
  return kParamBit | (static_cast<DWORD>(type) << 28) | static_cast<DWORD>(number);
}

// One register operand after decoding.
struct Operand {
  uint8_t type = 0;
  uint16_t number = 0;
  uint8_t mask = 0xF;    // destinations
  uint8_t modifier = 0;  // result modifier (destinations) or SourceModifier
  int8_t shift = 0;      // destinations: power-of-two scale
  uint8_t swizzle = kIdentitySwizzle;
  bool relative = false;  // c[a0.x + number]
};

struct Instruction {
  uint16_t opcode = kNop;
  bool coissue = false;
  bool hasDest = false;
  int sourceCount = 0;
  Operand dest;
  Operand source[3];
  float def[4] = {};  // the literal of def
  uint32_t word = 0;  // offset of its instruction token in the stream
};

// A validated program in decoded form.
struct DecodedProgram {
  int minor = 0;
  std::vector<Instruction> instructions;
};

// Validates the whole stream of at most maxWords DWORDs and, on success,
// fills *out. On failure, reason gets a short text (kept until the thread
// decodes again) and failWord the offset of the offending token (each when
// given); a rule over the whole program names the version token. Never reads
// past maxWords.
bool DecodeProgram(const DWORD* tokens, size_t maxWords, bool pixel, DecodedProgram* out,
                   const char** reason, size_t* failWord = nullptr);

// How many registers of a type a version has, kRegAddr and kRegTexture told
// apart by the language; 0 when the version has none of that type.
int RegisterCount(bool pixel, int minor, int type);

// The matrix macros m4x4 .. m3x2: the dot products they take (rows) and the
// components of each row they read (columns). Both 0 for any other opcode.
struct MatrixShape {
  int rows;
  int columns;
};
MatrixShape MatrixMacroShape(uint16_t opcode);

// Static properties of an opcode in one language (vs or ps).
struct OpcodeInfo {
  const char* name;
  uint16_t opcode;
  bool pixel;
  uint8_t minMinor, maxMinor;  // version 1.minMinor to 1.maxMinor
  bool hasDest;
  uint8_t sources;
  uint8_t slots;  // instruction slots it takes against the version's limit
  bool texture;   // ps: a texture-addressing instruction
};
// Looks up by opcode and version; null when it does not exist there.
const OpcodeInfo* FindOpcode(uint16_t opcode, bool pixel, int minor);
// Looks up by name (lowercase) for a version; null when none.
const OpcodeInfo* FindOpcodeByName(const char* name, bool pixel, int minor);

}  // namespace shader
