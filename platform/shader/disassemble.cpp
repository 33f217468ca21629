// Token-by-token disassembly.
#include "disassemble.h"

#include <cstdio>
#include <cstring>

#include "tokens.h"

namespace shader {

namespace {

// Turns a token array into text without validating it, so a damaged stream still yields one line
// per token. The version token fixes the language and minor version, which then choose the opcode
// row and the letters used for registers, masks and swizzles. The main loop passes its position by
// pointer to the instruction printer, which moves it past each token it prints, and the loop
// resumes from there. Each read is checked against the token count, so a stream cut off in
// mid-instruction just ends early.
std::string RegisterName(DWORD t, bool pixel) {
  int type = ParamType(t);
  unsigned n = ParamNumber(t);
  char buf[48];
  switch (type) {
    case kRegTemp:
      std::snprintf(buf, sizeof buf, "r%u", n);
      break;
    case kRegInput:
      std::snprintf(buf, sizeof buf, "v%u", n);
      break;
    case kRegConst:
      if (t & kRelativeBit)
        std::snprintf(buf, sizeof buf, "c[a0.x + %u]", n);
      else
        std::snprintf(buf, sizeof buf, "c%u", n);
      break;
    // This type number means the address register in vertex shaders and the texture register in
    // pixel shaders, so only the language can settle the letter.
    case 3:
      std::snprintf(buf, sizeof buf, pixel ? "t%u" : "a%u", n);
      break;
    case kRegRastOut: {
      static const char* const kNames[] = {"oPos", "oFog", "oPts"};
      // The bound protects the name table; a number from 3 up falls through to a form such as
      // oRast3.
      if (n < 3) return kNames[n];
      std::snprintf(buf, sizeof buf, "oRast%u", n);
      break;
    }
    case kRegAttrOut:
      std::snprintf(buf, sizeof buf, "oD%u", n);
      break;
    case kRegTexCrdOut:
      std::snprintf(buf, sizeof buf, "oT%u", n);
      break;
    default:
      std::snprintf(buf, sizeof buf, "?%d_%u", type, n);
      break;
  }
  return buf;
}

std::string Dest(DWORD t, bool pixel) {
  std::string s = RegisterName(t, pixel);
  int mask = DestMask(t);
  // A full mask is left out. A partial one lists its set bits from the lowest, so 0x5 gives ".xz",
  // or ".rb" in a pixel shader.
  if (mask != 0xF) {
    s += '.';
    for (int i = 0; i < 4; ++i)
      if (mask & (1 << i)) s += (pixel ? "rgba" : "xyzw")[i];
  }
  // The four-bit shift field is signed: 1 to 3 multiply and 13 to 15 are -3 to -1, hence _d8, _d4,
  // _d2. Amounts with no suffix print nothing.
  static const char* const kShift[] = {"", "_x2", "_x4", "_x8", "", "",    "",    "",
                                       "", "",    "",    "",    "", "_d8", "_d4", "_d2"};
  s += kShift[(t >> 24) & 0xF];
  if (DestModifier(t) & kResultSaturate) s += "_sat";
  return s;
}

// How each source modifier is written around the register, by SourceModifier.
struct Affix {
  const char* pre;
  const char* post;
};
const Affix kSourceAffixes[] = {
    {"", ""},   {"-", ""},   {"", "_bias"}, {"-", "_bias"}, {"", "_bx2"}, {"-", "_bx2"},
    {"1-", ""}, {"", "_x2"}, {"-", "_x2"},  {"", "_dz"},    {"", "_dw"},
};

std::string Source(DWORD t, bool pixel) {
  const int mod = SourceMod(t);
  const Affix affix = mod <= kSrcDw ? kSourceAffixes[mod] : kSourceAffixes[0];
  std::string s = affix.pre + RegisterName(t, pixel) + affix.post;
  int swz = SourceSwizzle(t);
  if (swz != kIdentitySwizzle) {
    s += '.';
    // These four values repeat one component in every slot, so one letter is enough: 0x55 gives
    // ".y". Others print four letters from the low bits up, so 0x1B gives ".wzyx".
    bool replicate = swz == 0x00 || swz == 0x55 || swz == 0xAA || swz == 0xFF;
    static const char kLetters[2][5] = {"xyzw", "rgba"};
    for (int i = 0; i < (replicate ? 1 : 4); ++i)
      s += kLetters[pixel ? 1 : 0][(swz >> (2 * i)) & 3];
  }
  return s;
}

// One instruction from its token at tokens[*pos]: its name, then a line for
// each parameter, stopping at count.
void DisassembleInstruction(const DWORD* tokens, size_t count, size_t* pos, const OpcodeInfo& info,
                            bool pixel, std::vector<std::string>* lines) {
  std::string name = info.name;
  if (tokens[*pos] & kCoissueBit) name = "+" + name;
  lines->push_back(name);
  ++*pos;
  if (info.hasDest && *pos < count) lines->push_back("  " + Dest(tokens[(*pos)++], pixel));
  // The four words after a def's destination are raw float bits, not parameter tokens. They are
  // copied out with memcpy, and nine significant digits are enough to read the same float back.
  if (info.opcode == kDef) {
    for (int i = 0; i < 4 && *pos < count; ++i) {
      float f;
      std::memcpy(&f, &tokens[(*pos)++], 4);
      char buf[32];
      std::snprintf(buf, sizeof buf, "  %.9g", f);
      lines->push_back(buf);
    }
  }
  for (int i = 0; i < info.sources && *pos < count; ++i)
    lines->push_back("  " + Source(tokens[(*pos)++], pixel));
}

}  // namespace

void DisassembleWords(const DWORD* tokens, size_t count, std::vector<std::string>* lines) {
  lines->clear();
  if (count == 0) return;
  DWORD v = tokens[0];
  bool pixel = (v & 0xFFFF0000) == kPixelVersionBase;
  bool vertex = (v & 0xFFFF0000) == kVertexVersionBase;
  int minor = v & 0xFF;
  char buf[64];
  if (pixel || vertex) {
    std::snprintf(buf, sizeof buf, "%s.%u.%u", pixel ? "ps" : "vs", (v >> 8) & 0xFF, v & 0xFF);
    lines->push_back(buf);
  } else {
    lines->push_back("? (not a version token)");
  }
  size_t pos = 1;
  while (pos < count) {
    DWORD t = tokens[pos];
    // The walk goes on past an end token, because the words behind it must have their lines too.
    if (t == kEndToken) {
      lines->push_back("end");
      ++pos;
      continue;
    }
    if (!(t & kParamBit) && IsComment(t)) {
      DWORD len = CommentLength(t);
      std::snprintf(buf, sizeof buf, "comment, %u words", len);
      lines->push_back(buf);
      ++pos;
      // The length comes from the stream, so it is also held to count: a comment claiming 100
      // words with 3 left adds 3 lines.
      for (DWORD i = 0; i < len && pos < count; ++i, ++pos) lines->push_back("  (comment)");
      continue;
    }
    // A parameter token where an instruction should start is never looked up. It takes one "?"
    // line and the walk tries the next word.
    const OpcodeInfo* info = (t & kParamBit) ? nullptr : FindOpcode(TokenOpcode(t), pixel, minor);
    if (info) {
      DisassembleInstruction(tokens, count, &pos, *info, pixel, lines);
    } else {
      lines->push_back("?");
      ++pos;
    }
  }
}

}  // namespace shader
