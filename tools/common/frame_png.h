// Frames written as 8-bit RGB PNG files, for the tools and benchmarks that
// keep pictures.
#pragma once

#include <string>

#include "platform/win32/virtual_host.h"

// False with *error set ("cannot write PATH: REASON") when the file cannot be
// written; nothing is left under path then.
bool WriteFramePng(const std::string& path, const VirtualFrame& frame, std::string* error);
