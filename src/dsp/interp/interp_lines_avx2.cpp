// AVX2 resampling line kernels at 10 bits. The horizontal forms take one multiply-add per output, since every
// output has its own source position (eight outputs a step, two or four to a register); the vertical forms hand
// runs of a power of two to the vertical block kernels over intermediates, one row with destination stride 0, and
// filter at most 7 last outputs one by one.
#include <algorithm>

#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/interp_avx2_simd.h"

namespace lib_enc_vvc_common {
namespace {

using namespace interp_simd;

// (m + 8192 + 8) >> 4 clipped to 0..1023. The saturating add is exact for every intermediate: only sums above
// 32767 saturate, and those clip to 1023 either way.
KR_INLINE __m256i mid_to_sample16(__m256i m) {
    const __m256i s = _mm256_srai_epi16(_mm256_adds_epi16(m, _mm256_set1_epi16(8200)), 4);
    return _mm256_min_epi16(_mm256_max_epi16(s, _mm256_setzero_si256()), _mm256_set1_epi16(1023));
}
KR_INLINE __m128i mid_to_sample8(__m128i m) {
    const __m128i s = _mm_srai_epi16(_mm_adds_epi16(m, _mm_set1_epi16(8200)), 4);
    return _mm_min_epi16(_mm_max_epi16(s, _mm_setzero_si128()), _mm_set1_epi16(1023));
}
KR_INLINE uint16_t mid_to_sample1(int16_t m) { return uint16_t(std::clamp((int32_t(m) + 8200) >> 4, 0, 1023)); }

template <bool Pel, bool Mid>
KR_INLINE void convert(uint16_t* pel, int16_t* mid, const int16_t* src, int32_t count) {
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i m = load(src + x);
        if constexpr (Pel) store(pel + x, mid_to_sample16(m));
        if constexpr (Mid) store(mid + x, m);
    }
    if (x + 8 <= count) {
        const __m128i m = load128(src + x);
        if constexpr (Pel) store128(pel + x, mid_to_sample8(m));
        if constexpr (Mid) store128(mid + x, m);
        x += 8;
    }
    for (; x < count; ++x) {
        if constexpr (Pel) pel[x] = mid_to_sample1(src[x]);
        if constexpr (Mid) mid[x] = src[x];
    }
}

template <int Taps>
KR_INLINE const int16_t* filter_row(int32_t set, int32_t phase) {
    if constexpr (Taps == 8)
        return luma_filter_table[set][phase];
    else
        return chroma_filter_table[set][phase];
}

// Runs of 8 up to Max outputs through the class kernels of `row` (the first class is 1 << First), then the tail.
template <int Taps, int Form>
void v_line(uint16_t* pel, int16_t* mid, const int16_t* src, int32_t phase, int32_t count, int32_t bit_depth,
            int32_t stride, int32_t set, int row) {
    constexpr int32_t max_run = Taps == 8 ? 128 : 64, first = Taps == 8 ? 3 : 2;
    const int16_t* top = src - ptrdiff_t(Taps / 2 - 1) * stride;
    int32_t x = 0;
    while (count - x >= 8) {
        const int32_t k = 31 - __builtin_clz(uint32_t(std::min(count - x, max_run)));
        reinterpret_cast<interp_v_class_fn<int16_t>>(interp_avx2_row_table[row][k - first])(
            Form == interp_mid ? nullptr : pel + x, Form == interp_pel ? nullptr : mid + x, top + x, 0, stride, 0, 1,
            phase, Taps == 8 ? 10 : bit_depth, set);
        x += 1 << k;
    }
    const int16_t* c = filter_row<Taps>(set, phase);
    for (; x < count; ++x) {
        int32_t s = 0;
        for (int k = 0; k < Taps; ++k) s += c[k] * int32_t(top[x + ptrdiff_t(k) * stride]);
        if constexpr (Form != interp_mid) pel[x] = uint16_t(std::clamp((s + 524800) >> 10, 0, 1023));
        if constexpr (Form != interp_pel) mid[x] = int16_t(s >> 6);
    }
}

// The filter sum of one output, from the Taps samples at its first tap.
template <int Taps>
KR_INLINE int32_t h_sum(const uint16_t* s, __m128i c) {
    __m128i m = _mm_madd_epi16(Taps == 8 ? load128(s) : load64(s), c);
    if constexpr (Taps == 8) m = _mm_hadd_epi32(m, m);
    return _mm_cvtsi128_si32(_mm_hadd_epi32(m, m));
}

// Eight luma outputs, `step` samples apart, as intermediates in order. Outputs 2j and 2j + 1 share a register, so
// three rounds of pairwise adds leave the even outputs in the low lane and the odd ones in the high lane; the
// interleave keeps the low 16 bits of each, as the plain kernel's narrowing does.
KR_INLINE __m128i h_luma8(const uint16_t* s, ptrdiff_t step, __m256i c) {
    const __m256i p0 = _mm256_madd_epi16(load_two(s, s + step), c);
    const __m256i p1 = _mm256_madd_epi16(load_two(s + 2 * step, s + 3 * step), c);
    const __m256i p2 = _mm256_madd_epi16(load_two(s + 4 * step, s + 5 * step), c);
    const __m256i p3 = _mm256_madd_epi16(load_two(s + 6 * step, s + 7 * step), c);
    const __m256i m = mid32<false>(_mm256_hadd_epi32(_mm256_hadd_epi32(p0, p1), _mm256_hadd_epi32(p2, p3)));
    return _mm_blend_epi16(_mm256_castsi256_si128(m), _mm_slli_epi32(_mm256_extracti128_si256(m, 1), 16), 0xaa);
}

// Eight chroma outputs likewise, four to a register: one round of pairwise adds leaves outputs 0, 1, 4, 5 in the
// low lane and 2, 3, 6, 7 in the high one, and the low 16 bits of each are gathered in order.
KR_INLINE __m256i load_four(const uint16_t* s, ptrdiff_t step) {
    const auto pair = [](const uint16_t* a, const uint16_t* b) {
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load64(a)), reinterpret_cast<const double*>(b)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(s, s + step)), pair(s + 2 * step, s + 3 * step), 1);
}
KR_INLINE __m128i h_chroma8(const uint16_t* s, ptrdiff_t step, __m256i c) {
    const __m256i p0 = _mm256_madd_epi16(load_four(s, step), c);
    const __m256i p1 = _mm256_madd_epi16(load_four(s + 4 * step, step), c);
    const __m256i m = mid32<false>(_mm256_hadd_epi32(p0, p1));
    const __m256i lows = _mm256_shuffle_epi8(
        m, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13, -1, -1,
                            -1, -1, -1, -1, -1, -1));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(lows, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0)));
}

KR_INLINE void store_steps(int16_t* d, ptrdiff_t step, __m128i v) {
    d[0] = int16_t(_mm_extract_epi16(v, 0));
    d[step] = int16_t(_mm_extract_epi16(v, 1));
    d[2 * step] = int16_t(_mm_extract_epi16(v, 2));
    d[3 * step] = int16_t(_mm_extract_epi16(v, 3));
    d[4 * step] = int16_t(_mm_extract_epi16(v, 4));
    d[5 * step] = int16_t(_mm_extract_epi16(v, 5));
    d[6 * step] = int16_t(_mm_extract_epi16(v, 6));
    d[7 * step] = int16_t(_mm_extract_epi16(v, 7));
}

template <int Taps>
void h_line(int16_t* dst, const uint16_t* src, int32_t phase, int32_t count, int32_t step, int32_t dst_step,
            int32_t set) {
    const __m128i c = Taps == 8 ? load128(filter_row<8>(set, phase)) : load64(filter_row<4>(set, phase));
    src -= Taps / 2 - 1;
    const __m256i c8 = Taps == 8 ? _mm256_broadcastsi128_si256(c) : _mm256_broadcastq_epi64(c);
    const auto eight = [c8](const uint16_t* s, ptrdiff_t step) {
        if constexpr (Taps == 8)
            return h_luma8(s, step, c8);
        else
            return h_chroma8(s, step, c8);
    };
    const ptrdiff_t s = step, d = dst_step;
    int32_t i = 0;
    if (d == 1)
        for (; i + 8 <= count; i += 8) store128(dst + i, eight(src + i * s, s));
    else
        for (; i + 8 <= count; i += 8) store_steps(dst + i * d, d, eight(src + i * s, s));
    for (; i < count; ++i)
        dst[ptrdiff_t(i) * dst_step] = int16_t((h_sum<Taps>(src + ptrdiff_t(i) * step, c) - 32768) >> 2);
}

KR_INLINE int16_t sample_to_mid(uint16_t v) { return int16_t((int32_t(v) << 4) - 8192); }

// Kept apart so that the column form's call carries no vector frame.
__attribute__((noinline)) void row_to_mid(int16_t* dst, const uint16_t* src, int32_t count) {
    int32_t i = 0;
    for (; i + 16 <= count; i += 16)
        store(dst + i, _mm256_sub_epi16(_mm256_slli_epi16(load(src + i), 4), _mm256_set1_epi16(8192)));
    for (; i < count; ++i) dst[i] = sample_to_mid(src[i]);
}

}  // namespace

// A row converts 16 samples a register. A column has no vector form (no scatter, and a gather costs more than the
// loads), so it takes four outputs a step with the 10-bit shift fixed.
void rpr_line_to_mid_avx2(int16_t* dst, const uint16_t* src, int32_t, int32_t count, int32_t, int32_t src_step,
                          int32_t dst_step, int32_t) {
    if (src_step == 1 && dst_step == 1) return row_to_mid(dst, src, count);
    const ptrdiff_t s = src_step, d = dst_step;
    for (; count >= 4; count -= 4, src += 4 * s, dst += 4 * d) {
        dst[0] = sample_to_mid(src[0]);
        dst[d] = sample_to_mid(src[s]);
        dst[2 * d] = sample_to_mid(src[2 * s]);
        dst[3 * d] = sample_to_mid(src[3 * s]);
    }
    for (; count > 0; --count, src += s, dst += d) *dst = sample_to_mid(*src);
}
void rpr_luma_h_line_avx2(int16_t* dst, const uint16_t* src, int32_t phase, int32_t count, int32_t,
                          int32_t src_step, int32_t dst_step, int32_t filter_set) {
    h_line<8>(dst, src, phase, count, src_step, dst_step, filter_set);
}
void rpr_chroma_h_line_avx2(int16_t* dst, const uint16_t* src, int32_t phase, int32_t count, int32_t,
                            int32_t src_step, int32_t dst_step, int32_t filter_set) {
    h_line<4>(dst, src, phase, count, src_step, dst_step, filter_set);
}

#define KR_V_LINE_PARAMS                                                                                     \
    (uint16_t * pel, int16_t * mid, const int16_t* src, int32_t phase, int32_t count, int32_t bit_depth, \
     int32_t src_stride, int32_t filter_set)
#define KR_V_LINE_ARGS pel, mid, src, phase, count, bit_depth, src_stride, filter_set

void rpr_mid_to_pel_avx2 KR_V_LINE_PARAMS {
    (void)mid, (void)phase, (void)bit_depth, (void)src_stride, (void)filter_set;
    convert<true, false>(pel, nullptr, src, count);
}
void rpr_line_copy_avx2 KR_V_LINE_PARAMS {
    (void)pel, (void)phase, (void)bit_depth, (void)src_stride, (void)filter_set;
    convert<false, true>(nullptr, mid, src, count);
}
void rpr_mid_to_both_avx2 KR_V_LINE_PARAMS {
    (void)phase, (void)bit_depth, (void)src_stride, (void)filter_set;
    convert<true, true>(pel, mid, src, count);
}
void rpr_luma_v_line_pel_avx2 KR_V_LINE_PARAMS { v_line<8, interp_pel>(KR_V_LINE_ARGS, interp_row_lines + 0); }
void rpr_chroma_v_line_pel_avx2 KR_V_LINE_PARAMS { v_line<4, interp_pel>(KR_V_LINE_ARGS, interp_row_lines + 1); }
void rpr_luma_v_line_mid_avx2 KR_V_LINE_PARAMS { v_line<8, interp_mid>(KR_V_LINE_ARGS, interp_row_lines + 2); }
void rpr_chroma_v_line_mid_avx2 KR_V_LINE_PARAMS { v_line<4, interp_mid>(KR_V_LINE_ARGS, interp_row_lines + 3); }
void rpr_luma_v_line_both_avx2 KR_V_LINE_PARAMS { v_line<8, interp_both>(KR_V_LINE_ARGS, interp_row_lines + 4); }
void rpr_chroma_v_line_both_avx2 KR_V_LINE_PARAMS { v_line<4, interp_both>(KR_V_LINE_ARGS, interp_row_lines + 5); }

}  // namespace lib_enc_vvc_common
