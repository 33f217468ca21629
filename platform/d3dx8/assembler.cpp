// The shader assembler: vs.1.0/1.1 and ps.1.0 to 1.4 source text to token
// streams. Syntax errors are found here, line by line; the version's limits
// (instruction counts, read ports, ordering) by the same validator the device
// runs, mapped back to the line that produced the offending instruction.
#include <d3dx8.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../shader/tokens.h"
#include "../common/diagnostics.h"

namespace {

using shader::Operand;

constexpr int kMaxErrors = 50;

struct Assembler {
  const char* name;
  bool haveVersion = false;
  bool pixel = false;
  int minor = 0;
  std::vector<DWORD> tokens;
  std::vector<DWORD> constants;  // vertex shader def, as declaration tokens
  std::vector<int> lineOfWord;   // source line of each instruction token (0 elsewhere)
  std::string errors;
  int errorCount = 0;
  int line = 0;

  void Error(const char* fmt, const std::string& what = std::string()) {
    if (errorCount++ >= kMaxErrors) return;
    char text[512];
    std::snprintf(text, sizeof text, fmt, what.c_str());
    char full[700];
    std::snprintf(full, sizeof full, "%s(%d): error: %s\n", name, line, text);
    errors += full;
  }

  void Emit(DWORD word, int lineNumber = 0) {
    tokens.push_back(word);
    lineOfWord.push_back(lineNumber);
  }

  bool ParseLine(std::string text);
  bool ParseVersion(const std::string& word);
  bool ParseDest(const std::string& text, const shader::OpcodeInfo& info, DWORD* token);
  bool ParseSource(const std::string& text, DWORD* token);
  bool ParseRegister(const std::string& text, bool dest, int* type, int* number, bool* relative);
};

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

bool Assembler::ParseVersion(const std::string& word) {
  // vs.1.0, vs.1.1, ps.1.0 .. ps.1.4
  if (word.size() == 6 && (word.compare(0, 3, "vs.") == 0 || word.compare(0, 3, "ps.") == 0) &&
      word[3] == '1' && word[4] == '.' && word[5] >= '0' && word[5] <= '9') {
    pixel = word[0] == 'p';
    minor = word[5] - '0';
    if (minor > (pixel ? 4 : 1)) {
      Error("unsupported version '%s'", word);
      return false;
    }
    haveVersion = true;
    Emit((pixel ? shader::kPixelVersionBase : shader::kVertexVersionBase) | 0x100u |
             static_cast<DWORD>(minor),
         line);
    return true;
  }
  Error("unsupported version '%s'", word);
  return false;
}

bool Assembler::ParseRegister(const std::string& text, bool dest, int* type, int* number,
                              bool* relative) {
  *relative = false;
  std::string s = text;
  if (s.empty()) {
    Error("missing register");
    return false;
  }
  // c[a0.x + n], c[n + a0.x], c[a0.x]
  if (s[0] == 'c' && s.size() > 1 && s[1] == '[') {
    if (s.back() != ']') {
      Error("bad relative address '%s'", text);
      return false;
    }
    std::string inner;
    for (char c : s.substr(2, s.size() - 3))
      if (!std::isspace(static_cast<unsigned char>(c))) inner += c;
    int n = 0;
    bool hasA0 = false, ok = true;
    size_t at = 0;
    while (at < inner.size() && ok) {
      size_t plus = inner.find('+', at);
      std::string term =
          inner.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
      if (term == "a0.x") {
        ok = !hasA0;
        hasA0 = true;
      } else {
        int v = 0;
        ok = ParseUnsigned(term, &v);
        n += v;
      }
      if (plus == std::string::npos) break;
      at = plus + 1;
      if (at >= inner.size()) ok = false;
    }
    if (!ok || inner.empty()) {
      Error("bad relative address '%s'", text);
      return false;
    }
    if (hasA0 && (pixel || minor < 1)) {
      Error("relative addressing needs vs.1.1: '%s'", text);
      return false;
    }
    if (n >= 96) {
      Error("constant out of range '%s'", text);
      return false;
    }
    *type = shader::kRegConst;
    *number = n;
    *relative = hasA0;
    return true;
  }
  struct Named {
    const char* prefix;
    int type;
    int limitVs, limitPs;  // registers that exist; 0 when none
    bool writable, readable;
  };
  const int psTemps = minor >= 4 ? 6 : 2;
  const int psTex = minor >= 4 ? 6 : 4;
  const Named kNames[] = {
      {"opos", shader::kRegRastOut, 1, 0, true, false},
      {"ofog", shader::kRegRastOut, 1, 0, true, false},
      {"opts", shader::kRegRastOut, 1, 0, true, false},
      {"od", shader::kRegAttrOut, 2, 0, true, false},
      {"ot", shader::kRegTexCrdOut, 8, 0, true, false},
      {"a", shader::kRegAddr, minor >= 1 ? 1 : 0, 0, true, false},
      {"r", shader::kRegTemp, 12, psTemps, true, true},
      {"v", shader::kRegInput, 16, 2, false, true},
      {"c", shader::kRegConst, 96, 8, false, true},
      {"t", shader::kRegTexture, 0, psTex, true, true},
  };
  for (const Named& n : kNames) {
    size_t len = std::strlen(n.prefix);
    if (s.compare(0, len, n.prefix) != 0) continue;
    int limit = pixel ? n.limitPs : n.limitVs;
    std::string digits = s.substr(len);
    int value = 0;
    if (n.type == shader::kRegRastOut) {
      if (!digits.empty()) break;
      value = std::strcmp(n.prefix, "opos") == 0 ? 0 : (std::strcmp(n.prefix, "ofog") == 0 ? 1 : 2);
    } else if (!ParseUnsigned(digits, &value)) {
      break;
    }
    if (limit == 0 || (n.type != shader::kRegRastOut && value >= limit)) {
      Error("unknown register '%s'", text);
      return false;
    }
    if (dest && !n.writable) {
      Error("register '%s' cannot be written", text);
      return false;
    }
    if (!dest && !n.readable) {
      Error("register '%s' cannot be read", text);
      return false;
    }
    *type = n.type;
    *number = value;
    return true;
  }
  Error("unknown register '%s'", text);
  return false;
}

bool Assembler::ParseDest(const std::string& text, const shader::OpcodeInfo& info, DWORD* token) {
  std::string reg = text, mask;
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    reg = text.substr(0, dot);
    mask = text.substr(dot + 1);
  }
  int type, number;
  bool relative;
  // def writes a constant, which no instruction can.
  bool isDef = info.opcode == shader::kDef;
  if (!ParseRegister(Trim(reg), !isDef, &type, &number, &relative)) return false;
  if (relative) {
    Error("constants cannot be written: '%s'", text);
    return false;
  }
  if (info.opcode == shader::kDef) {
    if (type != shader::kRegConst) {
      Error("def needs a constant register, not '%s'", text);
      return false;
    }
  }
  DWORD bits = 0;
  if (dot == std::string::npos) {
    bits = 0xF;
  } else {
    int last = -1;
    for (char c : mask) {
      int k = ComponentIndex(c);
      if (k <= last) {
        Error("bad write mask '%s'", text);
        return false;
      }
      bits |= 1u << k;
      last = k;
    }
    if (bits == 0) {
      Error("bad write mask '%s'", text);
      return false;
    }
  }
  *token = shader::MakeParam(type, number) | bits << 16;
  return true;
}

bool Assembler::ParseSource(const std::string& input, DWORD* token) {
  std::string s = input;
  bool negate = false, complement = false;
  if (!s.empty() && s[0] == '-') {
    negate = true;
    s = Trim(s.substr(1));
  }
  if (s.size() >= 2 && s[0] == '1' && s[1] == '-') {
    complement = true;
    s = Trim(s.substr(2));
  }
  // Split off the selector (after the last '.' outside brackets) and the
  // suffix modifiers (_bias, _bx2, _x2, _dz, _dw), in either order.
  std::string swizzle, suffix;
  size_t bracket = s.rfind(']');
  size_t dot = s.rfind('.');
  if (dot != std::string::npos && (bracket == std::string::npos || dot > bracket)) {
    swizzle = s.substr(dot + 1);
    s = s.substr(0, dot);
  }
  size_t under = swizzle.find('_');
  if (under != std::string::npos) {
    suffix = swizzle.substr(under + 1);
    swizzle = swizzle.substr(0, under);
  }
  size_t start = bracket == std::string::npos ? 0 : bracket;
  under = s.find('_', start);
  if (under != std::string::npos) {
    if (!suffix.empty()) {
      Error("bad source modifier '%s'", input);
      return false;
    }
    suffix = s.substr(under + 1);
    s = s.substr(0, under);
  }
  int type, number;
  bool relative;
  if (!ParseRegister(Trim(s), false, &type, &number, &relative)) return false;
  int mod = shader::kSrcNone;
  if (suffix.empty()) {
    mod = complement ? shader::kSrcComp : (negate ? shader::kSrcNeg : shader::kSrcNone);
    if (complement && negate) {
      Error("bad source modifier '%s'", input);
      return false;
    }
  } else {
    int base;
    if (suffix == "bias")
      base = shader::kSrcBias;
    else if (suffix == "bx2")
      base = shader::kSrcSign;
    else if (suffix == "x2")
      base = shader::kSrcX2;
    else if (suffix == "dz" || suffix == "db")
      base = shader::kSrcDz;
    else if (suffix == "dw" || suffix == "da")
      base = shader::kSrcDw;
    else {
      Error("bad source modifier '%s'", input);
      return false;
    }
    if (complement || (negate && (base == shader::kSrcDz || base == shader::kSrcDw))) {
      Error("bad source modifier '%s'", input);
      return false;
    }
    mod = negate ? base + 1 : base;
  }
  if (!pixel && mod != shader::kSrcNone && mod != shader::kSrcNeg) {
    Error("vertex shaders only negate sources: '%s'", input);
    return false;
  }
  DWORD swz = shader::kIdentitySwizzle;
  if (dot != std::string::npos && (bracket == std::string::npos || dot > bracket)) {
    if (swizzle.empty() || swizzle.size() > 4) {
      Error("bad swizzle '%s'", input);
      return false;
    }
    swz = 0;
    int k = 0;
    for (int c = 0; c < 4; ++c) {
      char ch = swizzle[c < static_cast<int>(swizzle.size()) ? c : swizzle.size() - 1];
      k = ComponentIndex(ch);
      if (k < 0) {
        Error("bad swizzle '%s'", input);
        return false;
      }
      swz |= static_cast<DWORD>(k) << (2 * c);
    }
  }
  *token = shader::MakeParam(type, number) | swz << 16 | static_cast<DWORD>(mod) << 24 |
           (relative ? shader::kRelativeBit : 0);
  return true;
}

bool ParseFloat(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  float v = std::strtof(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

// Splits the operand list on commas (a relative address has none inside).
std::vector<std::string> SplitOperands(const std::string& s) {
  std::vector<std::string> out;
  if (Trim(s).empty()) return out;
  size_t at = 0;
  while (true) {
    size_t comma = s.find(',', at);
    out.push_back(Trim(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

bool Assembler::ParseLine(std::string text) {
  // Comments run to the end of the line.
  size_t cut = text.find(';');
  size_t slashes = text.find("//");
  if (slashes < cut) cut = slashes;
  if (cut != std::string::npos) text = text.substr(0, cut);
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\r' && u != '\v' && u != '\f') {
      Error("invalid character in source");
      return false;
    }
    if (u >= 0x7F) {
      Error("invalid character in source");
      return false;
    }
  }
  text = Lower(Trim(text));
  if (text.empty()) return true;
  if (text[0] == '#') {
    Error("preprocessor directives are not supported: '%s'", text);
    return false;
  }
  if (!haveVersion) {
    if (text.compare(0, 2, "vs") == 0 || text.compare(0, 2, "ps") == 0) return ParseVersion(text);
    Error("missing version statement before '%s'", text);
    haveVersion = true;  // one such error is enough
    pixel = false;
    minor = -1;
    return false;
  }
  if (minor < 0) return false;  // no version: nothing below can be checked
  bool coissue = false;
  if (text[0] == '+') {
    coissue = true;
    text = Trim(text.substr(1));
  }
  size_t space = 0;
  while (space < text.size() && !std::isspace(static_cast<unsigned char>(text[space]))) ++space;
  std::string mnemonic = text.substr(0, space);
  std::string rest = text.substr(space);
  if (mnemonic == "vs.1.0" || mnemonic == "vs.1.1" || mnemonic.compare(0, 3, "ps.") == 0) {
    Error("second version statement '%s'", mnemonic);
    return false;
  }
  // Result modifiers are suffixes of the mnemonic: mul_x2_sat.
  int shift = 0;
  bool saturate = false;
  std::string base = mnemonic;
  size_t under = mnemonic.find('_');
  if (under != std::string::npos) {
    base = mnemonic.substr(0, under);
    bool known = false;
    for (int v = 0; v <= 4; ++v) known = known || shader::FindOpcodeByName(base.c_str(), pixel, v);
    if (!known) {
      Error("unknown instruction '%s'", mnemonic);
      return false;
    }
    std::string mods = mnemonic.substr(under);
    size_t at = 0;
    while (at < mods.size()) {
      size_t next = mods.find('_', at + 1);
      std::string m =
          mods.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      int s = 0;
      if (m == "sat" && !saturate)
        saturate = true;
      else if (m == "x2")
        s = 1;
      else if (m == "x4")
        s = 2;
      else if (m == "x8")
        s = 3;
      else if (m == "d2")
        s = -1;
      else if (m == "d4")
        s = -2;
      else if (m == "d8")
        s = -3;
      else {
        Error("unknown instruction modifier '%s'", mnemonic);
        return false;
      }
      if (s != 0) {
        if (shift != 0) {
          Error("two result shifts in '%s'", mnemonic);
          return false;
        }
        shift = s;
      }
      if (next == std::string::npos) break;
      at = next;
    }
    if (!pixel) {
      Error("vertex shaders take no result modifiers: '%s'", mnemonic);
      return false;
    }
  }
  const shader::OpcodeInfo* info = shader::FindOpcodeByName(base.c_str(), pixel, minor);
  if (!info) {
    bool inOther = false;
    for (int v = 0; v <= 4; ++v)
      inOther = inOther || shader::FindOpcodeByName(base.c_str(), pixel, v);
    if (inOther)
      Error("instruction '%s' is not in this version", base);
    else
      Error("unknown instruction '%s'", base);
    return false;
  }
  if (coissue && !pixel) {
    Error("co-issue '+' is only in pixel shaders");
    return false;
  }
  std::vector<std::string> ops = SplitOperands(rest);
  size_t want = (info->hasDest ? 1 : 0) + info->sources + (info->opcode == shader::kDef ? 4 : 0);
  if (ops.size() != want) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "'%s' takes %zu operands, not %zu", base.c_str(), want,
                  ops.size());
    Error("%s", msg);
    return false;
  }
  for (const std::string& o : ops) {
    if (o.empty()) {
      Error("empty operand in '%s'", base);
      return false;
    }
  }
  DWORD dest = 0;
  if (info->hasDest && !ParseDest(ops[0], *info, &dest)) return false;
  if (info->opcode == shader::kDef) {
    float v[4];
    for (int i = 0; i < 4; ++i) {
      if (!ParseFloat(ops[1 + i], &v[i])) {
        Error("bad number '%s'", ops[1 + i]);
        return false;
      }
    }
    int reg = static_cast<int>(dest & 0x7FF);
    if (!pixel) {
      // D3DX 8 returns a vertex shader's def as declaration constants.
      constants.push_back(D3DVSD_CONST(reg, 1));
      for (float f : v) {
        DWORD w;
        std::memcpy(&w, &f, 4);
        constants.push_back(w);
      }
      return true;
    }
    Emit(shader::kDef, line);
    Emit(dest);
    for (float f : v) {
      DWORD w;
      std::memcpy(&w, &f, 4);
      Emit(w);
    }
    return true;
  }
  if (info->hasDest) {
    dest |= (saturate ? 1u : 0u) << 20 | (static_cast<DWORD>(shift) & 0xF) << 24;
  } else if (saturate || shift) {
    Error("'%s' takes no result modifier", base);
    return false;
  }
  std::vector<DWORD> sources;
  for (int i = 0; i < info->sources; ++i) {
    DWORD s;
    if (!ParseSource(ops[(info->hasDest ? 1 : 0) + i], &s)) return false;
    sources.push_back(s);
  }
  Emit(info->opcode | (coissue ? shader::kCoissueBit : 0), line);
  if (info->hasDest) Emit(dest);
  for (DWORD s : sources) Emit(s);
  return true;
}

HRESULT Store(const std::vector<DWORD>& words, LPD3DXBUFFER* out) {
  LPD3DXBUFFER buffer = nullptr;
  HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(words.size() * sizeof(DWORD)), &buffer);
  if (FAILED(hr)) return hr;
  if (!words.empty()) std::memcpy(buffer->GetBufferPointer(), words.data(), words.size() * 4);
  *out = buffer;
  return S_OK;
}

HRESULT StoreText(const std::string& text, LPD3DXBUFFER* out) {
  LPD3DXBUFFER buffer = nullptr;
  HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(text.size() + 1), &buffer);
  if (FAILED(hr)) return hr;
  std::memcpy(buffer->GetBufferPointer(), text.c_str(), text.size() + 1);
  *out = buffer;
  return S_OK;
}

}  // namespace

namespace d3dx8 {

// Assembles source text under a display name used in the messages.
HRESULT AssembleNamed(const char* name, const char* src, size_t length, LPD3DXBUFFER* ppConstants,
                      LPD3DXBUFFER* ppCompiledShader, LPD3DXBUFFER* ppCompilationErrors,
                      std::string* errorsOut) {
  Assembler a;
  a.name = name;
  size_t at = 0;
  // Editors on Windows may start the file with a UTF-8 byte order mark.
  if (length >= 3 && std::memcmp(src, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < length) {
    size_t end = at;
    while (end < length && src[end] != '\n') ++end;
    ++a.line;
    std::string text(src + at, end - at);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    a.ParseLine(text);
    at = end + 1;
  }
  if (!a.haveVersion) {
    a.line = a.line ? a.line : 1;
    a.Error("missing version statement (vs.1.x or ps.1.x)");
  }
  if (a.errorCount == 0) {
    a.Emit(shader::kEndToken);
    shader::DecodedProgram decoded;
    const char* reason = nullptr;
    size_t word = 0;
    if (!shader::DecodeProgram(a.tokens.data(), a.tokens.size(), a.pixel, &decoded, &reason,
                               &word)) {
      a.line = word < a.lineOfWord.size() && a.lineOfWord[word] ? a.lineOfWord[word] : a.line;
      a.Error("%s", reason);
    } else {
      shader::FreeDecoded(&decoded);
    }
  }
  if (a.errorCount > kMaxErrors) {
    char more[160];
    std::snprintf(more, sizeof more, "%s: error: %d more errors not shown\n", name,
                  a.errorCount - kMaxErrors);
    a.errors += more;
  }
  if (a.errorCount) {
    PlatformDiagnostic("%s", a.errors.c_str());
    if (ppCompilationErrors) StoreText(a.errors, ppCompilationErrors);
    if (errorsOut) *errorsOut = a.errors;
    return D3DXERR_INVALIDDATA;
  }
  HRESULT hr = Store(a.tokens, ppCompiledShader);
  if (FAILED(hr)) return hr;
  if (ppConstants && !a.constants.empty()) {
    hr = Store(a.constants, ppConstants);
    if (FAILED(hr)) {
      (*ppCompiledShader)->Release();
      *ppCompiledShader = nullptr;
      return hr;
    }
  }
  return S_OK;
}

}  // namespace d3dx8

namespace {

void ClearOutputs(LPD3DXBUFFER* a, LPD3DXBUFFER* b, LPD3DXBUFFER* c) {
  if (a) *a = nullptr;
  if (b) *b = nullptr;
  if (c) *c = nullptr;
}

void ReportFailure(const char* message, LPD3DXBUFFER* ppCompilationErrors) {
  PlatformDiagnostic("%s", message);
  if (ppCompilationErrors) StoreText(message, ppCompilationErrors);
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCVOID pSrcData, UINT SrcDataLen, DWORD Flags,
                                  LPD3DXBUFFER* ppConstants, LPD3DXBUFFER* ppCompiledShader,
                                  LPD3DXBUFFER* ppCompilationErrors) {
  (void)Flags;  // debug information and validation switches change nothing here
  ClearOutputs(ppConstants, ppCompiledShader, ppCompilationErrors);
  if (!ppCompiledShader || (!pSrcData && SrcDataLen)) return D3DERR_INVALIDCALL;
  return d3dx8::AssembleNamed("(memory)", static_cast<const char*>(pSrcData), SrcDataLen,
                              ppConstants, ppCompiledShader, ppCompilationErrors, nullptr);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, DWORD Flags, LPD3DXBUFFER* ppConstants,
                                           LPD3DXBUFFER* ppCompiledShader,
                                           LPD3DXBUFFER* ppCompilationErrors) {
  (void)Flags;
  ClearOutputs(ppConstants, ppCompiledShader, ppCompilationErrors);
  if (!ppCompiledShader || !pSrcFile) return D3DERR_INVALIDCALL;
  // Shader sources are a few kilobytes; anything past this is not one.
  constexpr long kMaxSourceBytes = 1 << 20;
  std::string message;
  FILE* f = std::fopen(pSrcFile, "rb");
  if (!f) {
    message = std::string(pSrcFile) + ": error: cannot open file\n";
    ReportFailure(message.c_str(), ppCompilationErrors);
    return E_FAIL;
  }
  std::string text;
  bool tooBig = false, readError = false;
  char chunk[8192];
  while (true) {
    size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n == 0) {
      readError = std::ferror(f) != 0;
      break;
    }
    if (text.size() + n > static_cast<size_t>(kMaxSourceBytes)) {
      tooBig = true;
      break;
    }
    text.append(chunk, n);
  }
  std::fclose(f);
  if (tooBig || readError) {
    message =
        std::string(pSrcFile) + (tooBig ? ": error: file larger than 1 MB, not a shader source\n"
                                        : ": error: cannot read file\n");
    ReportFailure(message.c_str(), ppCompilationErrors);
    return tooBig ? D3DXERR_INVALIDDATA : E_FAIL;
  }
  // Messages name the file as given, without its directories.
  const char* base = std::strrchr(pSrcFile, '/');
  base = base ? base + 1 : pSrcFile;
  return d3dx8::AssembleNamed(base, text.data(), text.size(), ppConstants, ppCompiledShader,
                              ppCompilationErrors, nullptr);
}
