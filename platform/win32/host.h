// The Win32 layer keeps windows, classes and the message queue itself and
// leaves only the native side to a host: the real one over SDL2 for the
// shipped program, or the virtual one (virtual_host.h) for tests and tools.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

struct HostEvent {
  enum Type {
    kKeyDown,
    kKeyUp,
    kFocusGained,
    kFocusLost,
    kCloseRequest,  // the window manager's close button or request
    kExpose,        // part of the client area must be repainted
    kResized,       // the client area has a new size (width, height)
    kHidden,        // nobody can see the window: minimised, or hidden by the desktop
    kShown,         // it can be seen again
    kDestroyed,     // the native window is gone, destroyed from outside
  };
  Type type;
  int virtualKey = 0;  // VK_ code for key events
  bool altDown = false;
  int width = 0;
  int height = 0;
};

// One native window per Win32 window the program creates, owned by the host
// that made it until it is destroyed (or the host is).
struct HostWindow;
using HostWindows = std::vector<std::unique_ptr<HostWindow>>;

// Frees a window of the host's; its type is complete where this is called.
template <typename Window>
void ForgetWindow(std::vector<std::unique_ptr<Window>>* windows, const Window* window) {
  windows->erase(std::remove_if(windows->begin(), windows->end(),
                                [window](const std::unique_ptr<Window>& w) {
                                  return w.get() == window;
                                }),
                 windows->end());
}

class Win32Host {
 public:
  virtual ~Win32Host() = default;

  // False when no display can be opened; windows can't be created then.
  virtual bool HasDisplay() = 0;
  // Bits per pixel of the desktop: 32 or 16.
  virtual int DesktopBitsPerPixel() = 0;
  virtual void DesktopSize(int* width, int* height) = 0;

  // Creates a hidden native window whose client area is clientW x clientH at
  // (clientX, clientY) on the desktop.
  virtual HostWindow* CreateNativeWindow(const char* title, int clientX, int clientY,
                                         int clientW, int clientH, bool resizable) = 0;
  virtual void DestroyNativeWindow(HostWindow* window) = 0;
  virtual void ShowNativeWindow(HostWindow* window, bool show) = 0;

  // Next pending event of the given window, false when there is none.
  // Never blocks.
  virtual bool PollEvent(HostEvent* event) = 0;
  // Blocks until an event is pending or timeoutMs have passed.
  virtual void WaitForEvent(int timeoutMs) = 0;

  // Shows a frame of 32-bit X8R8G8B8 pixels, stretched over the client area.
  virtual void Present(HostWindow* window, const uint32_t* pixels, int width, int height,
                       int pitchBytes) = 0;

  // Shows a modal message and returns the button pressed (IDOK, ...).
  virtual int ShowMessageBox(const char* text, const char* caption, UINT type) = 0;

  // Milliseconds since an arbitrary start, wrapping at 2^32.
  virtual DWORD TickCount() = 0;
};

// Installs the host every Win32 call goes through; the caller keeps ownership.
// Must happen before the first window is created.
void Win32SetHost(Win32Host* host);
Win32Host* Win32GetHost();

// For the device: the client size of a live window, and presenting a frame
// into it. Both fail on a null or destroyed window.
bool Win32GetClientSize(HWND hwnd, int* width, int* height);
bool Win32PresentToWindow(HWND hwnd, const uint32_t* pixels, int width, int height,
                          int pitchBytes);

// Fixed frame metrics of an overlapped window: the client area is the outer
// rectangle less these borders.
constexpr int kWin32FrameLeft = 8;
constexpr int kWin32FrameRight = 8;
constexpr int kWin32FrameTop = 31;
constexpr int kWin32FrameBottom = 8;

// Closes every native window and forgets all windows, classes and queued
// messages, leaving the state of a fresh process. The host stays installed.
void Win32Shutdown();
