// Shader programs as the device holds them: token streams validated and
// compiled once, at creation, into a form the machines run without looking at
// tokens again. The machines themselves are in vs_machine.h and ps_machine.h.
#pragma once

#include <d3d8.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "limits.h"

namespace shader {

struct VertexProgram;
struct PixelProgram;

struct ProgramDeleter {
  void operator()(VertexProgram* program) const;
  void operator()(PixelProgram* program) const;
};
using VertexProgramPtr = std::unique_ptr<VertexProgram, ProgramDeleter>;
using PixelProgramPtr = std::unique_ptr<PixelProgram, ProgramDeleter>;

// Each reads at most maxWords DWORDs, validates the whole stream (version,
// opcodes, parameters, register ranges, the end token) and on success stores a
// new program in *out. Malformed input gives D3DERR_INVALIDCALL and null.
HRESULT CompileVertexProgram(const DWORD* tokens, size_t maxWords, VertexProgramPtr* out);
HRESULT CompilePixelProgram(const DWORD* tokens, size_t maxWords, PixelProgramPtr* out);

// A parsed vertex shader declaration: which bytes of which stream feed which
// input register, and constants it loads.
struct VertexElement {
  uint8_t stream;
  uint8_t reg;      // input register v0..v15
  uint8_t type;     // D3DVSDT_*
  uint16_t offset;  // bytes from the start of the vertex in its stream
};

struct DeclaredConstant {
  uint8_t reg;
  float value[4];
};

struct VertexDeclaration {
  static constexpr int kMaxElements = kVertexInputRegisters;
  static constexpr int kMaxConstants = kVertexConstantRegisters;
  VertexElement elements[kMaxElements];
  int elementCount = 0;
  uint16_t streamStride[kVertexStreams] = {};  // bytes one vertex takes in each stream
  DeclaredConstant constants[kMaxConstants];
  int constantCount = 0;
};

// Bytes one element of a D3DVSDT_* type takes in its stream; 0 for a type
// that does not exist.
int DeclarationTypeBytes(DWORD type);

// Validates and parses a declaration of at most maxWords tokens, up to and
// including D3DVSD_END. Malformed input gives D3DERR_INVALIDCALL.
HRESULT ParseVertexDeclaration(const DWORD* tokens, size_t maxWords, VertexDeclaration* out);

// The longest token stream the device reads when the caller gives no length:
// more than any valid 1.x shader can take.
constexpr size_t kMaxShaderWords = 16384;

}  // namespace shader
