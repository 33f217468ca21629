// Module handle, clock, message boxes and debug output.
#include <time.h>

#include <cstdio>

#include "../common/trace.h"
#include "win32_state.h"

namespace {
struct ModuleTag {
  int unused;
} g_module;
}  // namespace

// The program has one module with no name of its own here, so a named lookup finds nothing.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  // Only the program's own module exists here.
  if (moduleName) return nullptr;
  // The address of a static object serves as the handle: it is never null and stays the same for
  // the whole run.
  return reinterpret_cast<HMODULE>(&g_module);
}

// An installed host owns the clock, so a scripted host can decide what time the program sees.
// Without one, 2 s and 345678901 ns give 2345, and the cast keeps the low 32 bits, so the count
// wraps after about 49.7 days.
DWORD WINAPI GetTickCount(void) {
  if (Win32Host* host = Win32().host) return host->TickCount();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                            static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void WINAPI Sleep(DWORD milliseconds) {
  // nanosleep needs the nanosecond part below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  const char* shownCaption = caption ? caption : "Error";
  const char* shownText = text ? text : "";
  PlatformTrace("MessageBoxA");
  if (Win32Host* host = Win32().host) return host->ShowMessageBox(shownText, shownCaption, type);
  std::fprintf(stderr, "%s: %s\n", shownCaption, shownText);
  return IDOK;
}

int WINAPI GetSystemMetrics(int index) {
  // Both sizes stay 0 when no host is installed.
  int w = 0, h = 0;
  if (Win32Host* host = Win32().host) host->DesktopSize(&w, &h);
  if (index == SM_CXSCREEN) return w;
  if (index == SM_CYSCREEN) return h;
  return 0;
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text) std::fputs(text, stderr);
}
