// Bodies of the rate-distortion-optimised quantiser, included by the plain and the AVX2 translation unit, each of
// which instantiates its own class. Only the stage functions differ between the two.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>
#include <new>

#include "quant/quant_rdo.h"

namespace lib_enc_vvc_common {

namespace {

// Far below any lambda the coder derives (one unit of its 15-bit fixed point is 2^-15): only a zero lambda meets it.
constexpr double rdo_min_lambda = 1.0 / (1 << 20);

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
quant_rdo_impl_c<S0, S1, S3, S0W4>::quant_rdo_impl_c(const int32_t* s) {
    reserved = 0;
    quant_state = 0;
    rem_ctx_bins = 0;
    coded_sb_map = 0;
    coded_sb_scan_map = 0;
    std::memset(level_map, 0, sizeof(level_map));
    level_map_origin = &level_map[2][2];
    log2_w = log2_h = w_minus1 = h_minus1 = comp = 0;
    tmpl_num_sig = tmpl_sum_abs = at_last_pos = 0;
    std::memset(&rate_table, 0, sizeof(rate_table));
    cbf_costs = {};
    settings = s;
    rice_sum = 0;
    gt1_entry = gt3_entry = par_entry = nullptr;
    lambda = 0;
    sdh_rd_factor = 0;
    lambda_q15 = 0;
}

template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
void quant_rdo_impl_c<S0, S1, S3, S0W4>::set_lambda(const quant_block_t& block) {
    const uint64_t l = block.comp == 0 ? block.luma_lambda : block.chroma_lambda;
    lambda = double(l) * (1.0 / 32768.0);
    if (block.slice_type == 0)
        lambda *= 0.8;
    else if (block.slice_type == 1)
        lambda *= 1.15;
    const double q = lambda * 32768.0;
    lambda_q15 = q >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : uint64_t(q);
}

template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
bool quant_rdo_impl_c<S0, S1, S3, S0W4>::quantize(const quant_block_t& block, const qp_params_t* qp) {
    set_lambda(block);
    coded_sb_map = 0;
    coded_sb_scan_map = 0;
    // The templates read up to two rows past the block; rows further down are never read.
    std::memset(level_map, 0, sizeof(level_map[0]) * ((size_t(1) << block.log2_coded_height) + 2));
    quant_state = 0;
    bool nonzero;
    if (settings[0]) {
        // The true scale: narrowing it to 16 bits first would wrap from per 9 at 10 bits.
        const int64_t s = int64_t(int16_t(qp->level_scale)) << qp->per;
        const double lam = lambda > rdo_min_lambda ? lambda : rdo_min_lambda;
        const double f = double(s * s) / lam * 0.0625 + 0.5;
        sdh_rd_factor = f >= 2147483647.0 ? std::numeric_limits<int32_t>::max() : int32_t(f);
        nonzero = rdoq_sdh(block, qp);
    } else {
        nonzero = rdoq(block, qp);
    }
    // The writer and the CTU planes take the buffer as it stands: an all-zero block leaves only zeros.
    if (!nonzero)
        std::memset(block.coeffs, 0, sizeof(int16_t) << (block.log2_coded_width + block.log2_coded_height));
    return nonzero;
}

namespace {

// Rate of absolute level l, sign included, in 1/32768 bit: context-coded flags while the block's budget lasts
// (ctx_mode), a remainder codeword with the template's Rice parameter after that.
inline uint32_t rdoq_level_rate(int l, bool ctx_mode, const bin_cost_pair_t* gt1, const bin_cost_pair_t* par,
                                const bin_cost_pair_t* gt3, int rice_sum, int quant_state) {
    if (ctx_mode) {
        // Levels 1 to 3 are chosen by selects: which of them comes next is not predictable.
        const uint32_t one = gt1->cost[0] + 32768;
        uint32_t r = gt1->cost[1] + par->cost[l & 1] + gt3->cost[l >= 4 ? 1 : 0] + 32768;
        if (l >= 4) r += 32768 * rice_codeword_bits(uint32_t(l - 4) >> 1, rice_by_sum[clamp_int(rice_sum - 20, 0, 31)]);
        r = l == 1 ? one : r;
        return l == 0 ? 0 : r;
    }
    const int k = rice_by_sum[clamp_int(rice_sum, 0, 31)];
    const int zero_pos = (quant_state > 1 ? 2 : 1) << k;
    const int v = l == 0 ? zero_pos : l <= zero_pos ? l - 1 : l;
    return 32768 * (rice_codeword_bits(uint32_t(v), k) + 1);
}

// Rate of a last-position prefix of group g with at most c_max bins; contexts follow the full block size.
inline uint32_t rdoq_last_prefix_rate(const resid_rate_table_t& t, int g, int c_max, int first_entry, bool chroma,
                                      int log2_full) {
    uint32_t r = 0;
    const int bins = g < c_max ? g : c_max;
    for (int b = 0; b < bins; ++b) r += t.entry[first_entry + resid_last_prefix_ctx(chroma, b, log2_full)].cost[1];
    if (g < c_max) r += t.entry[first_entry + resid_last_prefix_ctx(chroma, g, log2_full)].cost[0];
    return r;
}

inline uint32_t rdoq_last_suffix_bits(int g) { return uint32_t(g > 3 ? (g >> 1) - 1 : 0); }

}  // namespace

template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
uint32_t quant_rdo_impl_c<S0, S1, S3, S0W4>::level_rate(int l) const {
    return rdoq_level_rate(l, rem_ctx_bins >= 4, gt1_entry, par_entry, gt3_entry, rice_sum, quant_state);
}

template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
uint32_t quant_rdo_impl_c<S0, S1, S3, S0W4>::last_rate(int x, int y, int log2_full_w, int log2_full_h) const {
    const int gx = last_group_idx[x], gy = last_group_idx[y];
    const bool chroma = comp != 0;
    return rdoq_last_prefix_rate(rate_table, gx, 2 * log2_w - 1, rate_last_x, chroma, log2_full_w) +
           rdoq_last_prefix_rate(rate_table, gy, 2 * log2_h - 1, rate_last_y, chroma, log2_full_h) +
           32768 * (rdoq_last_suffix_bits(gx) + rdoq_last_suffix_bits(gy));
}

// The per-coefficient state lives in locals: the level and level-map stores would otherwise make the compiler
// reload every member after each of them.
template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
template <bool Sdh>
bool quant_rdo_impl_c<S0, S1, S3, S0W4>::run(const quant_block_t& block, const qp_params_t* qp) {
    int16_t* const coef = block.coeffs;
    const int lw = block.log2_coded_width, lh = block.log2_coded_height;
    log2_w = lw;
    log2_h = lh;
    const int w = 1 << lw, h = 1 << lh;
    w_minus1 = w - 1;
    h_minus1 = h - 1;
    comp = block.comp;
    at_last_pos = 1;
    const bool chroma = comp != 0;
    const int num_sb = (w * h) >> 4;
    const sb_scan_t& sbs = sb_scan_for(lw, lh);
    const int16_t qs = int16_t(qp->quant_scale);
    const uint8_t qbits = qp->qbits;
    const double es = qp->rdoq_error_scale;
    const int16_t zt = int16_t(qp->zero_threshold);
    const uint64_t lq = lambda_q15;
    const auto wc = [lq](uint64_t rate) { return (rate * lq + 16384) >> 15; };
    const bin_cost_pair_t* const rt = rate_table.entry;
    uint8_t(*const map)[64] = level_map;

    // First quantisation.
    uint64_t scan_map = 0, sb_map = 0;
    int last_sb = -1, last_pos = -1;
    for (int i = 0; i < num_sb; ++i) {
        const int xs = sbs.x[i], ys = sbs.y[i];
        int16_t* g = coef + 4 * ys * w + 4 * xs;
        const uint16_t m = w == 4 ? S0W4(&levels[16 * i], &scaled_abs[16 * i], g, uint64_t(w), qs, qbits, zt)
                                  : S0(&levels[16 * i], &scaled_abs[16 * i], g, uint64_t(w), qs, qbits, zt);
        if (m) {
            last_sb = i;
            last_pos = 31 - __builtin_clz(m);
            scan_map |= uint64_t(1) << i;
            sb_map |= uint64_t(1) << (xs + 8 * ys);
        }
    }
    coded_sb_scan_map = scan_map;
    coded_sb_map = sb_map;
    if (!scan_map) return false;

    auto zero_group = [&](int i) {
        int16_t* g = coef + 4 * sbs.y[i] * w + 4 * sbs.x[i];
        for (int r = 0; r < 4; ++r) std::memset(g + r * w, 0, 4 * sizeof(int16_t));
    };
    auto coef_at = [&](int i, int n) -> int16_t& {
        return coef[(4 * sbs.y[i] + scan4_y[n]) * w + 4 * sbs.x[i] + scan4_x[n]];
    };

    // Weighted significance costs of the contexts the block can take (the quantiser's state is always 0 here:
    // luma contexts 0..11, chroma 36..43).
    const int sig_first = chroma ? 36 : 0;
    uint64_t sig_w[12][2];
    for (int k = 0; k < (chroma ? 8 : 12); ++k) {
        const bin_cost_pair_t& e = rt[rate_sig + sig_first + k];
        sig_w[k][0] = wc(e.cost[0]);
        sig_w[k][1] = wc(e.cost[1]);
    }

    const uint8_t* const sig_by_diag = resid_ctx_tables.sig_by_diag[chroma];
    const uint8_t* const gtx_by_diag = resid_ctx_tables.gtx_by_diag[chroma];
    int coef_offset[16];  // per scan position of a group, in the block's rows
    for (int n = 0; n < 16; ++n) coef_offset[n] = scan4_y[n] * w + scan4_x[n];

    // Backward pass: level and sub-block decisions.
    int rem = (7 * w * h) >> 2;
    int rice = rice_sum;
    bool at_last = true;
    int num_sig = 0, sum_abs = 0;
    const bin_cost_pair_t *g1 = rt, *g3 = rt, *pa = rt;
    double coded_total = 0, zero_total = 0;
    for (int i = last_sb; i >= 0; --i) {
        if (!((scan_map >> i) & 1)) continue;
        const int xs = sbs.x[i], ys = sbs.y[i];
        S1(dist_zero, &scaled_abs[16 * i], es);
        const int saved_bins = rem;
        const bool sb_coded_flag = i != 0 && i < last_sb;
        bool all_zero = sb_coded_flag;
        int nz_count = 0;
        double group_cost = 0, group_zero_dist = 0;
        int16_t* const group_coef = coef + 4 * ys * w + 4 * xs;
        uint8_t* const group_map = &map[4 * ys][4 * xs];
        const int group_diag = 4 * (xs + ys);
        for (int n = i == last_sb ? last_pos : 15; n >= 0; --n) {
            const int r = scan4_raster[n], idx = 16 * i + r;
            const int d = group_diag + scan4_diag[size_t(n)];
            uint8_t* const m = group_map + scan4_map[size_t(n)];
            const bool is_last = i == last_sb && n == last_pos;
            const bool ctx_mode = rem >= 4;
            int sig_bins = 0;
            bin_cost_pair_t sp = {};
            uint64_t sw0 = 0, sw1 = 0;
            if (ctx_mode) {
                if (!at_last) {
                    const int t = m[1] + m[2] + m[64] + m[65] + m[128];
                    num_sig = (t >> 5) & 7;
                    sum_abs = t & 31;
                }
                if (!((n == 0 && all_zero) || is_last)) {
                    sig_bins = 1;
                    const int sc = resid_ctx_tables.sig_by_sum[sum_abs] + sig_by_diag[d];
                    sp = rt[rate_sig + sc];
                    sw0 = sig_w[sc - sig_first][0];
                    sw1 = sig_w[sc - sig_first][1];
                }
            }
            double best = double(sw0);
            const int l0 = levels[idx];
            int16_t& c = group_coef[coef_offset[n]];
            if (Sdh ? (l0 > 2 || !ctx_mode) : (l0 != 0 && (l0 > 3 || !ctx_mode)))
                rice = resid_template_abs_sum(coef, lw, 4 * xs + scan4_x[n], 4 * ys + scan4_y[n], w - 1, h - 1);
            if (ctx_mode && (Sdh || l0 != 0)) {
                const int g = at_last ? (chroma ? 21 : 0) : std::min(sum_abs - num_sig, 4) + gtx_by_diag[d];
                g1 = &rt[rate_gt1 + g];
                g3 = &rt[rate_gt3 + g];
                pa = &rt[rate_par + g];
            }
            const auto rate_of = [&](int l) __attribute__((always_inline)) {
                return rdoq_level_rate(l, ctx_mode, g1, pa, g3, rice, 0);
            };
            int best_level = 0;
            uint32_t best_rate = 0;
            if (l0 != 0) {
                double best_cost = l0 > 2 || is_last ? DBL_MAX : double(sw0) + dist_zero[r];
                group_zero_dist += dist_zero[r];
                // Level l0, then l0 - 1 (not 0) where it is strictly cheaper: selects, not branches.
                const auto consider = [&](int l) __attribute__((always_inline)) {
                    const uint32_t rate = rate_of(l);
                    const double e = double(int32_t(uint32_t(scaled_abs[idx]) - (uint32_t(l) << qbits)));
                    const double cost = e * e * es + double(sw1) + double(wc(rate));
                    const bool take = cost < best_cost;
                    best_cost = take ? cost : best_cost;
                    best_level = take ? l : best_level;
                    best_rate = take ? rate : best_rate;
                };
                consider(l0);
                if (l0 > 1) consider(l0 - 1);
                levels[idx] = int16_t(best_level);
                const int neg = c >> 15;  // -1 for a negative coefficient
                c = int16_t((best_level ^ neg) - neg);
                gain[idx] = dist_zero[r] - best_cost;
                best = best_cost;
            }
            if constexpr (Sdh) {
                if (best_level == 0) {
                    rate_inc_up[idx] = int32_t(rate_of(1));
                } else {
                    rate_inc_up[idx] = int32_t(rate_of(best_level + 1) - best_rate);
                    rate_inc_down[idx] = int32_t(rate_of(best_level - 1) - best_rate);
                }
                sig_rate_delta[idx] = int32_t(sp.cost[1] - sp.cost[0]);
            }
            group_cost += best;
            const bool chosen = best_level > 0;
            sig_rate[idx] = sp.cost[chosen];
            sig_cost[idx] = chosen ? sw1 : sw0;
            if (ctx_mode) {
                *m = uint8_t(best_level == 0 ? 0 : 32 + (best_level < 4 + (best_level & 1) ? best_level
                                                                                                  : 4 + (best_level & 1)));
                rem -= sig_bins + (best_level > 0 ? 1 : 0) + (best_level > 1 ? 2 : 0);
            }
            at_last = false;
            if (chosen) {
                ++nz_count;
                all_zero = false;
            }
        }

        bool coded = nz_count > 0;
        uint64_t sbw0 = 0, sbw1 = 0;
        if (sb_coded_flag) {
            const int right = xs + 1 < (w >> 2) ? int((sb_map >> (xs + 1 + 8 * ys)) & 1) : 0;
            const int below = ys + 1 < (h >> 2) ? int((sb_map >> (xs + 8 * (ys + 1))) & 1) : 0;
            const bin_cost_pair_t& e = rt[rate_sb_coded + (right + below > 0 ? 1 : 0) + (chroma ? 2 : 0)];
            sbw0 = wc(e.cost[0]);
            sbw1 = wc(e.cost[1]);
        }
        if (!coded) {
            group_cost = (sb_coded_flag ? double(sbw0) : 0) + group_zero_dist;
        } else if (i < last_sb) {
            const double zero_cost = group_zero_dist + (sb_coded_flag ? double(sbw0) : 0);
            const double coded_cost = (sb_coded_flag ? double(sbw1) : 0) + group_cost;
            if (zero_cost <= coded_cost) {
                coded = false;
                zero_group(i);
                group_cost = zero_cost;
                if (i != 0)
                    for (int r = 0; r < 4; ++r) std::memset(&map[4 * ys + r][4 * xs], 0, 4);
            } else {
                group_cost = coded_cost;
            }
        }
        if (coded)
            scan_map |= uint64_t(1) << i;
        else
            scan_map &= ~(uint64_t(1) << i);
        sb_flag_cost[i] = sb_coded_flag ? (coded ? sbw1 : sbw0) : 0;
        if (!coded) rem = saved_bins;
        coded_total += group_cost;
        zero_total += group_zero_dist;
    }
    rem_ctx_bins = rem;
    rice_sum = rice;
    at_last_pos = 0;

    coded_total += double(wc(cbf_costs.cost[1]));
    zero_total += double(wc(cbf_costs.cost[0]));

    // Last-position rates per coordinate group: prefixes by the full block size (group g codes g ones and, below
    // the largest group, a zero), suffix bits of the coded one.
    uint32_t last_x[10], last_y[10];
    const auto last_groups = [&](uint32_t* out, int log2_coded, int first_entry, int log2_full) {
        const int c_max = 2 * log2_coded - 1;  // also the largest group of the coded size
        uint32_t ones = 0;
        for (int g = 0; g <= c_max; ++g) {
            const bin_cost_pair_t& e = rt[first_entry + resid_last_prefix_ctx(chroma, g < c_max ? g : 0, log2_full)];
            out[g] = ones + (g < c_max ? e.cost[0] : 0) + 32768 * rdoq_last_suffix_bits(g);
            if (g < c_max) ones += e.cost[1];
        }
    };
    last_groups(last_x, lw, rate_last_x, block.log2_width);
    last_groups(last_y, lh, rate_last_y, block.log2_height);
    const auto last_rate_at = [&](int x, int y) { return last_x[last_group_idx[x]] + last_y[last_group_idx[y]]; };

    // Last-position search; it ends at the first level above 1.
    double best = zero_total, cur = coded_total;
    int best_sb = -1, best_n = -1;
    for (int i = last_sb; i >= 0; --i) {
        if (!((scan_map >> i) & 1)) continue;
        cur -= double(sb_flag_cost[i]);
        bool stop = false;
        for (int n = i == last_sb ? last_pos : 15; n >= 0; --n) {
            const int idx = 16 * i + scan4_raster[n];
            cur -= double(sig_cost[idx]);
            if (levels[idx] == 0) continue;
            const int x = 4 * sbs.x[i] + scan4_x[n], y = 4 * sbs.y[i] + scan4_y[n];
            const double cand = cur + double(wc(last_rate_at(x, y)));
            if (cand < best) {
                best = cand;
                best_sb = i;
                best_n = n;
            }
            if (levels[idx] > 1) {
                stop = true;
                break;
            }
            cur += gain[idx];
        }
        if (stop) break;
    }
    coded_sb_scan_map = scan_map;
    if (best_sb < 0) return false;
    for (int j = last_sb; j > best_sb; --j)
        if ((scan_map >> j) & 1) {
            scan_map &= ~(uint64_t(1) << j);
            zero_group(j);
        }
    coded_sb_scan_map = scan_map;
    for (int n = best_n + 1; n < 16; ++n) {
        coef_at(best_sb, n) = 0;
        levels[16 * best_sb + scan4_raster[n]] = 0;
    }
    if constexpr (!Sdh) {
        return true;
    } else {
        if (best_sb == 0 && best_n < 4) return true;

        int total = 0;
        for (int j = best_sb; j >= 0; --j) {
            if (!((scan_map >> j) & 1)) continue;
            int sum = 0;
            uint16_t mask = 0;
            for (int n = j == best_sb ? best_n : 15; n >= 0; --n) {
                const int l = levels[16 * j + scan4_raster[n]];
                sum += l;
                if (l) mask = uint16_t(mask | (1u << n));
            }
            sb_level_sum[j] = sum;
            sb_nz_mask[j] = mask;
            total += sum;
        }
        if (total < 2) return total != 0;

        constexpr int64_t none = std::numeric_limits<int64_t>::max();
        for (int j = best_sb; j >= 0; --j) {
            if (!((scan_map >> j) & 1) || sb_level_sum[j] < 2) continue;
            const int first = __builtin_ctz(sb_nz_mask[j]), last = 31 - __builtin_clz(sb_nz_mask[j]);
            if (last - first < 4) continue;
            const int sign = coef_at(j, first) < 0 ? 1 : 0;
            if (sign == (sb_level_sum[j] & 1)) continue;
            S3(sdh_delta, &levels[16 * j], &scaled_abs[16 * j], qbits, sdh_rd_factor);
            auto pos_rate = [&](int n) {
                return int64_t(last_rate_at(4 * sbs.x[j] + scan4_x[n], 4 * sbs.y[j] + scan4_y[n]));
            };
            int64_t min_cost = none;
            int min_n = -1;
            bool min_down = false;
            for (int n = j == best_sb ? best_n : 15; n >= (sign ? first : 0); --n) {
                const int r = scan4_raster[n], idx = 16 * j + r;
                const int l = levels[idx];
                const int64_t e = sdh_delta[r];
                int64_t cost;
                bool down = false;
                if (l == 0) {
                    cost = int64_t(int32_t(sig_rate_delta[idx] + 32768 + rate_inc_up[idx])) - e;
                } else {
                    // A level at the clip bound cannot grow.
                    const int64_t up = l >= 32767 ? none : int64_t(rate_inc_up[idx]) - e;
                    int64_t dn;
                    if (n == first && l == 1) {
                        dn = none;
                    } else {
                        dn = int64_t(rate_inc_down[idx]) + e;
                        if (l == 1) dn -= int64_t(sig_rate_delta[idx]) + 32768;
                        if (l == 1 && j == best_sb && n == best_n) {
                            const int m = 31 - __builtin_clz(uint32_t(sb_nz_mask[j]) & ((1u << n) - 1));
                            for (int p = m + 1; p < n; ++p) dn -= int64_t(sig_rate[16 * j + scan4_raster[p]]);
                            dn -= (pos_rate(n) - pos_rate(m)) + int64_t(sig_rate[idx]);
                        }
                    }
                    down = dn <= up;
                    cost = down ? dn : up;
                }
                if (cost < min_cost) {
                    min_cost = cost;
                    min_n = n;
                    min_down = down;
                }
            }
            if (min_n < 0) continue;
            int16_t& c = coef_at(j, min_n);
            c = int16_t((c < 0) == min_down ? c + 1 : c - 1);
        }
        return true;
    }
}

}  // namespace lib_enc_vvc_common
