// A host without a display, for tests and tools: a scripted clock, scripted
// input, and every presented frame and message box kept for inspection.
//
// The clock reads start + step * (frames presented so far), so every call of
// GetTickCount within one frame sees the same tick. Scripted events are
// delivered once the given number of frames has been presented.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host.h"

struct VirtualFrame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // X8R8G8B8, tightly packed
};

struct VirtualMessageBox {
  std::string text;
  std::string caption;
  UINT type = 0;
  int framesPresentedBefore = 0;
  bool windowVisible = false;  // whether any window was showing at the time
};

class VirtualHost final : public Win32Host {
 public:
  VirtualHost();
  ~VirtualHost() override;  // where its windows' type is complete

  struct ScriptedEvent {
    int afterFrames;  // delivered once this many frames have been presented
    HostEvent event;
  };

  bool display = true;
  int desktopBits = 32;
  DWORD startTick = 0;
  DWORD tickStep = 10;
  bool keepFrames = true;
  // Called for every presented frame, before it is kept (frame number from 1).
  std::function<void(int frameNumber, const VirtualFrame&)> onPresent;

  void Schedule(int afterFrames, HostEvent event) { script_.push_back({afterFrames, event}); }
  void KeyDown(int afterFrames, int vk) { Schedule(afterFrames, Key(HostEvent::kKeyDown, vk)); }
  void KeyUp(int afterFrames, int vk) { Schedule(afterFrames, Key(HostEvent::kKeyUp, vk)); }
  void CloseRequest(int afterFrames) { Schedule(afterFrames, {HostEvent::kCloseRequest}); }
  void FocusLost(int afterFrames) { Schedule(afterFrames, {HostEvent::kFocusLost}); }
  void Hidden(int afterFrames) { Schedule(afterFrames, {HostEvent::kHidden}); }
  void Shown(int afterFrames) { Schedule(afterFrames, {HostEvent::kShown}); }

  int framesPresented() const { return framesPresented_; }
  const std::vector<VirtualFrame>& frames() const { return frames_; }
  const std::vector<VirtualMessageBox>& messageBoxes() const { return boxes_; }
  bool windowVisible() const { return windowVisible_; }
  int liveWindows() const { return static_cast<int>(windows_.size()); }
  int waits() const { return waits_; }

  bool HasDisplay() override { return display; }
  int DesktopBitsPerPixel() override { return desktopBits; }
  void DesktopSize(int* width, int* height) override {
    *width = 1920;
    *height = 1080;
  }
  HostWindow* CreateNativeWindow(const char* title, int clientX, int clientY, int clientW,
                                 int clientH, bool resizable) override;
  void DestroyNativeWindow(HostWindow* window) override;
  void ShowNativeWindow(HostWindow* window, bool show) override;
  bool PollEvent(HostEvent* event) override;
  // Nothing happens but what is scripted: waiting delivers the next scripted
  // event at once, however many frames it was meant to wait for.
  void WaitForEvent(int timeoutMs) override;
  void Present(HostWindow* window, const uint32_t* pixels, int width, int height,
               int pitchBytes) override;
  int ShowMessageBox(const char* text, const char* caption, UINT type) override;
  DWORD TickCount() override { return startTick + tickStep * static_cast<DWORD>(framesPresented_); }

 private:
  static HostEvent Key(HostEvent::Type type, int vk) {
    HostEvent e{type};
    e.virtualKey = vk;
    return e;
  }

  std::vector<ScriptedEvent> script_;
  size_t nextEvent_ = 0;
  bool sorted_ = false;
  int framesPresented_ = 0;
  std::vector<VirtualFrame> frames_;
  std::vector<VirtualMessageBox> boxes_;
  bool windowVisible_ = false;
  int waits_ = 0;
  bool released_ = false;  // the next scripted event is due: a wait ended on it
  HostWindows windows_;
};
