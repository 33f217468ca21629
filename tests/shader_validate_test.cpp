// Token stream validation at shader creation, and vertex declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/shader/ps_machine.h"
#include "platform/shader/tokens.h"
#include "platform/shader/vs_machine.h"

namespace {

// Feeds raw token streams and vertex declarations to the compilers and parser and checks that
// well-formed ones are accepted and malformed ones refused with D3DERR_INVALIDCALL. Compile and
// Parse copy each word list to a heap block before the call, then pass the block with its word
// count. The version word leads a stream, with 0xFFFE in the high half for vertex and 0xFFFF for
// pixel shaders, and END closes it. Where the cause of a refusal matters, the test calls
// DecodeProgram directly, because the compilers return only a result code.
constexpr DWORD VS11 = 0xFFFE0101, PS11 = 0xFFFF0101, PS14 = 0xFFFF0104, END = 0x0000FFFF;

// One test stream. pixel selects which compiler receives it, so a stream can deliberately be given
// to the wrong one, and name labels a failure.
struct Stream {
  const char* name;
  bool pixel;
  std::vector<DWORD> words;
};

// Each stream is handed over in a heap block of exactly its size, so the
// sanitizers catch any read past maxWords.
HRESULT Compile(const Stream& s) {
  // An empty list still gets a one-word block, but the count passed on stays 0, so the refusal has
  // to come from the count.
  std::unique_ptr<DWORD[]> exact(new DWORD[s.words.size() ? s.words.size() : 1]);
  for (size_t i = 0; i < s.words.size(); ++i) exact[i] = s.words[i];
  HRESULT hr;
  if (s.pixel) {
    shader::PixelProgramPtr p;
    hr = shader::CompilePixelProgram(exact.get(), s.words.size(), &p);
    // Ties the two results together for every stream: success must hand back a program and failure
    // must leave the pointer null.
    EXPECT_EQ(SUCCEEDED(hr), p != nullptr);
  } else {
    shader::VertexProgramPtr p;
    hr = shader::CompileVertexProgram(exact.get(), s.words.size(), &p);
    EXPECT_EQ(SUCCEEDED(hr), p != nullptr);
  }
  return hr;
}

TEST(ShaderValidate, AcceptsWellFormedStreams) {
  // In the comment case 0x0002FFFE announces two words to skip, so the 0x0000FFFF among them is
  // data and must not end the program. In the swizzle case 0x80030001 writes r1.xy, and swizzle
  // 0x40 reads z from x and w from y, so no unwritten component is touched. That case also shows
  // that writing only oPos.zw is enough to count as writing oPos.
  const Stream kGood[] = {
      {"mov", false, {VS11, 0x1, 0xC00F0000, 0x90E40000, END}},
      {"comment skipped",
       false,
       {VS11, 0x0002FFFE, 0x12345678, 0x0000FFFF, 0x1, 0xC00F0000, 0x90E40000, END}},
      {"ps tex", true, {PS11, 0x42, 0xB00F0000, 0x1, 0x800F0000, 0xB0E40000, END}},
      {"ps14 phase",
       true,
       {PS14, 0x42, 0x800F0000, 0xB0E40000, 0xFFFD, 0x42, 0x800F0001, 0x80E40000, 0x1, 0x800F0000,
        0x80E40001, END}},
      // r1.xy written, read as .xxxy into .zw
      {"components through a swizzle",
       false,
       {VS11, 0x1, 0x80030001, 0x90E40000, 0x1, 0xC00C0000, 0x80400001, END}},
  };
  for (const Stream& s : kGood) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(Compile(s), D3D_OK);
  }
}

TEST(ShaderValidate, RefusesMalformedStreams) {
  // Limits are hit just past the end: 0xA0E40060 is c96, one after the last constant, and m4x4
  // starting at c94 (0x5E) would need rows c94 to c97. The comment past end claims five words
  // where two remain. Register type bits depend on the shader kind: 0xB0 at the top of a token is
  // a0 in a vertex shader, which only some opcodes may write, and a t register in a pixel shader.
  // 0x40000000 is the co-issue flag, refused in vertex shaders and on a pixel shader's first
  // instruction, which has nothing to pair with.
  const Stream kBad[] = {
      {"empty", false, {}},
      {"version only", false, {VS11}},
      {"pixel version to vertex", false, {PS11, END}},
      {"vertex version to pixel", true, {VS11, END}},
      {"vs.2.0", false, {0xFFFE0200, END}},
      {"ps.1.5", true, {0xFFFF0105, END}},
      {"garbage version", false, {0x12345678, END}},
      {"unknown opcode", false, {VS11, 0x30, 0x800F0000, END}},
      {"pixel opcode in vs", false, {VS11, 0x42, 0xB00F0000, END}},
      {"cut inside instruction", false, {VS11, 0x1, 0xC00F0000}},
      {"end missing", false, {VS11, 0x1, 0xC00F0000, 0x90E40000}},
      {"parameter without bit 31", false, {VS11, 0x1, 0x400F0000, 0x90E40000, END}},
      {"stray parameter", false, {VS11, 0x90E40000, END}},
      {"r12", false, {VS11, 0x1, 0x800F000C, 0x90E40000, END}},
      {"c96", false, {VS11, 0x1, 0x800F0000, 0xA0E40060, END}},
      {"v16", false, {VS11, 0x1, 0x800F0000, 0x90E40010, END}},
      {"write an input", false, {VS11, 0x1, 0x900F0000, 0x90E40000, END}},
      {"read an output", false, {VS11, 0x1, 0x800F0000, 0xC0E40000, END}},
      {"relative temp", false, {VS11, 0x1, 0x800F0000, 0x80E42000, END}},
      {"empty mask", false, {VS11, 0x1, 0x80000000, 0x90E40000, END}},
      {"vs saturate", false, {VS11, 0x1, 0x801F0000, 0x90E40000, END}},
      {"vs bias modifier", false, {VS11, 0x1, 0x800F0000, 0x92E40000, END}},
      {"reserved instruction bits", false, {VS11, 0x00010001, 0x800F0000, 0x90E40000, END}},
      {"instruction length bits", false, {VS11, 0x02000001, 0x800F0000, 0x90E40000, END}},
      {"comment past end", false, {VS11, 0x0005FFFE, 0, END}},
      {"two constants", false, {VS11, 0x2, 0x800F0000, 0xA0E40000, 0xA0E40001, END}},
      {"a0 written by add", false, {VS11, 0x2, 0xB0010000, 0xA0E40000, 0xA0E40000, END}},
      {"matrix past file", false, {VS11, 0x14, 0xC00F0000, 0x90E40000, 0xA0E4005E, END}},
      {"vs co-issue", false, {VS11, 0x40000001, 0x800F0000, 0x90E40000, END}},
      {"ps first co-issued", true, {PS11, 0x40000001, 0x80080000, 0x90E40000, END}},
      {"ps r2", true, {PS11, 0x1, 0x800F0002, 0x90E40000, END}},
      {"ps t4", true, {PS11, 0x42, 0xB00F0004, END}},
      {"ps .xy mask below 1.4", true, {PS11, 0x1, 0x80030000, 0x90E40000, END}},
      {"ps free swizzle", true, {PS11, 0x1, 0x800F0000, 0x90390000, END}},
      {"ps unknown source modifier", true, {PS11, 0x1, 0x800F0000, 0x9BE40000, END}},
      {"ps texture after arithmetic",
       true,
       {PS11, 0x1, 0x800F0000, 0x90E40000, 0x42, 0xB00F0000, END}},
      {"ps14 color in phase 1", true, {PS14, 0x1, 0x800F0000, 0x90E40000, 0xFFFD, END}},
      {"ps14 two phases", true, {PS14, 0xFFFD, 0xFFFD, END}},
      {"ps14 dependent read in phase 1", true, {PS14, 0x42, 0x800F0001, 0x80E40000, 0xFFFD, END}},
      {"def after code",
       true,
       {PS11, 0x1, 0x800F0000, 0x90E40000, 0x51, 0xA00F0000, 0, 0, 0, 0, END}},
      {"def cut short", true, {PS11, 0x51, 0xA00F0000, 0, 0}},
  };
  for (const Stream& s : kBad) {
    SCOPED_TRACE(s.name);
    // Only the result code is compared here; the wording of reasons is matched in
    // RefusesUnwrittenReadsAndResults.
    EXPECT_EQ(Compile(s), D3DERR_INVALIDCALL);
  }
}

// Programs that could only draw nothing, refused for the reason given.
TEST(ShaderValidate, RefusesUnwrittenReadsAndResults) {
  struct Refused {
    Stream stream;
    // Text that must occur somewhere in the reported reason, so a fragment is enough.
    const char* reason;
  };
  // Writes are tracked per component. In "component read first", 0x80020001 writes only r1.y and
  // the next mov reads .xxxx, so r1.x is reported. In the co-issued case the first half writes
  // r0.rgb and the second reads r0.b; both halves read before either writes, so r0.b still counts
  // as unwritten. For the matrix cases, 0x39 replaces the plain swizzle 0xE4, and 0xA1 instead of
  // 0xA0 adds negation. In the phase case r1 is fully written in phase 1, but its alpha is lost at
  // 0xFFFD while its rgb stays readable.
  const Refused kRefused[] = {
      {{"only end", false, {VS11, END}}, "the shader never writes oPos"},
      {{"no oPos", false, {VS11, 0x1, 0xD00F0000, 0x90E40000, END}}, "never writes oPos"},
      {{"temporary read first", false, {VS11, 0x1, 0xC00F0000, 0x80E40001, END}},
       "r1.xyzw is read before anything writes it"},
      {{"component read first",
        false,
        {VS11, 0x1, 0x80020001, 0x90E40000, 0x1, 0xC00F0000, 0x80000001, END}},
       "r1.x is read"},
      {{"a0 read first", false, {VS11, 0x1, 0xC00F0000, 0xA0E42000, END}}, "a0.x is read"},
      {{"swizzled matrix", false, {VS11, 0x14, 0xC00F0000, 0x90E40000, 0xA0390000, END}},
       "the matrix operand of m4x4 takes no swizzle or negation"},
      {{"negated matrix", false, {VS11, 0x17, 0xC0070000, 0x90E40000, 0xA1E40000, END}},
       "the matrix operand of m3x3"},
      {{"ps no r0", true, {PS11, 0x42, 0xB00F0000, END}}, "the shader never writes r0"},
      {{"ps texture never sampled", true, {PS11, 0x1, 0x800F0000, 0xB0E40000, END}},
       "t0.rgba is read"},
      {{"ps co-issued pair reads first",
        true,
        {PS11, 0x1, 0x80070000, 0x90E40000, 0x40000001, 0x80080000, 0x80AA0000, END}},
       "r0.b is read"},
      {{"ps texm3x3tex alone",
        true,
        {PS11, 0x42, 0xB00F0000, 0x4A, 0xB00F0001, 0xB0E40000, 0x1, 0x800F0000, 0xB0E40001, END}},
       "texm3x3tex must follow two texm3x3pad"},
      {{"ps texm3x2pad alone",
        true,
        {PS11, 0x42, 0xB00F0000, 0x47, 0xB00F0001, 0xB0E40000, 0x1, 0x800F0000, 0xB0E40000, END}},
       "texm3x2pad must be followed"},
      {{"ps14 alpha lost at the phase",
        true,
        {PS14, 0x42, 0x800F0001, 0xB0E40000, 0xFFFD, 0x1, 0x800F0000, 0x80E40001, END}},
       "r1.a is read before anything writes it (alpha does not last past the phase)"},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.stream.name);
    EXPECT_EQ(Compile(r.stream), D3DERR_INVALIDCALL);
    // A second exact-size copy for the direct call. No guard for an empty list is needed, as each
    // stream here holds at least a version word and END.
    std::unique_ptr<DWORD[]> exact(new DWORD[r.stream.words.size()]);
    std::copy(r.stream.words.begin(), r.stream.words.end(), exact.get());
    shader::DecodedProgram decoded;
    const char* reason = nullptr;
    // Must stop the test on unexpected success: reason could then still be null, and building a
    // std::string from null is undefined.
    ASSERT_FALSE(shader::DecodeProgram(exact.get(), r.stream.words.size(), r.stream.pixel,
                                       &decoded, &reason));
    EXPECT_NE(std::string(reason).find(r.reason), std::string::npos) << reason;
  }
}

TEST(ShaderValidate, NullArguments) {
  shader::VertexProgramPtr v;
  // The count of 10 promises words behind a null pointer, so the pointer has to be checked before
  // the first word is read.
  EXPECT_EQ(shader::CompileVertexProgram(nullptr, 10, &v), D3DERR_INVALIDCALL);
  const DWORD words[] = {VS11, END};
  EXPECT_EQ(shader::CompileVertexProgram(words, 2, nullptr), D3DERR_INVALIDCALL);
}

struct Decl {
  const char* name;
  std::vector<DWORD> words;
};

// Copies the words as Compile does. Callers look at out only after D3D_OK.
HRESULT Parse(const Decl& d, shader::VertexDeclaration* out) {
  std::unique_ptr<DWORD[]> exact(new DWORD[d.words.size() ? d.words.size() : 1]);
  for (size_t i = 0; i < d.words.size(); ++i) exact[i] = d.words[i];
  return shader::ParseVertexDeclaration(exact.get(), d.words.size(), out);
}

TEST(ShaderDeclaration, ParsesStreamsSkipsAndConstants) {
  shader::VertexDeclaration decl;
  // Written as raw words: stream 0, then register 0 with type 2 (FLOAT3, 12 bytes), then register
  // 7 with type 1 (FLOAT2, 8 bytes). The second element therefore starts at 12 and the stride is
  // 12 + 8 = 20.
  Decl grass{"grass", {0x20000000, 0x40020000, 0x40010007, 0xFFFFFFFF}};
  ASSERT_EQ(Parse(grass, &decl), D3D_OK);
  ASSERT_EQ(decl.elementCount, 2);
  EXPECT_EQ(decl.elements[0].reg, 0);
  EXPECT_EQ(decl.elements[0].type, D3DVSDT_FLOAT3);
  EXPECT_EQ(decl.elements[0].offset, 0);
  EXPECT_EQ(decl.elements[1].reg, 7);
  EXPECT_EQ(decl.elements[1].offset, 12);
  EXPECT_EQ(decl.streamStride[0], 20);

  // The colour takes 4 bytes and the skip counts DWORDs, so two of them add 8 and register 4
  // starts at 12; SHORT4 adds 8 more for a stride of 20. The constant token is followed by four
  // raw float words per register: 0x3F800000 is 1.0 in c94.x and 0x40000000 is 2.0 in c95.w.
  Decl mixed{"mixed",
             {D3DVSD_STREAM(1), D3DVSD_REG(3, D3DVSDT_D3DCOLOR), D3DVSD_SKIP(2),
              D3DVSD_REG(4, D3DVSDT_SHORT4), D3DVSD_NOP(), D3DVSD_CONST(94, 2), 0x3F800000, 0, 0, 0,
              0, 0, 0, 0x40000000, D3DVSD_END()}};
  // The same decl object is parsed into again, so the count of 2 below also shows that the
  // elements of the first declaration were dropped rather than added to.
  ASSERT_EQ(Parse(mixed, &decl), D3D_OK);
  ASSERT_EQ(decl.elementCount, 2);
  EXPECT_EQ(decl.elements[1].stream, 1);
  EXPECT_EQ(decl.elements[1].offset, 12);
  EXPECT_EQ(decl.streamStride[1], 20);
  ASSERT_EQ(decl.constantCount, 2);
  EXPECT_EQ(decl.constants[0].reg, 94);
  EXPECT_EQ(decl.constants[0].value[0], 1.0f);
  EXPECT_EQ(decl.constants[1].reg, 95);
  EXPECT_EQ(decl.constants[1].value[3], 2.0f);
}

TEST(ShaderDeclaration, RefusesMalformedDeclarations) {
  // "constants past c95" supplies all eight data words, leaving the range 95 + 2 as its fault,
  // while "constant data cut short" has two of the four words one register needs. "type 8" is one
  // past SHORT4, the highest vertex type. "register twice" uses two different types, so a repeat
  // is refused even when it is not identical.
  const Decl kBad[] = {
      {"empty", {}},
      {"no end", {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3)}},
      {"register before stream", {D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()}},
      {"register 16", {D3DVSD_STREAM(0), D3DVSD_REG(16, D3DVSDT_FLOAT3), D3DVSD_END()}},
      {"type 8", {D3DVSD_STREAM(0), D3DVSD_REG(0, 8), D3DVSD_END()}},
      {"register twice", {D3DVSD_STREAM(0), D3DVSD_REG(0, 2), D3DVSD_REG(0, 1), D3DVSD_END()}},
      {"stream twice", {D3DVSD_STREAM(0), D3DVSD_STREAM(0), D3DVSD_END()}},
      {"constants past c95", {D3DVSD_CONST(95, 2), 0, 0, 0, 0, 0, 0, 0, 0, D3DVSD_END()}},
      {"constant data cut short", {D3DVSD_CONST(0, 1), 0, 0}},
      {"tessellator", {0x60000000, D3DVSD_END()}},
      {"extension", {0xA0000000, D3DVSD_END()}},
      {"nop with bits", {0x00000005, D3DVSD_END()}},
  };
  for (const Decl& d : kBad) {
    SCOPED_TRACE(d.name);
    // A fresh object for each case keeps one refused declaration from affecting the next.
    shader::VertexDeclaration decl;
    EXPECT_EQ(Parse(d, &decl), D3DERR_INVALIDCALL);
  }
}

}  // namespace
