/*
 * Plays the window system from memory: events come from a script, and frames go to a callback or a
 * list. The count of presented frames serves as the clock: Present advances it, PollEvent compares
 * events against it, and message boxes record it.
 */
#include "virtual_host.h"

#include <algorithm>
#include <cstring>

struct HostWindow {
  bool visible = false;
};

VirtualHost::VirtualHost() = default;
VirtualHost::~VirtualHost() = default;

HostWindow* VirtualHost::CreateNativeWindow(const char*, int, int, int, int, bool) {
  if (!display) return nullptr;
  windows_.push_back(std::make_unique<HostWindow>());
  return windows_.back().get();
}

void VirtualHost::DestroyNativeWindow(HostWindow* window) {
  if (!window) return;
  if (window->visible) windowVisible_ = false;
  ForgetWindow(&windows_, window);
}

void VirtualHost::ShowNativeWindow(HostWindow* window, bool show) {
  window->visible = show;
  windowVisible_ = show;
}

bool VirtualHost::PollEvent(HostEvent* event) {
  if (!sorted_) {
    // Stable, so events with equal afterFrames keep their script order.
    std::stable_sort(script_.begin(), script_.end(),
                     [](const ScriptedEvent& a, const ScriptedEvent& b) {
                       return a.afterFrames < b.afterFrames;
                     });
    sorted_ = true;
  }
  if (nextEvent_ < script_.size() &&
      (released_ || script_[nextEvent_].afterFrames <= framesPresented_)) {
    *event = script_[nextEvent_++].event;
    released_ = false;
    return true;
  }
  return false;
}

void VirtualHost::WaitForEvent(int) {
  waits_++;
  // A wait presents no frames, so it lets one event through early: at frame 3, an event due after
  // 10 is delivered by the next poll, which clears the flag.
  released_ = true;
}

void VirtualHost::Present(HostWindow*, const uint32_t* pixels, int width, int height,
                          int pitchBytes) {
  framesPresented_++;
  if (!keepFrames && !onPresent) return;
  VirtualFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(static_cast<size_t>(width) * height);
  // Row by row, because the source pitch may exceed width * 4; the copy is tightly packed.
  for (int y = 0; y < height; ++y)
    std::memcpy(&frame.pixels[static_cast<size_t>(y) * width],
                reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * pitchBytes,
                static_cast<size_t>(width) * 4);
  // The callback must run before the move empties the frame.
  if (onPresent) onPresent(framesPresented_, frame);
  if (keepFrames) frames_.push_back(std::move(frame));
}

int VirtualHost::ShowMessageBox(const char* text, const char* caption, UINT type) {
  boxes_.push_back({text, caption, type, framesPresented_, windowVisible_});
  return IDOK;
}
