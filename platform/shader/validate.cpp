// Token stream validation: a stream is decoded completely, and every rule of
// its version checked, before any program is built from it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tokens.h"

namespace shader {

namespace {

// True when all four lanes select the same component. Each lane takes two bits of the swizzle, so
// one repeated component gives 0x00, 0x55, 0xAA or 0xFF for the first to the fourth.
bool IsReplicate(uint8_t swizzle) {
  return swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF;
}

// The components of a register that reading the given lanes of it through a
// swizzle takes.
uint8_t SwizzledComponents(uint8_t swizzle, uint8_t lanes) {
  // Both masks use bit 0 for x up to bit 3 for w. Lane c finds its source component in bits 2c and
  // 2c+1 of the swizzle. For swizzle 0x1B (wzyx) and lanes 0x3, lane 0 selects component 3 and
  // lane 1 component 2, so the result is 0xC. Lanes that select the same component merge into one
  // bit: 0xFF with lanes 0x7 gives 0x8.
  uint8_t components = 0;
  for (int c = 0; c < 4; ++c)
    if (lanes & (1u << c)) components |= static_cast<uint8_t>(1u << ((swizzle >> (2 * c)) & 3));
  return components;
}

// The rows of a texture matrix sequence (texm3x2pad .. texm3x2tex is two
// rows) an opcode belongs to; 0 for any other opcode.
int TextureMatrixRows(uint16_t opcode) {
  // Pads and finishing instructions share a row count, which lets CheckTextureMatrix tell whether
  // an instruction fits the sequence under way by comparing that number alone.
  switch (opcode) {
    case kTexm3x2pad:
    case kTexm3x2tex:
    case kTexm3x2depth:
      return 2;
    case kTexm3x3pad:
    case kTexm3x3tex:
    case kTexm3x3:
    case kTexm3x3spec:
    case kTexm3x3vspec:
      return 3;
    default:
      return 0;
  }
}

// Reasons that name a register are made here; DecodeProgram's caller reads
// the reason before it decodes again on the same thread.
thread_local char formattedReason[160];

// Works in passes over one stream: the version, then every instruction into code_, then the rules
// that need the whole program, then a walk that tracks which register components hold a value.
// Each pass relies on what the earlier ones refused. The counters and masks build up as it goes,
// so an object serves for a single Run.
class Decoder {
 public:
  Decoder(const DWORD* tokens, size_t maxWords, bool pixel)
      : tokens_(tokens), maxWords_(maxWords), pixel_(pixel) {}

  bool Run(DecodedProgram* out, const char** reason, size_t* failWord);

 private:
  // Keeps the first reason and returns false, so a check can end with "return Fail(...)" or "test
  // || Fail(...)". Only the pointer is stored: the text must be a literal or the thread's buffer,
  // since it is read after the decoder is gone.
  bool Fail(const char* why) {
    if (!reason_) reason_ = why;
    return false;
  }
  // The attribute counts the implicit this as argument 1, hence format is 2 and the values start
  // at 3. The early return matters because reason_ may already point into formattedReason, and
  // formatting again would overwrite the first message.
  __attribute__((format(printf, 2, 3))) bool Failf(const char* format, ...) {
    if (reason_) return false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(formattedReason, sizeof formattedReason, format, args);
    va_end(args);
    return Fail(formattedReason);
  }
  // Every token is fetched here, which keeps pos_ at or below maxWords_. At the end of the stream
  // *word is left untouched, so callers must test the result before using it.
  bool Next(DWORD* word) {
    if (pos_ >= maxWords_) return Fail("token stream ends without an end token");
    *word = tokens_[pos_++];
    return true;
  }
  // A register type the version lacks has a count of 0, so every number of that type is out of
  // range without a separate test.
  bool InRange(const Operand& op) const {
    return op.number < RegisterCount(pixel_, minor_, op.type);
  }

  // Reading the stream.
  bool ReadVersion();
  bool ReadInstructions();
  bool ReadInstruction(DWORD word, Instruction* in);
  bool DecodeDest(DWORD word, const OpcodeInfo& info, Operand* op);
  bool DecodeSource(DWORD word, const OpcodeInfo& info, int index, Operand* op);

  // Operand rules of each language.
  bool CheckDefDest(const Operand& op);
  bool CheckVertexDest(const Operand& op, const OpcodeInfo& info);
  bool CheckPixelDest(const Operand& op, const OpcodeInfo& info);
  bool CheckVertexSource(const Operand& op);
  bool CheckPixelSource(const Operand& op, const OpcodeInfo& info, int index);
  bool CheckCoordinateSource(const Operand& op, const OpcodeInfo& info);
  bool CheckTextureSource(const Operand& op, const OpcodeInfo& info, int index);
  bool CheckArithmeticSource(const Operand& op);

  // Rules over the whole program, once it is read.
  bool CheckRules();
  bool CheckVertex(const Instruction& in, const OpcodeInfo& info);
  bool CheckPixel(size_t index, const OpcodeInfo& info);
  bool CheckCoissue(size_t index, const OpcodeInfo& info);
  bool CheckTextureOp(const Instruction& in);
  bool CheckArithmeticOp(const Instruction& in);
  bool CheckReadPorts(const Instruction& in);
  bool CheckTextureMatrix(const Instruction& in);
  bool CheckTextureMatrixEnd();

  // Every component read was written before, and the program writes its
  // result.
  bool CheckRegisterUse();
  bool CheckReads(const Instruction& in);
  bool CheckWritten(int type, int number, uint8_t components);
  uint8_t SourceLanes(const Instruction& in, int index) const;
  void NoteWrites(const Instruction& in);

  const DWORD* tokens_;
  size_t maxWords_;
  bool pixel_;
  size_t pos_ = 0;
  // Offset that Run reports on failure. It points at an instruction token even when one of its
  // parameters is at fault, and each later pass has to set it again before it checks an
  // instruction.
  size_t instructionWord_ = 0;
  int minor_ = 0;
  const char* reason_ = nullptr;
  std::vector<Instruction> code_;

  // Running state of the version rules.
  int slots_ = 0;
  // Counted per phase in ps.1.4: the phase marker sets this, slots_ and seenArithmetic_ back, so
  // the second phase gets its own allowance.
  int textureOps_ = 0;
  bool seenArithmetic_ = false;
  bool seenNonDef_ = false;
  int phase_ = 0;  // ps.1.4: 1 before phase, 2 after (or 2 when there is no phase)
  bool hasPhase_ = false;
  // One bit per texture register, used only below ps.1.4, where a register may be the target of
  // one texture instruction.
  uint32_t textureWritten_ = 0;
  int matrixRows_ = 0;      // rows of the texture matrix sequence under way, or 0
  int matrixPads_ = 0;      // its pad instructions so far
  int matrixNext_ = 0;      // the register its next row writes
  size_t matrixWord_ = 0;   // its first pad, where an unfinished sequence is reported

  // Register use: the components of each temporary (and address or texture
  // register) written so far, by register type.
  uint8_t written_[4][12] = {};
  // Kept only to word the error better: a bit set here tells CheckWritten that the alpha did exist
  // before the phase marker.
  uint16_t alphaLost_ = 0;  // ps.1.4: temporaries whose alpha the phase dropped
  bool wroteResult_ = false;
};

bool Decoder::ReadVersion() {
  DWORD word;
  if (!Next(&word)) return false;
  DWORD base = pixel_ ? kPixelVersionBase : kVertexVersionBase;
  int maxMinor = pixel_ ? 4 : 1;
  // The low byte is the minor version, the next one the major, and the upper half tells the
  // language. 0xFFFF0104 is ps.1.4 and gives minor_ 4, 0xFFFE0101 is vs.1.1 and gives 1. minor_
  // must be set before any instruction is read, because opcode lookup and register ranges depend
  // on it.
  minor_ = word & 0xFF;
  if ((word & 0xFFFF0000) != base || ((word >> 8) & 0xFF) != 1 || minor_ > maxMinor)
    return Fail("unsupported version token");
  return true;
}

bool Decoder::ReadInstructions() {
  while (true) {
    DWORD word;
    if (!Next(&word)) return false;
    if (word == kEndToken) return true;
    if (word & kParamBit) return Fail("parameter token where an instruction belongs");
    if (IsComment(word)) {
      DWORD len = CommentLength(word);
      // Compared with the words left rather than by adding len to pos_. The subtraction cannot
      // wrap, since Next never moves pos_ past maxWords_. With 3 words left a length of 3 is
      // accepted, and the next fetch then fails for want of an end token; a length of 4 fails
      // here.
      if (len > maxWords_ - pos_) return Fail("comment runs past the end of the stream");
      pos_ += len;
      continue;
    }
    Instruction in;
    if (!ReadInstruction(word, &in)) return false;
    code_.push_back(in);
  }
}

bool Decoder::ReadInstruction(DWORD word, Instruction* in) {
  // Next has already stepped past the token, so its own offset is one less than pos_.
  instructionWord_ = pos_ - 1;
  in->word = static_cast<uint32_t>(instructionWord_);
  in->opcode = TokenOpcode(word);
  in->coissue = (word & kCoissueBit) != 0;
  if (in->coissue && !pixel_) return Fail("co-issue is not in vertex shaders");
  // The mask covers bits 16 to 29. Bit 30 is the co-issue flag taken above, and bit 31 was refused
  // by ReadInstructions.
  if (word & 0x3FFF0000) return Fail("reserved bits set in an instruction token");
  const OpcodeInfo* info = FindOpcode(in->opcode, pixel_, minor_);
  if (!info) return Fail("unknown opcode for this version");
  if (in->opcode != kDef)
    seenNonDef_ = true;
  else if (seenNonDef_)
    return Fail("def must come before the instructions");
  in->hasDest = info->hasDest;
  in->sourceCount = info->sources;
  // The operands follow in a fixed order: destination, then either the four words of def or the
  // sources. word is reused for each of them, so everything needed from the instruction token has
  // to be taken before this point.
  if (info->hasDest && !(Next(&word) && DecodeDest(word, *info, &in->dest))) return false;
  if (in->opcode == kDef) {
    for (int i = 0; i < 4; ++i) {
      if (!Next(&word)) return false;
      // The token holds the bits of a float, so they are copied, not converted: 0x3F800000 becomes
      // 1.0f.
      std::memcpy(&in->def[i], &word, 4);
    }
  }
  for (int i = 0; i < info->sources; ++i) {
    if (!(Next(&word) && DecodeSource(word, *info, i, &in->source[i]))) return false;
  }
  // Only noted here. CheckRules must know whether a marker exists before it looks at the first
  // instruction.
  if (in->opcode == kPhase) hasPhase_ = true;
  return true;
}

bool Decoder::DecodeDest(DWORD word, const OpcodeInfo& info, Operand* op) {
  if (!(word & kParamBit)) return Fail("missing destination parameter");
  // Bits 11 to 15 must be clear, which includes bit 13, the relative-addressing flag: a
  // destination is always a fixed register.
  if (word & 0x0000F800) return Fail("reserved bits set in a destination");
  op->type = ParamType(word);
  op->number = static_cast<uint16_t>(ParamNumber(word));
  op->mask = DestMask(word);
  op->modifier = DestModifier(word);
  // The four-bit field is signed: 1 means x2 and 2 means x4, while 0xF decodes to -1, a division
  // by 2.
  op->shift = static_cast<int8_t>(DestShift(word));
  op->relative = false;
  if (op->mask == 0) return Fail("empty write mask");
  if (op->modifier > kResultSaturate) return Fail("unknown result modifier");
  if (info.opcode == kDef) return CheckDefDest(*op);
  return pixel_ ? CheckPixelDest(*op, info) : CheckVertexDest(*op, info);
}

// The whole register has to be named, with mask 0xF, because def always carries four values.
bool Decoder::CheckDefDest(const Operand& op) {
  if (op.type != kRegConst || !InRange(op) || op.mask != 0xF || op.modifier || op.shift)
    return Fail("def needs a constant register");
  return true;
}

bool Decoder::CheckVertexDest(const Operand& op, const OpcodeInfo& info) {
  if (op.modifier || op.shift) return Fail("result modifiers are not in vertex shaders");
  switch (op.type) {
    case kRegAddr:
      if (minor_ < 1) return Fail("a0 needs vs.1.1");
      // a0 has one usable component, so the number must be 0 and the mask exactly .x. A wider mask
      // is refused, not trimmed.
      if (op.number != 0 || op.mask != 1 || info.opcode != kMov)
        return Fail("a0.x is written only by mov");
      return true;
    case kRegTemp:
    case kRegRastOut:
    case kRegAttrOut:
    case kRegTexCrdOut:
      // InRange is tried first, so Fail runs, and records its reason, only when the number is too
      // high.
      return InRange(op) || Fail("destination register out of range");
    default:
      return Fail("register cannot be written");
  }
}

bool Decoder::CheckPixelDest(const Operand& op, const OpcodeInfo& info) {
  if (op.shift > 3 || op.shift < -3) return Fail("result shift out of range");
  // Below ps.1.4 the result scales by x2, x4 or d2 only.
  if (minor_ < 4 && (op.shift > 2 || op.shift < -1)) return Fail("_x8, _d4 and _d8 need ps.1.4");
  // This only settles which registers the version can write at all. That a texture instruction
  // below ps.1.4 targets a texture register is left to CheckTextureOp.
  if (minor_ < 4) {
    if (op.mask != 0xF && op.mask != 0x7 && op.mask != 0x8)
      return Fail("write mask must be .rgba, .rgb or .a");
    if ((op.type == kRegTemp || op.type == kRegTexture) && InRange(op)) return true;
  } else {
    if (op.type == kRegTemp && InRange(op)) return true;
    // texkill names the register it tests in the destination slot, so in ps.1.4 it is the one
    // opcode allowed to have a texture register there.
    if (info.opcode == kTexkill && op.type == kRegTexture && InRange(op)) return true;
  }
  return Fail("destination register out of range");
}

bool Decoder::DecodeSource(DWORD word, const OpcodeInfo& info, int index, Operand* op) {
  if (!(word & kParamBit)) return Fail("missing source parameter");
  // Same reserved bits as in a destination except bit 13, which marks relative addressing in a
  // source.
  if (word & 0x0000D800) return Fail("reserved bits set in a source");
  op->type = ParamType(word);
  op->number = static_cast<uint16_t>(ParamNumber(word));
  op->swizzle = SourceSwizzle(word);
  op->modifier = SourceMod(word);
  op->relative = (word & kRelativeBit) != 0;
  // Mask and shift mean nothing for a source and get neutral values. The components a source
  // really uses are worked out later by SourceLanes.
  op->mask = 0xF;
  op->shift = 0;
  if (op->modifier > kSrcDw) return Fail("unknown source modifier");
  return pixel_ ? CheckPixelSource(*op, info, index) : CheckVertexSource(*op);
}

bool Decoder::CheckVertexSource(const Operand& op) {
  if (op.modifier != kSrcNone && op.modifier != kSrcNeg)
    return Fail("vertex shaders only negate sources");
  // Only the fixed part of c[a0.x + n] is range-checked below, as a0.x has no value until the
  // program runs. That a0.x was written first is checked in CheckReads.
  if (op.relative && (op.type != kRegConst || minor_ < 1))
    return Fail("relative addressing applies to constants in vs.1.1");
  switch (op.type) {
    case kRegTemp:
    case kRegInput:
    case kRegConst:
      return InRange(op) || Fail("source register out of range");
    default:
      return Fail("register cannot be read");
  }
}

bool Decoder::CheckPixelSource(const Operand& op, const OpcodeInfo& info, int index) {
  if (op.relative) return Fail("relative addressing is not in pixel shaders");
  if ((op.modifier == kSrcX2 || op.modifier == kSrcX2Neg) && minor_ < 4)
    return Fail("the _x2 source modifier needs ps.1.4");
  // The register type test alone would let texcrd take _dz on a temporary, so that pair is refused
  // separately.
  if (op.modifier == kSrcDz || op.modifier == kSrcDw) {
    if (minor_ < 4 || !info.texture || (op.type != kRegTexture && op.type != kRegTemp))
      return Fail("_dz and _dw apply to texld and texcrd");
    if (op.modifier == kSrcDz && info.opcode == kTexcoord && op.type == kRegTemp)
      return Fail("_dz applies to texture coordinates");
  }
  if (!info.texture) return CheckArithmeticSource(op);
  return minor_ >= 4 ? CheckCoordinateSource(op, info) : CheckTextureSource(op, info, index);
}

// ps.1.4: texld and texcrd read a texture coordinate set, or in phase 2 a temp.
bool Decoder::CheckCoordinateSource(const Operand& op, const OpcodeInfo& info) {
  if (op.modifier != kSrcNone && op.modifier != kSrcDz && op.modifier != kSrcDw)
    return Fail("bad modifier on a texture coordinate");
  // 0xA4 selects x, y, z, z and 0xF4 selects x, y, w, w: the third component is what tells the two
  // forms apart.
  if (op.swizzle != kIdentitySwizzle && op.swizzle != 0xA4 && op.swizzle != 0xF4)
    return Fail("texture coordinates take .xyz, .xyw or no selector");
  if (op.type == kRegTexture && InRange(op)) return true;
  // A temporary is accepted for kTex alone. The phase is not known while reading, so the rule that
  // this needs phase 2 waits for CheckTextureOp.
  if (op.type == kRegTemp && InRange(op) && info.opcode == kTex) return true;
  return Fail("source register out of range");
}

// Texture addressing below ps.1.4 reads an earlier texture register.
bool Decoder::CheckTextureSource(const Operand& op, const OpcodeInfo& info, int index) {
  // Index 1 is the second source. The first source of texm3x3spec falls through to the ordinary
  // texture register rule.
  if (info.opcode == kTexm3x3spec && index == 1) {
    if (op.type == kRegConst && InRange(op) && op.modifier == kSrcNone) return true;
    return Fail("texm3x3spec takes the eye ray from a constant");
  }
  if (op.type != kRegTexture || !InRange(op) ||
      (op.modifier != kSrcNone && op.modifier != kSrcSign))
    return Fail("texture instructions read a texture register");
  if (op.swizzle != kIdentitySwizzle) return Fail("no selector on texture sources");
  return true;
}

bool Decoder::CheckArithmeticSource(const Operand& op) {
  // Replicated alpha is open to every version, replicated blue from ps.1.1 on, and red and green
  // only in ps.1.4. Other selectors, such as a reordering of components, are refused throughout.
  bool swizzleOk = op.swizzle == kIdentitySwizzle || op.swizzle == 0xFF ||
                   (minor_ >= 1 && op.swizzle == 0xAA) || (minor_ >= 4 && IsReplicate(op.swizzle));
  if (!swizzleOk) return Fail("source selector not in this version");
  switch (op.type) {
    case kRegTexture:
      if (minor_ >= 4) return Fail("ps.1.4 reads texture coordinates only through texcrd");
      [[fallthrough]];
    case kRegTemp:
    case kRegInput:
    case kRegConst:
      return InRange(op) || Fail("source register out of range");
    default:
      return Fail("register cannot be read");
  }
}

// Limits how many different registers of each type one instruction reads. Naming a register twice
// costs one port: with sources c0, c0, c1 the constant count is 2, which a pixel shader may have
// and a vertex shader may not.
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
        // Relative and fixed uses are different reads even with the same number: c1 and c[a0.x +
        // 1] count as two. Swizzle and modifier play no part.
        if (t.type == type && t.number == s.number && t.relative == s.relative) seen = true;
      }
      if (!seen) ++distinct;
    }
    if (distinct > limit[type]) {
      // Indexed by register type, so the order has to follow RegisterType from 0 to 3.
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
  // Macros are charged by their entry in the opcode table, so the limit of 128 is on slots and not
  // on instructions.
  slots_ += info.slots;
  if (slots_ > 128) return Fail("too many instructions (more than 128 slots)");
  if (in.opcode == kFrc && in.dest.mask != 0x2 && in.dest.mask != 0x3)
    return Fail("frc writes only .y or .xy");
  const int rows = MatrixMacroShape(in.opcode).rows;
  if (rows) {
    const Operand& m = in.source[1];
    // The macro reads rows consecutive registers from the one named. In a file of 96 registers, a
    // four-row matrix may start at 92 (92 + 4 = 96) but not at 93. CheckReads indexes written_
    // with these numbers, so this test has to come first. A relative start is unknown until run
    // time.
    if (!m.relative && m.number + rows > RegisterCount(false, minor_, m.type))
      return Fail("matrix runs past the register file");
    // The macro reads the rows as they are stored.
    if (m.swizzle != kIdentitySwizzle || m.modifier != kSrcNone)
      return Failf("the matrix operand of %s takes no swizzle or negation", info.name);
    // Each row reads the whole vector and yields one component of the destination, so sharing a
    // temporary would let an early row change what a later row reads.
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
    // phase_ is 1 only ahead of a marker, so a ps.1.4 program without one may read colors
    // anywhere.
    if (in.source[i].type == kRegInput && minor_ >= 4 && phase_ == 1 && !info.texture)
      return Fail("color registers are read in phase 2");
  }
  if (in.coissue && !CheckCoissue(index, info)) return false;
  if (minor_ < 4 && !CheckTextureMatrix(in)) return false;
  if (info.texture) {
    if (!CheckTextureOp(in)) return false;
  } else if (in.opcode != kDef) {
    if (!CheckArithmeticOp(in)) return false;
  }
  return CheckReadPorts(in);
}

bool Decoder::CheckCoissue(size_t index, const OpcodeInfo& info) {
  const Instruction& in = code_[index];
  // The flag sits on the second instruction of a pair, so the partner is the one before. Refusing
  // a partner that is itself co-issued keeps groups to two, which CheckRegisterUse and the slot
  // count depend on.
  const Instruction* prev = index > 0 ? &code_[index - 1] : nullptr;
  if (info.texture || !prev || prev->coissue || !prev->hasDest || prev->opcode == kDef ||
      prev->opcode == kPhase || FindOpcode(prev->opcode, true, minor_)->texture)
    return Fail("co-issue needs an arithmetic instruction before it");
  uint8_t a = prev->dest.mask, b = in.dest.mask;
  // One side must write alpha alone and the other no alpha. Masks 0x7 and 0x8 pass in either
  // order; 0xF and 0x8 fail, as both write alpha.
  bool split = (a == 0x8 && (b & 0x8) == 0) || (b == 0x8 && (a & 0x8) == 0);
  if (!split) return Fail("co-issued instructions must split color and alpha");
  if (in.opcode == kDp4 || prev->opcode == kDp4) return Fail("dp4 cannot be co-issued");
  return true;
}

// Below ps.1.4 a texture matrix is one pad instruction per row but the last,
// on consecutive registers, then the instruction that finishes it.
bool Decoder::CheckTextureMatrix(const Instruction& in) {
  // For texm3x3pad t1, texm3x3pad t2, texm3x3tex t3, the first pad sets one pad and next register
  // 2, the second makes that two and 3, and the last matches register 3 with two pads seen and
  // closes the sequence.
  const int rows = TextureMatrixRows(in.opcode);
  const bool pad = in.opcode == kTexm3x2pad || in.opcode == kTexm3x3pad;
  if (matrixRows_) {
    // A sequence breaks on another row count (0 for any unrelated opcode), on a skipped register,
    // on one pad too many, or on a finishing instruction that comes too early.
    if (rows != matrixRows_ || in.dest.number != matrixNext_ ||
        (pad && matrixPads_ + 1 == matrixRows_) || (!pad && matrixPads_ + 1 != matrixRows_))
      return CheckTextureMatrixEnd();
    ++matrixNext_;
    if (pad)
      ++matrixPads_;
    else
      matrixRows_ = 0;
    return true;
  }
  if (pad) {
    matrixRows_ = rows;
    matrixPads_ = 1;
    matrixNext_ = in.dest.number + 1;
    matrixWord_ = in.word;
    return true;
  }
  if (!rows) return true;
  const char* name = FindOpcode(in.opcode, true, minor_)->name;
  return rows == 2 ? Failf("%s must follow texm3x2pad", name)
                   : Failf("%s must follow two texm3x3pad instructions", name);
}

// Refuses a sequence still under way, at its first pad.
bool Decoder::CheckTextureMatrixEnd() {
  if (!matrixRows_) return true;
  // Moves the reported offset from the current instruction, or the last one, back to where the
  // sequence began.
  instructionWord_ = matrixWord_;
  if (matrixRows_ == 2)
    return Fail("texm3x2pad must be followed by texm3x2tex or texm3x2depth on the next register");
  return Fail(
      "texm3x3pad must be followed by a second texm3x3pad, then texm3x3tex, texm3x3, texm3x3spec "
      "or texm3x3vspec, on consecutive registers");
}

bool Decoder::CheckTextureOp(const Instruction& in) {
  if (in.dest.modifier || in.dest.shift)
    return Fail("texture instructions take no result modifier");
  if (seenArithmetic_) return Fail("texture instructions must come before arithmetic");
  // One texture instruction per texture register (in each phase of ps.1.4).
  if (++textureOps_ > RegisterCount(true, minor_, kRegTexture))
    return Fail("too many texture instructions");
  if (minor_ >= 4) {
    if (in.opcode == kTexdepth && (in.dest.type != kRegTemp || in.dest.number != 5))
      return Fail("texdepth writes r5");
    if (in.opcode == kTex && in.source[0].type == kRegTemp && phase_ != 2)
      return Fail("dependent reads need phase 2");
    if (in.opcode == kTexdepth && phase_ != 2) return Fail("texdepth belongs to phase 2");
    return true;
  }
  if (in.dest.type != kRegTexture) return Fail("texture instructions write a texture register");
  if (in.dest.mask != 0xF) return Fail("texture instructions write all components");
  // texkill only tests the coordinates; it writes nothing.
  uint32_t bit = in.opcode == kTexkill ? 0 : 1u << in.dest.number;
  if (textureWritten_ & bit) return Fail("texture register written twice");
  textureWritten_ |= bit;
  for (int i = 0; i < in.sourceCount; ++i) {
    // The test is by register number: an instruction that writes t2 may read t0 or t1, but not t2
    // itself.
    if (in.source[i].type == kRegTexture && in.source[i].number >= in.dest.number)
      return Fail("texture instructions read an earlier texture register");
  }
  return true;
}

bool Decoder::CheckArithmeticOp(const Instruction& in) {
  seenArithmetic_ = true;
  // The second half of a co-issued pair shares its partner's slot; the short circuit leaves slots_
  // alone, so eight slots can hold up to sixteen instructions.
  if (!in.coissue && ++slots_ > 8) return Fail("too many arithmetic instructions");
  // Without a phase marker phase_ starts at 2, so bem is usable only in a program that has one.
  if (in.opcode == kBem && (minor_ < 4 || phase_ != 1 || in.dest.mask != 0x3))
    return Fail("bem writes .rg in phase 1");
  if (in.opcode == kCnd && minor_ < 4 &&
      (in.source[0].type != kRegTemp || in.source[0].number != 0 || in.source[0].swizzle != 0xFF ||
       in.source[0].modifier != kSrcNone))
    return Fail("cnd takes r0.a as its condition");
  // dp3 runs in the colour pipe below ps.1.4: it cannot write alpha alone.
  if (in.opcode == kDp3 && minor_ < 4 && in.dest.mask == 0x8)
    return Fail("dp3 cannot write .a alone below ps.1.4");
  return true;
}

// The version rules, now that the whole program is known: without a phase
// marker a ps.1.4 program is all second phase.
bool Decoder::CheckRules() {
  phase_ = hasPhase_ ? 1 : 2;
  bool phaseSeen = false;
  for (size_t i = 0; i < code_.size(); ++i) {
    const Instruction& in = code_[i];
    instructionWord_ = in.word;
    // The lookup cannot give null, because ReadInstruction refused every opcode the version lacks.
    const OpcodeInfo& info = *FindOpcode(in.opcode, pixel_, minor_);
    if (pixel_ && in.opcode == kPhase) {
      if (phaseSeen) return Fail("more than one phase");
      phaseSeen = true;
    }
    if (!(pixel_ ? CheckPixel(i, info) : CheckVertex(in, info))) return false;
  }
  // Catches a sequence whose pads are the last instructions of the program, where no later
  // instruction could break it.
  return CheckTextureMatrixEnd();
}

// Walks the program in order, testing the reads of each instruction before recording its writes,
// so an instruction cannot count its own result as already written. Must run after CheckRules,
// which guarantees well-formed pairs and matrix rows inside the register file.
bool Decoder::CheckRegisterUse() {
  for (size_t i = 0; i < code_.size(); ++i) {
    // A co-issued pair reads before either writes.
    const size_t last = i + 1 < code_.size() && code_[i + 1].coissue ? i + 1 : i;
    for (size_t j = i; j <= last; ++j) {
      instructionWord_ = code_[j].word;
      if (!CheckReads(code_[j])) return false;
    }
    for (size_t j = i; j <= last; ++j) NoteWrites(code_[j]);
    i = last;
  }
  if (wroteResult_) return true;
  instructionWord_ = 0;
  return Fail(pixel_ ? "the shader never writes r0, its colour" : "the shader never writes oPos");
}

bool Decoder::CheckReads(const Instruction& in) {
  for (int s = 0; s < in.sourceCount; ++s) {
    const Operand& src = in.source[s];
    // Only a0.x exists, so bit 0 of its entry is all that has to be set.
    if (src.relative && !CheckWritten(kRegAddr, 0, 0x1)) return false;
    // Inputs and constants always hold a value; so do ps.1.4's coordinates.
    const bool texture = pixel_ && src.type == kRegTexture && minor_ < 4;
    if (src.type != kRegTemp && !texture) continue;
    // The mask says which lanes the operation consumes, the swizzle which components feed them. In
    // a mov to .xy from r1.wzyx, lanes 0x3 become components 0xC, so only z and w of r1 must have
    // been written.
    const uint8_t components = SwizzledComponents(src.swizzle, SourceLanes(in, s));
    // A matrix macro reads the registers after the one it names, one a row.
    const int rows = pixel_ || s != 1 ? 0 : MatrixMacroShape(in.opcode).rows;
    for (int k = 0; k < (rows ? rows : 1); ++k)
      if (!CheckWritten(src.type, src.number + k, components)) return false;
  }
  // ps.1.4 texkill and texdepth read their destination.
  if (pixel_ && minor_ >= 4 && in.dest.type == kRegTemp) {
    if (in.opcode == kTexkill) return CheckWritten(kRegTemp, in.dest.number, 0x7);
    if (in.opcode == kTexdepth) return CheckWritten(kRegTemp, in.dest.number, 0x3);
  }
  return true;
}

bool Decoder::CheckWritten(int type, int number, uint8_t components) {
  // If a read needs 0x9 and only 0x1 was written, 0x8 is missing, and the message names .a in a
  // pixel shader or .w in a vertex shader. Type must be kRegTemp or the address or texture type.
  const uint8_t missing = components & ~written_[type][number];
  if (!missing) return true;
  const char* letters = pixel_ ? "rgba" : "xyzw";
  char named[5] = {};
  for (int c = 0, n = 0; c < 4; ++c)
    if (missing & (1u << c)) named[n++] = letters[c];
  const char prefix = type == kRegTemp ? 'r' : (pixel_ ? 't' : 'a');
  const bool lost = pixel_ && type == kRegTemp && (missing & 0x8) && (alphaLost_ >> number & 1);
  return Failf("%c%d.%s is read before anything writes it%s", prefix, number, named,
               lost ? " (alpha does not last past the phase)" : "");
}

// The lanes of a source an instruction takes, before the swizzle, to make
// the components it writes.
uint8_t Decoder::SourceLanes(const Instruction& in, int index) const {
  const uint8_t mask = in.dest.mask;
  if (pixel_ && FindOpcode(in.opcode, true, minor_)->texture) {
    // Below ps.1.4 texture instructions write whole registers, so any read
    // of one needs all of it; ps.1.4 reads coordinates .xyz, or .xyw.
    if (minor_ < 4) return 0xF;
    return in.source[index].modifier == kSrcDw ? 0xF : 0x7;
  }
  const int columns = MatrixMacroShape(in.opcode).columns;
  // One bit for each column: a macro with three columns reads lanes 0x7 of both operands, whatever
  // its destination mask is.
  if (columns) return static_cast<uint8_t>((1u << columns) - 1);
  switch (in.opcode) {
    case kDp3: return 0x7;
    case kDp4: return 0xF;
    case kBem: return 0x3;
    case kRcp:
    case kRsq:
    case kExp:
    case kLog:
    case kExpp:
    case kLogp:
      // These scalar operations take the fourth lane. The swizzle then decides the component: .x
      // replicated reads x, and no swizzle reads w.
      return 0x8;
    // lit: y from x, z from x, y and w; x and w are 1.
    case kLit: return static_cast<uint8_t>((mask & 0x2 ? 0x1 : 0) | (mask & 0x4 ? 0xB : 0));
    // dst: (1, a.y * b.y, a.z, b.w).
    case kDst: return static_cast<uint8_t>(mask & (index == 0 ? 0x6 : 0xA));
    default: return mask;
  }
}

void Decoder::NoteWrites(const Instruction& in) {
  if (in.opcode == kPhase) {
    for (int n = 0; n < 12; ++n) {
      // A register with all four components, 0xF, keeps 0x7 and gets its bit set; one that never
      // had alpha does not. Color therefore survives the marker, while alpha must be written again
      // before it is read.
      if (written_[kRegTemp][n] & 0x8) alphaLost_ |= static_cast<uint16_t>(1u << n);
      written_[kRegTemp][n] &= 0x7;
    }
    return;
  }
  // texkill and texdepth name the register they read as their destination, so recording it would
  // make an unwritten register look filled. Constants set by def are not tracked at all.
  if (!in.hasDest || in.opcode == kDef || in.opcode == kTexkill || in.opcode == kTexdepth) return;
  const Operand& d = in.dest;
  uint8_t mask = d.mask;
  if (pixel_) {
    // Texture instructions but texcrd write the whole register.
    if (FindOpcode(in.opcode, true, minor_)->texture && in.opcode != kTexcoord) mask = 0xF;
    if (d.type == kRegTemp && d.number == 0) wroteResult_ = true;
  } else {
    if (d.type == kRegRastOut && d.number == kOPos) wroteResult_ = true;
    // Output registers cannot be read back, and their type numbers start at 4, beyond the four
    // rows of written_, so they must leave before the index below.
    if (d.type != kRegTemp && d.type != kRegAddr) return;
    // A matrix macro writes one component a row.
    const int rows = MatrixMacroShape(in.opcode).rows;
    // With two rows only .xy is produced: a mask of 0xF becomes 0x3, and a later read of .z is
    // still refused.
    if (rows) mask &= static_cast<uint8_t>((1u << rows) - 1);
  }
  // Writes add up over instructions, so a register filled as .rgb and then .a counts as complete.
  written_[d.type][d.number] |= mask;
}

bool Decoder::Run(DecodedProgram* out, const char** reason, size_t* failWord) {
  // The passes stop at the first that fails, and the order is required: each one indexes or looks
  // up with values that an earlier one has checked.
  if (!(ReadVersion() && ReadInstructions() && CheckRules() && CheckRegisterUse())) {
    if (reason) *reason = reason_ ? reason_ : "malformed token stream";
    if (failWord) *failWord = instructionWord_;
    return false;
  }
  out->minor = minor_;
  // The instructions are moved out only on success, so a failed decode leaves the caller with the
  // empty program DecodeProgram put there.
  out->instructions = std::move(code_);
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

}  // namespace shader
