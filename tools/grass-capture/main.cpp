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
#include "tools/common/output_file.h"

namespace {

const char kUsage[] =
    "usage: grass-capture [options]\n"
    "Runs the demo without a display on a scripted clock and keeps what it drew.\n"
    "Output paths are taken from the directory grass-capture is started in.\n"
    "  --help                 print this and exit\n"
    "  --version              print the version and exit\n"
    "  --media DIR            working directory with the demo's files (default: .)\n"
    "  --frames N             frames to draw before a scripted Escape (default: 1)\n"
    "  --start MS             tick count of the first frame (default: 0)\n"
    "  --step MS              ticks between frames (default: 10)\n"
    "  --png DIR              write every frame as DIR/frame-0001.png, ...\n"
    "  --only N               with --png, write frame N only (N up to --frames)\n"
    "  --heat-map FILE        a PNG of where the work of the last frame (or frame N of\n"
    "                         --only; 2 or later) went: per pixel, fragments rasterized\n"
    "                         (red), shaded (green) and kept (blue), each 32 * log2(1 + n)\n"
    "  --dump-grass FILE      write the grass vertex buffer as it stands after start-up\n"
    "  --dump-constants FILE  write the vertex shader constants uploaded in each frame\n"
    "  --threads N            GPU worker threads (default: one per core)\n"
    "  --desktop-bits 16|32   the desktop's colour depth (default: 32)\n"
    "  --vectors sse2|avx2|avx512\n"
    "                         the GPU's vector path (default: the widest the\n"
    "                         processor has); all draw the same bits\n"
    "Outputs may not name the same file as each other or as one of the demo's files.\n";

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
  int vectorPath = -1;  // a gpu::VectorPath; -1: the processor's best
};

// Accepts a whole decimal number from min to max and leaves *out alone otherwise. An empty string
// fails on *text and "12x" on *end. strtol clamps a number too large for long to the largest long,
// which the range test refuses whenever max is smaller.
bool ParseInt(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

enum class Parsed { kRun, kHelp, kVersion, kUsageError };

// Sets the option's field from its value; false when the value is not one.
bool SetOption(int id, const char* v, Options* o) {
  long n = 0;
  switch (id) {
    case 'm': return *v && (o->media = v, true);
    case 'p': return *v && (o->pngDir = v, true);
    case 'g': return *v && (o->grassFile = v, true);
    case 'c': return *v && (o->constantsFile = v, true);
    case 'H': return *v && (o->heatFile = v, true);
    case 'f': return ParseInt(v, 1, 1000000000, &n) && (o->frames = static_cast<int>(n), true);
    case 'o': return ParseInt(v, 1, 1000000000, &n) && (o->only = static_cast<int>(n), true);
    case 's': return ParseInt(v, 0, 0xFFFFFFFFL, &n) && (o->start = static_cast<DWORD>(n), true);
    case 'S': return ParseInt(v, 0, 0xFFFFFFFFL, &n) && (o->step = static_cast<DWORD>(n), true);
    case 't': return ParseInt(v, 0, 256, &n) && (o->threads = static_cast<int>(n), true);
    case 'b':
      return ParseInt(v, 16, 32, &n) && (n == 16 || n == 32) &&
             (o->desktopBits = static_cast<int>(n), true);
    case 'v':
      for (gpu::VectorPath path : gpu::kVectorPaths)
        if (std::strcmp(v, gpu::VectorPathName(path)) == 0)
          return o->vectorPath = static_cast<int>(path), true;
      return false;
    default: return false;
  }
}

// Options that would each be valid alone but together write nothing.
bool ValidCombination(const Options& o) {
  const char* wrong = nullptr;
  if (o.only > o.frames)
    wrong = "--only names a frame after the last one drawn (--frames)";
  else if (o.only && o.pngDir.empty() && o.heatFile.empty())
    wrong = "--only needs --png or --heat-map";
  else if (!o.heatFile.empty() && (o.only ? o.only : o.frames) < 2)
    wrong = "--heat-map needs frame 2 or later";
  if (wrong) std::fprintf(stderr, "grass-capture: %s\n", wrong);
  return !wrong;
}

// getopt_long says what is wrong with an unknown option or a missing value.
Parsed Parse(int argc, char** argv, Options* o) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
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
    if (id == 'V') return Parsed::kVersion;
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
  return ValidCombination(*o) ? Parsed::kRun : Parsed::kUsageError;
}

// Output paths name places from where the tool was started, not from --media.
void ResolveOutputs(Options* o) {
  // Empty paths stay empty, since that is how main and Parse recognise an output that was not
  // asked for.
  for (std::string* path : {&o->pngDir, &o->grassFile, &o->constantsFile, &o->heatFile})
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
}

// What the demo reads from its working directory.
const char* const kDemoInputs[] = {"grass.png", "ground.jpg", "grass.vsh", "grass.psh"};

std::string FrameName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.png", number);
  return name;
}

// Whether path is one of the frames --png writes.
bool IsWrittenFrame(const Options& o, const std::filesystem::path& path) {
  if (o.pngDir.empty() || !SameFile(path.parent_path().string(), o.pngDir)) return false;
  const std::string name = path.filename().string();
  int number = 0;
  if (std::sscanf(name.c_str(), "frame-%9d.png", &number) != 1 || FrameName(number) != name)
    return false;
  return o.only ? number == o.only : number >= 1 && number <= o.frames;
}

// Each output must be a file of its own: not another output, not a frame,
// not one of the demo's inputs (which it would replace before they are read).
bool OutputsApart(const Options& o) {
  const std::pair<const char*, const std::string*> files[] = {
      {"--dump-grass", &o.grassFile}, {"--dump-constants", &o.constantsFile},
      {"--heat-map", &o.heatFile}};
  const std::filesystem::path media = std::filesystem::absolute(o.media);
  for (size_t i = 0; i < std::size(files); ++i) {
    const auto& [option, path] = files[i];
    if (path->empty()) continue;
    std::string clash;
    for (size_t j = i + 1; j < std::size(files); ++j)
      if (!files[j].second->empty() && SameFile(*path, *files[j].second))
        clash = std::string("the same file as ") + files[j].first;
    if (IsWrittenFrame(o, *path)) clash = "one of the frames of --png";
    for (const char* input : kDemoInputs)
      if (SameFile(*path, (media / input).string())) clash = std::string("the demo's ") + input;
    if (!clash.empty()) {
      std::fprintf(stderr, "grass-capture: %s names %s: %s\n", option, clash.c_str(),
                   path->c_str());
      return false;
    }
  }
  return true;
}

// Each count as 32 * log2(1 + n), so 32 is one fragment, 64 three, 128
// fifteen and 255 about 250.
uint32_t HeatLevel(uint16_t n) {
  // No fragments give 0. The cap matters for high counts: 65535 would come to 512 and spill into
  // the neighbouring channel when HeatPicture packs the levels.
  const double level = 32.0 * std::log2(1.0 + n);
  return static_cast<uint32_t>(std::min(255.0, std::round(level)));
}

// Packs the levels as 0xRRGGBB, the layout WriteFramePng reads. A pixel rasterized three times,
// shaded once and kept once becomes 0x402020. The shaded and kept arrays must be at least as long
// as rasterized, whose size sets the loop.
VirtualFrame HeatPicture(const gpu::HeatMap& heat) {
  VirtualFrame f{heat.width, heat.height, std::vector<uint32_t>(heat.rasterized.size())};
  for (size_t i = 0; i < f.pixels.size(); ++i)
    f.pixels[i] = HeatLevel(heat.rasterized[i]) << 16 | HeatLevel(heat.shaded[i]) << 8 |
                  HeatLevel(heat.kept[i]);
  return f;
}

// What the capture writes as the demo presents its frames. A failure is said
// once per output and makes the exit status 1.
class Capture {
 public:
  explicit Capture(const Options& o) : o_(o) {}

  // Everything to be made before the first frame; false when said why.
  bool Prepare();
  void OnPresent(int number, const VirtualFrame& frame);
  // The outputs written whole; false when one was not.
  bool Finish(bool demoSucceeded);

 private:
  void Fail(const std::string& error);
  void HeatMapStep(int number, const VirtualFrame& frame, gpu::Gpu& g);
  void DumpConstants(int number, const d3d8::Device& device);

  const Options& o_;
  OutputFile constants_;
  gpu::HeatMap heat_;
  bool failed_ = false;
};

void Capture::Fail(const std::string& error) {
  std::fprintf(stderr, "grass-capture: %s\n", error.c_str());
  failed_ = true;
}

bool Capture::Prepare() {
  if (chdir(o_.media.c_str()) != 0) {
    std::fprintf(stderr, "grass-capture: cannot enter %s: %s\n", o_.media.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::error_code made;
  if (!o_.pngDir.empty() && (std::filesystem::create_directories(o_.pngDir, made), made)) {
    std::fprintf(stderr, "grass-capture: cannot make %s: %s\n", o_.pngDir.c_str(),
                 made.message().c_str());
    return false;
  }
  if (!o_.constantsFile.empty() && !constants_.Open(o_.constantsFile)) {
    std::fprintf(stderr, "grass-capture: %s\n", constants_.error().c_str());
    return false;
  }
  gpu::SetWorkerThreadCount(o_.threads);
  if (o_.vectorPath >= 0) {
    const auto wanted = static_cast<gpu::VectorPath>(o_.vectorPath);
    if (gpu::SetVectorPath(wanted) != wanted) {
      std::fprintf(stderr, "grass-capture: this processor has no %s\n",
                   gpu::VectorPathName(wanted));
      return false;
    }
  }
  return true;
}

// The heat map counts the frame after the one just presented, and is written
// when the frame asked for is.
void Capture::HeatMapStep(int number, const VirtualFrame& frame, gpu::Gpu& g) {
  const int target = o_.only ? o_.only : o_.frames;
  std::string error;
  if (number == target - 1) {
    heat_.Reset(frame.width, frame.height);
    g.SetHeatMap(&heat_);
  } else if (number == target) {
    g.SetHeatMap(nullptr);
    if (!WriteFramePng(o_.heatFile, HeatPicture(heat_), &error)) Fail(error);
  }
}

void Capture::DumpConstants(int number, const d3d8::Device& device) {
  constants_.Print("frame %d\n", number);
  for (int r = 0; r < shader::kVertexConstantRegisters; ++r) {
    if (!device.vsConstantWrittenThisFrame(r)) continue;
    const float* c = device.state().vsConstants[r];
    constants_.Print("c%d %.9g %.9g %.9g %.9g\n", r, c[0], c[1], c[2], c[3]);
  }
}

void Capture::OnPresent(int number, const VirtualFrame& frame) {
  auto* device = static_cast<d3d8::Device*>(g_pDevice);
  std::string error;
  if (!o_.heatFile.empty() && device) HeatMapStep(number, frame, device->gpu());
  if (number == 1 && !o_.grassFile.empty()) {
    auto* vb = static_cast<d3d8::VertexBuffer*>(g_pGrassVB);
    if (!WriteWholeFile(o_.grassFile, vb ? vb->data() : nullptr, vb ? vb->size() : 0, &error))
      Fail(error);
  }
  if (constants_.stream() && device) DumpConstants(number, *device);
  if (!o_.pngDir.empty() && (o_.only == 0 || o_.only == number) &&
      !WriteFramePng(o_.pngDir + "/" + FrameName(number), frame, &error))
    Fail(error);
}

bool Capture::Finish(bool demoSucceeded) {
  // A run that failed keeps no constants: they would stop short of its frames.
  if (constants_.stream() && demoSucceeded && !constants_.Commit()) Fail(constants_.error());
  return !failed_;
}

// The demo's own WinMain on the virtual host; its exit status.
int RunDemo(const Options& o, Capture* capture) {
  VirtualHost host;
  host.startTick = o.start;
  host.tickStep = o.step;
  host.desktopBits = o.desktopBits;
  host.keepFrames = false;
  // Escape arrives once frame N-1 is shown, so frame N is the last drawn.
  host.KeyDown(o.frames - 1, VK_ESCAPE);
  host.onPresent = [capture](int number, const VirtualFrame& frame) {
    capture->OnPresent(number, frame);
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
  if (PlatformRanOutOfMemory()) {
    std::fprintf(stderr, "grass-capture: memory ran out; what was drawn is incomplete\n");
    return 1;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  switch (Parse(argc, argv, &o)) {
    case Parsed::kHelp: return PrintAndExit("grass-capture", kUsage);
    case Parsed::kVersion: return PrintVersion("grass-capture");
    case Parsed::kUsageError: break;
    case Parsed::kRun:
      ResolveOutputs(&o);
      if (OutputsApart(o)) {
        Capture capture(o);
        if (!capture.Prepare()) return 1;
        const int result = RunDemo(o, &capture);
        return capture.Finish(result == 0) ? result : 1;
      }
  }
  std::fputs("Try 'grass-capture --help' for more information.\n", stderr);
  return 2;
}
