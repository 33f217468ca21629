// Every reason a platform call gives reaches the one diagnostic watcher.
#include <d3dx8.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/diagnostics.h"
#include "tests/virtual_device.h"

namespace {

std::vector<std::string> g_seen;

void Watch(const char* text) { g_seen.push_back(text); }

class DiagnosticsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    previous_ = SetPlatformDiagnosticWatcher(Watch);
  }
  void TearDown() override { SetPlatformDiagnosticWatcher(previous_); }
  PlatformDiagnosticWatcher previous_ = nullptr;
};

TEST_F(DiagnosticsTest, TextIsFormattedWholeAndEndsInANewline) {
  testing::internal::CaptureStderr();
  std::string longText(2000, 'x');
  PlatformDiagnostic("short %d", 7);
  PlatformDiagnostic("%s\n", longText.c_str());
  std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0], "short 7\n");
  EXPECT_EQ(g_seen[1], longText + "\n");
  EXPECT_EQ(printed, g_seen[0] + g_seen[1]);
}

TEST_F(DiagnosticsTest, FailingCallsReportThroughTheWatcher) {
  VirtualDevice v;
  ASSERT_TRUE(v.Open());
  testing::internal::CaptureStderr();

  const char bad[] = "vs.1.1\nbogus r0, v0\n";
  LPD3DXBUFFER code = nullptr;
  EXPECT_TRUE(FAILED(D3DXAssembleShader(bad, sizeof bad - 1, 0, nullptr, &code, nullptr)));

  LPDIRECT3DTEXTURE8 texture = nullptr;
  EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileA(v.device, "no-such-file.png", &texture)));

  DWORD handle = 0;
  const DWORD notAProgram[] = {0x12345678, 0x0000FFFF};
  EXPECT_TRUE(FAILED(v.device->CreatePixelShader(notAProgram, &handle)));

  EXPECT_TRUE(FAILED(v.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)));  // no stream set

  std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_seen.size(), 4u) << printed;
  const char* starts[] = {"(memory)", "no-such-file.png", "CreatePixelShader", "DrawPrimitive"};
  std::string all;
  for (size_t i = 0; i < g_seen.size(); ++i) {
    EXPECT_EQ(g_seen[i].rfind(starts[i], 0), 0u) << g_seen[i];
    all += g_seen[i];
  }
  EXPECT_EQ(printed, all);
}

}  // namespace
