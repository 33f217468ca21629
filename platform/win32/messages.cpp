// The thread's message queue: posted messages, the quit flag, WM_PAINT for
// invalid windows, and the key state that keyboard messages update.
#include "../common/trace.h"
#include "win32_state.h"

namespace {

// Keyboard message lParam: repeat count 1, context (Alt) bit, transition bits.
LPARAM KeyLParam(bool down, bool alt) {
  LPARAM l = 1;
  if (alt) l |= (1 << 29);
  // Sets bits 30 and 31, so a key released without Alt carries 0xC0000001.
  if (!down) l |= (LPARAM)(3u << 30);
  return l;
}

// Appends to the one queue shared by all windows; id 0 makes a message with a null hwnd, and
// without a host the time is 0.
void PostToWindow(uintptr_t id, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = reinterpret_cast<HWND>(id);
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = Win32().host ? Win32().host->TickCount() : 0;
  Win32().posted.push_back(m);
}

uintptr_t TheWindow() {
  // One native window is all the hosts drive; events go to our first window.
  Win32State& s = Win32();
  return s.windows.empty() ? 0 : s.windows.begin()->first;
}

// The range also takes in the character messages, which UpdateKeyState leaves without effect.
bool IsKeyboardMessage(UINT msg) { return msg >= WM_KEYDOWN && msg <= WM_SYSCHAR; }

// Starting from 0, a press gives 0xFF81 and its release 1; the next press gives 0xFF80 and its
// release 0. A repeated down finds 0x8000 set and leaves the toggle bit alone.
void UpdateKeyState(const MSG& m) {
  if (m.wParam >= 256) return;
  SHORT& state = Win32().keyState[m.wParam];
  if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
    // Down sets the high bits; each fresh press flips the toggle bit.
    if (!(state & 0x8000)) state = static_cast<SHORT>((state ^ 1) & 1);
    state = static_cast<SHORT>(state | static_cast<SHORT>(0xFF80));
  } else if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) {
    state = static_cast<SHORT>(state & 1);
  }
}

// A null hwnd accepts messages for every window, and lo and hi both 0 turn the message filter off.
bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

}  // namespace

void Win32PumpHostEvents() {
  Win32State& s = Win32();
  if (!s.host) return;
  HostEvent e;
  while (s.host->PollEvent(&e)) {
    uintptr_t id = TheWindow();
    if (!id) continue;
    Win32Window& window = s.windows[id];
    switch (e.type) {
      case HostEvent::kKeyDown:
      case HostEvent::kKeyUp: {
        if (s.focus != id) break;  // keys typed into another window aren't ours
        bool down = e.type == HostEvent::kKeyDown;
        bool sys = e.altDown || e.virtualKey == VK_MENU;
        UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        PostToWindow(id, msg, static_cast<WPARAM>(e.virtualKey), KeyLParam(down, e.altDown));
        break;
      }
      case HostEvent::kFocusGained:
        s.focus = id;
        break;
      case HostEvent::kFocusLost:
        s.focus = 0;
        break;
      case HostEvent::kCloseRequest:
        PostToWindow(id, WM_CLOSE, 0, 0);
        break;
      case HostEvent::kExpose:
        window.needsPaint = true;
        break;
      case HostEvent::kHidden:
        window.unseen = true;
        break;
      case HostEvent::kShown:
        window.unseen = false;
        break;
      case HostEvent::kResized:
        window.clientW = e.width;
        window.clientH = e.height;
        window.outer.right = window.outer.left + e.width + kWin32FrameLeft + kWin32FrameRight;
        window.outer.bottom = window.outer.top + e.height + kWin32FrameTop + kWin32FrameBottom;
        window.needsPaint = true;
        PostToWindow(id, WM_SIZE, 0, MAKELONG(e.width, e.height));
        break;
      case HostEvent::kDestroyed:
        // As if the program had destroyed it: WM_DESTROY, and the window goes.
        DestroyWindow(reinterpret_cast<HWND>(id));
        break;
    }
  }
}

// Frames drawn for a window nobody sees are wasted: wait for the host's events
// instead, until the window is seen again or the program has a message to
// handle (a close request, a key), which it does before drawing again.
bool Win32WaitWhileUnseen(HWND hwnd) {
  Win32State& s = Win32();
  Win32Window* window = Win32FindWindow(hwnd);
  if (!window || !window->unseen || !window->visible) return true;
  PlatformTrace("Present: waiting until the window is seen");
  const size_t queued = s.posted.size();
  while (window->unseen && s.posted.size() == queued && !s.quitPosted) {
    s.host->WaitForEvent(100);
    Win32PumpHostEvents();  // removes no window: nothing is dispatched here
  }
  return !window->unseen;
}

// Looks in a fixed order: posted messages, then quit, then paint. The host is pumped first, so
// fresh input can be found by the same call.
BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT removeFlags) {
  if (!msg) return FALSE;
  Win32State& s = Win32();
  Win32PumpHostEvents();
  for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
    if (!Matches(*it, hwnd, lo, hi)) continue;
    *msg = *it;
    // Key state follows retrieval, not the physical key: a message that is only peeked at changes
    // nothing, and GetKeyState agrees with the messages the program has taken so far.
    if (removeFlags & PM_REMOVE) {
      s.posted.erase(it);
      if (IsKeyboardMessage(msg->message)) UpdateKeyState(*msg);
    }
    return TRUE;
  }
  // The quit message comes only once the posted messages are gone.
  if (s.quitPosted && (lo == 0 || (lo <= WM_QUIT && hi >= WM_QUIT))) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(s.quitCode);
    // Without PM_REMOVE the flag stays, and the next peek finds the quit again.
    if (removeFlags & PM_REMOVE) {
      s.quitPosted = false;
      PlatformTrace("WM_QUIT retrieved");
    }
    return TRUE;
  }
  // WM_PAINT is never queued: it is made while a window is invalid.
  for (auto& [id, window] : s.windows) {
    // needsPaint is not cleared here, even with PM_REMOVE, so WM_PAINT keeps coming until the flag
    // is reset elsewhere. A hidden window keeps its flag for when it is shown.
    if (!window.needsPaint || !window.visible) continue;
    HWND h = reinterpret_cast<HWND>(id);
    if (hwnd && hwnd != h) continue;
    if (lo != 0 && (WM_PAINT < lo || WM_PAINT > hi)) continue;
    *msg = MSG{};
    msg->hwnd = h;
    msg->message = WM_PAINT;
    return TRUE;
  }
  return FALSE;
}

// Polls, sleeping a millisecond between tries, because the host's PollEvent never blocks. The
// result is FALSE for WM_QUIT alone, which ends the usual message loop.
BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  while (!PeekMessageA(msg, hwnd, lo, hi, PM_REMOVE)) Sleep(1);
  return msg->message != WM_QUIT;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A null hwnd is accepted and queued; DispatchMessageA later returns 0 for such a message.
  if (hwnd && !Win32FindWindow(hwnd)) return FALSE;
  PostToWindow(reinterpret_cast<uintptr_t>(hwnd), msg, wParam, lParam);
  return TRUE;
}

// Keeps just a flag and a code, so a second call before retrieval replaces the exit code instead
// of adding another quit.
void WINAPI PostQuitMessage(int exitCode) {
  PlatformTrace("PostQuitMessage");
  Win32().quitPosted = true;
  Win32().quitCode = exitCode;
}

// Relies on the key-down having been removed from the queue already, as that is what updates the
// Shift state read here. The character joins the end of the queue, behind messages already
// waiting.
BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  WPARAM vk = msg->wParam;
  WPARAM ch = 0;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
    bool shift = Win32().keyState[VK_SHIFT] & 0x8000;
    // Without Shift, 'A' (65) becomes 65 + 32 = 97, 'a'. Digits stay digits with Shift held.
    ch = (vk >= 'A' && vk <= 'Z' && !shift) ? vk + ('a' - 'A') : vk;
  } else if (vk == VK_ESCAPE || vk == VK_RETURN || vk == VK_SPACE || vk == VK_BACK ||
             vk == VK_TAB) {
    ch = vk;
  }
  if (!ch) return FALSE;
  PostToWindow(reinterpret_cast<uintptr_t>(msg->hwnd),
               msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, ch, msg->lParam);
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// A held key reads as negative, since its high bits are set; bit 0 is the toggle.
SHORT WINAPI GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey >= 256) return 0;
  return Win32().keyState[virtualKey];
}
