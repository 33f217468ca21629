// The vertex shader machine: instruction results, special values, relative
// addressing at the file's ends and register defaults.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/shader/vs_machine.h"
#include "shader_test_util.h"

namespace {

// Assembles small vs.1.1 programs from text, compiles them, runs them and compares the output
// registers with worked values. VsRunner handles one vertex: its constructor builds the program
// and clears constants and input, so a test fills in Const and input_ afterwards and calls Run
// last. The batch test does without it and sends several vertices through one program. Many inputs
// are zero, infinite, negative or out of range, where plain float arithmetic can give other
// answers.
const float kInf = INFINITY;

class VsRunner {
 public:
  // An assembly error is recorded and the constructor carries on without compiling, which is why
  // Run tests program_ before using it.
  explicit VsRunner(const std::string& body) {
    Assembled a = AssembleText("vs.1.1\n" + body);
    EXPECT_EQ(a.hr, S_OK) << a.errors;
    if (SUCCEEDED(a.hr)) {
      EXPECT_EQ(shader::CompileVertexProgram(a.words.data(), a.words.size(), &program_), D3D_OK);
    }
    std::memset(constants_, 0, sizeof constants_);
    std::memset(&input_, 0, sizeof input_);
  }
  void Const(int reg, float x, float y, float z, float w) {
    constants_[reg][0] = x;
    constants_[reg][1] = y;
    constants_[reg][2] = z;
    constants_[reg][3] = w;
  }
  shader::VertexOutput Run() {
    shader::VertexOutput out;
    // The fill makes a field the machine leaves unwritten stand out: without it a default of zero
    // could pass on memory that merely happened to be zero.
    std::memset(&out, 0xCD, sizeof out);
    if (program_) shader::RunVertexProgram(*program_, constants_, &input_, &out, 1);
    return out;
  }
  shader::VertexInput input_;

 private:
  shader::VertexProgramPtr program_;
  float constants_[96][4];
};

struct OpCase {
  const char* op;  // writes oT0 from c0 and v1 (after oPos, which every program writes)
  float a[4], b[4];
  float expect[4];
};

TEST(VsMachine, InstructionResults) {
  const float M = FLT_MAX;
  // Results past the float range are held to FLT_MAX: rcp and rsq of 0 give M, log of 0 gives -M.
  // rsq and log drop the sign first, so rsq of -4 is 0.5. expp of 2.5 splits into 2^2 = 4 and the
  // fraction 0.5, and its z, 5.65673828125, is a little under the exact 5.656854. lit given the
  // power 1000 uses 127.9961 instead.
  const OpCase kCases[] = {
      {"add oT0, c0, v1", {1, -2, kInf, 0}, {2, 2, 1, -0.0f}, {3, 0, kInf, 0}},
      {"sub oT0, c0, v1", {1, -2, 0, 5}, {2, 2, 1, 5}, {-1, -4, -1, 0}},
      {"mul oT0, c0, -v1", {1, -2, 0, 3}, {2, 2, 1, 0.5f}, {-2, 4, 0, -1.5f}},
      {"mad oT0, c0, v1, c0", {1, -2, 0, 3}, {2, 2, 1, 0.5f}, {3, -6, 0, 4.5f}},
      {"min oT0, c0, v1", {1, -2, 0, 3}, {2, -3, 0, -kInf}, {1, -3, 0, -kInf}},
      {"max oT0, c0, v1", {1, -2, 0, 3}, {2, -3, 0, -kInf}, {2, -2, 0, 3}},
      {"slt oT0, c0, v1", {1, 2, -1, 0}, {2, 2, -2, 0}, {1, 0, 0, 0}},
      {"sge oT0, c0, v1", {1, 2, -1, 0}, {2, 2, -2, 0}, {0, 1, 1, 1}},
      {"dp3 oT0, c0, v1", {1, 2, 3, 100}, {4, 5, 6, 100}, {32, 32, 32, 32}},
      {"dp4 oT0, c0, v1", {1, 2, 3, 4}, {4, 5, 6, -1}, {28, 28, 28, 28}},
      {"mov oT0, c0.wzyx", {1, 2, 3, 4}, {}, {4, 3, 2, 1}},
      {"mov oT0, -c0.y", {1, 2, 3, 4}, {}, {-2, -2, -2, -2}},
      // Scalar instructions: a replicate swizzle names the component, none reads .w.
      {"rcp oT0, c0.x", {0, 0, 0, 0}, {}, {M, M, M, M}},
      {"rcp oT0, c0.x", {1, 0, 0, 0}, {}, {1, 1, 1, 1}},
      {"rcp oT0, c0.y", {0, -4, 0, 0}, {}, {-0.25f, -0.25f, -0.25f, -0.25f}},
      {"rcp oT0, c0.x", {kInf, 0, 0, 0}, {}, {0, 0, 0, 0}},
      {"rcp oT0, c0", {2, 3, 4, 8}, {}, {0.125f, 0.125f, 0.125f, 0.125f}},
      {"rsq oT0, c0.x", {4, 0, 0, 0}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"rsq oT0, c0.x", {-4, 0, 0, 0}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"rsq oT0, c0.x", {0, 0, 0, 0}, {}, {M, M, M, M}},
      {"rsq oT0, c0.x", {1, 0, 0, 0}, {}, {1, 1, 1, 1}},
      {"rsq oT0, c0", {16, 0, 0, 4}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"exp oT0, c0.x", {3, 0, 0, 0}, {}, {8, 8, 8, 8}},
      {"exp oT0, c0.x", {-1, 0, 0, 0}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"exp oT0, c0.x", {200, 0, 0, 0}, {}, {M, M, M, M}},
      {"log oT0, c0.x", {8, 0, 0, 0}, {}, {3, 3, 3, 3}},
      {"log oT0, c0.x", {-0.25f, 0, 0, 0}, {}, {-2, -2, -2, -2}},
      {"log oT0, c0.x", {0, 0, 0, 0}, {}, {-M, -M, -M, -M}},
      {"expp oT0, c0.x", {2.5f, 0, 0, 0}, {}, {4, 0.5f, 5.65673828125f, 1}},
      {"expp oT0, c0.x", {-1.25f, 0, 0, 0}, {}, {0.25f, 0.75f, 0.420440673828125f, 1}},
      {"logp oT0, c0.x", {8, 0, 0, 0}, {}, {3, 1, 3, 1}},
      {"logp oT0, c0.x", {-12, 0, 0, 0}, {}, {3, 1.5f, 3.5849625f, 1}},
      {"logp oT0, c0.x", {0, 0, 0, 0}, {}, {-M, 1, -M, 1}},
      {"logp oT0, c0.x", {kInf, 0, 0, 0}, {}, {128, 1, M, 1}},
      {"lit oT0, c0", {0.5f, 0.5f, 9, 2}, {}, {1, 0.5f, 0.25f, 1}},
      {"lit oT0, c0", {-0.5f, 0.5f, 9, 2}, {}, {1, 0, 0, 1}},
      {"lit oT0, c0", {0.5f, -0.5f, 9, 2}, {}, {1, 0.5f, 0, 1}},
      {"lit oT0, c0", {0.5f, 0.5f, 0, 0}, {}, {1, 0.5f, 1, 1}},
      {"lit oT0, c0", {1, 2, 0, 1000}, {}, {1, 1, std::pow(2.0f, 127.9961f), 1}},
      {"dst oT0, c0, v1", {9, 2, 3, 9}, {9, 4, 9, 5}, {1, 8, 3, 5}},
  };
  for (const OpCase& c : kCases) {
    SCOPED_TRACE(c.op);
    VsRunner vs(std::string("mov oPos, v0\n") + c.op + "\n");
    vs.Const(0, c.a[0], c.a[1], c.a[2], c.a[3]);
    std::memcpy(vs.input_.v[1], c.b, sizeof c.b);
    shader::VertexOutput out = vs.Run();
    // The comparison allows a few units in the last place and ignores the sign of zero, so the -0
    // that mul makes from 0 * -1 matches 0.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out.texcoord[0][i], c.expect[i]) << "lane " << i;
  }
}

// A fraction is x - floor(x), so -0.25 gives -0.25 + 1 = 0.75. For -1e-9 that sum rounds to
// exactly 1 in a float, and for infinity it is infinity minus infinity, a NaN; the machine must
// give a value just under 1 and 0 instead.
TEST(VsMachine, FractionStaysBelowOne) {
  VsRunner vs(
      "mov oPos, v0\nfrc r0.xy, c0\nfrc r1.xy, c0.zwzw\nmov oT0.xy, r0\nmov oT0.zw, r1.xxxy\n");
  vs.Const(0, -0.25f, 1.75f, -1e-9f, kInf);
  shader::VertexOutput out = vs.Run();
  EXPECT_EQ(out.texcoord[0][0], 0.75f);
  EXPECT_EQ(out.texcoord[0][1], 0.75f);
  EXPECT_LT(out.texcoord[0][2], 1.0f);
  EXPECT_GT(out.texcoord[0][2], 0.99f);
  EXPECT_EQ(out.texcoord[0][3], 0.0f);
}

// Each component is the dot product of v0 with the next constant. The rows are c4 = (1,0,0,10), c5
// = (0,1,0,20), c6 = (0,0,1,30) and c7 = (0,0,0,40), and v0 is (2,3,5,1). The m4 forms include the
// last column, so x is 2 + 10 = 12; the m3 forms leave it out and give 2.
TEST(VsMachine, MatrixMacrosWriteTheirRows) {
  VsRunner vs(
      "m4x4 oPos, v0, c4\n"
      "m3x2 oT0.xy, v0, c4\n"
      "m4x3 oT1.xyz, v0, c4\n"
      "m3x3 oT2.xyz, v0, c4\n"
      "m3x4 oT3, v0, c4\n"
      "m3x2 oT4, v0, c4\n");
  for (int i = 0; i < 4; ++i) vs.Const(4 + i, i == 0, i == 1, i == 2, 10.0f * (i + 1));
  float v[4] = {2, 3, 5, 1};
  std::memcpy(vs.input_.v[0], v, sizeof v);
  shader::VertexOutput out = vs.Run();
  EXPECT_EQ(out.position[0], 12.0f);
  EXPECT_EQ(out.position[1], 23.0f);
  EXPECT_EQ(out.position[2], 35.0f);
  EXPECT_EQ(out.position[3], 40.0f);
  EXPECT_EQ(out.texcoord[0][0], 2.0f);
  EXPECT_EQ(out.texcoord[0][1], 3.0f);
  EXPECT_EQ(out.texcoord[0][2], 0.0f);  // m3x2 leaves z alone
  EXPECT_EQ(out.texcoord[1][2], 35.0f);
  EXPECT_EQ(out.texcoord[1][3], 0.0f);
  EXPECT_EQ(out.texcoord[2][2], 5.0f);
  const float kThreeColumns[4] = {2, 3, 5, 0};  // the fourth row's 40 is in .w, unread
  const float kTwoRows[4] = {2, 3, 0, 0};       // written one component per row
  EXPECT_EQ(std::memcmp(out.texcoord[3], kThreeColumns, sizeof kThreeColumns), 0);
  EXPECT_EQ(std::memcmp(out.texcoord[4], kTwoRows, sizeof kTwoRows), 0);
}

// The address is floored before the offset is added: 2.7 + 3 reads c5, and -0.5 + 1 reads c0. Huge
// values and infinity must count as outside too, not wrap round on conversion to an integer.
TEST(VsMachine, RelativeAddressingFloorsAndReadsZeroOutside) {
  struct Case {
    float address;  // moved into a0.x
    int offset;     // c[a0.x + offset]
    float expect;   // .x of the constant read: its register number, or 0 outside
  };
  const Case kCases[] = {
      {0.0f, 0, 100.0f},  {2.7f, 3, 5.0f},  {-0.5f, 1, 100.0f}, {-1.0f, 0, 0.0f},
      {0.0f, 95, 95.0f},  {1.0f, 95, 0.0f}, {90.9f, 5, 95.0f},  {91.0f, 5, 0.0f},
      {-96.0f, 95, 0.0f}, {1e30f, 0, 0.0f}, {-1e30f, 95, 0.0f}, {-kInf, 95, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.address << " + " << c.offset);
    VsRunner vs("mov oPos, v0\nmov a0.x, c1.x\nmov oT0, c[a0.x + " + std::to_string(c.offset) +
                "]\n");
    for (int r = 2; r < 96; ++r) vs.Const(r, static_cast<float>(r), 0, 0, 0);
    // c0 holds 100 and not its own number, so reading it differs from the 0 of an outside read. c1
    // is taken by the address, and no case lands on it.
    vs.Const(0, 100.0f, 0, 0, 0);
    vs.Const(1, c.address, 0, 0, 0);
    EXPECT_EQ(vs.Run().texcoord[0][0], c.expect);
  }
}

// The program writes two components of oPos and nothing else, so the other values compared must
// come from the machine's defaults, written over Run's 0xCD fill. v1.w is 9 so that a write
// ignoring the mask would show in position[3].
TEST(VsMachine, RegistersStartAtDirect3DDefaults) {
  VsRunner vs("mov oPos.xy, v1\n");
  vs.input_.v[1][0] = 7.0f;
  vs.input_.v[1][3] = 9.0f;
  shader::VertexOutput out = vs.Run();
  const float white[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out.diffuse, white, sizeof white), 0);
  EXPECT_EQ(std::memcmp(out.specular, zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(out.texcoord[1], zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(out.texcoord[5], zero, sizeof zero), 0);
  EXPECT_EQ(out.position[0], 7.0f);
  EXPECT_EQ(out.position[3], 0.0f);  // masked off
  EXPECT_EQ(out.fog, 0.0f);
}

TEST(VsMachine, RunsABatchIndependently) {
  Assembled a = AssembleText("vs.1.1\nmov r0, v0\nmov oPos, r0\nmov oT3, v2\n");
  ASSERT_EQ(a.hr, S_OK);
  shader::VertexProgramPtr p;
  ASSERT_EQ(shader::CompileVertexProgram(a.words.data(), a.words.size(), &p), D3D_OK);
  EXPECT_EQ(shader::VertexProgramTexcoordOutputs(*p), 1u << 3);
  float constants[96][4] = {};
  const int kCount = 21;  // more than one group of lanes, and a partial one
  shader::VertexInput in[kCount] = {};
  // Numbering from 1 keeps the first vertex apart from a register left at zero.
  for (int i = 0; i < kCount; ++i) in[i].v[0][0] = static_cast<float>(i + 1);
  shader::VertexOutput out[kCount];
  shader::RunVertexProgram(*p, constants, in, out, kCount);
  // Each vertex's results are its own.
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(out[i].position[0], static_cast<float>(i + 1));
    EXPECT_EQ(out[i].texcoord[0][0], 0.0f);
    EXPECT_EQ(out[i].diffuse[2], 1.0f);
  }
}

}  // namespace
