// wsprintfA: the integer, character and string conversions of the real one,
// with its 1024-character limit on the output. No floating point.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

constexpr size_t kLimit = 1024;  // characters written, terminator included

// The flags, width and precision of %[-][#][0][width][.precision][l|h]type,
// as a printf conversion without its type; p is left on the type.
std::string ParseFlags(const char*& p) {
  std::string flags = "%";
  while (*p == '-' || *p == '#' || *p == '0') flags += *p++;
  while (*p >= '0' && *p <= '9') flags += *p++;
  if (*p == '.') {
    flags += *p++;
    while (*p >= '0' && *p <= '9') flags += *p++;
  }
  if (*p == 'l' || *p == 'h') ++p;  // long and int are both 32 bits on the real platform
  return flags;
}

// One conversion of the given type, its argument taken from args.
std::string Convert(char type, const std::string& flags, va_list* args) {
  char piece[kLimit + 1];
  switch (type) {
    case 'd':
    case 'i':
      std::snprintf(piece, sizeof piece, (flags + "d").c_str(), va_arg(*args, int));
      return piece;
    case 'u':
    case 'x':
    case 'X':
      std::snprintf(piece, sizeof piece, (flags + type).c_str(), va_arg(*args, unsigned int));
      return piece;
    case 'c':
      std::snprintf(piece, sizeof piece, (flags + "c").c_str(), va_arg(*args, int));
      return piece;
    case 's': {
      const char* text = va_arg(*args, const char*);
      std::snprintf(piece, sizeof piece, (flags + "s").c_str(), text ? text : "(null)");
      return piece;
    }
    default:  // %% and unknown conversions are copied as they stand
      return std::string(1, type);
  }
}

}  // namespace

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
    ++p;
    const std::string flags = ParseFlags(p);
    if (!*p) break;
    result += Convert(*p, flags, &args);
  }
  va_end(args);
  if (result.size() > kLimit - 1) result.resize(kLimit - 1);
  std::memcpy(out, result.c_str(), result.size() + 1);
  return static_cast<int>(result.size());
}
