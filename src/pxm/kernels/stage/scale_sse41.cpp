// 128-bit scaling kernels. Every sum is taken in 32-bit lanes from 16-bit products, so none wraps: 8-bit windows
// under a reduction's taps pass 32767, and 16-bit samples are split into their high and low bytes.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/stage/scale_common.h"

namespace {

// Widens 8 samples to 16-bit lanes, bytes by zero extension. The index counts samples, which is
// why the 16-bit branch doubles it. The load needs no alignment, but all 8 samples from i on must
// be readable.
template <class T>
inline __m128i load8(const uint8_t* row, ptrdiff_t i) {
    if constexpr (sizeof(T) == 1)
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
}

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Products of 8 samples with 8 taps into 4 pair sums; 16-bit samples as their high-byte and low-byte parts.
template <bool Split>
struct products {
    // Without Split, hi carries the whole sums and lo is a zero that finish4 does not read.
    __m128i hi, lo;
};
template <bool Split>
inline products<Split> madd(__m128i x, __m128i c) {
    // The multiply takes its lanes as signed, so a sample of 32768 or more would count as
    // negative. Each part here is at most 255: 40000 becomes 156 and 64, and 156 x 256 + 64 gives
    // it back.
    if constexpr (Split)
        return {_mm_madd_epi16(_mm_srli_epi16(x, 8), c), _mm_madd_epi16(_mm_and_si128(x, _mm_set1_epi16(255)), c)};
    else
        return {_mm_madd_epi16(x, c), _mm_setzero_si128()};
}

// Four outputs' sums from their pair sums, rounded and shifted: the split form adds the low part's carry into
// the high part first, exactly.
template <bool Split>
inline __m128i finish4(const products<Split> (&m)[4], __m128i round, __m128i shift, __m128i shift8) {
    // The first level leaves two partial sums per output, the second one, so lane q ends up with
    // the sum of m[q].
    const __m128i hi = _mm_hadd_epi32(_mm_hadd_epi32(m[0].hi, m[1].hi), _mm_hadd_epi32(m[2].hi, m[3].hi));
    if constexpr (!Split) return _mm_sra_epi32(_mm_add_epi32(hi, round), shift);
    const __m128i lo = _mm_hadd_epi32(_mm_hadd_epi32(m[0].lo, m[1].lo), _mm_hadd_epi32(m[2].lo, m[3].lo));
    // The full sum is hi x 256 + lo, so the low part gives its whole 256s to hi and the remaining
    // shift is 8 shorter. With hi 3, lo 500, round 512 and shift 10: 1012 >> 8 is 3, 3 + 3 is 6,
    // and 6 >> 2 is 1, the same as 1780 >> 10. The shift must be at least 8, or the reduced count
    // turns negative.
    return _mm_sra_epi32(_mm_add_epi32(hi, _mm_srai_epi32(_mm_add_epi32(lo, round), 8)), shift8);
}

template <class T>
inline __m128i clamp(__m128i v, const uint8_t* lo, const uint8_t* hi) {
    // The comparisons are unsigned, which holds because the packs before them have already turned
    // negative sums into 0. The upper bound is applied last.
    if constexpr (sizeof(T) == 1) return _mm_min_epu8(_mm_max_epu8(v, load(lo)), load(hi));
    return _mm_min_epu16(_mm_max_epu16(v, load(lo)), load(hi));
}

// ---- vertical: 8 samples per step, rows 2k and 2k+1 interleaved against the tap pair k ----

template <class T, bool Split, bool Stream>
void vscale(PXM_SCALE_ROW_ARGS) {
    const auto* b = static_cast<const pxm_vscale_simd_phase_t*>(p);
    constexpr bool deep = sizeof(T) == 2;
    __m128i pair[4];
    // Pairs tap 2k with tap 2k + 1 in each 32-bit lane, the same layout the samples get below.
    // Blocks of deeper rows already store the pairs; those of 8-bit rows keep one tap per vector
    // and are interleaved here.
    for (int k = 0; k < 4; k++)
        pair[k] = deep ? load(b->coefficient_vectors[k])
                       : _mm_unpacklo_epi16(load(b->coefficient_vectors[2 * k]), load(b->coefficient_vectors[2 * k + 1]));
    const uint32_t r = vscale_rounding<T>(b);
    const __m128i round = _mm_set1_epi32(int32_t(r)), shift = _mm_cvtsi32_si128(int32_t(b->shift[0]));
    const __m128i shift8 = _mm_cvtsi32_si128(int32_t(b->shift[0]) - 8);
    // Only whole groups of 8 are written: with w = 20 the loop stops after 16 outputs.
    for (int32_t x = 0; x + 8 <= w; x += 8) {
        products<Split> lo4[4], hi4[4];
        for (int k = 0; k < 4; k++) {
            const __m128i a = load8<T>(s[2 * k], x), c = load8<T>(s[2 * k + 1], x);
            // The low unpack holds columns x to x + 3 and the high one x + 4 to x + 7, each 32-bit
            // lane one column of the two rows.
            lo4[k] = madd<Split>(_mm_unpacklo_epi16(a, c), pair[k]);
            hi4[k] = madd<Split>(_mm_unpackhi_epi16(a, c), pair[k]);
        }
        // The four pair sums of each lane add straight, no horizontal step.
        const auto sum = [&](const products<Split> (&m)[4]) {
            __m128i h = _mm_add_epi32(_mm_add_epi32(m[0].hi, m[1].hi), _mm_add_epi32(m[2].hi, m[3].hi));
            if constexpr (!Split) return _mm_sra_epi32(_mm_add_epi32(h, round), shift);
            const __m128i l = _mm_add_epi32(_mm_add_epi32(m[0].lo, m[1].lo), _mm_add_epi32(m[2].lo, m[3].lo));
            return _mm_sra_epi32(_mm_add_epi32(h, _mm_srai_epi32(_mm_add_epi32(l, round), 8)), shift8);
        };
        const __m128i v = _mm_packus_epi32(sum(lo4), sum(hi4));
        if constexpr (deep) {
            store<Stream>(d[0] + 2 * x, clamp<T>(v, b->clamp_lo, b->clamp_hi));
        } else {
            // The second pack only doubles the eight bytes; the outputs are the low half.
            store8<Stream>(d[0] + x, clamp<T>(_mm_packus_epi16(v, v), b->clamp_lo, b->clamp_hi));
        }
    }
}

// ---- horizontal bodies: 4 outputs per sum tree; 8-bit rows and 2:1 bodies two trees per step ----

// Eight 8-bit outputs: two windows per register against their two byte rows of taps, byte products summed in
// pairs (at most 2 x 255 x 32, so never saturated), then in 32 bits.
template <bool Half>
void hfir8(uint8_t* out, const uint8_t* cur, int32_t count, const void* block) {
    const auto* v = static_cast<const pxm_hscale_simd_t*>(block);
    const pxm_hscale_params_t* p = v->params;
    const __m128i round = _mm_set1_epi32(int32_t(p->rounding)), shift = _mm_cvtsi32_si128(int32_t(p->shift));
    const __m128i ones = _mm_set1_epi16(1);
    // Serves the 2:1 form only. The taps narrow to signed bytes with saturation, so they must lie
    // within -128 to 127, and the row is doubled to face two windows.
    const __m128i c0 = _mm_packs_epi16(load(p->coefficients), load(p->coefficients));
    const auto* a8 = static_cast<const uint8_t*>(v->coefficients_a);
    const int64_t L = v->super_period;
    const uint8_t* base = cur;
    int64_t j = 0;
    // The 2:1 form counts from a base that stays at cur, so output 5 starts 10 samples after
    // output 0. The general form looks its start up within the super-period, relative to a base
    // that moves.
    const auto window = [&](int32_t n, int64_t jj) {
        const ptrdiff_t off = Half ? p->window_offsets[0] + 2 * ptrdiff_t(n) : v->source_offsets[jj];
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + off));
    };
    for (int32_t i = 0; i + 8 <= count; i += 8) {
        __m128i m[4];
        for (int q = 0; q < 4; q++) {
            const int32_t n = i + 2 * q;
            const int64_t jj = j + 2 * q;
            const __m128i w2 = _mm_unpacklo_epi64(window(n, jj), window(n + 1, jj + 1));
            // A row of byte taps is 8 bytes, so one load brings rows jj and jj + 1, matching the
            // two windows in w2.
            const __m128i c = Half ? c0 : load(a8 + 8 * jj);
            // The operand order matters: the first is read as unsigned samples, the second as
            // signed taps.
            m[q] = _mm_madd_epi16(_mm_maddubs_epi16(w2, c), ones);
        }
        // Each register already holds two outputs with two partial sums apiece, so a single
        // horizontal add finishes four.
        const __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_hadd_epi32(m[0], m[1]), round), shift);
        const __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_hadd_epi32(m[2], m[3]), round), shift);
        const __m128i w16 = _mm_packus_epi32(lo, hi);
        store8<false>(out + i, clamp<uint8_t>(_mm_packus_epi16(w16, w16), v->clamp_lo, v->clamp_hi));
        // The super-period must be a multiple of 8, because the wrap tests for equality: at 16, j
        // runs 0, 8, 0, while at 12 it would step past the end.
        if constexpr (!Half) next_phases<uint8_t>(j, base, 8, L, v);
    }
}

template <class T, bool Split, bool Half>
void hfir(uint8_t* out, const uint8_t* cur, int32_t count, const void* block) {
    const auto* v = static_cast<const pxm_hscale_simd_t*>(block);
    const pxm_hscale_params_t* p = v->params;
    constexpr bool deep = sizeof(T) == 2;
    constexpr int32_t G = deep && !Half ? 4 : 8;
    const __m128i round = _mm_set1_epi32(int32_t(p->rounding)), shift = _mm_cvtsi32_si128(int32_t(p->shift));
    const __m128i shift8 = _mm_cvtsi32_si128(int32_t(p->shift) - 8);
    const __m128i c0 = load(p->coefficients);
    const auto* a8 = static_cast<const uint8_t*>(v->coefficients_a);
    const int64_t L = v->super_period;
    const uint8_t* base = cur;
    // The phase in the compact block is not read here: row 0 of the tables has to belong to the
    // first output the driver hands over.
    int64_t j = 0;
    for (int32_t i = 0; i + G <= count; i += G) {
        __m128i r[2];
        for (int g = 0; g < G / 4; g++) {
            products<Split> m[4];
            for (int q = 0; q < 4; q++) {
                const int32_t n = i + 4 * g + q;
                const int64_t jj = j + 4 * g + q;
                const ptrdiff_t off = Half ? p->window_offsets[0] + 2 * ptrdiff_t(n) : v->source_offsets[jj];
                __m128i c = c0;
                if constexpr (!Half) {
                    // Rows of 16-bit taps are 16 bytes apart, rows of byte taps 8.
                    c = deep ? load(a8 + 16 * jj)
                             : _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a8 + 8 * jj)));
                }
                m[q] = madd<Split>(load8<T>(base, off), c);
            }
            r[g] = finish4<Split>(m, round, shift, shift8);
        }
        if constexpr (!deep) {
            const __m128i w16 = _mm_packus_epi32(r[0], r[1]);
            store8<false>(out + i, clamp<T>(_mm_packus_epi16(w16, w16), v->clamp_lo, v->clamp_hi));
        } else if constexpr (G == 8) {
            store<false>(out + 2 * i, clamp<T>(_mm_packus_epi32(r[0], r[1]), v->clamp_lo, v->clamp_hi));
        } else {
            // Only four outputs exist in this step, so the register is packed with itself and the
            // low 8 bytes are kept.
            store8<false>(out + 2 * i, clamp<T>(_mm_packus_epi32(r[0], r[0]), v->clamp_lo, v->clamp_hi));
        }
        if constexpr (!Half) next_phases<T>(j, base, G, L, v);
    }
}

template <class T, bool Split, bool Half>
void hscale(PXM_SCALE_ROW_ARGS) {
    const auto* v = static_cast<const pxm_hscale_simd_t*>(p);
    // Must equal the body's own step. The driver cuts the middle to a multiple of it and starts
    // the tail right after, so 30 outputs at a granule of 4 give the body 28; a larger step in the
    // body would leave a gap.
    constexpr int32_t G = sizeof(T) == 2 && !Half ? 4 : 8;
    const fir_fn body = sizeof(T) == 1 ? hfir8<Half> : hfir<T, Split, Half>;
    // The body reads the vector block, the ends the compact one. The driver writes the phase and
    // the edge buffer through that compact block, so two rows must not run on it at the same time.
    // The 2:1 end body ignores the phase, which fits only num = 2 and den = 1.
    hscale_drive<T>(d[0], s[0], w, body, v, Half ? fir2_c<T> : fir_c<T>, v->params, 8, G);
}

}  // namespace

void pxm_k_vscale_d8_sse41(PXM_SCALE_ROW_ARGS) { vscale<uint8_t, false, false>(d, s, w, p); }
// Samples go unsplit into the signed multiply, so they must stay below 32768; the d16 forms split
// them and take the full range.
void pxm_k_vscale_d15_sse41(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, false, false>(d, s, w, p); }
void pxm_k_vscale_d16_sse41(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, true, false>(d, s, w, p); }
// The _nt forms differ only in the Stream flag passed to the stores; the arithmetic is the same.
void pxm_k_vscale_d8_sse41_nt(PXM_SCALE_ROW_ARGS) { vscale<uint8_t, false, true>(d, s, w, p); }
void pxm_k_vscale_d15_sse41_nt(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, false, true>(d, s, w, p); }
void pxm_k_vscale_d16_sse41_nt(PXM_SCALE_ROW_ARGS) { vscale<uint16_t, true, true>(d, s, w, p); }
void pxm_k_hscale_d8_sse41(PXM_SCALE_ROW_ARGS) { hscale<uint8_t, false, false>(d, s, w, p); }
void pxm_k_hscale_d15_sse41(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, false, false>(d, s, w, p); }
void pxm_k_hscale_d16_sse41(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, true, false>(d, s, w, p); }
void pxm_k_hscale2_d8_sse41(PXM_SCALE_ROW_ARGS) { hscale<uint8_t, false, true>(d, s, w, p); }
void pxm_k_hscale2_d15_sse41(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, false, true>(d, s, w, p); }
void pxm_k_hscale2_d16_sse41(PXM_SCALE_ROW_ARGS) { hscale<uint16_t, true, true>(d, s, w, p); }
