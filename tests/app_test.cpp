// Whole-program scenarios: the real WinMain under the virtual host, each in a
// fresh process.
#include <gtest/gtest.h>

#include "demo_run.h"
#include "fresh_process.h"

namespace {

ChildReport RunScript(std::function<void(VirtualHost&)> setup) {
  return RunInFreshProcess([&] {
    DemoOptions options;
    options.setup = setup;
    options.workingDirectory = MediaDirectory();
    return RunDemo(options);
  });
}

// The shutdown sequence after the loop: the scene's objects, then the device,
// then the Direct3D object, then the class.
void ExpectShutdownOrder(const ChildReport& r, bool windowStillExists) {
  int quit = r.Find("trace=WM_QUIT retrieved");
  int device = r.Find("trace=device destroyed", quit);
  int d3d = r.Find("trace=direct3d destroyed", device);
  ASSERT_GE(quit, 0);
  ASSERT_GT(device, quit);
  ASSERT_GT(d3d, device);
  int unregister = r.Find(windowStillExists ? "trace=UnregisterClassA failed: a window of the class exists"
                                            : "trace=UnregisterClassA",
                          d3d);
  EXPECT_GT(unregister, d3d);
  EXPECT_EQ(r.GetInt("live_objects"), 0) << "every object created was released";
}

TEST(App, EscapeEndsAfterTheFrameUnderWayIsPresented) {
  ChildReport r = RunScript([](VirtualHost& host) { host.KeyDown(5, VK_ESCAPE); });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  // The key arrives after frame 5; frame 6 is drawn and presented, then the quit.
  EXPECT_EQ(r.GetInt("frames"), 6);
  int lastPresent = -1;
  for (int i = r.Find("trace=Present"); i >= 0; i = r.Find("trace=Present", i)) lastPresent = i;
  EXPECT_LT(lastPresent, r.Find("trace=PostQuitMessage"));
  ExpectShutdownOrder(r, /*windowStillExists=*/true);
  EXPECT_EQ(r.GetInt("live_windows"), 1);
}

TEST(App, CloseRequestDestroysTheWindowAndQuits) {
  ChildReport r = RunScript([](VirtualHost& host) { host.CloseRequest(3); });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  EXPECT_EQ(r.GetInt("frames"), 3);
  int close = r.Find("trace=message WM_CLOSE");
  int destroy = r.Find("trace=message WM_DESTROY", close);
  int quit = r.Find("trace=PostQuitMessage", destroy);
  ASSERT_GE(close, 0);
  EXPECT_GT(destroy, close);
  EXPECT_GT(quit, destroy);
  ExpectShutdownOrder(r, /*windowStillExists=*/false);
  EXPECT_EQ(r.GetInt("live_windows"), 0);
}

TEST(App, AltF4ClosesLikeTheCloseBox) {
  ChildReport r = RunScript([](VirtualHost& host) {
    HostEvent alt{HostEvent::kKeyDown};
    alt.virtualKey = VK_F4;
    alt.altDown = true;
    host.Schedule(2, alt);
  });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  EXPECT_EQ(r.GetInt("frames"), 2);
  EXPECT_GE(r.Find("trace=message WM_CLOSE"), 0);
  EXPECT_EQ(r.GetInt("live_windows"), 0);
}

TEST(App, EscapeTypedIntoAnotherWindowIsIgnored) {
  ChildReport r = RunScript([](VirtualHost& host) {
    host.FocusLost(2);
    host.KeyDown(3, VK_ESCAPE);
    host.CloseRequest(10);
  });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  EXPECT_EQ(r.GetInt("frames"), 10) << "only the close request ends this run";
  EXPECT_EQ(r.Find("trace=message WM_KEYDOWN"), -1);
}

TEST(App, AStreamOfMessagesDelaysDrawing) {
  constexpr int kKeys = 40;
  ChildReport r = RunScript([](VirtualHost& host) {
    for (int i = 0; i < kKeys; ++i) {
      host.KeyDown(1, 'A');
      host.KeyUp(1, 'A');
    }
    host.CloseRequest(3);
  });
  ASSERT_TRUE(r.exitedNormally);
  int first = r.Find("trace=Present");
  int second = r.Find("trace=Present", first);
  ASSERT_GE(second, 0);
  int handled = 0;
  for (int i = first + 1; i < second; ++i)
    if (r.lines[i].rfind("trace=message WM_", 0) == 0) ++handled;
  // Each key down, its character and each key up take a turn of their own.
  EXPECT_EQ(handled, 3 * kKeys);
}

TEST(App, NoDisplayExplainsAndFails) {
  ChildReport r = RunScript([](VirtualHost& host) { host.display = false; });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 1);
  EXPECT_EQ(r.GetInt("frames"), 0);
  ASSERT_EQ(r.Count("box"), 1);
  EXPECT_NE(r.Get("box").find("|Error|"), std::string::npos);
  EXPECT_EQ(r.GetInt("live_objects"), 0);
}

}  // namespace
