// Every reason a platform call gives reaches the one diagnostic watcher.
#include <d3dx8.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "failing_allocations.h"
#include "platform/common/diagnostics.h"
#include "tests/virtual_device.h"

namespace {

// Texts in the order the watcher got them. SetUp empties the list, so the counts in a test start
// from zero.
std::vector<std::string> g_seen;

void Watch(const char* text) { g_seen.push_back(text); }

class DiagnosticsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    // The watcher in place before the test is kept here, and TearDown puts it back even when the
    // test has installed another one meanwhile.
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
  std::string justFits(511, 'z');  // with its newline, one more than the short buffer
  PlatformDiagnostic("%s", justFits.c_str());
  std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0], "short 7\n");
  EXPECT_EQ(g_seen[1], longText + "\n");
  EXPECT_EQ(g_seen[2], justFits + "\n");
  // Standard error must carry the same bytes as the watcher, in the same order, with nothing added
  // between the texts.
  EXPECT_EQ(printed, g_seen[0] + g_seen[1] + g_seen[2]);
}

// Fixed storage, because pushing onto g_seen would itself allocate: the push could be refused, and
// its memory would count as outstanding.
char g_last[4096];
void CopyWatch(const char* text) { std::snprintf(g_last, sizeof g_last, "%s", text); }

// As memory runs out, a text still goes out: whole when it is short, else its
// first 511 characters, on a line of their own; nothing is thrown.
TEST_F(DiagnosticsTest, TextsGoOutWithoutMemory) {
  SetPlatformDiagnosticWatcher(CopyWatch);  // one that needs no memory either
  const std::string shortText = "short 7", longText(2000, 'y');
  struct Case {
    const std::string& text;
    std::string said;
  } cases[] = {{shortText, shortText + "\n"}, {longText, longText.substr(0, 511) + "\n"}};
  for (const Case& c : cases) {
    // With nth 1 the very first allocation is refused; with nth 2 one succeeds before the refusals
    // begin.
    for (int nth = 1; nth <= 2; ++nth) {
      // Emptied so that a text left from the round before cannot pass for this one's.
      g_last[0] = '\0';
      long outstanding = 0;
      testing::internal::CaptureStderr();
      bool failed = RunWithAllocationFailing(
          nth, [&] { PlatformDiagnostic("%s", c.text.c_str()); }, &outstanding);
      std::string printed = testing::internal::GetCapturedStderr();
      // A run in which nothing was refused must print the whole text. Otherwise 2000 letters
      // shrink to 511 and a newline, while "short 7" comes out the same either way.
      EXPECT_EQ(printed, failed ? c.said : c.text + "\n");
      EXPECT_EQ(g_last, printed);
      EXPECT_EQ(outstanding, 0);
    }
  }
}

TEST_F(DiagnosticsTest, FailingCallsReportThroughTheWatcher) {
  VirtualDevice v;
  ASSERT_TRUE(v.Open());
  testing::internal::CaptureStderr();

  const char bad[] = "vs.1.1\nbogus r0, v0\n";
  LPD3DXBUFFER code = nullptr;
  // The size passed leaves out the terminating null of the array.
  EXPECT_TRUE(FAILED(D3DXAssembleShader(bad, sizeof bad - 1, 0, nullptr, &code, nullptr)));

  LPDIRECT3DTEXTURE8 texture = nullptr;
  EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileA(v.device, "no-such-file.png", &texture)));

  DWORD handle = 0;
  const DWORD notAProgram[] = {0x12345678, 0x0000FFFF};
  EXPECT_TRUE(FAILED(v.device->CreatePixelShader(notAProgram, &handle)));

  EXPECT_TRUE(FAILED(v.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)));  // no stream set

  std::string printed = testing::internal::GetCapturedStderr();
  // This has to stop the test on a wrong count, as the loop below indexes the four entries of
  // starts by position in g_seen.
  ASSERT_EQ(g_seen.size(), 4u) << printed;
  const char* starts[] = {"(memory)", "no-such-file.png", "CreatePixelShader", "DrawPrimitive"};
  std::string all;
  for (size_t i = 0; i < g_seen.size(); ++i) {
    // Searching backwards from position 0 can match just at the start, so a result of 0 means the
    // text begins with this prefix.
    EXPECT_EQ(g_seen[i].rfind(starts[i], 0), 0u) << g_seen[i];
    all += g_seen[i];
  }
  EXPECT_EQ(printed, all);
}

}  // namespace
