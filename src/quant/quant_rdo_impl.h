// Bodies of the rate-distortion-optimised quantiser, included by the plain and the AVX2 translation unit, each of
// which instantiates its own class. Only the stage functions differ between the two.
#pragma once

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

// Rate of absolute level l at the current coefficient, sign included, in 1/32768 bit.
template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
uint32_t quant_rdo_impl_c<S0, S1, S3, S0W4>::level_rate(int l) const {
    if (rem_ctx_bins >= 4) {
        if (l == 0) return 0;
        if (l == 1) return gt1_entry->cost[0] + 32768;
        uint32_t r = gt1_entry->cost[1] + par_entry->cost[l & 1] + gt3_entry->cost[l >= 4 ? 1 : 0] + 32768;
        if (l >= 4) r += 32768 * rice_codeword_bits(uint32_t(l - 4) >> 1, rice_by_sum[clamp_int(rice_sum - 20, 0, 31)]);
        return r;
    }
    const int k = rice_by_sum[clamp_int(rice_sum, 0, 31)];
    const int zero_pos = (quant_state > 1 ? 2 : 1) << k;
    const int v = l == 0 ? zero_pos : l <= zero_pos ? l - 1 : l;
    return 32768 * (rice_codeword_bits(uint32_t(v), k) + 1);
}

// Rate of the last-position prefixes and suffixes of (x, y); the prefix contexts follow the full block size.
template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
uint32_t quant_rdo_impl_c<S0, S1, S3, S0W4>::last_rate(int x, int y, int log2_full_w, int log2_full_h) const {
    auto prefix = [&](int g, int c_max, int first_entry, int log2_full) {
        uint32_t r = 0;
        const int bins = g < c_max ? g : c_max;
        for (int b = 0; b < bins; ++b)
            r += rate_table.entry[first_entry + last_sig_coeff_prefix_ctx(*this, b, log2_full)].cost[1];
        if (g < c_max) r += rate_table.entry[first_entry + last_sig_coeff_prefix_ctx(*this, g, log2_full)].cost[0];
        return r;
    };
    const int gx = last_group_idx[x], gy = last_group_idx[y];
    const uint32_t suffix = uint32_t((gx > 3 ? (gx >> 1) - 1 : 0) + (gy > 3 ? (gy >> 1) - 1 : 0));
    return prefix(gx, 2 * log2_w - 1, rate_last_x, log2_full_w) + prefix(gy, 2 * log2_h - 1, rate_last_y, log2_full_h) +
           32768 * suffix;
}

template <rdo_stage0_fn S0, rdo_stage1_fn S1, rdo_stage3_fn S3, rdo_stage0_fn S0W4>
template <bool Sdh>
bool quant_rdo_impl_c<S0, S1, S3, S0W4>::run(const quant_block_t& block, const qp_params_t* qp) {
    int16_t* coef = block.coeffs;
    log2_w = block.log2_coded_width;
    log2_h = block.log2_coded_height;
    const int w = 1 << log2_w, h = 1 << log2_h;
    w_minus1 = w - 1;
    h_minus1 = h - 1;
    comp = block.comp;
    at_last_pos = 1;
    rem_ctx_bins = (7 * w * h) >> 2;
    const bool chroma = comp != 0;
    const int num_sb = (w * h) >> 4;
    const sb_scan_t& sbs = sb_scan_for(log2_w, log2_h);
    const int16_t qs = int16_t(qp->quant_scale);
    const uint8_t qbits = qp->qbits;
    const double es = qp->rdoq_error_scale;
    const int16_t zt = int16_t(qp->zero_threshold);

    // First quantisation.
    int last_sb = -1, last_pos = -1;
    for (int i = 0; i < num_sb; ++i) {
        const int xs = sbs.x[i], ys = sbs.y[i];
        int16_t* g = coef + 4 * ys * w + 4 * xs;
        const uint16_t m = w == 4 ? S0W4(&levels[16 * i], &scaled_abs[16 * i], g, uint64_t(w), qs, qbits, zt)
                                  : S0(&levels[16 * i], &scaled_abs[16 * i], g, uint64_t(w), qs, qbits, zt);
        if (m) {
            last_sb = i;
            last_pos = 31 - __builtin_clz(m);
            coded_sb_scan_map |= uint64_t(1) << i;
            coded_sb_map |= uint64_t(1) << (xs + 8 * ys);
        }
    }
    if (!coded_sb_scan_map) return false;

    auto zero_group = [&](int i) {
        int16_t* g = coef + 4 * sbs.y[i] * w + 4 * sbs.x[i];
        for (int r = 0; r < 4; ++r) std::memset(g + r * w, 0, 4 * sizeof(int16_t));
    };
    auto coef_at = [&](int i, int n) -> int16_t& {
        return coef[(4 * sbs.y[i] + scan4_y[n]) * w + 4 * sbs.x[i] + scan4_x[n]];
    };

    // Backward pass: level and sub-block decisions.
    double coded_total = 0, zero_total = 0;
    for (int i = last_sb; i >= 0; --i) {
        if (!((coded_sb_scan_map >> i) & 1)) continue;
        const int xs = sbs.x[i], ys = sbs.y[i];
        S1(dist_zero, &scaled_abs[16 * i], es);
        const int saved_bins = rem_ctx_bins;
        const bool sb_coded_flag = i != 0 && i < last_sb;
        bool all_zero = sb_coded_flag;
        int nz_count = 0;
        double group_cost = 0, group_zero_dist = 0;
        for (int n = i == last_sb ? last_pos : 15; n >= 0; --n) {
            const int r = scan4_raster[n], idx = 16 * i + r;
            const int x = 4 * xs + scan4_x[n], y = 4 * ys + scan4_y[n], d = x + y;
            const bool is_last = i == last_sb && n == last_pos;
            const bool ctx_mode = rem_ctx_bins >= 4;
            int sig_bins = 0;
            sig_pair = {};
            sig_wcost[0] = sig_wcost[1] = 0;
            if (ctx_mode) {
                if (!at_last_pos) load_template(*this, x, y);
                if (!((n == 0 && all_zero) || is_last)) {
                    sig_bins = 1;
                    sig_pair = rate_table.entry[rate_sig + sig_coeff_ctx(*this, d)];
                    sig_wcost[0] = wcost(sig_pair.cost[0]);
                    sig_wcost[1] = wcost(sig_pair.cost[1]);
                }
            }
            double best = double(sig_wcost[0]);
            const int l0 = levels[idx];
            int16_t& c = coef[y * w + x];
            if (Sdh ? (l0 > 2 || !ctx_mode) : (l0 != 0 && (l0 > 3 || !ctx_mode)))
                rice_sum = template_abs_sum(*this, x, y, coef, log2_w);
            if (ctx_mode && (Sdh || l0 != 0)) {
                const int g = gtx_par_ctx(*this, d);
                gt1_entry = &rate_table.entry[rate_gt1 + g];
                gt3_entry = &rate_table.entry[rate_gt3 + g];
                par_entry = &rate_table.entry[rate_par + g];
            }
            int best_level = 0;
            uint32_t best_rate = 0;
            if (l0 != 0) {
                double best_cost = l0 > 2 || is_last ? DBL_MAX : double(sig_wcost[0]) + dist_zero[r];
                group_zero_dist += dist_zero[r];
                for (int l = l0; l >= (l0 > 1 ? l0 - 1 : 1); --l) {
                    const uint32_t rate = level_rate(l);
                    const double e = double(int32_t(uint32_t(scaled_abs[idx]) - (uint32_t(l) << qbits)));
                    const double cost = e * e * es + double(sig_wcost[1]) + double(wcost(rate));
                    if (cost < best_cost) {
                        best_cost = cost;
                        best_level = l;
                        best_rate = rate;
                    }
                }
                levels[idx] = int16_t(best_level);
                c = int16_t(c < 0 ? -best_level : best_level);
                gain[idx] = dist_zero[r] - best_cost;
                best = best_cost;
            }
            if constexpr (Sdh) {
                if (best_level == 0) {
                    rate_inc_up[idx] = int32_t(level_rate(1));
                } else {
                    rate_inc_up[idx] = int32_t(level_rate(best_level + 1) - best_rate);
                    rate_inc_down[idx] = int32_t(level_rate(best_level - 1) - best_rate);
                }
                sig_rate_delta[idx] = int32_t(sig_pair.cost[1] - sig_pair.cost[0]);
            }
            group_cost += best;
            const int chosen = levels[idx] > 0 ? 1 : 0;
            sig_rate[idx] = sig_pair.cost[chosen];
            sig_cost[idx] = sig_wcost[chosen];
            if (ctx_mode) {
                const int v = c < 0 ? -c : c;
                set_level(*this, x, y, v);
                rem_ctx_bins -= sig_bins + (v > 0 ? 1 : 0) + (v > 1 ? 2 : 0);
            }
            at_last_pos = 0;
            if (levels[idx] > 0) {
                ++nz_count;
                all_zero = false;
            }
        }

        bool coded = nz_count > 0;
        if (sb_coded_flag) {
            const int right = xs + 1 < (w >> 2) ? int((coded_sb_map >> (xs + 1 + 8 * ys)) & 1) : 0;
            const int below = ys + 1 < (h >> 2) ? int((coded_sb_map >> (xs + 8 * (ys + 1))) & 1) : 0;
            const bin_cost_pair_t& e = rate_table.entry[rate_sb_coded + (right + below > 0 ? 1 : 0) + (chroma ? 2 : 0)];
            sb_flag_wcost[0] = wcost(e.cost[0]);
            sb_flag_wcost[1] = wcost(e.cost[1]);
        }
        if (!coded) {
            group_cost = (sb_coded_flag ? double(sb_flag_wcost[0]) : 0) + group_zero_dist;
        } else if (i < last_sb) {
            const double zero_cost = group_zero_dist + (sb_coded_flag ? double(sb_flag_wcost[0]) : 0);
            const double coded_cost = (sb_coded_flag ? double(sb_flag_wcost[1]) : 0) + group_cost;
            if (zero_cost <= coded_cost) {
                coded = false;
                zero_group(i);
                group_cost = zero_cost;
                if (i != 0)
                    for (int r = 0; r < 4; ++r) std::memset(&level_map[4 * ys + r][4 * xs], 0, 4);
            } else {
                group_cost = coded_cost;
            }
        }
        if (coded)
            coded_sb_scan_map |= uint64_t(1) << i;
        else
            coded_sb_scan_map &= ~(uint64_t(1) << i);
        sb_flag_cost[i] = sb_coded_flag ? sb_flag_wcost[coded ? 1 : 0] : 0;
        if (!coded) rem_ctx_bins = saved_bins;
        coded_total += group_cost;
        zero_total += group_zero_dist;
    }

    coded_total += double(wcost(cbf_costs.cost[1]));
    zero_total += double(wcost(cbf_costs.cost[0]));

    // Last-position search; it ends at the first level above 1.
    double best = zero_total, cur = coded_total;
    int best_sb = -1, best_n = -1;
    for (int i = last_sb; i >= 0; --i) {
        if (!((coded_sb_scan_map >> i) & 1)) continue;
        cur -= double(sb_flag_cost[i]);
        bool stop = false;
        for (int n = i == last_sb ? last_pos : 15; n >= 0; --n) {
            const int idx = 16 * i + scan4_raster[n];
            cur -= double(sig_cost[idx]);
            if (levels[idx] == 0) continue;
            const int x = 4 * sbs.x[i] + scan4_x[n], y = 4 * sbs.y[i] + scan4_y[n];
            const double cand = cur + double(wcost(last_rate(x, y, block.log2_width, block.log2_height)));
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
    if (best_sb < 0) return false;
    for (int j = last_sb; j > best_sb; --j)
        if ((coded_sb_scan_map >> j) & 1) {
            coded_sb_scan_map &= ~(uint64_t(1) << j);
            zero_group(j);
        }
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
            if (!((coded_sb_scan_map >> j) & 1)) continue;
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
            if (!((coded_sb_scan_map >> j) & 1) || sb_level_sum[j] < 2) continue;
            const int first = __builtin_ctz(sb_nz_mask[j]), last = 31 - __builtin_clz(sb_nz_mask[j]);
            if (last - first < 4) continue;
            const int sign = coef_at(j, first) < 0 ? 1 : 0;
            if (sign == (sb_level_sum[j] & 1)) continue;
            S3(sdh_delta, &levels[16 * j], &scaled_abs[16 * j], qbits, sdh_rd_factor);
            auto pos_rate = [&](int n) {
                return int64_t(last_rate(4 * sbs.x[j] + scan4_x[n], 4 * sbs.y[j] + scan4_y[n], block.log2_width,
                                         block.log2_height));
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
