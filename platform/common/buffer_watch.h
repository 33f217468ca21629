// D3DX buffers announce the blocks they own. A device that is handed bare
// pointers into them (shader token streams) may watch, so that it reads no
// further than a block's end; a device that needs nothing of the kind, like
// the system's, never installs a watcher and the notes cost a pointer test.
#pragma once

#include <cstddef>

struct BufferWatcher {
  void (*made)(const void* begin, size_t bytes);
  void (*freed)(const void* begin);
};

void SetBufferWatcher(const BufferWatcher* watcher);
void NoteBufferMade(const void* begin, size_t bytes);
void NoteBufferFreed(const void* begin);
