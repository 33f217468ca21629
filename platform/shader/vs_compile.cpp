// Vertex shader creation: validation, then a decoded op list the machine runs
// without looking at tokens again.
#include <cstdio>
#include <new>

#include "tokens.h"
#include "vs_program.h"
#include "../common/diagnostics.h"

namespace shader {

namespace {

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

}  // namespace

HRESULT CompileVertexProgram(const DWORD* tokens, size_t maxWords, VertexProgram** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  DecodedProgram decoded;
  const char* reason = nullptr;
  if (!DecodeProgram(tokens, maxWords, false, &decoded, &reason)) {
    PlatformDiagnostic("CreateVertexShader: %s", reason);
    return D3DERR_INVALIDCALL;
  }
  auto* program = new (std::nothrow) VertexProgram;
  if (!program) {
    FreeDecoded(&decoded);
    return E_OUTOFMEMORY;
  }
  uint8_t written[12] = {};  // components of each temporary written so far
  for (int i = 0; i < decoded.count; ++i) {
    const Instruction& in = decoded.instructions[i];
    if (in.opcode == kNop || in.opcode == kDef) continue;
    VOp op{};
    op.opcode = in.opcode;
    op.mask = in.dest.mask;
    op.toAddress = in.dest.type == kRegAddr;
    op.dest = DestIndex(in.dest);
    op.sources = static_cast<uint8_t>(in.sourceCount);
    for (int s = 0; s < in.sourceCount; ++s) {
      const Operand& src = in.source[s];
      op.src[s] = MakeSource(src);
      // Matrix rows read the registers after the one named.
      int span = s == 1 && in.opcode >= kM4x4 && in.opcode <= kM3x2 ? 4 : 1;
      for (int k = 0; k < span; ++k) {
        int reg = src.number + k;
        if (src.type == kRegInput && reg < 16) program->inputsRead |= 1u << reg;
        if (src.type == kRegTemp && reg < 12) {
          uint8_t read = 0;
          for (int c = 0; c < 4; ++c) read |= 1u << ((src.swizzle >> (2 * c)) & 3);
          program->tempReadFirst[reg] |= read & ~written[reg];
        }
      }
    }
    if (op.dest >= kVPos && !op.toAddress) program->outputsWritten |= 1u << (op.dest - kVPos);
    switch (in.opcode) {
      case kM4x4:
      case kM3x4:
        op.rows = 4;
        break;
      case kM4x3:
      case kM3x3:
        op.rows = 3;
        op.mask &= 0x7;
        break;
      case kM3x2:
        op.rows = 2;
        op.mask &= 0x3;
        break;
      default:
        break;
    }
    if (in.dest.type == kRegTemp) written[in.dest.number] |= op.mask;
    if (in.dest.type == kRegTexCrdOut) program->texcoordOutputs |= 1u << in.dest.number;
    if (in.dest.type == kRegAttrOut) {
      if (in.dest.number == 0)
        program->writesDiffuse = true;
      else
        program->writesSpecular = true;
    }
    program->ops.push_back(op);
  }
  FreeDecoded(&decoded);
  *out = program;
  return D3D_OK;
}

void FreeVertexProgram(VertexProgram* program) { delete program; }

uint32_t VertexProgramTexcoordOutputs(const VertexProgram& program) {
  return program.texcoordOutputs;
}

}  // namespace shader
