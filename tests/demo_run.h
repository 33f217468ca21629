// Runs the real WinMain under the virtual host and reports what happened:
// every traced platform event in order ("trace=..."), the exit code, the
// frames presented, each message box, and the objects left alive.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/virtual_host.h"

struct DemoOptions {
  std::function<void(VirtualHost&)> setup;  // script input, clock, desktop
  std::string workingDirectory;             // empty: stay where we are
  bool keepFrames = false;
  // Called with the host once WinMain returned, to add lines to the report.
  std::function<std::string(VirtualHost&)> inspect;
};

// Meant for a fresh process (see fresh_process.h).
std::string RunDemo(const DemoOptions& options);

// The media folder of the source tree.
std::string MediaDirectory();
