// wsprintfA: the integer, character and string conversions of the real one,
// with its 1024-character limit on the output. No floating point, and no
// allocation: a frame's text is formatted even with memory used up.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <windows.h>

namespace {

constexpr size_t kLimit = 1024;  // characters written, terminator included
// Widths and precisions beyond this pad past the limit all the same.
constexpr long kMaxField = 4 * kLimit;

// The text so far, cut at the limit.
struct Output {
  char text[kLimit];
  size_t size = 0;
  bool full() const { return size >= kLimit - 1; }
  void Append(const char* s, size_t n) {
    n = n < kLimit - 1 - size ? n : kLimit - 1 - size;
    std::memcpy(text + size, s, n);
    size += n;
  }
};

// A run of decimal digits, clamped to kMaxField.
long ParseNumber(const char*& p) {
  long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    if (n > kMaxField) n = kMaxField;
  }
  return n;
}

// The flags, width and precision of %[-][#][0][width][.precision][l|h]type,
// as a printf conversion without its type; p is left on the type.
void ParseFlags(const char*& p, char (&conversion)[48]) {
  char flags[4] = {};
  size_t f = 0;
  for (; *p == '-' || *p == '#' || *p == '0'; ++p)
    if (f < 3 && !std::strchr(flags, *p)) flags[f++] = *p;
  const bool hasWidth = *p >= '0' && *p <= '9';
  const long width = ParseNumber(p);
  long precision = -1;
  if (*p == '.') {
    ++p;
    precision = ParseNumber(p);
  }
  if (*p == 'l' || *p == 'h') ++p;  // long and int are both 32 bits on the real platform
  int n = std::snprintf(conversion, sizeof conversion, "%%%s", flags);
  if (hasWidth) n += std::snprintf(conversion + n, sizeof conversion - n, "%ld", width);
  if (precision >= 0) std::snprintf(conversion + n, sizeof conversion - n, ".%ld", precision);
}

// One conversion of the given type, its argument taken from args.
void Convert(char type, const char* conversion, va_list* args, Output* out) {
  char format[52];
  char piece[kLimit + 1];
  std::snprintf(format, sizeof format, "%s%c", conversion, type == 'i' ? 'd' : type);
  int n = 0;
  switch (type) {
    case 'd':
    case 'i':
    case 'c': n = std::snprintf(piece, sizeof piece, format, va_arg(*args, int)); break;
    case 'u':
    case 'x':
    case 'X': n = std::snprintf(piece, sizeof piece, format, va_arg(*args, unsigned int)); break;
    case 's': {
      const char* text = va_arg(*args, const char*);
      n = std::snprintf(piece, sizeof piece, format, text ? text : "(null)");
      break;
    }
    default:  // %% and unknown conversions are copied as they stand
      return out->Append(&type, 1);
  }
  if (n > 0) out->Append(piece, std::strlen(piece));
}

}  // namespace

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  if (!out || !format) return 0;
  Output result;
  va_list args;
  va_start(args, format);
  for (const char* p = format; *p && !result.full(); ++p) {
    if (*p != '%') {
      result.Append(p, 1);
      continue;
    }
    ++p;
    char conversion[48];
    ParseFlags(p, conversion);
    if (!*p) break;
    Convert(*p, conversion, &args, &result);
  }
  va_end(args);
  std::memcpy(out, result.text, result.size);
  out[result.size] = '\0';
  return static_cast<int>(result.size);
}
