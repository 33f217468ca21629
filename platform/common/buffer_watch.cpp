/*
 * Passes each note to the one installed watcher, held by pointer and not owned; null drops notes.
 */
#include "buffer_watch.h"

namespace {
const BufferWatcher* g_watcher = nullptr;
}

void SetBufferWatcher(const BufferWatcher* watcher) { g_watcher = watcher; }

void NoteBufferMade(const void* begin, size_t bytes) {
  if (g_watcher) g_watcher->made(begin, bytes);
}

void NoteBufferFreed(const void* begin) {
  if (g_watcher) g_watcher->freed(begin);
}
