// Window classes, windows and their default procedure.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "../common/trace.h"
#include "win32_state.h"

// The state is built on the first call, so it exists in time for callers in other files whatever
// order their static objects are initialised in. The functions here share this one object.
Win32State& Win32() {
  static Win32State state;
  return state;
}

void Win32SetHost(Win32Host* host) { Win32().host = host; }
Win32Host* Win32GetHost() { return Win32().host; }

// Ends a run by resetting the whole state: classes, queued messages, key state, focus and the
// window id counter. Native windows are destroyed directly, so no window procedure sees WM_DESTROY
// here.
void Win32Shutdown() {
  Win32State& s = Win32();
  for (auto& [id, window] : s.windows)
    if (window.native && s.host) s.host->DestroyNativeWindow(window.native);
  // The fresh state has a null host, so the pointer is saved across the reset and the next run can
  // create windows without another Win32SetHost.
  Win32Host* host = s.host;
  s = Win32State();
  s.host = host;
}

// Null gives an empty string. The cast to unsigned char matters because tolower is undefined for
// negative values, which a signed char holds above 0x7F.
std::string Win32LowerCase(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A handle is the window's id itself, so a stale or foreign one simply finds nothing. The pointer
// refers into the map and holds until that window is erased.
Win32Window* Win32FindWindow(HWND hwnd) {
  auto it = Win32().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == Win32().windows.end() ? nullptr : &it->second;
}

const char* Win32MessageName(UINT msg) {
  switch (msg) {
    case WM_CREATE: return "WM_CREATE";
    case WM_DESTROY: return "WM_DESTROY";
    case WM_PAINT: return "WM_PAINT";
    case WM_CLOSE: return "WM_CLOSE";
    case WM_KEYDOWN: return "WM_KEYDOWN";
    case WM_KEYUP: return "WM_KEYUP";
    case WM_CHAR: return "WM_CHAR";
    case WM_SYSKEYDOWN: return "WM_SYSKEYDOWN";
    case WM_SYSCOMMAND: return "WM_SYSCOMMAND";
    case WM_SIZE: return "WM_SIZE";
    default: return nullptr;
  }
}

HWND Win32HandleOf(const Win32Window& window) { return reinterpret_cast<HWND>(window.id); }

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
      !*wc->lpszClassName)
    return 0;
  // The lower-cased key makes class names case-insensitive: "Main" and "MAIN" collide here, while
  // cls.name keeps the spelling given.
  std::string key = Win32LowerCase(wc->lpszClassName);
  if (Win32().classes.count(key)) return 0;  // already registered
  Win32Class& cls = Win32().classes[key];
  cls.name = wc->lpszClassName;
  cls.wndProc = wc->lpfnWndProc;
  cls.instance = wc->hInstance;
  cls.style = wc->style;
  // Being static and outside Win32State, the counter keeps rising across Win32Shutdown.
  static ATOM nextAtom = 0xC000;
  return nextAtom++;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
  auto it = Win32().classes.find(Win32LowerCase(className));
  if (it == Win32().classes.end()) return FALSE;
  if (it->second.liveWindows > 0) {  // a window of the class still exists
    PlatformTrace("UnregisterClassA failed: a window of the class exists");
    return FALSE;
  }
  PlatformTrace("UnregisterClassA");
  Win32().classes.erase(it);
  return TRUE;
}

HWND WINAPI GetDesktopWindow(void) { return reinterpret_cast<HWND>(kWin32DesktopId); }

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND, HMENU, HINSTANCE, LPVOID) {
  Win32State& s = Win32();
  auto cls = s.classes.find(Win32LowerCase(className));
  if (cls == s.classes.end() || !s.host) return nullptr;
  if (!s.host->HasDisplay()) return nullptr;
  // A default x replaces y as well, and a default width replaces height below, whatever the caller
  // passed for them.
  if (x == CW_USEDEFAULT) x = y = 100;
  if (width == CW_USEDEFAULT) width = height = 600;

  Win32Window window;
  window.id = s.nextWindowId++;
  window.className = cls->second.name;
  window.title = windowName ? windowName : "";
  window.wndProc = cls->second.wndProc;
  window.style = style;
  window.outer = {x, y, x + width, y + height};
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a
  // window with WS_BORDER alone counts as unframed and its client area equals its outer size.
  bool framed = (style & WS_CAPTION) == WS_CAPTION;
  int left = framed ? kWin32FrameLeft : 0, right = framed ? kWin32FrameRight : 0;
  int top = framed ? kWin32FrameTop : 0, bottom = framed ? kWin32FrameBottom : 0;
  window.clientW = std::max(0, width - left - right);
  window.clientH = std::max(0, height - top - bottom);
  window.native = s.host->CreateNativeWindow(window.title.c_str(), x + left, y + top,
                                             window.clientW, window.clientH,
                                             (style & WS_THICKFRAME) != 0);
  if (!window.native) return nullptr;
  uintptr_t id = window.id;
  // The window must be in the table before the creation messages go out, since SendMessageA looks
  // it up by handle.
  s.windows[id] = window;
  cls->second.liveWindows++;
  if (s.focus == 0) s.focus = id;

  HWND hwnd = reinterpret_cast<HWND>(id);
  // The procedure can refuse creation with 0 from WM_NCCREATE or -1 from WM_CREATE. DestroyWindow
  // then undoes the table entry, class count and focus, and the procedure still receives
  // WM_DESTROY.
  if (!SendMessageA(hwnd, WM_NCCREATE, 0, 0) || SendMessageA(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL WINAPI IsWindow(HWND hwnd) { return Win32FindWindow(hwnd) != nullptr; }

// The destroying flag makes a nested call from the window's own WM_DESTROY handler return FALSE.
// While those messages run, the handle can still be found, but Win32GetClientSize and
// Win32PresentToWindow already refuse it.
BOOL WINAPI DestroyWindow(HWND hwnd) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window || window->destroying) return FALSE;
  window->destroying = true;
  if (window->visible) {
    window->visible = false;
    Win32().host->ShowNativeWindow(window->native, false);
  }
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);

  Win32State& s = Win32();
  window = Win32FindWindow(hwnd);  // the procedure may have touched the table
  if (!window) return TRUE;
  s.host->DestroyNativeWindow(window->native);
  auto cls = s.classes.find(Win32LowerCase(window->className.c_str()));
  if (cls != s.classes.end()) cls->second.liveWindows--;
  // With the focus back at 0, the next window created takes it.
  if (s.focus == window->id) s.focus = 0;
  // Messages still queued for the window have nowhere to go.
  s.posted.erase(std::remove_if(s.posted.begin(), s.posted.end(),
                                [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
                 s.posted.end());
  s.windows.erase(window->id);
  return TRUE;
}

// Returns whether the window was visible before, not whether the call succeeded. Showing a window
// that is already visible changes nothing and asks for no repaint.
BOOL WINAPI ShowWindow(HWND hwnd, int cmdShow) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window) return FALSE;
  BOOL wasVisible = window->visible;
  bool show = cmdShow != SW_HIDE;
  if (show != window->visible) {
    PlatformTrace(show ? "ShowWindow: shown" : "ShowWindow: hidden");
    window->visible = show;
    Win32().host->ShowNativeWindow(window->native, show);
    if (show) window->needsPaint = true;
  }
  return wasVisible;
}

// Paints at once, past the message queue. Sending WM_PAINT does not clear needsPaint; that takes
// ValidateRect, called by the procedure or through DefWindowProcA.
BOOL WINAPI UpdateWindow(HWND hwnd) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window) return FALSE;
  if (window->needsPaint) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window) return FALSE;
  // The rectangle is ignored: one flag covers the whole window, and nothing is painted here.
  window->needsPaint = true;
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window) return FALSE;
  window->needsPaint = false;
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window || !rect) return FALSE;
  *rect = {0, 0, window->clientW, window->clientH};
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window || !rect) return FALSE;
  *rect = window->outer;
  return TRUE;
}

HWND WINAPI GetFocus(void) { return reinterpret_cast<HWND>(Win32().focus); }

// Calls the procedure directly and returns its result; an unknown handle gives 0, which
// CreateWindowExA would read as a refused WM_NCCREATE.
LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window) return 0;
  if (const char* name = Win32MessageName(msg)) {
    char event[64];
    std::snprintf(event, sizeof event, "message %s", name);
    PlatformTrace(event);
  }
  return window->wndProc(hwnd, msg, wParam, lParam);
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      // Nonzero lets creation go on, so a procedure that passes this message along accepts the
      // window.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT:
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the window, through the system menu's Close command.
      if (wParam == VK_F4 && (lParam & (1 << 29)))
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command internally, so they are masked off: 0xF063
      // still matches SC_CLOSE, 0xF060. Close goes through the window's procedure, which can keep
      // the window open by handling WM_CLOSE itself.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

// On false, width and height are left untouched.
bool Win32GetClientSize(HWND hwnd, int* width, int* height) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window || window->destroying) return false;
  *width = window->clientW;
  *height = window->clientH;
  return true;
}

bool Win32PresentToWindow(HWND hwnd, const uint32_t* pixels, int width, int height,
                          int pitchBytes) {
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window || window->destroying) return false;
  // A frame that is not worth showing is dropped but still reported as success; false is kept for
  // a window that is gone or being destroyed.
  if (!Win32WaitWhileUnseen(hwnd)) return true;
  Win32().host->Present(window->native, pixels, width, height, pitchBytes);
  return true;
}
