/*
 * Runs the demo's WinMain on a virtual host and turns what happens into text. Trace events reach
 * the report through the file-wide g_report, so runs must not overlap. The host is installed
 * before WinMain starts and detached only after the closing lines are written.
 */
#include "demo_run.h"

#include <unistd.h>

#include <sstream>

#include "demo_session.h"
#include "platform/common/trace.h"
#include "platform/d3d8/objects.h"

namespace {
std::ostringstream* g_report = nullptr;
void Record(const char* event) {
  if (g_report) *g_report << "trace=" << event << "\n";
}
}  // namespace

std::string MediaDirectory() { return std::string(GRASS_SOURCE_DIR) + "/media"; }

std::string RunDemo(const DemoOptions& options) {
  std::ostringstream report;
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
    report << "error=cannot enter " << options.workingDirectory << "\n";
    return report.str();
  }
  ResetDemoGlobals();
  VirtualHost host;
  host.keepFrames = options.keepFrames;
  if (options.setup) options.setup(host);
  Win32SetHost(&host);
  g_report = &report;
  SetPlatformTraceSink(Record);
  char commandLine[] = "";
  int exitCode = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
  // The sink and g_report are cleared because the stream they write to is local to this call.
  SetPlatformTraceSink(nullptr);
  g_report = nullptr;
  report << "exit=" << exitCode << "\n";
  report << "frames=" << host.framesPresented() << "\n";
  // Counted before Win32Shutdown, so the figures show what WinMain itself left behind.
  report << "live_objects=" << d3d8::LiveObjectCount() << "\n";
  report << "live_windows=" << host.liveWindows() << "\n";
  for (const VirtualMessageBox& box : host.messageBoxes())
    report << "box=" << box.text << "|" << box.caption << "|"
           << (box.windowVisible ? "visible" : "hidden") << "\n";
  if (options.inspect) report << options.inspect(host);
  Win32Shutdown();
  Win32SetHost(nullptr);
  return report.str();
}
