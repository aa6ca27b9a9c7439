// AVX2 averaging and bi-prediction of 10-bit blocks, in 16-bit lanes. Saturating adds stand in for the exact
// 32-bit sums: for intermediates in the range the interpolation makes, a sum saturates only where the exact result
// clips to 0 or 1023 as well. Width 4 takes two rows per register and ends an odd height with one row alone.
#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/interp_avx2_simd.h"

namespace lib_enc_vvc_common {
namespace {

using namespace interp_simd;

constexpr ptrdiff_t B = interp_block_stride;

// dst = clip((mid + (pel << 4) + 8192 + 16) >> 5)
template <typename V>
KR_INLINE V pel_mid(V pel, V mid) {
    if constexpr (sizeof(V) == 32) {
        const __m256i t = _mm256_adds_epi16(_mm256_adds_epi16(mid, _mm256_set1_epi16(8208)), _mm256_slli_epi16(pel, 4));
        return _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(t, 5), _mm256_setzero_si256()),
                                _mm256_set1_epi16(1023));
    } else {
        const __m128i t = _mm_adds_epi16(_mm_adds_epi16(mid, _mm_set1_epi16(8208)), _mm_slli_epi16(pel, 4));
        return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(t, 5), _mm_setzero_si128()), _mm_set1_epi16(1023));
    }
}
// dst = clip((a + b + 16384 + 16) >> 5)
template <typename V>
KR_INLINE V mid_mid(V a, V b) {
    if constexpr (sizeof(V) == 32) {
        const __m256i t = _mm256_adds_epi16(_mm256_adds_epi16(a, b), _mm256_set1_epi16(16400));
        return _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(t, 5), _mm256_setzero_si256()),
                                _mm256_set1_epi16(1023));
    } else {
        const __m128i t = _mm_adds_epi16(_mm_adds_epi16(a, b), _mm_set1_epi16(16400));
        return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(t, 5), _mm_setzero_si128()), _mm_set1_epi16(1023));
    }
}
template <typename V>
KR_INLINE V avg(V a, V b) {
    if constexpr (sizeof(V) == 32)
        return _mm256_avg_epu16(a, b);
    else
        return _mm_avg_epu16(a, b);
}

// One operation over a block: Op(first, second) on rows of the two sources, destination stride 128.
template <int W, typename Op, typename A, typename Bt>
KR_INLINE void combine(uint16_t* dst, const A* a, const Bt* b, ptrdiff_t sa, ptrdiff_t sb, int32_t height, Op op) {
    int32_t y = 0;
    if constexpr (W == 4) {
        for (; y + 2 <= height; y += 2, dst += 2 * B, a += 2 * sa, b += 2 * sb) {
            const __m128i r = op(_mm_unpacklo_epi64(load64(a), load64(a + sa)),
                                 _mm_unpacklo_epi64(load64(b), load64(b + sb)));
            store64(dst, r);
            store64(dst + B, _mm_unpackhi_epi64(r, r));
        }
        if (y < height) store64(dst, op(load64(a), load64(b)));
    } else {
        for (; y < height; ++y, dst += B, a += sa, b += sb) {
            if constexpr (W == 8) {
                store128(dst, op(load128(a), load128(b)));
            } else {
                for (int x = 0; x < W; x += 16) store(dst + x, op(load(a + x), load(b + x)));
            }
        }
    }
}

struct avg_op {
    template <typename V>
    KR_INLINE V operator()(V a, V b) const {
        return avg(a, b);
    }
};
struct pel_mid_op {
    template <typename V>
    KR_INLINE V operator()(V a, V b) const {
        return pel_mid(a, b);
    }
};
struct mid_mid_op {
    template <typename V>
    KR_INLINE V operator()(V a, V b) const {
        return mid_mid(a, b);
    }
};

}  // namespace

#define KR_DEF_AVG(name, w) \
    void name##_w##w##_avx2 KR_INTERP_AVG_PARAMS { combine<w>(dst, a, b, src_stride, src_stride, height, avg_op{}); }
#define KR_DEF_PEL_MID(name, w)                                                 \
    void name##_w##w##_avx2 KR_INTERP_PEL_MID_PARAMS {                         \
        combine<w>(dst, pel, mid, pel_stride, B, height, pel_mid_op{});        \
    }
#define KR_DEF_MID_MID(name, w) \
    void name##_w##w##_avx2 KR_INTERP_MID_MID_PARAMS { combine<w>(dst, a, b, B, B, height, mid_mid_op{}); }

KR_INTERP_AVG_CLASSES(KR_DEF_AVG, interp_pred_avg)
KR_INTERP_AVG_CLASSES(KR_DEF_PEL_MID, interp_bipred_pel_mid)
KR_INTERP_AVG_CLASSES(KR_DEF_MID_MID, interp_bipred_mid_mid)

}  // namespace lib_enc_vvc_common
