// AVX2 horizontal motion-search planes over 10-bit samples, one kernel per plane width: 16 columns per 256-bit
// step (8 per 128-bit step for the 8- and 9-column classes), and the odd classes' last column alone. Each row reads
// exactly the plane width plus 7 (half) or 6 (quarter) samples.
#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/me_planes_avx2.h"

namespace lib_enc_vvc_common {
namespace {

using namespace interp_simd;

constexpr ptrdiff_t P = me_plane_stride;

template <typename V>
KR_INLINE void hpel_step(uint16_t* plane, int16_t* mid, const uint16_t* src) {
    V a[8];
    for (int k = 0; k < 8; ++k) a[k] = loadv<V>(src + k);
    const split_t<V> s = half_split(a);
    storev(plane, sample_of(s));
    storev(mid, mid_of(s));
}

template <typename V>
KR_INLINE void qpel_step(uint16_t* plane, int16_t* mid, const uint16_t* src) {
    V a[7];
    for (int k = 0; k < 7; ++k) a[k] = loadv<V>(src + k);
    const split_t<V> before = quarter_split<false>(a), after = quarter_split<true>(a);
    storev(plane, sample_of(before));
    storev(mid, mid_of(before));
    storev(plane + me_plane_size, sample_of(after));
    storev(mid + me_plane_size, mid_of(after));
}

// W vector columns, then column W alone when Odd.
template <int W, bool Odd, bool Half>
KR_INLINE void planes_h(uint16_t* plane, int16_t* mid, const uint16_t* src, int32_t height, int32_t src_stride) {
    for (int32_t r = 0; r < height; ++r, plane += P, mid += P, src += src_stride) {
        if constexpr (W == 8) {
            if constexpr (Half)
                hpel_step<__m128i>(plane, mid, src);
            else
                qpel_step<__m128i>(plane, mid, src);
        } else {
            for (int x = 0; x < W; x += 16) {
                if constexpr (Half)
                    hpel_step<__m256i>(plane + x, mid + x, src + x);
                else
                    qpel_step<__m256i>(plane + x, mid + x, src + x);
            }
        }
        if constexpr (Odd) {
            const uint16_t* s = src + W;
            if constexpr (Half) {
                const int32_t sum = scalar_sum(me_half_taps, s, 1);
                plane[W] = scalar_sample(sum);
                mid[W] = scalar_mid(sum);
            } else {
                for (int side = 0; side < 2; ++side) {
                    const int32_t sum = scalar_sum(me_quarter_taps[side], s, 1);
                    plane[W + side * me_plane_size] = scalar_sample(sum);
                    mid[W + side * me_plane_size] = scalar_mid(sum);
                }
            }
        }
    }
}

}  // namespace

#define KR_DEF_ME_H(name, w, even, odd, half)                                    \
    void name##_w##w##_avx2 KR_ME_PLANE_H_PARAMS {                               \
        planes_h<even, odd, half>(plane, mid_plane, src, height, src_stride);    \
    }
#define KR_HPEL_ODD(name, w) KR_DEF_ME_H(name, w, (w - 1), true, true)
#define KR_QPEL_EVEN(name, w) KR_DEF_ME_H(name, w, w, false, false)
#define KR_QPEL_ODD(name, w) KR_DEF_ME_H(name, w, (w - 1), true, false)

KR_INTERP_ODD_CLASSES(KR_HPEL_ODD, me_hpel_plane_h)
KR_INTERP_LUMA_CLASSES(KR_QPEL_EVEN, me_qpel_planes_h)
KR_INTERP_ODD_CLASSES(KR_QPEL_ODD, me_qpel_planes_h)

}  // namespace lib_enc_vvc_common
