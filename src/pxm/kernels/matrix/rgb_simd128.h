// 128-bit readers of the RGB sources of the colour-matrix kernels, for files built with SSE4.1: 16 pixels of an
// 8-bit layout as one vector per channel, the fields of R555 and R565 words, and DPX10 words in 32-bit lanes.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/repack/rgb8_layouts.h"

namespace {

// R, G, B, A bytes of 16 pixels (A undefined for sources without alpha).
struct rgb_bytes_t {
    __m128i r, g, b, a;
};

template <rgb8_fmt SF>
inline rgb_bytes_t read_rgb_bytes(const uint8_t* const* s, size_t at) {
    if constexpr (SF == fmt_argb || SF == fmt_bgra || SF == fmt_bgr4 || SF == fmt_rgba) {
        __m128i c[4];
        gather4(s[0] + 4 * at, c);
        if constexpr (SF == fmt_argb) return {c[1], c[2], c[3], c[0]};
        if constexpr (SF == fmt_rgba) return {c[0], c[1], c[2], c[3]};
        return {c[2], c[1], c[0], c[3]};
    } else if constexpr (SF == fmt_bgr3 || SF == fmt_rgb3) {
        __m128i c[3];
        gather3(s[0] + 3 * at, c);
        if constexpr (SF == fmt_bgr3) return {c[2], c[1], c[0], _mm_setzero_si128()};
        return {c[0], c[1], c[2], _mm_setzero_si128()};
    } else {
        static_assert(SF == fmt_r24p || SF == fmt_plrgba8);
        return {load(s[0] + at), load(s[1] + at), load(s[2] + at),
                SF == fmt_plrgba8 ? load(s[3] + at) : _mm_setzero_si128()};
    }
}

// The fields of 16 R555 or R565 words in two halves of 16-bit lanes, each times 8 (G of R565 times 4); the top
// bits are not replicated and R555's bit 15 is dropped.
struct rgb_words_t {
    __m128i r[2], g[2], b[2];
};

template <rgb8_fmt F>
inline rgb_words_t word_fields(const uint8_t* p) {
    rgb_words_t out;
    for (int h = 0; h < 2; h++) {
        const __m128i w = load(p + 16 * h);
        const auto field = [w](int mask, int right) {
            const __m128i m = _mm_and_si128(w, _mm_set1_epi16(int16_t(mask)));
            return right >= 0 ? _mm_srli_epi16(m, right) : _mm_slli_epi16(m, -right);
        };
        if constexpr (F == fmt_r555)
            out.r[h] = field(0x7C00, 7), out.g[h] = field(0x03E0, 2), out.b[h] = field(0x001F, -3);
        else
            out.r[h] = field(0xF800, 8), out.g[h] = field(0x07E0, 3), out.b[h] = field(0x001F, -3);
    }
    return out;
}

// R, G, B of four pixels in 32-bit lanes.
struct rgb_lanes_t {
    __m128i r, g, b;
};

// Four big-endian DPX10 words: B in bits 31-22, G in 21-12, R in 11-2.
inline rgb_lanes_t dpx10_fields(__m128i raw) {
    const __m128i w = _mm_shuffle_epi8(raw, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const __m128i m = _mm_set1_epi32(1023);
    return {_mm_and_si128(_mm_srli_epi32(w, 2), m), _mm_and_si128(_mm_srli_epi32(w, 12), m), _mm_srli_epi32(w, 22)};
}

}  // namespace
