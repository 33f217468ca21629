// grass-media-gen <outdir>             writes grass.png and ground.jpg
// grass-media-gen --fixtures <outdir>  writes the texture loader's test images
// Output depends on nothing but this code: fixed seeds, no clock.
#include <cstdio>
#include <cstring>
#include <string>

#include "image_writers.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fixtures") == 0) {
    if (MakeFixtures(argv[2])) return 0;
    std::fprintf(stderr, "grass-media-gen: could not write the fixtures to %s\n", argv[2]);
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: grass-media-gen [--fixtures] <outdir>\n");
    return 2;
  }
  std::string dir = argv[1];
  if (!MakeGrassImage(dir + "/grass.png") || !MakeGroundImage(dir + "/ground.jpg")) {
    std::fprintf(stderr, "grass-media-gen: could not write the images to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
