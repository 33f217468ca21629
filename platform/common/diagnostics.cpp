#include "diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {
PlatformDiagnosticWatcher g_watcher = nullptr;
}

PlatformDiagnosticWatcher SetPlatformDiagnosticWatcher(PlatformDiagnosticWatcher watcher) {
  PlatformDiagnosticWatcher old = g_watcher;
  g_watcher = watcher;
  return old;
}

namespace {

void Emit(const char* text) {
  std::fputs(text, stderr);
  if (g_watcher) g_watcher(text);
}

// The text as it fits in the buffer, which has room for a newline after it.
void EmitShort(char* small) {
  size_t length = std::strlen(small);
  if (length == 0 || small[length - 1] != '\n') {
    small[length] = '\n';
    small[length + 1] = '\0';
  }
  Emit(small);
}

}  // namespace

void PlatformDiagnostic(const char* format, ...) {
  char small[513];  // 511 characters, a newline and the end
  const size_t room = sizeof small - 1;
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, room, format, args);
  va_end(args);
  if (n < 0) small[0] = '\0';
  if (n < 0 || static_cast<size_t>(n) < room) {
    va_end(again);
    return EmitShort(small);
  }
  // Long texts (a shader's list of errors) are formatted a second time at their
  // size; without the memory for that, the start of the text still goes out.
  std::string text;
  try {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
    if (text.back() != '\n') text += '\n';
  } catch (const std::bad_alloc&) {
    text.clear();
  }
  va_end(again);
  if (text.empty()) return EmitShort(small);
  Emit(text.c_str());
}

namespace {
std::atomic<bool> g_outOfMemory{false};
}

bool PlatformRanOutOfMemory() { return g_outOfMemory; }

void PlatformOutOfMemory(const char* call) {
  if (g_outOfMemory.exchange(true)) return;
  PlatformDiagnostic("%s: out of memory; calls that run out of it fail, and are not reported again",
                     call);
}
