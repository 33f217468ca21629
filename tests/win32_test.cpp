// The Win32 layer under the virtual host: classes, windows, keys, wsprintfA.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/virtual_host.h"

namespace {

LRESULT WINAPI PlainProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  return DefWindowProcA(hwnd, msg, w, l);
}

// Each test gets its own host, installed before the body runs. Teardown shuts the layer down while
// that host is still installed and only then clears the pointer, so no pointer to the host
// outlives the fixture object that owns it.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override { Win32SetHost(&host); }
  void TearDown() override {
    Win32Shutdown();
    Win32SetHost(nullptr);
  }
  // The result of RegisterClassExA is not checked here. The caller sees only the window handle, so
  // a test that depends on the window should check it for null.
  HWND MakeWindow(const char* name = "TestClass") {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = name;
    RegisterClassExA(&wc);
    return CreateWindowExA(0, name, name, WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                           GetDesktopWindow(), nullptr, wc.hInstance, nullptr);
  }
  // Drains the queue without blocking and returns once it is empty. WM_QUIT gets no special
  // treatment: it is removed like any other message and the loop carries on.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  VirtualHost host;
};

TEST_F(Win32Test, OverlappedWindowClientAreaIsOuterSizeLessFrame) {
  HWND hwnd = MakeWindow();
  ASSERT_NE(hwnd, nullptr);
  RECT client, outer;
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  ASSERT_TRUE(GetWindowRect(hwnd, &outer));
  // A client rectangle starts at 0,0, so right and bottom are its size. The frame takes 16 pixels
  // of the width (600 - 16 = 584) and 39 of the height (600 - 39 = 561).
  EXPECT_EQ(client.right, 584);
  EXPECT_EQ(client.bottom, 561);
  EXPECT_EQ(outer.left, 100);
  EXPECT_EQ(outer.top, 100);
  EXPECT_EQ(outer.right - outer.left, 600);
  EXPECT_EQ(outer.bottom - outer.top, 600);
}

TEST_F(Win32Test, UnregisterClassFailsWhileAWindowOfItExists) {
  HWND hwnd = MakeWindow("Cls");
  EXPECT_FALSE(UnregisterClassA("Cls", GetModuleHandleA(nullptr)));
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_TRUE(UnregisterClassA("CLS", GetModuleHandleA(nullptr))) << "class names ignore case";
  EXPECT_EQ(CreateWindowExA(0, "Cls", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

TEST_F(Win32Test, KeyStateChangesWhenTheKeyMessageIsRetrieved) {
  MakeWindow();
  host.KeyDown(0, VK_ESCAPE);
  // The press is still only a queued message, so neither bit may show until Pump retrieves it.
  EXPECT_EQ(GetKeyState(VK_ESCAPE) & 0x8080, 0);
  Pump();
  SHORT down = GetKeyState(VK_ESCAPE);
  EXPECT_EQ(down & 0x8000, 0x8000);
  EXPECT_EQ(down & 0x80, 0x80);
  host.KeyUp(0, VK_ESCAPE);
  Pump();
  EXPECT_EQ(GetKeyState(VK_ESCAPE) & 0x8080, 0);
}

TEST_F(Win32Test, QuitComesAfterPostedMessagesAndPaintAfterQuit) {
  HWND hwnd = MakeWindow();
  ShowWindow(hwnd, SW_SHOWDEFAULT);  // leaves the window invalid
  // Quit is posted first yet must arrive second, because it is held back until the posted messages
  // are gone.
  PostQuitMessage(3);
  PostMessageA(hwnd, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  // Without this dispatch the window would stay invalid and the last peek would find WM_PAINT
  // again.
  DispatchMessageA(&msg);  // the default procedure validates
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Wsprintf, FormatsLikeTheRealOne) {
  struct Case {
    std::string expected;
    std::string (*make)();
  };
  // Static, so the lambdas below can use it without a capture and still convert to plain function
  // pointers.
  static char buffer[2048];
  // In the mixed case, %5.3ld pads 7 to three digits and then to five columns, "  007". In %%%q
  // the first pair gives a percent sign and the unknown %q gives just its letter. The oversized
  // width fills the output with 1023 spaces, leaving no room for the digit.
  const Case cases[] = {
      {" Press Escape to Exit\n Frames Per Second: 101",
       [] {
         wsprintfA(buffer, " Press Escape to Exit\n Frames Per Second: %d", 101);
         return std::string(buffer);
       }},
      {"-2147483648", [] { wsprintfA(buffer, "%d", INT32_MIN); return std::string(buffer); }},
      {"4294967295 ffffffff", [] { wsprintfA(buffer, "%u %x", 0xFFFFFFFFu, 0xFFFFFFFFu); return std::string(buffer); }},
      {"[  42][42  ][0042]", [] { wsprintfA(buffer, "[%4d][%-4d][%04d]", 42, 42, 42); return std::string(buffer); }},
      {"a-Z 100%", [] { wsprintfA(buffer, "%c-%s %d%%", 'a', "Z", 100); return std::string(buffer); }},
      {"(null)", [] { wsprintfA(buffer, "%s", static_cast<const char*>(nullptr)); return std::string(buffer); }},
      {"[abc][  007][0X2A][%q]", [] { wsprintfA(buffer, "[%.3s][%5.3ld][%#X][%%%q]", "abcdef", 7, 42); return std::string(buffer); }},
      {std::string(1023, ' '), [] { wsprintfA(buffer, "%99999999999999999999d", 1); return std::string(buffer); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.make(), c.expected);
}

TEST(Wsprintf, OutputStopsAt1024Characters) {
  std::string longText(3000, 'x');
  char out[2048];
  int n = wsprintfA(out, "%s", longText.c_str());
  // The limit of 1024 counts the terminating null, which the returned length leaves out.
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(std::string(out), std::string(1023, 'x'));
}

}  // namespace
