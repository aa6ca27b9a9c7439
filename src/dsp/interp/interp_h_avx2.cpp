// AVX2 horizontal block kernels, luma 8-tap and chroma 4-tap over 10-bit samples. Sums come from multiply-adds of
// sample pairs against coefficient pairs: loads at even offsets give the sums of even outputs, at odd offsets of odd
// ones, and one interleave restores the order. Every kernel reads exactly its filter window.
#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/interp_avx2_simd.h"

namespace lib_enc_vvc_common {
namespace {

using namespace interp_simd;

// The sums of 16 outputs from their first taps: even and odd outputs, then interleaved into the halves that pack
// in order.
template <int Pairs>
KR_INLINE void hsum16(const uint16_t* src, const __m256i* c, __m256i& lo, __m256i& hi) {
    __m256i e = _mm256_madd_epi16(load(src), c[0]), o = _mm256_madd_epi16(load(src + 1), c[0]);
    for (int k = 1; k < Pairs; ++k) {
        e = _mm256_add_epi32(e, _mm256_madd_epi16(load(src + 2 * k), c[k]));
        o = _mm256_add_epi32(o, _mm256_madd_epi16(load(src + 2 * k + 1), c[k]));
    }
    lo = _mm256_unpacklo_epi32(e, o);
    hi = _mm256_unpackhi_epi32(e, o);
}

// 8 outputs: the window at each even offset in the low half and one sample later in the high half, so the low
// half sums outputs 0, 2, 4, 6 and the high half 1, 3, 5, 7.
template <int Pairs>
KR_INLINE __m256i hsum8(const uint16_t* src, const __m256i* c) {
    __m256i s = _mm256_madd_epi16(load_two(src, src + 1), c[0]);
    for (int k = 1; k < Pairs; ++k)
        s = _mm256_add_epi32(s, _mm256_madd_epi16(load_two(src + 2 * k, src + 2 * k + 1), c[k]));
    return _mm256_shuffle_epi32(_mm256_permute4x64_epi64(s, 0xd8), 0xd8);
}

// 4 chroma outputs of two rows, one row per 128-bit half: windows at taps 0 and 1 against (c0, c1), at 2 and 3
// against (c2, c3).
KR_INLINE __m128i window_pair(const uint16_t* p, int k) { return _mm_unpacklo_epi64(load64(p + k), load64(p + k + 1)); }
KR_INLINE __m128i hsum4(const uint16_t* src, const __m256i* c) {
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(window_pair(src, 0), _mm256_castsi256_si128(c[0])),
                                    _mm_madd_epi16(window_pair(src, 2), _mm256_castsi256_si128(c[1])));
    return _mm_shuffle_epi32(s, 0xd8);
}
KR_INLINE __m256i hsum4_two(const uint16_t* r0, const uint16_t* r1, const __m256i* c) {
    const __m256i a = _mm256_set_m128i(window_pair(r1, 0), window_pair(r0, 0));
    const __m256i b = _mm256_set_m128i(window_pair(r1, 2), window_pair(r0, 2));
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(a, c[0]), _mm256_madd_epi16(b, c[1]));
    return _mm256_shuffle_epi32(s, 0xd8);
}

template <int Form>
KR_INLINE void put4_two(uint16_t* pel, int16_t* mid, ptrdiff_t dst_stride, __m256i s) {
    if constexpr (Form != interp_mid) {
        const __m256i p = _mm256_min_epi32(pel32<false>(s), _mm256_set1_epi32(1023));
        const __m256i n = _mm256_packus_epi32(p, p);
        store64(pel, _mm256_castsi256_si128(n));
        store64(pel + dst_stride, _mm256_extracti128_si256(n, 1));
    }
    if constexpr (Form != interp_pel) {
        const __m256i m = mid32<false>(s);
        const __m256i n = _mm256_packs_epi32(m, m);
        store64(mid, _mm256_castsi256_si128(n));
        store64(mid + dst_stride, _mm256_extracti128_si256(n, 1));
    }
}

template <int Taps, int W, int Form>
KR_INLINE void h_block(uint16_t* pel, int16_t* mid, const uint16_t* src, ptrdiff_t dst_stride, ptrdiff_t src_stride,
                       int32_t height, int32_t phase) {
    constexpr int Pairs = Taps / 2;
    const int16_t* taps = Taps == 8 ? luma_filter_table[0][phase] : chroma_filter_table[0][phase];
    __m256i c[Pairs];
    for (int k = 0; k < Pairs; ++k) c[k] = _mm256_set1_epi32(pack_pair(taps[2 * k], taps[2 * k + 1]));
    int32_t y = 0;
    if constexpr (W == 4) {
        for (; y + 2 <= height; y += 2) {
            put4_two<Form>(pel, mid, dst_stride, hsum4_two(src, src + src_stride, c));
            src += 2 * src_stride;
            next_row<Form>(pel, mid, 2 * dst_stride);
        }
        if (y < height) put4<Form, false>(pel, mid, hsum4(src, c));
        return;
    }
    for (; y < height; ++y) {
        if constexpr (W == 8) {
            put8<Form, false>(pel, mid, hsum8<Pairs>(src, c));
        } else {
            for (int x = 0; x < W; x += 16) {
                __m256i lo, hi;
                hsum16<Pairs>(src + x, c, lo, hi);
                put16<Form, false>(pel, mid, x, lo, hi);
            }
        }
        src += src_stride;
        next_row<Form>(pel, mid, dst_stride);
    }
}

}  // namespace

#define KR_DEF_H(name, w, taps, form)                                           \
    void name##_w##w##_avx2 KR_INTERP_H_PARAMS {                               \
        (void)bit_depth;                                                        \
        h_block<taps, w, form>(pel, mid, src, dst_stride, src_stride, height, phase); \
    }
#define KR_LUMA_H_PEL(name, w) KR_DEF_H(name, w, 8, interp_pel)
#define KR_LUMA_H_MID(name, w) KR_DEF_H(name, w, 8, interp_mid)
#define KR_LUMA_H_BOTH(name, w) KR_DEF_H(name, w, 8, interp_both)
#define KR_CHROMA_H_PEL(name, w) KR_DEF_H(name, w, 4, interp_pel)
#define KR_CHROMA_H_MID(name, w) KR_DEF_H(name, w, 4, interp_mid)
#define KR_CHROMA_H_BOTH(name, w) KR_DEF_H(name, w, 4, interp_both)

KR_INTERP_LUMA_CLASSES(KR_LUMA_H_PEL, interp_luma_h_pel)
KR_INTERP_LUMA_CLASSES(KR_LUMA_H_MID, interp_luma_h_mid)
KR_INTERP_LUMA_CLASSES(KR_LUMA_H_BOTH, interp_luma_h_both)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_H_PEL, interp_chroma_h_pel)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_H_MID, interp_chroma_h_mid)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_H_BOTH, interp_chroma_h_both)

}  // namespace lib_enc_vvc_common
