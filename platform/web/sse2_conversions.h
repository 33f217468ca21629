// Emscripten's SSE2 header converts floats to integers one lane at a time,
// through lrint. These take WebAssembly's SIMD conversions instead, with the
// x86 results throughout: truncated (or rounded to nearest even) in range,
// and 0x80000000 for NaN and anything beyond. Included ahead of the GPU's
// sources in the web build only, after the header they replace.
#pragma once

#include <emmintrin.h>
#include <wasm_simd128.h>

inline __m128i GrassTruncateLanes(__m128 x) {
  const v128_t inRange = wasm_f32x4_lt(wasm_f32x4_abs(x), wasm_f32x4_splat(2147483648.0f));
  return wasm_v128_bitselect(wasm_i32x4_trunc_sat_f32x4(x), wasm_i32x4_splat(INT32_MIN), inRange);
}

#define _mm_cvttps_epi32(x) GrassTruncateLanes(x)
#define _mm_cvtps_epi32(x) GrassTruncateLanes(wasm_f32x4_nearest(x))
