// Loads, stores and the 10-bit output steps shared by the AVX2 interpolation files (included by *_avx2.cpp only).
// Everything has internal linkage, so that no AVX2 copy of a helper can be linked into a baseline caller.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "dsp/interp/interp_avx2.h"

namespace lib_enc_vvc_common::interp_simd {
namespace {

#define KR_INLINE inline __attribute__((always_inline))

template <typename S>
KR_INLINE __m256i load(const S* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
template <typename S>
KR_INLINE __m128i load128(const S* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <typename S>
KR_INLINE __m128i load64(const S* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <typename S>
KR_INLINE __m256i load_two(const S* lo, const S* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(lo)), load128(hi), 1);
}
template <typename D>
KR_INLINE void store(D* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
template <typename D>
KR_INLINE void store128(D* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
template <typename D>
KR_INLINE void store64(D* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

constexpr int32_t pack_pair(int16_t lo, int16_t hi) {
    return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}

// The 10-bit output steps of a 32-bit filter sum: over samples, pel = (S + 32) >> 6 and mid = (S - 32768) >> 2;
// over intermediates, pel = (S + 524800) >> 10 (the rounding plus 64 offsets of 8192) and mid = S >> 6.
template <bool FromMids>
KR_INLINE __m256i pel32(__m256i s) {
    if constexpr (FromMids)
        return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(524800)), 10);
    else
        return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(32)), 6);
}
template <bool FromMids>
KR_INLINE __m256i mid32(__m256i s) {
    if constexpr (FromMids)
        return _mm256_srai_epi32(s, 6);
    else
        return _mm256_srai_epi32(_mm256_sub_epi32(s, _mm256_set1_epi32(32768)), 2);
}
template <bool FromMids>
KR_INLINE __m128i pel32(__m128i s) {
    if constexpr (FromMids)
        return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(524800)), 10);
    else
        return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(32)), 6);
}
template <bool FromMids>
KR_INLINE __m128i mid32(__m128i s) {
    if constexpr (FromMids)
        return _mm_srai_epi32(s, 6);
    else
        return _mm_srai_epi32(_mm_sub_epi32(s, _mm_set1_epi32(32768)), 2);
}

// Two registers of 32-bit sums whose packing gives outputs in order, as 16 samples or 16 intermediates. The shifted
// sums stay far inside 16 bits, so an unsigned pack followed by a 16-bit minimum clips as the plain kernel does.
template <bool FromMids>
KR_INLINE __m256i pel16(__m256i lo, __m256i hi) {
    return _mm256_min_epi16(_mm256_packus_epi32(pel32<FromMids>(lo), pel32<FromMids>(hi)), _mm256_set1_epi16(1023));
}
template <bool FromMids>
KR_INLINE __m256i mid16(__m256i lo, __m256i hi) {
    return _mm256_packs_epi32(mid32<FromMids>(lo), mid32<FromMids>(hi));
}
// Width 8: one register of 8 sums in order, clipped at 32 bits and then packed to 8 values.
template <bool FromMids>
KR_INLINE __m128i pel8(__m256i s) {
    const __m256i p = _mm256_min_epi32(pel32<FromMids>(s), _mm256_set1_epi32(1023));
    const __m256i n = _mm256_packus_epi32(p, p);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(n, 0x08));
}
template <bool FromMids>
KR_INLINE __m128i mid8(__m256i s) {
    const __m256i m = mid32<FromMids>(s);
    const __m256i n = _mm256_packs_epi32(m, m);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(n, 0x08));
}
// Width 4: 4 sums in order.
template <bool FromMids>
KR_INLINE __m128i pel4(__m128i s) {
    const __m128i p = _mm_min_epi32(pel32<FromMids>(s), _mm_set1_epi32(1023));
    return _mm_packus_epi32(p, p);
}
template <bool FromMids>
KR_INLINE __m128i mid4(__m128i s) {
    const __m128i m = mid32<FromMids>(s);
    return _mm_packs_epi32(m, m);
}

// Stores of one output block at column x by form (0 pel, 1 mid, 2 both); the unused destination may be null.
template <int Form, bool FromMids>
KR_INLINE void put16(uint16_t* pel, int16_t* mid, int x, __m256i lo, __m256i hi) {
    if constexpr (Form != interp_mid) store(pel + x, pel16<FromMids>(lo, hi));
    if constexpr (Form != interp_pel) store(mid + x, mid16<FromMids>(lo, hi));
}
template <int Form, bool FromMids>
KR_INLINE void put8(uint16_t* pel, int16_t* mid, __m256i s) {
    if constexpr (Form != interp_mid) store128(pel, pel8<FromMids>(s));
    if constexpr (Form != interp_pel) store128(mid, mid8<FromMids>(s));
}
template <int Form, bool FromMids>
KR_INLINE void put4(uint16_t* pel, int16_t* mid, __m128i s) {
    if constexpr (Form != interp_mid) store64(pel, pel4<FromMids>(s));
    if constexpr (Form != interp_pel) store64(mid, mid4<FromMids>(s));
}
template <int Form>
KR_INLINE void next_row(uint16_t*& pel, int16_t*& mid, ptrdiff_t dst_stride) {
    if constexpr (Form != interp_mid) pel += dst_stride;
    if constexpr (Form != interp_pel) mid += dst_stride;
}

// Vertical filtering of one block of columns over 2 * Pairs rows, pairs of rows interleaved against broadcast
// coefficient pairs. 16 columns: sums of columns 0-3 and 8-11 in lo, 4-7 and 12-15 in hi.
template <int Pairs, typename S>
KR_INLINE void vsum16(const S* src, ptrdiff_t stride, const __m256i* c, __m256i& lo, __m256i& hi) {
    lo = _mm256_setzero_si256();
    hi = _mm256_setzero_si256();
    for (int k = 0; k < Pairs; ++k) {
        const __m256i a = load(src + (2 * k) * stride), b = load(src + (2 * k + 1) * stride);
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), c[k]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), c[k]));
    }
}
// 8 columns: the sums of columns 0-7 in order.
template <int Pairs, typename S>
KR_INLINE __m256i vsum8(const S* src, ptrdiff_t stride, const __m256i* c) {
    __m256i s = _mm256_setzero_si256();
    for (int k = 0; k < Pairs; ++k) {
        const __m128i a = load128(src + (2 * k) * stride), b = load128(src + (2 * k + 1) * stride);
        const __m256i ab = _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
        s = _mm256_add_epi32(s, _mm256_madd_epi16(ab, c[k]));
    }
    return s;
}
// 4 columns.
template <int Pairs, typename S>
KR_INLINE __m128i vsum4(const S* src, ptrdiff_t stride, const __m256i* c) {
    __m128i s = _mm_setzero_si128();
    for (int k = 0; k < Pairs; ++k) {
        const __m128i a = load64(src + (2 * k) * stride), b = load64(src + (2 * k + 1) * stride);
        s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm256_castsi256_si128(c[k])));
    }
    return s;
}

// A block of vertical outputs, rows outer and column blocks inner; W is the class width.
template <int W, int Pairs, int Form, bool FromMids, typename S>
KR_INLINE void v_block(uint16_t* pel, int16_t* mid, const S* src, ptrdiff_t dst_stride, ptrdiff_t src_stride,
                       int32_t height, const int16_t* taps) {
    __m256i c[Pairs];
    for (int k = 0; k < Pairs; ++k) c[k] = _mm256_set1_epi32(pack_pair(taps[2 * k], taps[2 * k + 1]));
    for (int32_t y = 0; y < height; ++y) {
        if constexpr (W == 4) {
            put4<Form, FromMids>(pel, mid, vsum4<Pairs>(src, src_stride, c));
        } else if constexpr (W == 8) {
            put8<Form, FromMids>(pel, mid, vsum8<Pairs>(src, src_stride, c));
        } else {
            for (int x = 0; x < W; x += 16) {
                __m256i lo, hi;
                vsum16<Pairs>(src + x, src_stride, c, lo, hi);
                put16<Form, FromMids>(pel, mid, x, lo, hi);
            }
        }
        src += src_stride;
        next_row<Form>(pel, mid, dst_stride);
    }
}

}  // namespace
}  // namespace lib_enc_vvc_common::interp_simd
