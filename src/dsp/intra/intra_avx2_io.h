// Block stride and unaligned loads and stores of the AVX2 intra units; included only by files built for AVX2,
// internal linkage keeps each unit's copy its own.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/intra/intra_kernels_simd.h"

namespace lib_enc_vvc_common {
namespace {

constexpr int32_t S = int32_t(intra_block_stride);

inline __m256i load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m128i load128(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load64(const uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store128(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store64(uint16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

}  // namespace
}  // namespace lib_enc_vvc_common
