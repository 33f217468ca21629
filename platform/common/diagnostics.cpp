#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>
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

void PlatformDiagnostic(const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    // Long texts (a shader's list of errors) are formatted a second time at their
    // size; without the memory for that, the start of the text still goes out.
    try {
      text.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(&text[0], text.size(), format, again);
      text.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      text.assign(small);
    }
  }
  va_end(again);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), stderr);
  if (g_watcher) g_watcher(text.c_str());
}
