// 256-bit scaling kernels: the 128-bit steps on both halves at once. Sums are exact as in the 128-bit forms.
#include <immintrin.h>

#include "pxm/kernels/stage/scale_common.h"

namespace {

inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m256i load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

template <class T>
inline __m256i load16(const uint8_t* row, ptrdiff_t i) {
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepu8_epi16(load128(row + i));
    else
        return load256(row + 2 * i);
}

// Two windows of 8 samples, a in the low half and b in the high one, as 16-bit lanes.
template <class T>
inline __m256i windows(const uint8_t* row, ptrdiff_t a, ptrdiff_t b) {
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load64(row + a), load64(row + b)));
    else
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + 2 * b),
                                   reinterpret_cast<const __m128i*>(row + 2 * a));
}

template <bool Split>
struct products {
    __m256i hi, lo;
};
template <bool Split>
inline products<Split> madd(__m256i x, __m256i c) {
    if constexpr (Split)
        return {_mm256_madd_epi16(_mm256_srli_epi16(x, 8), c),
                _mm256_madd_epi16(_mm256_and_si256(x, _mm256_set1_epi16(255)), c)};
    else
        return {_mm256_madd_epi16(x, c), _mm256_setzero_si256()};
}

// Sums of four pairs of outputs (one in each half), rounded and shifted.
template <bool Split>
inline __m256i finish4(const products<Split> (&m)[4], __m256i round, __m128i shift, __m128i shift8) {
    const __m256i hi =
        _mm256_hadd_epi32(_mm256_hadd_epi32(m[0].hi, m[1].hi), _mm256_hadd_epi32(m[2].hi, m[3].hi));
    if constexpr (!Split) return _mm256_sra_epi32(_mm256_add_epi32(hi, round), shift);
    const __m256i lo =
        _mm256_hadd_epi32(_mm256_hadd_epi32(m[0].lo, m[1].lo), _mm256_hadd_epi32(m[2].lo, m[3].lo));
    return _mm256_sra_epi32(_mm256_add_epi32(hi, _mm256_srai_epi32(_mm256_add_epi32(lo, round), 8)), shift8);
}

template <class T>
inline __m128i clamp(__m128i v, const uint8_t* lo, const uint8_t* hi) {
    if constexpr (sizeof(T) == 1) return _mm_min_epu8(_mm_max_epu8(v, load128(lo)), load128(hi));
    return _mm_min_epu16(_mm_max_epu16(v, load128(lo)), load128(hi));
}

template <bool Stream>
inline void store128(uint8_t* p, __m128i v) {
    if constexpr (Stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The low 64 bits of each half, side by side.
inline __m128i low_quarters(__m256i v) { return _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08)); }

// ---- vertical: 16 samples per step ----

template <class T, bool Split, bool Stream>
void vscale(PXM_SCALE_ROW_ARGS) {
    const auto* b = static_cast<const pxm_vscale_simd_phase_t*>(p);
    constexpr bool deep = sizeof(T) == 2;
    __m256i pair[4];
    for (int k = 0; k < 4; k++)
        pair[k] = deep ? load256(b->coefficient_vectors[k])
                       : _mm256_unpacklo_epi16(load256(b->coefficient_vectors[2 * k]),
                                               load256(b->coefficient_vectors[2 * k + 1]));
    const uint32_t r = vscale_rounding<T>(b);
    const __m256i round = _mm256_set1_epi32(int32_t(r));
    const __m128i shift = _mm_cvtsi32_si128(int32_t(b->shift[0])), shift8 = _mm_cvtsi32_si128(int32_t(b->shift[0]) - 8);
    for (int32_t x = 0; x + 16 <= w; x += 16) {
        products<Split> lo4[4], hi4[4];
        for (int k = 0; k < 4; k++) {
            const __m256i a = load16<T>(s[2 * k], x), c = load16<T>(s[2 * k + 1], x);
            lo4[k] = madd<Split>(_mm256_unpacklo_epi16(a, c), pair[k]);
            hi4[k] = madd<Split>(_mm256_unpackhi_epi16(a, c), pair[k]);
        }
        const auto sum = [&](const products<Split> (&m)[4]) {
            const __m256i h = _mm256_add_epi32(_mm256_add_epi32(m[0].hi, m[1].hi), _mm256_add_epi32(m[2].hi, m[3].hi));
            if constexpr (!Split) return _mm256_sra_epi32(_mm256_add_epi32(h, round), shift);
            const __m256i l = _mm256_add_epi32(_mm256_add_epi32(m[0].lo, m[1].lo), _mm256_add_epi32(m[2].lo, m[3].lo));
            return _mm256_sra_epi32(_mm256_add_epi32(h, _mm256_srai_epi32(_mm256_add_epi32(l, round), 8)), shift8);
        };
        // The in-half unpacks and packs cancel: the words come out in sample order.
        const __m256i v = _mm256_packus_epi32(sum(lo4), sum(hi4));
        if constexpr (deep) {
            const __m256i lo = load256(b->clamp_lo), hi = load256(b->clamp_hi);
            const __m256i c = _mm256_min_epu16(_mm256_max_epu16(v, lo), hi);
            if constexpr (Stream)
                _mm256_stream_si256(reinterpret_cast<__m256i*>(d[0] + 2 * x), c);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d[0] + 2 * x), c);
        } else {
            store128<Stream>(d[0] + x, clamp<T>(low_quarters(_mm256_packus_epi16(v, v)), b->clamp_lo, b->clamp_hi));
        }
    }
}

// ---- horizontal bodies ----

// Eight 16-bit outputs: outputs q and q + 4 of the group share a register. The lane-order rows (2q, 2q + 1) hold
// exactly their taps.
template <class T, bool Split, bool Half>
inline __m128i eight(const pxm_hscale_simd_t* v, const uint8_t* base, int64_t j, int32_t n, __m256i c0, __m256i round,
                     __m128i shift, __m128i shift8) {
    const pxm_hscale_params_t* p = v->params;
    products<Split> m[4];
    for (int q = 0; q < 4; q++) {
        const ptrdiff_t a = Half ? p->window_offsets[0] + 2 * ptrdiff_t(n + q) : v->source_offsets[j + q];
        const ptrdiff_t b = Half ? p->window_offsets[0] + 2 * ptrdiff_t(n + q + 4) : v->source_offsets[j + q + 4];
        const __m256i c = Half ? c0 : load256(static_cast<const uint8_t*>(v->coefficients_b) + 16 * (j + 2 * q));
        m[q] = madd<Split>(windows<T>(base, a, b), c);
    }
    const __m256i r = finish4<Split>(m, round, shift, shift8);
    return low_quarters(_mm256_packus_epi32(r, r));
}

// Sixteen 8-bit outputs: register q holds the windows of outputs 2q and 2q + 1 in its low half and 2q + 8 and
// 2q + 9 in its high half, which are exactly the lane-order rows 4q to 4q + 3. Byte products are summed in pairs
// (at most 2 x 255 x 32, never saturated), then in 32 bits. Cut, the halves come from one 16-sample load each at
// the pair's first window and a byte shuffle; otherwise from one 8-sample load per window.
template <bool Half, bool Cut>
inline __m128i sixteen(const pxm_hscale_simd_t* v, const uint8_t* base, int64_t j, int32_t n, __m256i c0, __m256i round,
                       __m128i shift) {
    const pxm_hscale_params_t* p = v->params;
    const auto* b8 = static_cast<const uint8_t*>(v->coefficients_b);
    const __m256i ones = _mm256_set1_epi16(1);
    const auto start = [&](int32_t k) {
        return Half ? p->window_offsets[0] + 2 * ptrdiff_t(n + k) : ptrdiff_t(v->source_offsets[j + k]);
    };
    const auto at = [&](int32_t k) { return load64(base + start(k)); };
    // 2:1 pairs lie two samples apart everywhere.
    const __m256i half_cut = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 2,
                                              3, 4, 5, 6, 7, 8, 9);
    __m256i m[4];
    for (int q = 0; q < 4; q++) {
        __m256i w4;
        if constexpr (Cut) {
            const __m256i both = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(base + start(2 * q + 8)),
                                                     reinterpret_cast<const __m128i*>(base + start(2 * q)));
            w4 = _mm256_shuffle_epi8(both, Half ? half_cut : load256(v->window_masks + 8 * j + 32 * q));
        } else {
            w4 = _mm256_set_m128i(_mm_unpacklo_epi64(at(2 * q + 8), at(2 * q + 9)),
                                  _mm_unpacklo_epi64(at(2 * q), at(2 * q + 1)));
        }
        const __m256i c = Half ? c0 : load256(b8 + 8 * (j + 4 * q));
        m[q] = _mm256_madd_epi16(_mm256_maddubs_epi16(w4, c), ones);
    }
    const __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m[0], m[1]), round), shift);
    const __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m[2], m[3]), round), shift);
    const __m256i w16 = _mm256_packus_epi32(lo, hi);
    return low_quarters(_mm256_packus_epi16(w16, w16));
}

// 8-bit rows whose super-period is one granule: its taps, cuts and window starts stay in registers while the
// windows move on by source_step a step, as long as the cuts stay short of end. Returns the outputs done.
inline int32_t steady16(uint8_t* out, const uint8_t*& base, int32_t count, const pxm_hscale_simd_t* v, __m256i round,
                        __m128i shift, const uint8_t* end) {
    const auto* b8 = static_cast<const uint8_t*>(v->coefficients_b);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i c[4], cut[4];
    ptrdiff_t lo[4], hi[4];
    for (int q = 0; q < 4; q++) {
        c[q] = load256(b8 + 32 * q);
        cut[q] = load256(v->window_masks + 32 * q);
        lo[q] = v->source_offsets[2 * q];
        hi[q] = v->source_offsets[2 * q + 8];
    }
    const __m128i clamp_lo = load128(v->clamp_lo), clamp_hi = load128(v->clamp_hi);
    const ptrdiff_t reach = v->source_offsets[14] + 16, step = v->source_step;
    int32_t i = 0;
    for (; i + 16 <= count && reach <= end - base; i += 16, base += step) {
        __m256i m[4];
        for (int q = 0; q < 4; q++) {
            const __m256i both = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(base + hi[q]),
                                                     reinterpret_cast<const __m128i*>(base + lo[q]));
            m[q] = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(both, cut[q]), c[q]), ones);
        }
        const __m256i l = _mm256_sra_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m[0], m[1]), round), shift);
        const __m256i h = _mm256_sra_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m[2], m[3]), round), shift);
        const __m256i w16 = _mm256_packus_epi32(l, h);
        const __m128i r = low_quarters(_mm256_packus_epi16(w16, w16));
        store128<false>(out + i, _mm_min_epu8(_mm_max_epu8(r, clamp_lo), clamp_hi));
    }
    return i;
}

template <class T, bool Split, bool Half>
void hfir(uint8_t* out, const uint8_t* cur, int32_t count, const void* block) {
    const auto* v = static_cast<const pxm_hscale_simd_t*>(block);
    const pxm_hscale_params_t* p = v->params;
    constexpr bool deep = sizeof(T) == 2;
    constexpr int32_t G = deep && !Half ? 8 : 16;
    const __m256i round = _mm256_set1_epi32(int32_t(p->rounding));
    const __m128i shift = _mm_cvtsi32_si128(int32_t(p->shift)), shift8 = _mm_cvtsi32_si128(int32_t(p->shift) - 8);
    // The first row of taps, as words for the 16-bit bodies and as bytes, twice per half, for the 8-bit ones.
    const __m128i row0 = load128(p->coefficients);
    const __m256i c0 = _mm256_broadcastsi128_si256(deep ? row0 : _mm_packs_epi16(row0, row0));
    const int64_t L = v->super_period;
    const uint8_t* base = cur;
    int64_t j = 0;
    // A cut reads up to 16 samples from a pair's first window: past the last window of the body it stops.
    const bool cut = Half || v->window_masks != nullptr;
    const uint8_t* end = cur;
    if (!deep && cut && count > 0) {
        const int64_t last = count - 1;
        end = Half ? cur + p->window_offsets[0] + 2 * last + 8
                   : cur + last / L * v->source_step + v->source_offsets[last % L] + 8;
    }
    int32_t i = 0;
    if constexpr (!deep && !Half)
        if (cut && L == 16) i = steady16(out, base, count, v, round, shift, end);
    for (; i + G <= count; i += G) {
        if constexpr (!deep) {
            const ptrdiff_t reach = (Half ? p->window_offsets[0] + 2 * ptrdiff_t(i + 14) : v->source_offsets[j + 14]) + 16;
            const __m128i r = cut && reach <= end - base ? sixteen<Half, true>(v, base, j, i, c0, round, shift)
                                                         : sixteen<Half, false>(v, base, j, i, c0, round, shift);
            store128<false>(out + i, clamp<T>(r, v->clamp_lo, v->clamp_hi));
        } else {
            for (int32_t h = 0; h < G; h += 8)
                store128<false>(out + 2 * (i + h),
                                clamp<T>(eight<T, Split, Half>(v, base, j + h, i + h, c0, round, shift, shift8),
                                         v->clamp_lo, v->clamp_hi));
        }
        if constexpr (!Half) next_phases<T>(j, base, G, L, v);
    }
}

template <class T, bool Split, bool Half>
void hscale(PXM_SCALE_ROW_ARGS) {
    const auto* v = static_cast<const pxm_hscale_simd_t*>(p);
    constexpr int32_t G = sizeof(T) == 2 && !Half ? 8 : 16;
    hscale_drive<T>(d[0], s[0], w, hfir<T, Split, Half>, v, fir_c<T>, v->params, 8, G);
}

}  // namespace

void pxm_k_vscale_d8_avx2(PXM_SCALE_ROW_ARGS) { vscale<uint8_t, false, false>(d, s, w, p); }
void pxm_k_vscale_d15_avx2(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, false, false>(d, s, w, p); }
void pxm_k_vscale_d16_avx2(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, true, false>(d, s, w, p); }
void pxm_k_vscale_d8_avx2_nt(PXM_SCALE_ROW_ARGS) { vscale<uint8_t, false, true>(d, s, w, p); }
void pxm_k_vscale_d15_avx2_nt(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, false, true>(d, s, w, p); }
void pxm_k_vscale_d16_avx2_nt(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, true, true>(d, s, w, p); }
void pxm_k_hscale_d8_avx2(PXM_SCALE_ROW_ARGS) { hscale<uint8_t, false, false>(d, s, w, p); }
void pxm_k_hscale_d15_avx2(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, false, false>(d, s, w, p); }
void pxm_k_hscale_d16_avx2(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, true, false>(d, s, w, p); }
void pxm_k_hscale2_d8_avx2(PXM_SCALE_ROW_ARGS) { hscale<uint8_t, false, true>(d, s, w, p); }
void pxm_k_hscale2_d15_avx2(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, false, true>(d, s, w, p); }
void pxm_k_hscale2_d16_avx2(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, true, true>(d, s, w, p); }
