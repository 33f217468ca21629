// WebAssembly has no 256-bit vectors, so the GPU's AVX2 path is never chosen
// there (its processor check answers no). Its functions still have to
// compile: this header gives them the types and the intrinsics' names, each
// trapping should it ever be reached. Included ahead of the GPU's sources in
// the web build only.
#pragma once

#include <emmintrin.h>

// Lets code written with 256-bit intrinsics compile for a target that lacks them, without
// emulating any of the arithmetic. Compiler vector extensions supply the three 32-byte types, and
// one macro stamps out a trapping function template for each intrinsic name. The compare
// predicates become plain constants, and the processor check is replaced by 0, so a branch that
// tests it takes its other path. All of this works by name, so it has to come before the code that
// uses those names.
typedef float __m256 __attribute__((__vector_size__(32), __aligned__(32)));
typedef double __m256d __attribute__((__vector_size__(32), __aligned__(32)));
// Four 64-bit lanes, but the 8, 16 and 32-bit integer stubs use this type too: lane width is part
// of an intrinsic's name, not of its type. The explicit 32-byte alignment carries over to
// structures and arrays that hold these vectors.
typedef long long __m256i __attribute__((__vector_size__(32), __aligned__(32)));

// The parameter pack accepts any number and mix of arguments, from none for a setzero to the long
// setr lists, so only the return type has to be spelled out. Immediate operands arrive as ordinary
// arguments. Because the body traps and the function is noreturn, it needs no return statement
// even where the type is not void. Being templates, the stubs can be defined in a header that
// several sources include.
#define GRASS_NO_AVX2(type, name)                      \
  template <class... Args>                             \
  [[noreturn]] inline type name(Args...) { __builtin_trap(); }
// Each return type has to fit how callers use the result, since calls are nested and assigned:
// casts and extracts to the low half give 128-bit types, movemask and testz give int, and stores
// give void. An intrinsic that is not listed here fails to compile in code that uses it, so a new
// one needs its own line before the #undef.
GRASS_NO_AVX2(__m256i, _mm256_add_epi16)
GRASS_NO_AVX2(__m256i, _mm256_add_epi32)
GRASS_NO_AVX2(__m256d, _mm256_add_pd)
GRASS_NO_AVX2(__m256, _mm256_add_ps)
GRASS_NO_AVX2(__m256d, _mm256_and_pd)
GRASS_NO_AVX2(__m256i, _mm256_and_si256)
GRASS_NO_AVX2(__m256d, _mm256_andnot_pd)
GRASS_NO_AVX2(__m256i, _mm256_andnot_si256)
GRASS_NO_AVX2(__m256i, _mm256_blendv_epi8)
GRASS_NO_AVX2(__m256, _mm256_blendv_ps)
GRASS_NO_AVX2(__m128d, _mm256_castpd256_pd128)
GRASS_NO_AVX2(__m256, _mm256_castps128_ps256)
GRASS_NO_AVX2(__m128, _mm256_castps256_ps128)
GRASS_NO_AVX2(__m256i, _mm256_castps_si256)
GRASS_NO_AVX2(__m256d, _mm256_castsi256_pd)
GRASS_NO_AVX2(__m256, _mm256_castsi256_ps)
GRASS_NO_AVX2(__m128i, _mm256_castsi256_si128)
GRASS_NO_AVX2(__m256d, _mm256_cmp_pd)
GRASS_NO_AVX2(__m256i, _mm256_cmpeq_epi16)
GRASS_NO_AVX2(__m256i, _mm256_cmpeq_epi32)
GRASS_NO_AVX2(__m256i, _mm256_cmpeq_epi8)
GRASS_NO_AVX2(__m256i, _mm256_cmpgt_epi16)
GRASS_NO_AVX2(__m256i, _mm256_cmpgt_epi32)
GRASS_NO_AVX2(__m256i, _mm256_cvtepi32_epi64)
GRASS_NO_AVX2(__m256d, _mm256_cvtepi32_pd)
GRASS_NO_AVX2(__m256, _mm256_cvtepi32_ps)
GRASS_NO_AVX2(__m128, _mm256_cvtpd_ps)
GRASS_NO_AVX2(__m256d, _mm256_cvtps_pd)
GRASS_NO_AVX2(__m256i, _mm256_cvttps_epi32)
GRASS_NO_AVX2(__m256d, _mm256_div_pd)
GRASS_NO_AVX2(__m256, _mm256_div_ps)
GRASS_NO_AVX2(__m128d, _mm256_extractf128_pd)
GRASS_NO_AVX2(__m128, _mm256_extractf128_ps)
GRASS_NO_AVX2(__m128i, _mm256_extracti128_si256)
GRASS_NO_AVX2(__m256, _mm256_floor_ps)
GRASS_NO_AVX2(__m256i, _mm256_i32gather_epi32)
GRASS_NO_AVX2(__m256i, _mm256_i32gather_epi64)
GRASS_NO_AVX2(__m256, _mm256_insertf128_ps)
GRASS_NO_AVX2(__m256, _mm256_loadu_ps)
GRASS_NO_AVX2(__m256i, _mm256_loadu_si256)
GRASS_NO_AVX2(__m256i, _mm256_madd_epi16)
GRASS_NO_AVX2(__m256d, _mm256_max_pd)
GRASS_NO_AVX2(__m256, _mm256_max_ps)
GRASS_NO_AVX2(__m256i, _mm256_min_epu16)
GRASS_NO_AVX2(__m256d, _mm256_min_pd)
GRASS_NO_AVX2(__m256, _mm256_min_ps)
GRASS_NO_AVX2(int, _mm256_movemask_epi8)
GRASS_NO_AVX2(int, _mm256_movemask_pd)
GRASS_NO_AVX2(int, _mm256_movemask_ps)
GRASS_NO_AVX2(__m256d, _mm256_mul_pd)
GRASS_NO_AVX2(__m256, _mm256_mul_ps)
GRASS_NO_AVX2(__m256i, _mm256_mulhi_epu16)
GRASS_NO_AVX2(__m256i, _mm256_mullo_epi16)
GRASS_NO_AVX2(__m256i, _mm256_mullo_epi32)
GRASS_NO_AVX2(__m256i, _mm256_or_si256)
GRASS_NO_AVX2(__m256i, _mm256_packs_epi16)
GRASS_NO_AVX2(__m256i, _mm256_packus_epi32)
GRASS_NO_AVX2(__m256i, _mm256_permute4x64_epi64)
GRASS_NO_AVX2(__m256i, _mm256_set1_epi16)
GRASS_NO_AVX2(__m256i, _mm256_set1_epi32)
GRASS_NO_AVX2(__m256i, _mm256_set1_epi64x)
GRASS_NO_AVX2(__m256d, _mm256_set1_pd)
GRASS_NO_AVX2(__m256, _mm256_set1_ps)
GRASS_NO_AVX2(__m256d, _mm256_set_m128d)
GRASS_NO_AVX2(__m256i, _mm256_set_m128i)
GRASS_NO_AVX2(__m256i, _mm256_setr_epi16)
GRASS_NO_AVX2(__m256i, _mm256_setr_epi32)
GRASS_NO_AVX2(__m256i, _mm256_setr_epi64x)
GRASS_NO_AVX2(__m256i, _mm256_setr_epi8)
GRASS_NO_AVX2(__m256, _mm256_setr_m128)
GRASS_NO_AVX2(__m256i, _mm256_setr_m128i)
GRASS_NO_AVX2(__m256, _mm256_setzero_ps)
GRASS_NO_AVX2(__m256i, _mm256_setzero_si256)
GRASS_NO_AVX2(__m256i, _mm256_shuffle_epi8)
GRASS_NO_AVX2(__m256, _mm256_shuffle_ps)
GRASS_NO_AVX2(__m256i, _mm256_sll_epi32)
GRASS_NO_AVX2(__m256i, _mm256_slli_epi32)
GRASS_NO_AVX2(__m256i, _mm256_srli_epi32)
GRASS_NO_AVX2(__m256i, _mm256_srlv_epi32)
GRASS_NO_AVX2(void, _mm256_store_si256)
GRASS_NO_AVX2(void, _mm256_storeu_ps)
GRASS_NO_AVX2(void, _mm256_storeu_si256)
GRASS_NO_AVX2(__m256i, _mm256_sub_epi16)
GRASS_NO_AVX2(__m256i, _mm256_sub_epi32)
GRASS_NO_AVX2(__m256d, _mm256_sub_pd)
GRASS_NO_AVX2(__m256, _mm256_sub_ps)
GRASS_NO_AVX2(int, _mm256_testz_si256)
GRASS_NO_AVX2(__m256i, _mm256_unpackhi_epi16)
GRASS_NO_AVX2(__m256i, _mm256_unpackhi_epi64)
GRASS_NO_AVX2(__m256i, _mm256_unpackhi_epi8)
GRASS_NO_AVX2(__m256i, _mm256_unpacklo_epi16)
GRASS_NO_AVX2(__m256i, _mm256_unpacklo_epi64)
GRASS_NO_AVX2(__m256i, _mm256_unpacklo_epi8)
GRASS_NO_AVX2(__m256i, _mm256_xor_si256)

GRASS_NO_AVX2(void, _mm_maskstore_epi32)

// SSE4.1, which the AVX2 functions may use too.
GRASS_NO_AVX2(__m128i, _mm_max_epu16)
GRASS_NO_AVX2(__m128i, _mm_minpos_epu16)

#undef GRASS_NO_AVX2

// The predicates of _mm256_cmp_pd.
#define _CMP_LT_OQ 0x11
#define _CMP_LE_OQ 0x12
#define _CMP_GT_OQ 0x1e

// The processor check the AVX2 path is chosen by.
#define __builtin_cpu_supports(feature) 0
