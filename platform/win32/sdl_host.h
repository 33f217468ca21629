// The real host: native windows, input and presentation through SDL2.
#pragma once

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
  void Present(HostWindow* window, const uint32_t* pixels, int width, int height,
               int pitchBytes) override;
  int ShowMessageBox(const char* text, const char* caption, UINT type) override;
  DWORD TickCount() override;

 private:
  void CountFrame();

  bool reportFps_ = false;
  int framesCounted_ = 0;
  DWORD fpsWindowStart_ = 0;
  bool videoTried_ = false;
  bool videoReady_ = false;
  bool presentFailed_ = false;
};
