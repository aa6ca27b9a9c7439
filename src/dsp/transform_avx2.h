// Helpers of the AVX2 transform kernels; included only by files built for AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/transform_matrix.h"
#include "dsp/transpose_sse2.h"

namespace lib_enc_vvc_common::xform_avx2 {

// Two 16-bit factors as one multiply-add operand: a in the low, b in the high half of each 32-bit lane.
constexpr int32_t pair_of(int a, int b) {
    return int32_t(uint32_t(uint16_t(int16_t(a))) | (uint32_t(uint16_t(int16_t(b))) << 16));
}

// Matrix entries (k, n) and (k2, n2) of the N-point matrix as a pair.
template <int N>
constexpr int32_t coef_pair(int k, int n, int k2, int n2) {
    return pair_of(dct2_coef<N>(k, n), dct2_coef<N>(k2, n2));
}

inline __m256i splat(int32_t v) { return _mm256_set1_epi32(v); }

// Eight 32-bit lanes to eight 16-bit values, saturating.
inline __m128i packs8(__m256i v) {
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Eight (G = 8) or four (G = 4) 16-bit values.
template <int G>
inline __m128i load_lines(const int16_t* p) {
    if constexpr (G == 8) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <int G>
inline void store_lines(int16_t* p, __m128i v) {
    if constexpr (G == 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace lib_enc_vvc_common::xform_avx2
