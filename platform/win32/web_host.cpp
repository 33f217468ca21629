// The host in a web browser: the window's client area is the page's canvas,
// keys and focus come from the canvas through Emscripten's HTML5 API, and
// what only the page can do (show a frame, a message box, the demo's end) is
// asked of it through the functions it set on the module (platform/web/page.js).
//
// The demo's loop blocks, as WinMain's loop does. With threads it runs on a
// thread of its own and the page's thread stays free; the page's side of each
// call is made there, and the demo waits for it, but for frames, which it
// hands over and draws on. Without threads it runs on the page's thread and
// gives it back at every frame and while it waits (emscripten_sleep, through
// Asyncify).
//
// The page starts a run with grass_web_start; a start while the demo runs
// closes its window first. On a scripted clock the tick count reads
// start + step * (frames presented), as grass-capture's does, and the demo
// stops after the last frame asked for until the next start.
#include <emscripten.h>
#include <emscripten/html5.h>
#if GRASS_WEB_THREADS
#include <emscripten/threading.h>
#endif

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#if GRASS_WEB_THREADS
#include <thread>
#endif

#include "../gpu/gpu.h"
#include "host.h"

// The page has one canvas, sized when the window is made.
struct HostWindow {};

namespace {

struct Run {
  bool scripted = false;
  DWORD start = 0, step = 0;
  int frames = 0;   // on the scripted clock: the last frame drawn
  int threads = 0;  // the GPU's workers; 0: one per core
};

// Gives the page's thread its turn where the demo runs on it; on a thread of
// its own the demo just sleeps.
void Pause(int ms) {
#if GRASS_WEB_THREADS
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#else
  emscripten_sleep(static_cast<unsigned>(ms));
#endif
}

#if !GRASS_WEB_THREADS
// The page's turn between frames: a message the page posts itself is taken
// as soon as the page is idle, where a timer waits 4 ms once timers nest.
EM_ASYNC_JS(void, YieldToPage, (), {
  await new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
});
#endif

int VirtualKeyOf(const char* code) {
  static const struct {
    const char* code;
    int vk;
  } kKeys[] = {
      {"Escape", VK_ESCAPE},    {"Enter", VK_RETURN},     {"NumpadEnter", VK_RETURN},
      {"Space", VK_SPACE},      {"Backspace", VK_BACK},   {"Tab", VK_TAB},
      {"ArrowLeft", VK_LEFT},   {"ArrowRight", VK_RIGHT}, {"ArrowUp", VK_UP},
      {"ArrowDown", VK_DOWN},   {"ShiftLeft", VK_SHIFT},  {"ShiftRight", VK_SHIFT},
      {"ControlLeft", VK_CONTROL}, {"ControlRight", VK_CONTROL}, {"AltLeft", VK_MENU},
      {"AltRight", VK_MENU},
  };
  if (std::strncmp(code, "Key", 3) == 0 && code[3] >= 'A' && code[3] <= 'Z' && !code[4])
    return code[3];
  if (std::strncmp(code, "Digit", 5) == 0 && code[5] >= '0' && code[5] <= '9' && !code[6])
    return code[5];
  for (int n = 1; n <= 12; ++n) {
    char name[4];
    std::snprintf(name, sizeof name, "F%d", n);
    if (std::strcmp(code, name) == 0) return VK_F1 + n - 1;
  }
  for (const auto& k : kKeys)
    if (std::strcmp(code, k.code) == 0) return k.vk;
  return 0;
}

class WebHost final : public Win32Host {
 public:
  // Called on the page's thread.
  void Queue(const HostEvent& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  // The request, and whether a run is under way to be closed for it, change
  // together under the lock: a start is never lost between two runs.
  void RequestStart(const Run& run) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      next_ = run;
      startRequested_ = true;
      if (running_) events_.push_back(HostEvent{HostEvent::kCloseRequest});
    }
    boxClosed_ = true;  // a start answers an open message box
  }
  void BoxClosed() { boxClosed_ = true; }
  void SetVisible(bool visible) { visible_ = visible; }

  // The demo's loop: one run of WinMain per start, for as long as the page lives.
  void Loop() {
    for (;;) {
      while (!startRequested_) Pause(20);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        run_ = next_;
        events_.clear();
        startRequested_ = false;
        running_ = true;
      }
      presented_ = 0;
      gpu::SetWorkerThreadCount(run_.threads);
      char commandLine[] = "";
      int code = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
      Win32Shutdown();
      bool restarting = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        restarting = startRequested_;
      }
      // A run the page closed to start another has not ended for the page.
      if (!restarting) MAIN_THREAD_EM_ASM({ Module.grassEnded($0); }, code);
    }
  }

  bool HasDisplay() override { return true; }
  int DesktopBitsPerPixel() override { return 32; }
  void DesktopSize(int* width, int* height) override {
    emscripten_get_screen_size(width, height);
  }

  HostWindow* CreateNativeWindow(const char*, int, int, int clientW, int clientH,
                                 bool) override {
    emscripten_set_canvas_element_size("#canvas", clientW, clientH);
    return new HostWindow;
  }
  void DestroyNativeWindow(HostWindow* window) override { delete window; }
  void ShowNativeWindow(HostWindow*, bool) override {}

  bool PollEvent(HostEvent* event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.empty()) return false;
    *event = events_.front();
    events_.pop_front();
    return true;
  }

  void WaitForEvent(int timeoutMs) override {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!events_.empty()) return;
      }
      Pause(10);
    }
  }

  // The frame goes to the page as it stands and the demo draws on: the page
  // shows it while the next is drawn, in one of two buffers, the older of
  // which must be shown before it is filled again.
  void Present(HostWindow* window, const uint32_t* pixels, int width, int height,
               int pitchBytes) override {
    if (!window) return;
    Handoff& h = handoffs_[presented_ % 2];
    WaitShown(h);
    h.rgba.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(
          reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * pitchBytes);
      uint32_t* out = &h.rgba[static_cast<size_t>(y) * width];
      // X8R8G8B8 words to the canvas's R, G, B, A bytes.
      for (int x = 0; x < width; ++x) {
        const uint32_t p = row[x];
        out[x] = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
      }
    }
    __atomic_store_n(&h.pending, 1, __ATOMIC_RELEASE);
    // With the frame goes how many of the page's workers run a thread now:
    // the demo's own and the GPU's.
    MAIN_THREAD_ASYNC_EM_ASM(
        {
          const running = typeof PThread === 'undefined' ? 0 : PThread.runningWorkers.length;
          Module.grassPresent(HEAPU8.subarray($0, $0 + $1 * $2 * 4), $1, $2, running);
          Atomics.store(HEAP32, $3 >> 2, 0);
          Atomics.notify(HEAP32, $3 >> 2);
        },
        h.rgba.data(), width, height, &h.pending);
    ++presented_;
#if !GRASS_WEB_THREADS
    YieldToPage();
#endif
    if (run_.scripted && presented_ == run_.frames) {
      MAIN_THREAD_EM_ASM({ Module.grassStopped($0); }, presented_);
      while (!startRequested_) Pause(20);
    }
    // Nobody sees the frames of a hidden page: the demo rests until it shows.
    while (!visible_ && !startRequested_) Pause(50);
  }

  int ShowMessageBox(const char* text, const char* caption, UINT type) override {
    boxClosed_ = false;
    MAIN_THREAD_EM_ASM({ Module.grassMessageBox(UTF8ToString($0), UTF8ToString($1), $2); },
                       text ? text : "", caption ? caption : "Error", type);
    while (!boxClosed_) Pause(20);
    return IDOK;
  }

  DWORD TickCount() override {
    if (run_.scripted) return run_.start + run_.step * static_cast<DWORD>(presented_);
    return static_cast<DWORD>(static_cast<uint64_t>(emscripten_get_now()));
  }

 private:
  std::mutex mutex_;
  std::deque<HostEvent> events_;
  Run next_;
  Run run_;
  std::atomic<bool> startRequested_{false};
  bool running_ = false;  // guarded by mutex_
  std::atomic<bool> boxClosed_{false};
  std::atomic<bool> visible_{true};
  int presented_ = 0;
  struct Handoff {
    std::vector<uint32_t> rgba;
    alignas(4) int32_t pending = 0;  // set until the page has shown it
  } handoffs_[2];

  static void WaitShown(Handoff& h) {
#if GRASS_WEB_THREADS
    while (__atomic_load_n(&h.pending, __ATOMIC_ACQUIRE))
      emscripten_futex_wait(&h.pending, 1, 100);
#else
    (void)h;  // the page's thread showed it before going on
#endif
  }
};

WebHost& TheHost() {
  static WebHost* host = new WebHost;
  return *host;
}

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void*) {
  const int vk = VirtualKeyOf(e->code);
  if (!vk) return EM_FALSE;
  HostEvent event{type == EMSCRIPTEN_EVENT_KEYDOWN ? HostEvent::kKeyDown : HostEvent::kKeyUp};
  event.virtualKey = vk;
  event.altDown = e->altKey != 0;
  TheHost().Queue(event);
  return vk != VK_TAB;  // Tab still moves the page's focus on
}

EM_BOOL OnFocus(int type, const EmscriptenFocusEvent*, void*) {
  TheHost().Queue(
      HostEvent{type == EMSCRIPTEN_EVENT_FOCUS ? HostEvent::kFocusGained : HostEvent::kFocusLost});
  return EM_FALSE;
}

}  // namespace

extern "C" {

// A run of the demo with the files the page has put in /media; start, step
// and frames set a scripted clock when frames is above zero.
EMSCRIPTEN_KEEPALIVE void grass_web_start(unsigned start, unsigned step, int frames, int threads) {
  Run run;
  run.scripted = frames > 0;
  run.start = start;
  run.step = step;
  run.frames = frames;
  run.threads = threads;
  TheHost().RequestStart(run);
}

EMSCRIPTEN_KEEPALIVE void grass_web_box_closed() { TheHost().BoxClosed(); }

EMSCRIPTEN_KEEPALIVE void grass_web_set_visible(int visible) { TheHost().SetVisible(visible != 0); }

}  // extern "C"

int main() {
  emscripten_set_keydown_callback("#canvas", nullptr, EM_TRUE, OnKey);
  emscripten_set_keyup_callback("#canvas", nullptr, EM_TRUE, OnKey);
  emscripten_set_focus_callback("#canvas", nullptr, EM_TRUE, OnFocus);
  emscripten_set_blur_callback("#canvas", nullptr, EM_TRUE, OnFocus);
  Win32SetHost(&TheHost());
  // The demo reads its files from its working directory.
  chdir("/media");
#if GRASS_WEB_THREADS
  std::thread([] { TheHost().Loop(); }).detach();
#else
  TheHost().Loop();
#endif
  return 0;
}
