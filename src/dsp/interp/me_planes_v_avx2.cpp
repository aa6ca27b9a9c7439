// AVX2 vertical and diagonal motion-search planes at 10 bits (the diagonal ones at 8 bits too), for any plane width: blocks of 16 columns, then one
// of 8, then single columns. Over samples the filters run in 16-bit lanes with a window of source rows kept in
// registers; over intermediates in 32-bit multiply-adds of row pairs. Every kernel reads exactly the rows and
// columns its outputs need, so a 128-high block's planes need no rows past their last.
#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/me_planes_avx2.h"

namespace lib_enc_vvc_common {
namespace {

using namespace interp_simd;

constexpr ptrdiff_t P = me_plane_stride;

// One block of columns over samples: Taps source rows per output row, each loaded once.
template <typename V, bool Half>
KR_INLINE void v_block_samples(uint16_t* plane, const uint16_t* src, int32_t height, ptrdiff_t stride) {
    constexpr int Taps = Half ? 8 : 7;
    V a[Taps];
    for (int k = 0; k < Taps - 1; ++k) a[k] = loadv<V>(src + k * stride);
    src += (Taps - 1) * stride;
    for (int32_t r = 0; r < height; ++r, src += stride, plane += P) {
        a[Taps - 1] = loadv<V>(src);
        if constexpr (Half) {
            storev(plane, sample_of(half_split(a)));
        } else {
            storev(plane, sample_of(quarter_split<false>(a)));
            storev(plane + me_plane_size, sample_of(quarter_split<true>(a)));
        }
        for (int k = 0; k < Taps - 1; ++k) a[k] = a[k + 1];
    }
}

template <bool Half>
void planes_v(uint16_t* plane, const uint16_t* src, int32_t width, int32_t height, ptrdiff_t stride) {
    if (height <= 0) return;  // the window is loaded ahead of the first row
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) v_block_samples<__m256i, Half>(plane + x, src + x, height, stride);
    if (x + 8 <= width) v_block_samples<__m128i, Half>(plane + x, src + x, height, stride), x += 8;
    for (; x < width; ++x)
        for (int32_t r = 0; r < height; ++r) {
            const uint16_t* s = src + ptrdiff_t(r) * stride + x;
            if constexpr (Half) {
                plane[r * P + x] = scalar_sample(scalar_sum(me_half_taps, s, stride));
            } else {
                for (int side = 0; side < 2; ++side)
                    plane[r * P + x + side * me_plane_size] =
                        scalar_sample(scalar_sum(me_quarter_taps[side], s, stride));
            }
        }
}

// Coefficient pairs of a filter of Taps rows; an odd filter's last row pairs with zero.
template <int Taps>
struct pairs_t {
    static constexpr int n = (Taps + 1) / 2;
    __m256i c[n];
    pairs_t() = default;
    explicit pairs_t(const int32_t (&taps)[Taps]) {
        for (int k = 0; k < n; ++k)
            c[k] = _mm256_set1_epi32(pack_pair(int16_t(taps[2 * k]), int16_t(2 * k + 1 < Taps ? taps[2 * k + 1] : 0)));
    }
};

// Sums of 16 columns, as the low and high halves of each 128-bit lane (the order packs_epi32 restores).
template <int Taps>
KR_INLINE void mid_sums16(const int16_t* src, const pairs_t<Taps>& f, __m256i& lo, __m256i& hi) {
    lo = hi = _mm256_setzero_si256();
    for (int k = 0; k < f.n; ++k) {
        const __m256i a = load(src + 2 * k * P);
        const __m256i b = 2 * k + 1 < Taps ? load(src + (2 * k + 1) * P) : _mm256_setzero_si256();
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), f.c[k]));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), f.c[k]));
    }
}
// Sums of 8 columns in order.
template <int Taps>
KR_INLINE __m256i mid_sums8(const int16_t* src, const pairs_t<Taps>& f) {
    __m256i s = _mm256_setzero_si256();
    for (int k = 0; k < f.n; ++k) {
        const __m128i a = load128(src + 2 * k * P);
        const __m128i b = 2 * k + 1 < Taps ? load128(src + (2 * k + 1) * P) : _mm_setzero_si128();
        const __m256i ab = _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
        s = _mm256_add_epi32(s, _mm256_madd_epi16(ab, f.c[k]));
    }
    return s;
}

// Samples of sums of intermediates: (S + 2^(19 - bd) + 2^19) >> (20 - bd), clipped; 8-bit samples are the
// 8-bit build's, 16-bit ones are at 10 bits.
KR_INLINE __m256i pel32_8(__m256i s) { return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(526336)), 12); }
KR_INLINE void put16(uint16_t* d, __m256i lo, __m256i hi) { store(d, pel16<true>(lo, hi)); }
KR_INLINE void put16(uint8_t* d, __m256i lo, __m256i hi) {
    const __m256i w = _mm256_packs_epi32(pel32_8(lo), pel32_8(hi));
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(b));
}
KR_INLINE void put8(uint16_t* d, __m256i s) { store128(d, pel8<true>(s)); }
KR_INLINE void put8(uint8_t* d, __m256i s) {
    const __m256i w = _mm256_packs_epi32(pel32_8(s), pel32_8(s));
    const __m128i v = _mm256_castsi256_si128(_mm256_permute4x64_epi64(w, 0x08));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
}
KR_INLINE uint16_t scalar_pel_of_mids(int32_t s, uint16_t*) { return scalar_sample_of_mids(s); }
KR_INLINE uint8_t scalar_pel_of_mids(int32_t s, uint8_t*) { return uint8_t(std::clamp((s + 526336) >> 12, 0, 255)); }

template <int Taps, int Planes, typename T>
void planes_hv(T* plane, const int16_t* mid, int32_t width, int32_t height, const int32_t (*taps)[Taps]) {
    pairs_t<Taps> f[Planes];
    for (int p = 0; p < Planes; ++p) f[p] = pairs_t<Taps>(taps[p]);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
        for (int32_t r = 0; r < height; ++r)
            for (int p = 0; p < Planes; ++p) {
                __m256i lo, hi;
                mid_sums16(mid + r * P + x, f[p], lo, hi);
                put16(plane + r * P + x + p * me_plane_size, lo, hi);
            }
    if (x + 8 <= width) {
        for (int32_t r = 0; r < height; ++r)
            for (int p = 0; p < Planes; ++p)
                put8(plane + r * P + x + p * me_plane_size, mid_sums8(mid + r * P + x, f[p]));
        x += 8;
    }
    for (; x < width; ++x)
        for (int32_t r = 0; r < height; ++r)
            for (int p = 0; p < Planes; ++p)
                plane[r * P + x + p * me_plane_size] =
                    scalar_pel_of_mids(scalar_sum(taps[p], mid + r * P + x, P), plane);
}

}  // namespace

void me_hpel_plane_v_avx2(uint16_t* plane, const uint16_t* src, int32_t width, int32_t height, int32_t src_stride,
                          int32_t) {
    planes_v<true>(plane, src, width, height, src_stride);
}
void me_qpel_planes_v_avx2(uint16_t* planes, const uint16_t* src, int32_t width, int32_t height, int32_t src_stride,
                           int32_t) {
    planes_v<false>(planes, src, width, height, src_stride);
}
void me_hpel_plane_hv_avx2(uint16_t* plane, const int16_t* mid_src, int32_t width, int32_t height, int32_t) {
    planes_hv<8, 1>(plane, mid_src, width, height, &me_half_taps);
}
void me_qpel_planes_hv_avx2(uint16_t* planes, const int16_t* mid_src, int32_t width, int32_t height, int32_t) {
    planes_hv<7, 2>(planes, mid_src, width, height, me_quarter_taps);
}
void me_hpel_plane_hv_u8_avx2(uint8_t* plane, const int16_t* mid_src, int32_t width, int32_t height, int32_t) {
    planes_hv<8, 1>(plane, mid_src, width, height, &me_half_taps);
}
void me_qpel_planes_hv_u8_avx2(uint8_t* planes, const int16_t* mid_src, int32_t width, int32_t height, int32_t) {
    planes_hv<7, 2>(planes, mid_src, width, height, me_quarter_taps);
}

}  // namespace lib_enc_vvc_common
