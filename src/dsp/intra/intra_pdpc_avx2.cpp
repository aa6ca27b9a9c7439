// AVX2 PDPC kernels. A one-reference correction ((d << s) + 32) >> 6 is one rounding high multiply of the 16-bit
// difference by 1 << (s + 9); the two-reference correction after planar and DC sums both products in 32 bits by
// a multiply-add. Each dispatcher picks a kernel by size class: 4, 8 or 16 columns a step (rows for slot 26).
#include <immintrin.h>

#include <cstdint>

#include "dsp/intra/intra_avx2_io.h"
#include "dsp/transpose_sse2.h"

namespace lib_enc_vvc_common {
namespace {

inline int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t log2_floor(uint32_t v) { return 31 - __builtin_clz(v); }

// Multipliers 1 << (s + 9) of the rounding high multiply, per column of a class (0 where the weight is 0).
struct hi_weights_t {
    int16_t v[3][16];
};
constexpr hi_weights_t make_hi_weights() {
    hi_weights_t t{};
    for (int ns = 0; ns < 3; ++ns)
        for (int i = 0; i < (3 << ns); ++i) t.v[ns][i] = int16_t(1 << (pdpc_weight_shift_table[ns][i] + 9));
    return t;
}
constexpr hi_weights_t hi_weights = make_hi_weights();

// The PDPC weights 32 >> ((2i) >> nScale), 0 beyond 3 << nScale.
struct weights_t {
    int16_t v[3][16];
};
constexpr weights_t make_weights() {
    weights_t t{};
    for (int ns = 0; ns < 3; ++ns)
        for (int i = 0; i < (3 << ns); ++i) t.v[ns][i] = int16_t(1 << pdpc_weight_shift_table[ns][i]);
    return t;
}
constexpr weights_t weights = make_weights();

// A row segment of 4, 8 or 16 samples in a vector of its width class.
template <int C>
struct seg;
template <>
struct seg<4> {
    using V = __m128i;
    static V ld(const uint16_t* p) { return load64(p); }
    static void st(uint16_t* p, V v) { store64(p, v); }
    static V ld_w(const int16_t* p) { return load64(reinterpret_cast<const uint16_t*>(p)); }
    static V set(int16_t v) { return _mm_set1_epi16(v); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V mulhrs(V a, V b) { return _mm_mulhrs_epi16(a, b); }
    static V clip(V v, V maxv) { return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), maxv); }
};
template <>
struct seg<8> : seg<4> {
    static V ld(const uint16_t* p) { return load128(p); }
    static void st(uint16_t* p, V v) { store128(p, v); }
    static V ld_w(const int16_t* p) { return load128(reinterpret_cast<const uint16_t*>(p)); }
};
template <>
struct seg<16> {
    using V = __m256i;
    static V ld(const uint16_t* p) { return load(p); }
    static void st(uint16_t* p, V v) { store(p, v); }
    static V ld_w(const int16_t* p) { return load(reinterpret_cast<const uint16_t*>(p)); }
    static V set(int16_t v) { return _mm256_set1_epi16(v); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V mulhrs(V a, V b) { return _mm256_mulhrs_epi16(a, b); }
    static V clip(V v, V maxv) { return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), maxv); }
};

// ---- after planar and DC ----------------------------------------------------------------------------------------

// One segment of row y: p + (((top - p) * wT + (left - p) * wL[x] + 32) >> 6) with both products in 32 bits.
inline __m128i planar_dc8(__m128i p, __m128i t, int16_t l, int16_t wt, __m128i wl) {
    const __m128i dt = _mm_sub_epi16(t, p), dl = _mm_sub_epi16(_mm_set1_epi16(l), p);
    const __m128i w = _mm_set1_epi16(wt);
    const __m128i wlo = _mm_unpacklo_epi16(w, wl), whi = _mm_unpackhi_epi16(w, wl);
    const __m128i r = _mm_set1_epi32(32);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(dt, dl), wlo), r), 6);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(dt, dl), whi), r), 6);
    return _mm_add_epi16(p, _mm_packs_epi32(lo, hi));
}
inline __m256i planar_dc16(__m256i p, __m256i t, int16_t l, int16_t wt, __m256i wl) {
    const __m256i dt = _mm256_sub_epi16(t, p), dl = _mm256_sub_epi16(_mm256_set1_epi16(l), p);
    const __m256i w = _mm256_set1_epi16(wt);
    const __m256i wlo = _mm256_unpacklo_epi16(w, wl), whi = _mm256_unpackhi_epi16(w, wl);
    const __m256i r = _mm256_set1_epi32(32);
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(dt, dl), wlo), r), 6);
    const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(dt, dl), whi), r), 6);
    return _mm256_add_epi16(p, _mm256_packs_epi32(lo, hi));
}

// C: the group of columns that gets the left term (4, 8 or 16); rows below R get the top term on every column.
template <int C>
void pdpc_planar_dc_k(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint8_t log2_w, uint8_t log2_h) {
    const int32_t w = 1 << log2_w, h = 1 << log2_h;
    const int32_t ns = (log2_w + log2_h - 2) >> 2;
    const int32_t rows = min_i(h, 3 << ns);
    const uint8_t* s = pdpc_weight_shift_table[ns];
    const int16_t* wl = weights.v[ns];
    const int32_t step = C == 4 ? 4 : C == 8 ? 8 : 16;
    for (int32_t y = 0; y < h; ++y) {
        uint16_t* d = dst + y * S;
        const int16_t l = int16_t(left[y]);
        const int16_t wt = y < rows ? int16_t(1 << s[y]) : int16_t(0);
        const int32_t xs = y < rows ? w : C;
        for (int32_t x = 0; x < xs; x += step) {
            const bool group = x < C;
            if constexpr (C == 16) {
                const __m256i wv = group ? load(reinterpret_cast<const uint16_t*>(wl)) : _mm256_setzero_si256();
                store(d + x, planar_dc16(load(d + x), load(top + x), l, wt, wv));
            } else {
                const __m128i wv = group ? seg<C>::ld_w(wl) : _mm_setzero_si128();
                const __m128i p = seg<C>::ld(d + x), t = seg<C>::ld(top + x);
                seg<C>::st(d + x, planar_dc8(p, t, l, wt, wv));
            }
        }
    }
}

// ---- after horizontal and vertical ------------------------------------------------------------------------------

// Rows below R: p + (((top[x] - top[-1]) << s[y] + 32) >> 6), clipped.
template <int C>
void pdpc_ver_k(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, uint16_t max_value) {
    using K = seg<C>;
    const int32_t w = 1 << log2_w, h = 1 << log2_h;
    const int32_t ns = (log2_w + log2_h - 2) >> 2;
    const int32_t rows = min_i(h, 3 << ns);
    const uint8_t* s = pdpc_weight_shift_table[ns];
    const auto maxv = K::set(int16_t(max_value)), corner = K::set(int16_t(top[-1]));
    for (int32_t x = 0; x < w; x += C) {
        const auto diff = K::sub(K::ld(top + x), corner);
        for (int32_t y = 0; y < rows; ++y) {
            uint16_t* d = dst + y * S + x;
            const auto c = K::mulhrs(diff, K::set(int16_t(1 << (s[y] + 9))));
            K::st(d, K::clip(K::add(K::ld(d), c), maxv));
        }
    }
}

// The first C columns of every row: p + (((left[y] - left[-1]) << s[x] + 32) >> 6), clipped.
template <int C>
void pdpc_hor_k(uint16_t* dst, const uint16_t* left, uint8_t log2_h, uint16_t max_value, int32_t ns) {
    using K = seg<C>;
    const int32_t h = 1 << log2_h;
    const auto maxv = K::set(int16_t(max_value)), wv = K::ld_w(hi_weights.v[ns]);
    const int16_t corner = int16_t(left[-1]);
    for (int32_t y = 0; y < h; ++y) {
        uint16_t* d = dst + y * S;
        const auto c = K::mulhrs(K::set(int16_t(int16_t(left[y]) - corner)), wv);
        K::st(d, K::clip(K::add(K::ld(d), c), maxv));
    }
}

// ---- after angular modes ----------------------------------------------------------------------------------------

// Rows below R: every column adds ((top[x + dXInt] - p) << s[y] + 32) >> 6.
template <int C>
void pdpc_angular_k(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, int32_t inv, int32_t ns) {
    using K = seg<C>;
    const int32_t w = 1 << log2_w, h = 1 << log2_h;
    const int32_t rows = min_i(h, 3 << ns);
    const uint8_t* s = pdpc_weight_shift_table[ns];
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* t = top + ((uint32_t(y + 1) * uint32_t(inv) + 256u) >> 9);
        const auto m = K::set(int16_t(1 << (s[y] + 9)));
        uint16_t* d = dst + y * S;
        for (int32_t x = 0; x < w; x += C) {
            const auto p = K::ld(d + x);
            K::st(d + x, K::add(p, K::mulhrs(K::sub(K::ld(t + x), p), m)));
        }
    }
}

// Columns below ncols, every row: p adds ((left[y + dYInt[x]] - p) << s[x] + 32) >> 6. R rows a step (4, or 8 for
// taller blocks): each column's references are one contiguous run of left, loaded as a vector and transposed into
// rows, so the block itself is read and written a row at a time.
template <int R>
void pdpc_diag_k(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, int32_t inv, int32_t ns) {
    const int32_t w = 1 << log2_w, h = 1 << log2_h;
    const int32_t ncols = min_i(w, 3 << ns);
    int32_t dy[16] = {};
    for (int32_t x = 0; x < ncols; ++x) dy[x] = int32_t((uint32_t(x + 1) * uint32_t(inv) + 256u) >> 9);
    const __m128i w0 = load128(reinterpret_cast<const uint16_t*>(hi_weights.v[ns]));
    const __m128i w1 = load128(reinterpret_cast<const uint16_t*>(hi_weights.v[ns] + 8));
    const int32_t halves = ncols > 8 ? 2 : 1;
    for (int32_t y0 = 0; y0 < h; y0 += R) {
        for (int32_t half = 0; half < halves; ++half) {
            __m128i c[8], r[8];
            #pragma GCC unroll 16
            for (int32_t k = 0; k < 8; ++k) {
                const int32_t x = 8 * half + k;
                const uint16_t* l = left + y0 + dy[x];
                c[k] = x >= ncols ? _mm_setzero_si128() : R == 4 ? load64(l) : load128(l);
            }
            transpose8x8_epi16(c, r);
            const __m128i m = half ? w1 : w0;
            #pragma GCC unroll 16
            for (int32_t k = 0; k < R; ++k) {
                uint16_t* d = dst + (y0 + k) * S + 8 * half;
                if (w == 4) {
                    const __m128i p = load64(d);
                    store64(d, _mm_add_epi16(p, _mm_mulhrs_epi16(_mm_sub_epi16(r[k], p), m)));
                } else {
                    const __m128i p = load128(d);
                    store128(d, _mm_add_epi16(p, _mm_mulhrs_epi16(_mm_sub_epi16(r[k], p), m)));
                }
            }
        }
    }
}

using planar_dc_k = void (*)(uint16_t*, const uint16_t*, const uint16_t*, uint8_t, uint8_t);
using ver_k = void (*)(uint16_t*, const uint16_t*, uint8_t, uint8_t, uint16_t);
using hor_k = void (*)(uint16_t*, const uint16_t*, uint8_t, uint16_t, int32_t);
using angular_k = void (*)(uint16_t*, const uint16_t*, uint8_t, uint8_t, int32_t, int32_t);
constexpr planar_dc_k planar_dc_class[3] = {pdpc_planar_dc_k<4>, pdpc_planar_dc_k<8>, pdpc_planar_dc_k<16>};
constexpr ver_k ver_class[3] = {pdpc_ver_k<4>, pdpc_ver_k<8>, pdpc_ver_k<16>};
constexpr hor_k hor_class[3] = {pdpc_hor_k<4>, pdpc_hor_k<8>, pdpc_hor_k<16>};
constexpr angular_k angular_class[3] = {pdpc_angular_k<4>, pdpc_angular_k<8>, pdpc_angular_k<16>};

}  // namespace

void intra_pdpc_planar_dc_avx2(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint8_t log2_w,
                               uint8_t log2_h) {
    planar_dc_class[min_i(log2_w - 2, 2)](dst, left, top, log2_w, log2_h);
}

void intra_pdpc_ver_avx2(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, uint16_t max_value) {
    ver_class[min_i(log2_w - 2, 2)](dst, top, log2_w, log2_h, max_value);
}

void intra_pdpc_hor_avx2(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint16_t max_value) {
    const int32_t ns = (log2_w + log2_h - 2) >> 2;
    hor_class[min_i(log2_w - 2, ns)](dst, left, log2_h, max_value, ns);
}

void intra_pdpc_angular_avx2(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, int8_t mode) {
    const int32_t inv = intra_inv_angle_table[mode + 14];
    const int32_t ns = min_i(2, int32_t(log2_w) - log2_floor(uint32_t(3 * inv - 2)) + 8);
    if (ns < 0) return;
    angular_class[min_i(log2_w - 2, 2)](dst, top, log2_w, log2_h, inv, ns);
}

void intra_pdpc_diag_avx2(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint8_t mode) {
    const int32_t ns = min_i(2, int32_t(log2_h) - int32_t(pdpc_log2_inv_table[mode - 51]) + 8);
    if (ns < 0 || mode < 52) return;
    const int32_t inv = intra_inv_angle_table[mode + 14];
    if (log2_h == 2) pdpc_diag_k<4>(dst, left, log2_w, log2_h, inv, ns);
    else pdpc_diag_k<8>(dst, left, log2_w, log2_h, inv, ns);
}

}  // namespace lib_enc_vvc_common
