// AVX2 bilinear refinement kernels at 10 bits: (b0 a + b1 b + 8) >> 4 in 16-bit lanes, which never overflow for
// 10-bit values and weights summing to 16. A class of width W writes W + 4 columns: whole registers over the
// first W, and the last 4 columns of two rows together in one 128-bit register. Rows go in pairs and an odd
// height's last row alone, so every requested row is written; the vertical kernel loads each source row of a
// pair once. Reads stop at the last sample the outputs need.
#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/me_planes_avx2.h"

namespace lib_enc_vvc_common {
namespace {

using namespace interp_simd;

struct weights_t {
    __m256i b0, b1, round;
    explicit weights_t(int32_t phase)
        : b0(_mm256_set1_epi16(int16_t(bilinear_filter_table[phase][0]))),
          b1(_mm256_set1_epi16(int16_t(bilinear_filter_table[phase][1]))), round(_mm256_set1_epi16(8)) {}
    KR_INLINE __m256i operator()(__m256i a, __m256i b) const {
        return _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, b0), _mm256_mullo_epi16(b, b1)), round), 4);
    }
    KR_INLINE __m128i operator()(__m128i a, __m128i b) const {
        const __m128i m = _mm_add_epi16(_mm_mullo_epi16(a, _mm256_castsi256_si128(b0)),
                                        _mm_mullo_epi16(b, _mm256_castsi256_si128(b1)));
        return _mm_srli_epi16(_mm_add_epi16(m, _mm256_castsi256_si128(round)), 4);
    }
};

// Columns 0 .. W - 1 of one output row from the rows (or columns) a and b.
template <int W>
KR_INLINE void body(uint16_t* dst, const uint16_t* a, const uint16_t* b, const weights_t& f) {
    if constexpr (W == 8) {
        store128(dst, f(load128(a), load128(b)));
    } else {
        for (int x = 0; x < W; x += 16) store(dst + x, f(load(a + x), load(b + x)));
    }
}

template <int W, bool Vertical>
void bilin(uint16_t* dst, const uint16_t* src, ptrdiff_t ds, ptrdiff_t ss, int32_t height, int32_t phase) {
    const weights_t f(phase);
    const ptrdiff_t step = Vertical ? ss : 1;
    int32_t y = 0;
    for (; y + 2 <= height; y += 2, src += 2 * ss, dst += 2 * ds) {
        body<W>(dst, src, src + step, f);
        body<W>(dst + ds, src + ss, src + ss + step, f);
        __m128i a, b;
        if constexpr (Vertical) {
            const __m128i t1 = load64(src + ss + W);
            a = _mm_unpacklo_epi64(load64(src + W), t1);
            b = _mm_unpacklo_epi64(t1, load64(src + 2 * ss + W));
        } else {
            a = _mm_unpacklo_epi64(load64(src + W), load64(src + ss + W));
            b = _mm_unpacklo_epi64(load64(src + W + 1), load64(src + ss + W + 1));
        }
        const __m128i r = f(a, b);
        store64(dst + W, r);
        store64(dst + ds + W, _mm_unpackhi_epi64(r, r));
    }
    if (y < height) {
        body<W>(dst, src, src + step, f);
        store64(dst + W, f(load64(src + W), load64(src + W + step)));
    }
}

}  // namespace

#define KR_DEF_BILIN(name, w, out, vertical)                                              \
    void name##_w##w##_avx2 KR_BILIN_PARAMS {                                             \
        (void)dst0, (void)dst1, (void)bit_depth;                                          \
        bilin<w, vertical>(out, src, dst_stride, src_stride, height, phase);              \
    }
#define KR_DEF_BILIN_H0(name, w) KR_DEF_BILIN(name, w, dst0, false)
#define KR_DEF_BILIN_H1(name, w) KR_DEF_BILIN(name, w, dst1, false)
#define KR_DEF_BILIN_V(name, w) KR_DEF_BILIN(name, w, dst0, true)

KR_INTERP_LUMA_CLASSES(KR_DEF_BILIN_H0, bilin_h_dst0)
KR_INTERP_LUMA_CLASSES(KR_DEF_BILIN_H1, bilin_h_dst1)
KR_INTERP_LUMA_CLASSES(KR_DEF_BILIN_V, bilin_v)

}  // namespace lib_enc_vvc_common
