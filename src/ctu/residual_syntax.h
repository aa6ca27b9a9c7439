// The residual_coding and residual_ts_coding syntax, walked once for every bin engine: the CABAC writer codes the
// bins, the rate estimator prices them. A sink gives bin(ctx, value), bypass_bins(value, n) (n bypass bins, most
// significant first) and rice(value, k) (an abs_remainder codeword); the walk chooses every bin and context.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ctu/cabac_contexts.h"
#include "quant/resid_coding.h"

namespace lib_enc_vvc_common {

// Levels of a transform block at coef[(y << log2_stride) + x]. Sides of at least 4 samples; log2 sizes are the
// full ones, of which the regular residual codes only the top-left 32 x 32.
struct residual_block_t {
    const int16_t* coef;
    int log2_stride;
    int log2_w, log2_h;
    int comp;
};

// What a walk coded: the coded sizes and the context-coded bins it left of the block's budget.
struct residual_walk_t {
    int log2_w, log2_h;
    int bins_left;
};

// Internal linkage like the helpers of resid_coding.h that the walks call.
namespace {

constexpr uint8_t residual_group_min[12] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48};
constexpr uint8_t residual_qstate_next[4][2] = {{0, 2}, {2, 0}, {1, 3}, {3, 1}};

inline int residual_abs(int v) { return v < 0 ? -v : v; }

// Context increment of coded_sub_block_flag from the coded sub-blocks (bit x + 8 y): the regular residual looks
// right and below, transform skip left and above.
inline int residual_sb_ctx(uint64_t coded, bool ts, int sx, int sy, int log2_sbw, int log2_sbh, bool chroma) {
    const auto at = [&](int x, int y) { return int((coded >> (x + 8 * y)) & 1); };
    if (ts) return 4 + (sx > 0 ? at(sx - 1, sy) : 0) + (sy > 0 ? at(sx, sy - 1) : 0);
    int c = 0;
    if (sx < (1 << log2_sbw) - 1) c += at(sx + 1, sy);
    if (sy < (1 << log2_sbh) - 1) c += at(sx, sy + 1);
    return (chroma ? 2 : 0) + std::min(c, 1);
}

// The coding state lives on the walk's own stack: nothing the sink writes can alias it.
template <class Sink>
residual_walk_t code_residual(Sink& s, const residual_block_t& b, bool dep_quant, bool sign_hiding) {
    const int lw = std::min(b.log2_w, 5), lh = std::min(b.log2_h, 5);
    const int sbw = 1 << (lw - 2), sbh = 1 << (lh - 2);
    const sb_scan_t& sbs = sb_scan_for(lw, lh);
    const int16_t* coef = b.coef;
    const int ls = b.log2_stride;
    const auto at = [&](int x, int y) { return int(coef[(y << ls) + x]); };
    // Nonzero and negative levels of each sub-block, bit n at scan position n: the last position, the coded
    // sub-block flags and the signs all read them.
    uint16_t nz_mask[64], neg_mask[64];
    int last_sb = -1, last_pos = -1;
    for (int i = sbw * sbh - 1; i >= 0; --i) {
        const int16_t* g = coef + ((sbs.y[i] * 4) << ls) + sbs.x[i] * 4;
        uint32_t nz = 0, neg = 0;
        for (int r = 0; r < 16; ++r) {
            const int v = g[((r >> 2) << ls) + (r & 3)];
            nz |= uint32_t(v != 0) << raster4_scan[r];
            neg |= uint32_t(v < 0) << raster4_scan[r];
        }
        nz_mask[i] = uint16_t(nz);
        neg_mask[i] = uint16_t(neg);
        if (last_sb < 0 && nz) last_sb = i, last_pos = 31 - __builtin_clz(nz);
    }
    int rem = (7 << (lw + lh)) >> 2;
    if (last_sb < 0) return {lw, lh, rem};  // a coded block always holds a level; nothing sensible to code otherwise

    resid_coding_context_c st;

    // The templates read up to two rows past the block; rows further down are never read.
    std::memset(st.level_map, 0, sizeof(st.level_map[0]) * size_t((1 << lh) + 2));
    st.quant_state = 0;
    st.comp = b.comp;
    st.w_minus1 = (1 << lw) - 1;
    st.h_minus1 = (1 << lh) - 1;
    st.log2_w = lw;
    st.log2_h = lh;
    const bool sdh = sign_hiding && !dep_quant;

    const int last_x = sbs.x[last_sb] * 4 + scan4_x[last_pos], last_y = sbs.y[last_sb] * 4 + scan4_y[last_pos];
    const int gx = last_group_idx[last_x], gy = last_group_idx[last_y];
    for (int i = 0; i < gx; ++i) s.bin(ctx_last_sig_coeff_x_prefix + last_sig_coeff_prefix_ctx(st, i, b.log2_w), 1);
    if (gx < 2 * lw - 1) s.bin(ctx_last_sig_coeff_x_prefix + last_sig_coeff_prefix_ctx(st, gx, b.log2_w), 0);
    for (int i = 0; i < gy; ++i) s.bin(ctx_last_sig_coeff_y_prefix + last_sig_coeff_prefix_ctx(st, i, b.log2_h), 1);
    if (gy < 2 * lh - 1) s.bin(ctx_last_sig_coeff_y_prefix + last_sig_coeff_prefix_ctx(st, gy, b.log2_h), 0);
    if (gx > 3) s.bypass_bins(uint32_t(last_x - residual_group_min[gx]), uint32_t((gx >> 1) - 1));
    if (gy > 3) s.bypass_bins(uint32_t(last_y - residual_group_min[gy]), uint32_t((gy >> 1) - 1));

    const bool chroma = b.comp != 0;
    const uint8_t* const sig_by_diag = resid_ctx_tables.sig_by_diag[chroma];
    const uint8_t* const gtx_by_diag = resid_ctx_tables.gtx_by_diag[chroma];
    const int sig_state_step = chroma ? 8 : 12;  // per dependent-quantisation state above 1
    int coef_offset[16];  // per scan position of a group, in the block's rows
    for (int n = 0; n < 16; ++n) coef_offset[n] = (scan4_y[n] << ls) + scan4_x[n];

    uint64_t coded_sb = 0;  // bit xs + 8 ys
    for (int i = last_sb; i >= 0; --i) {
        const int xs = sbs.x[i], ys = sbs.y[i];
        const int x0 = xs * 4, y0 = ys * 4;
        bool infer_dc = false;
        const uint32_t nz = nz_mask[i];
        const int16_t* const group_coef = coef + (y0 << ls) + x0;
        uint8_t* const group_map = &st.level_map[y0][x0];
        const int group_diag = x0 + y0;
        if (i < last_sb && i > 0) {
            const bool nonzero = nz != 0;
            s.bin(ctx_sb_coded_flag + residual_sb_ctx(coded_sb, false, xs, ys, lw - 2, lh - 2, b.comp != 0), nonzero);
            if (!nonzero) continue;
            infer_dc = true;
        }
        coded_sb |= uint64_t(1) << (xs + 8 * ys);

        // First pass: significance, greater-than-1, parity and greater-than-3 flags while the budget lasts.
        const int first0 = i == last_sb ? last_pos : 15;
        int first1 = first0;
        for (int n = first0; n >= 0 && rem >= 4; --n) {
            const int a = (nz >> n) & 1 ? residual_abs(group_coef[coef_offset[n]]) : 0;
            const bool is_last = i == last_sb && n == last_pos;
            const int d = group_diag + scan4_diag[size_t(n)];
            uint8_t* const m = group_map + scan4_map[size_t(n)];
            // The five-neighbour template: the count of nonzero levels above 31, their capped sum below it.
            const int t = m[1] + m[2] + m[64] + m[65] + m[128];
            const int sum_abs = t & 31, num_sig = t >> 5;
            if (!is_last && (n > 0 || !infer_dc)) {
                const int qs = st.quant_state > 1 ? st.quant_state - 1 : 0;
                s.bin(ctx_sig_coeff_flag + resid_ctx_tables.sig_by_sum[sum_abs] + sig_by_diag[d] + sig_state_step * qs,
                      a != 0);
                --rem;
                if (a) infer_dc = false;
            }
            if (a) {
                const int g = is_last ? (chroma ? 21 : 0) : std::min(sum_abs - num_sig, 4) + gtx_by_diag[d];
                s.bin(ctx_abs_level_gtx_flag + g, a > 1);
                --rem;
                if (a > 1) {
                    s.bin(ctx_par_level_flag + g, uint32_t(a & 1));
                    s.bin(ctx_abs_level_gtx_flag + 32 + g, a > 3);
                    rem -= 2;
                }
                *m = uint8_t(32 + (a < 4 + (a & 1) ? a : 4 + (a & 1)));
            }
            if (dep_quant) st.quant_state = residual_qstate_next[st.quant_state][a & 1];
            first1 = n - 1;
        }
        // Remainders of the levels the flags left open, then whole levels past the budget.
        for (int n = first0; n > first1; --n) {
            if (!((nz >> n) & 1)) continue;
            const int x = x0 + scan4_x[n], y = y0 + scan4_y[n];
            const int a = residual_abs(at(x, y));
            if (a < 4) continue;
            const int sum = template_abs_sum(st, x, y, coef, ls);
            s.rice(uint32_t((a - 4) >> 1), rice_by_sum[std::clamp(sum - 20, 0, 31)]);
        }
        for (int n = first1; n >= 0; --n) {
            const int x = x0 + scan4_x[n], y = y0 + scan4_y[n];
            const int a = residual_abs(at(x, y));
            const int k = rice_by_sum[std::min(template_abs_sum(st, x, y, coef, ls), 31)];
            const int zero_pos = (st.quant_state < 2 ? 1 : 2) << k;
            const int v = a == 0 ? zero_pos : (a <= zero_pos ? a - 1 : a);
            s.rice(uint32_t(v), uint32_t(k));
            if (dep_quant) st.quant_state = residual_qstate_next[st.quant_state][a & 1];
        }
        // Signs in reverse scan order; with sign hiding the first level's sign (the last one met) is left to the
        // level sum.
        uint32_t signs = 0, count = 0;
        for (uint32_t m = nz; m; m &= m - 1, ++count) signs |= ((uint32_t(neg_mask[i]) >> __builtin_ctz(m)) & 1) << count;
        if (sdh && nz && (31 - __builtin_clz(nz)) - __builtin_ctz(nz) > 3) {
            signs >>= 1;
            --count;
        }
        s.bypass_bins(signs, count);
    }
    return {lw, lh, rem};
}

// Transform skip (and BDPCM) residual: forward scans, context-coded signs, Rice parameter 1 for the remainders.
template <class Sink>
residual_walk_t code_residual_ts(Sink& s, const residual_block_t& b, bool bdpcm) {
    const int sbw = 1 << (b.log2_w - 2), sbh = 1 << (b.log2_h - 2);
    const sb_scan_t& sbs = sb_scan_for(b.log2_w, b.log2_h);
    const int16_t* coef = b.coef;
    const int ls = b.log2_stride;
    const auto at = [&](int x, int y) { return int(coef[(y << ls) + x]); };
    // A neighbour's level is known here exactly when it was coded by the first pass: the budget only shrinks and
    // every left and above neighbour comes earlier in the scan.
    const auto sign_of = [&](int x, int y) { return at(x, y) > 0 ? 1 : (at(x, y) < 0 ? -1 : 0); };
    int rem = (7 << (b.log2_w + b.log2_h)) >> 2;
    uint64_t coded_sb = 0;
    bool infer_sb = true;
    const int last_sb = sbw * sbh - 1;
    for (int i = 0; i <= last_sb; ++i) {
        const int xs = sbs.x[i], ys = sbs.y[i];
        const int x0 = xs * 4, y0 = ys * 4;
        if (i != last_sb || !infer_sb) {
            bool nonzero = false;
            for (int n = 0; n < 16 && !nonzero; ++n) nonzero = at(x0 + scan4_x[n], y0 + scan4_y[n]) != 0;
            s.bin(ctx_sb_coded_flag + residual_sb_ctx(coded_sb, true, xs, ys, 0, 0, false), nonzero);
            if (!nonzero) continue;
            infer_sb = false;
        }
        coded_sb |= uint64_t(1) << (xs + 8 * ys);
        bool infer_sig = true;
        int last_pass1 = -1, last_pass2 = -1;
        for (int n = 0; n < 16 && rem >= 4; ++n) {
            const int x = x0 + scan4_x[n], y = y0 + scan4_y[n];
            const int v = at(x, y), a = residual_abs(v);
            const int sl = x > 0 ? sign_of(x - 1, y) : 0, sa = y > 0 ? sign_of(x, y - 1) : 0;
            const int nz = (sl != 0) + (sa != 0);
            if (n != 15 || !infer_sig) {
                s.bin(ctx_sig_coeff_flag + 60 + nz, a != 0);
                --rem;
                if (a) infer_sig = false;
            }
            if (a) {
                const int sinc = ((sl == 0 && sa == 0) || sl == -sa) ? 0 : (sl >= 0 && sa >= 0 ? 1 : 2);
                s.bin(ctx_coeff_sign_flag + (bdpcm ? 3 : 0) + sinc, v < 0);
                s.bin(ctx_abs_level_gtx_flag + (bdpcm ? 67 : 64 + nz), a > 1);
                rem -= 2;
                if (a > 1) {
                    s.bin(ctx_par_level_flag + 32, uint32_t(a & 1));
                    --rem;
                }
            }
            last_pass1 = n;
        }
        for (int n = 0; n <= last_pass1 && rem >= 4; ++n) {
            const int a = residual_abs(at(x0 + scan4_x[n], y0 + scan4_y[n]));
            // Greater-than-3, 5, 7 and 9 flags, each coded only while the previous one is set.
            for (int j = 1; j < 5 && a > 2 * j - 1; ++j) {
                s.bin(ctx_abs_level_gtx_flag + 67 + j, a > 2 * j + 1);
                --rem;
            }
            last_pass2 = n;
        }
        for (int n = 0; n < 16; ++n) {
            const int v = at(x0 + scan4_x[n], y0 + scan4_y[n]), a = residual_abs(v);
            if (n <= last_pass2) {
                if (a >= 10) s.rice(uint32_t((a - 10) >> 1), 1);
            } else if (n <= last_pass1) {
                if (a >= 2) s.rice(uint32_t((a - 2) >> 1), 1);
            } else {
                s.rice(uint32_t(a), 1);
                if (a) s.bypass_bins(uint32_t(v < 0), 1);
            }
        }
    }
    return {b.log2_w, b.log2_h, rem};
}

}  // namespace
}  // namespace lib_enc_vvc_common
