// Why a platform call failed, in words for the user: every such reason goes
// through PlatformDiagnostic, which writes it to stderr and shows it to the
// watcher tests install.
#pragma once

// Receives each diagnostic as formatted, ending in a newline.
using PlatformDiagnosticWatcher = void (*)(const char* text);

// Installs the watcher (null removes it). Returns the one it replaces.
PlatformDiagnosticWatcher SetPlatformDiagnosticWatcher(PlatformDiagnosticWatcher watcher);

// printf-style; a newline is added when the text does not end in one.
void PlatformDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
