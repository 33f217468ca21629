// The overlay's font description and its text as the first second shows it.
#pragma once

#include <windows.h>

#include <cstring>

inline constexpr char kDemoText[] = " Press Escape to Exit\n Frames Per Second: 0";

inline LOGFONTA DemoFont() {
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = 16;
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::strcpy(lf.lfFaceName, "Arial");
  return lf;
}
