#include "sdl_host.h"

#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    videoReady_ = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (!videoReady_) {
      std::fprintf(stderr, "No display: %s\n", SDL_GetError());
    } else if (IsInvisibleDriver(SDL_GetCurrentVideoDriver()) && !std::getenv("SDL_VIDEODRIVER")) {
      // SDL falls back to a driver that draws nowhere; nobody could see the
      // window, so there is no display unless that driver was asked for.
      std::fprintf(stderr, "No display: no X11 or Wayland display could be opened\n");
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
  return window;
}

void SdlHost::DestroyNativeWindow(HostWindow* window) {
  if (!window) return;
  auto video = AcquireVideo();  // the frame it was handed is shown first
  SDL_DestroyWindow(window->window);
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
          return true;
        default:
          return TranslateVisibility(e.window.event, out);
      }
    default:
      return false;
  }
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
