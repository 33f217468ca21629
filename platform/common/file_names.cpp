/*
 * Builds the message for a file that failed to open, with the full path a relative name was looked
 * up at, and adds a hint about the working directory once per process.
 */
#include "file_names.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {
std::atomic<bool> g_explained{false};
}

std::string CannotOpenMessage(const char* name, int errorNumber) {
  std::string text = "cannot open ";
  // Copied into a string at once, before the path and directory calls below can disturb strerror's
  // text.
  std::string reason = std::strerror(errorNumber);
  std::filesystem::path path(name);
  if (path.is_absolute()) return text + name + ": " + reason;
  std::error_code failed;
  std::filesystem::path dir = std::filesystem::current_path(failed);
  if (failed) return text + name + " in the working directory: " + reason;
  text += (dir / path).string() + ": " + reason;
  if (!g_explained.exchange(true))
    text += "\nnote: the program reads its files from the working directory, " + dir.string() +
            ": start it in the folder that holds them (media/ in the source tree), or use "
            "scripts/run.sh";
  return text;
}
