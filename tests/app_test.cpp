// Whole-program scenarios: the real WinMain under the virtual host, each in a
// fresh process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "demo_run.h"
#include "platform/common/diagnostics.h"
#include "platform/d3dx8/font_internal.h"
#include "fresh_process.h"
#include "sanitizers.h"

namespace {

// Plays one host script against the demo in a child process, so globals such as FrameCount,
// NextFrameRateTick and RandomState start from their initial values in each run. The tests then
// judge the run from the text lines the child reports.
ChildReport RunScript(std::function<void(VirtualHost&)> setup,
                      const std::string& directory = MediaDirectory()) {
  return RunInFreshProcess([&] {
    DemoOptions options;
    options.setup = setup;
    options.workingDirectory = directory;
    return RunDemo(options);
  });
}

// A working directory holding the named media files, and a file with the
// given text in place of one of them when replaced is set.
class MediaCopy {
 public:
  // The listed files are copied first and the replacement is written last, so it overwrites a copy
  // of the same name or adds a file that wasn't listed. With grass.png and ground.jpg listed and
  // grass.vsh replaced, the directory ends up with three files and no grass.psh.
  explicit MediaCopy(std::initializer_list<const char*> files, const char* replaced = nullptr,
                     const std::string& text = "") {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/grass-media-XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* f : files) {
      std::ifstream in(MediaDirectory() + "/" + f, std::ios::binary);
      std::ofstream(dir_ + "/" + f, std::ios::binary) << in.rdbuf();
    }
    if (replaced) std::ofstream(dir_ + "/" + replaced, std::ios::binary) << text;
  }
  // The directory goes with the object, so a MediaCopy has to outlive the run that reads from it.
  ~MediaCopy() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

// The shutdown sequence after the loop: the scene's objects, then the device,
// then the Direct3D object, then the class.
void ExpectShutdownOrder(const ChildReport& r, bool windowStillExists) {
  // Find looks past the index it is given and returns -1 when nothing matches. Passing in an
  // earlier hit therefore limits a search to what came after it, and a missing step fails the
  // comparison with the step before it.
  int quit = r.Find("trace=WM_QUIT retrieved");
  int scene = r.Find("trace=DeletePixelShader", quit);
  int device = r.Find("trace=device destroyed", quit);
  EXPECT_GT(scene, quit);
  EXPECT_GT(device, scene);
  int d3d = r.Find("trace=direct3d destroyed", device);
  // Needed besides the comparisons above: with no quit in the trace, quit is -1 and any later hit
  // would count as being after it.
  ASSERT_GE(quit, 0);
  ASSERT_GT(device, quit);
  ASSERT_GT(d3d, device);
  // Escape quits without destroying the window, and Windows refuses to unregister a class that
  // still has one, so that run expects the failed call. A close request has destroyed the window
  // by then.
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
  // Feeding each hit back in walks through the Present lines until -1 ends the loop, which leaves
  // the index of the last one. If PostQuitMessage were missing, its -1 would fail the check that
  // follows.
  for (int i = r.Find("trace=Present"); i >= 0; i = r.Find("trace=Present", i)) lastPresent = i;
  EXPECT_LT(lastPresent, r.Find("trace=PostQuitMessage"));
  ExpectShutdownOrder(r, /*windowStillExists=*/true);
  EXPECT_EQ(r.GetInt("live_windows"), 1);
}

TEST(App, CloseRequestDestroysTheWindowAndQuits) {
  ChildReport r = RunScript([](VirtualHost& host) { host.CloseRequest(3); });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  // No frame follows the close request, so the count equals the scripted 3, whereas Escape after
  // frame 5 still lets a sixth through.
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
    // Built by hand to set altDown. Windows' default handling turns Alt+F4 into WM_CLOSE, so the
    // run should end as a close request does, with no frame after the second.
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
    // The focus is gone one frame before the key arrives. Had Escape still reached the window, the
    // run would have ended at frame 4; the close request at 10 gives it an end of its own.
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
    // All 80 key events fall due after the same frame, so they are waiting together before the
    // second one. 'A' is a key that also yields a character message, which makes three messages
    // for each press and release.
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
  // Counts the messages strictly between the first two Presents. Reaching 3 * 40 = 120 shows that
  // the loop emptied the queue before it drew again.
  int handled = 0;
  for (int i = first + 1; i < second; ++i)
    if (r.lines[i].rfind("trace=message WM_", 0) == 0) ++handled;
  // Each key down, its character and each key up take a turn of their own.
  EXPECT_EQ(handled, 3 * kKeys);
}

// Minimised, the demo presents nothing and waits for the host's events; what
// arrives meanwhile (a restore, a close) is handled as ever.
TEST(App, AMinimisedWindowWaitsForEventsInsteadOfDrawing) {
  struct Case {
    const char* name;
    std::function<void(VirtualHost&)> script;
    int frames;
  } cases[] = {
      // Escape after frame 6 ends it after frame 7, as in a window never minimised.
      {"restored, then Escape", [](VirtualHost& h) { h.Hidden(3); h.Shown(4); h.KeyDown(6, VK_ESCAPE); }, 7},
      {"closed while minimised", [](VirtualHost& h) { h.Hidden(3); h.CloseRequest(100); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildReport r = RunScript(c.script);
    ASSERT_TRUE(r.exitedNormally);
    EXPECT_EQ(r.GetInt("exit"), 0);
    EXPECT_EQ(r.GetInt("frames"), c.frames);
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(),
                         "trace=Present: waiting until the window is seen"), 1);
  }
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

TEST(App, ShaderFailureShowsOneMessageBeforeTheWindowAndExitsWithOne) {
  struct Case {
    const char* name;
    MediaCopy media;
    bool vertexShaderMade, pixelShaderMade;
  };
  // A file that doesn't assemble leaves no code, so its create call is skipped and its handle
  // stays 0, while the other shader is still attempted. In the third case grass.vsh is garbage and
  // grass.psh is absent, so neither is made. The garbage has its length spelled out because its
  // zero byte would otherwise end the string early.
  Case cases[] = {
      {"vertex shader missing", MediaCopy({"grass.png", "ground.jpg", "grass.psh"}), false, true},
      {"pixel shader broken",
       MediaCopy({"grass.png", "ground.jpg", "grass.vsh"}, "grass.psh", "ps.1.1\nbogus r0, t0\n"),
       true, false},
      {"both unreadable garbage",
       MediaCopy({"grass.png", "ground.jpg"}, "grass.vsh", std::string("\x7f\x00\xff\x01", 4)),
       false, false},
  };
  for (Case& c : cases) {
    // The script is empty: the failure alone has to end the run.
    ChildReport r = RunScript([](VirtualHost&) {}, c.media.path());
    ASSERT_TRUE(r.exitedNormally) << c.name;
    EXPECT_EQ(r.GetInt("exit"), 1) << c.name;
    EXPECT_EQ(r.GetInt("frames"), 0) << c.name << ": the quit comes before any frame";
    ASSERT_EQ(r.Count("box"), 1) << c.name;
    // InitScene passes a null caption, for which Windows shows "Error"; that is the second field
    // here.
    EXPECT_EQ(r.Get("box"), "Error Setting Up Vertex-Pixel Shaders|Error|hidden") << c.name;
    EXPECT_GT(r.Find("trace=ShowWindow: shown"), r.Find("trace=MessageBoxA")) << c.name;
    // ReleaseScene deletes a shader only if its handle isn't 0, so a delete in the trace tells
    // that the shader had been created.
    EXPECT_EQ(r.Find("trace=DeleteVertexShader") >= 0, c.vertexShaderMade) << c.name;
    EXPECT_EQ(r.Find("trace=DeletePixelShader") >= 0, c.pixelShaderMade) << c.name;
    EXPECT_EQ(r.GetInt("live_objects"), 0) << c.name;
  }
}

TEST(App, WithoutAnyFontTheFramesGoOnWithoutText) {
  ChildReport r = RunInFreshProcess([] {
    std::string empty = std::filesystem::temp_directory_path() / "grass-no-fonts";
    std::filesystem::create_directories(empty);
    // Set inside the child and before the run, since DrawFrameRate asks for a font on each frame.
    // With none found, its pFont stays null and the text is skipped.
    d3dx8::FontUseDirectoryForTesting(empty.c_str());
    DemoOptions options;
    options.workingDirectory = MediaDirectory();
    options.keepFrames = true;
    options.setup = [](VirtualHost& host) { host.KeyDown(2, VK_ESCAPE); };
    options.inspect = [](VirtualHost& host) {
      // The overlay's corner keeps the clear colour: no text was drawn there.
      const VirtualFrame& frame = host.frames().back();
      int clear = 0;
      // The overlay starts at the top left corner with two lines of a font 16 high, so 40 rows by
      // the 200 columns of its rectangle take in the text. The mask drops the alpha byte before
      // the colours are compared.
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) clear += (frame.pixels[y * frame.width + x] & 0xFFFFFF) == 0x323232;
      return "corner_clear=" + std::to_string(clear) + "\n";
    };
    return RunDemo(options);
  });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  EXPECT_EQ(r.GetInt("frames"), 3);
  EXPECT_EQ(r.GetInt("corner_clear"), 200 * 40);
  EXPECT_EQ(r.GetInt("live_objects"), 0);
}

// Each file that isn't there is named with the directory it was looked for
// in, and the reason is said once: files are read from the working directory.
TEST(App, MissingFilesSayWhereTheyWereLookedFor) {
  MediaCopy empty({});
  // Links in the path are resolved first, so that it can match the directory named in the messages
  // even where the temporary directory is reached through a link.
  std::string dir = std::filesystem::canonical(empty.path());
  ChildReport r = RunInFreshProcess([&] {
    // Static, so that the watcher can use it without a capture. It fills up in the child's memory,
    // which the parent can't see; the text is therefore split into lines and sent back in the
    // report behind "said=".
    static std::string seen;
    SetPlatformDiagnosticWatcher([](const char* text) { seen += text; });
    DemoOptions options;
    options.workingDirectory = empty.path();
    std::string report = RunDemo(options);
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) report += "said=" + line + "\n";
    return report;
  });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.Get("box"), "Error Setting Up Vertex-Pixel Shaders|Error|hidden");
  const std::string kMissing = ": No such file or directory";
  std::vector<std::string> said;
  for (const std::string& line : r.lines)
    if (line.rfind("said=", 0) == 0) said.push_back(line.substr(5));
  // Four missing files and one note, which follows the first of them. The order is the one in
  // which InitScene opens the files: both images, then the vertex shader, then the pixel shader.
  ASSERT_EQ(said.size(), 5u);
  EXPECT_EQ(said[0], "grass.png: cannot open " + dir + "/grass.png" + kMissing);
  EXPECT_EQ(said[1], "note: the program reads its files from the working directory, " + dir +
                         ": start it in the folder that holds them (media/ in the source "
                         "tree), or use scripts/run.sh");
  EXPECT_EQ(said[2], "ground.jpg: cannot open " + dir + "/ground.jpg" + kMissing);
  EXPECT_EQ(said[3], "grass.vsh: error: cannot open " + dir + "/grass.vsh" + kMissing);
  EXPECT_EQ(said[4], "grass.psh: error: cannot open " + dir + "/grass.psh" + kMissing);
}

TEST(App, MissingImagesAreNoError) {
  // InitScene doesn't check the texture calls; only the four shader results decide whether it
  // fails, so the run goes on with null textures.
  MediaCopy media({"grass.vsh", "grass.psh"});
  ChildReport r = RunScript([](VirtualHost& host) { host.KeyDown(2, VK_ESCAPE); }, media.path());
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  EXPECT_EQ(r.Count("box"), 0);
  EXPECT_EQ(r.GetInt("frames"), 3);
  // The only textures are the overlay's glyphs, one with each frame's font.
  EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "trace=texture destroyed"),
            r.GetInt("frames"));
  EXPECT_GE(r.Find("trace=DeleteVertexShader"), 0);
  EXPECT_GE(r.Find("trace=DeletePixelShader"), 0);
}

// Without a display nobody sees the message box, so the capture tool writes
// its caption and text to stderr, as the shipped program does.
TEST(App, TheCaptureToolTellsWhatTheMessageBoxSaid) {
  MediaCopy media({"grass.png", "ground.jpg", "grass.psh"});
  // The order of the redirections matters: stderr is joined to the pipe first, and only then is
  // stdout thrown away. Reversed, both would be lost.
  std::string command = std::string(GRASS_BINARY_DIR "/grass-capture --media ") + media.path() +
                        " 2>&1 >/dev/null";
  std::string said;
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
  // pclose returns a wait status and not the bare exit code, hence the macros.
  int status = pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(said.find("grass.vsh"), std::string::npos) << said;
  EXPECT_NE(said.find("\nError: Error Setting Up Vertex-Pixel Shaders\n"), std::string::npos)
      << said;
}

// Under an address-space limit a header that asks for a 256 MB texture fails
// that texture alone: the demo runs on without it, as with a damaged file.
TEST(App, AnImageLargerThanTheMemoryLeftIsSkipped) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set";
  std::ifstream in(GRASS_SOURCE_DIR "/tests/fixtures/claims_8192.png", std::ios::binary);
  std::string claim((std::istreambuf_iterator<char>(in)), {});
  // Without this, an unreadable fixture would become an empty grass.png, which also fails to load,
  // and the test would pass without trying the memory limit.
  ASSERT_FALSE(claim.empty());
  MediaCopy media({"ground.jpg", "grass.vsh", "grass.psh"}, "grass.png", claim);
  // The limit is set in the child, so it can't starve the tests that follow; an ordinary process
  // can't raise a hard limit again once it is lowered.
  ChildReport r = RunInFreshProcess([&] {
    // 200 MB beyond what the process has mapped so far.
    std::ifstream status("/proc/self/status");
    std::string line;
    long mappedKb = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) mappedKb = std::atol(line.c_str() + 7);
    rlimit limit{};
    // VmSize is in KB and the limit in bytes. With 100,000 KB mapped, the limit is (100,000 +
    // 204,800) * 1024 = 312,115,200 bytes, and the 262,144 KB the texture asks for don't fit in
    // the 204,800 KB left.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mappedKb + 200 * 1024) * 1024;
    setrlimit(RLIMIT_AS, &limit);
    DemoOptions options;
    options.workingDirectory = media.path();
    options.setup = [](VirtualHost& host) { host.KeyDown(2, VK_ESCAPE); };
    return RunDemo(options);
  });
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  EXPECT_EQ(r.Count("box"), 0);
  EXPECT_EQ(r.GetInt("frames"), 3);
  EXPECT_EQ(r.GetInt("live_objects"), 0);
}

}  // namespace
