// The motion-search filters in 16-bit lanes over 10-bit samples, shared by the plane kernels (included by
// *_avx2.cpp only, internal linkage). Each filter sum S is split as 4 * P + R with P and R inside 16 bits; then
// t = ((R + 32) >> 2) + P is (S + 32) >> 2 exactly, and a saturating doubling of t shifted right by 5 is
// (S + 32) >> 6 clipped above at 1023: t >= 16384 stands for a result of at least 1024. The intermediate
// (S - 32768) >> 2 is (R >> 2) + P - 8192, since 32768 is a multiple of 4.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "dsp/interp/interp_avx2_simd.h"

namespace lib_enc_vvc_common::interp_simd {
namespace {

// One set of operations per register width, so that the 8-column classes share the arithmetic of the others.
KR_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
KR_INLINE __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
KR_INLINE __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
KR_INLINE __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
template <int N>
KR_INLINE __m256i shl(__m256i a) {
    return _mm256_slli_epi16(a, N);
}
template <int N>
KR_INLINE __m128i shl(__m128i a) {
    return _mm_slli_epi16(a, N);
}
template <int N>
KR_INLINE __m256i sar(__m256i a) {
    return _mm256_srai_epi16(a, N);
}
template <int N>
KR_INLINE __m128i sar(__m128i a) {
    return _mm_srai_epi16(a, N);
}
template <typename V>
KR_INLINE V splat(int16_t v) {
    if constexpr (sizeof(V) == 32)
        return _mm256_set1_epi16(v);
    else
        return _mm_set1_epi16(v);
}
template <typename V, typename S>
KR_INLINE V loadv(const S* p) {
    if constexpr (sizeof(V) == 32)
        return load(p);
    else
        return load128(p);
}
template <typename D, typename V>
KR_INLINE void storev(D* p, V v) {
    if constexpr (sizeof(V) == 32)
        store(p, v);
    else
        store128(p, v);
}
// max(sat(2 t), 0) >> 5
KR_INLINE __m256i double_clip(__m256i t) {
    return _mm256_srai_epi16(_mm256_max_epi16(_mm256_adds_epi16(t, t), _mm256_setzero_si256()), 5);
}
KR_INLINE __m128i double_clip(__m128i t) {
    return _mm_srai_epi16(_mm_max_epi16(_mm_adds_epi16(t, t), _mm_setzero_si128()), 5);
}

template <typename V>
KR_INLINE V zero() {
    if constexpr (sizeof(V) == 32)
        return _mm256_setzero_si256();
    else
        return _mm_setzero_si128();
}

template <typename V>
struct split_t {
    V p, r;
};

// Half sample, -1 4 -11 40 40 -11 4 -1: P = 10 (a3 + a4) + a1 + a6, R = -(11 (a2 + a5) + a0 + a7).
template <typename V>
KR_INLINE split_t<V> half_split(const V* a) {
    const V m = add(a[3], a[4]), n = add(a[2], a[5]);
    const V p = add(add(shl<3>(m), shl<1>(m)), add(a[1], a[6]));
    const V q = add(add(shl<3>(n), add(shl<1>(n), n)), add(a[0], a[7]));
    return {p, sub(zero<V>(), q)};
}

// A quarter before the centre tap, 1 -5 17 58 -10 4 -1: P = 4 a2 + 14 a3 - 2 a4 and
// R = a0 - 5 a1 + a2 + 2 a3 - 2 a4 + 4 a5 - a6. The quarter after it is the same over the window reversed.
template <bool After, typename V>
KR_INLINE split_t<V> quarter_split(const V* w) {
    const auto a = [w](int k) { return w[After ? 6 - k : k]; };
    const V d = sub(a(3), a(4));  // a3 - a4
    const V p = add(shl<2>(a(2)), sub(shl<4>(a(3)), shl<1>(add(a(3), a(4)))));
    const V r = add(sub(add(a(0), a(2)), add(shl<2>(a(1)), a(1))), sub(add(shl<1>(d), shl<2>(a(5))), a(6)));
    return {p, r};
}

template <typename V>
KR_INLINE V sample_of(split_t<V> s) {
    return double_clip(add(sar<2>(add(s.r, splat<V>(32))), s.p));
}
template <typename V>
KR_INLINE V mid_of(split_t<V> s) {
    return add(sar<2>(s.r), sub(s.p, splat<V>(8192)));
}

// The motion-search filters for the columns computed alone.
constexpr int32_t me_half_taps[8] = {-1, 4, -11, 40, 40, -11, 4, -1};
constexpr int32_t me_quarter_taps[2][7] = {{1, -5, 17, 58, -10, 4, -1}, {-1, 4, -10, 58, 17, -5, 1}};

template <int N, typename S>
KR_INLINE int32_t scalar_sum(const int32_t (&c)[N], const S* s, ptrdiff_t step) {
    int32_t sum = 0;
    for (int k = 0; k < N; ++k) sum += c[k] * int32_t(s[k * step]);
    return sum;
}
KR_INLINE uint16_t scalar_sample(int32_t s) { return uint16_t(std::clamp((s + 32) >> 6, 0, 1023)); }
KR_INLINE int16_t scalar_mid(int32_t s) { return int16_t((s - 32768) >> 2); }
KR_INLINE uint16_t scalar_sample_of_mids(int32_t s) { return uint16_t(std::clamp((s + 524800) >> 10, 0, 1023)); }

}  // namespace
}  // namespace lib_enc_vvc_common::interp_simd
