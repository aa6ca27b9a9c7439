// The 128-bit fixed-point Y'CbCr -> RGB kernels: 16 pixels per group, eight 16-bit lanes at a time, reading the
// replicated block. The twins differ only in their stores; every group writes whole 16-byte blocks, so a
// destination that starts 16-byte aligned stays aligned.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/yuv_rgb_simd128.h"

namespace {

// Converts rows of 8-bit Y'CbCr to clamped RGB in 16-bit fixed point. The constants are loaded
// from the parameter block once per call, with aligned loads, so each array in the block must sit
// on a 16-byte boundary. run_groups then reads 16 pixels, widens them into two halves of eight,
// passes each half through matrix and hands both to write_rgb_bytes.
struct consts_t {
    __m128i kr, kgb, kgr, kb;
    __m128i post_r, post_g, post_b, pre_gb, pre_bb, pre_gr, pre_rr;
    __m128i round_r, round_g, round_b, offset, lo, hi;

    explicit consts_t(const pxm_yuv_rgb_fixed_block_t& k) {
        const auto lane = [](const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); };
        kr = lane(k.kq_r_cr), kgb = lane(k.kq_g_cb), kgr = lane(k.kq_g_cr), kb = lane(k.kq_b_cb);
        post_r = lane(k.post_r), post_g = lane(k.post_g), post_b = lane(k.post_b);
        pre_gb = lane(k.pre_g_cb), pre_bb = lane(k.pre_b_cb), pre_gr = lane(k.pre_g_cr), pre_rr = lane(k.pre_r_cr);
        round_r = lane(k.round_r), round_g = lane(k.round_g), round_b = lane(k.round_b);
        // The offset is stored as bytes, so its low eight are widened to match the 16-bit chroma
        // it is subtracted from.
        offset = _mm_cvtepu8_epi16(lane(k.offset8));
        lo = lane(k.min16), hi = lane(k.max16);
    }
};

// Clamped R, G, B of eight pixels in 16-bit lanes.
inline rgb_half_t matrix(const consts_t& k, __m128i y, __m128i cb, __m128i cr) {
    const __m128i u = _mm_sub_epi16(cb, k.offset), v = _mm_sub_epi16(cr, k.offset);
    const auto finish = [&](__m128i sum, __m128i round, __m128i post) {
        // The rounding term must go in before the shift: with round 8 and post 4, a sum of 40
        // gives 48 >> 4 = 3, where a bare shift gives 2. Luma joins afterwards, in whole code
        // units.
        const __m128i x = _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(sum, round), post), y);
        return _mm_min_epi16(_mm_max_epi16(x, k.lo), k.hi);
    };
    // mulhi keeps only the top 16 bits of the product, so chroma is shifted up first to save
    // precision: 100 << 6 = 6400, times 16384, >> 16 = 1600. The shift wraps: -128 survives a
    // shift by 8 but not by 9.
    const __m128i tr = _mm_mulhi_epi16(_mm_sll_epi16(v, k.pre_rr), k.kr);
    const __m128i tg = _mm_add_epi16(_mm_mulhi_epi16(_mm_sll_epi16(u, k.pre_gb), k.kgb),
                                     _mm_mulhi_epi16(_mm_sll_epi16(v, k.pre_gr), k.kgr));
    const __m128i tb = _mm_mulhi_epi16(_mm_sll_epi16(u, k.pre_bb), k.kb);
    return {finish(tr, k.round_r, k.post_r), finish(tg, k.round_g, k.post_g), finish(tb, k.round_b, k.post_b)};
}

template <yuv8_fmt SF, rgb8_fmt DF, bool NT>
void run_groups(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_fixed_block_t*>(params));
    const __m128i zero = _mm_setzero_si128();
    // Rounds up, so width 17 gives (16 >> 4) + 1 = 2 groups and the rows are processed as 32
    // pixels.
    const int32_t groups = ((width - 1) >> 4) + 1;
    for (int32_t g = 0; g < groups; g++) {
        const size_t at = size_t(g) * 16;
        const yuv_bytes_t p = read_yuv_bytes<SF>(s, at);
        const rgb_half_t l = matrix(k, _mm_cvtepu8_epi16(p.y), _mm_cvtepu8_epi16(p.cb), _mm_cvtepu8_epi16(p.cr));
        const rgb_half_t h = matrix(k, _mm_unpackhi_epi8(p.y, zero), _mm_unpackhi_epi8(p.cb, zero),
                                    _mm_unpackhi_epi8(p.cr, zero));
        write_rgb_bytes<DF, NT>(d, at, l, h, p.a);
    }
}

}  // namespace

// The parentheses round run_groups<...> keep its template commas inside one macro argument.
#define PXM_DEFINE_SSE41(sf, df, shape, name, si, di)                                   \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_sse41, (run_groups<sf, df, false>)) \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_sse41_nt, (run_groups<sf, df, true>))
PXM_YUV_RGB8_KERNELS(PXM_DEFINE_SSE41)
