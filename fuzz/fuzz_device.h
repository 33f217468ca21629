// The device every run of a target works on: the virtual host's, made once
// with a single GPU worker and a small back buffer (text drawn past it is
// clipped, as in any window; fewer pixels mean more runs a second), and
// closed at exit, so the leak check at the end sees only what the runs left.
#pragma once

#include <cstdlib>

#include "platform/gpu/gpu.h"
#include "tests/virtual_device.h"

inline IDirect3DDevice8* FuzzDevice() {
  // The window state is made first so that it outlives the device at exit.
  static Win32Host* before = Win32GetHost();
  (void)before;
  static VirtualDevice vd;
  static bool open = (gpu::SetWorkerThreadCount(1), vd.Open(32, 128, 64));
  if (!open) std::abort();
  return vd.device;
}
