// Small SSE2 helpers for the 16-lane block loops (baseline x86-64), and the
// mark of functions that run at AVX2 width, called only where the draw's plan
// chose it.
#pragma once

#include <emmintrin.h>
// GCC 12's AVX-512 intrinsics start from an undefined vector it then warns
// of where they are inlined (a compiler fault, gone in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstdint>

#define GRASS_AVX2 __attribute__((target("avx2")))

// AVX-512 code is built for x86-64 only (not for WebAssembly, whose SSE2
// emulation stops at 128 bits), and runs only where the draw's plan chose it.
#if defined(__x86_64__)
#define GRASS_HAS_AVX512 1
#define GRASS_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define GRASS_HAS_AVX512 0
#endif

namespace gpu {

// Bit i set where 32-bit lane i of the four rows' masks (all ones or zero) is set.
inline uint32_t LaneBits(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
  return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

// Bit i set where 16-bit lane i of the two masks is set.
inline uint32_t LaneBits16(__m128i lo, __m128i hi) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}

// Set lanes of a 16-lane mask. Without a popcnt instruction in the baseline
// the builtin is a library call; two table lookups are cheaper.
struct ByteBitCounts {
  uint8_t n[256];
  constexpr ByteBitCounts() : n() {
    for (int i = 0; i < 256; ++i) n[i] = static_cast<uint8_t>((i & 1) + n[i >> 1]);
  }
};
inline constexpr ByteBitCounts kBitCounts;

inline int PopCount(uint32_t m) { return kBitCounts.n[m & 0xFF] + kBitCounts.n[(m >> 8) & 0xFF]; }

// All-ones 32-bit lanes where bits 0..3 of four are set.
inline __m128i RowMask(uint32_t four) {
  const __m128i bits = _mm_set_epi32(8, 4, 2, 1);
  const __m128i m = _mm_set1_epi32(static_cast<int>(four));
  return _mm_cmpeq_epi32(_mm_and_si128(m, bits), bits);
}

// Clamp to [0, 1] with NaN going to 0, as x > 0 ? (x < 1 ? x : 1) : 0.
inline __m128 Clamp01Lanes(__m128 x) {
  return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

GRASS_AVX2 inline __m256 Clamp01LanesWide(__m256 x) {
  return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// Values in [0, 1] to the nearest of levels + 1 steps, NaN landing on 0.
inline __m128i QuantizeUnitLanes(__m128 x, __m128 levels) {
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(Clamp01Lanes(x), levels), _mm_set1_ps(0.5f)));
}
GRASS_AVX2 inline __m256i QuantizeUnitLanesWide(__m256 x, __m256 levels) {
  return _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(Clamp01LanesWide(x), levels), _mm256_set1_ps(0.5f)));
}

#if GRASS_HAS_AVX512
// Clamp01LanesWide and QuantizeUnitLanesWide at 16 lanes.
GRASS_AVX512 inline __m512 Clamp01Lanes16(__m512 x) {
  return _mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}
GRASS_AVX512 inline __m512i QuantizeUnitLanes16(__m512 x, __m512 levels) {
  return _mm512_cvttps_epi32(
      _mm512_add_ps(_mm512_mul_ps(Clamp01Lanes16(x), levels), _mm512_set1_ps(0.5f)));
}
#endif

// Eight floats as two loads of four. The lane arrays are mostly written
// four lanes at a time, and a load spanning two stores waits for both to
// reach the cache instead of taking their values on the way.
GRASS_AVX2 inline __m256 LoadHalvesWide(const float* p) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4), 1);
}

// Unsigned 16-bit maxima lane by lane, through the signed ones with the top
// bits flipped (SSE2 has no unsigned 16-bit maximum).
inline __m128i MaxU16(__m128i a, __m128i b) {
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  return _mm_xor_si128(_mm_max_epi16(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip)), flip);
}

// The greatest of eight unsigned 16-bit lanes.
inline uint16_t GreatestU16(__m128i m) {
  m = MaxU16(m, _mm_srli_si128(m, 8));
  m = MaxU16(m, _mm_srli_si128(m, 4));
  m = MaxU16(m, _mm_srli_si128(m, 2));
  return static_cast<uint16_t>(_mm_cvtsi128_si32(m));
}

// The least and the greatest of four lanes.
inline float LeastLane(__m128 m) {
  m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1))));
}
inline float MostLane(__m128 m) {
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1))));
}

}  // namespace gpu
