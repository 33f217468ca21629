// grass-media-gen DIR              writes grass.png and ground.jpg
// grass-media-gen --fixtures DIR   writes the texture loader's test images
// grass-media-gen --icons FRAME DIR  writes the desktop icons from a frame
// Output depends on nothing but this code: fixed seeds, no clock.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "image_writers.h"

namespace {

const char kUsage[] =
    "usage: grass-media-gen [--fixtures | --icons FRAME] DIR\n"
    "Writes the demo's grass.png and ground.jpg into DIR, or with --fixtures the\n"
    "test images of the texture loader.\n"
    "  --fixtures      write the test images instead\n"
    "  --icons FRAME   write the desktop icons instead, DIR/NxN/apps/grass.png,\n"
    "                  from FRAME, a PNG of the demo's window (grass-capture --png)\n"
    "  --help          print this and exit\n";

int UsageError() {
  std::fputs("Try 'grass-media-gen --help' for more information.\n", stderr);
  return 2;
}

// The writers stop at the first failing call, so errno still holds its reason.
int WriteFailed(const char* what, const char* dir) {
  std::fprintf(stderr, "grass-media-gen: could not write %s to %s%s%s\n", what, dir,
               errno ? ": " : "", errno ? std::strerror(errno) : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"fixtures", no_argument, nullptr, 'f'},
                                    {"icons", required_argument, nullptr, 'i'},
                                    {nullptr, 0, nullptr, 0}};
  bool fixtures = false;
  const char* iconsFrom = nullptr;
  for (int id; (id = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    if (id == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (id == 'i') {
      iconsFrom = optarg;
      continue;
    }
    if (id != 'f') return UsageError();
    fixtures = true;
  }
  if (argc - optind != 1) {
    std::fputs("grass-media-gen: expected one DIR\n", stderr);
    return UsageError();
  }
  const char* dir = argv[optind];
  errno = 0;
  if (iconsFrom) return MakeIcons(iconsFrom, dir) ? 0 : 1;
  if (fixtures) return MakeFixtures(dir) ? 0 : WriteFailed("the fixtures", dir);
  if (!MakeGrassImage(std::string(dir) + "/grass.png") ||
      !MakeGroundImage(std::string(dir) + "/ground.jpg"))
    return WriteFailed("the images", dir);
  return 0;
}
