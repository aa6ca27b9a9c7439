// The fixed-point RGB -> Y'CbCr arithmetic of the 128-bit kernels, for files built with SSE4.1: the replicated
// block in registers, the 16-bit lane matrix and the narrowing to clamped bytes. The XYZ -> Y'CbCr kernels run the
// same lanes on the R'G'B' their tables give.
#pragma once

#include <immintrin.h>

#include "pxm/kernels/matrix/colour_records.h"

namespace {

inline __m128i vec(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// The block in registers; the same fields serve both lane widths.
struct consts_t {
    __m128i wr, wg, wb, kcb, kcr, sr, sg, sb, ls, scb, scr, cs, lround, cround, offset, lo, luma_hi, chroma_hi;

    explicit consts_t(const pxm_rgb_yuv_fixed_block_t& k) {
        wr = vec(k.weight_r), wg = vec(k.weight_g), wb = vec(k.weight_b), kcb = vec(k.scale_cb), kcr = vec(k.scale_cr);
        sr = vec(k.shift_r), sg = vec(k.shift_g), sb = vec(k.shift_b), ls = vec(k.luma_shift);
        scb = vec(k.shift_cb), scr = vec(k.shift_cr), cs = vec(k.chroma_shift);
        lround = vec(k.luma_rounding), cround = vec(k.chroma_rounding), offset = vec(k.chroma_offset);
        lo = vec(k.lower), luma_hi = vec(k.luma_upper), chroma_hi = vec(k.chroma_upper);
    }
};

// R, G, B or Y', Cb, Cr of one half group.
struct trio_t {
    __m128i a, b, c;
};

// ---- 16-bit lanes ----

inline trio_t matrix16(const consts_t& k, __m128i r, __m128i g, __m128i b) {
    const __m128i tr = _mm_mulhi_epi16(_mm_sll_epi16(r, k.sr), k.wr);
    const __m128i tg = _mm_mulhi_epi16(_mm_sll_epi16(g, k.sg), k.wg);
    const __m128i tb = _mm_mulhi_epi16(_mm_sll_epi16(b, k.sb), k.wb);
    const __m128i y = _mm_sra_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(tr, tg), tb), k.lround), k.ls);
    const auto chroma = [&](__m128i x, __m128i pre, __m128i w) {
        const __m128i t = _mm_mulhi_epi16(_mm_sll_epi16(_mm_sub_epi16(x, y), pre), w);
        return _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(t, k.cround), k.cs), k.offset);
    };
    return {y, chroma(b, k.scb, k.kcb), chroma(r, k.scr, k.kcr)};
}

// Two halves of eight pixels joined with unsigned saturation, then clamped to the block's bounds.
inline __m128i narrow8(__m128i lo_half, __m128i hi_half, __m128i lo, __m128i hi) {
    return _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(lo_half, hi_half), lo), hi);
}

}  // namespace
