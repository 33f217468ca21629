#include "machine_load.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

double MachineLoad() {
  double load = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

bool CompetingLoad::Start(int seconds) {
  Stop();
  const std::string limit = std::to_string(seconds);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only what is safe between fork and exec in a threaded process. The
    // child dies with us, should we end without stopping it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    const char* self = "/proc/self/exe";
    execl(self, self, "--burn", limit.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  threads_ = static_cast<int>(std::thread::hardware_concurrency());
  return true;
}

void CompetingLoad::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  threads_ = 0;
}

int Burn(int seconds) {
  // A backstop for the limit below: the default action of SIGALRM ends us.
  alarm(static_cast<unsigned>(seconds) + 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<bool> over{false};
  auto spin = [&] {
    uint64_t x = 1;
    while (!over.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 1 << 16; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
      if (std::chrono::steady_clock::now() > until) over = true;
    }
    volatile uint64_t sink = x;  // the arithmetic is the point: keep it
    (void)sink;
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < std::thread::hardware_concurrency(); ++i) threads.emplace_back(spin);
  spin();
  for (std::thread& t : threads) t.join();
  return 0;
}
