// Whole files read without waiting: only a regular file is opened, since
// opening a FIFO waits for a writer and a device may never end.
#pragma once

#include <cstddef>
#include <string>

enum class FileReadError { kNone, kCannotOpen, kNotRegular, kTooLarge, kCannotRead, kNoMemory };

struct FileReadResult {
  FileReadError error = FileReadError::kNone;
  std::string message;  // for the user, with the system's reason where there is one
};

// Reads all of path into *bytes. A file of more than maxBytes is kTooLarge,
// found without reading it all.
FileReadResult ReadRegularFile(const char* path, size_t maxBytes, std::string* bytes);
