#include "sdl_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include "../common/diagnostics.h"

struct HostWindow {
  SDL_Window* window = nullptr;
  int clientX = 0, clientY = 0;  // where the client area was asked for
  bool placed = false;           // moved to fit the frame, or its extents can't be known
};

namespace {

int VirtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
  switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default: return 0;
  }
}

// Frames go to the window as 32-bit pixels, which SDL converts to 15, 16, 24
// and 32-bit displays; a palette display (8 bits) it leaves black.
bool DrawableDepth() {
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || SDL_BITSPERPIXEL(mode.format) >= 15) return true;
  std::fprintf(stderr,
               "No display: the display has %d bits per pixel; the demo draws on displays of "
               "15, 16, 24 or 32 bits per pixel\n",
               static_cast<int>(SDL_BITSPERPIXEL(mode.format)));
  return false;
}

// The largest client area whose window surface SDL can make: beyond it the
// surface's size in bytes overflows.
constexpr int kMaxClientSide = 16384;

bool IsInvisibleDriver(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                    std::strcmp(driver, "evdev") == 0);
}

// The client position was asked for inside a Win32 frame; a window manager's
// frame has other extents, known some time after the window is shown. Moving
// the window by the difference puts the outer frame's corner where Win32
// would. Drivers that can't tell the extents (Wayland) are never asked again.
void PlaceFrame(HostWindow* window) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window->window, &top, &left, &bottom, &right) != 0) {
    window->placed = true;
    return;
  }
  if (top == 0 && left == 0) return;  // not known yet, or no frame at all
  window->placed = true;
  SDL_SetWindowPosition(window->window, window->clientX - kWin32FrameLeft + left,
                        window->clientY - kWin32FrameTop + top);
}

// Minimised, or unmapped while the program still shows it: SDL tells both on
// X11. A Wayland compositor does not say when a surface is hidden, so there
// SDL reports only the minimising it was asked for.
bool TranslateVisibility(Uint8 windowEvent, HostEvent* out) {
  switch (windowEvent) {
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN:
      *out = HostEvent{HostEvent::kHidden};
      return true;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      *out = HostEvent{HostEvent::kShown};
      return true;
    default:
      return false;
  }
}

void PlaceFrameWhenKnown(SDL_Window* sdlWindow) {
  auto* window = sdlWindow ? static_cast<HostWindow*>(SDL_GetWindowData(sdlWindow, "host")) : nullptr;
  if (window && !window->placed) PlaceFrame(window);
}

// SDL draws its message box in a process it forks (X11) or starts (zenity on
// Wayland), and waits for it. That process would outlive the demo, and SDL's
// signal handlers, which turn SIGTERM and SIGINT into a quit event nobody
// reads while the box is up, would keep both alive. For the box's time a
// process forked is tied to the demo's life and takes signals as any
// program does, and a signal to the demo ends it.
std::atomic<pid_t> g_boxOwner{0};
const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void TieForkToBoxOwner() {
  const pid_t owner = g_boxOwner.load();
  if (owner == 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != owner) _exit(1);  // the owner died before the tie was made
  for (int sig : kEndingSignals) signal(sig, SIG_DFL);
}

void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

// While it lives, signals end the process and what it forks dies with it.
class BoxGuard {
 public:
  BoxGuard() {
    static const bool tied = pthread_atfork(nullptr, nullptr, TieForkToBoxOwner) == 0;
    (void)tied;
    g_boxOwner = getpid();
    struct sigaction end {};
    end.sa_handler = EndBySignal;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      sigaction(kEndingSignals[i], &end, &saved_[i]);
  }
  ~BoxGuard() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      sigaction(kEndingSignals[i], &saved_[i], nullptr);
    g_boxOwner = 0;
  }
  BoxGuard(const BoxGuard&) = delete;
  BoxGuard& operator=(const BoxGuard&) = delete;

 private:
  struct sigaction saved_[std::size(kEndingSignals)];
};

// A window destroyed by another client (xdotool windowclose, a crashed
// window manager's cleanup) makes SDL's next request on it an X error, which
// Xlib's default handler answers by ending the process. Errors that name a
// window of ours as missing are taken for its destruction instead; the rest
// go to the handler before.
constexpr int kMaxXWindows = 16;
std::atomic<unsigned long> g_xWindows[kMaxXWindows];
std::atomic<unsigned long> g_lostXWindow{0};
std::atomic<bool> g_lostAnyXWindow{false};
XErrorHandler g_nextXErrorHandler = nullptr;

bool IsOurXWindow(unsigned long id) {
  for (const auto& w : g_xWindows)
    if (id != 0 && w.load() == id) return true;
  return false;
}

// Whether the error is one a lost window of ours explains.
bool ExpectedXError(const XErrorEvent* e) {
  const bool gone = e->error_code == BadWindow || e->error_code == BadDrawable;
  if (gone && IsOurXWindow(e->resourceid)) {
    g_lostXWindow = e->resourceid;
    g_lostAnyXWindow = true;
    return true;
  }
  // What SDL made for a lost window (its surface's GC and pixmap) may be
  // refused in turn as SDL tears it down.
  return g_lostAnyXWindow && (gone || e->error_code == BadGC || e->error_code == BadPixmap);
}

int OnXError(Display* display, XErrorEvent* e) {
  if (ExpectedXError(e)) return 0;
  return g_nextXErrorHandler ? g_nextXErrorHandler(display, e) : 0;
}

// SDL puts back the handler it found when it quits, and only then closes
// its second connection, on which it sends a waiting thread's wake-up to a
// window. A wake-up that met the window already destroyed is refused there,
// and Xlib's own handler would end the process with 1 after a clean close.
// This one, found by SDL and put back, takes that refusal as the other does.
XErrorHandler g_xlibErrorHandler = nullptr;

int OnXErrorBesideSdl(Display* display, XErrorEvent* e) {
  if (ExpectedXError(e)) return 0;
  return g_xlibErrorHandler ? g_xlibErrorHandler(display, e) : 0;
}

void KeepXErrorsBesideSdl() {
  static const XErrorHandler xlib = XSetErrorHandler(OnXErrorBesideSdl);
  g_xlibErrorHandler = xlib;
}

// Whether the window is an X11 one, and then its display and id.
bool X11Window(SDL_Window* w, SDL_SysWMinfo* info) {
  SDL_VERSION(&info->version);
  return SDL_GetWindowWMInfo(w, info) && info->subsystem == SDL_SYSWM_X11;
}

Display* XDisplayOf(SDL_Window* w) {
  SDL_SysWMinfo info;
  return X11Window(w, &info) ? info.info.x11.display : nullptr;
}

// The connection to the X server is lost: nothing can be shown or asked any
// more. Xlib's own handler says so and calls exit(), whose destructors would
// then run under the GPU's workers and SDL's threads; this one says the same
// and ends the process at once.
int OnXConnectionLost(Display* display) {
  std::fprintf(stderr, "The connection to the X server %s was lost; the demo ends.\n",
               DisplayString(display));
  _exit(1);
}

// Ids stay watched once the window is destroyed: errors about it may come
// after.
void WatchXWindow(SDL_Window* w) {
  SDL_SysWMinfo info;
  if (!X11Window(w, &info)) return;
  static const XErrorHandler next = XSetErrorHandler(OnXError);
  static const XIOErrorHandler ioNext [[maybe_unused]] = XSetIOErrorHandler(OnXConnectionLost);
  g_nextXErrorHandler = next;
  for (auto& slot : g_xWindows) {
    unsigned long empty = 0;
    if (slot.compare_exchange_strong(empty, info.info.x11.window)) return;
  }
}

}  // namespace

SdlHost::SdlHost() : reportFps_(std::getenv("GRASS_REPORT_FPS") != nullptr) {}

SdlHost::~SdlHost() {
  StopPresenter();
  if (videoReady_) SDL_Quit();
}

std::unique_lock<std::mutex> SdlHost::AcquireVideo() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !handedOver_; });
  return lock;
}

bool SdlHost::StartPresenter() {
  if (presenter_.joinable()) return true;
  if (presenterFailed_) return false;
  try {
    presenter_ = std::thread(&SdlHost::PresenterLoop, this);
  } catch (const std::system_error& e) {
    PlatformDiagnostic("Present: no presenter thread (%s); frames are shown as they are drawn",
                       e.what());
    presenterFailed_ = true;
    return false;
  }
  return true;
}

// A frame handed over before the stop is still shown.
void SdlHost::StopPresenter() {
  if (!presenter_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  presenter_.join();
  stopping_ = false;
}

void SdlHost::PresenterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return handedOver_ || stopping_; });
    if (!handedOver_) return;
    lock.unlock();
    ShowFrame(spareWindow_, spare_.data(), spareWidth_, spareHeight_, spareWidth_ * 4);
    lock.lock();
    handedOver_ = false;
    changed_.notify_all();
  }
}

bool SdlHost::HasDisplay() {
  if (!videoTried_) {
    videoTried_ = true;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("SDL_VIDEODRIVER")) {
      std::fprintf(stderr, "No display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
      return false;
    }
    KeepXErrorsBesideSdl();
    videoReady_ = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (!videoReady_) {
      std::fprintf(stderr, "No display: %s\n", SDL_GetError());
    } else if (IsInvisibleDriver(SDL_GetCurrentVideoDriver()) && !std::getenv("SDL_VIDEODRIVER")) {
      // SDL falls back to a driver that draws nowhere; nobody could see the
      // window, so there is no display unless that driver was asked for.
      std::fprintf(stderr, "No display: no X11 or Wayland display could be opened\n");
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      videoReady_ = false;
    } else if (!DrawableDepth()) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      videoReady_ = false;
    } else if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
      // Frames are finished in memory; X11's shared-memory window surface
      // shows them without a GL context, and without recreating the window
      // for one. Other drivers (Wayland) have no such surface: there SDL's
      // default streams the frame through a GL texture.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      overlapPresent_ = true;
    }
  }
  return videoReady_;
}

int SdlHost::DesktopBitsPerPixel() {
  if (!HasDisplay()) return 32;
  auto video = AcquireVideo();
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
  return SDL_BITSPERPIXEL(mode.format) <= 16 ? 16 : 32;
}

void SdlHost::DesktopSize(int* width, int* height) {
  *width = *height = 0;
  if (!HasDisplay()) return;
  auto video = AcquireVideo();
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
  *width = mode.w;
  *height = mode.h;
}

HostWindow* SdlHost::CreateNativeWindow(const char* title, int clientX, int clientY,
                                        int clientW, int clientH, bool resizable) {
  if (!HasDisplay()) return nullptr;
  auto video = AcquireVideo();
  Uint32 flags = SDL_WINDOW_HIDDEN | (resizable ? SDL_WINDOW_RESIZABLE : 0);
  SDL_Window* w = SDL_CreateWindow(title, clientX, clientY, clientW, clientH, flags);
  if (!w) {
    std::fprintf(stderr, "Cannot create a window: %s\n", SDL_GetError());
    return nullptr;
  }
  windows_.push_back(std::make_unique<HostWindow>(HostWindow{w, clientX, clientY}));
  HostWindow* window = windows_.back().get();
  SDL_SetWindowData(w, "host", window);
  WatchXWindow(w);
  return window;
}

void SdlHost::DestroyNativeWindow(HostWindow* window) {
  if (!window) return;
  auto video = AcquireVideo();  // the frame it was handed is shown first
  Display* display = XDisplayOf(window->window);
  SDL_DestroyWindow(window->window);
  // An error about a window destroyed from outside must come while the
  // handler above still listens: SDL puts back the one it found when it quits.
  if (display) XSync(display, False);
  ForgetWindow(&windows_, window);
}

void SdlHost::ShowNativeWindow(HostWindow* window, bool show) {
  if (!window) return;
  auto video = AcquireVideo();
  if (show) {
    SDL_ShowWindow(window->window);
    SDL_RaiseWindow(window->window);
  } else {
    SDL_HideWindow(window->window);
  }
}

// While the presenter shows a frame, SDL's queue is read as it stands (the
// queue has a lock of its own); Present pumps it once a frame meanwhile.
bool SdlHost::PollEvent(HostEvent* out) {
  if (!videoReady_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool presenterBusy = handedOver_;
  if (!presenterBusy) PlaceWhenAsked();
  if (g_lostXWindow.exchange(0) != 0) {
    *out = HostEvent{HostEvent::kDestroyed};
    return true;
  }
  SDL_Event e;
  while (presenterBusy ? SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1
                       : SDL_PollEvent(&e) == 1) {
    if (Translate(e, out, !presenterBusy)) return true;
  }
  return false;
}

bool SdlHost::Translate(const SDL_Event& e, HostEvent* out, bool mayPlace) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int vk = VirtualKeyOf(e.key.keysym.sym);
      if (!vk) return false;
      *out = HostEvent{e.type == SDL_KEYDOWN ? HostEvent::kKeyDown : HostEvent::kKeyUp};
      out->virtualKey = vk;
      out->altDown = (e.key.keysym.mod & KMOD_ALT) != 0;
      return true;
    }
    case SDL_QUIT:
      *out = HostEvent{HostEvent::kCloseRequest};
      return true;
    case SDL_WINDOWEVENT:
      if (mayPlace)
        PlaceFrameWhenKnown(SDL_GetWindowFromID(e.window.windowID));
      else
        placeWindowId_ = e.window.windowID;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          *out = HostEvent{HostEvent::kCloseRequest};
          return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          *out = HostEvent{HostEvent::kFocusGained};
          return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          *out = HostEvent{HostEvent::kFocusLost};
          return true;
        case SDL_WINDOWEVENT_EXPOSED:
          *out = HostEvent{HostEvent::kExpose};
          return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          *out = HostEvent{HostEvent::kResized};
          out->width = e.window.data1;
          out->height = e.window.data2;
          KeepSurfaceSize(SDL_GetWindowFromID(e.window.windowID), &out->width, &out->height);
          return true;
        default:
          return TranslateVisibility(e.window.event, out);
      }
    default:
      return false;
  }
}

// A size whose surface cannot be made is refused (said once): the window is
// put back to the largest that can, and the frames are shown at that.
void SdlHost::KeepSurfaceSize(SDL_Window* window, int* width, int* height) {
  if (!window || (*width <= kMaxClientSide && *height <= kMaxClientSide)) return;
  if (!sizeRefused_)
    PlatformDiagnostic("The window cannot be %d x %d: frames are shown at most %d x %d", *width,
                       *height, kMaxClientSide, kMaxClientSide);
  sizeRefused_ = true;
  *width = std::min(*width, kMaxClientSide);
  *height = std::min(*height, kMaxClientSide);
  SDL_SetWindowSize(window, *width, *height);
}

// Called with the video lock held and the presenter idle.
void SdlHost::PlaceWhenAsked() {
  if (!placeWindowId_) return;
  PlaceFrameWhenKnown(SDL_GetWindowFromID(placeWindowId_));
  placeWindowId_ = 0;
}

// SDL sleeps on the display's connection until something arrives. The wait
// holds the right to SDL's video calls, taken once the presenter is done.
void SdlHost::WaitForEvent(int timeoutMs) {
  if (!videoReady_) return;
  auto video = AcquireVideo();
  SDL_WaitEventTimeout(nullptr, timeoutMs);
}

void SdlHost::Present(HostWindow* window, const uint32_t* pixels, int width, int height,
                      int pitchBytes) {
  if (!window) return;
  if (overlapPresent_ && StartPresenter()) {
    HandOver(window, pixels, width, height, pitchBytes);
    return;
  }
  auto video = AcquireVideo();
  ShowFrame(window, pixels, width, height, pitchBytes);
}

// Waits for the presenter to finish the frame before, copies this one into
// its spare buffer and returns: the caller may draw over its own at once.
void SdlHost::HandOver(HostWindow* window, const uint32_t* pixels, int width, int height,
                       int pitchBytes) {
  {
    auto video = AcquireVideo();
    PlaceWhenAsked();
    SDL_PumpEvents();
    spare_.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&spare_[static_cast<size_t>(y) * width],
                  reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * pitchBytes,
                  static_cast<size_t>(width) * 4);
    spareWindow_ = window;
    spareWidth_ = width;
    spareHeight_ = height;
    handedOver_ = true;
  }
  changed_.notify_all();
}

// Blits the frame onto the window surface and shows it; the caller holds the
// right to make SDL's video calls.
void SdlHost::ShowFrame(HostWindow* window, const uint32_t* pixels, int width, int height,
                        int pitchBytes) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window->window, &w, &h);
  if (w > kMaxClientSide || h > kMaxClientSide) return;  // until the refusal takes effect
  SDL_Surface* target = SDL_GetWindowSurface(window->window);
  SDL_Surface* frame = target ? SDL_CreateRGBSurfaceWithFormatFrom(
                                    const_cast<uint32_t*>(pixels), width, height, 32,
                                    pitchBytes, SDL_PIXELFORMAT_RGB888)
                              : nullptr;
  if (!frame) {
    // Said once: the frames go on being drawn, and would repeat it each time.
    if (!presentFailed_)
      PlatformDiagnostic("Present: the frames cannot be shown in the window: %s", SDL_GetError());
    presentFailed_ = true;
    return;
  }
  if (target->w == width && target->h == height)
    SDL_BlitSurface(frame, nullptr, target, nullptr);
  else
    SDL_BlitScaled(frame, nullptr, target, nullptr);  // the whole frame onto the whole client area
  SDL_FreeSurface(frame);
  SDL_UpdateWindowSurface(window->window);
  if (reportFps_) CountFrame();
}

// With GRASS_REPORT_FPS set, the frames presented in each second go to stderr:
// a measure of the whole program for benchmarks, outside the demo's own code.
void SdlHost::CountFrame() {
  DWORD now = TickCount();
  if (framesCounted_++ == 0) fpsWindowStart_ = now;
  if (now - fpsWindowStart_ >= 1000) {
    std::fprintf(stderr, "fps %.1f\n", 1000.0 * (framesCounted_ - 1) / (now - fpsWindowStart_));
    framesCounted_ = 1;
    fpsWindowStart_ = now;
  }
}

int SdlHost::ShowMessageBox(const char* text, const char* caption, UINT type) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  if (HasDisplay()) {
    auto video = AcquireVideo();
    Uint32 flags = (type & MB_ICONWARNING) == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                   : (type & MB_ICONINFORMATION)            ? SDL_MESSAGEBOX_INFORMATION
                                                            : SDL_MESSAGEBOX_ERROR;
    BoxGuard guard;
    SDL_ShowSimpleMessageBox(flags, caption, text, nullptr);
  }
  return IDOK;
}

DWORD SdlHost::TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                            static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
