// The pixel shader machine: value ranges per version, modifiers, texkill,
// co-issue, cnd/cmp and texture sampling through a stub sampler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shader/ps_machine.h"
#include "shader_test_util.h"

namespace {

// Runs short assembly texts through the pixel shader machine and compares chosen lanes of the
// resulting colour, depth and live mask with numbers worked out by hand. PsRunner assembles and
// compiles in its constructor; a test then sets inputs, constants, a sampler or presampled texels
// on it and calls Run, which can be repeated after changing that state. Arrays are indexed by
// channel first and lane second, so in.diffuse[0][i] is the red of lane i. StubSampler echoes
// coordinates as colour, which lets a test read from the output where a lookup was made.
constexpr int L = shader::kBlockPixels;

// Answers every lookup with (u, v, stage / 4, 1) and records the stages asked.
class StubSampler final : public shader::TextureSampler {
 public:
  // Fills all L lanes whatever laneMask says and ignores the third coordinate. The mask is only
  // recorded, so tests can check what the machine passed on.
  void Sample(int stage, const float* u, const float* v, const float*, uint32_t laneMask,
              float (*rgba)[L]) override {
    stages.push_back(stage);
    masks.push_back(laneMask);
    for (int i = 0; i < L; ++i) {
      rgba[0][i] = u[i];
      rgba[1][i] = v[i];
      // Blue identifies the stage: stage 1 gives 0.25 and stage 3 gives 0.75. Quarters are exact
      // in binary, so sums of them compare without rounding.
      rgba[2][i] = stage / 4.0f;
      rgba[3][i] = 1.0f;
    }
  }
  std::vector<int> stages;
  std::vector<uint32_t> masks;
};

class PsRunner {
 public:
  // Assembly or compile errors are reported without stopping the test, and program_ then stays
  // null. Inputs and constants start at zero, and several tests rely on that for channels they
  // never set.
  explicit PsRunner(const std::string& source) {
    Assembled a = AssembleText(source);
    EXPECT_EQ(a.hr, S_OK) << a.errors;
    if (SUCCEEDED(a.hr)) {
      EXPECT_EQ(shader::CompilePixelProgram(a.words.data(), a.words.size(), &program_), D3D_OK);
    }
    std::memset(&in, 0, sizeof in);
    std::memset(constants, 0, sizeof constants);
    context = shader::PixelContext{};
    // The context points into this object's own array, so Const takes effect on the next Run
    // without binding again, and the runner must not be moved after construction.
    context.constants = constants;
  }
  void Diffuse(float r, float g, float b, float a) {
    for (int i = 0; i < L; ++i) {
      in.diffuse[0][i] = r;
      in.diffuse[1][i] = g;
      in.diffuse[2][i] = b;
      in.diffuse[3][i] = a;
    }
  }
  void Const(int reg, float x, float y, float z, float w) {
    constants[reg][0] = x;
    constants[reg][1] = y;
    constants[reg][2] = z;
    constants[reg][3] = w;
  }
  // Bit i of live stands for lane i; the default turns on lanes 0 to 15.
  shader::PixelOutput Run(uint32_t live = 0xFFFF) {
    shader::PixelOutput out;
    // Cleared first so that a runner without a program returns zeros rather than indeterminate
    // values.
    std::memset(&out, 0, sizeof out);
    if (program_) shader::RunPixelProgram(*program_, context, in, live, &out, presampled);
    return out;
  }
  const shader::PixelProgram* program() const { return program_.get(); }
  shader::PixelInput in;
  float constants[8][4];
  shader::PixelContext context;
  shader::PresampledStage presampled;

 private:
  shader::PixelProgramPtr program_;
};

// With v0 = 1, add_x4 gives (1 + 1) * 4 = 8 in r1.rgb and -8 in r1.a. Versions below 1.4 clamp
// these to 1 and -1, so multiplying by 0.1 leaves 0.1; ps.1.4 keeps 8 and gives 0.8. The alpha
// path multiplies by -c0, because a negative result would be clamped to 0 on output and hide the
// range.
TEST(PsMachine, RegisterRangeFollowsTheVersion) {
  struct Case {
    const char* version;
    float positive, negative;  // r1 * 0.1 after pushing r1 to +8 and to -8
  };
  const Case kCases[] = {
      {"ps.1.0", 0.1f, 0.1f}, {"ps.1.1", 0.1f, 0.1f}, {"ps.1.2", 0.1f, 0.1f},
      {"ps.1.3", 0.1f, 0.1f}, {"ps.1.4", 0.8f, 0.8f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    PsRunner ps(std::string(c.version) +
                "\nadd_x4 r1, v0, v0\nmul r0.rgb, r1, c0\n+add_x4 r1.a, -v0, -v0\n"
                "mul r0.a, r1, -c0\n");
    ps.Diffuse(1, 1, 1, 1);
    ps.Const(0, 0.1f, 0.1f, 0.1f, 0.1f);
    shader::PixelOutput out = ps.Run();
    EXPECT_FLOAT_EQ(out.color[0][5], c.positive);
    EXPECT_FLOAT_EQ(out.color[3][5], c.negative);
  }
}

TEST(PsMachine, ModifiersAndArithmetic) {
  struct Case {
    // ps.1.4, v0 = (0.75, 0.25, 0.5, 1), c0 = (0.2, 0.4, 0.6, 0.8), c1 = 0,
    // c2 = (2, -3, 0.5, 1)
    const char* body;
    // The colour after the output clamp to [0, 1]: dp4 sums to 0.55 + 0.8 = 1.35 and is expected
    // as 1, and negative results are expected as 0.
    float expect[4];
  };
  // The two selects differ at their boundary. cmp takes c0 when the source is at least zero, so
  // blue, 0.5 - 0.5 = 0, yields 0.6. cnd takes c0 only above 0.5, so the same blue of 0.5 yields
  // c1's 0. For lrp with c1 = 0 the result is v0 * c0, for example 0.75 * 0.2 = 0.15. Channels
  // outside a write mask, as in mov r0.gb, come out as 0.
  const Case kCases[] = {
      {"mov r0, v0_bias", {0.25f, 0, 0, 0.5f}},
      {"mov r0, -v0_bias", {0, 0.25f, 0, 0}},
      {"mov r0, v0_bx2", {0.5f, 0, 0, 1}},
      {"mov r0, 1-v0", {0.25f, 0.75f, 0.5f, 0}},
      {"mov r0, v0_x2", {1, 0.5f, 1, 1}},
      {"mov_d2 r0, v0", {0.375f, 0.125f, 0.25f, 0.5f}},
      {"mov_x4 r0, v0.g", {1, 1, 1, 1}},
      {"mov_sat r0, -v0", {0, 0, 0, 0}},
      {"sub r0, v0, c0", {0.55f, 0, 0, 0.2f}},
      {"mad r0, v0, c0, c0", {0.35f, 0.5f, 0.9f, 1}},
      {"lrp r0, v0, c0, c1", {0.15f, 0.1f, 0.3f, 0.8f}},
      {"dp3 r0, v0, c0", {0.55f, 0.55f, 0.55f, 0.55f}},
      {"dp4 r0, v0, c0", {1, 1, 1, 1}},
      {"cmp r0, v0_bias, c0, c1", {0.2f, 0, 0.6f, 0.8f}},
      {"cnd r0, v0, c0, c1", {0.2f, 0, 0, 0.8f}},
      {"mov r0.gb, v0.r", {0, 0.75f, 0.75f, 0}},
      {"def c1, 0.5, 0.5, 0.5, 0.5\nmov r0, c1", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"def c1, 9, -9, 0, 0\nmov r0, -c1", {0, 1, 0, 0}},  // constants hold [-1, 1]
      {"mov r0, c1\nmov r0.rgb, v0\n+mov r0.a, r0.r", {0.75f, 0.25f, 0.5f, 0}},
      {"mov_sat r1, v0_x2\nmul r0, r1, c0", {0.2f, 0.2f, 0.6f, 0.8f}},  // _sat caps at 1, not 8
      {"mul r0, c2, c0", {0.2f, 0, 0.3f, 0.8f}},  // the device's constants are clamped too
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    PsRunner ps(std::string("ps.1.4\n") + c.body + "\n");
    ps.Diffuse(0.75f, 0.25f, 0.5f, 1);
    ps.Const(0, 0.2f, 0.4f, 0.6f, 0.8f);
    ps.Const(1, 0, 0, 0, 0);
    ps.Const(2, 2, -3, 0.5f, 1);
    shader::PixelOutput out = ps.Run();
    // The last lane is read, so a loop that stops short of the full block shows up here.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out.color[k][L - 1], c.expect[k], 1e-6f) << k;
  }
}

TEST(PsMachine, CndBelow14SelectsOnR0AlphaAboveHalf) {
  PsRunner ps("ps.1.1\nmov r0, v0\ncnd r0, r0.a, c0, c1\n");
  // Odd lanes sit exactly on 0.5 and must take c1, which shows that the comparison is strict.
  // Alternating the lanes also shows that the choice is made for each lane separately.
  for (int i = 0; i < L; ++i) ps.in.diffuse[3][i] = i % 2 ? 0.5f : 0.51f;
  // c1 is left at the zero from the constructor, which is the 0 expected in the odd lanes.
  ps.Const(0, 1, 1, 1, 1);
  shader::PixelOutput out = ps.Run();
  for (int i = 0; i < L; ++i) EXPECT_EQ(out.color[0][i], i % 2 ? 0.0f : 1.0f) << i;
}

TEST(PsMachine, CoissuedPairReadsBeforeEitherWrites) {
  // The first mov loads r0 with c1, so the old blue (0.7) and the blue written by the pair (0.3)
  // can be told apart in alpha.
  PsRunner ps("ps.1.1\nmov r0, c1\nmov r0.rgb, c0\n+mov r0.a, r0.b\n");
  ps.Const(0, 0.1f, 0.2f, 0.3f, 0.4f);
  ps.Const(1, 0.5f, 0.6f, 0.7f, 0.8f);
  shader::PixelOutput out = ps.Run();
  EXPECT_FLOAT_EQ(out.color[0][0], 0.1f);
  EXPECT_FLOAT_EQ(out.color[2][0], 0.3f);
  EXPECT_FLOAT_EQ(out.color[3][0], 0.7f);  // the old r0.b, not c0's
}

TEST(PsMachine, TexkillRemovesLanes) {
  struct Case {
    const char* source;
    // The texture coordinate set that reaches texkill, either directly or through texcrd into r2.
    int set;
  };
  const Case kCases[] = {{"ps.1.1\ntexkill t0\nmov r0, v0\n", 0},
                         {"ps.1.4\ntexkill t1\nmov r0, v0\n", 1},
                         {"ps.1.4\ntexcrd r2.rgb, t3\ntexkill r2\nmov r0, v0\n", 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    PsRunner ps(c.source);
    for (int i = 0; i < L; ++i) {
      ps.in.texcoord[c.set][0][i] = 0.5f;
      ps.in.texcoord[c.set][1][i] = 0.5f;
      ps.in.texcoord[c.set][2][i] = 0.5f;
      ps.in.texcoord[c.set][3][i] = -1.0f;  // w is not tested
    }
    // Lanes 1, 6 and 15 each fail on a different component, x, y and z, so leaving any one of the
    // three out of the test would let a lane survive.
    ps.in.texcoord[c.set][0][1] = -0.01f;
    ps.in.texcoord[c.set][1][6] = -0.0001f;
    ps.in.texcoord[c.set][2][15] = -1.0f;
    ps.in.texcoord[c.set][0][3] = 0.0f;  // zero survives
    EXPECT_TRUE(shader::GetPixelProgramInfo(*ps.program()).mayKill);
    // The result is 0x7FBD: sixteen lanes less bits 1, 6 and 15.
    EXPECT_EQ(ps.Run(0xFFFF).liveMask, 0xFFFFu & ~(1u << 1 | 1u << 6 | 1u << 15));
    // Lane 15 is not live on entry and must not appear in the result. The second run also shows
    // that kills from the first do not carry over.
    EXPECT_EQ(ps.Run(0x00FF).liveMask, 0x00FFu & ~(1u << 1 | 1u << 6));
  }
}

TEST(PsMachine, SamplesThroughTheSampler) {
  PsRunner ps("ps.1.1\ntex t0\ntex t1\nadd r0, t0, t1\n");
  StubSampler sampler;
  ps.context.sampler = &sampler;
  // Stage 0 is looked up at (0.25, 0) and stage 1 at (0, 0.5), so red comes from one lookup and
  // green from the other. Blue adds 0 and 0.25.
  for (int i = 0; i < L; ++i) {
    ps.in.texcoord[0][0][i] = 0.25f;
    ps.in.texcoord[1][1][i] = 0.5f;
  }
  shader::PixelOutput out = ps.Run(0x0F0F);
  EXPECT_EQ(sampler.stages, (std::vector<int>{0, 1}));
  // The live mask must reach the sampler unchanged for both stages.
  EXPECT_EQ(sampler.masks, (std::vector<uint32_t>{0x0F0F, 0x0F0F}));
  EXPECT_FLOAT_EQ(out.color[0][0], 0.25f);
  EXPECT_FLOAT_EQ(out.color[1][0], 0.5f);
  EXPECT_FLOAT_EQ(out.color[2][0], 0.25f);
  EXPECT_FLOAT_EQ(out.color[3][0], 1.0f);  // 1 + 1 clamped

  // No sampler: (0, 0, 0, 1).
  ps.context.sampler = nullptr;
  out = ps.Run();
  EXPECT_EQ(out.color[0][3], 0.0f);
  EXPECT_EQ(out.color[3][3], 1.0f);
}

TEST(PsMachine, TexcoordBelow14ClampsToZeroOne) {
  PsRunner ps("ps.1.1\ntexcoord t0\nmul r0, t0, c0\n");
  for (int i = 0; i < L; ++i) {
    ps.in.texcoord[0][0][i] = 1.6f;
    ps.in.texcoord[0][1][i] = -0.3f;
    ps.in.texcoord[0][2][i] = 0.4f;
  }
  // Halving makes the clamp visible: 1.6 becomes 1 and gives 0.5, while an unclamped 1.6 would
  // give 0.8, which the output clamp would not touch.
  ps.Const(0, 0.5f, 0.5f, 0.5f, 0.5f);
  shader::PixelOutput out = ps.Run();
  EXPECT_FLOAT_EQ(out.color[0][2], 0.5f);
  EXPECT_FLOAT_EQ(out.color[1][2], 0.0f);
  EXPECT_FLOAT_EQ(out.color[2][2], 0.2f);
}

TEST(PsMachine, DependentReads) {
  struct Case {
    const char* source;
    int stage;
    float u, v;
  };
  // In the first case the pad computes u = (1, 0, 0) . t0 = 0.3 and the tex row computes v = (0,
  // 1, 0) . t0 = 0.6, sampling at stage 2. texreg2ar takes u from alpha and v from red, hence (1,
  // 0.3). In ps.1.4 the destination r3 picks stage 3, and r1 carries the coordinates (0, 1) across
  // the phase.
  const Case kCases[] = {
      // t0 = (0.3, 0.6, 0, 1); rows (1, 0, 0) and (0, 1, 0) pick u and v.
      {"ps.1.1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2\n", 2, 0.3f, 0.6f},
      {"ps.1.1\ntex t0\ntexreg2ar t1, t0\nmov r0, t1\n", 1, 1.0f, 0.3f},
      {"ps.1.4\ntexcrd r1.rgb, t2\nphase\ntexld r3, r1\nmov r0, r3\n", 3, 0.0f, 1.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    PsRunner ps(c.source);
    StubSampler sampler;
    ps.context.sampler = &sampler;
    for (int i = 0; i < L; ++i) {
      ps.in.texcoord[0][0][i] = 0.3f;
      ps.in.texcoord[0][1][i] = 0.6f;
      ps.in.texcoord[1][0][i] = 1.0f;
      ps.in.texcoord[2][1][i] = 1.0f;
    }
    shader::PixelOutput out = ps.Run();
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(sampler.stages.empty());
    // The first two programs sample t0 before the dependent lookup, so only the last recorded
    // stage is compared.
    EXPECT_EQ(sampler.stages.back(), c.stage);
    EXPECT_FLOAT_EQ(out.color[0][7], c.u);
    EXPECT_FLOAT_EQ(out.color[1][7], c.v);
  }
}

TEST(PsMachine, ProgramInfo) {
  PsRunner a("ps.1.1\ntex t0\ntexcoord t2\nmul r0, t0, v1\n");
  const shader::PixelProgramInfo& ia = shader::GetPixelProgramInfo(*a.program());
  // One bit per coordinate set: 0x5 is sets 0 and 2, read by tex and by texcoord.
  EXPECT_EQ(ia.texcoordsRead, 0x5u);
  EXPECT_FALSE(ia.readsDiffuse);
  EXPECT_TRUE(ia.readsSpecular);
  EXPECT_FALSE(ia.mayKill);
  EXPECT_FALSE(ia.writesDepth);

  PsRunner b(
      "ps.1.4\ntexld r0, t3\ntexcrd r1.rgb, t1\nmov r5.rg, r1\nphase\ntexdepth r5\n"
      "mul r0.rgb, r0, v0\n");
  const shader::PixelProgramInfo& ib = shader::GetPixelProgramInfo(*b.program());
  // 0xA is sets 1 and 3. The register numbers r0 and r1 do not count, only the t registers named
  // as sources.
  EXPECT_EQ(ib.texcoordsRead, 0xAu);
  EXPECT_TRUE(ib.readsDiffuse);
  EXPECT_TRUE(ib.writesDepth);
  for (int i = 0; i < L; ++i) b.in.texcoord[1][0][i] = 0.25f, b.in.texcoord[1][1][i] = 0.5f;
  // texdepth divides red by green: 0.25 / 0.5 = 0.5.
  EXPECT_FLOAT_EQ(b.Run().depth[0], 0.5f);
}

TEST(PsMachine, PresampledStageTakesTheCallersTexels) {
  PsRunner r("ps.1.1\ntex t0\ntex t1\nadd r0, t0, t1\n");
  StubSampler sampler;
  r.context.sampler = &sampler;
  float texels[4][L];
  // Channel c holds c / 8, that is 0, 0.125, 0.25 and 0.375, so blue is 0.25, whereas the stub
  // would answer 0 for stage 0.
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < L; ++i) texels[c][i] = 0.125f * c;
  // Names stage 0 and points at the local array, which has to outlive the Run call.
  r.presampled = {0, texels};
  for (int i = 0; i < L; ++i) r.in.texcoord[1][0][i] = r.in.texcoord[1][1][i] = 0.25f;
  shader::PixelOutput out = r.Run();
  ASSERT_EQ(sampler.stages, std::vector<int>({1})) << "stage 0 is not fetched again";
  EXPECT_FLOAT_EQ(out.color[0][5], 0.25f);          // 0 + u of stage 1
  EXPECT_FLOAT_EQ(out.color[2][5], 0.25f + 0.25f);  // 0.25 + stage / 4
}

// Only a sample's alpha copied untouched into r0.a lets the pipeline run the
// alpha test before the program.
TEST(PsMachine, AlphaStageOnlyWhenTheOutputAlphaIsASampleAsItStands) {
  struct Case {
    const char* source;
    // The stage whose alpha ends up in r0.a, or -1 when there is none.
    int stage;
  };
  // A saturating mov still counts as a copy, while a scale, a source modifier, a channel pick or a
  // second write to r0.a does not. A program that can kill gives -1 even though its alpha is a
  // plain copy, and so does the ps.1.4 texld straight into r0.
  const Case cases[] = {
      {"ps.1.1\ntex t0\nmul r0.rgb, t0, v0\n+mov r0.a, t0\n", 0},
      {"ps.1.1\ntex t0\ntex t1\nmov r0, t1\n", 1},
      {"ps.1.1\ntex t0\nmov_sat r0, t0\n", 0},
      {"ps.1.1\ntex t0\nmul r0, t0, v0\n", -1},           // alpha scaled by v0
      {"ps.1.1\ntex t0\nmov_x2 r0, t0\n", -1},            // scaled
      {"ps.1.1\ntex t0\nmov r0, 1-t0\n", -1},             // modified
      {"ps.1.1\ntex t0\nmov r0, t0.b\n", -1},             // another channel
      {"ps.1.1\ntex t0\nmov r0, t0\nmov r0.a, v0\n", -1},  // written twice
      {"ps.1.1\ntex t0\ntexkill t1\nmov r0, t0\n", -1},  // may kill
      {"ps.1.4\ntexld r0, t0\n", -1},
  };
  for (const Case& c : cases) {
    PsRunner r(c.source);
    // Stops on a null program, since the next line dereferences it.
    ASSERT_NE(r.program(), nullptr) << c.source;
    EXPECT_EQ(shader::GetPixelProgramInfo(*r.program()).alphaStage, c.stage) << c.source;
  }
}

}  // namespace
