// Process-wide state of the Win32 layer: one thread, one message queue.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "host.h"

struct Win32Class {
  std::string name;
  WNDPROC wndProc = nullptr;
  HINSTANCE instance = nullptr;
  UINT style = 0;
  int liveWindows = 0;
};

struct Win32Window {
  uintptr_t id = 0;
  std::string className;
  std::string title;
  WNDPROC wndProc = nullptr;
  DWORD style = 0;
  RECT outer{};      // screen coordinates, frame included
  int clientW = 0;
  int clientH = 0;
  bool visible = false;
  bool needsPaint = false;
  bool unseen = false;  // the host says nobody can see it (minimised)
  bool destroying = false;
  HostWindow* native = nullptr;
};

struct Win32State {
  Win32Host* host = nullptr;
  std::map<std::string, Win32Class> classes;  // keyed by lower-cased name
  std::map<uintptr_t, Win32Window> windows;
  uintptr_t nextWindowId = 0x10020;
  std::deque<MSG> posted;
  bool quitPosted = false;
  int quitCode = 0;
  SHORT keyState[256] = {};
  uintptr_t focus = 0;  // window with the keyboard focus, 0 for none of ours
};

Win32State& Win32();
Win32Window* Win32FindWindow(HWND hwnd);
HWND Win32HandleOf(const Win32Window& window);
// A name for the messages worth tracing, null for the rest.
const char* Win32MessageName(UINT msg);
std::string Win32LowerCase(const char* text);
// Moves pending host events into the message queue.
void Win32PumpHostEvents();
// While the window is unseen, waits for host events; true when it is seen
// (and a frame for it is worth showing).
bool Win32WaitWhileUnseen(HWND hwnd);

// The desktop window's handle: a fixed value that is never a created window.
constexpr uintptr_t kWin32DesktopId = 0x10010;
