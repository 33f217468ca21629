// wsprintfA: the integer, character and string conversions of the real one,
// with its 1024-character limit on the output. No floating point.
#include <cstdarg>
#include <cstdio>
#include <string>

#include <windows.h>

namespace {
constexpr size_t kLimit = 1024;  // characters written, terminator included
}

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  if (!out || !format) return 0;
  std::string result;
  va_list args;
  va_start(args, format);
  for (const char* p = format; *p && result.size() < kLimit; ++p) {
    if (*p != '%') {
      result += *p;
      continue;
    }
    // %[-][#][0][width][.precision][l|h]type
    std::string conversion = "%";
    ++p;
    while (*p == '-' || *p == '#' || *p == '0') conversion += *p++;
    while (*p >= '0' && *p <= '9') conversion += *p++;
    if (*p == '.') {
      conversion += *p++;
      while (*p >= '0' && *p <= '9') conversion += *p++;
    }
    bool isLong = false;
    if (*p == 'l' || *p == 'h') isLong = *p++ == 'l';
    (void)isLong;  // long and int are both 32 bits on the real platform
    char type = *p;
    if (!type) break;
    char piece[kLimit + 1];
    piece[0] = 0;
    switch (type) {
      case 'd':
      case 'i':
        std::snprintf(piece, sizeof piece, (conversion + "d").c_str(), va_arg(args, int));
        break;
      case 'u':
      case 'x':
      case 'X':
        std::snprintf(piece, sizeof piece, (conversion + type).c_str(), va_arg(args, unsigned int));
        break;
      case 'c':
        std::snprintf(piece, sizeof piece, (conversion + "c").c_str(), va_arg(args, int));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        std::snprintf(piece, sizeof piece, (conversion + "s").c_str(), s ? s : "(null)");
        break;
      }
      case '%':
        piece[0] = '%';
        piece[1] = 0;
        break;
      default:  // unknown conversions are copied as they stand
        piece[0] = type;
        piece[1] = 0;
        break;
    }
    result += piece;
  }
  va_end(args);
  if (result.size() > kLimit - 1) result.resize(kLimit - 1);
  std::memcpy(out, result.c_str(), result.size() + 1);
  return static_cast<int>(result.size());
}
