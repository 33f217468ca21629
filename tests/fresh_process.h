// Runs a piece of a test in a forked child, so whole-program scenarios start
// with the statics of a fresh process. The child reports back through a
// text of "key=value" lines; the parent makes assertions on it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ChildReport {
  bool exitedNormally = false;  // false: crashed, killed or timed out
  std::multimap<std::string, std::string> values;
  std::vector<std::string> lines;  // every line, in order

  std::string Get(const std::string& key) const;
  int GetInt(const std::string& key) const;
  int Count(const std::string& key) const { return static_cast<int>(values.count(key)); }
  // Index of the first line equal to text after position `from`, or -1.
  int Find(const std::string& text, int from = -1) const;
};

// Runs body in a child process and returns what it wrote. The child is killed
// after timeoutSeconds.
ChildReport RunInFreshProcess(const std::function<std::string()>& body, int timeoutSeconds = 120);

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"), or -1.
long StatusKilobytes(const char* field);

// Starts the process's peak resident size (VmHWM) again from what is
// resident now, and returns that in kilobytes.
long RestartPeak();
