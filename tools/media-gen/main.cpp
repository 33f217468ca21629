// grass-media-gen DIR              writes grass.png and ground.jpg
// grass-media-gen --fixtures DIR   writes the texture loader's test images
// grass-media-gen --icons FRAME DIR  writes the desktop icons from a frame
// Output depends on nothing but this code: fixed seeds, no clock.
#include <getopt.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "image_writers.h"
#include "tools/common/output_file.h"

namespace {

const char kUsage[] =
    "usage: grass-media-gen [--fixtures | --icons FRAME] DIR\n"
    "Writes the demo's grass.png and ground.jpg into DIR, or with --fixtures the\n"
    "test images of the texture loader. DIR is made if it does not exist.\n"
    "  --fixtures      write the test images instead\n"
    "  --icons FRAME   write the desktop icons instead, DIR/NxN/apps/grass.png,\n"
    "                  from FRAME, a PNG of the demo's window (grass-capture --png)\n"
    "  --help          print this and exit\n"
    "  --version       print the version and exit\n";

int UsageError() {
  std::fputs("Try 'grass-media-gen --help' for more information.\n", stderr);
  return 2;
}

// Returns the exit status: 0 when everything was written, 1 when the folder or a file failed.
// Wrong usage gives 2 instead, through UsageError.
int Generate(const std::string& dir, bool fixtures) {
  std::error_code failed;
  // A folder that already exists is no error here, and the error_code overload reports failure
  // without throwing.
  std::filesystem::create_directories(dir, failed);
  if (failed) {
    std::fprintf(stderr, "grass-media-gen: cannot make %s: %s\n", dir.c_str(),
                 failed.message().c_str());
    return 1;
  }
  ImageFolder out(dir);
  if (fixtures) {
    MakeFixtures(&out);
  } else {
    out.Png("grass.png", GrassImage());
    // The image is computed even if grass.png failed, but Jpeg then skips the write, so the first
    // error is the one printed.
    out.Jpeg("ground.jpg", GroundImage());
  }
  if (out.ok()) return 0;
  std::fprintf(stderr, "grass-media-gen: %s\n", out.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {"fixtures", no_argument, nullptr, 'f'},
                                    {"icons", required_argument, nullptr, 'i'},
                                    {nullptr, 0, nullptr, 0}};
  bool fixtures = false;
  const char* iconsFrom = nullptr;
  // Only -h has a short form; the other letters are just ids for the long options. Help and
  // version return at once, so they need no DIR, while an unknown option comes back as '?' and
  // ends in UsageError.
  for (int id; (id = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    if (id == 'h') return PrintAndExit("grass-media-gen", kUsage);
    if (id == 'V') return PrintVersion("grass-media-gen");
    if (id == 'i') {
      iconsFrom = optarg;
      continue;
    }
    if (id != 'f') return UsageError();
    fixtures = true;
  }
  // optind is now the first argument that is no option. For "--icons f.png out" argc is 4 and
  // optind 3, leaving exactly one.
  if (argc - optind != 1) {
    std::fputs("grass-media-gen: expected one DIR\n", stderr);
    return UsageError();
  }
  // --icons wins if --fixtures is given as well. MakeIcons makes its own folders and prints its
  // own errors, so only the status is left to set.
  if (iconsFrom) return MakeIcons(iconsFrom, argv[optind]) ? 0 : 1;
  return Generate(argv[optind], fixtures);
}
