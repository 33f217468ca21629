// grass-capture: runs the demo's real WinMain without a display, on a
// scripted clock, for a number of frames, and keeps what it drew.
#include <getopt.h>
#include <algorithm>
#include <cmath>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/common/diagnostics.h"
#include "platform/d3d8/device.h"
#include "platform/gpu/gpu.h"
#include "platform/win32/virtual_host.h"
#include "scene/scene.h"
#include "tools/common/frame_png.h"

namespace {

const char kUsage[] =
    "usage: grass-capture [options]\n"
    "Runs the demo without a display on a scripted clock and keeps what it drew.\n"
    "Output paths are taken from the directory grass-capture is started in.\n"
    "  --help                 print this and exit\n"
    "  --media DIR            working directory with the demo's files (default: .)\n"
    "  --frames N             frames to draw before a scripted Escape (default: 1)\n"
    "  --start MS             tick count of the first frame (default: 0)\n"
    "  --step MS              ticks between frames (default: 10)\n"
    "  --png DIR              write every frame as DIR/frame-0001.png, ...\n"
    "  --only N               with --png, write frame N only\n"
    "  --heat-map FILE        a PNG of where the work of the last frame (or frame N of\n"
    "                         --only; 2 or later) went: per pixel, fragments rasterized\n"
    "                         (red), shaded (green) and kept (blue), each 32 * log2(1 + n)\n"
    "  --dump-grass FILE      write the grass vertex buffer as it stands after start-up\n"
    "  --dump-constants FILE  write the vertex shader constants uploaded in each frame\n"
    "  --threads N            GPU worker threads (default: one per core)\n"
    "  --desktop-bits 16|32   the desktop's colour depth (default: 32)\n"
    "  --vectors sse2|avx2    the GPU's vector path (default: avx2 where the processor\n"
    "                         has it); both draw the same bits\n";

struct Options {
  std::string media = ".";
  int frames = 1;
  DWORD start = 0;
  DWORD step = 10;
  std::string pngDir;
  int only = 0;
  std::string grassFile;
  std::string heatFile;
  std::string constantsFile;
  int threads = 0;
  int desktopBits = 32;
  int wideVectors = -1;  // -1: the processor's best
};

bool ParseInt(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

enum class Parsed { kRun, kHelp, kUsageError };

// Sets the option's field from its value; false when the value is not one.
bool SetOption(int id, const char* v, Options* o) {
  long n = 0;
  switch (id) {
    case 'm': o->media = v; return true;
    case 'p': o->pngDir = v; return true;
    case 'g': o->grassFile = v; return true;
    case 'c': o->constantsFile = v; return true;
    case 'H': o->heatFile = v; return true;
    case 'f': return ParseInt(v, 1, 1000000000, &n) && (o->frames = static_cast<int>(n), true);
    case 'o': return ParseInt(v, 1, 1000000000, &n) && (o->only = static_cast<int>(n), true);
    case 's': return ParseInt(v, 0, 0xFFFFFFFFL, &n) && (o->start = static_cast<DWORD>(n), true);
    case 'S': return ParseInt(v, 0, 0xFFFFFFFFL, &n) && (o->step = static_cast<DWORD>(n), true);
    case 't': return ParseInt(v, 0, 256, &n) && (o->threads = static_cast<int>(n), true);
    case 'b':
      return ParseInt(v, 16, 32, &n) && (n == 16 || n == 32) &&
             (o->desktopBits = static_cast<int>(n), true);
    case 'v':
      if (std::strcmp(v, "sse2") != 0 && std::strcmp(v, "avx2") != 0) return false;
      o->wideVectors = std::strcmp(v, "avx2") == 0 ? 1 : 0;
      return true;
    default: return false;
  }
}

// getopt_long says what is wrong with an unknown option or a missing value.
Parsed Parse(int argc, char** argv, Options* o) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"media", required_argument, nullptr, 'm'},
      {"frames", required_argument, nullptr, 'f'},
      {"start", required_argument, nullptr, 's'},
      {"step", required_argument, nullptr, 'S'},
      {"png", required_argument, nullptr, 'p'},
      {"only", required_argument, nullptr, 'o'},
      {"dump-grass", required_argument, nullptr, 'g'},
      {"dump-constants", required_argument, nullptr, 'c'},
      {"heat-map", required_argument, nullptr, 'H'},
      {"threads", required_argument, nullptr, 't'},
      {"desktop-bits", required_argument, nullptr, 'b'},
      {"vectors", required_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  int index = 0;
  for (int id; (id = getopt_long(argc, argv, "h", kOptions, &index)) != -1;) {
    if (id == 'h') return Parsed::kHelp;
    if (id == '?') return Parsed::kUsageError;
    if (!SetOption(id, optarg, o)) {
      std::fprintf(stderr, "grass-capture: bad value for --%s: '%s'\n", kOptions[index].name,
                   optarg);
      return Parsed::kUsageError;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "grass-capture: unexpected argument '%s'\n", argv[optind]);
    return Parsed::kUsageError;
  }
  if (!o->heatFile.empty() && (o->only ? o->only : o->frames) < 2) {
    std::fprintf(stderr, "grass-capture: --heat-map needs frame 2 or later\n");
    return Parsed::kUsageError;
  }
  return Parsed::kRun;
}

// Output paths name places from where the tool was started, not from --media.
void ResolveOutputs(Options* o) {
  for (std::string* path : {&o->pngDir, &o->grassFile, &o->constantsFile, &o->heatFile})
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
}

// Each count as 32 * log2(1 + n), so 32 is one fragment, 64 three, 128
// fifteen and 255 about 250.
uint32_t HeatLevel(uint16_t n) {
  const double level = 32.0 * std::log2(1.0 + n);
  return static_cast<uint32_t>(std::min(255.0, std::round(level)));
}

VirtualFrame HeatPicture(const gpu::HeatMap& heat) {
  VirtualFrame f{heat.width, heat.height, std::vector<uint32_t>(heat.rasterized.size())};
  for (size_t i = 0; i < f.pixels.size(); ++i)
    f.pixels[i] = HeatLevel(heat.rasterized[i]) << 16 | HeatLevel(heat.shaded[i]) << 8 |
                  HeatLevel(heat.kept[i]);
  return f;
}

// The heat map counts the frame after the one just presented, and is written
// when the frame asked for is.
bool HeatMapStep(const Options& o, int number, const VirtualFrame& frame, gpu::Gpu& g,
                 gpu::HeatMap* heat) {
  const int target = o.only ? o.only : o.frames;
  if (number == target - 1) {
    heat->Reset(frame.width, frame.height);
    g.SetHeatMap(heat);
  } else if (number == target) {
    g.SetHeatMap(nullptr);
    if (!WriteFramePng(o.heatFile, HeatPicture(*heat))) {
      std::fprintf(stderr, "grass-capture: cannot write %s\n", o.heatFile.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  switch (Parse(argc, argv, &o)) {
    case Parsed::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case Parsed::kUsageError:
      std::fputs("Try 'grass-capture --help' for more information.\n", stderr);
      return 2;
    case Parsed::kRun:
      break;
  }
  ResolveOutputs(&o);
  if (chdir(o.media.c_str()) != 0) {
    std::fprintf(stderr, "grass-capture: cannot enter %s: %s\n", o.media.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::error_code made;
  if (!o.pngDir.empty() && (std::filesystem::create_directories(o.pngDir, made), made)) {
    std::fprintf(stderr, "grass-capture: cannot make %s: %s\n", o.pngDir.c_str(),
                 made.message().c_str());
    return 1;
  }
  FILE* constants = nullptr;
  if (!o.constantsFile.empty() && !(constants = std::fopen(o.constantsFile.c_str(), "w"))) {
    std::fprintf(stderr, "grass-capture: cannot write %s: %s\n", o.constantsFile.c_str(),
                 std::strerror(errno));
    return 1;
  }
  gpu::SetWorkerThreadCount(o.threads);
  if (o.wideVectors >= 0 && gpu::SetWideVectors(o.wideVectors == 1) != (o.wideVectors == 1)) {
    std::fprintf(stderr, "grass-capture: this processor has no AVX2\n");
    return 1;
  }

  VirtualHost host;
  host.startTick = o.start;
  host.tickStep = o.step;
  host.desktopBits = o.desktopBits;
  host.keepFrames = false;
  // Escape arrives once frame N-1 is shown, so frame N is the last drawn.
  host.KeyDown(o.frames - 1, VK_ESCAPE);
  bool failed = false;
  gpu::HeatMap heat;
  host.onPresent = [&](int number, const VirtualFrame& frame) {
    auto* device = static_cast<d3d8::Device*>(g_pDevice);
    if (!o.heatFile.empty() && device && !HeatMapStep(o, number, frame, device->gpu(), &heat))
      failed = true;
    if (number == 1 && !o.grassFile.empty()) {
      auto* vb = static_cast<d3d8::VertexBuffer*>(g_pGrassVB);
      FILE* f = std::fopen(o.grassFile.c_str(), "wb");
      bool written = f && (!vb || std::fwrite(vb->data(), 1, vb->size(), f) == vb->size());
      if (f && std::fclose(f) != 0) written = false;
      if (!written) {
        std::fprintf(stderr, "grass-capture: cannot write %s: %s\n", o.grassFile.c_str(),
                     std::strerror(errno));
        failed = true;
      }
    }
    if (constants && device) {
      std::fprintf(constants, "frame %d\n", number);
      for (int r = 0; r < 96; ++r) {
        if (!device->vsConstantWrittenThisFrame(r)) continue;
        const float* c = device->state().vsConstants[r];
        std::fprintf(constants, "c%d %.9g %.9g %.9g %.9g\n", r, c[0], c[1], c[2], c[3]);
      }
    }
    if (!o.pngDir.empty() && (o.only == 0 || o.only == number)) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%04d.png", number);
      if (!WriteFramePng(o.pngDir + name, frame)) {
        std::fprintf(stderr, "grass-capture: cannot write %s%s: %s\n", o.pngDir.c_str(), name,
                     std::strerror(errno));
        failed = true;
      }
    }
  };
  Win32SetHost(&host);
  char commandLine[] = "";
  int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
  // Nobody sees a message box here: say what it said, as the shipped program
  // does without a display.
  for (const VirtualMessageBox& box : host.messageBoxes())
    std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
  Win32Shutdown();
  Win32SetHost(nullptr);
  if (constants) std::fclose(constants);
  if (PlatformRanOutOfMemory()) {
    std::fprintf(stderr, "grass-capture: memory ran out; what was drawn is incomplete\n");
    return 1;
  }
  if (failed) return 1;
  return result;
}
