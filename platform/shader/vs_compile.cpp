// Vertex shader creation: validation, then a decoded op list the machine runs
// without looking at tokens again.
#include <utility>

#include "compile_program.h"
#include "vs_program.h"

namespace shader {

namespace {

// Flattens decoded vertex shader instructions into ops whose operands are plain indices:
// temporaries, inputs and outputs share one register file, while constants keep their own
// numbering. TranslateProgram makes one pass in program order, dropping nop and def. For each
// instruction it notes reads, translates, then notes writes, so a temporary that an instruction
// both reads and writes still counts as read first. The masks gathered on the way tell the machine
// which inputs to load, which temporaries to clear and which outputs to store.
VSource MakeSource(const Operand& op) {
  VSource s{};
  s.constant = op.type == kRegConst;
  s.relative = op.relative;
  s.negate = op.modifier == kSrcNeg;
  s.identity = op.swizzle == kIdentitySwizzle;
  if (s.constant)
    s.index = static_cast<int16_t>(op.number);
  else if (op.type == kRegInput)
    s.index = static_cast<int16_t>(kVInput + op.number);
  else
    s.index = static_cast<int16_t>(kVTemp + op.number);
  // Two bits per component, x lowest: 0xE4 unpacks to 0, 1, 2, 3.
  for (int c = 0; c < 4; ++c) s.swizzle[c] = (op.swizzle >> (2 * c)) & 3;
  return s;
}

int16_t DestIndex(const Operand& op) {
  switch (op.type) {
    case kRegRastOut:
      return static_cast<int16_t>(kVPos + op.number);
    case kRegAttrOut:
      return static_cast<int16_t>(kVDiffuse + op.number);
    case kRegTexCrdOut:
      return static_cast<int16_t>(kVTexcoord + op.number);
    default:
      return static_cast<int16_t>(kVTemp + op.number);
  }
}

// Notes which inputs the program reads, and which temporary components it may
// read before writing them (matrix rows read the registers after the one named).
void NoteReads(const Instruction& in, const uint8_t written[12], VertexProgram* program) {
  for (int s = 0; s < in.sourceCount; ++s) {
    const Operand& src = in.source[s];
    const int rows = s == 1 ? MatrixMacroShape(in.opcode).rows : 0;
    for (int k = 0; k < (rows ? rows : 1); ++k) {
      int reg = src.number + k;
      if (src.type == kRegInput && reg < kVertexInputRegisters) program->inputsRead |= 1u << reg;
      if (src.type == kRegTemp && reg < 12) {
        uint8_t read = 0;
        for (int c = 0; c < 4; ++c) read |= 1u << ((src.swizzle >> (2 * c)) & 3);
        // All four swizzle selectors count, even those the opcode ignores, so the mask can only
        // err towards clearing too much. With just x written (1), an .xyzw read (0xF) marks y, z
        // and w (0xE).
        program->tempReadFirst[reg] |= read & ~written[reg];
      }
    }
  }
}

VOp Translate(const Instruction& in) {
  VOp op{};
  op.opcode = in.opcode;
  op.mask = in.dest.mask;
  op.toAddress = in.dest.type == kRegAddr;
  op.dest = DestIndex(in.dest);
  op.sources = static_cast<uint8_t>(in.sourceCount);
  for (int s = 0; s < in.sourceCount; ++s) op.src[s] = MakeSource(in.source[s]);
  // A matrix macro writes one component per row it takes.
  const MatrixShape shape = MatrixMacroShape(in.opcode);
  op.rows = static_cast<uint8_t>(shape.rows);
  op.columns = static_cast<uint8_t>(shape.columns);
  // Three rows give mask 7, dropping w: the machine fills only that many rows of its result, so w
  // would copy stale scratch.
  if (shape.rows) op.mask &= static_cast<uint8_t>((1u << shape.rows) - 1);
  return op;
}

void NoteWrites(const Instruction& in, const VOp& op, uint8_t written[12], VertexProgram* program) {
  // One bit per register, whatever the mask: oD0 is 31 - 28, bit 3.
  if (op.dest >= kVPos && !op.toAddress) program->outputsWritten |= 1u << (op.dest - kVPos);
  // Uses the trimmed op.mask, since components a macro never produces must not count as written.
  if (in.dest.type == kRegTemp) written[in.dest.number] |= op.mask;
  if (in.dest.type == kRegTexCrdOut) program->texcoordOutputs |= 1u << in.dest.number;
}

VertexProgramPtr TranslateProgram(const DecodedProgram& decoded) {
  VertexProgramPtr program(new VertexProgram);
  uint8_t written[12] = {};  // components of each temporary written so far
  for (const Instruction& in : decoded.instructions) {
    if (in.opcode == kNop || in.opcode == kDef) continue;
    NoteReads(in, written, program.get());
    VOp op = Translate(in);
    NoteWrites(in, op, written, program.get());
    program->ops.push_back(op);
  }
  return program;
}

}  // namespace

HRESULT CompileVertexProgram(const DWORD* tokens, size_t maxWords, VertexProgramPtr* out) {
  return CompileProgram("CreateVertexShader", false, tokens, maxWords, out, TranslateProgram);
}

// Defined where VertexProgram is complete, so delete also frees its op vector.
void ProgramDeleter::operator()(VertexProgram* program) const { delete program; }

uint32_t VertexProgramTexcoordOutputs(const VertexProgram& program) {
  return program.texcoordOutputs;
}

}  // namespace shader
