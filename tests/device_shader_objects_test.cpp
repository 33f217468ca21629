// The device's shader objects and constant registers: handles of deleted
// shaders are taken again, constant ranges end at the last register, and a
// stream that is no program leaves nothing behind.
#include <d3d8.h>
#include <d3dx8.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shader/shader.h"
#include "shader_test_util.h"
#include "virtual_device.h"

namespace {

// Tests handle reuse and constant register limits on a device, and calls the shader compiler
// directly, without one. Each device test opens its own VirtualDevice in SetUp, and a failure
// there keeps the test body from running, so the tests use vd.device unchecked. Expected handles
// come from earlier create calls and the limits from the shader header, so neither is hard-coded.
class DeviceShaders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vd.Open()); }
  VirtualDevice vd;
};

TEST_F(DeviceShaders, HandlesOfDeletedShadersAreTakenAgain) {
  IDirect3DDevice8* device = vd.device;
  const Assembled ps = AssembleText("ps.1.1\ntex t0\nmov r0, t0\n");
  const Assembled vs = AssembleText("vs.1.1\nmov oPos, v0\n");
  ASSERT_EQ(ps.hr, S_OK);
  ASSERT_EQ(vs.hr, S_OK);
  const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
  // EXPECT rather than ASSERT, because a fatal assertion returns no value and would not compile in
  // a lambda that returns a handle.
  auto createPs = [&] {
    DWORD h = 0;
    EXPECT_EQ(device->CreatePixelShader(ps.words.data(), &h), D3D_OK);
    return h;
  };
  auto createVs = [&] {
    DWORD h = 0;
    EXPECT_EQ(device->CreateVertexShader(decl, vs.words.data(), &h, 0), D3D_OK);
    return h;
  };
  // The second shader of each kind stays alive while the first is deleted, so reuse has to find a
  // freed handle that was not the last one given out.
  const DWORD p1 = createPs(), p2 = createPs(), v1 = createVs(), v2 = createVs();
  EXPECT_NE(p1, p2);
  EXPECT_NE(v1, v2);
  ASSERT_EQ(device->DeletePixelShader(p1), D3D_OK);
  ASSERT_EQ(device->DeleteVertexShader(v1), D3D_OK);
  // Has to run before the next createPs, which makes p1 valid again.
  EXPECT_EQ(device->SetPixelShader(p1), D3DERR_INVALIDCALL);
  EXPECT_EQ(createPs(), p1);
  EXPECT_EQ(createVs(), v1);
  for (DWORD h : {p1, p2}) device->DeletePixelShader(h);
  for (DWORD h : {v1, v2}) device->DeleteVertexShader(h);
}

TEST_F(DeviceShaders, ConstantRangesEndAtTheLastRegister) {
  IDirect3DDevice8* device = vd.device;
  struct Case {
    bool pixel;
    DWORD reg, count;
    HRESULT result;
  };
  const DWORD vsLast = shader::kVertexConstantRegisters - 1;
  const DWORD psLast = shader::kPixelConstantRegisters - 1;
  // Two registers from the last one start inside and end one past it; a count of 0 is still
  // refused when the start is past the end.
  const Case cases[] = {
      {false, vsLast, 1, D3D_OK},
      {false, vsLast, 2, D3DERR_INVALIDCALL},
      {false, vsLast + 1, 0, D3DERR_INVALIDCALL},
      {false, 0, vsLast + 1, D3D_OK},
      {true, psLast, 1, D3D_OK},
      {true, psLast, 2, D3DERR_INVALIDCALL},
      {true, psLast + 1, 1, D3DERR_INVALIDCALL},
      {true, 0, psLast + 1, D3D_OK},
  };
  for (const Case& c : cases) {
    // One register more than the range, so the last element lies outside it and exists even for
    // count 0. With count 1 there are eight floats: 0 to 3 are read back, and read[7] must keep
    // its -1, which the i + 0.5 pattern never contains.
    std::vector<float> values(4 * (c.count + 1));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) + 0.5f;
    std::vector<float> read(values.size(), -1.0f);
    const std::string what = std::string(c.pixel ? "ps c" : "vs c") + std::to_string(c.reg) + " x" +
                             std::to_string(c.count);
    if (c.pixel) {
      EXPECT_EQ(device->SetPixelShaderConstant(c.reg, values.data(), c.count), c.result) << what;
      EXPECT_EQ(device->GetPixelShaderConstant(c.reg, read.data(), c.count), c.result) << what;
    } else {
      EXPECT_EQ(device->SetVertexShaderConstant(c.reg, values.data(), c.count), c.result) << what;
      EXPECT_EQ(device->GetVertexShaderConstant(c.reg, read.data(), c.count), c.result) << what;
    }
    if (c.result == D3D_OK) {
      for (DWORD i = 0; i < 4 * c.count; ++i) EXPECT_EQ(read[i], values[i]) << what;
    }
    EXPECT_EQ(read.back(), -1.0f) << what << ": read past the range";
  }
  EXPECT_EQ(device->SetVertexShaderConstant(0, nullptr, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetPixelShaderConstant(0, nullptr, 1), D3DERR_INVALIDCALL);
}

TEST(ShaderCompile, AStreamThatIsNoProgramLeavesNone) {
  const Assembled ps = AssembleText("ps.1.1\ntex t0\nmov r0, t0\n");
  const Assembled vs = AssembleText("vs.1.1\nmov oPos, v0\n");
  const DWORD bad[] = {0xFFFF0101, 0x12345678, 0x0000FFFF};
  shader::PixelProgramPtr p;
  shader::VertexProgramPtr v;
  // Both pointers hold a real program first, so the null checks below show that a failed compile
  // clears its output.
  ASSERT_EQ(shader::CompilePixelProgram(ps.words.data(), ps.words.size(), &p), S_OK);
  ASSERT_EQ(shader::CompileVertexProgram(vs.words.data(), vs.words.size(), &v), S_OK);
  EXPECT_EQ(shader::CompilePixelProgram(bad, 3, &p), D3DERR_INVALIDCALL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(shader::CompileVertexProgram(bad, 3, &v), D3DERR_INVALIDCALL);
  EXPECT_EQ(v, nullptr);
}

}  // namespace
