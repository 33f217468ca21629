// The web build's float-to-integer lane conversions against what x86 gives:
// run under node by tests/web/run.sh. Exits non-zero on a difference.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/web/sse2_conversions.h"

namespace {

struct Case {
  float in;
  int32_t truncated, rounded;  // _mm_cvttps_epi32, _mm_cvtps_epi32
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const Case kCases[] = {
    {0.0f, 0, 0},          {-0.0f, 0, 0},           {1.5f, 1, 2},
    {2.5f, 2, 2},          {-1.5f, -1, -2},         {-2.5f, -2, -2},
    {0.49999997f, 0, 0},   {255.996f, 255, 256},    {-0.5f, 0, 0},
    {2147483520.0f, 2147483520, 2147483520},        {-2147483648.0f, INT32_MIN, INT32_MIN},
    {2147483648.0f, INT32_MIN, INT32_MIN},          {-2147483904.0f, INT32_MIN, INT32_MIN},
    {kInf, INT32_MIN, INT32_MIN},                   {-kInf, INT32_MIN, INT32_MIN},
    {kNaN, INT32_MIN, INT32_MIN},
};

}  // namespace

int main() {
  int failures = 0;
  for (const Case& c : kCases) {
    // Each case in a different lane, so a lane mixed up shows too.
    for (int lane = 0; lane < 4; ++lane) {
      float in[4] = {7.0f, 7.0f, 7.0f, 7.0f};
      in[lane] = c.in;
      int32_t t[4], r[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_cvttps_epi32(_mm_loadu_ps(in)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_cvtps_epi32(_mm_loadu_ps(in)));
      for (int i = 0; i < 4; ++i) {
        const int32_t wantT = i == lane ? c.truncated : 7, wantR = i == lane ? c.rounded : 7;
        if (t[i] != wantT || r[i] != wantR) {
          std::printf("%g in lane %d: lane %d truncated %d (x86: %d), rounded %d (x86: %d)\n",
                      static_cast<double>(c.in), lane, i, t[i], wantT, r[i], wantR);
          ++failures;
        }
      }
    }
  }
  std::printf("%s\n", failures ? "FAILED" : "float-to-integer lanes as on x86");
  return failures ? 1 : 0;
}
