/*
 * Builds predicted sample blocks from neighbouring reference samples in portable scalar code, and
 * fills the table through which the kernels are reached. Angular kernels interpolate or copy along
 * a slanted line, planar and DC kernels blend or average the sides, and the PDPC kernels run
 * afterwards on the same block, reading each predicted sample from dst and pulling it towards a
 * side. The reference smoothing works on the side arrays, not on a block. Kernels keep no state
 * between calls. Table set-up starts from these scalar forms and then overwrites slots according
 * to the CPU flags, so a scalar result must stay reproducible by the 16-bit SIMD forms.
 */
#include "dsp/intra/intra_kernels.h"

#include "dsp/intra/intra_kernels_simd.h"

#include <algorithm>

namespace lib_enc_vvc_common {

namespace {

constexpr uint32_t S = intra_block_stride;

// The comparison is done in 32 bits, so v may be negative or above 65535 before it is narrowed.
inline uint16_t clip_sample(int32_t v, uint16_t max_value) {
    return uint16_t(v < 0 ? 0 : (v > max_value ? max_value : v));
}

// One 4-tap line, taken through a signed 16-bit value as the SIMD forms hold it.
inline uint16_t tap4(const uint16_t* r, const int16_t* c, uint16_t max_value) {
    // Each coefficient row sums to 64, hence the rounding 32 and the shift by 6. Negative outer
    // taps can overshoot: with weights -4, 36, 36, -4 on samples 0, 1023, 1023, 0 the sum is
    // 73656, which rounds to 1151 and is clipped to 1023 for 10-bit samples.
    const int32_t s = c[0] * r[0] + c[1] * r[1] + c[2] * r[2] + c[3] * r[3];
    return clip_sample(int16_t((s + 32) >> 6), max_value);
}

// Blends r[1] and r[2], the same two samples that the middle taps of tap4 weigh, so both filters
// take the same base pointer. With a = 100, b = 108 and frac = 8 the result is 100 + (80 >> 5) =
// 102. As frac stays within 0..31 the result lies between a and b and needs no clip.
inline uint16_t tap2(const uint16_t* r, int32_t frac) {
    const int32_t a = r[1], b = r[2];
    return uint16_t(a + (((b - a) * frac + 16) >> 5));
}

}  // namespace

// N is the block height and count the width: each reference line fills one column, so the output
// is the transpose of the row form. A line reads ref[idx] to ref[idx + N + 2], where idx is pos >>
// 5.
template <int N>
void intra_pred_ang4_cols(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, uint8_t use_gauss,
                          uint16_t max_value) {
    const int16_t(*f)[4] = use_gauss ? intra_fg_table : intra_fc_table;
    int32_t pos = 0;
    for (int32_t l = 0; l < count; ++l) {
        // Advancing before use gives the first line a displacement of one full angle, not zero.
        // For negative angles the arithmetic shift rounds down and the mask still yields a phase
        // of 0..31: pos = -3 gives index -1 and phase 29, that is -32 + 29.
        pos += angle;
        const uint16_t* r = ref + (pos >> 5);
        const int16_t* c = f[pos & 31];
        for (int i = 0; i < N; ++i) dst[i * S + l] = tap4(r + i, c, max_value);
    }
}

// Here N is the block width and count the height, and each displaced line becomes one row.
template <int N>
void intra_pred_ang4_rows(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, uint8_t use_gauss,
                          uint16_t max_value) {
    const int16_t(*f)[4] = use_gauss ? intra_fg_table : intra_fc_table;
    int32_t pos = 0;
    for (int32_t l = 0; l < count; ++l) {
        pos += angle;
        const uint16_t* r = ref + (pos >> 5);
        const int16_t* c = f[pos & 31];
        uint16_t* d = dst + l * S;
        for (int i = 0; i < N; ++i) d[i] = tap4(r + i, c, max_value);
    }
}

// Two-tap counterpart of the 4-tap column form with the same position stepping; a line reads only
// ref[idx + 1] to ref[idx + N + 1].
template <int N>
void intra_pred_ang2_cols(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) {
    int32_t pos = 0;
    for (int32_t l = 0; l < count; ++l) {
        pos += angle;
        const uint16_t* r = ref + (pos >> 5);
        const int32_t frac = pos & 31;
        for (int i = 0; i < N; ++i) dst[i * S + l] = tap2(r + i, frac);
    }
}

template <int N>
void intra_pred_ang2_rows(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle) {
    int32_t pos = 0;
    for (int32_t l = 0; l < count; ++l) {
        pos += angle;
        const uint16_t* r = ref + (pos >> 5);
        const int32_t frac = pos & 31;
        uint16_t* d = dst + l * S;
        for (int i = 0; i < N; ++i) d[i] = tap2(r + i, frac);
    }
}

// Each row starts one sample later than the row above, so src[0] to src[rows + N - 2] are read.
template <int N>
void intra_copy_diag_fwd(uint16_t* dst, const uint16_t* src, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) std::copy(src + y, src + y + N, dst + y * S);
}

// Each row starts one sample earlier, so src must have rows - 1 valid samples in front of it.
template <int N>
void intra_copy_diag_back(uint16_t* dst, const uint16_t* src, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) std::copy(src - int32_t(y), src - int32_t(y) + N, dst + y * S);
}

// The templates are defined only in this unit, so each size that other units may link against has
// to be instantiated here.
#define KR_INTRA_SIZES(X) X(4) X(8) X(16) X(32) X(64)
#define KR_INTRA_INSTANTIATE(n)                                                                                   \
    template void intra_pred_ang4_cols<n>(uint16_t*, const uint16_t*, int32_t, int32_t, uint8_t, uint16_t);     \
    template void intra_pred_ang4_rows<n>(uint16_t*, const uint16_t*, int32_t, int32_t, uint8_t, uint16_t);     \
    template void intra_pred_ang2_cols<n>(uint16_t*, const uint16_t*, int32_t, int32_t);                        \
    template void intra_pred_ang2_rows<n>(uint16_t*, const uint16_t*, int32_t, int32_t);                        \
    template void intra_copy_diag_fwd<n>(uint16_t*, const uint16_t*, uint32_t);                                 \
    template void intra_copy_diag_back<n>(uint16_t*, const uint16_t*, uint32_t);
KR_INTRA_SIZES(KR_INTRA_INSTANTIATE)
#undef KR_INTRA_INSTANTIATE
#undef KR_INTRA_SIZES

namespace {
using copy_fn = void (*)(uint16_t*, const uint16_t*, uint32_t);
// Indexed by log2 of the width minus 2, which limits callers to widths 4 to 64.
constexpr copy_fn copy_fwd[5] = {intra_copy_diag_fwd<4>, intra_copy_diag_fwd<8>, intra_copy_diag_fwd<16>,
                                 intra_copy_diag_fwd<32>, intra_copy_diag_fwd<64>};
constexpr copy_fn copy_back[5] = {intra_copy_diag_back<4>, intra_copy_diag_back<8>, intra_copy_diag_back<16>,
                                  intra_copy_diag_back<32>, intra_copy_diag_back<64>};
}  // namespace

void intra_pred_angular_int_a(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h) {
    copy_fwd[log2_w - 2](dst, src, 1u << log2_h);
}

void intra_pred_angular_int_b(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h) {
    copy_back[log2_w - 2](dst, src, 1u << log2_h);
}

// Adds a horizontal and a vertical linear ramp. After x + 1 steps row equals (w - 1 - x) * left[y]
// + (x + 1) * top[w], and col follows the same pattern downwards with left[h]; both sides
// therefore need one sample past the block edge.
void intra_pred_planar(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w, uint32_t log2_h) {
    const uint32_t w = 1u << log2_w, h = 1u << log2_h;
    const uint32_t shift = log2_w + log2_h + 1, round = 1u << (log2_w + log2_h);
    // 16-bit accumulators wrap, but their true values stay below 65536 for 10-bit samples, so they end exact.
    uint16_t col[64];
    for (uint32_t x = 0; x < w; ++x) col[x] = uint16_t(top[x] << log2_h);
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t row = uint16_t(left[y] << log2_w);
        // The step may be negative and is kept modulo 65536, which the wrapping addition to row
        // undoes.
        const uint16_t row_step = uint16_t(top[w] - left[y]);
        for (uint32_t x = 0; x < w; ++x) {
            col[x] = uint16_t(col[x] + left[h] - top[x]);
            row = uint16_t(row + row_step);
            // The cross shifts bring both ramps to the common scale 2 * w * h. In a 4x4 block with
            // row = 440 and col = 400 this is (1760 + 1600 + 16) >> 5 = 105.
            dst[y * S + x] = uint16_t(((uint32_t(row) << log2_h) + (uint32_t(col[x]) << log2_w) + round) >> shift);
        }
    }
}

// Averages both sides only for square blocks and otherwise just the longer one, so the sample
// count is a power of two and a shift can divide. A 16x4 block uses (sum of 16 top samples + 8) >>
// 4.
void intra_pred_dc(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w, uint32_t log2_h) {
    const uint32_t w = 1u << log2_w, h = 1u << log2_h;
    uint32_t sum = 0, dc;
    if (w == h) {
        for (uint32_t i = 0; i < w; ++i) sum += uint32_t(top[i]) + left[i];
        dc = (sum + w) >> (log2_w + 1);
    } else if (w > h) {
        for (uint32_t i = 0; i < w; ++i) sum += top[i];
        dc = (sum + (w >> 1)) >> log2_w;
    } else {
        for (uint32_t i = 0; i < h; ++i) sum += left[i];
        dc = (sum + (h >> 1)) >> log2_h;
    }
    for (uint32_t y = 0; y < h; ++y) std::fill_n(dst + y * S, w, uint16_t(dc));
}

void intra_pred_hor(uint16_t* dst, const uint16_t* left, uint32_t log2_w, uint32_t log2_h) {
    for (uint32_t y = 0; y < (1u << log2_h); ++y) std::fill_n(dst + y * S, 1u << log2_w, left[y]);
}

void intra_pred_ver(uint16_t* dst, const uint16_t* top, uint32_t log2_w, uint32_t log2_h) {
    for (uint32_t y = 0; y < (1u << log2_h); ++y) std::copy(top, top + (1u << log2_w), dst + y * S);
}

namespace {
// Multiplies instead of shifting because r - p can be negative. The weight is 2^s in units of
// 1/64.
inline int32_t pdpc_term(int32_t r, int32_t p, int s) { return (r - p) * (1 << s); }
// No clip is needed where the terms pull p towards reference samples with weights totalling at
// most 64, since the result is then a weighted mean.
inline uint16_t pdpc_round(int32_t p, int32_t sum) { return uint16_t(p + ((sum + 32) >> 6)); }
}  // namespace

// Corrects the first rows from the top side and the first columns from the left side, with weights
// that fade with distance. A 4x4 block has ns = 0, so three rows and columns take part with
// weights 32, 8 and 2 out of 64.
void intra_pdpc_planar_dc(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint8_t log2_w,
                          uint8_t log2_h) {
    const int w = 1 << log2_w, h = 1 << log2_h;
    const int ns = (log2_w + log2_h - 2) >> 2;
    const uint8_t* s = pdpc_weight_shift_table[ns];
    const int rows = std::min(h, 3 << ns), cols = std::min(w, 3 << ns);
    for (int y = 0; y < h; ++y) {
        uint16_t* d = dst + y * S;
        // Below the last top-weighted row only the left columns still change, so the scan narrows
        // to them.
        const int xs = y < rows ? w : cols;
        for (int x = 0; x < xs; ++x) {
            // Both terms must use the sample as predicted, so d[x] is written once, after the sum
            // is complete.
            const int32_t p = d[x];
            int32_t sum = 0;
            if (y < rows) sum += pdpc_term(top[x], p, s[y]);
            if (x < cols) sum += pdpc_term(left[y], p, s[x]);
            d[x] = pdpc_round(p, sum);
        }
    }
}

// Adds the difference between the top sample and the corner top[-1], fading by row. For a
// difference of 40 in a 4x4 block the rows gain 20, 5 and 1. The offset does not depend on the
// predicted sample, so the sum can leave the sample range and is clipped.
void intra_pdpc_ver(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, uint16_t max_value) {
    const int w = 1 << log2_w, h = 1 << log2_h;
    const int ns = (log2_w + log2_h - 2) >> 2;
    const uint8_t* s = pdpc_weight_shift_table[ns];
    const int rows = std::min(h, 3 << ns);
    for (int y = 0; y < rows; ++y) {
        uint16_t* d = dst + y * S;
        for (int x = 0; x < w; ++x) d[x] = clip_sample(d[x] + ((pdpc_term(top[x], top[-1], s[y]) + 32) >> 6), max_value);
    }
}

void intra_pdpc_hor(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint16_t max_value) {
    const int w = 1 << log2_w, h = 1 << log2_h;
    const int ns = (log2_w + log2_h - 2) >> 2;
    const uint8_t* s = pdpc_weight_shift_table[ns];
    const int cols = std::min(w, 3 << ns);
    for (int y = 0; y < h; ++y) {
        uint16_t* d = dst + y * S;
        // The difference to the corner is constant along a row; only its weight changes with the
        // column.
        const int32_t delta = int32_t(left[y]) - left[-1];
        for (int x = 0; x < cols; ++x) d[x] = clip_sample(d[x] + ((delta * (1 << s[x]) + 32) >> 6), max_value);
    }
}

void intra_pdpc_angular(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, int8_t mode) {
    const int32_t inv = intra_inv_angle_table[mode + 14];
    // A larger inverse angle, meaning a direction closer to the axis, lowers the scale. Mode 2 has
    // inv = 512 and floor_log2(1534) = 10, so width 4 gives ns = 0 and width 16 gives 2. A
    // negative scale leaves the block untouched and must return before it is used as a table
    // index.
    const int ns = std::min(2, int(log2_w) - floor_log2(uint32_t(3 * inv - 2)) + 8);
    if (ns < 0) return;
    const int w = 1 << log2_w, h = 1 << log2_h;
    const uint8_t* s = pdpc_weight_shift_table[ns];
    const int rows = std::min(h, 3 << ns);
    for (int y = 0; y < rows; ++y) {
        uint16_t* d = dst + y * S;
        // Finds where the prediction direction through this row meets the top side, rounded to
        // whole samples. With inv = 512 the offset is y + 1, so the row reads along the 45 degree
        // diagonal.
        const uint16_t* t = top + (((y + 1) * inv + 256) >> 9);
        for (int x = 0; x < w; ++x) d[x] = pdpc_round(d[x], pdpc_term(t[x], d[x], s[y]));
    }
}

// Mirror of the angular correction: weights fade by column and the left side is read further down
// as x grows. The mode must be at least 51, because the log2 table is indexed before the mode is
// tested.
void intra_pdpc_diag(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint8_t mode) {
    const int ns = std::min(2, int(log2_h) - int(pdpc_log2_inv_table[mode - 51]) + 8);
    if (ns < 0 || mode < 52) return;
    const int w = 1 << log2_w, h = 1 << log2_h;
    const uint8_t* s = pdpc_weight_shift_table[ns];
    const uint8_t* dy = pdpc_dyint_table[mode - 52];
    // The offsets in dy depend only on mode and column, so smaller blocks simply use a shorter
    // prefix of the same row.
    const int cols = std::min(w, 3 << ns);
    for (int y = 0; y < h; ++y) {
        uint16_t* d = dst + y * S;
        for (int x = 0; x < cols; ++x) d[x] = pdpc_round(d[x], pdpc_term(left[y + dy[x]], d[x], s[x]));
    }
}

// Smooths both corner-based sides with weights 1, 2, 1. Outputs must not overlap the inputs,
// because each step still reads the unsmoothed s[i - 1] after d[i - 1] has been written.
void intra_ref_filter_121(uint16_t* dst_left, uint16_t* dst_top, const uint16_t* src_left, const uint16_t* src_top,
                          uint32_t width, uint32_t height) {
    // The corner's neighbours lie on different sides, and element 0 of both arrays supplies its
    // double weight. Both outputs receive the same value so that they still meet.
    const uint16_t corner =
        uint16_t((uint32_t(src_left[1]) + src_left[0] + src_top[0] + src_top[1] + 2) >> 2);
    dst_left[0] = corner;
    dst_top[0] = corner;
    const auto run = [](uint16_t* d, const uint16_t* s, uint32_t last) {
        for (uint32_t i = 1; i < last; ++i) d[i] = uint16_t((uint32_t(s[i - 1]) + 2u * s[i] + s[i + 1] + 2) >> 2);
        // The end sample has no further neighbour and is copied as it is: for width 4, elements 1
        // to 7 are filtered and element 8 is copied.
        d[last] = s[last];
    };
    run(dst_top, src_top, 2 * width);
    run(dst_left, src_left, 2 * height);
}

void intra_kernels_init(intra_kernel_table_t* t, const cpu_features_t* cpu_word) {
    t->ang4_cols[0] = intra_pred_ang4_cols<4>;
    t->ang4_cols[1] = intra_pred_ang4_cols<8>;
    t->ang4_cols[2] = intra_pred_ang4_cols<16>;
    t->ang4_cols[3] = intra_pred_ang4_cols<32>;
    t->ang4_cols[4] = intra_pred_ang4_cols<64>;
    t->ang4_rows[0] = intra_pred_ang4_rows<4>;
    t->ang4_rows[1] = intra_pred_ang4_rows<8>;
    t->ang4_rows[2] = intra_pred_ang4_rows<16>;
    t->ang4_rows[3] = intra_pred_ang4_rows<32>;
    t->ang4_rows[4] = intra_pred_ang4_rows<64>;
    t->ang2_cols[0] = intra_pred_ang2_cols<4>;
    t->ang2_cols[1] = intra_pred_ang2_cols<8>;
    t->ang2_cols[2] = intra_pred_ang2_cols<16>;
    t->ang2_cols[3] = intra_pred_ang2_cols<32>;
    t->ang2_cols[4] = intra_pred_ang2_cols<64>;
    t->ang2_rows[0] = intra_pred_ang2_rows<4>;
    t->ang2_rows[1] = intra_pred_ang2_rows<8>;
    t->ang2_rows[2] = intra_pred_ang2_rows<16>;
    t->ang2_rows[3] = intra_pred_ang2_rows<32>;
    t->ang2_rows[4] = intra_pred_ang2_rows<64>;
    t->pred_planar = intra_pred_planar;
    t->angular_int_a = intra_pred_angular_int_a;
    t->angular_int_b = intra_pred_angular_int_b;
    t->pdpc_planar_dc = intra_pdpc_planar_dc;
    t->pdpc_ver = intra_pdpc_ver;
    t->pdpc_hor = intra_pdpc_hor;
    t->pdpc_diag = intra_pdpc_diag;
    t->pdpc_angular = intra_pdpc_angular;
    t->ref_filter_121 = intra_ref_filter_121;
    t->pred_hor = intra_pred_hor;
    t->pred_ver = intra_pred_ver;
    t->pred_dc = intra_pred_dc;
    // The set holds five column kernels followed by five row kernels, hence the offset of 5.
    if (cpu_features_has(cpu_word, CPU_FLAG_SSE4))
        for (int i = 0; i < 5; ++i) {
            t->ang2_cols[i] = intra_kernels_sse41[i];
            t->ang2_rows[i] = intra_kernels_sse41[5 + i];
        }
    // This has to come last: the assignment replaces the whole table, including any SSE4.1 entries
    // set just before.
    if (cpu_features_has(cpu_word, CPU_FLAG_AVX2)) *t = intra_kernels_avx2;
}

// The tier sets stay in this baseline unit, so that filling a table never runs code built for a higher tier.
const intra_ang2_fn intra_kernels_sse41[10] = {
    intra_pred_ang2_cols4_sse41, intra_pred_ang2_cols8_sse41, intra_pred_ang2_cols16_sse41,
    intra_pred_ang2_cols32_sse41, intra_pred_ang2_cols64_sse41, intra_pred_ang2_rows4_sse41,
    intra_pred_ang2_rows8_sse41, intra_pred_ang2_rows16_sse41, intra_pred_ang2_rows32_sse41,
    intra_pred_ang2_rows64_sse41};

// Pastes the size into the kernel name; the order 4 to 64 must match the log2 minus 2 slot index.
#define KR_INTRA_SET(name) {name##4_avx2, name##8_avx2, name##16_avx2, name##32_avx2, name##64_avx2}
const intra_kernel_table_t intra_kernels_avx2 = {
    .ang4_cols = KR_INTRA_SET(intra_pred_ang4_cols),
    .ang4_rows = KR_INTRA_SET(intra_pred_ang4_rows),
    .ang2_cols = KR_INTRA_SET(intra_pred_ang2_cols),
    .ang2_rows = KR_INTRA_SET(intra_pred_ang2_rows),
    .pred_planar = intra_pred_planar_avx2,
    .angular_int_a = intra_pred_angular_int_a_avx2,
    .angular_int_b = intra_pred_angular_int_b_avx2,
    .pdpc_planar_dc = intra_pdpc_planar_dc_avx2,
    .pdpc_ver = intra_pdpc_ver_avx2,
    .pdpc_hor = intra_pdpc_hor_avx2,
    .pdpc_diag = intra_pdpc_diag_avx2,
    .pdpc_angular = intra_pdpc_angular_avx2,
    .ref_filter_121 = intra_ref_filter_121_avx2,
    .pred_hor = intra_pred_hor_avx2,
    .pred_ver = intra_pred_ver_avx2,
    .pred_dc = intra_pred_dc_avx2,
};
#undef KR_INTRA_SET

}  // namespace lib_enc_vvc_common
