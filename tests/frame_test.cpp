// The demo's whole frames on a scripted clock, held to stored images. The
// renderer draws the same picture for any number of workers, so the frames
// must match the stored ones exactly.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "fresh_process.h"
#include "platform/d3dx8/font_internal.h"
#include "platform/gpu/gpu.h"

namespace {

// The clock the stored frames were drawn on: tick 1000 first, 16 a frame.
constexpr DWORD kStartTick = 1000;
constexpr DWORD kTickStep = 16;

// Printed only beside a frame that fails the comparison. The build directory macro has to expand
// to a string literal, because it is joined to its neighbours at compile time.
const char kRegenerate[] =
    "tests/update_frames.sh " GRASS_BINARY_DIR
    "  (only for a deliberate change of the picture; say why in the commit)";

struct StoredFrame {
  int number;
  const char* file;  // under tests/fixtures/frames
};

struct FrameRun {
  const char* name;
  int workers;
  int desktopBits;
  std::vector<StoredFrame> frames;  // in the order they are drawn
  // At most this vector path: the widest the processor has unless narrower.
  gpu::VectorPath vectors = gpu::VectorPath::kAvx512;
};

// Names the run in test listings instead of dumping its bytes.
void PrintTo(const FrameRun& run, std::ostream* os) { *os << run.name; }

// Pixels as libpng's RGB layout gives them: three bytes each, red first, with rows packed without
// padding.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Uses libpng's simplified reader: the first call reads the header, the second decodes. The output
// is whole only when true is returned; after a failed decode it already has its new size.
bool ReadPng(const std::string& path, Image* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set before the size is asked for, because PNG_IMAGE_SIZE depends on the format: at three bytes
  // a pixel, a 4x2 image needs 24 bytes.
  image.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

std::string Hex(uint32_t rgb) {
  char text[16];
  // The mask drops the top byte, so 0xFF00FF80 prints as #00FF80.
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFu);
  return text;
}

// "identical", or how many pixels differ, the box around them and the first.
std::string CompareWithStored(const VirtualFrame& frame, const std::string& path) {
  Image stored;
  if (!ReadPng(path, &stored)) return "cannot read " + path;
  // Sizes must agree before the loop, which indexes the stored bytes by the drawn frame's
  // dimensions.
  if (stored.width != frame.width || stored.height != frame.height) {
    std::ostringstream s;
    s << "drawn " << frame.width << "x" << frame.height << ", stored " << stored.width << "x"
      << stored.height;
    return s.str();
  }
  // The box starts inside out, so the first differing pixel sets all four sides: a lone one at 5,7
  // gives x 5..5, y 7..7.
  int count = 0, x0 = frame.width, y0 = frame.height, x1 = -1, y1 = -1;
  std::string first;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      size_t i = static_cast<size_t>(y) * frame.width + x;
      // Only the colour takes part; whatever the frame holds in the top byte is ignored.
      uint32_t drawn = frame.pixels[i] & 0xFFFFFFu;
      const uint8_t* s = &stored.rgb[3 * i];
      // Bytes 0x12, 0x34, 0x56 become 0x123456, the layout of a drawn pixel.
      uint32_t want = static_cast<uint32_t>(s[0]) << 16 | s[1] << 8 | s[2];
      if (drawn == want) continue;
      if (count++ == 0)
        first = "first at " + std::to_string(x) + "," + std::to_string(y) + ": drawn " +
                Hex(drawn) + ", stored " + Hex(want);
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  if (count == 0) return "identical";
  std::ostringstream s;
  s << count << " of " << frame.width * frame.height << " pixels differ, within x " << x0 << ".."
    << x1 << ", y " << y0 << ".." << y1 << "; " << first;
  return s.str();
}

class KnownFrames : public ::testing::TestWithParam<FrameRun> {};

TEST_P(KnownFrames, MatchTheStoredImagesExactly) {
  const FrameRun& run = GetParam();
  ChildReport r = RunInFreshProcess(
      [&] {
        // The stored frames hold the text as one font drew it: that font,
        // whatever else the machine has.
        setenv("FONTCONFIG_FILE", GRASS_TEST_FONTCONFIG, 1);
        d3dx8::FontUseDirectoryForTesting(nullptr);
        gpu::SetWorkerThreadCount(run.workers);
        gpu::SetVectorPath(run.vectors);
        auto results = std::make_shared<std::string>();
        DemoOptions options;
        options.workingDirectory = MediaDirectory();
        options.setup = [&, results](VirtualHost& host) {
          host.startTick = kStartTick;
          host.tickStep = kTickStep;
          host.desktopBits = run.desktopBits;
          // Escape once the last frame but one is shown: the last is drawn, then the quit.
          host.KeyDown(run.frames.back().number - 1, VK_ESCAPE);
          host.onPresent = [&, results](int number, const VirtualFrame& frame) {
            for (const StoredFrame& f : run.frames)
              if (f.number == number)
                *results += std::string("frame") + std::to_string(number) + "=" +
                            CompareWithStored(frame, std::string(GRASS_SOURCE_DIR) +
                                                         "/tests/fixtures/frames/" + f.file) +
                            "\n";
          };
        };
        options.inspect = [results](VirtualHost&) { return *results; };
        return RunDemo(options);
      },
      /*timeoutSeconds=*/540);
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.GetInt("exit"), 0);
  EXPECT_EQ(r.GetInt("frames"), run.frames.back().number);
  for (const StoredFrame& f : run.frames)
    EXPECT_EQ(r.Get("frame" + std::to_string(f.number)), "identical")
        << "frame " << f.number << " against " << f.file << "; to regenerate: " << kRegenerate;
}

// Four of the runs share these images, which is what holds different worker counts and vector
// widths to one picture.
const StoredFrame kFrames32[] = {{1, "frame-0001.png"}, {2, "frame-0002.png"},
                                 {150, "frame-0150.png"}};

INSTANTIATE_TEST_SUITE_P(
    Demo, KnownFrames,
    ::testing::Values(
        FrameRun{"OneWorker", 1, 32, {std::begin(kFrames32), std::end(kFrames32)}},
        FrameRun{"ThreeWorkers", 3, 32, {std::begin(kFrames32), std::end(kFrames32)}},
        FrameRun{"ThreeWorkersNarrowVectors", 3, 32, {std::begin(kFrames32), std::end(kFrames32)},
                 gpu::VectorPath::kSse2},
        FrameRun{"ThreeWorkersEightLanes", 3, 32, {std::begin(kFrames32), std::end(kFrames32)},
                 gpu::VectorPath::kAvx2},
        FrameRun{"FifteenWorkers", 15, 32, {std::begin(kFrames32), std::end(kFrames32)}},
        FrameRun{"SixteenBitDesktop", 4, 16, {{2, "frame-0002-16bit.png"}}}),
    [](const ::testing::TestParamInfo<FrameRun>& info) { return std::string(info.param.name); });

}  // namespace
