// The files the tools write. An output is made under a temporary name beside
// its own and renamed when whole, so a tool that fails or is killed never
// leaves a cut file under the name asked for. Every write, flush and close is
// checked; a failure reads "cannot write PATH: REASON".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an output never committed is removed

  // False with error() set when the file cannot be started.
  bool Open(const std::string& path);
  bool Write(const void* data, size_t size);
  bool Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Records a failure of whoever writes to stream(): errno's reason when
  // errorNumber is not 0, else the text given.
  bool Fail(int errorNumber, const std::string& otherwise = "write failed");
  // Flushes, closes and gives the file its name. False with error() set.
  bool Commit();

  std::FILE* stream() const { return file_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Discard();

  std::string path_;       // as asked for, for messages
  std::string final_;      // the file it names, links resolved
  std::string temporary_;  // empty: written in place (a device or a pipe)
  std::FILE* file_ = nullptr;
  std::string error_;
};

// The whole of data as the file at path; false with *error set.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error);

// Whether two paths name the same file: device and inode where the files
// exist, else the normalised absolute paths.
bool SameFile(const std::string& a, const std::string& b);

// A tool's stdout flushed and closed at exit; false, said on stderr, when
// anything written to it was lost.
bool CloseStdout(const char* tool);
// Prints text on stdout and ends the tool's output: the exit status.
int PrintAndExit(const char* tool, const char* text);
// "TOOL VERSION" on stdout: the exit status.
int PrintVersion(const char* tool);
