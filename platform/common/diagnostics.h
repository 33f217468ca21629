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

// For a call that failed, or did without something, because an allocation
// failed. Said once in the process: memory that runs short in a frame loop
// runs short again in the next frame, and every frame would say it.
void PlatformOutOfMemory(const char* call);
// Whether PlatformOutOfMemory was called in this process.
bool PlatformRanOutOfMemory();
