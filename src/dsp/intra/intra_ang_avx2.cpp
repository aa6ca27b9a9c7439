// AVX2 angular kernels. 4-tap sums come from pairwise multiply-adds of samples and coefficient pairs into 32-bit
// lanes, even and odd positions apart; 2-tap sums stay in 16-bit lanes. Column forms compute each column as one
// vector and transpose groups of 4 or 8 columns into rows; the 4- and 8-wide row forms do two rows per step.
#include <immintrin.h>

#include <cstdint>

#include "dsp/intra/intra_avx2_io.h"

namespace lib_enc_vvc_common {
namespace {

// Puts two prediction lines into one vector, one per 128-bit half. The multiply-adds and lane-wise
// sums that follow do not cross halves, so the lines stay apart.
inline __m256i load_two(const uint16_t* lo, const uint16_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(lo)), load128(hi), 1);
}
inline __m128i load64_two(const uint16_t* lo, const uint16_t* hi) {
    return _mm_unpacklo_epi64(load64(lo), load64(hi));
}
inline void store64_high(uint16_t* p, __m128i v) { store64(p, _mm_unpackhi_epi64(v, v)); }

// Coefficient pairs (c0, c1) and (c2, c3) of each phase as 32-bit words, for the multiply-adds.
struct pair_table_t {
    // The first index picks the filter, 0 for intra_fc_table and 1 for intra_fg_table; the second
    // is the phase, 0 to 31.
    int32_t c01[2][32];
    int32_t c23[2][32];
};
constexpr int32_t pack_pair(int16_t lo, int16_t hi) {
    // Going through uint16_t stops a negative lo from sign-extending over hi: lo = -1, hi = 4
    // gives 0x0004FFFF, where a direct widening would set all the upper bits. lo lands in the low
    // half, which the multiply-add pairs with the earlier of two samples.
    return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}
// Runs at compile time, so the pairs are ready before any kernel is called and a call only looks
// up two words per phase.
constexpr pair_table_t make_pairs() {
    pair_table_t t{};
    for (int p = 0; p < 32; ++p) {
        t.c01[0][p] = pack_pair(intra_fc_table[p][0], intra_fc_table[p][1]);
        t.c23[0][p] = pack_pair(intra_fc_table[p][2], intra_fc_table[p][3]);
        t.c01[1][p] = pack_pair(intra_fg_table[p][0], intra_fg_table[p][1]);
        t.c23[1][p] = pack_pair(intra_fg_table[p][2], intra_fg_table[p][3]);
    }
    return t;
}
constexpr pair_table_t pairs = make_pairs();

// ---- per-line arithmetic ----------------------------------------------------------------------------------------

// Even results in the low, odd in the high 16 bits of each 32-bit lane, clipped to [0, max]; a shifted value that
// fits 16 bits clips as the plain kernel's narrowing and clipping do.
inline __m256i merge_even_odd(__m256i e, __m256i o, __m256i maxv) {
    // The taps are scaled by 64, hence 32 as the rounding term for the shift by 6: a sum of 6400
    // becomes 100.
    const __m256i r = _mm256_set1_epi32(32), z = _mm256_setzero_si256();
    e = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(e, r), 6), z), maxv);
    o = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(o, r), 6), z), maxv);
    // Clipping has to come first: it leaves e with an empty upper half and o small enough to move
    // up 16 bits whole. Mask 0xaa then takes the odd 16-bit lanes from o, which puts the results
    // back in sample order with no permute.
    return _mm256_blend_epi16(e, _mm256_slli_epi32(o, 16), 0xaa);
}
// The same steps for eight results instead of sixteen.
inline __m128i merge_even_odd(__m128i e, __m128i o, __m128i maxv) {
    const __m128i r = _mm_set1_epi32(32), z = _mm_setzero_si128();
    e = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(_mm_add_epi32(e, r), 6), z), maxv);
    o = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(_mm_add_epi32(o, r), 6), z), maxv);
    return _mm_blend_epi16(e, _mm_slli_epi32(o, 16), 0xaa);
}

// Offers the same four line functions as tap2_t, so the column and row templates take either as
// Tap. Output i of a line is c0 * q[i] + c1 * q[i + 1] + c2 * q[i + 2] + c3 * q[i + 3], rounded
// and clipped.
struct tap4_t {
    const int32_t* c01;
    const int32_t* c23;
    __m256i maxv;
    // Picks the filter once per call; the pointers refer to the constant table, so nothing is
    // owned. max_value passes through int16_t and the multiply-adds read samples as signed, so
    // both must stay at or below 32767.
    tap4_t(uint8_t use_gauss, uint16_t max_value)
        : c01(pairs.c01[use_gauss ? 1 : 0]), c23(pairs.c23[use_gauss ? 1 : 0]),
          maxv(_mm256_set1_epi32(int16_t(max_value))) {}
    // Sixteen positions from q = ref + idx: reads q[0..18].
    __m256i line16(const uint16_t* q, int32_t frac) const {
        const __m256i a = _mm256_set1_epi32(c01[frac]), b = _mm256_set1_epi32(c23[frac]);
        // A multiply-add at q yields c0 * q[0] + c1 * q[1] for position 0, c0 * q[2] + c1 * q[3]
        // for position 2, and so on; the load two samples further on adds the c2 and c3 terms.
        const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(load(q), a), _mm256_madd_epi16(load(q + 2), b));
        // The same sums started one sample later give positions 1, 3, 5 and so on.
        const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(load(q + 1), a), _mm256_madd_epi16(load(q + 3), b));
        return merge_even_odd(e, o, maxv);
    }
    // Eight positions: reads q[0..10].
    __m128i line8(const uint16_t* q, int32_t frac) const {
        const __m128i a = _mm_set1_epi32(c01[frac]), b = _mm_set1_epi32(c23[frac]);
        const __m128i e = _mm_add_epi32(_mm_madd_epi16(load128(q), a), _mm_madd_epi16(load128(q + 2), b));
        const __m128i o = _mm_add_epi32(_mm_madd_epi16(load128(q + 1), a), _mm_madd_epi16(load128(q + 3), b));
        return merge_even_odd(e, o, _mm256_castsi256_si128(maxv));
    }
    // Two lines of eight, one per 128-bit half.
    __m256i line8x2(const uint16_t* q0, int32_t f0, const uint16_t* q1, int32_t f1) const {
        // Four words of each phase fill one half, so the lower half is filtered with f0 and the
        // upper with f1. Reads q0[0..10] and q1[0..10].
        const __m256i a = _mm256_setr_epi32(c01[f0], c01[f0], c01[f0], c01[f0], c01[f1], c01[f1], c01[f1], c01[f1]);
        const __m256i b = _mm256_setr_epi32(c23[f0], c23[f0], c23[f0], c23[f0], c23[f1], c23[f1], c23[f1], c23[f1]);
        const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(load_two(q0, q1), a),
                                           _mm256_madd_epi16(load_two(q0 + 2, q1 + 2), b));
        const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(load_two(q0 + 1, q1 + 1), a),
                                           _mm256_madd_epi16(load_two(q0 + 3, q1 + 3), b));
        return merge_even_odd(e, o, maxv);
    }
    // Two lines of four, one per 64-bit half: reads q[0..6].
    __m128i line4x2(const uint16_t* q0, int32_t f0, const uint16_t* q1, int32_t f1) const {
        // Two words per phase here, because a line of four has two even and two odd positions.
        const __m128i a = _mm_setr_epi32(c01[f0], c01[f0], c01[f1], c01[f1]);
        const __m128i b = _mm_setr_epi32(c23[f0], c23[f0], c23[f1], c23[f1]);
        const __m128i e = _mm_add_epi32(_mm_madd_epi16(load64_two(q0, q1), a),
                                        _mm_madd_epi16(load64_two(q0 + 2, q1 + 2), b));
        const __m128i o = _mm_add_epi32(_mm_madd_epi16(load64_two(q0 + 1, q1 + 1), a),
                                        _mm_madd_epi16(load64_two(q0 + 3, q1 + 3), b));
        return merge_even_odd(e, o, _mm256_castsi256_si128(maxv));
    }
};

// a + (((b - a) * frac + 16) >> 5) as one rounding high multiply by f = frac << 10; exact for any 16-bit b - a.
inline __m256i lerp(__m256i a, __m256i b, __m256i f) {
    // Since the result lies between a and b there is nothing to clip, which is why tap2_t carries
    // no maximum. A phase of 0 returns a unchanged. The differences must fit 16 bits, as the
    // subtraction wraps.
    return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), f));
}
inline __m128i lerp(__m128i a, __m128i b, __m128i f) {
    return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), f));
}

// Holds no state. Output i blends q[i + 1] and q[i + 2], the samples that the two middle taps of
// tap4_t cover, so both kinds can be given the same q.
struct tap2_t {
    // Reads q[1..17].
    __m256i line16(const uint16_t* q, int32_t frac) const {
        // frac is at most 31, so frac << 10 is at most 31744 and stays positive as a signed 16-bit
        // factor. Example: q[1] = 100, q[2] = 110, frac = 8 gives 103.
        return lerp(load(q + 1), load(q + 2), _mm256_set1_epi16(int16_t(frac << 10)));
    }
    // Reads q[1..9].
    __m128i line8(const uint16_t* q, int32_t frac) const {
        return lerp(load128(q + 1), load128(q + 2), _mm_set1_epi16(int16_t(frac << 10)));
    }
    __m256i line8x2(const uint16_t* q0, int32_t f0, const uint16_t* q1, int32_t f1) const {
        // One phase per half, in step with load_two: f0 is spread over the vector first, then the
        // upper half is replaced by f1.
        const __m256i f =
            _mm256_inserti128_si256(_mm256_set1_epi16(int16_t(f0 << 10)), _mm_set1_epi16(int16_t(f1 << 10)), 1);
        return lerp(load_two(q0 + 1, q1 + 1), load_two(q0 + 2, q1 + 2), f);
    }
    // Reads q[1..5].
    __m128i line4x2(const uint16_t* q0, int32_t f0, const uint16_t* q1, int32_t f1) const {
        const __m128i f = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(f0 << 10)), _mm_set1_epi16(int16_t(f1 << 10)));
        return lerp(load64_two(q0 + 1, q1 + 1), load64_two(q0 + 2, q1 + 2), f);
    }
};

// ---- transposes -------------------------------------------------------------------------------------------------

// Eight vectors of eight 16-bit lanes (per 128-bit half) transposed; on 256-bit vectors each half goes on its own.
template <class V, class Lo16, class Hi16, class Lo32, class Hi32, class Lo64, class Hi64>
inline void transpose8(const V c[8], V r[8], Lo16 lo16, Hi16 hi16, Lo32 lo32, Hi32 hi32, Lo64 lo64, Hi64 hi64) {
    // Three rounds of unpacks, in 16-, 32- and 64-bit units. The operations come in as callables
    // so that one body serves both vector widths.
    V a[8], b[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        // Interleaves neighbouring columns: a[0] holds rows 0-3 of columns 0 and 1, a[1] their
        // rows 4-7, a[2] rows 0-3 of columns 2 and 3.
        a[2 * k] = lo16(c[2 * k], c[2 * k + 1]);
        a[2 * k + 1] = hi16(c[2 * k], c[2 * k + 1]);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < 2; ++k) {
        // Joins pairs into fours: b[0] to b[3] hold rows 0-1, 2-3, 4-5 and 6-7 of columns 0-3, and
        // b[4] to b[7] the same rows of columns 4-7.
        b[4 * k] = lo32(a[4 * k], a[4 * k + 2]);
        b[4 * k + 1] = hi32(a[4 * k], a[4 * k + 2]);
        b[4 * k + 2] = lo32(a[4 * k + 1], a[4 * k + 3]);
        b[4 * k + 3] = hi32(a[4 * k + 1], a[4 * k + 3]);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        // Puts both sets of four columns side by side: the low halves of b[0] and b[4] make row 0,
        // the high halves row 1.
        r[2 * k] = lo64(b[k], b[k + 4]);
        r[2 * k + 1] = hi64(b[k], b[k + 4]);
    }
}
inline void transpose8(const __m256i c[8], __m256i r[8]) {
    // 256-bit unpacks work inside each 128-bit half, so with columns of 16 as input r[k] holds row
    // k in its low half and row k + 8 in its high half.
    transpose8(
        c, r, [](__m256i x, __m256i y) { return _mm256_unpacklo_epi16(x, y); },
        [](__m256i x, __m256i y) { return _mm256_unpackhi_epi16(x, y); },
        [](__m256i x, __m256i y) { return _mm256_unpacklo_epi32(x, y); },
        [](__m256i x, __m256i y) { return _mm256_unpackhi_epi32(x, y); },
        [](__m256i x, __m256i y) { return _mm256_unpacklo_epi64(x, y); },
        [](__m256i x, __m256i y) { return _mm256_unpackhi_epi64(x, y); });
}
inline void transpose8(const __m128i c[8], __m128i r[8]) {
    transpose8(
        c, r, [](__m128i x, __m128i y) { return _mm_unpacklo_epi16(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpackhi_epi16(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpacklo_epi32(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpackhi_epi32(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpacklo_epi64(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpackhi_epi64(x, y); });
}

// ---- column forms -----------------------------------------------------------------------------------------------

// One pass of 16 rows: columns of 16 in 256-bit vectors, rows 0-7 from the low halves, 8-15 from the high.
template <class Tap>
void cols_pass16(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, const Tap& tap) {
    // A count below 8 is handled as a 4-wide block: exactly four columns are written.
    if (count < 8) {
        __m256i c[4];
        #pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) {
            // Column k lies at (k + 1) * angle in 1/32 samples. The shift rounds down and the mask
            // gives the rest, so a negative position works as well: -5 is index -1 with phase 27.
            const int32_t pos = (k + 1) * angle;
            c[k] = tap.line16(ref + (pos >> 5), pos & 31);
        }
        // A 4-column transpose: after both unpack rounds the low half of q[k] has rows 2k and 2k +
        // 1, and the high half rows 2k + 8 and 2k + 9.
        const __m256i a0 = _mm256_unpacklo_epi16(c[0], c[1]), a1 = _mm256_unpackhi_epi16(c[0], c[1]);
        const __m256i a2 = _mm256_unpacklo_epi16(c[2], c[3]), a3 = _mm256_unpackhi_epi16(c[2], c[3]);
        const __m256i q[4] = {_mm256_unpacklo_epi32(a0, a2), _mm256_unpackhi_epi32(a0, a2),
                              _mm256_unpacklo_epi32(a1, a3), _mm256_unpackhi_epi32(a1, a3)};
        #pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) {
            const __m128i lo = _mm256_castsi256_si128(q[k]), hi = _mm256_extracti128_si256(q[k], 1);
            store64(dst + 2 * k * S, lo);
            store64_high(dst + (2 * k + 1) * S, lo);
            store64(dst + (2 * k + 8) * S, hi);
            store64_high(dst + (2 * k + 9) * S, hi);
        }
        return;
    }
    // Rounds up: 8 columns make one group, 9 make two. A partly used group is still written eight
    // columns wide, so dst needs that room.
    const int32_t groups = ((count - 1) >> 3) + 1;
    for (int32_t g = 0; g < groups; ++g) {
        __m256i c[8], r[8];
        // Starts at the group's first column and then adds angle per column: g = 1 with angle = -3
        // starts at -27, index -1 and phase 5.
        int32_t pos = (8 * g + 1) * angle;
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k, pos += angle) c[k] = tap.line16(ref + (pos >> 5), pos & 31);
        transpose8(c, r);
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) {
            // The halves lie eight rows apart in dst, so they are stored separately.
            store128(dst + k * S + 8 * g, _mm256_castsi256_si128(r[k]));
            store128(dst + (k + 8) * S + 8 * g, _mm256_extracti128_si256(r[k], 1));
        }
    }
}

// Columns of 8 (Rows 8) or of 8 computed and 4 kept (Rows 4).
template <int Rows, class Tap>
void cols_pass8(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, const Tap& tap) {
    // Same layout as cols_pass16 with one 128-bit half: four columns for a count below 8, whole
    // groups of eight otherwise.
    if (count < 8) {
        __m128i c[4];
        #pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) {
            const int32_t pos = (k + 1) * angle;
            // Computes eight rows even when Rows is 4, so ref has to be readable as far as an
            // 8-high block needs.
            c[k] = tap.line8(ref + (pos >> 5), pos & 31);
        }
        const __m128i a0 = _mm_unpacklo_epi16(c[0], c[1]), a1 = _mm_unpackhi_epi16(c[0], c[1]);
        const __m128i a2 = _mm_unpacklo_epi16(c[2], c[3]), a3 = _mm_unpackhi_epi16(c[2], c[3]);
        const __m128i q[4] = {_mm_unpacklo_epi32(a0, a2), _mm_unpackhi_epi32(a0, a2), _mm_unpacklo_epi32(a1, a3),
                              _mm_unpackhi_epi32(a1, a3)};
        #pragma GCC unroll 16
        // Each q carries two rows; with Rows = 4 only q[0] and q[1] are stored, and nothing is
        // written below the block.
        for (int k = 0; k < Rows / 2; ++k) {
            store64(dst + 2 * k * S, q[k]);
            store64_high(dst + (2 * k + 1) * S, q[k]);
        }
        return;
    }
    const int32_t groups = ((count - 1) >> 3) + 1;
    for (int32_t g = 0; g < groups; ++g) {
        __m128i c[8], r[8];
        int32_t pos = (8 * g + 1) * angle;
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k, pos += angle) c[k] = tap.line8(ref + (pos >> 5), pos & 31);
        transpose8(c, r);
        #pragma GCC unroll 16
        for (int k = 0; k < Rows; ++k) store128(dst + k * S + 8 * g, r[k]);
    }
}

template <int N, class Tap>
void cols(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, const Tap& tap) {
    // Without this a count of zero or less would fall into the count < 8 branch of a pass and
    // write four columns.
    if (count <= 0) return;
    // N is the number of rows here. Choosing at compile time also keeps cols_pass8 from being
    // instantiated for sizes beyond its eight rows.
    if constexpr (N < 16) {
        cols_pass8<N>(dst, ref, count, angle, tap);
    } else {
        // Sixteen rows further down means sixteen samples further along ref at unchanged column
        // positions. For N = 64 the fourth pass starts at row 48 and reads from ref + 48.
        for (int p = 0; p < N / 16; ++p) cols_pass16(dst + 16 * p * S, ref + 16 * p, count, angle, tap);
    }
}

// ---- row forms --------------------------------------------------------------------------------------------------

template <int N, class Tap>
void rows(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, const Tap& tap) {
    // N is the width here and count the number of lines; line l lies at (l + 1) * angle.
    if (count <= 0) return;
    int32_t pos = 0;
    if constexpr (N <= 8) {
        // Lines go in pairs, so an odd count also writes the row after the last one.
        for (int32_t l = 0; l < count; l += 2) {
            // The two lines have their own index and phase; pos then carries the second one into
            // the next step. With angle = 20 the first pair is at 20 and 40: index 0 with phase
            // 20, and index 1 with phase 8.
            const int32_t p0 = pos + angle, p1 = p0 + angle;
            pos = p1;
            const uint16_t *q0 = ref + (p0 >> 5), *q1 = ref + (p1 >> 5);
            if constexpr (N == 4) {
                const __m128i v = tap.line4x2(q0, p0 & 31, q1, p1 & 31);
                store64(dst + l * S, v);
                store64_high(dst + (l + 1) * S, v);
            } else {
                const __m256i v = tap.line8x2(q0, p0 & 31, q1, p1 & 31);
                store128(dst + l * S, _mm256_castsi256_si128(v));
                store128(dst + (l + 1) * S, _mm256_extracti128_si256(v, 1));
            }
        }
    } else {
        // From 16 samples up a line fills whole vectors, so lines are done singly and an odd count
        // writes no extra row.
        for (int32_t l = 0; l < count; ++l) {
            pos += angle;
            const uint16_t* q = ref + (pos >> 5);
            uint16_t* d = dst + l * S;
            // The pieces of a line share one phase and differ only in where they start. Over the
            // whole line the 4-tap form reads q[0] to q[N + 2], the 2-tap form q[1] to q[N + 1].
            for (int i = 0; i < N; i += 16) store(d + i, tap.line16(q + i, pos & 31));
        }
    }
}

}  // namespace

// Each size gets four entry points over the same two templates. The Tap object is built once per
// call, so the filter choice and the clip limit stay fixed for the block; the 2-tap forms need
// neither.
#define KR_INTRA_ANG_AVX2(n)                                                                                   \
    void intra_pred_ang4_cols##n##_avx2(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle,     \
                                        uint8_t use_gauss, uint16_t max_value) {                              \
        cols<n>(dst, ref, count, angle, tap4_t(use_gauss, max_value));                                        \
    }                                                                                                          \
    void intra_pred_ang4_rows##n##_avx2(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle,     \
                                        uint8_t use_gauss, uint16_t max_value) {                              \
        rows<n>(dst, ref, count, angle, tap4_t(use_gauss, max_value));                                        \
    }                                                                                                          \
    void intra_pred_ang2_cols##n##_avx2(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) {   \
        cols<n>(dst, ref, count, angle, tap2_t{});                                                            \
    }                                                                                                          \
    void intra_pred_ang2_rows##n##_avx2(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) {   \
        rows<n>(dst, ref, count, angle, tap2_t{});                                                            \
    }
KR_INTRA_ANG_AVX2(4)
KR_INTRA_ANG_AVX2(8)
KR_INTRA_ANG_AVX2(16)
KR_INTRA_ANG_AVX2(32)
KR_INTRA_ANG_AVX2(64)
#undef KR_INTRA_ANG_AVX2

}  // namespace lib_enc_vvc_common
