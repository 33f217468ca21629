// The real host: native windows, input and presentation through SDL2.
#pragma once

#include <SDL.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host.h"

class SdlHost final : public Win32Host {
 public:
  SdlHost();
  ~SdlHost() override;

  bool HasDisplay() override;
  int DesktopBitsPerPixel() override;
  void DesktopSize(int* width, int* height) override;
  HostWindow* CreateNativeWindow(const char* title, int clientX, int clientY, int clientW,
                                 int clientH, bool resizable) override;
  void DestroyNativeWindow(HostWindow* window) override;
  void ShowNativeWindow(HostWindow* window, bool show) override;
  bool PollEvent(HostEvent* event) override;
  void WaitForEvent(int timeoutMs) override;
  void Present(HostWindow* window, const uint32_t* pixels, int width, int height,
               int pitchBytes) override;
  int ShowMessageBox(const char* text, const char* caption, UINT type) override;
  DWORD TickCount() override;

 private:
  // SDL's video calls are made by one thread at a time: the program's, or
  // the presenter's while it shows a frame it was handed. The program's
  // thread holds the returned lock for its calls; the presenter is idle then.
  std::unique_lock<std::mutex> AcquireVideo();
  bool StartPresenter();
  void StopPresenter();
  void PresenterLoop();
  void HandOver(HostWindow* window, const uint32_t* pixels, int width, int height,
                int pitchBytes);
  void ShowFrame(HostWindow* window, const uint32_t* pixels, int width, int height,
                 int pitchBytes);
  bool Translate(const SDL_Event& e, HostEvent* out, bool mayPlace);
  void KeepSurfaceSize(SDL_Window* window, int* width, int* height);
  void PlaceWhenAsked();
  void CountFrame();

  bool reportFps_ = false;
  int framesCounted_ = 0;
  DWORD fpsWindowStart_ = 0;
  bool videoTried_ = false;
  bool videoReady_ = false;
  bool presentFailed_ = false;
  bool sizeRefused_ = false;

  // Where the window surface is plain shared memory (X11), frames are shown
  // by a presenter thread while the next one is drawn. Elsewhere (Wayland's
  // surface is a GL texture, bound to one thread) they are shown in Present.
  bool overlapPresent_ = false;
  bool presenterFailed_ = false;
  std::thread presenter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool handedOver_ = false;  // a frame is in spare_ and not yet shown
  bool stopping_ = false;
  HostWindows windows_;
  HostWindow* spareWindow_ = nullptr;
  int spareWidth_ = 0, spareHeight_ = 0;
  std::vector<uint32_t> spare_;  // X8R8G8B8, tightly packed
  // A window whose frame extents may have become known while events could
  // only be read, not acted on (the presenter was busy).
  Uint32 placeWindowId_ = 0;
};
