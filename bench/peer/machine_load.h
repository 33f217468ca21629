// How busy the machine is, and a load of our own to make it busier: a child
// process that keeps every core busy for a bounded time, so a benchmark can
// measure how a renderer copes with a machine it shares.
#pragma once

#include <sys/types.h>

// The one-minute load average, as uptime prints it (this process's threads
// count too); -1 if unknown.
double MachineLoad();

// How many cores other programs kept busy from Start to Busy: the machine's
// busy time less this process's and its waited-for children's, over the
// time between.
class OtherPrograms {
 public:
  OtherPrograms() { Start(); }
  void Start();
  // Cores' worth, or -1 if unknown.
  double Busy() const;

 private:
  struct Times {
    double wall = 0, machine = 0, ours = 0;  // seconds
    bool known = false;
  };
  static Times Now();
  Times start_;
};

// Keeps every core busy from Start until Stop (or until its time is up, or
// this process ends, whichever comes first).
class CompetingLoad {
 public:
  CompetingLoad() = default;
  ~CompetingLoad() { Stop(); }
  CompetingLoad(const CompetingLoad&) = delete;
  CompetingLoad& operator=(const CompetingLoad&) = delete;

  // Starts this program again as `program --burn seconds`; false if it
  // cannot be started.
  bool Start(int seconds);
  // Ends the child by its PID and waits for it.
  void Stop();
  int threads() const { return threads_; }

 private:
  pid_t pid_ = -1;
  int threads_ = 0;
};

// The child's side: one busy thread per core until the time is up.
int Burn(int seconds);
