/*
 * Writes files through a temporary twin that Commit renames over the target, while pipes and
 * devices are written in place. Open picks the target and the stream, Write and Print fill it, and
 * Commit must come last, since Discard removes a twin that was not renamed. The first failure
 * stays in error_ and makes later writes and the rename give up. The free functions compare paths
 * for identity and close stdout so that lost output turns into an exit status.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string Reason(int errorNumber) { return std::strerror(errorNumber); }

// mkstemp makes its file 0600; an output gets what a plain open would give.
mode_t CreationMode() {
  // umask can only be read by setting it, so it is cleared and put back at once, and the result is
  // kept for later files. A mask of 022 gives 0644.
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

// A name beside path that nothing else will pick: dot-prefixed, so a listing
// of the folder skips it while it is written.
std::string TemporaryTwin(const std::string& path) {
  // Staying in the target's folder keeps the rename within one file system; "out/a.png" gives
  // "out/.a.png.XXXXXX", whose X's mkstemp fills in.
  fs::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

// Can be called repeatedly: both members are cleared, and after a successful Commit there is
// nothing left to close or unlink.
void OutputFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Open(const std::string& path) {
  Discard();
  path_ = path;
  error_.clear();
  struct stat existing;
  std::string target = path;
  if (stat(path.c_str(), &existing) == 0) {
    // A device or a pipe is written where it is; a link, through to its file.
    if (!S_ISREG(existing.st_mode)) {
      file_ = std::fopen(path.c_str(), "w");
      return file_ || Fail(errno);
    }
    std::error_code failed;
    // Renaming onto the link's own name would replace the link and leave its file unchanged.
    fs::path resolved = fs::canonical(path, failed);
    if (!failed) target = resolved.string();
  }
  std::string name = TemporaryTwin(target);
  int fd = mkstemp(name.data());
  if (fd < 0) return Fail(errno);
  temporary_ = name;
  final_ = target;
  // Once fdopen succeeds the stream owns fd, so fd is closed directly only while file_ is null.
  // errno is saved first because close may change it.
  if (fchmod(fd, CreationMode()) != 0 || !(file_ = fdopen(fd, "wb"))) {
    int error = errno;
    if (!file_) close(fd);
    return Fail(error);
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (failed() || !file_) return false;
  // Zero bytes succeed without touching data, which may then be null.
  return size == 0 || std::fwrite(data, 1, size, file_) == size || Fail(errno);
}

bool OutputFile::Print(const char* format, ...) {
  if (failed() || !file_) return false;
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(file_, format, args);
  int error = errno;
  va_end(args);
  return written >= 0 || Fail(error);
}

// Keeps the first failure only, as later ones tend to follow from it. Returning false lets callers
// write "ok || Fail(errno)".
bool OutputFile::Fail(int errorNumber, const std::string& otherwise) {
  if (!failed())
    error_ = "cannot write " + path_ + ": " + (errorNumber ? Reason(errorNumber) : otherwise);
  return false;
}

bool OutputFile::Commit() {
  if (!file_) return false;
  if (std::fflush(file_) != 0 || std::ferror(file_)) Fail(errno);
  // Closing comes before the rename because buffered data can still fail to reach the disk here.
  // The stream is gone even when fclose fails, hence the reset before Discard.
  int closed = std::fclose(file_);
  int error = errno;
  file_ = nullptr;
  if (closed != 0) Fail(error);
  if (!failed() && !temporary_.empty()) {
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0) Fail(errno);
    else temporary_.clear();
  }
  Discard();
  return !failed();
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  OutputFile out;
  if (out.Open(path) && out.Write(data, size) && out.Commit()) return true;
  *error = out.error();
  return false;
}

namespace {

// What a path names: its device and inode, or where it would be.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

Identity Identify(const std::string& path) {
  Identity id;
  struct stat s;
  if (stat(path.c_str(), &s) == 0) {
    id.exists = true;
    id.device = s.st_dev;
    id.inode = s.st_ino;
    return id;
  }
  std::error_code failed;
  fs::path absolute = fs::absolute(path, failed);
  if (failed) absolute = path;
  // Resolves links in the part of the path that exists and tidies the rest, so "out/../a" and "a"
  // compare equal when out is a plain folder.
  fs::path where = fs::weakly_canonical(absolute, failed);
  id.path = (failed ? absolute : where).lexically_normal().string();
  return id;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  Identity x = Identify(a), y = Identify(b);
  if (x.exists != y.exists) return false;
  return x.exists ? x.device == y.device && x.inode == y.inode : x.path == y.path;
}

bool CloseStdout(const char* tool) {
  bool lost = std::ferror(stdout);
  int error = lost ? errno : 0;
  // Short output may sit in the buffer until now, so a full disk can first show up in this call.
  if (std::fclose(stdout) != 0) {
    lost = true;
    error = errno;
  }
  if (!lost) return true;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", tool,
               error ? std::strerror(error) : "write failed");
  return false;
}

int PrintAndExit(const char* tool, const char* text) {
  std::fputs(text, stdout);
  return CloseStdout(tool) ? 0 : 1;
}

int PrintVersion(const char* tool) {
  std::printf("%s %s\n", tool, GRASS_VERSION);
  return CloseStdout(tool) ? 0 : 1;
}
