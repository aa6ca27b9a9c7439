// AVX2 horizontal motion-search planes over 10-bit samples, one kernel per plane width: 16 columns per 256-bit
// step (8 per 128-bit step for the 8- and 9-column classes), and the odd classes' last column alone. Each row reads
// exactly the plane width plus 7 (half) or 6 (quarter) samples. The 8-bit build's kernels serve every width: its
// filter sums fit 16-bit lanes as they are.
#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/me_planes_avx2.h"

namespace lib_enc_vvc_common {
namespace {

using namespace interp_simd;

constexpr ptrdiff_t P = me_plane_stride;

// Register a[k] is loaded k samples further on, so lane x of the eight registers holds the whole
// window of output x. One step therefore reads its lane count plus 7 samples.
template <typename V>
KR_INLINE void hpel_step(uint16_t* plane, int16_t* mid, const uint16_t* src) {
    V a[8];
    for (int k = 0; k < 8; ++k) a[k] = loadv<V>(src + k);
    // A 10-bit sum can reach 88 * 1023 = 90024, too large for a 16-bit lane, hence the split form.
    // Sample and intermediate both come from this one split, so neither carries the other's
    // rounding.
    const split_t<V> s = half_split(a);
    storev(plane, sample_of(s));
    storev(mid, mid_of(s));
}

// Both quarter positions share the same seven loads, centred on a[3]. The one after the centre
// goes one plane further in both outputs, so each buffer must hold two planes of me_plane_size
// elements.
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
        // Eight columns take 128-bit registers: a 256-bit step would read and write eight columns
        // too many.
        if constexpr (W == 8) {
            if constexpr (Half)
                hpel_step<__m128i>(plane, mid, src);
            else
                qpel_step<__m128i>(plane, mid, src);
        } else {
            // W must be a multiple of 16 here, otherwise the last step would write beyond column
            // W.
            for (int x = 0; x < W; x += 16) {
                if constexpr (Half)
                    hpel_step<__m256i>(plane + x, mid + x, src + x);
                else
                    qpel_step<__m256i>(plane + x, mid + x, src + x);
            }
        }
        if constexpr (Odd) {
            // Column W starts its own window at src + W. The half filter's last read is then src[W
            // + 7], which keeps the row to the plane width plus 7 samples.
            const uint16_t* s = src + W;
            if constexpr (Half) {
                // The scalar forms must round as the vector ones do, or the last column would
                // differ from its neighbours. A flat row of 512 sums to 64 * 512 = 32768, giving
                // sample 512 and intermediate 0.
                const int32_t sum = scalar_sum(me_half_taps, s, 1);
                plane[W] = scalar_sample(sum);
                mid[W] = scalar_mid(sum);
            } else {
                // Side 0 is the quarter before the centre and side 1 the one after, the same plane
                // order as qpel_step.
                for (int side = 0; side < 2; ++side) {
                    const int32_t sum = scalar_sum(me_quarter_taps[side], s, 1);
                    plane[W + side * me_plane_size] = scalar_sample(sum);
                    mid[W + side * me_plane_size] = scalar_mid(sum);
                }
            }
        }
    }
}

// 8-bit samples: every sum lies in -6120 .. 22440, so 16-bit lanes hold it exactly (wrapping partial sums
// included); the sample is (S + 32) >> 6 clipped by the narrowing, the intermediate S - 8192.
template <int Taps>
struct taps16_t {
    __m256i c[Taps];
    explicit taps16_t(const int32_t (&t)[Taps]) {
        for (int k = 0; k < Taps; ++k) c[k] = _mm256_set1_epi16(int16_t(t[k]));
    }
};

// Only the low 16 bits of each product are kept. The half filter sets both limits of the range: 88
// * 255 = 22440 and -24 * 255 = -6120.
template <int Taps>
KR_INLINE __m256i sum16(const __m256i* a, const taps16_t<Taps>& f) {
    __m256i s = _mm256_mullo_epi16(a[0], f.c[0]);
    for (int k = 1; k < Taps; ++k) s = _mm256_add_epi16(s, _mm256_mullo_epi16(a[k], f.c[k]));
    return s;
}

// The result is not yet clipped and can run from -96 to 351, so it has to pass through an unsigned
// saturating pack before being stored.
KR_INLINE __m256i pel_u8(__m256i s) { return _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(32)), 6); }
KR_INLINE __m256i mid_u8(__m256i s) { return _mm256_sub_epi16(s, _mm256_set1_epi16(8192)); }

// 16 columns (Cols 16) from 128-bit loads, or 8 from 64-bit ones; reads Cols + Taps - 1 samples.
template <int Cols, int Taps, int Planes>
KR_INLINE void h_step_u8(uint8_t* plane, int16_t* mid, const uint8_t* src, const taps16_t<Taps>* f) {
    __m256i a[Taps];
    // The 8-column form loads just 8 bytes per tap, so a row's tail is not over-read. The cast
    // leaves the upper 128 bits undefined, and that branch stores only the lower half.
    for (int k = 0; k < Taps; ++k)
        a[k] = Cols == 16 ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)))
                          : _mm256_castsi128_si256(
                                _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k))));
    for (int p = 0; p < Planes; ++p) {
        const __m256i s = sum16(a, f[p]);
        const __m256i pel = pel_u8(s);
        if constexpr (Cols == 16) {
            // The pack works within each 128-bit half, leaving columns 0-7 in quadword 0 and 8-15
            // in quadword 2. Selector 0x08 brings these two together in the low half; without it
            // columns 0-7 would be stored twice.
            const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(pel, pel), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + p * me_plane_size), _mm256_castsi256_si128(b));
            store(mid + p * me_plane_size, mid_u8(s));
        } else {
            const __m128i q = _mm256_castsi256_si128(pel);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + p * me_plane_size), _mm_packus_epi16(q, q));
            store128(mid + p * me_plane_size, _mm256_castsi256_si128(mid_u8(s)));
        }
    }
}

template <int Taps, int Planes>
void planes_h_u8(uint8_t* plane, int16_t* mid, const uint8_t* src, int32_t width, int32_t height,
                 int32_t src_stride, const int32_t (*taps)[Taps]) {
    // With one plane, taps addresses a single array, so Planes - 1 repeats entry 0 instead of
    // reading past it. The coefficients are broadcast once, ahead of the row loop.
    const taps16_t<Taps> f[2] = {taps16_t<Taps>(taps[0]), taps16_t<Taps>(taps[Planes - 1])};
    for (int32_t r = 0; r < height; ++r, plane += P, mid += P, src += src_stride) {
        int32_t x = 0;
        // A width of 25 takes one 16-column step, one 8-column step and one scalar column. No step
        // starts unless it fits, so nothing is written beyond width.
        for (; x + 16 <= width; x += 16) h_step_u8<16, Taps, Planes>(plane + x, mid + x, src + x, f);
        if (x + 8 <= width) h_step_u8<8, Taps, Planes>(plane + x, mid + x, src + x, f), x += 8;
        for (; x < width; ++x)
            for (int p = 0; p < Planes; ++p) {
                const int32_t sum = scalar_sum(taps[p], src + x, 1);
                // The clamp does what the saturating pack does in h_step_u8.
                plane[x + p * me_plane_size] = uint8_t(std::clamp((sum + 32) >> 6, 0, 255));
                mid[x + p * me_plane_size] = int16_t(sum - 8192);
            }
    }
}

}  // namespace

void me_hpel_plane_h_u8_avx2(uint8_t* plane, int16_t* mid, const uint8_t* src, int32_t width, int32_t height,
                             int32_t src_stride, int32_t) {
    planes_h_u8<8, 1>(plane, mid, src, width, height, src_stride, &me_half_taps);
}
void me_qpel_planes_h_u8_avx2(uint8_t* planes, int16_t* mids, const uint8_t* src, int32_t width, int32_t height,
                              int32_t src_stride, int32_t) {
    planes_h_u8<7, 2>(planes, mids, src, width, height, src_stride, me_quarter_taps);
}

// The w in the name is the full plane width, while even is the part done in vectors: w 17 becomes
// planes_h<16, true, half>. The bit depth parameter is not used, as sample_of and mid_of are fixed
// to 10 bits.
#define KR_DEF_ME_H(name, w, even, odd, half)                                    \
    void name##_w##w##_avx2 KR_ME_PLANE_H_PARAMS {                               \
        planes_h<even, odd, half>(plane, mid_plane, src, height, src_stride);    \
    }
#define KR_HPEL_ODD(name, w) KR_DEF_ME_H(name, w, (w - 1), true, true)
#define KR_QPEL_EVEN(name, w) KR_DEF_ME_H(name, w, w, false, false)
#define KR_QPEL_ODD(name, w) KR_DEF_ME_H(name, w, (w - 1), true, false)

// Half-sample kernels exist for the odd classes only, quarter-sample ones for both lists.
KR_INTERP_ODD_CLASSES(KR_HPEL_ODD, me_hpel_plane_h)
KR_INTERP_LUMA_CLASSES(KR_QPEL_EVEN, me_qpel_planes_h)
KR_INTERP_ODD_CLASSES(KR_QPEL_ODD, me_qpel_planes_h)

}  // namespace lib_enc_vvc_common
