// AVX2 forward DCT-II kernels for 8 to 64 points. A step takes eight lines (four when there are only four), one line
// per 32-bit lane, so every butterfly value is one vertical operation and each output row of the step is one
// contiguous store. The narrowing rules are the plain cores' own, applied lane by lane; products are 16 x 16-bit
// pair multiply-adds of butterfly values that the rules keep within 16 bits (in pass 1 for residuals up to 1023).
#include <immintrin.h>

#include <cstdint>

#include "dsp/transform.h"
#include "dsp/transform_avx2.h"
#include "dsp/transform_rules.h"

namespace lib_enc_vvc_common {

namespace {

using namespace xform_avx2;

// Offset and count of the final shift for each pre-shift 0..3 already taken.
struct rounding_t {
    __m256i offset[4];
    __m128i count[4];
    explicit rounding_t(int shift) {
        for (int p = 0; p < 4; ++p) {
            const int sh = shift - p;
            offset[p] = splat(sh > 0 ? int32_t(1) << (sh - 1) : 0);
            count[p] = _mm_cvtsi32_si128(sh > 0 ? sh : 0);
        }
    }
};

template <bool Saturate, int G>
inline void store_row(int16_t* out, __m256i sum, const rounding_t& r, int pre) {
    __m256i v = _mm256_sra_epi32(_mm256_add_epi32(sum, r.offset[pre]), r.count[pre]);
    if constexpr (!Saturate) v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
    store_lines<G>(out, packs8(v));
}

inline __m256i clamp16(__m256i v) {
    return _mm256_max_epi32(_mm256_min_epi32(v, splat(32767)), splat(-32768));
}

// Stage S on the M values c of every lane; out is output row 0 of the step (row stride n); P is the pre-shift of
// the sums reaching this stage.
template <int N, bool ColumnPass, int S, int M, int P, int G>
inline void fwd_stage(const __m256i* c, int16_t* out, int n, const rounding_t& r) {
    constexpr core_rules rules = rules_of<N, ColumnPass>();
    constexpr bool sat = rules.saturate_store;
    if constexpr (M == 2) {
        store_row<sat, G>(out, _mm256_slli_epi32(_mm256_add_epi32(c[0], c[1]), 6), r, P);
        if constexpr (N / 2 < 32)
            store_row<sat, G>(out + (N / 2) * n, _mm256_slli_epi32(_mm256_sub_epi32(c[0], c[1]), 6), r, P);
    } else {
        constexpr int half = M / 2;
        constexpr int rows = N < 32 ? N : 32;
        constexpr int step = 1 << (S - 1);
        constexpr narrow rule = rules.stage[S - 1];
        constexpr int taken = rule == narrow::diff_shr2                                   ? 2
                              : rule == narrow::diff_shr3 || rule == narrow::all_shr3 ? 3
                                                                                       : 0;
        constexpr int dpre = P + taken;
        constexpr int next = P + (rule == narrow::all_shr3 ? 3 : 0);
        __m256i e[half], d[half];
#pragma GCC unroll 32
        for (int i = 0; i < half; ++i) {
            e[i] = _mm256_add_epi32(c[i], c[M - 1 - i]);
            d[i] = _mm256_sub_epi32(c[i], c[M - 1 - i]);
            if constexpr (rule == narrow::diff_sat) d[i] = clamp16(d[i]);
            if constexpr (rule == narrow::diff_shr2) d[i] = _mm256_srai_epi32(d[i], 2);
            if constexpr (rule == narrow::diff_shr3) d[i] = _mm256_srai_epi32(d[i], 3);
            if constexpr (rule == narrow::all_shr3) {
                d[i] = _mm256_srai_epi32(d[i], 3);
                e[i] = _mm256_srai_epi32(e[i], 3);
            }
        }
        // Adjacent differences as 16-bit pairs; every one fits, so the pairing loses nothing.
        __m256i p[half / 2];
#pragma GCC unroll 32
        for (int t = 0; t < half / 2; ++t)
            p[t] = _mm256_blend_epi16(d[2 * t], _mm256_slli_epi32(d[2 * t + 1], 16), 0xaa);
#pragma GCC unroll 32
        for (int q = 0; q < half; ++q) {
            const int k = step * (2 * q + 1);
            if (k >= rows) break;
            __m256i sum = _mm256_madd_epi16(p[0], splat(coef_pair<N>(k, 0, k, 1)));
#pragma GCC unroll 32
            for (int t = 1; t < half / 2; ++t)
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(p[t], splat(coef_pair<N>(k, 2 * t, k, 2 * t + 1))));
            store_row<sat, G>(out + k * n, sum, r, dpre);
        }
        fwd_stage<N, ColumnPass, S + 1, half, next, G>(e, out, n, r);
    }
}

// Eight 16-bit rows of eight values to eight lanes of 32 bits per column.
inline void widen_columns(__m128i* rows, __m256i* c) {
    transpose8x8_epi16(rows);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) c[i] = _mm256_cvtepi16_epi32(rows[i]);
}

// Lines of N int16 values at src + l·N.
template <int N, int G>
inline void load_values(const int16_t* src, __m256i* c) {
#pragma GCC unroll 8
    for (int b = 0; b < N / 8; ++b) {
        __m128i rows[8];
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l)
            rows[l] = l < G ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + l * N + 8 * b))
                            : _mm_setzero_si128();
        widen_columns(rows, c + 8 * b);
    }
}

// Residual rows of N samples: source less prediction, modulo 2^16.
template <int N, int G>
inline void load_residuals(const uint16_t* src, const uint16_t* pred, __m256i* c) {
#pragma GCC unroll 8
    for (int b = 0; b < N / 8; ++b) {
        __m128i rows[8];
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) {
            const int at = l * xform_sample_stride + 8 * b;
            rows[l] = l < G ? _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + at)))
                            : _mm_setzero_si128();
        }
        widen_columns(rows, c + 8 * b);
    }
}

// Out of line: inlined into the line loop, the 64-point step's spills made each further step cost twice the first.
template <int N, bool ColumnPass, int G>
[[gnu::noinline]] void fwd_step(const __m256i* c, int16_t* out, int n, const rounding_t& r) {
    fwd_stage<N, ColumnPass, 1, N, 0, G>(c, out, n, r);
}

template <int N>
void fwd_pass2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, fwd_pass2_fn plain) {
    const int n = lines - skip_lines;
    if (n <= 0) return;
    if (n % 4 != 0) return plain(dst, src, shift, lines, skip_lines, 0);  // never called so; plain serves it
    const rounding_t r(shift);
    __m256i c[N];
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        load_values<N, 8>(src + j * N, c);
        fwd_step<N, true, 8>(c, dst + j, n, r);
    }
    if (j < n) {
        load_values<N, 4>(src + j * N, c);
        fwd_step<N, true, 4>(c, dst + j, n, r);
    }
}

template <int N>
void fwd_pass1(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, fwd_pass1_fn plain) {
    if (lines <= 0 || lines > 64) return;
    if (lines % 4 != 0) return plain(dst, src, pred, shift, lines, 0);  // never called so; plain serves it
    const rounding_t r(shift);
    __m256i c[N];
    int j = 0;
    for (; j + 8 <= lines; j += 8) {
        const int at = j * xform_sample_stride;
        load_residuals<N, 8>(src + at, pred + at, c);
        fwd_step<N, false, 8>(c, dst + j, lines, r);
    }
    if (j < lines) {
        const int at = j * xform_sample_stride;
        load_residuals<N, 4>(src + at, pred + at, c);
        fwd_step<N, false, 4>(c, dst + j, lines, r);
    }
}

}  // namespace

void fwd_dct2_pass1_8_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<8>(dst, src, pred, shift, lines, fwd_dct2_pass1_8_c);
}
void fwd_dct2_pass1_16_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<16>(dst, src, pred, shift, lines, fwd_dct2_pass1_16_c);
}
void fwd_dct2_pass1_32_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<32>(dst, src, pred, shift, lines, fwd_dct2_pass1_32_c);
}
void fwd_dct2_pass1_64_avx2(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int) {
    fwd_pass1<64>(dst, src, pred, shift, lines, fwd_dct2_pass1_64_c);
}

void fwd_dct2_pass2_8_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_pass2<8>(dst, src, shift, lines, skip_lines, fwd_dct2_pass2_8_c);
}
void fwd_dct2_pass2_16_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_pass2<16>(dst, src, shift, lines, skip_lines, fwd_dct2_pass2_16_c);
}
void fwd_dct2_pass2_32_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_pass2<32>(dst, src, shift, lines, skip_lines, fwd_dct2_pass2_32_c);
}
void fwd_dct2_pass2_64_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int) {
    fwd_pass2<64>(dst, src, shift, lines, skip_lines, fwd_dct2_pass2_64_c);
}

const fwd_pass1_fn fwd_dct2_pass1_avx2_kernels[6] = {nullptr,
                                                      fwd_dct2_pass1_4_c,
                                                      fwd_dct2_pass1_8_avx2,
                                                      fwd_dct2_pass1_16_avx2,
                                                      fwd_dct2_pass1_32_avx2,
                                                      fwd_dct2_pass1_64_avx2};
const fwd_pass2_fn fwd_dct2_pass2_avx2_kernels[6] = {nullptr,
                                                      fwd_dct2_pass2_4_c,
                                                      fwd_dct2_pass2_8_avx2,
                                                      fwd_dct2_pass2_16_avx2,
                                                      fwd_dct2_pass2_32_avx2,
                                                      fwd_dct2_pass2_64_avx2};

}  // namespace lib_enc_vvc_common
