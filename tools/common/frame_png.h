// Frames written as 8-bit RGB PNG files, for the tools and benchmarks that
// keep pictures.
#pragma once

#include <string>

#include "platform/win32/virtual_host.h"

// False when the file cannot be written.
bool WriteFramePng(const std::string& path, const VirtualFrame& frame);
