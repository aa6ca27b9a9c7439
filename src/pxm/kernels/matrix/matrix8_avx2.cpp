// The 256-bit fixed-point Y'CbCr -> RGB kernels. Bytes are widened and packed back inside each 128-bit half, which
// keeps pixel order without a permutation; only the interleave of packed targets needs one, to put pixels 0-7,
// 8-15, 16-23 and 24-31 into whole 32-byte stores.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix8_wide.h"

namespace {

// Turns three- or four-plane 8-bit Y'CbCr rows into RGB, 32 pixels a pass. wide_groups loads the
// replicated block into these registers once a row, widens each half of a pass to 16-bit words,
// runs wide_matrix on both halves, packs the results to bytes and hands them to wide_scatter4 or,
// for planar targets, straight to wide_store. The params pointer must therefore lead to a filled
// pxm_yuv_rgb_fixed_block_t, not to the scalar record that the C kernels take.
struct wide_consts_t {
    __m256i kr, kgb, kgr, kb, round_r, round_g, round_b, offset, lo, hi;
    __m128i post_r, post_g, post_b, pre_gb, pre_bb, pre_gr, pre_rr;

    explicit wide_consts_t(const pxm_yuv_rgb_fixed_block_t& k) {
        const auto lane = [](const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); };
        // The vector shifts take their count from the low 64 bits of a 128-bit register. A count
        // repeated in every word would read as a huge number, so only the first word may be set.
        const auto count = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
        kr = lane(k.kq_r_cr), kgb = lane(k.kq_g_cb), kgr = lane(k.kq_g_cr), kb = lane(k.kq_b_cb);
        post_r = count(k.post_r), post_g = count(k.post_g), post_b = count(k.post_b);
        pre_gb = count(k.pre_g_cb), pre_bb = count(k.pre_b_cb), pre_gr = count(k.pre_g_cr), pre_rr = count(k.pre_r_cr);
        round_r = lane(k.round_r), round_g = lane(k.round_g), round_b = lane(k.round_b);
        offset = _mm256_cvtepu8_epi16(count(k.offset8));
        lo = lane(k.min16), hi = lane(k.max16);
    }
};

struct wide_rgb_t {
    __m256i r, g, b;
};

inline wide_rgb_t wide_matrix(const wide_consts_t& k, __m256i y, __m256i cb, __m256i cr) {
    const __m256i u = _mm256_sub_epi16(cb, k.offset), v = _mm256_sub_epi16(cr, k.offset);
    const auto finish = [&](__m256i sum, __m256i round, __m128i post) {
        // Luma joins after the shift because it has weight 1 and no fixed-point scale; added
        // earlier, it would be divided by 2^post.
        const __m256i x = _mm256_add_epi16(_mm256_sra_epi16(_mm256_add_epi16(sum, round), post), y);
        return _mm256_min_epi16(_mm256_max_epi16(x, k.lo), k.hi);
    };
    // Shifting before the high-half product keeps fraction bits that the product would drop. A
    // zero weight's negative count reads as more than 15 and clears the lane, so its term is 0.
    const __m256i tr = _mm256_mulhi_epi16(_mm256_sll_epi16(v, k.pre_rr), k.kr);
    const __m256i tg = _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_sll_epi16(u, k.pre_gb), k.kgb),
                                        _mm256_mulhi_epi16(_mm256_sll_epi16(v, k.pre_gr), k.kgr));
    const __m256i tb = _mm256_mulhi_epi16(_mm256_sll_epi16(u, k.pre_bb), k.kb);
    return {finish(tr, k.round_r, k.post_r), finish(tg, k.round_g, k.post_g), finish(tb, k.round_b, k.post_b)};
}

inline __m256i wide_load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

template <bool NT>
inline void wide_store(uint8_t* p, __m256i v) {
    // The streaming form faults unless p is 32-byte aligned; the other form takes any address.
    if constexpr (NT)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 32 packed 4-byte pixels from the vectors of their byte positions 0..3.
template <bool NT>
inline void wide_scatter4(uint8_t* p, __m256i c0, __m256i c1, __m256i c2, __m256i c3) {
    const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1), lo23 = _mm256_unpacklo_epi8(c2, c3);
    const __m256i hi01 = _mm256_unpackhi_epi8(c0, c1), hi23 = _mm256_unpackhi_epi8(c2, c3);
    const __m256i a = _mm256_unpacklo_epi16(lo01, lo23), b = _mm256_unpackhi_epi16(lo01, lo23);  // 0-3|16-19, 4-7|20-23
    const __m256i c = _mm256_unpacklo_epi16(hi01, hi23), d = _mm256_unpackhi_epi16(hi01, hi23);  // 8-11|24-27, ...
    // 0x20 joins the low halves of its operands and 0x31 the high halves, so a and b give pixels
    // 0-7 here and 16-23 at offset 64.
    wide_store<NT>(p, _mm256_permute2x128_si256(a, b, 0x20));
    wide_store<NT>(p + 32, _mm256_permute2x128_si256(c, d, 0x20));
    wide_store<NT>(p + 64, _mm256_permute2x128_si256(a, b, 0x31));
    wide_store<NT>(p + 96, _mm256_permute2x128_si256(c, d, 0x31));
}

template <yuv8_fmt SF, rgb8_fmt DF, bool NT>
void wide_groups(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const wide_consts_t k(*static_cast<const pxm_yuv_rgb_fixed_block_t*>(params));
    const __m256i zero = _mm256_setzero_si256(), opaque = _mm256_set1_epi8(-1);
    // Rounds up to whole groups: width 32 gives 1, width 33 gives (32 >> 5) + 1 = 2 and touches 64
    // pixels, so the source and target rows must extend to the next multiple of 32.
    const int32_t groups = ((width - 1) >> 5) + 1;
    for (int32_t g = 0; g < groups; g++) {
        const size_t at = size_t(g) * 32;
        const __m256i y = wide_load(s[0] + at), cr = wide_load(s[1] + at), cb = wide_load(s[2] + at);
        // A three-plane entry point leaves s[3] null, so it is loaded only for the four-plane
        // source.
        const __m256i a = SF == yfmt_plyuva8 ? wide_load(s[3] + at) : opaque;
        // Pixels 0-7 and 16-23, then 8-15 and 24-31.
        const wide_rgb_t l = wide_matrix(k, _mm256_unpacklo_epi8(y, zero), _mm256_unpacklo_epi8(cb, zero),
                                         _mm256_unpacklo_epi8(cr, zero));
        const wide_rgb_t h = wide_matrix(k, _mm256_unpackhi_epi8(y, zero), _mm256_unpackhi_epi8(cb, zero),
                                         _mm256_unpackhi_epi8(cr, zero));
        // l has to be the first operand, so that 0-7 land before 8-15 and 16-23 before 24-31.
        const __m256i r = _mm256_packus_epi16(l.r, h.r), gr = _mm256_packus_epi16(l.g, h.g),
                      b = _mm256_packus_epi16(l.b, h.b);
        uint8_t* p = d[0] + at * size_t(rgb8_bytes(DF));
        if constexpr (DF == fmt_argb) wide_scatter4<NT>(p, a, r, gr, b);
        if constexpr (DF == fmt_bgra) wide_scatter4<NT>(p, b, gr, r, a);
        if constexpr (DF == fmt_rgba) wide_scatter4<NT>(p, r, gr, b, a);
        if constexpr (DF == fmt_bgr4) wide_scatter4<NT>(p, b, gr, r, zero);
        if constexpr (DF == fmt_r24p || DF == fmt_plrgba8) {
            wide_store<NT>(d[0] + at, r);
            wide_store<NT>(d[1] + at, gr);
            wide_store<NT>(d[2] + at, b);
            if constexpr (DF == fmt_plrgba8) wide_store<NT>(d[3] + at, a);
        }
    }
}

}  // namespace

// The parentheses keep the commas of the template arguments from splitting the macro argument.
#define PXM_DEFINE_AVX2(sf, df, shape, name, si, di)                                    \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_avx2, (wide_groups<sf, df, false>))  \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_avx2_nt, (wide_groups<sf, df, true>))
PXM_YUV_RGB8_WIDE_KERNELS(PXM_DEFINE_AVX2)
