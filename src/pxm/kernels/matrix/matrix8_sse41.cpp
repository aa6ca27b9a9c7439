// The 128-bit fixed-point Y'CbCr -> RGB kernels: 16 pixels per group, eight 16-bit lanes at a time, reading the
// replicated block. The twins differ only in their stores; every group writes whole 16-byte blocks, so a
// destination that starts 16-byte aligned stays aligned.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix_simd128.h"

namespace {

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
        offset = _mm_cvtepu8_epi16(lane(k.offset8));
        lo = lane(k.min16), hi = lane(k.max16);
    }
};

// Clamped R, G, B of eight pixels in 16-bit lanes.
struct half_t {
    __m128i r, g, b;
};

inline half_t matrix(const consts_t& k, __m128i y, __m128i cb, __m128i cr) {
    const __m128i u = _mm_sub_epi16(cb, k.offset), v = _mm_sub_epi16(cr, k.offset);
    const auto finish = [&](__m128i sum, __m128i round, __m128i post) {
        const __m128i x = _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(sum, round), post), y);
        return _mm_min_epi16(_mm_max_epi16(x, k.lo), k.hi);
    };
    const __m128i tr = _mm_mulhi_epi16(_mm_sll_epi16(v, k.pre_rr), k.kr);
    const __m128i tg = _mm_add_epi16(_mm_mulhi_epi16(_mm_sll_epi16(u, k.pre_gb), k.kgb),
                                     _mm_mulhi_epi16(_mm_sll_epi16(v, k.pre_gr), k.kgr));
    const __m128i tb = _mm_mulhi_epi16(_mm_sll_epi16(u, k.pre_bb), k.kb);
    return {finish(tr, k.round_r, k.post_r), finish(tg, k.round_g, k.post_g), finish(tb, k.round_b, k.post_b)};
}

template <rgb8_fmt DF>
inline __m128i pack_word(const half_t& h) {
    const __m128i r = _mm_srli_epi16(h.r, 3), b = _mm_srli_epi16(h.b, 3);
    if constexpr (DF == fmt_r555)
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 10), _mm_slli_epi16(_mm_srli_epi16(h.g, 3), 5)), b);
    else
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(_mm_srli_epi16(h.g, 2), 5)), b);
}

template <yuv8_fmt SF, rgb8_fmt DF, bool NT>
void run_groups(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_fixed_block_t*>(params));
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    const int32_t groups = ((width - 1) >> 4) + 1;
    for (int32_t g = 0; g < groups; g++) {
        const size_t at = size_t(g) * 16;
        __m128i y, cb, cr, a;
        if constexpr (SF == yfmt_vuya || SF == yfmt_ayuv) {
            __m128i c[4];
            gather4(s[0] + 4 * at, c);
            if constexpr (SF == yfmt_vuya)
                cr = c[0], cb = c[1], y = c[2], a = c[3];
            else
                a = c[0], y = c[1], cb = c[2], cr = c[3];
        } else {
            y = load(s[0] + at), cr = load(s[1] + at), cb = load(s[2] + at);
            a = SF == yfmt_plyuva8 ? load(s[3] + at) : opaque;
        }
        const half_t l = matrix(k, _mm_cvtepu8_epi16(y), _mm_cvtepu8_epi16(cb), _mm_cvtepu8_epi16(cr));
        const half_t h = matrix(k, _mm_unpackhi_epi8(y, zero), _mm_unpackhi_epi8(cb, zero),
                                _mm_unpackhi_epi8(cr, zero));
        if constexpr (DF == fmt_r555 || DF == fmt_r565) {
            store<NT>(d[0] + 2 * at, pack_word<DF>(l));
            store<NT>(d[0] + 2 * at + 16, pack_word<DF>(h));
        } else {
            const __m128i r = _mm_packus_epi16(l.r, h.r), gr = _mm_packus_epi16(l.g, h.g),
                          b = _mm_packus_epi16(l.b, h.b);
            uint8_t* p = d[0] + at * size_t(rgb8_bytes(DF));
            if constexpr (DF == fmt_argb) scatter4<NT>(p, a, r, gr, b);
            if constexpr (DF == fmt_bgra) scatter4<NT>(p, b, gr, r, a);
            if constexpr (DF == fmt_rgba) scatter4<NT>(p, r, gr, b, a);
            if constexpr (DF == fmt_bgr4) scatter4<NT>(p, b, gr, r, zero);
            if constexpr (DF == fmt_bgr3) scatter3<NT>(p, b, gr, r);
            if constexpr (DF == fmt_rgb3) scatter3<NT>(p, r, gr, b);
            if constexpr (DF == fmt_r24p || DF == fmt_plrgba8) {
                store<NT>(d[0] + at, r);
                store<NT>(d[1] + at, gr);
                store<NT>(d[2] + at, b);
                if constexpr (DF == fmt_plrgba8) store<NT>(d[3] + at, a);
            }
        }
    }
}

}  // namespace

#define PXM_DEFINE_SSE41(sf, df, shape, name, si, di)                                   \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_sse41, (run_groups<sf, df, false>)) \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_sse41_nt, (run_groups<sf, df, true>))
PXM_YUV_RGB8_KERNELS(PXM_DEFINE_SSE41)
