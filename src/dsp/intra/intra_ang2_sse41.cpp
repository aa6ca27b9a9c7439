// 2-tap angular kernels at the SSE4.1 level: eight outputs per 128-bit vector, all arithmetic in 16-bit lanes,
// columns produced as vectors and turned into rows by unpack transposes.
#include <smmintrin.h>

#include <cstdint>

#include "dsp/intra/intra_kernels_simd.h"
#include "dsp/transpose_sse2.h"

namespace lib_enc_vvc_common {
namespace {

constexpr int32_t S = int32_t(intra_block_stride);

inline __m128i load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load64(const uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store64(uint16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void store64_high(uint16_t* p, __m128i v) { store64(p, _mm_unpackhi_epi64(v, v)); }

// a + (((b - a) * frac + 16) >> 5) as one rounding high multiply by f = frac << 10: (d * f + 2^14) >> 15 keeps
// the product in 32 bits, so it is exact for any 16-bit difference.
inline __m128i lerp(__m128i a, __m128i b, __m128i f) {
    // With a = 100, b = 110 and frac = 8, f is 8192 and (10 * 8192 + 16384) >> 15 = 3, giving 103,
    // just as (80 + 16) >> 5 does. The result lies between a and b, so no clip follows; frac up to
    // 31 keeps f at 31744 or less, inside a signed lane.
    return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), f));
}

// Column at position pos: rows 0..7 from ref[idx + 1..8] and ref[idx + 2..9].
inline __m128i column(const uint16_t* ref, int32_t pos) {
    // The shift rounds down and the mask gives the matching phase of 0..31, for negative positions
    // too: pos = -5 gives index -1 and phase 27, since -32 + 27 = -5. Positions below -32 read
    // samples in front of ref.
    const uint16_t* q = ref + (pos >> 5);
    return lerp(load(q + 1), load(q + 2), _mm_set1_epi16(int16_t((pos & 31) << 10)));
}

// Four columns of eight into row pairs (0, 1), (2, 3), (4, 5), (6, 7), one pair per vector.
inline void transpose4(const __m128i c[4], __m128i q[4]) {
    // The 16-bit unpacks pair columns 0-1 and 2-3 row by row, and the 32-bit ones join those
    // pairs, so q[0] ends up with row 0 in its low half and row 1 in its high half.
    const __m128i a0 = _mm_unpacklo_epi16(c[0], c[1]), a1 = _mm_unpackhi_epi16(c[0], c[1]);
    const __m128i a2 = _mm_unpacklo_epi16(c[2], c[3]), a3 = _mm_unpackhi_epi16(c[2], c[3]);
    q[0] = _mm_unpacklo_epi32(a0, a2);
    q[1] = _mm_unpackhi_epi32(a0, a2);
    q[2] = _mm_unpacklo_epi32(a1, a3);
    q[3] = _mm_unpackhi_epi32(a1, a3);
}

// One pass of up to 8 rows (Rows is 4 for 4-high blocks, whose columns are computed 8 long and cut).
template <int Rows>
void columns_pass(uint16_t* dst, const uint16_t* ref, uint32_t count, int32_t angle) {
    // A count below 8 is handled as a 4-wide block: exactly four columns are written.
    if (count < 8) {
        __m128i c[4], q[4];
        #pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) c[k] = column(ref, (k + 1) * angle);
        transpose4(c, q);
        #pragma GCC unroll 16
        // Each q holds two rows, so Rows = 4 stores q[0] and q[1] and drops the lower half of the
        // columns.
        for (int k = 0; k < Rows / 2; ++k) {
            store64(dst + 2 * k * S, q[k]);
            store64_high(dst + (2 * k + 1) * S, q[k]);
        }
        return;
    }
    // Writes whole groups of eight columns, so dst needs room for count rounded up to a multiple
    // of 8.
    for (uint32_t done = 0; done < count; done += 8) {
        __m128i c[8], r[8];
        // Column x sits at (x + 1) * angle. The cast back to signed keeps the product signed for
        // negative angles: done = 8 with angle = -3 starts at -27, which is index -1 and phase 5.
        const int32_t first = int32_t(done + 1) * angle;
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) c[k] = column(ref, first + k * angle);
        transpose8x8_epi16(c, r);
        #pragma GCC unroll 16
        for (int k = 0; k < Rows; ++k) store(dst + k * S + done, r[k]);
    }
}

template <int N>
void ang2_cols(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) {
    // Has to come before the conversion to unsigned below, where a negative count would become a
    // huge one.
    if (count <= 0) return;
    constexpr int rows = N < 8 ? N : 8;
    // Going down eight rows moves eight samples along ref and leaves the column positions as they
    // were, so a pass repeats the same columns with both pointers moved on.
    for (int p = 0; p < N / rows; ++p) columns_pass<rows>(dst + 8 * p * S, ref + 8 * p, uint32_t(count), angle);
}

template <int N>
void ang2_rows(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) {
    if (count <= 0) return;
    int32_t pos = 0;
    if constexpr (N == 4) {
        // Two lines per step, so an odd count also writes the row after the last one.
        for (int32_t l = 0; l < count; l += 2) {
            const int32_t p0 = pos + angle, p1 = p0 + angle;
            pos = p1;
            const uint16_t *q0 = ref + (p0 >> 5), *q1 = ref + (p1 >> 5);
            const __m128i a = _mm_unpacklo_epi64(load64(q0 + 1), load64(q1 + 1));
            const __m128i b = _mm_unpacklo_epi64(load64(q0 + 2), load64(q1 + 2));
            // The low four lanes carry the phase of line l and the high four that of line l + 1,
            // matching the layout of a and b.
            const __m128i f = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t((p0 & 31) << 10)),
                                                 _mm_set1_epi16(int16_t((p1 & 31) << 10)));
            const __m128i v = lerp(a, b, f);
            store64(dst + l * S, v);
            store64_high(dst + (l + 1) * S, v);
        }
    } else if constexpr (N == 8) {
        for (int32_t l = 0; l < count; l += 2) {
            const int32_t p0 = pos + angle, p1 = p0 + angle;
            pos = p1;
            const uint16_t *q0 = ref + (p0 >> 5), *q1 = ref + (p1 >> 5);
            store(dst + l * S, lerp(load(q0 + 1), load(q0 + 2), _mm_set1_epi16(int16_t((p0 & 31) << 10))));
            store(dst + (l + 1) * S, lerp(load(q1 + 1), load(q1 + 2), _mm_set1_epi16(int16_t((p1 & 31) << 10))));
        }
    } else {
        for (int32_t l = 0; l < count; ++l) {
            pos += angle;
            // A single line at (l + 1) * angle, done in pieces of eight that share one phase;
            // together they read q[1] to q[N + 1].
            const uint16_t* q = ref + (pos >> 5);
            const __m128i f = _mm_set1_epi16(int16_t((pos & 31) << 10));
            uint16_t* d = dst + l * S;
            for (int i = 0; i < N; i += 8) store(d + i, lerp(load(q + i + 1), load(q + i + 2), f));
        }
    }
}

}  // namespace

// n is the block's length along ref: the number of rows in the cols form and of columns in the
// rows form. count runs along the other side.
#define KR_INTRA_ANG2_SSE41(n)                                                                        \
    void intra_pred_ang2_cols##n##_sse41(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) { \
        ang2_cols<n>(dst, ref, count, angle);                                                            \
    }                                                                                                    \
    void intra_pred_ang2_rows##n##_sse41(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) { \
        ang2_rows<n>(dst, ref, count, angle);                                                            \
    }
KR_INTRA_ANG2_SSE41(4)
KR_INTRA_ANG2_SSE41(8)
KR_INTRA_ANG2_SSE41(16)
KR_INTRA_ANG2_SSE41(32)
KR_INTRA_ANG2_SSE41(64)
#undef KR_INTRA_ANG2_SSE41

}  // namespace lib_enc_vvc_common
