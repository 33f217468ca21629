// The SDL host in a real window on an X server: frames go to a presenter
// thread, so these check what the window shows and what input arrives while
// frames are being handed over.
#include "platform/win32/sdl_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

constexpr int kWidth = 61, kHeight = 37;
constexpr int kPitchPixels = 64;  // rows wider than the frame, as the device's are

class SdlHostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_.HasDisplay()) GTEST_SKIP() << "no display";
    window_ = host_.CreateNativeWindow("host test", 10, 10, kWidth, kHeight, false);
    ASSERT_NE(window_, nullptr);
    host_.ShowNativeWindow(window_, true);
  }
  void TearDown() override {
    if (window_) host_.DestroyNativeWindow(window_);
  }

  void Present(const std::vector<uint32_t>& frame) {
    host_.Present(window_, frame.data(), kWidth, kHeight, kPitchPixels * 4);
  }

  // The window surface as X8R8G8B8, row after row. Any call of the host
  // that makes SDL calls waits for the presenter first, so the surface is
  // read only once the frames handed over are on it.
  std::vector<uint32_t> Shown() {
    int w = 0, h = 0;
    host_.DesktopSize(&w, &h);
    SDL_Window* sdlWindow = nullptr;
    for (Uint32 id = 1; id < 64 && !sdlWindow; ++id) sdlWindow = SDL_GetWindowFromID(id);
    SDL_Surface* surface = sdlWindow ? SDL_GetWindowSurface(sdlWindow) : nullptr;
    SDL_Surface* rgb = surface ? SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB888, 0)
                               : nullptr;
    std::vector<uint32_t> pixels;
    if (!rgb) return pixels;
    for (int y = 0; y < rgb->h; ++y)
      for (int x = 0; x < rgb->w; ++x)
        pixels.push_back(static_cast<const uint32_t*>(rgb->pixels)[y * rgb->pitch / 4 + x] &
                         0xffffff);
    SDL_FreeSurface(rgb);
    return pixels;
  }

  SdlHost host_;
  HostWindow* window_ = nullptr;
};

// The caller draws over its buffer as soon as Present returns; the window
// still shows the frame as it was when handed over, every row of it.
TEST_F(SdlHostWindow, ShowsEachFrameAsHandedOverWhateverTheCallerDrawsNext) {
  std::vector<uint32_t> frame(static_cast<size_t>(kPitchPixels) * kHeight);
  for (uint32_t colour : {0xff0000u, 0x00ff00u, 0x0000ffu, 0x808040u}) {
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = i % kPitchPixels < kWidth ? colour : 0x00ffffu;  // the padding is not shown
    Present(frame);
    std::fill(frame.begin(), frame.end(), 0xff00ffu);
    EXPECT_EQ(Shown(), std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight, colour))
        << std::hex << colour;
  }
}

// Keys come through in order while every frame is handed to the presenter
// just before the events are polled.
TEST_F(SdlHostWindow, DeliversEveryKeyInOrderWhileFramesAreShown) {
  const SDL_Keycode keys[] = {SDLK_a, SDLK_ESCAPE, SDLK_b, SDLK_SPACE};
  const int expected[] = {'A', VK_ESCAPE, 'B', VK_SPACE};
  for (SDL_Keycode key : keys) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  std::vector<uint32_t> frame(static_cast<size_t>(kPitchPixels) * kHeight, 0x203040u);
  std::vector<int> seen;
  for (int i = 0; i < 200 && seen.size() < std::size(expected); ++i) {
    Present(frame);
    HostEvent event;
    while (host_.PollEvent(&event))
      if (event.type == HostEvent::kKeyDown) seen.push_back(event.virtualKey);
  }
  EXPECT_EQ(seen, std::vector<int>(std::begin(expected), std::end(expected)));
}

// A message another connection sent to the window as it was destroyed is
// refused after SDL has quit (as SDL's own wake-up, sent on a connection of
// its own, can be): the program goes on, and can end with 0.
TEST(SdlHostQuit, OutlivesARefusalThatArrivesAfterSdlQuits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto host = std::make_unique<SdlHost>();
        Display* other = XOpenDisplay(nullptr);
        if (!host->HasDisplay() || !other) std::exit(0);  // nothing to show it on
        HostWindow* window = host->CreateNativeWindow("quit test", 10, 10, kWidth, kHeight, false);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!window || !SDL_GetWindowWMInfo(SDL_GetWindowFromID(1), &info) ||
            info.subsystem != SDL_SYSWM_X11)
          std::exit(0);
        const Window id = info.info.x11.window;
        host->DestroyNativeWindow(window);
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = id;
        message.xclient.format = 32;
        XSendEvent(other, id, False, NoEventMask, &message);
        XFlush(other);
        host.reset();
        XSync(other, False);  // the refusal is read here
        XCloseDisplay(other);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
