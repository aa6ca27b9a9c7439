// Residual-coding model shared by the rate-distortion quantisers: the rate table of the residual contexts, the
// per-block coding state, the scans and the context-index helpers of the residual syntax.
//
// The helpers and tables sit in an anonymous namespace on purpose: the AVX2 translation units include them too, and
// a shared inline body could let the linker hand a plain caller an AVX2-compiled copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bits.h"

namespace lib_enc_vvc_common {

struct bin_cost_pair_t {
    uint32_t cost[2];  // coding 0 and coding 1, in 1/32768 bit
};
static_assert(sizeof(bin_cost_pair_t) == 8);

// First entry of each residual syntax element; an entry is first + the element's context increment.
enum resid_rate_entry : int {
    rate_sb_coded = 0,      // coded_sub_block_flag, 7 contexts (121..127)
    rate_sig = 7,           // sig_coeff_flag, 63 (128..190)
    rate_gt1 = 70,          // abs_level_gtx_flag, first flag, 32 (197..228)
    rate_gt3 = 102,         // abs_level_gtx_flag, second flag, 40 (229..268)
    rate_par = 142,         // par_level_flag, 33 (269..301)
    rate_last_x = 175,      // last_sig_coeff_x_prefix, 23 (75..97)
    rate_last_y = 198,      // last_sig_coeff_y_prefix, 23 (98..120)
    resid_rate_entries = 221,
};

struct resid_rate_table_t {
    bin_cost_pair_t entry[resid_rate_entries];
};
static_assert(sizeof(resid_rate_table_t) == 1768);

// Context numbers of the coder's context set that each run of entries mirrors, as (first entry, count, context).
struct resid_rate_span_t {
    uint16_t first_entry;
    uint16_t count;
    uint16_t first_context;
};
inline constexpr resid_rate_span_t resid_rate_spans[] = {
    {0, 7, 121}, {7, 36, 128}, {43, 27, 164}, {70, 72, 197}, {142, 21, 269}, {163, 12, 290}, {175, 23, 75},
    {198, 23, 98},
};

// State of one residual-coding pass over a block. The dependent quantiser keeps one per trellis state.
struct resid_coding_context_c {
    uint64_t reserved;
    int32_t quant_state;    // dependent-quantisation state 0..3
    int32_t rem_ctx_bins;   // context-coded bins the block has left
    uint64_t coded_sb_map;  // bit xs + 8 ys per sub-block holding a nonzero level
    uint64_t coded_sb_scan_map;  // bit per sub-block scan index
    // [y][x]: 0 for a zero level, else 32 + min(|level|, 4 + (|level| & 1)). Two spare rows and the columns past
    // the block stay 0, so template reads at x + 2 and y + 2 need no bounds test.
    uint8_t level_map[34][64];
    uint8_t* level_map_origin;
    int32_t log2_w, log2_h;  // coded sizes, at most 5
    int32_t w_minus1, h_minus1;
    int32_t comp;
    uint8_t tmpl_num_sig;
    uint8_t tmpl_sum_abs;
    uint8_t at_last_pos;  // 1 until the last significant coefficient has been handled
};

// Coded geometry and lambdas of one block, taken from the transform node by the caller.
struct quant_block_t {
    int16_t* coeffs;  // coded width x coded height, row stride coded width
    int32_t log2_width, log2_height;  // full sizes of the channel type (last-position contexts)
    int32_t log2_coded_width, log2_coded_height;
    int32_t comp;
    int32_t slice_type;  // 0 I, 1 P, 2 B
    uint64_t luma_lambda, chroma_lambda;  // of the owning CU, 15 fractional bits
};

template <class Node>
quant_block_t quant_block_of(Node* tu, int comp, int slice_type, uint64_t luma_lambda, uint64_t chroma_lambda) {
    const int ch = comp > 0;
    return {tu->coeffs[comp], tu->log2_width[ch],        tu->log2_height[ch], tu->log2_coded_width[ch],
            tu->log2_coded_height[ch], comp, slice_type, luma_lambda, chroma_lambda};
}

namespace {

// Up-right diagonal scan of a 4x4 group.
constexpr uint8_t scan4_raster[16] = {0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15};
constexpr uint8_t scan4_x[16] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
constexpr uint8_t scan4_y[16] = {0, 1, 0, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 3, 2, 3};
constexpr std::array<uint8_t, 16> raster4_scan = [] {
    std::array<uint8_t, 16> t{};
    for (int n = 0; n < 16; ++n) t[scan4_raster[n]] = uint8_t(n);
    return t;
}();
static_assert(raster4_scan[11] == 14 && raster4_scan[14] == 13);

// Up-right diagonal scans of the sub-block grids, index (log2_h - 2) + 4 (log2_w - 2).
struct sb_scan_t {
    uint8_t x[64];
    uint8_t y[64];
};
constexpr std::array<sb_scan_t, 16> make_sb_scans() {
    std::array<sb_scan_t, 16> t{};
    for (int lw = 0; lw < 4; ++lw)
        for (int lh = 0; lh < 4; ++lh) {
            const int w = 1 << lw, h = 1 << lh;
            sb_scan_t& s = t[std::size_t(lh + 4 * lw)];
            int i = 0;
            for (int line = 0; i < w * h; ++line)
                for (int x = 0, y = line; y >= 0; ++x, --y)
                    if (x < w && y < h) {
                        s.x[i] = uint8_t(x);
                        s.y[i] = uint8_t(y);
                        ++i;
                    }
        }
    return t;
}
constexpr std::array<sb_scan_t, 16> sb_scans = make_sb_scans();

[[maybe_unused]] inline const sb_scan_t& sb_scan_for(int log2_w, int log2_h) {
    return sb_scans[std::size_t((log2_h - 2) + 4 * (log2_w - 2))];
}

// Rice parameter of abs_remainder by template sum.
constexpr uint8_t rice_by_sum[32] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                     2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3};

// last_sig_coeff prefix coding a coordinate.
constexpr uint8_t last_group_idx[32] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
                                        8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};

// Level-map byte of (x, y) for a decided level.
[[maybe_unused]] inline void set_level(resid_coding_context_c& s, int x, int y, int level) {
    const int v = level < 0 ? -level : level;
    s.level_map[y][x] = uint8_t(v == 0 ? 0 : 32 + (v < 4 + (v & 1) ? v : 4 + (v & 1)));
}

// The five-neighbour template of (x, y) from the level map.
[[maybe_unused]] inline void load_template(resid_coding_context_c& s, int x, int y) {
    const uint8_t t = uint8_t(s.level_map[y][x + 1] + s.level_map[y][x + 2] + s.level_map[y + 1][x] +
                              s.level_map[y + 1][x + 1] + s.level_map[y + 2][x]);
    s.tmpl_num_sig = uint8_t(t >> 5);
    s.tmpl_sum_abs = uint8_t(t & 31);
}

// Context increments of the residual syntax on plain values; the quantisers' rate estimates and the residual
// writer both build on these.
[[maybe_unused]] inline int resid_sig_ctx(bool chroma, int quant_state, int sum_abs, int d) {
    const int a = (sum_abs + 1) >> 1 < 3 ? (sum_abs + 1) >> 1 : 3;
    const int qs = quant_state > 1 ? quant_state - 1 : 0;
    if (!chroma) return a + (d < 2 ? 8 : d < 5 ? 4 : 0) + 12 * qs;
    return 36 + a + (d < 2 ? 4 : 0) + 8 * qs;
}

// Context of abs_level_gtx_flag[0] and par_level_flag (the second gtx flag adds 32).
[[maybe_unused]] inline int resid_gtx_par_ctx(bool chroma, bool at_last, int sum_abs, int num_sig, int d) {
    if (at_last) return chroma ? 21 : 0;
    const int diff = sum_abs - num_sig;
    const int v = diff < 4 ? diff : 4;
    if (!chroma) return v + (d == 0 ? 16 : d < 3 ? 11 : d < 10 ? 6 : 1);
    return v + (d == 0 ? 27 : 22);
}

// Sum of the absolute levels of the five template neighbours of (x, y) inside a block of w_minus1 + 1 columns and
// h_minus1 + 1 rows.
[[maybe_unused]] inline int resid_template_abs_sum(const int16_t* levels, int log2_stride, int x, int y, int w_minus1,
                                                   int h_minus1) {
    auto at = [&](int xx, int yy) {
        const int v = levels[(yy << log2_stride) + xx];
        return v < 0 ? -v : v;
    };
    int sum = 0;
    if (x < w_minus1) {
        sum += at(x + 1, y);
        if (x < w_minus1 - 1) sum += at(x + 2, y);
        if (y < h_minus1) sum += at(x + 1, y + 1);
    }
    if (y < h_minus1) {
        sum += at(x, y + 1);
        if (y < h_minus1 - 1) sum += at(x, y + 2);
    }
    return sum;
}

// Context offset (0..22) of bin i of a last_sig_coeff prefix for a transform of log2 size n (1..6).
[[maybe_unused]] inline int resid_last_prefix_ctx(bool chroma, int i, int n) {
    if (!chroma) {
        constexpr int offset[6] = {0, 0, 3, 6, 10, 15};
        return offset[n - 1] + (i >> ((n + 1) >> 2));
    }
    const int shift = n < 3 ? 0 : ((1 << (n - 3)) < 2 ? (1 << (n - 3)) : 2);
    return 20 + (i >> shift);
}

[[maybe_unused]] inline int sig_coeff_ctx(const resid_coding_context_c& s, int d) {
    return resid_sig_ctx(s.comp != 0, s.quant_state, s.tmpl_sum_abs, d);
}

[[maybe_unused]] inline int gtx_par_ctx(const resid_coding_context_c& s, int d) {
    return resid_gtx_par_ctx(s.comp != 0, s.at_last_pos != 0, s.tmpl_sum_abs, s.tmpl_num_sig, d);
}

[[maybe_unused]] inline int template_abs_sum(const resid_coding_context_c& s, int x, int y, const int16_t* levels,
                                             int log2_stride) {
    return resid_template_abs_sum(levels, log2_stride, x, y, s.w_minus1, s.h_minus1);
}

[[maybe_unused]] inline int last_sig_coeff_prefix_ctx(const resid_coding_context_c& s, int i, int n) {
    return resid_last_prefix_ctx(s.comp != 0, i, n);
}

// The context increments of sig_coeff_flag (quantiser state 0) and of the level flags split into what the template
// sum and the diagonal d = x + y give, per channel type ([0] luma, [1] chroma): the values of resid_sig_ctx and
// resid_gtx_par_ctx, read from tables.
struct resid_ctx_tables_t {
    uint8_t sig_by_sum[32];
    uint8_t sig_by_diag[2][64];
    uint8_t gtx_by_diag[2][64];
};
constexpr resid_ctx_tables_t make_resid_ctx_tables() {
    resid_ctx_tables_t t{};
    for (int s = 0; s < 32; ++s) t.sig_by_sum[s] = uint8_t((s + 1) >> 1 < 3 ? (s + 1) >> 1 : 3);
    for (int d = 0; d < 64; ++d) {
        t.sig_by_diag[0][d] = uint8_t(d < 2 ? 8 : d < 5 ? 4 : 0);
        t.sig_by_diag[1][d] = uint8_t(36 + (d < 2 ? 4 : 0));
        t.gtx_by_diag[0][d] = uint8_t(d == 0 ? 16 : d < 3 ? 11 : d < 10 ? 6 : 1);
        t.gtx_by_diag[1][d] = uint8_t(d == 0 ? 27 : 22);
    }
    return t;
}
constexpr resid_ctx_tables_t resid_ctx_tables = make_resid_ctx_tables();
static_assert(resid_ctx_tables.sig_by_sum[31] + resid_ctx_tables.sig_by_diag[0][1] == 11);
static_assert(last_group_idx[3] == 3 && last_group_idx[7] == 5 && last_group_idx[15] == 7 && last_group_idx[31] == 9);

// Per scan position of a 4x4 group: its diagonal and its offset in the level map (rows of 64).
constexpr std::array<uint8_t, 16> scan4_diag = [] {
    std::array<uint8_t, 16> t{};
    for (int n = 0; n < 16; ++n) t[size_t(n)] = uint8_t(scan4_x[n] + scan4_y[n]);
    return t;
}();
constexpr std::array<uint8_t, 16> scan4_map = [] {
    std::array<uint8_t, 16> t{};
    for (int n = 0; n < 16; ++n) t[size_t(n)] = uint8_t(scan4_y[n] * 64 + scan4_x[n]);
    return t;
}();

// Bits of an abs_remainder-style Golomb-Rice codeword of v with parameter k (prefix capped as coded).
[[maybe_unused]] inline uint32_t rice_codeword_bits(uint32_t v, int k) {
    v &= 0xffffu;
    const uint32_t q = v >> k;
    if (v < (5u << k)) return q + 1 + uint32_t(k);
    if (q - 5 >= 4095u) return 32;
    return 2 * uint32_t(floor_log2(q - 4)) + uint32_t(k) + 6;
}

}  // namespace
}  // namespace lib_enc_vvc_common
