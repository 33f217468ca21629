// The standard GUI start-up: the runtime is ready, so hand WinMain the module
// handle, the command line after the program's name and the show command,
// and make its result the exit code.
#include <string>

#include "sdl_host.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  SdlHost host;
  Win32SetHost(&host);
  int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
  Win32Shutdown();  // windows the program left open go before SDL does
  Win32SetHost(nullptr);
  return result;
}
