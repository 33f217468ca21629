/*
 * Forks a child to run the callback and carries the returned text back over a pipe, where the
 * parent splits it into lines and key=value pairs for lookup. A failed pipe or fork gives an empty
 * report with exitedNormally false. The memory readers measure whichever process calls them, so a
 * body must call them itself to measure the child.
 */
#include "fresh_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

std::string ChildReport::Get(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

int ChildReport::GetInt(const std::string& key) const {
  std::string v = Get(key);
  // A missing key and an empty value both give -1; text without a leading number gives 0.
  return v.empty() ? -1 : std::atoi(v.c_str());
}

int ChildReport::Find(const std::string& text, int from) const {
  for (size_t i = static_cast<size_t>(from + 1); i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  return -1;
}

ChildReport RunInFreshProcess(const std::function<std::string()>& body, int timeoutSeconds) {
  ChildReport report;
  int fds[2];
  if (pipe(fds) != 0) return report;
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return report;
  if (pid == 0) {
    close(fds[0]);
    alarm(static_cast<unsigned>(timeoutSeconds));
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      // Dies as the demo would: the child must not go back into the test runner.
      std::fprintf(stderr, "uncaught exception in the child: %s\n", e.what());
      std::abort();
    }
    for (size_t done = 0; done < out.size();) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
    std::fflush(nullptr);
    std::exit(0);  // runs static destructors, so leak checkers see the child's end state
  }
  // While the parent holds a write end, the read loop never sees end of file.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Waits only after draining the pipe, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  report.exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    report.lines.push_back(line);
    size_t eq = line.find('=');
    // Splits at the first '=': "a=b=c" stores "b=c" under "a".
    if (eq != std::string::npos) report.values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return report;
}

long StatusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

long RestartPeak() {
  // Writing 5 to clear_refs resets the peak to what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  // The temporary stream has closed by now, so the reset precedes this reading.
  return StatusKilobytes("VmRSS:");
}
