// Token stream validation: a stream is decoded completely, and every rule of
// its version checked, before any program is built from it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tokens.h"

namespace shader {

namespace {

struct Limits {
  int temps, inputs, consts, textures;
};

Limits PixelLimits(int minor) {
  if (minor >= 4) return {6, 2, 8, 6};
  return {2, 2, 8, 4};
}

bool IsReplicate(uint8_t swizzle) {
  return swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF;
}

class Decoder {
 public:
  Decoder(const DWORD* tokens, size_t maxWords, bool pixel)
      : tokens_(tokens), maxWords_(maxWords), pixel_(pixel) {}

  bool Run(DecodedProgram* out, const char** reason, size_t* failWord);

 private:
  bool Fail(const char* why) {
    if (!reason_) reason_ = why;
    return false;
  }
  bool Next(DWORD* word) {
    if (pos_ >= maxWords_) return Fail("token stream ends without an end token");
    *word = tokens_[pos_++];
    return true;
  }
  bool DecodeDest(DWORD word, const OpcodeInfo& info, Operand* op);
  bool DecodeSource(DWORD word, const OpcodeInfo& info, int index, Operand* op);
  bool CheckVertex(const Instruction& in, const OpcodeInfo& info);
  bool CheckPixel(size_t index, const OpcodeInfo& info);
  bool CheckReadPorts(const Instruction& in);
  bool Finish();

  const DWORD* tokens_;
  size_t maxWords_;
  bool pixel_;
  size_t pos_ = 0;
  size_t instructionWord_ = 0;
  int minor_ = 0;
  const char* reason_ = nullptr;
  std::vector<Instruction> code_;

  // Running state of the version rules.
  int slots_ = 0;
  int textureOps_ = 0;
  bool seenArithmetic_ = false;
  bool seenNonDef_ = false;
  int phase_ = 0;  // ps.1.4: 1 before phase, 2 after (or 2 when there is no phase)
  bool hasPhase_ = false;
  uint32_t textureWritten_ = 0;
};

bool Decoder::DecodeDest(DWORD word, const OpcodeInfo& info, Operand* op) {
  if (!(word & kParamBit)) return Fail("missing destination parameter");
  if (word & 0x0000F800) return Fail("reserved bits set in a destination");
  op->type = ParamType(word);
  op->number = static_cast<uint16_t>(ParamNumber(word));
  op->mask = DestMask(word);
  op->modifier = DestModifier(word);
  op->shift = static_cast<int8_t>(DestShift(word));
  op->relative = false;
  if (op->mask == 0) return Fail("empty write mask");
  if (op->modifier > kResultSaturate) return Fail("unknown result modifier");
  const uint32_t n = op->number;
  if (info.opcode == kDef) {
    int limit = pixel_ ? 8 : 96;
    if (op->type != kRegConst || n >= static_cast<uint32_t>(limit) || op->mask != 0xF ||
        op->modifier || op->shift)
      return Fail("def needs a constant register");
    return true;
  }
  if (!pixel_) {
    if (op->modifier || op->shift) return Fail("result modifiers are not in vertex shaders");
    switch (op->type) {
      case kRegTemp:
        if (n < 12) return true;
        break;
      case kRegAddr:
        if (minor_ < 1) return Fail("a0 needs vs.1.1");
        if (n != 0 || op->mask != 1 || info.opcode != kMov)
          return Fail("a0.x is written only by mov");
        return true;
      case kRegRastOut:
        if (n < 3) return true;
        break;
      case kRegAttrOut:
        if (n < 2) return true;
        break;
      case kRegTexCrdOut:
        if (n < 8) return true;
        break;
      default:
        return Fail("register cannot be written");
    }
    return Fail("destination register out of range");
  }
  Limits lim = PixelLimits(minor_);
  if (op->shift > 3 || op->shift < -3) return Fail("result shift out of range");
  if (minor_ < 4) {
    if (op->mask != 0xF && op->mask != 0x7 && op->mask != 0x8)
      return Fail("write mask must be .rgba, .rgb or .a");
    if (op->type == kRegTemp && n < static_cast<uint32_t>(lim.temps)) return true;
    if (op->type == kRegTexture && n < static_cast<uint32_t>(lim.textures)) return true;
  } else {
    if (op->type == kRegTemp && n < static_cast<uint32_t>(lim.temps)) return true;
    if (info.opcode == kTexkill && op->type == kRegTexture &&
        n < static_cast<uint32_t>(lim.textures))
      return true;
  }
  return Fail("destination register out of range");
}

bool Decoder::DecodeSource(DWORD word, const OpcodeInfo& info, int index, Operand* op) {
  if (!(word & kParamBit)) return Fail("missing source parameter");
  if (word & 0x0000D800) return Fail("reserved bits set in a source");
  op->type = ParamType(word);
  op->number = static_cast<uint16_t>(ParamNumber(word));
  op->swizzle = SourceSwizzle(word);
  op->modifier = SourceMod(word);
  op->relative = (word & kRelativeBit) != 0;
  op->mask = 0xF;
  op->shift = 0;
  const uint32_t n = op->number;
  if (op->modifier > kSrcDw) return Fail("unknown source modifier");
  if (!pixel_) {
    if (op->modifier != kSrcNone && op->modifier != kSrcNeg)
      return Fail("vertex shaders only negate sources");
    if (op->relative && (op->type != kRegConst || minor_ < 1))
      return Fail("relative addressing applies to constants in vs.1.1");
    switch (op->type) {
      case kRegTemp:
        if (n < 12) return true;
        break;
      case kRegInput:
        if (n < 16) return true;
        break;
      case kRegConst:
        if (n < 96) return true;
        break;
      default:
        return Fail("register cannot be read");
    }
    return Fail("source register out of range");
  }
  if (op->relative) return Fail("relative addressing is not in pixel shaders");
  if ((op->modifier == kSrcX2 || op->modifier == kSrcX2Neg) && minor_ < 4)
    return Fail("the _x2 source modifier needs ps.1.4");
  const bool texOp = info.texture;
  if (op->modifier == kSrcDz || op->modifier == kSrcDw) {
    if (minor_ < 4 || !texOp || (op->type != kRegTexture && op->type != kRegTemp))
      return Fail("_dz and _dw apply to texld and texcrd");
    if (op->modifier == kSrcDz && info.opcode == kTexcoord && op->type == kRegTemp)
      return Fail("_dz applies to texture coordinates");
  }
  Limits lim = PixelLimits(minor_);
  if (minor_ >= 4 && texOp) {
    // texld and texcrd read a texture coordinate set, or in phase 2 a temp.
    if (op->modifier != kSrcNone && op->modifier != kSrcDz && op->modifier != kSrcDw)
      return Fail("bad modifier on a texture coordinate");
    if (op->swizzle != kIdentitySwizzle && op->swizzle != 0xA4 && op->swizzle != 0xF4)
      return Fail("texture coordinates take .xyz, .xyw or no selector");
    if (op->type == kRegTexture && n < static_cast<uint32_t>(lim.textures)) return true;
    if (op->type == kRegTemp && n < static_cast<uint32_t>(lim.temps) && info.opcode == kTex)
      return true;
    return Fail("source register out of range");
  }
  if (texOp) {
    // Texture addressing below ps.1.4 reads an earlier texture register.
    (void)index;
    if (info.opcode == kTexm3x3spec && index == 1) {
      if (op->type == kRegConst && n < 8 && op->modifier == kSrcNone) return true;
      return Fail("texm3x3spec takes the eye ray from a constant");
    }
    if (op->type != kRegTexture || n >= static_cast<uint32_t>(lim.textures) ||
        (op->modifier != kSrcNone && op->modifier != kSrcSign))
      return Fail("texture instructions read a texture register");
    if (op->swizzle != kIdentitySwizzle) return Fail("no selector on texture sources");
    return true;
  }
  bool swizzleOk = op->swizzle == kIdentitySwizzle || op->swizzle == 0xFF ||
                   (minor_ >= 1 && op->swizzle == 0xAA) ||
                   (minor_ >= 4 && IsReplicate(op->swizzle));
  if (!swizzleOk) return Fail("source selector not in this version");
  switch (op->type) {
    case kRegTemp:
      if (n < static_cast<uint32_t>(lim.temps)) return true;
      break;
    case kRegInput:
      if (n < 2) return true;
      break;
    case kRegConst:
      if (n < 8) return true;
      break;
    case kRegTexture:
      if (minor_ >= 4) return Fail("ps.1.4 reads texture coordinates only through texcrd");
      if (n < static_cast<uint32_t>(lim.textures)) return true;
      break;
    default:
      return Fail("register cannot be read");
  }
  return Fail("source register out of range");
}

bool Decoder::CheckReadPorts(const Instruction& in) {
  int limit[8] = {};
  if (pixel_) {
    limit[kRegTemp] = minor_ >= 4 ? 3 : 2;
    limit[kRegInput] = 2;
    limit[kRegConst] = 2;
    limit[kRegTexture] = minor_ >= 4 ? 1 : (minor_ >= 2 ? 3 : 2);
  } else {
    limit[kRegTemp] = 3;
    limit[kRegInput] = 1;
    limit[kRegConst] = 1;
  }
  for (int type = 0; type < 4; ++type) {
    int distinct = 0;
    for (int i = 0; i < in.sourceCount; ++i) {
      const Operand& s = in.source[i];
      if (s.type != type) continue;
      bool seen = false;
      for (int j = 0; j < i; ++j) {
        const Operand& t = in.source[j];
        if (t.type == type && t.number == s.number && t.relative == s.relative) seen = true;
      }
      if (!seen) ++distinct;
    }
    if (distinct > limit[type]) {
      static const char* const kWhy[] = {"too many temporary registers read by one instruction",
                                         "too many input registers read by one instruction",
                                         "too many constant registers read by one instruction",
                                         "too many texture registers read by one instruction"};
      return Fail(kWhy[type]);
    }
  }
  return true;
}

bool Decoder::CheckVertex(const Instruction& in, const OpcodeInfo& info) {
  if (in.coissue) return Fail("co-issue is not in vertex shaders");
  slots_ += info.slots;
  if (slots_ > 128) return Fail("too many instructions (more than 128 slots)");
  if (in.opcode == kFrc && in.dest.mask != 0x2 && in.dest.mask != 0x3)
    return Fail("frc writes only .y or .xy");
  int rows = 0;
  switch (in.opcode) {
    case kM4x4:
    case kM3x4:
      rows = 4;
      break;
    case kM4x3:
    case kM3x3:
      rows = 3;
      break;
    case kM3x2:
      rows = 2;
      break;
    default:
      break;
  }
  if (rows) {
    const Operand& m = in.source[1];
    int limit = m.type == kRegTemp ? 12 : (m.type == kRegInput ? 16 : 96);
    if (!m.relative && m.number + rows > limit) return Fail("matrix runs past the register file");
    if (in.dest.type == in.source[0].type && in.dest.number == in.source[0].number &&
        in.dest.type == kRegTemp)
      return Fail("a matrix instruction cannot write its own source");
  }
  return CheckReadPorts(in);
}

bool Decoder::CheckPixel(size_t index, const OpcodeInfo& info) {
  const Instruction& in = code_[index];
  if (in.opcode == kPhase) {
    phase_ = 2;
    textureOps_ = 0;
    slots_ = 0;
    seenArithmetic_ = false;
    return true;
  }
  for (int i = 0; i < in.sourceCount; ++i) {
    if (in.source[i].type == kRegInput && minor_ >= 4 && phase_ == 1 && !info.texture)
      return Fail("color registers are read in phase 2");
  }
  if (in.coissue) {
    const Instruction* prev = index > 0 ? &code_[index - 1] : nullptr;
    if (info.texture || !prev || prev->coissue || !prev->hasDest || prev->opcode == kDef ||
        prev->opcode == kPhase || FindOpcode(prev->opcode, true, minor_)->texture)
      return Fail("co-issue needs an arithmetic instruction before it");
    uint8_t a = prev->dest.mask, b = in.dest.mask;
    bool split = (a == 0x8 && (b & 0x8) == 0) || (b == 0x8 && (a & 0x8) == 0);
    if (!split) return Fail("co-issued instructions must split color and alpha");
    if (in.opcode == kDp4 || prev->opcode == kDp4) return Fail("dp4 cannot be co-issued");
  }
  if (info.texture) {
    if (in.dest.modifier || in.dest.shift)
      return Fail("texture instructions take no result modifier");
    if (seenArithmetic_) return Fail("texture instructions must come before arithmetic");
    int limit = minor_ >= 4 ? 6 : 4;
    if (++textureOps_ > limit) return Fail("too many texture instructions");
    if (minor_ < 4) {
      if (in.dest.type != kRegTexture) return Fail("texture instructions write a texture register");
      if (in.dest.mask != 0xF) return Fail("texture instructions write all components");
      // texkill only tests the coordinates; it writes nothing.
      uint32_t bit = in.opcode == kTexkill ? 0 : 1u << in.dest.number;
      if (textureWritten_ & bit) return Fail("texture register written twice");
      textureWritten_ |= bit;
      for (int i = 0; i < in.sourceCount; ++i) {
        if (in.source[i].type == kRegTexture && in.source[i].number >= in.dest.number)
          return Fail("texture instructions read an earlier texture register");
      }
    } else {
      if (in.opcode == kTexdepth && (in.dest.type != kRegTemp || in.dest.number != 5))
        return Fail("texdepth writes r5");
      if (in.opcode == kTex && in.source[0].type == kRegTemp && phase_ != 2)
        return Fail("dependent reads need phase 2");
      if (in.opcode == kTexdepth && phase_ != 2) return Fail("texdepth belongs to phase 2");
    }
  } else if (in.opcode != kDef) {
    seenArithmetic_ = true;
    if (!in.coissue && ++slots_ > 8) return Fail("too many arithmetic instructions");
    if (in.opcode == kBem && (minor_ < 4 || phase_ != 1 || in.dest.mask != 0x3))
      return Fail("bem writes .rg in phase 1");
    if (in.opcode == kCnd && minor_ < 4 &&
        (in.source[0].type != kRegTemp || in.source[0].number != 0 ||
         in.source[0].swizzle != 0xFF || in.source[0].modifier != kSrcNone))
      return Fail("cnd takes r0.a as its condition");
  }
  return CheckReadPorts(in);
}

bool Decoder::Run(DecodedProgram* out, const char** reason, size_t* failWord) {
  DWORD word;
  bool ok = Next(&word);
  if (ok) {
    DWORD base = pixel_ ? kPixelVersionBase : kVertexVersionBase;
    int maxMinor = pixel_ ? 4 : 1;
    if ((word & 0xFFFF0000) != base || ((word >> 8) & 0xFF) != 1 ||
        static_cast<int>(word & 0xFF) > maxMinor)
      ok = Fail("unsupported version token");
    minor_ = word & 0xFF;
  }
  bool ended = false;
  while (ok && !ended) {
    if (!(ok = Next(&word))) break;
    if (word == kEndToken) {
      ended = true;
      break;
    }
    if (word & kParamBit) {
      ok = Fail("parameter token where an instruction belongs");
      break;
    }
    if (IsComment(word)) {
      DWORD len = CommentLength(word);
      if (len > maxWords_ - pos_) ok = Fail("comment runs past the end of the stream");
      pos_ += len;
      continue;
    }
    Instruction in;
    instructionWord_ = pos_ - 1;
    in.word = static_cast<uint32_t>(instructionWord_);
    in.opcode = TokenOpcode(word);
    in.coissue = (word & kCoissueBit) != 0;
    if (in.coissue && !pixel_) {
      ok = Fail("co-issue is not in vertex shaders");
      break;
    }
    if (word & 0x3FFF0000) {
      ok = Fail("reserved bits set in an instruction token");
      break;
    }
    const OpcodeInfo* info = FindOpcode(in.opcode, pixel_, minor_);
    if (!info) {
      ok = Fail("unknown opcode for this version");
      break;
    }
    if (in.opcode == kDef) {
      if (seenNonDef_) {
        ok = Fail("def must come before the instructions");
        break;
      }
    } else if (in.opcode != kComment) {
      seenNonDef_ = true;
    }
    in.hasDest = info->hasDest;
    in.sourceCount = info->sources;
    if (info->hasDest) {
      if (!(ok = Next(&word))) break;
      if (!(ok = DecodeDest(word, *info, &in.dest))) break;
    }
    if (in.opcode == kDef) {
      for (int i = 0; i < 4 && ok; ++i) {
        if ((ok = Next(&word))) std::memcpy(&in.def[i], &word, 4);
      }
      if (!ok) break;
    }
    for (int i = 0; i < info->sources && ok; ++i) {
      if ((ok = Next(&word))) ok = DecodeSource(word, *info, i, &in.source[i]);
    }
    if (!ok) break;
    if (in.opcode == kPhase) hasPhase_ = true;
    code_.push_back(in);
  }
  // The version rules, now that the whole program is known: without a phase
  // marker a ps.1.4 program is all second phase.
  phase_ = hasPhase_ ? 1 : 2;
  bool phaseSeen = false;
  for (size_t i = 0; ok && i < code_.size(); ++i) {
    const Instruction& in = code_[i];
    instructionWord_ = in.word;
    const OpcodeInfo& info = *FindOpcode(in.opcode, pixel_, minor_);
    if (pixel_ && in.opcode == kPhase) {
      if (phaseSeen) ok = Fail("more than one phase");
      phaseSeen = true;
    }
    if (ok) ok = pixel_ ? CheckPixel(i, info) : CheckVertex(in, info);
  }
  if (!ok) {
    if (reason) *reason = reason_ ? reason_ : "malformed token stream";
    if (failWord) *failWord = instructionWord_;
    return false;
  }
  out->pixel = pixel_;
  out->major = 1;
  out->minor = minor_;
  out->count = static_cast<int>(code_.size());
  out->instructions = new Instruction[code_.size() + 1];
  for (size_t i = 0; i < code_.size(); ++i) out->instructions[i] = code_[i];
  return true;
}

}  // namespace

bool DecodeProgram(const DWORD* tokens, size_t maxWords, bool pixel, DecodedProgram* out,
                   const char** reason, size_t* failWord) {
  *out = DecodedProgram();
  if (!tokens) {
    if (reason) *reason = "no token stream";
    return false;
  }
  Decoder decoder(tokens, maxWords, pixel);
  return decoder.Run(out, reason, failWord);
}

void FreeDecoded(DecodedProgram* program) {
  delete[] program->instructions;
  program->instructions = nullptr;
  program->count = 0;
}

}  // namespace shader
