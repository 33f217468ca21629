// The assembler: exact token words for small sources, and located errors for
// bad ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include "fresh_process.h"
#endif
#include "platform/d3d8/objects.h"
#include "shader_test_util.h"

namespace {

// Assembles small vertex and pixel shaders and checks either the exact token words or the error
// text with its line, then checks the file entry point and the buffers that carry results. Most
// in-memory tests walk a table, passing each source to AssembleText and reading back its status,
// words, constants and errors. AssemblerFileTest gives each test a directory of its own and calls
// the D3DX function directly. Where buffers are handed out, a count of live objects taken before
// and after shows whether one was left behind.
struct KnownAnswer {
  const char* name;
  const char* source;
  std::vector<DWORD> words;
};

// Expected words written from the published token layout.
const KnownAnswer kKnownAnswers[] = {
    {"vs_mov",
     "vs.1.1\nmov oPos, v0\n",
     {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}},
    {"vs_relative_negate_swizzle",
     "vs.1.1\nmov a0.x, v0.x\nmov r11, v0\nmad r1.xz, -c[a0.x + 5].yzwx, v3.w, r11\nmov oPos, v0\n",
     {0xFFFE0101, 0x00000001, 0xB0010000, 0x90000000, 0x00000001, 0x800F000B, 0x90E40000,
      0x00000004, 0x80050001, 0xA1392005, 0x90FF0003, 0x80E4000B, 0x00000001, 0xC00F0000,
      0x90E40000, 0x0000FFFF}},
    {"vs_outputs_short_swizzle",
     "vs.1.0\nmov oD1.xyz, c0.xy\nmov oT7.xy, v15\nmov r0.w, c0\nmov oFog, r0.w\nmov oPos, v15\n",
     {0xFFFE0100, 0x00000001, 0xD0070001, 0xA0540000, 0x00000001, 0xE0030007, 0x90E4000F,
      0x00000001, 0x80080000, 0xA0E40000, 0x00000001, 0xC00F0001, 0x80FF0000, 0x00000001,
      0xC00F0000, 0x90E4000F, 0x0000FFFF}},
    {"vs_comments_case_crlf_bom",
     "\xEF\xBB\xBF; header\r\nVS.1.1 // version\r\n\r\n\tMOV oPos , V0 ; copy\r\n",
     {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}},
    {"vs_address_register",
     "vs.1.1\nmov a0.x, c2.y\nmov oPos, c[a0.x]\n",
     {0xFFFE0101, 0x00000001, 0xB0010000, 0xA0550002, 0x00000001, 0xC00F0000, 0xA0E42000,
      0x0000FFFF}},
    {"vs_relative_terms_add_up",
     "vs.1.1\nmov a0.x, c0.x\nmov oPos, c[2 + a0.x + 3]\n",
     {0xFFFE0101, 0x00000001, 0xB0010000, 0xA0000000, 0x00000001, 0xC00F0000, 0xA0E42005,
      0x0000FFFF}},
    {"ps_modifiers_coissue",
     "ps.1.1\ntex t0\nmul_x2_sat r0.rgb, t0_bx2, 1-v0.a\n+add r0.a, -c2_bias, t0\n",
     {0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000005, 0x81170000, 0xB4E40000, 0x96FF0000,
      0x40000002, 0x80080000, 0xA3E40002, 0xB0E40000, 0x0000FFFF}},
    {"ps14_texcrd_texld_shift",
     "ps.1.4\ntexcrd r1.rgb, t1.xyw\ntexld r0, t0_dz\nmov_d2 r0, r0\n",
     {0xFFFF0104, 0x00000040, 0x80070001, 0xB0F40001, 0x00000042, 0x800F0000, 0xB9E40000,
      0x00000001, 0x8F0F0000, 0x80E40000, 0x0000FFFF}},
    {"ps_complement_spaced",
     "ps.1.1\nmul r0, v0, 1 - c1\nadd r0, r0, 1 -v1\n",
     {0xFFFF0101, 0x00000005, 0x800F0000, 0x90E40000, 0xA6E40001, 0x00000002, 0x800F0000,
      0x80E40000, 0x96E40001, 0x0000FFFF}},
    {"ps_def_in_stream",
     "ps.1.1\ndef c3, 1.0, -0.5, 0, 2\nmov r0, c3\n",
     {0xFFFF0101, 0x00000051, 0xA00F0003, 0x3F800000, 0xBF000000, 0x00000000, 0x40000000,
      0x00000001, 0x800F0000, 0xA0E40003, 0x0000FFFF}},
};

// The rows also check one another. In vs_address_register the operand c[a0.x] ends as 0xA0E42000,
// and in vs_relative_terms_add_up c[2 + a0.x + 3] ends as 0xA0E42005: the constant terms on both
// sides of a0.x are summed into the low digits. A new row needs its words worked out by hand, not
// copied from the assembler's output, or it only proves that the assembler agrees with itself.
TEST(ShaderAssembler, KnownAnswers) {
  for (const KnownAnswer& k : kKnownAnswers) {
    SCOPED_TRACE(k.name);
    Assembled a = AssembleText(k.source);
    // Stops at the first row that does not assemble, since its words would only add a second, less
    // useful failure.
    ASSERT_EQ(a.hr, S_OK) << a.errors;
    EXPECT_EQ(a.words, k.words);
  }
}

// A vertex shader's def leaves the code stream: the words hold just the version, one mov and the
// end mark. The constants come back apart as a header word, whose low digits carry the register
// number 5, and the bit patterns of the floats 1, 2, 3 and 4. In a pixel shader the def stays
// among the words, as the ps_def_in_stream row shows.
TEST(ShaderAssembler, VertexDefBecomesDeclarationConstants) {
  Assembled a = AssembleText("vs.1.1\ndef c5, 1, 2, 3, 4\nmov oPos, c5\n");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  EXPECT_EQ(a.words, (std::vector<DWORD>{0xFFFE0101, 0x1, 0xC00F0000, 0xA0E40005, 0xFFFF}));
  EXPECT_EQ(a.constants,
            (std::vector<DWORD>{0x82000005, 0x3F800000, 0x40000000, 0x40400000, 0x40800000}));
}

std::string Repeat(const std::string& line, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += line;
  return s;
}

// The source is an owned string because some rows are put together with Repeat and one is built
// from raw bytes with an explicit length. The message is matched as a substring, so a row may
// leave out the location or stop partway through the text.
struct BadSource {
  std::string source;
  const char* message;  // expected in the error text, with its location
};

TEST(ShaderAssembler, BadSourcesGiveLocatedErrors) {
  const BadSource kBad[] = {
      {"", "(memory)(1): error: missing version"},
      {std::string("\x01\x02garbage\xff\xfe", 11), "(memory)(1): error: invalid character"},
      {"mov r0, r1\n", "(memory)(1): error: missing version"},
      {"vs.2.0\nmov oPos, v0\n", "(memory)(1): error: unsupported version 'vs.2.0'"},
      {"ps.1.5\n", "(memory)(1): error: unsupported version"},
      {"vs.1.1\nfoo r0, r1\n", "(memory)(2): error: unknown instruction 'foo'"},
      {"vs.1.1\ndcl_position v0\n", "unknown instruction 'dcl_position'"},
      {"vs.1.1\nmov r0, v0\nmov r12, r0\n", "(memory)(3): error: unknown register 'r12'"},
      {"vs.1.1\nmov r0, c96\n", "(memory)(2): error: unknown register 'c96'"},
      {"vs.1.1\nmov r0, c[a0.x + 96]\n", "(memory)(2): error: constant out of range"},
      {"vs.1.1\nmov r0, c[" + Repeat("999999 + ", 3000) + "0]\n", "constant out of range"},
      {"vs.1.1\nmov r0, v16\n", "unknown register 'v16'"},
      {"vs.1.1\nmov oT8, v0\n", "unknown register 'ot8'"},
      {"ps.1.1\nmov r0, c8\n", "(memory)(2): error: unknown register 'c8'"},
      {"ps.1.1\nmov r2, v0\n", "unknown register 'r2'"},
      {"ps.1.4\nmov r6, v0\n", "unknown register 'r6'"},
      {"ps.1.4\ntexld r0, t6\n", "unknown register 't6'"},
      {"ps.1.1\nmov r0, c[8]\n", "(memory)(2): error: constant out of range 'c[8]'"},
      {"vs.1.1\nm3x2 r0.xy, v0, c95\n", "(memory)(2): error: matrix runs past the register file"},
      {"vs.1.1\nmov r0, r1.xq\n", "(memory)(2): error: bad swizzle"},
      {"vs.1.1\nmov r0, r1.xyzwx\n", "bad swizzle"},
      {"vs.1.1\nmov r0.yx, r1\n", "(memory)(2): error: bad write mask"},
      {"vs.1.1\nmov r0.xx, r1\n", "bad write mask"},
      {"vs.1.1\nmov r0, r1, r2\n", "takes 2 operands, not 3"},
      {"vs.1.1\nadd r0, r1\n", "takes 3 operands, not 2"},
      {"vs.1.1\nmad r0, c0, c1, r0\n", "(memory)(2): error: too many constant registers"},
      {"vs.1.1\nadd r0, v0, v1\n", "too many input registers"},
      {"vs.1.1\n" + Repeat("mov r0, v0\n", 129), "(memory)(130): error: too many instructions"},
      {"vs.1.1\n" + Repeat("exp r0, v0.x\n", 13), "(memory)(14): error: too many instructions"},
      {"ps.1.1\n" + Repeat("mov r0, v0\n", 9), "(memory)(10): error: too many arithmetic"},
      {"ps.1.1\ntex t0\ntexcoord t0\n", "(memory)(3): error: texture register written twice"},
      {"ps.1.1\ntex t0\ntex t1\ntex t2\ntex t3\ntexkill t0\n", "too many texture instructions"},
      {"ps.1.1\nmov r0, v0\ntex t0\n", "(memory)(3): error: texture instructions must come before"},
      {"vs.1.0\nmov a0.x, c0\n", "unknown register 'a0'"},
      {"ps.1.1\ntexld r0, t0\n", "(memory)(2): error: instruction 'texld' is not in this version"},
      {"ps.1.4\ntex t0\n", "instruction 'tex' is not in this version"},
      {"ps.1.1\ncmp r0, r0, r1, v0\n", "instruction 'cmp' is not in this version"},
      {"vs.1.1\nfrc r0, r1\n", "frc writes only .y or .xy"},
      {"ps.1.1\nmul r0, v0, v1\n+add r0, r0, v0\n", "(memory)(3): error: co-issued instructions"},
      {"vs.1.1\nmov r0, v0\n+mov r1, v0\n", "co-issue"},
      {"vs.1.1\nmov_sat r0, r1\n", "vertex shaders take no result modifiers"},
      {"vs.1.1\nmov r0, v0_bx2\n", "vertex shaders only negate sources"},
      {"ps.1.1\nmov r0, v0_zz\n", "bad source modifier"},
      {"ps.1.1\nmov_x16 r0, v0\n", "unknown instruction modifier"},
      {"vs.1.1\nmov oPos, oPos\n", "register 'opos' cannot be read"},
      {"vs.1.1\nmov v0, r0\n", "register 'v0' cannot be written"},
      {"vs.1.1\nmov c0, r0\n", "register 'c0' cannot be written"},
      {"vs.1.1\nmov r0, c[a0.y + 2]\n", "bad relative address"},
      {"ps.1.1\ndef c0, 1, two, 3, 4\n", "bad number 'two'"},
      {"ps.1.1\nmov r0, v0\ndef c0, 1, 2, 3, 4\n", "(memory)(3): error: def must come before"},
      {"ps.1.1\ncnd r0, r1.a, v0, v1\n", "cnd takes r0.a"},
      {"ps.1.1\nmov r0, v0_x2\n", "_x2 source modifier needs ps.1.4"},
      {"vs.1.1\nvs.1.1\n", "(memory)(2): error: second version"},
      {"vs.1.1\n#define X 1\n", "preprocessor directives are not supported"},
      {"ps.1.3\nmul_x8 r0, v0, v1\n", "(memory)(2): error: _x8, _d4 and _d8 need ps.1.4"},
      {"ps.1.1\nmov_d4 r0, v0\n", "(memory)(2): error: _x8, _d4 and _d8 need ps.1.4"},
      {"ps.1.0\nmov r0, v0\nadd_d8_sat r0, r0, v1\n", "(memory)(3): error: _x8, _d4"},
      {"ps.1.4\nmul_x16 r0, v0, v1\n", "unknown instruction modifier"},
      {"ps.1.4\ntexld r0, -t0_dz\n", "bad source modifier '-t0_dz'"},
      {"ps.1.1\ntex t0\ntexbem t1, t0_bias\n", "(memory)(3): error: texture instructions read a"},
      {"ps.1.4\nmul_x2_d2 r0, v0, v1\n", "two result shifts"},
      {"ps.1.1\ndp3 r0.a, v0, v1\n", "(memory)(2): error: dp3 cannot write .a alone"},
      {"ps.1.3\nmul r0.rgb, v0, v1\n+dp3 r0.a, v0, v1\n", "(memory)(3): error: dp3 cannot"},
      {"ps.1.1\nmov r0, 1 - -v0\n", "unknown register '-v0'"},
      {"ps.1.1\nmov r0, -1 - v0\n", "bad source modifier"},
      {"ps.1.1\nmov r0, 1 - v0_bias\n", "bad source modifier"},
  };
  for (const BadSource& b : kBad) {
    // Cut to 60 characters because one of the sources is over 27000 characters long.
    SCOPED_TRACE(b.source.substr(0, 60));
    Assembled a = AssembleText(b.source);
    // HRESULT is signed and failures are negative, so this accepts any failure code.
    // ExpectOutcomes asks for the exact one.
    EXPECT_LT(a.hr, 0);
    // A refused source must not hand back the words assembled before the error was found.
    EXPECT_TRUE(a.words.empty());
    EXPECT_NE(a.errors.find(b.message), std::string::npos) << a.errors;
  }
}

// The counterpart of the refusals above, so that a limit cannot drift by one in either direction.
// For vs.1.1, 127 instructions and a final mov make 128, where 129 are refused; ps.1.1 takes 8
// arithmetic instructions, where 9 are refused. An m3x2 on c94 reads c94 and c95, the last
// register, while the same macro on c95 runs past the end.
TEST(ShaderAssembler, AcceptsLimitsExactly) {
  // The last instruction that fits, for each version's limit.
  const std::string kGood[] = {
      "vs.1.1\n" + Repeat("mov r0, v0\n", 127) + "mov oPos, r0\n",
      "ps.1.1\n" + Repeat("tex t0\n", 1) + "tex t1\ntex t2\ntex t3\n" + Repeat("mov r0, v0\n", 8),
      "ps.1.4\ntexld r0, t0\nphase\ntexld r1, r0\n" + Repeat("mov r0, v0\n", 8),
      "ps.1.1\nmul r0.rgb, v0, v1\n+ mov r0.a, v0.b\n",
      "ps.1.1\ntex t0\ntexkill t0\nmov r0, t0\n",
      "ps.1.3\ntex t0\ntexm3x2pad t1, t0_bx2\ntexm3x2depth t2, t0_bx2\nmov r0, t0\n",
      "vs.1.1\nmov a0.x, v0.x\nm4x4 oPos, v0, c[a0.x + 4]\nm3x2 r0.xy, v0, c94\n",
      "ps.1.4\ntexld r5, t5\nmov r0, r5\n",
      "ps.1.4\nmul_x8 r0, v0, v1\nmov_d8 r1, r0\nadd_d4_sat r0, r0, r1\ndp3 r1.a, r0, v0\n",
      "ps.1.1\nmul_x4 r0, v0, v1\nmov_d2 r0, r0\ndp3 r0.rgb, r0, v0\ndp3 r1, r0, v0\n",
  };
  for (const std::string& s : kGood) {
    SCOPED_TRACE(s.substr(0, 60));
    Assembled a = AssembleText(s);
    EXPECT_EQ(a.hr, S_OK) << a.errors;
  }
}

// A source, and the located error it gives or nullptr when it assembles.
struct Outcome {
  const char* source;
  const char* error;
};

// Taking the table by reference lets N be deduced, so callers pass a plain array without a count.
// An error row must fail with D3DXERR_INVALIDDATA exactly, as the fault lies in the source and not
// in the arguments.
template <size_t N>
void ExpectOutcomes(const Outcome (&cases)[N]) {
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.source);
    Assembled a = AssembleText(c.source);
    // A null error means the source has to assemble. The continue is needed too: the search
    // further down would otherwise be given a null string.
    if (!c.error) {
      EXPECT_EQ(a.hr, S_OK) << a.errors;
      continue;
    }
    EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(a.errors.find(c.error), std::string::npos) << a.errors;
  }
}

// What the program reads must have been written before, per component, and
// it must write its result.
TEST(ShaderAssembler, ReadsNeedEarlierWrites) {
  const Outcome kCases[] = {
      {"vs.1.1\nmov oD0, v0\n", "(memory)(1): error: the shader never writes oPos"},
      {"ps.1.1\ntex t0\nmov r1, t0\n", "(memory)(1): error: the shader never writes r0"},
      {"vs.1.1\nmov oPos, r1\n", "(memory)(2): error: r1.xyzw is read before anything writes it"},
      {"vs.1.1\nmov r1.y, v0\nmov oPos, r1.x\n", "(memory)(3): error: r1.x is read before"},
      {"vs.1.1\nmov r1.xy, v0\nmov oPos.zw, r1.xxxy\n", nullptr},
      {"vs.1.1\nmov r1.xy, v0\nmov oPos.zw, r1.xxzy\n", "(memory)(3): error: r1.z is read"},
      // Each instruction reads the lanes it needs: dp3 .xyz, scalars .w.
      {"vs.1.1\nmov r1.xyz, v0\ndp3 oPos, r1, c0\n", nullptr},
      {"vs.1.1\nmov r1.xyz, v0\ndp4 oPos, r1, c0\n", "(memory)(3): error: r1.w is read"},
      {"vs.1.1\nmov r1.xyz, v0\nrcp oPos, r1\n", "(memory)(3): error: r1.w is read"},
      {"vs.1.1\nmov r1.x, v0\nrcp oPos, r1.x\n", nullptr},
      {"vs.1.1\nmov r0.xy, v0\nlit oPos.xy, r0\n", nullptr},
      {"vs.1.1\nmov r0.xy, v0\nlit oPos, r0\n", "(memory)(3): error: r0.w is read"},
      {"vs.1.1\nmov r0.y, v0\ndst oPos, r0, v1\n", "(memory)(3): error: r0.z is read"},
      // A matrix of temporaries reads every row's register.
      {"vs.1.1\nmov r1, c0\nmov r2, c1\nm3x2 oPos.xy, v0, r1\n", nullptr},
      {"vs.1.1\nmov r1, c0\nmov r2, c1\nm3x3 oPos.xyz, v0, r1\n",
       "(memory)(4): error: r3.xyz is read"},
      {"vs.1.1\nm3x2 r0, v0, c0\nmov oPos, r0\n", "(memory)(3): error: r0.zw is read"},
      {"vs.1.1\nmov oPos, c[a0.x + 1]\n", "(memory)(2): error: a0.x is read before"},
      {"ps.1.1\nmov r0, t0\n", "(memory)(2): error: t0.rgba is read before anything writes it"},
      {"ps.1.1\ntexkill t0\nmov r0, t0\n", "(memory)(3): error: t0.rgba is read"},
      {"ps.1.1\ntexcoord t0\ntexreg2ar t2, t1\nmov r0, t2\n",
       "(memory)(3): error: t1.rgba is read"},
      {"ps.1.1\nmov r0.rgb, v0\nmov r0.a, r1.b\n", "(memory)(3): error: r1.b is read"},
      {"ps.1.1\nmov r0.rgb, v0\n+mov r0.a, r0.b\n", "(memory)(3): error: r0.b is read"},
      {"ps.1.1\nmov r0.rgb, v0\ncnd r0, r0.a, v0, c0\n", "(memory)(3): error: r0.a is read"},
      {"ps.1.4\ntexld r1, t0\nphase\nmov r0, r1\n",
       "(memory)(4): error: r1.a is read before anything writes it (alpha does not last past the "
       "phase)"},
      {"ps.1.4\ntexld r1, t0\nphase\nmov r0.rgb, r1\n", nullptr},
      {"ps.1.4\ndef c0, 1, 1, 1, 1\nmov r2.rg, c0\nphase\ntexld r1, r2\nmov r0, r1\n",
       "(memory)(5): error: r2.b is read"},
      {"ps.1.4\ntexkill r2\nmov r0, v0\n", "(memory)(2): error: r2.rgb is read"},
  };
  ExpectOutcomes(kCases);
}

// Texture matrices, matrix macros and def literals.
TEST(ShaderAssembler, RefusesBrokenSequencesAndOperands) {
  const Outcome kCases[] = {
      {"ps.1.1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2\n", nullptr},
      {"ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3\n",
       nullptr},
      {"ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\n"
       "mov r0, t3\n",
       nullptr},
      {"ps.1.1\ntex t0\ntexm3x2pad t1, t0\nmov r0, t1\n",
       "(memory)(3): error: texm3x2pad must be followed by texm3x2tex or texm3x2depth"},
      {"ps.1.1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t3, t0\nmov r0, t3\n",
       "(memory)(3): error: texm3x2pad must be followed"},
      {"ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3tex t2, t0\nmov r0, t2\n",
       "(memory)(3): error: texm3x3pad must be followed by a second texm3x3pad"},
      {"ps.1.1\ntex t0\ntexm3x2pad t1, t0\n", "(memory)(3): error: texm3x2pad must be followed"},
      {"ps.1.2\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\nmov r0, t0\n",
       "(memory)(3): error: texm3x3pad must be followed"},
      {"ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3pad t3, t0\nmov r0, t0\n",
       "(memory)(3): error: texm3x3pad must be followed"},
      {"ps.1.1\ntex t0\ntexm3x2pad t1, t0\ntexm3x3tex t2, t0\nmov r0, t2\n",
       "(memory)(3): error: texm3x2pad must be followed"},
      {"ps.1.1\ntex t0\ntexm3x3tex t1, t0\nmov r0, t1\n",
       "(memory)(3): error: texm3x3tex must follow two texm3x3pad instructions"},
      {"ps.1.3\ntex t0\ntexm3x2depth t1, t0\nmov r0, t0\n",
       "(memory)(3): error: texm3x2depth must follow texm3x2pad"},
      {"vs.1.1\nm4x4 oPos, -v0.yzwx, c0\n", nullptr},
      {"vs.1.1\nm4x4 oPos, v0, c0.yzwx\n",
       "(memory)(2): error: the matrix operand of m4x4 takes no swizzle or negation"},
      {"vs.1.1\nm3x2 oPos.xy, v0, -c0\n", "(memory)(2): error: the matrix operand of m3x2"},
      {"vs.1.1\nm4x3 oPos.xyz, v0, c0.x\n", "(memory)(2): error: the matrix operand of m4x3"},
      {"ps.1.1\ndef c0, 1e39, 0, 0, 0\nmov r0, c0\n",
       "(memory)(2): error: '1e39' is outside the range of a float"},
      {"ps.1.1\ndef c0, 0, -1e39, 0, 0\nmov r0, c0\n", "(memory)(2): error: '-1e39' is outside"},
      {"vs.1.1\ndef c0, 0, 0, 1e-50, 0\nmov oPos, c0\n", "(memory)(2): error: '1e-50' is outside"},
      {"ps.1.1\ndef c0, inf, 0, 0, 0\nmov r0, c0\n", "(memory)(2): error: bad number 'inf'"},
      {"ps.1.1\ndef c0, 0, nan, 0, 0\nmov r0, c0\n", "(memory)(2): error: bad number 'nan'"},
      {"ps.1.1\ndef c0, 3.4e38, -1e-40, 0.0e-99, 0\nmov r0, c0\n", nullptr},
  };
  ExpectOutcomes(kCases);
}

// The same program with every kind of line end: the third line is a comment,
// so only counting each line end once puts the error on line 4.
TEST(ShaderAssembler, EveryLineEndCountsOneLine) {
  struct Case {
    const char* name;
    // The end at index i goes after source line i. The mixed row therefore changes style from line
    // to line within one source.
    const char* ends[4];
  };
  const Case kCases[] = {
      {"lf", {"\n", "\n", "\n", "\n"}},
      {"crlf", {"\r\n", "\r\n", "\r\n", "\r\n"}},
      {"cr", {"\r", "\r", "\r", "\r"}},
      {"mixed", {"\r", "\r\n", "\n", "\r"}},
  };
  const char* kGood[] = {"; sway", "vs.1.1", "mov oPos, v0 ; copy", "mov oD0, v1"};
  const char* kBad[] = {"vs.1.1", "mov oPos, v0", "; no r12 in vs.1.1", "mov r12, v0"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string good, bad;
    for (int i = 0; i < 4; ++i) {
      good += std::string(kGood[i]) + c.ends[i];
      bad += std::string(kBad[i]) + c.ends[i];
    }
    Assembled a = AssembleText(good);
    ASSERT_EQ(a.hr, S_OK) << a.errors;
    // Eight words: the version, three for each mov and the end mark. The leading comment line adds
    // none.
    EXPECT_EQ(a.words, (std::vector<DWORD>{0xFFFE0101, 0x1, 0xC00F0000, 0x90E40000, 0x1, 0xD00F0000,
                                           0x90E40001, 0xFFFF}));
    Assembled b = AssembleText(bad);
    EXPECT_NE(b.errors.find("(memory)(4): error: unknown register 'r12'"), std::string::npos)
        << b.errors;
  }
}

// Each test works in a directory named after the process and the test, so test programs running
// side by side do not touch one another's files. TearDown removes the directory with all that is
// in it, so a test need not delete what it wrote.
class AssemblerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("shader_asm_" + std::to_string(getpid()) + "_" + test->name());
    std::filesystem::create_directories(dir);
    dir_ = dir.string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path, which lets a table row create its file and name it in one expression.
  // Binary mode and the explicit size keep CR LF pairs and embedded zero bytes exactly as given.
  std::string Write(const char* name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  }
  std::string dir_;
};

TEST_F(AssemblerFileTest, FileErrorsClearOutputsAndExplain) {
  std::string huge = dir_ + "/huge.vsh";
  // The file has to exist before resize_file can grow it.
  Write("huge.vsh", "");
  std::filesystem::resize_file(huge, 100 << 20);  // sparse where the file system can
  struct Case {
    std::string path;
    HRESULT hr;
    std::string message;
  };
  // The Write calls run while this table is being built, so the files are on disk before the loop
  // starts. The garbage row has zero bytes in it and needs its explicit length of 8. Its literal
  // is split after \x7f because the E that follows would otherwise be read as another hex digit.
  const Case kCases[] = {
      {dir_ + "/missing.vsh", E_FAIL,
       "missing.vsh: error: cannot open " + dir_ + "/missing.vsh: No such file or directory"},
      {Write("empty.vsh", ""), D3DXERR_INVALIDDATA, "empty.vsh(1): error: missing version"},
      {Write("garbage.psh", std::string("\x7f"
                                        "ELF\0\0\x01\x02",
                                        8)),
       D3DXERR_INVALIDDATA, "garbage.psh(1): error: invalid character"},
      {huge, D3DXERR_INVALIDDATA, "larger than 1 MB"},
      {Write("bad.vsh", "vs.1.1\n\nmov r0, v0\nmov r12, v0\n"), D3DXERR_INVALIDDATA,
       "bad.vsh(4): error: unknown register 'r12'"},
      {dir_, E_FAIL, dir_ + ": error: not a regular file"},
#ifndef _WIN32
      {"/dev/zero", E_FAIL, "/dev/zero: error: not a regular file"},
#endif
  };
  // Counted just before the loop, so that the check after it covers precisely the buffers the
  // failing calls hand out.
  const int liveBefore = d3d8::LiveObjectCount();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // The value 8 is a marker that is never dereferenced. Starting from null, the checks below
    // could not tell an output that was cleared from one that was left untouched.
    LPD3DXBUFFER code = reinterpret_cast<LPD3DXBUFFER>(8), errors = nullptr;
    LPD3DXBUFFER constants = reinterpret_cast<LPD3DXBUFFER>(8);
    EXPECT_EQ(D3DXAssembleShaderFromFileA(c.path.c_str(), 0, &constants, &code, &errors), c.hr);
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(constants, nullptr);
    ASSERT_NE(errors, nullptr);
    // Copied into a string because the text belongs to the buffer, which is released at the end of
    // the pass.
    std::string text = static_cast<const char*>(errors->GetBufferPointer());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    errors->Release();
  }
  // Fails if any refused file left a code, constants or error buffer alive.
  EXPECT_EQ(d3d8::LiveObjectCount(), liveBefore);
}

#ifndef _WIN32  // no FIFOs, and no fork, on Windows
// Opening a FIFO for reading waits for a writer that never comes: a child
// process bounds the wait, so a regression fails here instead of hanging.
TEST_F(AssemblerFileTest, RefusesAFifoWithoutWaiting) {
  const std::string fifo = dir_ + "/grass.vsh";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The child can hand back only text, so its findings travel as name=value lines that Get looks
  // up by name. Both the refusal and the absence of a code buffer go into the single value
  // "failed", which reads 1 when both hold.
  ChildReport r = RunInFreshProcess(
      [&] {
        LPD3DXBUFFER code = nullptr, errors = nullptr;
        HRESULT hr = D3DXAssembleShaderFromFileA(fifo.c_str(), 0, nullptr, &code, &errors);
        std::string text = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        if (errors) errors->Release();
        return "failed=" + std::to_string(FAILED(hr) && !code) + "\nerrors=" + text;
      },
      10);
  // Checked first and fatally, because a child that was stopped has no findings to compare.
  ASSERT_TRUE(r.exitedNormally) << "the assembler blocked on a FIFO";
  EXPECT_EQ(r.Get("failed"), "1");
  EXPECT_EQ(r.Get("errors"), fifo + ": error: not a regular file");
}
#endif

TEST_F(AssemblerFileTest, AssemblesFileIntoKnownBuffer) {
  std::string path = Write("ok.psh", "ps.1.1\r\ntex t0\r\nmov r0, t0\r\n");
  LPD3DXBUFFER code = nullptr;
  ASSERT_EQ(D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, nullptr), S_OK);
  ASSERT_NE(code, nullptr);
  // Seven words: the version, two for tex, three for mov and the end mark.
  EXPECT_EQ(code->GetBufferSize(), 7 * sizeof(DWORD));
  // The device may read the buffer up to its end and no further.
  EXPECT_EQ(d3d8::MemoryExtentFrom(code->GetBufferPointer(), 0), 7 * sizeof(DWORD));
  // The caller holds the only reference, so one Release brings the count to zero.
  EXPECT_EQ(code->Release(), 0u);
}

// Missing arguments give D3DERR_INVALIDCALL, unlike a faulty source, which gives
// D3DXERR_INVALIDDATA. Each call leaves out one required pointer: the code output, the source
// text, then the file name.
TEST(ShaderAssembler, NullArgumentsAreRefused) {
  LPD3DXBUFFER code = nullptr;
  EXPECT_EQ(D3DXAssembleShader("vs.1.1", 6, 0, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  // The length is not zero, so it is the null pointer that is refused and not an empty source,
  // which has its own error about a missing version.
  EXPECT_EQ(D3DXAssembleShader(nullptr, 5, 0, nullptr, &code, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXAssembleShaderFromFileA(nullptr, 0, nullptr, &code, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(code, nullptr);
}

}  // namespace

namespace {

// Follows one buffer from creation to its last Release. The count of live objects must rise by one
// and return to where it began, so the final comparison has to come after the reference count has
// reached zero.
TEST(D3DXBuffer, KnownExtentAndCountedLifetime) {
  const int before = d3d8::LiveObjectCount();
  LPD3DXBUFFER buffer = nullptr;
  ASSERT_EQ(D3DXCreateBuffer(40, &buffer), S_OK);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(d3d8::LiveObjectCount(), before + 1);
  EXPECT_EQ(buffer->GetBufferSize(), 40u);
  const char* p = static_cast<const char*>(buffer->GetBufferPointer());
  // A new buffer is expected to be zeroed along its whole length.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0);
  // From 8 bytes into a 40-byte buffer 32 remain, and that must be the answer, not the 999 passed
  // in. The pointer p may not be used after the last Release below.
  EXPECT_EQ(d3d8::MemoryExtentFrom(p + 8, 999), 32u);
  // AddRef and Release return the new count: 2 after this call, then 1, then 0.
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(d3d8::LiveObjectCount(), before);
  EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
