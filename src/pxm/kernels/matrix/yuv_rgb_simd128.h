// 128-bit reader and writer of the Y'CbCr -> RGB colour-matrix kernels, for files built with SSE4.1: 16 pixels of
// an 8-bit Y'CbCr layout as one vector per channel, and 16 pixels of an 8-bit RGB layout from R, G and B in 16-bit
// lanes. The fixed-point and the float kernels differ only in the arithmetic between them.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix_simd128.h"

namespace {

// Y', Cb, Cr, A bytes of 16 pixels (A opaque for sources without alpha).
struct yuv_bytes_t {
    __m128i y, cb, cr, a;
};

template <yuv8_fmt SF>
inline yuv_bytes_t read_yuv_bytes(const uint8_t* const* s, size_t at) {
    if constexpr (SF == yfmt_vuya || SF == yfmt_ayuv) {
        __m128i c[4];
        gather4(s[0] + 4 * at, c);
        if constexpr (SF == yfmt_vuya) return {c[2], c[1], c[0], c[3]};
        return {c[1], c[2], c[3], c[0]};
    } else {
        return {load(s[0] + at), load(s[2] + at), load(s[1] + at),
                SF == yfmt_plyuva8 ? load(s[3] + at) : _mm_set1_epi8(-1)};
    }
}

// R, G, B of eight pixels in 16-bit lanes.
struct rgb_half_t {
    __m128i r, g, b;
};

template <rgb8_fmt DF>
inline __m128i pack_word(const rgb_half_t& h) {
    const __m128i r = _mm_srli_epi16(h.r, 3), b = _mm_srli_epi16(h.b, 3);
    if constexpr (DF == fmt_r555)
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 10), _mm_slli_epi16(_mm_srli_epi16(h.g, 3), 5)), b);
    else
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(_mm_srli_epi16(h.g, 2), 5)), b);
}

// Pixels 0-7 from `l`, 8-15 from `h`, alpha from the bytes `a`.
template <rgb8_fmt DF, bool NT>
inline void write_rgb_bytes(uint8_t* const* d, size_t at, const rgb_half_t& l, const rgb_half_t& h, __m128i a) {
    if constexpr (DF == fmt_r555 || DF == fmt_r565) {
        store<NT>(d[0] + 2 * at, pack_word<DF>(l));
        store<NT>(d[0] + 2 * at + 16, pack_word<DF>(h));
    } else {
        const __m128i r = _mm_packus_epi16(l.r, h.r), g = _mm_packus_epi16(l.g, h.g), b = _mm_packus_epi16(l.b, h.b);
        uint8_t* p = d[0] + at * size_t(rgb8_bytes(DF));
        if constexpr (DF == fmt_argb) scatter4<NT>(p, a, r, g, b);
        if constexpr (DF == fmt_bgra) scatter4<NT>(p, b, g, r, a);
        if constexpr (DF == fmt_rgba) scatter4<NT>(p, r, g, b, a);
        if constexpr (DF == fmt_bgr4) scatter4<NT>(p, b, g, r, _mm_setzero_si128());
        if constexpr (DF == fmt_bgr3) scatter3<NT>(p, b, g, r);
        if constexpr (DF == fmt_rgb3) scatter3<NT>(p, r, g, b);
        if constexpr (DF == fmt_r24p || DF == fmt_plrgba8) {
            store<NT>(d[0] + at, r), store<NT>(d[1] + at, g), store<NT>(d[2] + at, b);
            if constexpr (DF == fmt_plrgba8) store<NT>(d[3] + at, a);
        }
    }
}

}  // namespace
