// Pixel shader creation: validation, then an op list over lane-wide
// registers that the machine runs without looking at tokens again.
#include <utility>

#include "compile_program.h"
#include "ps_program.h"

namespace shader {

namespace {

// Compiles a pixel shader token stream into a list of ops whose operands are indices into one flat
// register file. Decoding comes first and can refuse the stream; each remaining instruction is
// then translated, and texture instructions also record the coordinates they read and whether they
// kill pixels or write depth. Once the list is complete, later passes over it find the registers
// that need clearing and recognise simple programs that can be summed up by a texture stage. Those
// passes build on each other's results, so their order matters. The finished program reaches the
// caller only on success.
int16_t FileIndex(const Operand& op) {
  switch (op.type) {
    case kRegTemp:
      return static_cast<int16_t>(kPTemp + op.number);
    case kRegInput:
      return static_cast<int16_t>(kPColor + op.number);
    case kRegConst:
      return static_cast<int16_t>(kPConst + op.number);
    // Every type not listed above is numbered as a texture register, so t2 becomes kPTexture + 2.
    default:
      return static_cast<int16_t>(kPTexture + op.number);
  }
}

// Finds the registers some component of which may be read before the
// program writes it; only those need clearing per block. Registers are
// whole-written by texture instructions; r0 is read at the end as the output.
void MarkReadFirst(PixelProgram* program) {
  uint8_t written[kPFileSize] = {};
  uint32_t first = 0;
  auto read = [&](int index, uint8_t mask) {
    // Works by component: after a write of .rgb (0x7), a read of .a (0x8) leaves 0x8 & ~0x7 = 0x8,
    // so the register is flagged. The index test drops the -1 of an op without a register.
    if (index >= 0 && index < kPFileSize && (mask & ~written[index])) first |= 1u << index;
  };
  const std::vector<POp>& ops = program->ops;
  for (size_t k = 0; k < ops.size(); ++k) {
    // A co-issued pair reads before either writes.
    size_t last = ops[k].pairedWithNext && k + 1 < ops.size() ? k + 1 : k;
    for (size_t j = k; j <= last; ++j) {
      const POp& op = ops[j];
      for (int s = 0; s < op.sources; ++s) {
        uint8_t mask = 0;
        // Collects the components the swizzle names, so .a throughout gives 0x8. The op's write
        // mask is ignored, which can only flag more registers than needed, never fewer.
        for (int c = 0; c < 4; ++c) mask |= 1u << op.src[s].swizzle[c];
        read(op.src[s].index, mask);
      }
      // These two name a register in the destination slot but read it, so they count as readers
      // here and are skipped as writers below.
      if (op.opcode == kTexdepth || (op.opcode == kTexkill && op.dest >= 0)) read(op.dest, 0xF);
    }
    for (size_t j = k; j <= last; ++j) {
      const POp& op = ops[j];
      if (op.dest < 0 || op.opcode == kTexkill || op.opcode == kTexdepth) continue;
      // texcrd keeps the components outside its mask, so only its masked ones count as written.
      bool whole = op.texture && op.opcode != kTexcoord;
      written[op.dest] |= whole ? 0xF : op.mask;
    }
    // Steps over the second half of a pair, which has been handled already.
    k = last;
  }
  read(kPTemp, 0xF);
  program->readFirst = first;
}

// The stage n when r0.a is written once, by a plain `mov` of t(n).a, and
// t(n) once, by `tex` at stage n before it: the output alpha is then that
// sample's alpha exactly (it lies in [0, 1], so no clamp changes it).
int AlphaStage(const PixelProgram& program) {
  if (program.minor >= 4 || program.info.mayKill || program.info.writesDepth) return -1;
  const std::vector<POp>& ops = program.ops;
  int mov = -1;
  for (size_t k = 0; k < ops.size(); ++k) {
    // Bit 8 is alpha. Writes of r0's colour alone don't matter here, while a second alpha write
    // ends the search.
    if (ops[k].dest != kPTemp || !(ops[k].mask & 8)) continue;
    if (mov >= 0) return -1;
    mov = static_cast<int>(k);
  }
  if (mov < 0) return -1;
  const POp& m = ops[mov];
  const PSource& src = m.src[0];
  // Texture registers sit just below kPColor in the file, so the two index tests accept only a t
  // register. Swizzle entry 3 feeds the result's alpha and must itself select alpha.
  if (m.texture || m.opcode != kMov || m.scale != 1.0f || src.modifier != kSrcNone ||
      src.swizzle[3] != 3 || src.index < kPTexture || src.index >= kPColor)
    return -1;
  int tex = -1;
  for (size_t k = 0; k < ops.size(); ++k) {
    // Any second write to t(n) rules the program out, since the mov might then not see the
    // untouched sample.
    if (ops[k].dest != src.index) continue;
    if (tex >= 0) return -1;
    tex = static_cast<int>(k);
  }
  const int stage = src.index - kPTexture;
  if (tex < 0 || tex > mov || !ops[tex].texture || ops[tex].opcode != kTex ||
      ops[tex].stage != stage)
    return -1;
  return stage;
}

POp Translate(const Instruction& in, bool texture, PixelProgramInfo* info) {
  POp op{};
  op.opcode = in.opcode;
  op.mask = in.dest.mask;
  op.saturate = in.dest.modifier == kResultSaturate;
  // A shift of 2 gives a scale of 4, and -1 gives 1 / 2 = 0.5.
  op.scale = in.dest.shift >= 0 ? static_cast<float>(1 << in.dest.shift)
                                : 1.0f / static_cast<float>(1 << -in.dest.shift);
  op.texture = texture;
  op.dest = FileIndex(in.dest);
  // Kept for arithmetic too: bem picks its bump matrix by the destination's number.
  op.stage = static_cast<uint8_t>(in.dest.number);
  op.sources = static_cast<uint8_t>(in.sourceCount);
  // 0xFF means the op reads no coordinate set by number; NoteTextureOp replaces it where one
  // applies.
  op.coordSet = 0xFF;
  for (int s = 0; s < in.sourceCount; ++s) {
    const Operand& src = in.source[s];
    op.src[s].index = FileIndex(src);
    op.src[s].modifier = src.modifier;
    // Two bits for each component, lowest first, so 0xE4 unpacks to 0, 1, 2, 3.
    for (int c = 0; c < 4; ++c) op.src[s].swizzle[c] = (src.swizzle >> (2 * c)) & 3;
    if (src.type == kRegInput) (src.number == 0 ? info->readsDiffuse : info->readsSpecular) = true;
  }
  return op;
}

// A source read as it stands: no modifier, every component its own.
bool Plain(const PSource& s, int index) {
  return s.index == index && s.modifier == kSrcNone && s.swizzle[0] == 0 && s.swizzle[1] == 1 &&
         s.swizzle[2] == 2 && s.swizzle[3] == 3;
}

bool PlainWrite(const POp& op, uint8_t mask) {
  return !op.texture && op.dest == kPTemp && op.mask == mask && !op.saturate && op.scale == 1.0f;
}

// Matches exactly three ops: tex t(n), then mul r0.rgb, t(n), v0, then mov r0.a, t(n).a. It needs
// alphaStage to be set already and gives -1 for anything else, even the same mul with its factors
// swapped.
int ModulateStage(const PixelProgram& program) {
  const int stage = program.info.alphaStage;
  const std::vector<POp>& ops = program.ops;
  if (stage < 0 || ops.size() != 3) return -1;
  const int t = kPTexture + stage;
  const POp &tex = ops[0], &mul = ops[1], &mov = ops[2];
  if (!tex.texture || tex.opcode != kTex || tex.dest != t) return -1;
  if (!PlainWrite(mul, 0x7) || mul.opcode != kMul || !Plain(mul.src[0], t) ||
      !Plain(mul.src[1], kPColor))
    return -1;
  // The modifier and alpha swizzle need no test here, because AlphaStage has checked them on this
  // same mov.
  if (!PlainWrite(mov, 0x8) || mov.opcode != kMov || mov.src[0].index != t) return -1;
  return stage;
}

// What a texture instruction reads and does beyond its registers.
void NoteTextureOp(const Instruction& in, int minor, POp* op, PixelProgramInfo* info) {
  if (minor >= 4) {
    // In ps.1.4, texkill on a t register tests interpolated coordinates, not a stored register.
    // The set goes into coordSet, and dest becomes -1 so that no register is marked as used or
    // read.
    if (in.opcode == kTexkill && in.dest.type == kRegTexture) {
      op->coordSet = static_cast<uint8_t>(in.dest.number);
      op->dest = -1;
    } else if (in.sourceCount > 0 && in.source[0].type == kRegTexture) {
      op->coordSet = static_cast<uint8_t>(in.source[0].number);
    }
    if (op->coordSet != 0xFF) info->texcoordsRead |= 1u << op->coordSet;
  } else {
    // The texreg2 group takes its address from the source register, so its own stage's coordinates
    // stay unread.
    bool readsCoords =
        in.opcode != kTexreg2ar && in.opcode != kTexreg2gb && in.opcode != kTexreg2rgb;
    if (readsCoords) info->texcoordsRead |= 1u << in.dest.number;
    // texm3x3vspec takes its eye ray from the .w of the three sets.
    if (in.opcode == kTexm3x3vspec && in.dest.number >= 2)
      info->texcoordsRead |= 7u << (in.dest.number - 2);
  }
  if (in.opcode == kTexkill) info->mayKill = true;
  if (in.opcode == kTexdepth || in.opcode == kTexm3x2depth) info->writesDepth = true;
}

// Stores the constant with the program and sets its bit, which makes the machine prefer it to the
// device's value. It produces no op, so it holds for the whole run, and a later def of the same
// register replaces it.
void Define(const Instruction& in, PixelProgram* program) {
  for (int c = 0; c < 4; ++c) program->constants[in.dest.number][c] = in.def[c];
  program->defined |= static_cast<uint8_t>(1u << in.dest.number);
}

PixelProgramPtr TranslateProgram(const DecodedProgram& decoded) {
  PixelProgramPtr program(new PixelProgram);
  program->minor = decoded.minor;
  program->rangeMax = decoded.minor >= 4 ? 8.0f : 1.0f;
  const std::vector<Instruction>& code = decoded.instructions;
  for (size_t i = 0; i < code.size(); ++i) {
    const Instruction& in = code[i];
    if (in.opcode == kDef) Define(in, program.get());
    if (in.opcode == kNop || in.opcode == kPhase || in.opcode == kDef) continue;
    const bool texture = FindOpcode(in.opcode, true, decoded.minor)->texture;
    POp op = Translate(in, texture, &program->info);
    op.pairedWithNext = i + 1 < code.size() && code[i + 1].coissue;
    if (texture) NoteTextureOp(in, decoded.minor, &op, &program->info);
    if (op.dest >= 0) program->registersUsed |= 1u << op.dest;
    for (int s = 0; s < op.sources; ++s) program->registersUsed |= 1u << op.src[s].index;
    program->ops.push_back(op);
  }
  MarkReadFirst(program.get());
  program->info.alphaStage = AlphaStage(*program);
  program->info.modulateStage = ModulateStage(*program);
  return program;
}

}  // namespace

HRESULT CompilePixelProgram(const DWORD* tokens, size_t maxWords, PixelProgramPtr* out) {
  return CompileProgram("CreatePixelShader", true, tokens, maxWords, out, TranslateProgram);
}

// Pairs with the plain new in Compile; the two must change together.
void ProgramDeleter::operator()(PixelProgram* program) const { delete program; }

// The reference points into the program and is valid only as long as it lives.
const PixelProgramInfo& GetPixelProgramInfo(const PixelProgram& program) { return program.info; }

}  // namespace shader
