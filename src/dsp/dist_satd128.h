// 128-bit SATD building blocks, included by the SSE4.1 and the AVX2 unit so that each compiles its own copy with
// its own instruction set (internal linkage keeps the copies apart). Differences and butterflies live in signed
// 16-bit lanes: after five stages a coefficient is at most 32 times the largest difference, which 10-bit samples
// keep inside 16 bits; the sixth stage is folded into |p + q| + |p - q| = 2 max(|p|, |q|).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/transpose_sse2.h"

namespace lib_enc_vvc_common {
namespace {

inline __m128i s128_diff(const uint16_t* a, const uint16_t* b) {
    return _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

inline __m128i s128_diff4(const uint16_t* a, const uint16_t* b) {
    return _mm_sub_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

inline uint32_t s128_hsum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return uint32_t(_mm_cvtsi128_si32(v));
}

inline uint32_t s128_satd_4x4(const uint16_t* a, const uint16_t* b) {
    const __m128i r0 = s128_diff4(a, b), r1 = s128_diff4(a + 128, b + 128);
    const __m128i r2 = s128_diff4(a + 256, b + 256), r3 = s128_diff4(a + 384, b + 384);
    // Vertical stages on the low four lanes.
    const __m128i a0 = _mm_add_epi16(r0, r1), a1 = _mm_sub_epi16(r0, r1);
    const __m128i a2 = _mm_add_epi16(r2, r3), a3 = _mm_sub_epi16(r2, r3);
    const __m128i b0 = _mm_add_epi16(a0, a2), b1 = _mm_add_epi16(a1, a3);
    const __m128i b2 = _mm_sub_epi16(a0, a2), b3 = _mm_sub_epi16(a1, a3);
    // Transpose: c0 = columns 0 | 1, c1 = columns 2 | 3.
    const __m128i t01 = _mm_unpacklo_epi16(b0, b1), t23 = _mm_unpacklo_epi16(b2, b3);
    const __m128i c0 = _mm_unpacklo_epi32(t01, t23), c1 = _mm_unpackhi_epi32(t01, t23);
    // Horizontal stages.
    const __m128i e = _mm_add_epi16(c0, c1), f = _mm_sub_epi16(c0, c1);
    const __m128i x = _mm_unpacklo_epi64(e, f), y = _mm_unpackhi_epi64(e, f);
    const __m128i s = _mm_add_epi16(x, y), d = _mm_sub_epi16(x, y);
    const __m128i abs_sum = _mm_add_epi16(_mm_abs_epi16(s), _mm_abs_epi16(d));
    const uint32_t total = s128_hsum32(_mm_madd_epi16(abs_sum, _mm_set1_epi16(1)));
    const int32_t dc = int16_t(_mm_extract_epi16(s, 0));
    const uint32_t adc = uint32_t(dc < 0 ? -dc : dc);
    return (total - adc + (adc >> 2) + 1) >> 1;
}

// The three vertical stages on eight row registers.
inline void s128_vertical8(__m128i* r) {
    for (int half = 1; half < 8; half <<= 1)
        for (int i = 0; i < 8; i += 2 * half)
            for (int j = i; j < i + half; ++j) {
                const __m128i p = r[j], q = r[j + half];
                r[j] = _mm_add_epi16(p, q);
                r[j + half] = _mm_sub_epi16(p, q);
            }
}

// One 8x8 tile: returns the doubled max-sum minus the DC correction |DC| - (|DC| >> 2), i.e. the raw Hadamard sum.
inline uint32_t s128_hadamard_8x8(const uint16_t* a, const uint16_t* b) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = s128_diff(a + i * 128, b + i * 128);
    s128_vertical8(r);
    transpose8x8_epi16(r);
    // Two horizontal stages; the third pairs (0,1), (2,3), (4,5), (6,7).
    for (int half = 4; half >= 2; half >>= 1)
        for (int i = 0; i < 8; i += 2 * half)
            for (int j = i; j < i + half; ++j) {
                const __m128i p = r[j], q = r[j + half];
                r[j] = _mm_add_epi16(p, q);
                r[j + half] = _mm_sub_epi16(p, q);
            }
    const __m128i m0 = _mm_max_epu16(_mm_abs_epi16(r[0]), _mm_abs_epi16(r[1]));
    const __m128i m1 = _mm_max_epu16(_mm_abs_epi16(r[2]), _mm_abs_epi16(r[3]));
    const __m128i m2 = _mm_max_epu16(_mm_abs_epi16(r[4]), _mm_abs_epi16(r[5]));
    const __m128i m3 = _mm_max_epu16(_mm_abs_epi16(r[6]), _mm_abs_epi16(r[7]));
    const __m128i s01 = _mm_add_epi16(m0, m1), s23 = _mm_add_epi16(m2, m3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(s01, zero), _mm_unpackhi_epi16(s01, zero)),
                                       _mm_add_epi32(_mm_unpacklo_epi16(s23, zero), _mm_unpackhi_epi16(s23, zero)));
    const int32_t dc = int32_t(int16_t(_mm_extract_epi16(r[0], 0))) + int32_t(int16_t(_mm_extract_epi16(r[1], 0)));
    const uint32_t adc = uint32_t(dc < 0 ? -dc : dc);
    return 2 * s128_hsum32(wide) - (adc - (adc >> 2));
}

}  // namespace
}  // namespace lib_enc_vvc_common
