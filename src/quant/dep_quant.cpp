/*
 * Chooses dependent-quantisation levels for one transform block by a rate-distortion trellis, and
 * turns such levels back into coefficients. quantize() derives lambda and the integer distortion
 * factors, clears the decision cells and runs trellis(), which overwrites the block's coefficients
 * with signed levels. At each scan position, from the last candidate down to the first,
 * build_candidates() gives four levels with their distortion and decide_coef() lets each of four
 * previous states bid for the cells of the next. The winning cells become the new path states, and
 * the cheapest end state is traced back. The rate table and cbf costs must be filled before
 * quantize(); dequantize() relies on the parameters the last quantize() left behind.
 */
#include "quant/dep_quant.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace lib_enc_vvc_common {

namespace {

// Twice cell_bound, so that rates added to an unreached state still lose to an untouched cell,
// with room left before 64 bits overflow.
constexpr int64_t state_bound = (int64_t(1) << 62) - 1;  // a state no path has reached
constexpr int64_t cell_bound = (int64_t(1) << 61) - 1;   // a cell no transition has offered
constexpr int64_t no_offer = std::numeric_limits<int64_t>::max();

// The row is picked by odd_area. Row 1 is about the square root of two times row 0, for example 40
// against 57.
constexpr uint16_t dq_level_scales[2][6] = {{40, 45, 51, 57, 64, 72}, {57, 64, 72, 80, 90, 102}};

// Products that stay in range for every parameter set the coder derives; wrapping keeps outliers defined.
inline int64_t wmul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wadd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// (candidate A slot, candidate B slot, cell of A, cell of B) per previous state.
struct transition_t {
    uint8_t a, b, out_a, out_b;
};
// States 0 and 1 use the even indices (slots 0 and 2), states 2 and 3 the odd ones (slots 3 and
// 1). Candidate A always has an even level and B an odd one, so parity alone picks the next state:
// from state 0 an even level leads to 0 and an odd one to 2.
constexpr transition_t two_candidates[4] = {{0, 2, 0, 2}, {0, 2, 2, 0}, {3, 1, 1, 3}, {3, 1, 3, 1}};
// Here A is the odd level 1 and its alternative is zero, so the cells swap roles: out_a takes the
// level and out_b takes the zero. Slot b is not used.
constexpr transition_t one_candidate[4] = {{2, 2, 2, 0}, {2, 2, 0, 2}, {1, 1, 3, 1}, {1, 1, 1, 3}};

}  // namespace

// The memset of each context also clears level_map_origin, so the pointer is set after it. It
// points into its own object, and copy_state() must therefore never carry it from one state to
// another.
dep_quant_c::dep_quant_c() {
    std::memset(decisions, 0, sizeof(decisions));
    std::memset(&params, 0, sizeof(params));
    level_stride_log2 = log2_w = log2_h = 0;
    lambda = 0;
    std::memset(&rate_table, 0, sizeof(rate_table));
    cbf_costs = {};
    for (dq_state_t& st : states) {
        std::memset(static_cast<resid_coding_context_c*>(&st), 0, sizeof(resid_coding_context_c));
        st.level_map_origin = &st.level_map[2][2];
    }
    ring_base = 0;
    rice_sum = 0;
    std::memset(sb_flag_cost, 0, sizeof(sb_flag_cost));
    for (int k = 0; k < 4; ++k) gt1_entry[k] = gt3_entry[k] = par_entry[k] = nullptr;
}

// Lambda comes in with 15 fractional bits: 65536 reads as 2.0, and slice type 0 makes that 1.7. A
// slice type other than 0, 1 or 2 leaves it unscaled. Must run before init_quant_params(), which
// divides by it.
void dep_quant_c::set_lambda(const quant_block_t& block) {
    const uint64_t l = block.comp == 0 ? block.luma_lambda : block.chroma_lambda;
    lambda = double(l) * (1.0 / 32768.0);
    if (block.slice_type == 0)
        lambda *= 0.85;
    else if (block.slice_type == 1)
        lambda *= 1.15;
    else if (block.slice_type == 2)
        lambda *= 1.25;
}

// Derives the fixed-point factors for build_candidates(). Indices count half quantiser steps: a
// scaled magnitude v corresponds to index v / 2^q_shift.
void dep_quant_c::init_quant_params(const qp_params_t* qp) {
    dq_params_t& p = params;
    p.level_scale = dq_level_scales[qp->odd_area ? 1 : 0][qp->rem];
    p.dequant_shift = qp->dequant_shift;
    p.quant_scale = qp->quant_scale;
    p.q_shift = uint32_t(qp->transform_shift + qp->per + 13);
    // Minus one and a half indices, so that the four candidates surround the value: 5.2 gives
    // floor(3.7) = 3 and the candidates 3, 4, 5 and 6.
    p.q_add = -int64_t(int32_t((3u << p.q_shift) >> 1));
    // The comparison is unsigned, so a negative sum wraps to a large number and also gives 16.
    const uint32_t b = uint32_t(p.dequant_shift + 25) < 16u ? uint32_t(p.dequant_shift + 25) : 16u;
    // Leaves room for the three indices above q: with b = 16 the highest is 32764 + 3 = 32767,
    // whose level 16384 still fits int16_t.
    p.max_q_idx = (1 << (b - 1)) - 4;
    // The transform shift of an odd area is half a power of two more than its gain: the error weight is half.
    const int e = int(p.q_shift) + 15 - (qp->odd_area ? 1 : 0) - 2 * qp->transform_shift;
    const double qs = double(int16_t(p.quant_scale));
    const double qs2 = qs * qs;
    double f = e >= 0 ? std::ldexp(1.0, e) / (lambda * qs2) : 1.0 / (std::ldexp(1.0, -e) * qs2 * lambda);
    // f * qs^2 must keep 1 to 32 significant bits, or the distortion products leave 64 bits: a lambda far outside
    // the usual range (0 included) is held at the nearest end.
    const double f_lo = 1.0 / qs2, f_hi = 4294967295.0 / qs2;
    // Written as a negation so that a NaN is caught here as well.
    if (!(f >= f_lo)) f = f_lo;
    if (f > f_hi) f = f_hi;
    double x = std::trunc(f * qs2);
    if (x < 1.0) x = 1.0;
    if (x > 4294967295.0) x = 4294967295.0;
    // Bit length of x, 1 to 32. A larger weight gets a smaller dist_shift (q_shift + 31 down to
    // q_shift), which keeps the two factors below at about the same magnitude whatever lambda is.
    const int n = 64 - __builtin_clzll(uint64_t(x));
    p.dist_shift = int32_t(p.q_shift) - n + 32;
    p.dist_add = (int64_t(1) << p.dist_shift) >> 1;
    p.dist_step_add = int64_t(std::ldexp(1.0, p.dist_shift + int(p.q_shift)) * f + 0.5);
    p.dist_org_fact = int64_t(std::ldexp(1.0, p.dist_shift + 1) * f + 0.5);
    // The largest magnitude that scales to no more than one index. With quant_scale 16384 and
    // q_shift 20 it is 64, so a coefficient of 65 is the first that can open the scan.
    p.last_threshold = int32_t((int64_t(4) << p.q_shift) / (4 * int64_t(p.quant_scale)));
}

bool dep_quant_c::quantize(const quant_block_t& block, const qp_params_t* qp) {
    log2_w = uint32_t(block.log2_coded_width);
    log2_h = uint32_t(block.log2_coded_height);
    set_lambda(block);
    init_quant_params(qp);
    // The last field names the predecessor: -2 means no offer yet, -1 a path starting here, 0 to 3
    // the previous state, and 4 to 7 a skipped sub-block entered from saved state pred - 4.
    for (dq_decision_t& d : decisions) d = {cell_bound, -1, -2};
    std::memset(scaled_abs, 0, sizeof(scaled_abs));
    std::memset(signs, 0, sizeof(signs));
    return trellis(block);
}

// Walks the coefficients in coding order, highest scan position first, because the reconstruction
// of each level depends on the state left by the parities before it. The block must hold at least
// 16 coefficients.
void dep_quant_c::dequantize(int16_t* out, const int16_t* levels, int lw, int lh) {
    const int w = 1 << lw;
    int64_t scale = params.level_scale, round = 0;
    int shift = params.dequant_shift;
    if (shift <= 0) {
        // A shift of zero or less becomes a left shift of the scale, which needs no rounding term.
        scale <<= -shift;
        shift = 0;
    } else {
        round = (int64_t(1) << shift) >> 1;
    }
    const sb_scan_t& sbs = sb_scan_for(lw, lh);
    int state = 0;
    for (int i = ((1 << (lw + lh)) >> 4) - 1; i >= 0; --i)
        for (int n = 15; n >= 0; --n) {
            const int at = (4 * sbs.y[i] + scan4_y[n]) * w + 4 * sbs.x[i] + scan4_x[n];
            const int l = levels[at];
            if (l == 0) {
                out[at] = 0;
            } else {
                // States 2 and 3 reconstruct at odd multiples, one index nearer to zero: level 3
                // gives 6 in state 0 and 5 in state 2. This inverts the level = (n + 1) >> 1 of
                // build_candidates().
                const int64_t q = l > 0 ? 2 * l - (state >> 1) : 2 * l + (state >> 1);
                // Formed in 64 bits and then clipped, as the decoder's scaling does.
                const int64_t v = (q * scale + round) >> shift;
                out[at] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
            }
            // Zeros advance the state too, with parity 0; skipping them would put every later
            // level on the wrong quantiser.
            state = dq_next_state(state, (l < 0 ? -l : l) & 1);
        }
}

// Makes an empty path that has coded nothing. The component comes from states[12], so trellis()
// must set it there before the first call.
void dep_quant_c::reset_state(dq_state_t& st, int quant_state) const {
    st.cost = state_bound;
    st.sig_coded = 0;
    // Only the block's rows (and the two spare ones) and its levels are ever read while it is quantised.
    std::memset(st.levels, 0, sizeof(int16_t) << (log2_w + log2_h));
    std::memset(st.level_map, 0, sizeof(st.level_map[0]) * ((size_t(1) << log2_h) + 2));
    st.coded_sb_map = 0;
    st.coded_sb_scan_map = 0;
    st.log2_w = int32_t(log2_w);
    st.log2_h = int32_t(log2_h);
    st.w_minus1 = (1 << log2_w) - 1;
    st.h_minus1 = (1 << log2_h) - 1;
    // Budget of context-coded bins, 1.75 per coefficient: 28 for a 4x4 block, 112 for an 8x8 one.
    st.rem_ctx_bins = (7 << (log2_w + log2_h)) >> 2;
    st.comp = states[12].comp;
    st.at_last_pos = 1;
    st.tmpl_num_sig = st.tmpl_sum_abs = 0;
    st.quant_state = quant_state;
}

// A whole record as far as the block in hand can read it; the rest of its arrays is never read for this block.
void dep_quant_c::copy_state(dq_state_t& dst, const dq_state_t& src) const {
    // Copies in pieces around level_map_origin, so that dst keeps the pointer into its own map. A
    // member added between level_map and level_map_origin would not be copied.
    constexpr size_t head = offsetof(resid_coding_context_c, level_map);
    constexpr size_t tail = offsetof(resid_coding_context_c, level_map_origin) + sizeof(uint8_t*);
    std::memcpy(static_cast<void*>(&dst), &src, head);
    std::memcpy(dst.level_map, src.level_map, sizeof(src.level_map[0]) * ((size_t(1) << log2_h) + 2));
    std::memcpy(reinterpret_cast<uint8_t*>(&dst) + tail, reinterpret_cast<const uint8_t*>(&src) + tail,
                sizeof(resid_coding_context_c) - tail);
    std::memcpy(dst.levels, src.levels, sizeof(int16_t) << (log2_w + log2_h));
    dst.sig_coded = src.sig_coded;
    dst.cost = src.cost;
}

// Fills the slots by index modulo 4, not by size, so that the transition tables can address them
// by quantiser and parity. With q = 3 the indices 3, 4, 5, 6 land in slots 3, 0, 1, 2 with levels
// 2, 2, 3, 3.
void dep_quant_c::build_candidates(uint32_t v, dq_candidate_t out[4]) const {
    const dq_params_t& p = params;
    int32_t q = int32_t((int64_t(v) + p.q_add) >> p.q_shift);
    if (q > p.max_q_idx) q = p.max_q_idx;
    if (q < 0) q = 0;
    // The distortion is n * (n * step - v * org): the weighted squared error minus that of coding
    // zero. It can be negative, and it is 0 for index 0, which is why decide_coef() adds no
    // distortion to a zero.
    const int64_t t = wmul(q, p.dist_step_add) - wmul(int64_t(v), p.dist_org_fact);
    for (int i = 0; i < 4; ++i) {
        const int n = q + i;
        out[n & 3].level = int16_t((n + 1) >> 1);
        out[n & 3].dist = wadd(wmul(wadd(t, wmul(i, p.dist_step_add)), n), p.dist_add) >> p.dist_shift;
    }
}

// Caches the cost pairs of context ctx in slot k, where level_rate() finds them through its
// argument e. They hold only until the slot is set again.
void dep_quant_c::set_entries(int k, int ctx) {
    gt1_entry[k] = &rate_table.entry[rate_gt1 + ctx];
    gt3_entry[k] = &rate_table.entry[rate_gt3 + ctx];
    par_entry[k] = &rate_table.entry[rate_par + ctx];
}

// Rate of a level's magnitude and sign, without its significance flag; 32768 is one bit. It reads
// the entries of slot e and, for escapes and bypass coding, rice_sum, so both must belong to state
// r at this position.
int32_t dep_quant_c::level_rate(const dq_state_t& r, int e, int l) const {
    const int32_t sign = l > 0 ? 32768 : 0;
    if (r.rem_ctx_bins >= 4) {
        if (l <= 1) return int32_t(gt1_entry[e]->cost[0]) + sign;
        // Level 7 costs the gt1 bin, parity 1, the gt3 bin and a remainder of (7 - 4) >> 1 = 1.
        int32_t rate = int32_t(par_entry[e]->cost[l & 1] + gt3_entry[e]->cost[l > 3 ? 1 : 0] + gt1_entry[e]->cost[1]) +
                       sign;
        if (l >= 4)
            rate += int32_t(32768 * rice_codeword_bits(uint32_t(l - 4) >> 1,
                                                       rice_by_sum[clamp_int(int(rice_sum) - 20, 0, 31)]));
        return rate;
    }
    const int k = rice_by_sum[rice_sum > 31 ? 31 : rice_sum];
    // Once the budget is spent, the whole level is one Rice codeword and zero takes the place
    // zero_pos. With k = 1 in state 0 that is 2: level 0 codes as 2, levels 1 and 2 as 0 and 1,
    // and level 3 stays 3.
    const int zero_pos = (r.quant_state < 2 ? 1 : 2) << k;
    // Values above 31 are priced as 31, so the rate stops growing there.
    const int v = l == 0 ? zero_pos : l <= zero_pos ? l - 1 : (l < 31 ? l : 31);
    return int32_t(32768 * rice_codeword_bits(uint32_t(v), k)) + sign;
}

// Prices the last position as two unary prefixes plus bypass suffix bits. The prefix limit follows
// the coded size, while the contexts follow the full size passed in lw and lh.
int32_t dep_quant_c::last_pos_rate(int x, int y, int lw, int lh, const dq_state_t& r) const {
    auto prefix = [&](int g, int c_max, int first_entry, int log2_full) {
        uint32_t rate = 0;
        const int bins = g < c_max ? g : c_max;
        for (int b = 0; b < bins; ++b)
            rate += rate_table.entry[first_entry + last_sig_coeff_prefix_ctx(r, b, log2_full)].cost[1];
        // A prefix that reaches its limit has no terminating zero bin.
        if (g < c_max) rate += rate_table.entry[first_entry + last_sig_coeff_prefix_ctx(r, g, log2_full)].cost[0];
        return rate;
    };
    const int gx = last_group_idx[x], gy = last_group_idx[y];
    // A group of 4 or more has (g >> 1) - 1 suffix bits, so group 6 adds two.
    const uint32_t suffix = uint32_t((gx >= 4 ? (gx >> 1) - 1 : 0) + (gy >= 4 ? (gy >> 1) - 1 : 0));
    return int32_t(prefix(gx, 2 * int(log2_w) - 1, rate_last_x, lw) + prefix(gy, 2 * int(log2_h) - 1, rate_last_y, lh) +
                   32768 * suffix);
}

// Extends the path in previous state k by candidate A, candidate B or zero, and stores an offer
// only where it beats the cell. Comparisons are strict, so on a tie the earlier offer stays. The
// previous states must still be at ring_base here.
void dep_quant_c::decide_coef(int k, const dq_candidate_t& a, const dq_candidate_t& b, dq_decision_t& out_a,
                              dq_decision_t& out_b, const position_t& pos) {
    dq_state_t& pr = states[ring_base + k];
    const int d = pos.x + pos.y;
    const bool ctx = pr.rem_ctx_bins >= 4;
    int64_t s0 = 0, s1 = 0;
    if (ctx) {
        // Until a path has its first non-zero level, the template around the position is empty and
        // need not be gathered.
        if (!pr.at_last_pos) {
            load_template(pr, pos.x, pos.y);
        } else {
            pr.tmpl_num_sig = pr.tmpl_sum_abs = 0;
        }
        if (pos.at_last) {
            // The last position implies its own significance, so no flag is priced or charged to
            // the bin budget.
            pr.sig_coded = 0;
        } else {
            pr.sig_coded = 1;
            const bin_cost_pair_t& e = rate_table.entry[rate_sig + sig_coeff_ctx(pr, d)];
            s0 = e.cost[0];
            s1 = e.cost[1];
        }
    }
    // The flag cost is kept per previous state until the sub-block's end, where trellis() uses it
    // again to price skipping the sub-block.
    if (pos.sb_start) {
        const int w4 = 1 << (log2_w - 2), h4 = 1 << (log2_h - 2);
        const int right = pos.xs + 1 < w4 ? int((pr.coded_sb_map >> (pos.xs + 1 + 8 * pos.ys)) & 1) : 0;
        const int below = pos.ys + 1 < h4 ? int((pr.coded_sb_map >> (pos.xs + 8 * (pos.ys + 1))) & 1) : 0;
        const bin_cost_pair_t& e =
            rate_table.entry[rate_sb_coded + (right + below > 0 ? 1 : 0) + (pr.comp != 0 ? 2 : 0)];
        sb_flag_cost[k][0] = e.cost[0];
        sb_flag_cost[k][1] = e.cost[1];
    }
    // Testing A alone is enough: the two candidates are two indices apart, so their levels differ
    // by one, and an odd B of 5 or more implies that A is at least 4. Below that no Rice parameter
    // is needed.
    if (a.level < 4 && ctx) {
        set_entries(k, gtx_par_ctx(pr, d));
    } else {
        rice_sum = uint32_t(template_abs_sum(pr, pos.x, pos.y, pr.levels, int(log2_w)));
        if (ctx) set_entries(k, gtx_par_ctx(pr, d));
    }
    const bool in_sb = (pr.coded_sb_map >> (pos.xs + 8 * pos.ys)) & 1;
    const bool inferred = pos.sb_end && !in_sb;  // the sig flag at p = 0 of a coded sub-block holding no level yet

    if (pos.one_candidate) {
        int64_t cost_a = pr.cost + a.dist + level_rate(pr, k, a.level);
        int64_t cost_z = no_offer;
        if (!ctx) {
            cost_z = pr.cost + level_rate(pr, k, 0);
        } else {
            // An inferred flag costs nothing and rules out zero, since an empty sub-block is
            // expressed by the skip in trellis().
            if (!inferred) {
                cost_a += s1;
                cost_z = pr.cost + s0;
            }
            if (pos.sb_start) {
                cost_a += sb_flag_cost[k][1];
                if (cost_z != no_offer) cost_z += sb_flag_cost[k][1];
            }
        }
        if (cost_a < out_a.cost) out_a = {cost_a, a.level, int16_t(k)};
        if (cost_z < out_b.cost) out_b = {cost_z, 0, int16_t(k)};
        return;
    }
    int64_t cost_a = pr.cost + a.dist + level_rate(pr, k, a.level);
    int64_t cost_b = pr.cost + b.dist + level_rate(pr, k, b.level);
    int64_t cost_z = no_offer;
    if (!inferred) {
        cost_a += s1;
        cost_b += s1;
        cost_z = pr.cost + s0;
    }
    if (pos.sb_start && ctx) {
        cost_a += sb_flag_cost[k][1];
        cost_b += sb_flag_cost[k][1];
        if (cost_z != no_offer) cost_z += sb_flag_cost[k][0];
    }
    // A and zero are both even and lead to the same state, so they compete for one cell.
    if (cost_a < cost_z && cost_a < out_a.cost)
        out_a = {cost_a, a.level, int16_t(k)};
    else if (cost_z < out_a.cost)
        out_a = {cost_z, 0, int16_t(k)};
    if (cost_b < out_b.cost) out_b = {cost_b, b.level, int16_t(k)};
}

// Returns true if a non-zero level was written to block.coeffs; otherwise the buffer is left all
// zero.
bool dep_quant_c::trellis(const quant_block_t& block) {
    int16_t* coef = block.coeffs;
    const int w = 1 << log2_w, h = 1 << log2_h;
    const int ns = (w * h) >> 4;
    states[12].comp = block.comp;
    // States 0 to 7 are two sets of four used in turn, 8 to 11 hold the paths saved at the last
    // sub-block end, and 12 stays empty as the model for a path that starts.
    for (int i = 0; i < 13; ++i) reset_state(states[i], i & 3);
    ring_base = 0;
    rice_sum = 0;
    level_stride_log2 = log2_w;
    const sb_scan_t& sbs = sb_scan_for(int(log2_w), int(log2_h));

    // First pass: which sub-blocks and positions can matter.
    int ls = -1, lp = -1;
    const int32_t threshold = int16_t(params.last_threshold);
    for (int s = 0; s < ns; ++s) {
        uint32_t mark = 0;
        for (int r = 0; r < 16; ++r) {
            const int c = coef[(4 * sbs.y[s] + (r >> 2)) * w + 4 * sbs.x[s] + (r & 3)];
            const int a = c < 0 ? -c : c;
            // Sign and scaled magnitude are kept here because the buffer is cleared before the
            // levels are written back. Both are in raster order within the sub-block, while mark
            // is in scan order.
            signs[16 * s + r] = c >> 15;
            scaled_abs[16 * s + r] = uint32_t(a) * params.quant_scale;
            if (a > threshold) mark |= 1u << raster4_scan[r];
        }
        if (mark) {
            ls = s;
            lp = 31 - __builtin_clz(mark);
        }
    }
    if (ls < 0) {
        // The writer and the CTU planes read the buffer as it stands.
        std::memset(coef, 0, sizeof(int16_t) * size_t(w * h));
        return false;
    }

    // Charged where a path starts, so each path pays it once.
    const int32_t cbf_delta = int32_t(cbf_costs.cost[1] - cbf_costs.cost[0]);
    dq_candidate_t cand[16][4];
    for (int s = ls; s >= 0; --s) {
        const int xs = sbs.x[s], ys = sbs.y[s];
        for (int r = 0; r < 16; ++r) build_candidates(scaled_abs[16 * s + r], cand[r]);
        for (int p = s == ls ? lp : 15; p >= 0; --p) {
            const int r = scan4_raster[p];
            const dq_candidate_t* c = cand[r];
            position_t pos;
            pos.s = s;
            pos.p = p;
            pos.xs = xs;
            pos.ys = ys;
            pos.x = 4 * xs + scan4_x[p];
            pos.y = 4 * ys + scan4_y[p];
            pos.at_last = s == ls && p == lp;
            pos.sb_end = p == 0 && s > 0 && s < ns - 1;
            pos.sb_start = p == 15 && s > 0 && s != ls;
            // The value lies nearer to index 1 than to index 2, so only level 1 and zero are worth
            // trying.
            pos.one_candidate = c[1].dist < c[2].dist && c[1].level == 1 && c[2].level == 1;
            dq_decision_t* cell = &decisions[4 * (16 * s + p)];

            for (int k = 0; k < 4; ++k) {
                const transition_t& t = pos.one_candidate ? one_candidate[k] : two_candidates[k];
                decide_coef(k, c[t.a], c[t.b], cell[t.out_a], cell[t.out_b], pos);
            }
            // From here ring_base names the new states; the previous ones are at (ring_base + 4) &
            // 7.
            ring_base = (ring_base + 4) & 7;

            // Offers to skip the whole sub-block, going on from the path saved before it. In the
            // sub-block where the scan begins, the saved states still hold state_bound, so the
            // offer cannot win.
            if (pos.sb_end)
                for (int k = 0; k < 4; ++k) {
                    const int64_t cost = states[8 + k].cost + sb_flag_cost[k][0];
                    if (cost < cell[k].cost) {
                        cell[k] = {cost, 0, int16_t(4 + k)};
                        // The state is copied now, and the update loop below leaves it in place
                        // for predecessors of 4 and up.
                        dq_state_t& nx = states[ring_base + k];
                        copy_state(nx, states[8 + k]);
                        for (int row = 0; row < 4; ++row) std::memset(&nx.level_map[4 * ys + row][4 * xs], 0, 4);
                        nx.coded_sb_map &= ~(uint64_t(1) << (xs + 8 * ys));
                    }
                }

            // A path may start here: this coefficient is then the last significant one.
            {
                dq_state_t& st = states[12];
                // Slot 0 can be reused because all four decide_coef() calls for this position are
                // done. A new path is in state 0, hence only slots 0 and 2, whose levels lead to
                // cells 0 and 2.
                set_entries(0, gtx_par_ctx(st, pos.x + pos.y));
                rice_sum = 0;
                const int64_t last = last_pos_rate(pos.x, pos.y, block.log2_width, block.log2_height, st);
                for (int slot = 0; slot <= 2; slot += 2) {
                    const int64_t cost = last + c[slot].dist + cbf_delta + level_rate(st, 0, c[slot].level);
                    if (cost < cell[slot].cost) cell[slot] = {cost, c[slot].level, -1};
                }
            }

            for (int k = 0; k < 4; ++k) {
                dq_state_t& nx = states[ring_base + k];
                const dq_decision_t& dc = cell[k];
                // Only the cost is set; the other fields keep stale values.
                if (dc.pred == -2) {
                    nx.cost = dc.cost;
                    continue;
                }
                if (dc.pred == -1) {
                    reset_state(nx, k);
                } else if (dc.pred < 4) {
                    copy_state(nx, states[(ring_base + 4 + dc.pred) & 7]);
                    nx.quant_state = k;
                }
                const int l = dc.level;
                if (l) {
                    nx.coded_sb_map |= uint64_t(1) << (xs + 8 * ys);
                    nx.at_last_pos = 0;
                    nx.levels[(pos.y << level_stride_log2) + pos.x] = int16_t(l);
                }
                if (nx.rem_ctx_bins > 3) {
                    set_level(nx, pos.x, pos.y, l);
                    // A coefficient uses at most four bins: significance, gt1, parity and gt3,
                    // hence the limit of 4 in decide_coef(). In a 4x4 block a starting level of 2
                    // uses 3 of the 28 and six more use 24; the one bin left sends the eighth
                    // coefficient to bypass coding.
                    nx.rem_ctx_bins -= int32_t(nx.sig_coded) + (l > 0 ? 1 : 0) + (l > 1 ? 2 : 0);
                }
                nx.cost = dc.cost;
            }
            // Saved at the end of every sub-block after the first, the last one included: the sub-block before it
            // carries a coded_sub_block_flag too and must be able to skip, or a path through it is forced to code
            // its first position.
            if (p == 0 && s > 0)
                for (int k = 0; k < 4; ++k) copy_state(states[8 + k], states[ring_base + k]);
        }
    }

    // Cheapest end state, then back along its path.
    int t = 0;
    int64_t bound = state_bound;
    for (int k = 0; k < 4; ++k)
        if (decisions[k].cost < bound) {
            bound = decisions[k].cost;
            t = k;
        }
    std::memset(coef, 0, sizeof(int16_t) * size_t(w * h));
    int any = 0;
    // Scan order runs against coding order, so going up from position 0 follows each path back to
    // its start.
    for (int s = 0; s <= ls && t >= 0; ++s)
        for (int p = 0; p <= (s == ls ? lp : 15); ++p) {
            const dq_decision_t& dc = decisions[4 * (16 * s + p) + t];
            // The whole sub-block was skipped: its positions stay zero, and the walk resumes in
            // the next sub-block from the saved state, so a predecessor of 6 continues in state 2.
            if (dc.pred >= 4) {
                t = dc.pred - 4;
                break;
            }
            if (dc.level > 0) {
                const int r = scan4_raster[p];
                coef[(4 * sbs.y[s] + scan4_y[p]) * w + 4 * sbs.x[s] + scan4_x[p]] =
                    int16_t(signs[16 * s + r] ? -dc.level : dc.level);
                any |= dc.level;
            }
            t = dc.pred;
            if (t < 0) break;
        }
    return any != 0;
}

// Returns null if the allocation fails. The object must be released by destroy_dep_quant() with a
// matching allocator, not by delete.
dep_quant_c* create_dep_quant(const CExtAllocator& allocator) {
    void* block = allocator.alloc(sizeof(dep_quant_c));
    if (!block) return nullptr;
    return ::new (block) dep_quant_c();
}

void destroy_dep_quant(const CExtAllocator& allocator, dep_quant_base_impl_c* impl) {
    if (!impl) return;
    // Finds the start of the complete object, which is the address that was allocated even if the
    // base lies at an offset. It must come before the destructor call, since the cast needs a live
    // object.
    void* block = dynamic_cast<void*>(impl);
    impl->~dep_quant_base_impl_c();
    allocator.free(block);
}

// Throws std::bad_alloc if the quantiser cannot be created. The two table pointers refer to
// storage inside the quantiser and are valid only as long as it lives.
dep_quant_wrapper_c::dep_quant_wrapper_c(const CExtAllocator& allocator) : CExtAllocator(allocator) {
    dep_quant_c* q = create_dep_quant(*this);
    if (!q) throw std::bad_alloc();
    impl = q;
    rate_table = q->get_rate_table();
    cbf_costs = q->get_cbf_cost_slot();
}

dep_quant_wrapper_c::~dep_quant_wrapper_c() {
    // The allocator base is still alive in the destructor body, so it can free the quantiser it
    // supplied.
    destroy_dep_quant(*this, impl);
    impl = nullptr;
}

dep_quant_wrapper_c* create_dep_quant_wrapper(const CExtAllocator& allocator) {
    return kr_new<dep_quant_wrapper_c>(allocator, allocator);
}

}  // namespace lib_enc_vvc_common
