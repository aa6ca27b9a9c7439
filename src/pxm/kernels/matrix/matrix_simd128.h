// 128-bit helpers of the colour-matrix kernels, for files built with SSE4.1: loads and the two store policies (whole
// vectors and their low 8 or 4 bytes), and the moves between packed 3- or 4-byte pixels and one vector per byte
// position.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <bool NT>
inline void store(uint8_t* p, __m128i v) {
    if constexpr (NT)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
template <bool NT>
inline void store_ps(uint8_t* p, __m128 v) {
    store<NT>(p, _mm_castps_si128(v));
}

// The low 8 or 4 bytes of a vector; the non-temporal forms store from a general register.
template <bool NT>
inline void store8(uint8_t* p, __m128i v) {
    if constexpr (NT)
        _mm_stream_si64(reinterpret_cast<long long*>(p), _mm_cvtsi128_si64(v));
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
template <bool NT>
inline void store4(uint8_t* p, __m128i v) {
    if constexpr (NT)
        _mm_stream_si32(reinterpret_cast<int*>(p), _mm_cvtsi128_si32(v));
    else
        _mm_storeu_si32(p, v);
}

// The low 4 bytes of a vector from memory, the rest zero.
inline __m128i load4(const uint8_t* p) {
    int32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}

// Byte k of 16 packed 4-byte pixels, k = 0..3.
inline void gather4(const uint8_t* p, __m128i c[4]) {
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i q[4];
    for (int i = 0; i < 4; i++) q[i] = _mm_shuffle_epi8(load(p + 16 * i), order);
    const __m128i t0 = _mm_unpacklo_epi32(q[0], q[1]), t1 = _mm_unpacklo_epi32(q[2], q[3]);
    const __m128i t2 = _mm_unpackhi_epi32(q[0], q[1]), t3 = _mm_unpackhi_epi32(q[2], q[3]);
    c[0] = _mm_unpacklo_epi64(t0, t1), c[1] = _mm_unpackhi_epi64(t0, t1);
    c[2] = _mm_unpacklo_epi64(t2, t3), c[3] = _mm_unpackhi_epi64(t2, t3);
}

// 16 packed 4-byte pixels from the vectors of their byte positions 0..3.
template <bool NT>
inline void scatter4(uint8_t* p, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    const __m128i lo01 = _mm_unpacklo_epi8(c0, c1), lo23 = _mm_unpacklo_epi8(c2, c3);
    const __m128i hi01 = _mm_unpackhi_epi8(c0, c1), hi23 = _mm_unpackhi_epi8(c2, c3);
    store<NT>(p, _mm_unpacklo_epi16(lo01, lo23));
    store<NT>(p + 16, _mm_unpackhi_epi16(lo01, lo23));
    store<NT>(p + 32, _mm_unpacklo_epi16(hi01, hi23));
    store<NT>(p + 48, _mm_unpackhi_epi16(hi01, hi23));
}

// Shuffle controls between 48 bytes of 3-byte pixels (three blocks of 16) and one vector per channel, indexed
// [block][channel]; -128 zeroes a byte that another block supplies.
struct thirds_t {
    alignas(16) int8_t to_pixels[3][3][16];    // channel vector -> block
    alignas(16) int8_t to_channels[3][3][16];  // block -> channel vector
    constexpr thirds_t() : to_pixels{}, to_channels{} {
        for (int k = 0; k < 3; k++)
            for (int c = 0; c < 3; c++)
                for (int j = 0; j < 16; j++) {
                    const int at = 16 * k + j, from = 3 * j + c;
                    to_pixels[k][c][j] = at % 3 == c ? int8_t(at / 3) : int8_t(-128);
                    to_channels[k][c][j] = from / 16 == k ? int8_t(from % 16) : int8_t(-128);
                }
    }
};
constexpr thirds_t thirds{};

inline __m128i control(const int8_t (&m)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

template <bool NT>
inline void scatter3(uint8_t* p, __m128i c0, __m128i c1, __m128i c2) {
    const __m128i c[3] = {c0, c1, c2};
    for (int k = 0; k < 3; k++) {
        __m128i out = _mm_setzero_si128();
        for (int ch = 0; ch < 3; ch++)
            out = _mm_or_si128(out, _mm_shuffle_epi8(c[ch], control(thirds.to_pixels[k][ch])));
        store<NT>(p + 16 * k, out);
    }
}

// Byte k of 16 packed 3-byte pixels, k = 0..2.
inline void gather3(const uint8_t* p, __m128i c[3]) {
    const __m128i q[3] = {load(p), load(p + 16), load(p + 32)};
    for (int ch = 0; ch < 3; ch++) {
        __m128i v = _mm_setzero_si128();
        for (int k = 0; k < 3; k++) v = _mm_or_si128(v, _mm_shuffle_epi8(q[k], control(thirds.to_channels[k][ch])));
        c[ch] = v;
    }
}

}  // namespace
