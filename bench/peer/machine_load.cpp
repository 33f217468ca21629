#include "machine_load.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

OtherPrograms::Times OtherPrograms::Now() {
  Times t;
  using Seconds = std::chrono::duration<double>;
  t.wall = Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  // The first line of /proc/stat: user nice system idle iowait irq softirq
  // steal, in ticks over every core; busy is all but idle and iowait.
  unsigned long long v[8] = {};
  FILE* f = std::fopen("/proc/stat", "r");
  const bool machine = f && std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                                        &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8;
  if (f) std::fclose(f);
  tms ours;
  if (!machine || times(&ours) == static_cast<clock_t>(-1) || tick <= 0) return t;
  t.machine = static_cast<double>(v[0] + v[1] + v[2] + v[5] + v[6] + v[7]) / tick;
  const clock_t ourTicks = ours.tms_utime + ours.tms_stime + ours.tms_cutime + ours.tms_cstime;
  t.ours = static_cast<double>(ourTicks) / tick;
  t.known = true;
  return t;
}

void OtherPrograms::Start() { start_ = Now(); }

double OtherPrograms::Busy() const {
  const Times end = Now();
  const double wall = end.wall - start_.wall;
  if (!start_.known || !end.known || wall <= 0) return -1.0;
  return std::max(0.0, (end.machine - start_.machine) - (end.ours - start_.ours)) / wall;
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
