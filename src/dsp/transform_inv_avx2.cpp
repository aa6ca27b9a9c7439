// AVX2 inverse DCT-II kernels for 8 to 64 points. A step takes eight lines (four when there are only four): the
// coefficients of one frequency for adjacent lines lie next to each other in the source, so one load gives them all,
// one line per lane. The even/odd decomposition of the plain cores runs on whole vectors with exact 32-bit sums of
// 16 x 16-bit pair products; only the final shift and saturation shape the result, and the outputs are transposed
// back into lines.
#include <immintrin.h>

#include <cstdint>

#include "dsp/transform.h"
#include "dsp/transform_avx2.h"

namespace lib_enc_vvc_common {

namespace {

using namespace xform_avx2;

// Coefficients a and b of every line as 16-bit pairs, lines 0..7 in the eight 32-bit lanes.
inline __m256i pairs(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

// y[0..N) of every lane from the coefficients x[k·Stride], k < K; coefficients from K on are zero.
template <int N, int K, int Stride>
inline void inv_butterfly(const __m128i* x, __m256i* y) {
    if constexpr (N == 4) {
        const __m128i zero = _mm_setzero_si128();
        const __m256i p02 = pairs(x[0], K > 2 ? x[2 * Stride] : zero);
        const __m256i p13 = pairs(x[Stride], K > 3 ? x[3 * Stride] : zero);
        const __m256i e0 = _mm256_madd_epi16(p02, splat(pair_of(64, 64)));
        const __m256i e1 = _mm256_madd_epi16(p02, splat(pair_of(64, -64)));
        const __m256i o0 = _mm256_madd_epi16(p13, splat(pair_of(83, 36)));
        const __m256i o1 = _mm256_madd_epi16(p13, splat(pair_of(36, -83)));
        y[0] = _mm256_add_epi32(e0, o0);
        y[1] = _mm256_add_epi32(e1, o1);
        y[2] = _mm256_sub_epi32(e1, o1);
        y[3] = _mm256_sub_epi32(e0, o0);
    } else {
        constexpr int half = N / 2;
        static_assert(K >= 4 && K % 4 == 0);
        __m256i p[K / 4];
#pragma GCC unroll 8
        for (int t = 0; t < K / 4; ++t) p[t] = pairs(x[(4 * t + 1) * Stride], x[(4 * t + 3) * Stride]);
        __m256i o[half], e[half];
#pragma GCC unroll 32
        for (int n = 0; n < half; ++n) {
            __m256i sum = _mm256_madd_epi16(p[0], splat(coef_pair<N>(1, n, 3, n)));
#pragma GCC unroll 8
            for (int t = 1; t < K / 4; ++t)
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(p[t], splat(coef_pair<N>(4 * t + 1, n, 4 * t + 3, n))));
            o[n] = sum;
        }
        inv_butterfly<half, K / 2, 2 * Stride>(x, e);
#pragma GCC unroll 32
        for (int n = 0; n < half; ++n) {
            y[n] = _mm256_add_epi32(e[n], o[n]);
            y[N - 1 - n] = _mm256_sub_epi32(e[n], o[n]);
        }
    }
}

template <int N, bool SkipZero, int G>
inline void inv_step(int16_t* dst, const int16_t* src, int stride, __m256i offset, __m128i count) {
    constexpr int K = N < 64 ? N : 32;
    __m128i x[K];
#pragma GCC unroll 32
    for (int k = 0; k < K; ++k) x[k] = load_lines<G>(src + k * stride);
    if constexpr (SkipZero) {
        __m128i any = x[0];
#pragma GCC unroll 32
        for (int k = 1; k < K; ++k) any = _mm_or_si128(any, x[k]);
        if (_mm_testz_si128(any, any)) {
            const __m128i zero = _mm_setzero_si128();
            for (int l = 0; l < G; ++l)
#pragma GCC unroll 8
                for (int b = 0; b < N / 8; ++b) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + l * N + 8 * b), zero);
            return;
        }
    }
    __m256i y[N];
    inv_butterfly<N, K, 1>(x, y);
#pragma GCC unroll 8
    for (int b = 0; b < N / 8; ++b) {
        __m128i out[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            out[i] = packs8(_mm256_sra_epi32(_mm256_add_epi32(y[8 * b + i], offset), count));
        transpose8x8_epi16(out);
#pragma GCC unroll 8
        for (int l = 0; l < G; ++l) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + l * N + 8 * b), out[l]);
    }
}

using inv_core_fn = void (*)(int16_t*, const int16_t*, int, int, int, int);

// Line counts that are no multiple of four never occur; the plain core serves them all the same.
template <int N, bool SkipZero>
void inv_core(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, inv_core_fn plain) {
    const int reduced = lines - skip_lines;
    if (reduced <= 0) return;
    if (reduced % 4 != 0) return plain(dst, src, shift, lines, skip_lines, 0);
    const __m256i offset = splat(shift > 0 ? int32_t(1) << (shift - 1) : 0);
    const __m128i count = _mm_cvtsi32_si128(shift > 0 ? shift : 0);
    int j = 0;
    for (; j + 8 <= reduced; j += 8) inv_step<N, SkipZero, 8>(dst + j * N, src + j, reduced, offset, count);
    if (j < reduced) inv_step<N, SkipZero, 4>(dst + j * N, src + j, reduced, offset, count);
}

constexpr int inv_column_shift = 7;

}  // namespace

void inv_dct2_pass1_8_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int) {
    inv_core<8, true>(dst, src, inv_column_shift, lines, skip_lines, dct2_core_inv_8_c);
}
void inv_dct2_pass1_16_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int) {
    inv_core<16, true>(dst, src, inv_column_shift, lines, skip_lines, dct2_core_inv_16_c);
}
void inv_dct2_pass1_32_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int) {
    inv_core<32, true>(dst, src, inv_column_shift, lines, skip_lines, dct2_core_inv_32_c);
}
void inv_dct2_pass1_64_avx2(int16_t* dst, const int16_t* src, int lines, int skip_lines, int) {
    inv_core<64, true>(dst, src, inv_column_shift, lines, skip_lines, dct2_core_inv_64_c);
}

void inv_dct2_pass2_8_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int) {
    inv_core<8, false>(dst, src, shift, lines, 0, dct2_core_inv_8_c);
}
void inv_dct2_pass2_16_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int) {
    inv_core<16, false>(dst, src, shift, lines, 0, dct2_core_inv_16_c);
}
void inv_dct2_pass2_32_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int) {
    inv_core<32, false>(dst, src, shift, lines, 0, dct2_core_inv_32_c);
}
void inv_dct2_pass2_64_avx2(int16_t* dst, const int16_t* src, int shift, int lines, int) {
    inv_core<64, false>(dst, src, shift, lines, 0, dct2_core_inv_64_c);
}

const inv_pass1_fn inv_dct2_pass1_avx2_kernels[6] = {nullptr,
                                                      inv_dct2_pass1_4_c,
                                                      inv_dct2_pass1_8_avx2,
                                                      inv_dct2_pass1_16_avx2,
                                                      inv_dct2_pass1_32_avx2,
                                                      inv_dct2_pass1_64_avx2};
const inv_pass2_fn inv_dct2_pass2_avx2_kernels[6] = {nullptr,
                                                      inv_dct2_pass2_4_c,
                                                      inv_dct2_pass2_8_avx2,
                                                      inv_dct2_pass2_16_avx2,
                                                      inv_dct2_pass2_32_avx2,
                                                      inv_dct2_pass2_64_avx2};

}  // namespace lib_enc_vvc_common
