// The 128-bit fixed-point RGB -> Y'CbCr kernels: 16 pixels per group in two halves of eight 16-bit lanes, or for
// DPX10 -> W410 eight pixels in two halves of four 32-bit lanes, all reading the replicated block. The twins
// differ only in their stores; every group writes whole 16-byte blocks.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/matrix/rgb_simd128.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/matrix/rgb_yuv_lanes128.h"

namespace {

// R, G, B (and A) of 16 pixels in two halves of 16-bit lanes; R555 and R565 give their halves directly.
struct group_t {
    trio_t lo, hi;
    __m128i a;
};

template <rgb8_fmt SF>
inline group_t read_group(const uint8_t* const* s, size_t at) {
    group_t g{};
    if constexpr (SF == fmt_r555 || SF == fmt_r565) {
        const rgb_words_t w = word_fields<SF>(s[0] + 2 * at);
        g.lo = {w.r[0], w.g[0], w.b[0]};
        g.hi = {w.r[1], w.g[1], w.b[1]};
    } else {
        const rgb_bytes_t c = read_rgb_bytes<SF>(s, at);
        const __m128i zero = _mm_setzero_si128();
        g.lo = {_mm_cvtepu8_epi16(c.r), _mm_cvtepu8_epi16(c.g), _mm_cvtepu8_epi16(c.b)};
        g.hi = {_mm_unpackhi_epi8(c.r, zero), _mm_unpackhi_epi8(c.g, zero), _mm_unpackhi_epi8(c.b, zero)};
        g.a = c.a;
    }
    return g;
}

template <rgb8_fmt SF, yuv8_fmt DF, bool NT>
void run8(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_rgb_yuv_fixed_block_t*>(params));
    const int32_t groups = ((width - 1) >> 4) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = size_t(n) * 16;
        const group_t g = read_group<SF>(s, at);
        const trio_t lo = matrix16(k, g.lo.a, g.lo.b, g.lo.c), hi = matrix16(k, g.hi.a, g.hi.b, g.hi.c);
        const __m128i y = narrow8(lo.a, hi.a, k.lo, k.luma_hi);
        const __m128i cb = narrow8(lo.b, hi.b, k.lo, k.chroma_hi), cr = narrow8(lo.c, hi.c, k.lo, k.chroma_hi);
        if constexpr (DF == yfmt_ayuv) scatter4<NT>(d[0] + 4 * at, g.a, y, cb, cr);
        if constexpr (DF == yfmt_vuya) scatter4<NT>(d[0] + 4 * at, cr, cb, y, g.a);
        if constexpr (DF == yfmt_yv24 || DF == yfmt_plyuva8) {
            store<NT>(d[0] + at, y);
            store<NT>(d[1] + at, cr);
            store<NT>(d[2] + at, cb);
            if constexpr (DF == yfmt_plyuva8) store<NT>(d[3] + at, g.a);
        }
    }
}

// ---- 32-bit lanes ----

// The upper halves of the signed 64-bit products of four lanes: even lanes directly, odd lanes moved down.
inline __m128i mulhi32x4(__m128i a, __m128i b) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epi32(a, b), 32);
    const __m128i odd = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_blend_epi16(even, odd, 0xCC);
}

inline trio_t matrix32(const consts_t& k, __m128i r, __m128i g, __m128i b) {
    const __m128i tr = mulhi32x4(_mm_sll_epi32(r, k.sr), k.wr);
    const __m128i tg = mulhi32x4(_mm_sll_epi32(g, k.sg), k.wg);
    const __m128i tb = mulhi32x4(_mm_sll_epi32(b, k.sb), k.wb);
    const __m128i y = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(_mm_add_epi32(tr, tg), tb), k.lround), k.ls);
    const auto chroma = [&](__m128i x, __m128i pre, __m128i w) {
        const __m128i t = mulhi32x4(_mm_sll_epi32(_mm_sub_epi32(x, y), pre), w);
        return _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(t, k.cround), k.cs), k.offset);
    };
    return {y, chroma(b, k.scb, k.kcb), chroma(r, k.scr, k.kcr)};
}

inline __m128i narrow16(__m128i lo_half, __m128i hi_half, __m128i lo, __m128i hi) {
    return _mm_min_epu16(_mm_max_epu16(_mm_packus_epi32(lo_half, hi_half), lo), hi);
}

template <bool NT>
void run_dpx10(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_rgb_yuv_fixed_block_t*>(params));
    const int32_t groups = ((width - 1) >> 3) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = size_t(n) * 8;
        const rgb_lanes_t a = dpx10_fields(load(s[0] + 4 * at)), b = dpx10_fields(load(s[0] + 4 * at + 16));
        const trio_t lo = matrix32(k, a.r, a.g, a.b), hi = matrix32(k, b.r, b.g, b.b);
        store<NT>(d[0] + 2 * at, narrow16(lo.a, hi.a, k.lo, k.luma_hi));
        store<NT>(d[1] + 2 * at, narrow16(lo.c, hi.c, k.lo, k.chroma_hi));
        store<NT>(d[2] + 2 * at, narrow16(lo.b, hi.b, k.lo, k.chroma_hi));
    }
}

}  // namespace

#define PXM_DEFINE_SSE41(sf, df, shape, name, si, di)                               \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_sse41, (run8<sf, df, false>)) \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_sse41_nt, (run8<sf, df, true>))
PXM_RGB_YUV8_KERNELS(PXM_DEFINE_SSE41)
PXM_MATRIX_SHAPE_3_1(pxm_k_dpx10_to_w410_fix_sse41, run_dpx10<false>)
PXM_MATRIX_SHAPE_3_1(pxm_k_dpx10_to_w410_fix_sse41_nt, run_dpx10<true>)
