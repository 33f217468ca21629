#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "file_names.h"

namespace {

#ifdef _WIN32
constexpr int kOpenFlags = O_RDONLY | O_BINARY;  // no FIFOs there; bytes as they are
#else
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

FileReadResult Failed(FileReadError error, std::string message) {
  return {error, std::move(message)};
}

// To the end, or to one chunk past the limit. False on a read error (errno).
bool ReadAll(int fd, size_t maxBytes, std::string* bytes) {
  char chunk[65536];
  while (bytes->size() <= maxBytes) {
    auto n = read(fd, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) break;
    bytes->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// The name is checked before it is opened, and the open file again in case
// the name was replaced in between.
FileReadResult ReadOpened(const char* path, size_t maxBytes, std::string* bytes) {
  struct stat info;
  if (stat(path, &info) != 0) return Failed(FileReadError::kCannotOpen, CannotOpenMessage(path, errno));
  if (!S_ISREG(info.st_mode)) return Failed(FileReadError::kNotRegular, "not a regular file");
  int fd = open(path, kOpenFlags);
  if (fd < 0) return Failed(FileReadError::kCannotOpen, CannotOpenMessage(path, errno));
  FileReadResult result;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = Failed(FileReadError::kNotRegular, "not a regular file");
  } else if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
    result = Failed(FileReadError::kTooLarge, "file too large");
  } else {
    bytes->reserve(static_cast<size_t>(info.st_size));
    if (!ReadAll(fd, maxBytes, bytes))
      result = Failed(FileReadError::kCannotRead, std::string("cannot read file: ") +
                                                      std::strerror(errno));
    else if (bytes->size() > maxBytes)
      result = Failed(FileReadError::kTooLarge, "file too large");
  }
  close(fd);
  return result;
}

}  // namespace

FileReadResult ReadRegularFile(const char* path, size_t maxBytes, std::string* bytes) {
  try {
    return ReadOpened(path, maxBytes, bytes);
  } catch (const std::bad_alloc&) {
    bytes->clear();
    bytes->shrink_to_fit();
    return {FileReadError::kNoMemory, "out of memory"};
  }
}
