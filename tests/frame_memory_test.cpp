// Memory running out in the middle of the demo's frame loop: every allocation
// of a frame fails in turn, and the demo must neither crash nor lose more
// than that frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "app/app.h"
#include "demo_run.h"
#include "demo_session.h"
#include "failing_allocations.h"
#include "fresh_process.h"
#include "platform/common/diagnostics.h"
#include "platform/common/trace.h"
#include "platform/d3d8/objects.h"
#include "platform/gpu/gpu.h"
#include "sanitizers.h"

namespace {

// The run the frame loop's hooks look after; plain values, since the hooks
// run while allocations fail.
struct FrameFailure {
  const char* startEvent = nullptr;  // the trace event that opens the stretch...
  int startCount = 0;                // ...on its this-many-th occurrence
  long nth = 0;                      // 0: nothing fails
  int starts = 0;
  bool armed = false;
  long failed = 0;
  int memoryDiagnostics = 0;
  int lastFrame = 0;
  uint64_t digests[8] = {};  // of the frames shown, by number
} g_run;

// Allocations fail from the opening event to the next call of Present: one
// pass of the frame loop.
void Watch(const char* event) {
  if (g_run.armed && std::strcmp(event, "Present") == 0) {
    g_run.failed = StopFailingAllocations();
    g_run.armed = false;
  } else if (g_run.nth && std::strcmp(event, g_run.startEvent) == 0 &&
             ++g_run.starts == g_run.startCount) {
    StartFailingAllocations(g_run.nth);
    g_run.armed = true;
  }
}

void CountMemoryDiagnostic(const char* text) {
  if (std::strstr(text, "memory")) ++g_run.memoryDiagnostics;
}

uint64_t Digest(const VirtualFrame& f) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : f.pixels) h = (h ^ p) * 1099511628211ull;
  return h;
}

// Where the failures start, on which desktop.
struct Window {
  const char* what;
  int desktopBits;
  const char* startEvent;
  int startCount;
  int lastCost;  // the last frame the failures may cost
  // The allocations walked: from the shard-th on, every shards-th, so that
  // a long walk runs in parallel parts.
  int shard = 0, shards = 1;
};
void PrintTo(const Window& w, std::ostream* os) { *os << w.what; }

// Runs the demo for four frames, failing from the nth allocation of the
// stretch on, and reports how it went.
ChildReport RunFailing(const Window& w, long nth) {
  return RunInFreshProcess([&] {
    if (chdir(MediaDirectory().c_str()) != 0) return std::string("error=media\n");
    ResetDemoGlobals();
    // Helpers enough for a worker's failure to be one, as many on any machine.
    gpu::SetWorkerThreadCount(3);
    g_run = FrameFailure{w.startEvent, w.startCount, nth};
    VirtualHost host;
    host.desktopBits = w.desktopBits;
    host.keepFrames = false;
    host.KeyDown(3, VK_ESCAPE);
    host.onPresent = [](int number, const VirtualFrame& frame) {
      g_run.lastFrame = number;
      if (number < 8) g_run.digests[number] = Digest(frame);
    };
    Win32SetHost(&host);
    SetPlatformTraceSink(Watch);
    SetPlatformDiagnosticWatcher(CountMemoryDiagnostic);
    char commandLine[] = "";
    int exitCode = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    if (g_run.armed) g_run.failed = StopFailingAllocations();
    SetPlatformDiagnosticWatcher(nullptr);
    SetPlatformTraceSink(nullptr);
    std::ostringstream report;
    report << "exit=" << exitCode << "\nfailed=" << g_run.failed
           << "\nsaid=" << g_run.memoryDiagnostics << "\nboxes=" << host.messageBoxes().size()
           << "\nlast=" << g_run.lastFrame << "\nlive_objects=" << d3d8::LiveObjectCount()
           << "\n";
    for (int n = 1; n < 8; ++n) report << "frame" << n << "=" << g_run.digests[n] << "\n";
    Win32Shutdown();
    Win32SetHost(nullptr);
    return report.str();
  });
}

class FrameMemory : public testing::TestWithParam<Window> {};

TEST_P(FrameMemory, EveryAllocationOfAFrameMayFail) {
  const Window& w = GetParam();
  const ChildReport clean = RunFailing(w, 0);
  ASSERT_TRUE(clean.exitedNormally);
  ASSERT_EQ(clean.GetInt("exit"), 0);
  ASSERT_EQ(clean.GetInt("last"), 4);
  for (long nth = 1 + w.shard;; nth += w.shards) {
    SCOPED_TRACE(testing::Message() << "allocations fail from the " << nth << "th");
    const ChildReport r = RunFailing(w, nth);
    ASSERT_TRUE(r.exitedNormally) << "the demo crashed";
    if (r.GetInt("failed") == 0) break;
    // A failure that costs the picture is said, once; the demo goes on and
    // its next frames are whole, or it ends saying why.
    EXPECT_LE(r.GetInt("said"), 1);
    EXPECT_EQ(r.GetInt("live_objects"), 0);
    if (r.GetInt("exit") == 0) {
      EXPECT_EQ(r.GetInt("boxes"), 0);
      EXPECT_EQ(r.Get("last"), clean.Get("last"));
      for (int n = 1; n <= 4; ++n) {
        const std::string frame = "frame" + std::to_string(n);
        if (n <= w.lastCost && r.GetInt("said") == 1) continue;
        EXPECT_EQ(r.Get(frame), clean.Get(frame)) << frame << " lost without a word";
      }
    } else {
      EXPECT_EQ(r.GetInt("exit"), 1);
      EXPECT_EQ(r.GetInt("said") + r.GetInt("boxes"), 1);
    }
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FrameMemory,
    testing::Values(Window{"FirstFrame1of4", 32, "ShowWindow: shown", 1, 1, 0, 4},
                    Window{"FirstFrame2of4", 32, "ShowWindow: shown", 1, 1, 1, 4},
                    Window{"FirstFrame3of4", 32, "ShowWindow: shown", 1, 1, 2, 4},
                    Window{"FirstFrame4of4", 32, "ShowWindow: shown", 1, 1, 3, 4},
                    // Frame 2's hand-over to the host, and frame 3.
                    Window{"SteadyFrame", 32, "Present", 2, 3},
                    Window{"SteadyFrameOn16Bits", 16, "Present", 2, 3}),
    [](const testing::TestParamInfo<Window>& info) { return std::string(info.param.what); });

struct Capture {
  int status = -1;
  std::string said;  // stderr
};

// grass-capture for a few frames with its address space limited to mb.
Capture CaptureUnder(int mb) {
  Capture c;
  char errName[] = "/tmp/grass-limit-XXXXXX";
  const int err = mkstemp(errName);
  if (err < 0) return c;
  unlink(errName);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mb) << 20;
    setrlimit(RLIMIT_AS, &limit);
    dup2(err, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    alarm(60);
    const std::string media = MediaDirectory();
    execl(GRASS_BINARY_DIR "/grass-capture", "grass-capture", "--media", media.c_str(),
          "--frames", "3", "--threads", "8", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, &c.status, 0);
  char buffer[4096];
  lseek(err, 0, SEEK_SET);
  for (ssize_t n; (n = read(err, buffer, sizeof buffer)) > 0;) c.said.append(buffer, n);
  close(err);
  return c;
}

// From too little to start to plenty: the tool never dies of a signal (an
// uncaught std::bad_alloc aborts); it draws, or fails saying why.
TEST(FrameMemoryLimit, NoAddressSpaceLimitEndsInASignal) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set";
  for (int mb = 20; mb <= 400; mb += mb < 160 ? 10 : 40) {
    SCOPED_TRACE(testing::Message() << mb << " MB");
    const Capture c = CaptureUnder(mb);
    ASSERT_TRUE(WIFEXITED(c.status)) << "signal " << WTERMSIG(c.status) << "\n" << c.said;
    const int code = WEXITSTATUS(c.status);
    EXPECT_TRUE(code == 0 || code == 1) << code << "\n" << c.said;
    EXPECT_TRUE(code == 0 || !c.said.empty()) << "exit 1 without a word";
  }
}

}  // namespace
