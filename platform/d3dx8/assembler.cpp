// The shader assembler: vs.1.0/1.1 and ps.1.0 to 1.4 source text to token
// streams. Syntax errors are found here, line by line; the version's limits
// (instruction counts, read ports, ordering, modifiers) by the same validator
// the device runs, mapped back to the line that produced the offending
// instruction.
#include <d3dx8.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../common/float_bits.h"
#include "../common/diagnostics.h"
#include "../common/regular_file.h"
#include "../shader/tokens.h"

namespace {

// Messages past this number are counted but not kept; Assemble adds one line with the remainder,
// so 53 errors give 50 messages and "3 more errors not shown".
constexpr int kMaxErrors = 50;

// ---- Text ----

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits on every separator, keeping empty pieces.
std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t next = s.find(separator, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

// The operand list, split on commas (a relative address has none inside).
std::vector<std::string> SplitOperands(const std::string& s) {
  std::vector<std::string> out;
  // Split would return one empty piece here, and an instruction without operands would seem to
  // have one.
  if (Trim(s).empty()) return out;
  for (const std::string& piece : Split(s, ',')) out.push_back(Trim(piece));
  return out;
}

// Decimal digits only, without a sign. The limit of six digits keeps the result at 999999 or
// below, so v cannot overflow. *value is untouched on failure.
bool ParseUnsigned(const std::string& s, int* value) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

enum class Number { kGood, kBad, kOutOfRange };

// Whether a literal's digits, before its exponent, are other than zeros: a
// value that becomes 0 was then too small for a float.
bool HasNonzeroDigits(const std::string& s) {
  // In a hex literal e is a digit, so p marks the exponent there. "1e-50" is true at its first
  // character, while "0e5" stops at the e and is false: a real zero. Letters must already be in
  // lower case.
  const bool hex = s.find('x') != std::string::npos;
  for (char c : s) {
    if (c == (hex ? 'p' : 'e')) break;
    if ((c >= '1' && c <= '9') || (hex && c >= 'a' && c <= 'f')) return true;
  }
  return false;
}

// A float literal; infinities and NaNs are not numbers here, and a value too
// large or too small for a float is out of its range. The digits tell an
// underflow where the C library leaves errno unset, as C allows.
Number ParseFloat(const std::string& s, float* out) {
  if (s.empty()) return Number::kBad;
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it, so a stale value would otherwise
  // turn a plain 0 into an error.
  errno = 0;
  float v = std::strtof(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return Number::kBad;
  // An infinity that was spelled out is a bad number; one that came from digits, such as 1e99,
  // falls through to the range test.
  if (std::isnan(v) || (std::isinf(v) && s.find("inf") != std::string::npos)) return Number::kBad;
  // 1e-50 becomes 0 though it has a nonzero digit, so it is out of range. A tiny value that still
  // comes out nonzero is accepted, even if errno was set.
  if (std::isinf(v) || (v == 0.0f && (errno == ERANGE || HasNonzeroDigits(s))))
    return Number::kOutOfRange;
  *out = v;
  return Number::kGood;
}

// xyzw and rgba name the same four components and may be mixed. ParseWriteMask and ParseSwizzle
// rely on the -1 to refuse other letters.
int ComponentIndex(char c) {
  switch (c) {
    case 'x':
    case 'r':
      return 0;
    case 'y':
    case 'g':
      return 1;
    case 'z':
    case 'b':
      return 2;
    case 'w':
    case 'a':
      return 3;
    default:
      return -1;
  }
}

// Comments run to the end of the line.
std::string StripComment(const std::string& text) {
  size_t cut = text.find(';');
  size_t slashes = text.find("//");
  // find returns the largest size_t when it finds nothing, so this picks the earlier of the two
  // marks, or the only one.
  if (slashes < cut) cut = slashes;
  return cut == std::string::npos ? text : text.substr(0, cut);
}

// Runs on text whose comment is already cut off, so comments may hold any bytes, but statements
// only printable ASCII, tab, vertical tab and form feed.
bool IsValidText(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t' && u != '\v' && u != '\f') || u >= 0x7F) return false;
  }
  return true;
}

// ---- Registers ----

enum class Language { kBoth, kVertex, kPixel };

struct RegisterName {
  const char* prefix;
  int type;
  int fixedNumber;  // oPos, oFog and oPts take no digits: their number; -1 elsewhere
  Language language;
  bool writable, readable;
};

// In matching order: the longer output names before their one-letter prefixes.
const RegisterName kRegisterNames[] = {
    {"opos", shader::kRegRastOut, shader::kOPos, Language::kVertex, true, false},
    {"ofog", shader::kRegRastOut, shader::kOFog, Language::kVertex, true, false},
    {"opts", shader::kRegRastOut, shader::kOPts, Language::kVertex, true, false},
    {"od", shader::kRegAttrOut, -1, Language::kVertex, true, false},
    {"ot", shader::kRegTexCrdOut, -1, Language::kVertex, true, false},
    {"a", shader::kRegAddr, -1, Language::kVertex, true, false},
    {"r", shader::kRegTemp, -1, Language::kBoth, true, true},
    {"v", shader::kRegInput, -1, Language::kBoth, false, true},
    {"c", shader::kRegConst, -1, Language::kBoth, false, true},
    {"t", shader::kRegTexture, -1, Language::kPixel, true, true},
};

struct Register {
  int type = 0;
  int number = 0;
  bool relative = false;  // c[a0.x + number]
};

// The terms of a relative address, a0.x and numbers joined by '+', without
// spaces. At most one a0.x. The sum saturates far past any register file.
bool ParseAddressTerms(const std::string& inner, int* offset, bool* hasA0) {
  // Each term is at most 999999, so capping after every addition keeps the sum within an int
  // however many terms there are.
  constexpr int kHugeOffset = 1 << 24;
  if (inner.empty()) return false;
  *offset = 0;
  *hasA0 = false;
  // A stray '+' leaves an empty term, and a second a0.x falls through to ParseUnsigned; both fail.
  for (const std::string& term : Split(inner, '+')) {
    int v = 0;
    if (term == "a0.x" && !*hasA0)
      *hasA0 = true;
    else if (ParseUnsigned(term, &v))
      *offset = std::min(*offset + v, kHugeOffset);
    else
      return false;
  }
  return true;
}

// ---- Sources ----

// A source operand taken apart: -1-r0.x_bias is negate, complement, the
// register r0, swizzle x and suffix bias.
struct SourceText {
  bool negate = false, complement = false;
  std::string reg;
  bool hasSwizzle = false;
  std::string swizzle, suffix;
};

// The source modifier a suffix names, or -1.
int SuffixModifier(const std::string& suffix) {
  // Gives the plain form of a modifier; negation is applied later by SourceModifier. _dz and _db
  // mean the same modifier, as do _dw and _da.
  if (suffix == "bias") return shader::kSrcBias;
  if (suffix == "bx2") return shader::kSrcSign;
  if (suffix == "x2") return shader::kSrcX2;
  if (suffix == "dz" || suffix == "db") return shader::kSrcDz;
  if (suffix == "dw" || suffix == "da") return shader::kSrcDw;
  return -1;
}

// The result modifiers after a mnemonic: mul_x2_sat.
struct Mnemonic {
  std::string base;
  int shift = 0;
  bool saturate = false;
};

// The shift is a power of two: x8 is 3, for 2^3, and d8 is -3. No entry of the table is 0, so 0
// can mean no shift.
struct ResultShift {
  const char* name;
  int shift;
};
const ResultShift kResultShifts[] = {{"x2", 1},  {"x4", 2},  {"x8", 3},
                                     {"d2", -1}, {"d4", -2}, {"d8", -3}};

// ---- The assembler ----

struct Assembler {
  std::string name;
  bool haveVersion = false;
  bool pixel = false;
  // The digit after "1.", or -1 when the source began without a version, which makes ParseLine
  // skip the remaining lines.
  int minor = 0;
  std::vector<DWORD> tokens;
  std::vector<DWORD> constants;  // vertex shader def, as declaration tokens
  std::vector<int> lineOfWord;   // source line of each instruction token (0 elsewhere)
  std::string errors;
  int errorCount = 0;
  int line = 0;

  // fmt holds at most one %s, filled from what. Source text goes in as that argument, not as the
  // format, so a percent sign in it is printed as it stands. Long messages are cut to fit the
  // buffers. The error is only recorded here; the caller must stop by itself.
  void Error(const char* fmt, const std::string& what = std::string()) {
    if (errorCount++ >= kMaxErrors) return;
    char text[512];
    std::snprintf(text, sizeof text, fmt, what.c_str());
    char full[700];
    std::snprintf(full, sizeof full, "%s(%d): error: %s\n", name.c_str(), line, text);
    errors += full;
  }

  // Every token goes through here, which keeps tokens and lineOfWord the same length; Validate
  // relies on that to turn a word index into a line.
  void Emit(DWORD word, int lineNumber = 0) {
    tokens.push_back(word);
    lineOfWord.push_back(lineNumber);
  }

  void AssembleText(const char* src, size_t length);
  void Validate();

  bool ParseLine(const std::string& raw);
  bool ParseFirstStatement(const std::string& text);
  bool ParseVersion(const std::string& word);
  bool ParseInstruction(std::string text);
  bool ParseMnemonic(const std::string& mnemonic, Mnemonic* out);
  bool ParseResultModifier(const std::string& modifier, const std::string& mnemonic, Mnemonic* out);
  bool KnownInAnyVersion(const std::string& base) const;
  const shader::OpcodeInfo* LookUp(const std::string& base);
  bool CheckOperands(const shader::OpcodeInfo& info, const std::string& base,
                     const std::vector<std::string>& ops);
  bool ParseDef(const std::vector<std::string>& ops, DWORD dest);
  bool EmitInstruction(const shader::OpcodeInfo& info, const Mnemonic& m, bool coissue,
                       const std::vector<std::string>& ops, DWORD dest);

  bool ParseDest(const std::string& text, const shader::OpcodeInfo& info, DWORD* token);
  bool ParseWriteMask(const std::string& mask, const std::string& text, DWORD* bits);
  bool ParseSource(const std::string& text, DWORD* token);
  bool SplitSource(const std::string& input, SourceText* out);
  bool SourceModifier(const SourceText& s, const std::string& input, int* mod);
  bool ParseSwizzle(const SourceText& s, const std::string& input, DWORD* swizzle);
  bool ParseRegister(const std::string& text, bool dest, Register* out);
  bool ParseRelative(const std::string& text, Register* out);
  bool ParseNamedRegister(const std::string& text, bool dest, Register* out);
};

// A line ends at LF, at CRLF, or at a CR alone as in classic Mac OS files.
void Assembler::AssembleText(const char* src, size_t length) {
  size_t at = 0;
  // Editors on Windows may start the file with a UTF-8 byte order mark.
  if (length >= 3 && std::memcmp(src, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < length) {
    size_t end = at;
    while (end < length && src[end] != '\n' && src[end] != '\r') ++end;
    size_t next = end + 1;
    // For the characters a, CR, LF, b the line ends at index 1 and the next starts at 3. Without
    // the extra step the LF would count as a line of its own and shift the later line numbers.
    if (end + 1 < length && src[end] == '\r' && src[end + 1] == '\n') ++next;
    ++line;
    // The result is ignored: a bad line is passed over and the rest still read, so one run can
    // report several errors.
    ParseLine(std::string(src + at, end - at));
    at = next;
  }
  if (!haveVersion) {
    line = line ? line : 1;
    Error("missing version statement (vs.1.x or ps.1.x)");
  }
}

// The device's validation over the whole stream, its complaint placed on the
// line of the instruction it names.
void Assembler::Validate() {
  Emit(shader::kEndToken);
  shader::DecodedProgram decoded;
  const char* reason = nullptr;
  size_t word = 0;
  if (shader::DecodeProgram(tokens.data(), tokens.size(), pixel, &decoded, &reason, &word)) return;
  // Only version and opcode tokens carry a line. If word names another token, or lies past the
  // end, line stays at the last line read.
  if (word < lineOfWord.size() && lineOfWord[word]) line = lineOfWord[word];
  Error("%s", reason);
}

// The order matters: the comment goes first so that its bytes are not checked, and lowering comes
// before any name is matched. Messages from later steps therefore quote the source in lower case.
// Blank lines succeed, also before the version.
bool Assembler::ParseLine(const std::string& raw) {
  std::string text = StripComment(raw);
  if (!IsValidText(text)) {
    Error("invalid character in source");
    return false;
  }
  text = Lower(Trim(text));
  if (text.empty()) return true;
  if (text[0] == '#') {
    Error("preprocessor directives are not supported: '%s'", text);
    return false;
  }
  if (!haveVersion) return ParseFirstStatement(text);
  if (minor < 0) return false;  // no version: nothing below can be checked
  return ParseInstruction(text);
}

bool Assembler::ParseFirstStatement(const std::string& text) {
  if (text.compare(0, 2, "vs") == 0 || text.compare(0, 2, "ps") == 0) return ParseVersion(text);
  Error("missing version statement before '%s'", text);
  haveVersion = true;  // one such error is enough
  pixel = false;
  // ParseLine tests for this value and drops the later lines, since no opcode or register can be
  // judged without a version.
  minor = -1;
  return false;
}

bool Assembler::ParseVersion(const std::string& word) {
  // vs.1.0, vs.1.1, ps.1.0 .. ps.1.4
  const bool wellFormed = word.size() == 6 &&
                          (word.compare(0, 3, "vs.") == 0 || word.compare(0, 3, "ps.") == 0) &&
                          word[3] == '1' && word[4] == '.' && word[5] >= '0' && word[5] <= '9';
  // The form is tested first, so word[5] exists when it is read. ps.1.4 passes as 4 is not above
  // 4; vs.1.2 fails as 2 is above 1. The whole line must be the version, so an instruction after
  // it on the same line is refused.
  if (!wellFormed || word[5] - '0' > (word[0] == 'p' ? 4 : 1)) {
    Error("unsupported version '%s'", word);
    return false;
  }
  pixel = word[0] == 'p';
  minor = word[5] - '0';
  haveVersion = true;
  Emit((pixel ? shader::kPixelVersionBase : shader::kVertexVersionBase) | 0x100u |
           static_cast<DWORD>(minor),
       line);
  return true;
}

bool Assembler::ParseInstruction(std::string text) {
  bool coissue = false;
  if (text[0] == '+') {
    coissue = true;
    text = Trim(text.substr(1));
  }
  size_t space = 0;
  while (space < text.size() && !std::isspace(static_cast<unsigned char>(text[space]))) ++space;
  const std::string mnemonic = text.substr(0, space);
  if (mnemonic == "vs.1.0" || mnemonic == "vs.1.1" || mnemonic.compare(0, 3, "ps.") == 0) {
    Error("second version statement '%s'", mnemonic);
    return false;
  }
  Mnemonic m;
  if (!ParseMnemonic(mnemonic, &m)) return false;
  const shader::OpcodeInfo* info = LookUp(m.base);
  if (!info) return false;
  if (coissue && !pixel) {
    Error("co-issue '+' is only in pixel shaders");
    return false;
  }
  const std::vector<std::string> ops = SplitOperands(text.substr(space));
  // This must come before any operand is read: ParseDest, ParseDef and EmitInstruction index ops
  // without testing its size.
  if (!CheckOperands(*info, m.base, ops)) return false;
  DWORD dest = 0;
  if (info->hasDest && !ParseDest(ops[0], *info, &dest)) return false;
  if (info->opcode == shader::kDef) return ParseDef(ops, dest);
  return EmitInstruction(*info, m, coissue, ops, dest);
}

// Tries minor versions 0 to 4 for the current shader kind. Callers use it to tell an unknown name
// from one that exists only in another version.
bool Assembler::KnownInAnyVersion(const std::string& base) const {
  for (int v = 0; v <= 4; ++v)
    if (shader::FindOpcodeByName(base.c_str(), pixel, v)) return true;
  return false;
}

bool Assembler::ParseMnemonic(const std::string& mnemonic, Mnemonic* out) {
  size_t under = mnemonic.find('_');
  out->base = mnemonic.substr(0, under);
  if (under == std::string::npos) return true;
  // The base is looked up before its modifiers, so foo_x2 is reported as an unknown instruction,
  // not as a bad modifier.
  if (!KnownInAnyVersion(out->base)) {
    Error("unknown instruction '%s'", mnemonic);
    return false;
  }
  for (const std::string& modifier : Split(mnemonic.substr(under + 1), '_'))
    if (!ParseResultModifier(modifier, mnemonic, out)) return false;
  if (!pixel) {
    Error("vertex shaders take no result modifiers: '%s'", mnemonic);
    return false;
  }
  return true;
}

// Which shifts a version allows is the validator's rule; here only the names.
bool Assembler::ParseResultModifier(const std::string& modifier, const std::string& mnemonic,
                                    Mnemonic* out) {
  // A second sat fails this test, matches no shift below and ends as an unknown modifier.
  if (modifier == "sat" && !out->saturate) {
    out->saturate = true;
    return true;
  }
  for (const ResultShift& s : kResultShifts) {
    if (modifier != s.name) continue;
    if (out->shift != 0) {
      Error("two result shifts in '%s'", mnemonic);
      return false;
    }
    out->shift = s.shift;
    return true;
  }
  Error("unknown instruction modifier '%s'", mnemonic);
  return false;
}

const shader::OpcodeInfo* Assembler::LookUp(const std::string& base) {
  const shader::OpcodeInfo* info = shader::FindOpcodeByName(base.c_str(), pixel, minor);
  if (info) return info;
  if (KnownInAnyVersion(base))
    Error("instruction '%s' is not in this version", base);
  else
    Error("unknown instruction '%s'", base);
  return nullptr;
}

bool Assembler::CheckOperands(const shader::OpcodeInfo& info, const std::string& base,
                              const std::vector<std::string>& ops) {
  // def has four numbers besides what the table counts. An instruction with a destination and two
  // sources wants 1 + 2 + 0 = 3.
  size_t want = (info.hasDest ? 1 : 0) + info.sources + (info.opcode == shader::kDef ? 4 : 0);
  if (ops.size() != want) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "'%s' takes %zu operands, not %zu", base.c_str(), want,
                  ops.size());
    Error("%s", msg);
    return false;
  }
  // A trailing comma can pass the count: "mov r0," has two operands, the second empty.
  for (const std::string& o : ops) {
    if (o.empty()) {
      Error("empty operand in '%s'", base);
      return false;
    }
  }
  return true;
}

bool Assembler::ParseDef(const std::vector<std::string>& ops, DWORD dest) {
  // ops[0] is the register, already in dest, and ops[1] to ops[4] are the numbers. All four are
  // parsed before anything is stored, so a bad one leaves no partial constant.
  float v[4];
  for (int i = 0; i < 4; ++i) {
    const Number n = ParseFloat(ops[1 + i], &v[i]);
    if (n != Number::kGood) {
      Error(n == Number::kBad ? "bad number '%s'" : "'%s' is outside the range of a float",
            ops[1 + i]);
      return false;
    }
  }
  // In a vertex shader def adds nothing to tokens, so Validate does not see it; its register
  // number has been checked by ParseRegister alone.
  if (!pixel) {
    // D3DX 8 returns a vertex shader's def as declaration constants.
    constants.push_back(D3DVSD_CONST(shader::ParamNumber(dest), 1));
    for (float f : v) constants.push_back(FloatBits(f));
    return true;
  }
  // Six tokens in all: the opcode, the destination and the raw bits of the four floats, 1.0 being
  // 0x3F800000.
  Emit(shader::kDef, line);
  Emit(dest);
  for (float f : v) Emit(FloatBits(f));
  return true;
}

bool Assembler::EmitInstruction(const shader::OpcodeInfo& info, const Mnemonic& m, bool coissue,
                                const std::vector<std::string>& ops, DWORD dest) {
  if (info.hasDest) {
    // Saturate is bit 20 and the shift a signed 4-bit field from bit 24: _x2_sat adds 0x01100000,
    // and _d2 has -1 & 0xF = 0xF, adding 0x0F000000.
    dest |= (m.saturate ? 1u : 0u) << 20 | (static_cast<DWORD>(m.shift) & 0xF) << 24;
  } else if (m.saturate || m.shift) {
    Error("'%s' takes no result modifier", m.base);
    return false;
  }
  // Room for three sources: no entry of the opcode table may have more.
  DWORD sources[3];
  // The sources are parsed before the first Emit, so a failed line leaves no half instruction in
  // the stream.
  for (int i = 0; i < info.sources; ++i)
    if (!ParseSource(ops[(info.hasDest ? 1 : 0) + i], &sources[i])) return false;
  Emit(info.opcode | (coissue ? shader::kCoissueBit : 0), line);
  if (info.hasDest) Emit(dest);
  for (int i = 0; i < info.sources; ++i) Emit(sources[i]);
  return true;
}

bool Assembler::ParseDest(const std::string& text, const shader::OpcodeInfo& info, DWORD* token) {
  const size_t dot = text.find('.');
  // def writes a constant, which no instruction can.
  const bool isDef = info.opcode == shader::kDef;
  Register reg;
  // The register table marks constants as readable but not writable, so def asks for a readable
  // register and then tests the type itself.
  if (!ParseRegister(Trim(text.substr(0, dot)), !isDef, &reg)) return false;
  if (reg.relative) {
    Error("constants cannot be written: '%s'", text);
    return false;
  }
  if (isDef && reg.type != shader::kRegConst) {
    Error("def needs a constant register, not '%s'", text);
    return false;
  }
  // Without a mask all four components are written. ".xz" gives 1 | 4 = 5, so the token gets
  // 0x50000.
  DWORD bits = 0xF;
  if (dot != std::string::npos && !ParseWriteMask(text.substr(dot + 1), text, &bits)) return false;
  *token = shader::MakeParam(reg.type, reg.number) | bits << 16;
  return true;
}

// Components in order, each at most once.
bool Assembler::ParseWriteMask(const std::string& mask, const std::string& text, DWORD* bits) {
  *bits = 0;
  // Starting at -1 lets x, which is 0, come first. "xz" passes with 0 then 2; "zx" fails because 0
  // is not above 2, and "xx" because 0 repeats.
  int last = -1;
  for (char c : mask) {
    int k = ComponentIndex(c);
    if (k <= last) {  // also a letter that names no component
      Error("bad write mask '%s'", text);
      return false;
    }
    *bits |= 1u << k;
    last = k;
  }
  if (*bits == 0) {
    Error("bad write mask '%s'", text);
    return false;
  }
  return true;
}

// SplitSource only cuts the text apart; the three calls after it judge the register, the modifier
// and the selector in turn. The token takes the swizzle from bit 16 and the modifier from bit 24.
bool Assembler::ParseSource(const std::string& text, DWORD* token) {
  SourceText s;
  if (!SplitSource(text, &s)) return false;
  Register reg;
  if (!ParseRegister(Trim(s.reg), false, &reg)) return false;
  int mod = shader::kSrcNone;
  if (!SourceModifier(s, text, &mod)) return false;
  DWORD swizzle = shader::kIdentitySwizzle;
  if (!ParseSwizzle(s, text, &swizzle)) return false;
  *token = shader::MakeParam(reg.type, reg.number) | swizzle << 16 | static_cast<DWORD>(mod) << 24 |
           (reg.relative ? shader::kRelativeBit : 0);
  return true;
}

// Takes the text apart from the outside in. "-r0_bias.x" loses the '-', then ".x" as the selector,
// then "_bias" as the suffix, and leaves r0. In "r0.x_bias" the selector is first "x_bias" and is
// cut again at its underscore.
bool Assembler::SplitSource(const std::string& input, SourceText* out) {
  std::string s = input;
  if (!s.empty() && s[0] == '-') {
    out->negate = true;
    s = Trim(s.substr(1));
  }
  // The complement is written 1-r0, or spaced as 1 - r0.
  if (!s.empty() && s[0] == '1') {
    std::string rest = Trim(s.substr(1));
    if (!rest.empty() && rest[0] == '-') {
      out->complement = true;
      s = Trim(rest.substr(1));
    }
  }
  // The selector follows the last '.' outside brackets; suffix modifiers
  // (_bias, _bx2, _x2, _dz, _dw) come before or after it.
  const size_t bracket = s.rfind(']');
  const size_t dot = s.rfind('.');
  // In "c[a0.x]" the last dot lies before the closing bracket and belongs to the address, so there
  // is no selector; in "c[a0.x+3].y" it lies after it.
  if (dot != std::string::npos && (bracket == std::string::npos || dot > bracket)) {
    out->hasSwizzle = true;
    out->swizzle = s.substr(dot + 1);
    s = s.substr(0, dot);
  }
  size_t under = out->swizzle.find('_');
  if (under != std::string::npos) {
    out->suffix = out->swizzle.substr(under + 1);
    out->swizzle = out->swizzle.substr(0, under);
  }
  under = s.find('_', bracket == std::string::npos ? 0 : bracket);
  if (under != std::string::npos) {
    if (!out->suffix.empty()) {
      Error("bad source modifier '%s'", input);
      return false;
    }
    out->suffix = s.substr(under + 1);
    s = s.substr(0, under);
  }
  out->reg = s;
  return true;
}

bool Assembler::SourceModifier(const SourceText& s, const std::string& input, int* mod) {
  if (s.suffix.empty()) {
    if (s.complement && s.negate) {
      Error("bad source modifier '%s'", input);
      return false;
    }
    *mod = s.complement ? shader::kSrcComp : (s.negate ? shader::kSrcNeg : shader::kSrcNone);
  } else {
    // The negated form of a modifier is its value plus 1, so -r0_bias becomes kSrcBias + 1. That
    // is used for bias, bx2 and x2; a negated dz or dw is refused, and so is a complement with any
    // suffix.
    const int base = SuffixModifier(s.suffix);
    if (base < 0 || s.complement ||
        (s.negate && (base == shader::kSrcDz || base == shader::kSrcDw))) {
      Error("bad source modifier '%s'", input);
      return false;
    }
    *mod = s.negate ? base + 1 : base;
  }
  if (!pixel && *mod != shader::kSrcNone && *mod != shader::kSrcNeg) {
    Error("vertex shaders only negate sources: '%s'", input);
    return false;
  }
  return true;
}

// One to four components; a short selector repeats its last.
bool Assembler::ParseSwizzle(const SourceText& s, const std::string& input, DWORD* swizzle) {
  if (!s.hasSwizzle) return true;
  const std::string& w = s.swizzle;
  // The test for an empty selector, as in "r0.", also guards size() - 1 in the loop, which would
  // wrap.
  if (w.empty() || w.size() > 4) {
    Error("bad swizzle '%s'", input);
    return false;
  }
  *swizzle = 0;
  for (size_t c = 0; c < 4; ++c) {
    // Two bits per component, the first one lowest. "xy" becomes x, y, y, y: 0 | 1 << 2 | 1 << 4 |
    // 1 << 6 = 0x54.
    int k = ComponentIndex(w[c < w.size() ? c : w.size() - 1]);
    if (k < 0) {
      Error("bad swizzle '%s'", input);
      return false;
    }
    *swizzle |= static_cast<DWORD>(k) << (2 * c);
  }
  return true;
}

bool Assembler::ParseRegister(const std::string& text, bool dest, Register* out) {
  if (text.empty()) {
    Error("missing register");
    return false;
  }
  if (text.compare(0, 2, "c[") == 0) return ParseRelative(text, out);
  return ParseNamedRegister(text, dest, out);
}

// c[a0.x + n], c[n + a0.x], c[a0.x], c[n]
bool Assembler::ParseRelative(const std::string& text, Register* out) {
  std::string inner;
  // The text starts with "c[", so a closing bracket makes it at least 3 long and size() - 3 cannot
  // wrap. Without the bracket inner stays empty, which ParseAddressTerms refuses.
  if (text.back() == ']') {
    for (char c : text.substr(2, text.size() - 3))
      if (!std::isspace(static_cast<unsigned char>(c))) inner += c;
  }
  int offset = 0;
  bool hasA0 = false;
  if (!ParseAddressTerms(inner, &offset, &hasA0)) {
    Error("bad relative address '%s'", text);
    return false;
  }
  if (hasA0 && (pixel || minor < 1)) {
    Error("relative addressing needs vs.1.1: '%s'", text);
    return false;
  }
  // Only the fixed part can be checked, since a0.x gets its value when the shader runs.
  if (offset >= shader::RegisterCount(pixel, minor, shader::kRegConst)) {
    Error("constant out of range '%s'", text);
    return false;
  }
  out->type = shader::kRegConst;
  out->number = offset;
  out->relative = hasA0;
  return true;
}

bool Assembler::ParseNamedRegister(const std::string& text, bool dest, Register* out) {
  const Language other = pixel ? Language::kVertex : Language::kPixel;
  // The first prefix that matches decides. "od1" passes over opos, ofog and opts, matches od and
  // yields number 1.
  for (const RegisterName& n : kRegisterNames) {
    const size_t len = std::strlen(n.prefix);
    if (text.compare(0, len, n.prefix) != 0) continue;
    int number = n.fixedNumber;
    const std::string digits = text.substr(len);
    // A name of the other language, missing or extra characters ("opos1") and a number past the
    // register file all leave the loop for the unknown register error.
    if (n.language == other || (number < 0 ? !ParseUnsigned(digits, &number) : !digits.empty()) ||
        number >= shader::RegisterCount(pixel, minor, n.type))
      break;
    if (dest ? !n.writable : !n.readable) {
      Error(dest ? "register '%s' cannot be written" : "register '%s' cannot be read", text);
      return false;
    }
    out->type = n.type;
    out->number = number;
    return true;
  }
  Error("unknown register '%s'", text);
  return false;
}

// ---- Results ----

HRESULT Store(const void* data, size_t bytes, LPD3DXBUFFER* out) {
  LPD3DXBUFFER buffer = nullptr;
  HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(bytes), &buffer);
  if (FAILED(hr)) return hr;
  // An empty vector may give a null pointer, which memcpy must not be handed even for 0 bytes.
  if (bytes) std::memcpy(buffer->GetBufferPointer(), data, bytes);
  *out = buffer;
  return S_OK;
}

HRESULT StoreWords(const std::vector<DWORD>& words, LPD3DXBUFFER* out) {
  return Store(words.data(), words.size() * sizeof(DWORD), out);
}

void ReportFailure(const std::string& message, LPD3DXBUFFER* ppCompilationErrors) {
  PlatformDiagnostic("%s", message.c_str());
  // The stored text includes its terminating zero. A failure to store it is ignored: the caller
  // still returns the error that led here.
  if (ppCompilationErrors) Store(message.c_str(), message.size() + 1, ppCompilationErrors);
}

// Assembles source text under a display name used in the messages.
HRESULT Assemble(const std::string& name, const char* src, size_t length, LPD3DXBUFFER* ppConstants,
                 LPD3DXBUFFER* ppCompiledShader, LPD3DXBUFFER* ppCompilationErrors) {
  Assembler a;
  a.name = name;
  a.AssembleText(src, length);
  // A line with an error adds no tokens, so validating the rest could raise complaints that only
  // follow from the gap.
  if (a.errorCount == 0) a.Validate();
  if (a.errorCount > kMaxErrors) {
    char more[160];
    std::snprintf(more, sizeof more, "%s: error: %d more errors not shown\n", name.c_str(),
                  a.errorCount - kMaxErrors);
    a.errors += more;
  }
  if (a.errorCount) {
    ReportFailure(a.errors, ppCompilationErrors);
    return D3DXERR_INVALIDDATA;
  }
  HRESULT hr = StoreWords(a.tokens, ppCompiledShader);
  if (FAILED(hr)) return hr;
  // With no def in a vertex shader, or no constants wanted, that output stays null as the entry
  // point set it.
  if (ppConstants && !a.constants.empty()) {
    hr = StoreWords(a.constants, ppConstants);
    // Both outputs or neither: the shader stored above is given back.
    if (FAILED(hr)) {
      (*ppCompiledShader)->Release();
      *ppCompiledShader = nullptr;
      return hr;
    }
  }
  return S_OK;
}

// ---- Files ----

// Shader sources are a few kilobytes; anything past this is not one.
constexpr size_t kMaxSourceBytes = 1 << 20;

struct FileError {
  HRESULT hr;
  std::string message;  // after "name: error: "
};

bool ReadSourceFile(const char* path, std::string* text, FileError* error) {
  FileReadResult read = ReadRegularFile(path, kMaxSourceBytes, text);
  switch (read.error) {
    case FileReadError::kNone: return true;
    case FileReadError::kTooLarge:
      *error = {D3DXERR_INVALIDDATA, "file larger than 1 MB, not a shader source"};
      return false;
    case FileReadError::kNoMemory: *error = {E_OUTOFMEMORY, read.message}; return false;
    default: *error = {E_FAIL, read.message}; return false;
  }
}

// Runs before the arguments are checked, so even a refused call leaves its outputs null.
void ClearOutputs(LPD3DXBUFFER* a, LPD3DXBUFFER* b, LPD3DXBUFFER* c) {
  if (a) *a = nullptr;
  if (b) *b = nullptr;
  if (c) *c = nullptr;
}

HRESULT AssembleFile(const char* path, LPD3DXBUFFER* ppConstants, LPD3DXBUFFER* ppCompiledShader,
                     LPD3DXBUFFER* ppCompilationErrors) {
  std::string text;
  FileError error;
  if (!ReadSourceFile(path, &text, &error)) {
    ReportFailure(std::string(path) + ": error: " + error.message + "\n", ppCompilationErrors);
    return error.hr;
  }
  // Messages name the file as given, without its directories.
  const char* base = std::strrchr(path, '/');
  return Assemble(base ? base + 1 : path, text.data(), text.size(), ppConstants, ppCompiledShader,
                  ppCompilationErrors);
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCVOID pSrcData, UINT SrcDataLen, DWORD Flags,
                                  LPD3DXBUFFER* ppConstants, LPD3DXBUFFER* ppCompiledShader,
                                  LPD3DXBUFFER* ppCompilationErrors) {
  (void)Flags;  // debug information and validation switches change nothing here
  ClearOutputs(ppConstants, ppCompiledShader, ppCompilationErrors);
  // A null source is accepted with length 0; it then fails in Assemble as a source without a
  // version.
  if (!ppCompiledShader || (!pSrcData && SrcDataLen)) return D3DERR_INVALIDCALL;
  // The strings and vectors used below throw when memory runs out, and the caller expects a result
  // code, not an exception.
  try {
    return Assemble("(memory)", static_cast<const char*>(pSrcData), SrcDataLen, ppConstants,
                    ppCompiledShader, ppCompilationErrors);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The file is read whole before assembly, and a read error and a syntax error reach the caller
// through the same message buffer.
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, DWORD Flags, LPD3DXBUFFER* ppConstants,
                                           LPD3DXBUFFER* ppCompiledShader,
                                           LPD3DXBUFFER* ppCompilationErrors) {
  (void)Flags;
  ClearOutputs(ppConstants, ppCompiledShader, ppCompilationErrors);
  if (!ppCompiledShader || !pSrcFile) return D3DERR_INVALIDCALL;
  try {
    return AssembleFile(pSrcFile, ppConstants, ppCompiledShader, ppCompilationErrors);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
