#include "search/inter/cu_bits.h"

#include <algorithm>
#include <atomic>

#include "common/bits.h"
#include "ctu/cu_syntax.h"
#include "ctu/residual_syntax.h"

namespace lib_enc_vvc_common {

namespace {

thread_local cu_bits_trace_fn trace_fn = nullptr;
thread_local void* trace_user = nullptr;
// Threads with a trace installed: in the shared library every thread-local read is a call, and the pricing walks
// read the hook at every bin, so they look here first.
std::atomic<int> traced_threads{0};

inline bool tracing() { return traced_threads.load(std::memory_order_relaxed) != 0 && trace_fn; }

inline void ctx_bin(cabac_estimator_t& e, int ctx, uint32_t bin) {
    if (tracing()) trace_fn(trace_user, ctx, bin);
    e.add_bin_cost(e.ctx_set[ctx], e.ctx_set.shifts[ctx], bin);
}

inline void bypass(cabac_estimator_t& e, uint32_t count) {
    if (!count) return;
    if (tracing()) trace_fn(trace_user, -1, count);
    e.bits += uint64_t(count) * cabac_bypass_cost;
}

// The syntax walks' bin engine for pricing: context bins cost by their probability, bypass bins one bit each;
// it differs from the writer's engine only there. A thread's trace hook cannot change during a walk: the sink
// looks at it once.
struct pricing_sink_t {
    cabac_estimator_t& e;
    const bool traced = tracing();
    void bin(int ctx, unsigned value) {
        if (traced) trace_fn(trace_user, ctx, value);
        e.add_bin_cost(e.ctx_set[ctx], e.ctx_set.shifts[ctx], value);
    }
    void bypass_bins(uint32_t, uint32_t n) { count_bypass(n); }
    void rice(uint32_t value, uint32_t k) { count_bypass(rice_codeword_bits(value, int(k))); }
    void exp_golomb(uint32_t value, uint32_t k) { count_bypass(2 * exp_golomb_prefix_ones(value, k) + 1 + k); }
    void count_bypass(uint32_t n) {
        if (!n) return;
        if (traced) trace_fn(trace_user, -1, n);
        e.bits += uint64_t(n) * cabac_bypass_cost;
    }
};

}  // namespace

void cu_bits_set_trace(cu_bits_trace_fn fn, void* user) {
    if (fn && !trace_fn) traced_threads.fetch_add(1, std::memory_order_relaxed);
    if (!fn && trace_fn) traced_threads.fetch_sub(1, std::memory_order_relaxed);
    trace_fn = fn;
    trace_user = user;
}

uint64_t take_bits(cabac_estimator_t& e) {
    const uint64_t b = e.bits;
    e.bits = 0;
    return b;
}

uint64_t skip_pred_mode_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const cu_bits_node_t& n,
                             uint8_t flags, int tree_type) {
    const bool is4x4 = n.log2_w == 2 && n.log2_h == 2;
    const bool skip = flags & dec_skip;
    // Without block copy an I slice carries neither flag.
    if (p.slice_type != 0 && tree_type != pass_chroma && !is4x4) {
        const int inc = (n.left_avail && n.left_skip) + (n.above_avail && n.above_skip);
        ctx_bin(e, ctx_cu_skip_flag + inc, skip);
    }
    if (!skip && p.slice_type != 0 && !is4x4) {
        const int inc = (n.left_avail && n.left_intra) || (n.above_avail && n.above_intra) ? 1 : 0;
        ctx_bin(e, ctx_pred_mode_flag + inc, (flags & dec_intra) ? 1 : 0);
    }
    return take_bits(e);
}

void merge_idx_bits(cabac_estimator_t& e, const cu_bits_params_t& p, uint32_t index) {
    pricing_sink_t sink{e};
    code_merge_idx(sink, index, p.max_num_merge_cand);
}

uint64_t inter_pred_idc_bits(cabac_estimator_t& e, const cu_bits_params_t& p, int log2_w, int log2_h, int value) {
    if (p.slice_type != 2) return take_bits(e);
    if ((1 << log2_w) + (1 << log2_h) > 12)
        ctx_bin(e, ctx_inter_pred_idc + 7 - ((1 + log2_w + log2_h) >> 1), value == 2);
    if (value != 2) ctx_bin(e, ctx_inter_pred_idc + 5, uint32_t(value));
    return take_bits(e);
}

void ref_idx_bits(cabac_estimator_t& e, int n, int r, int ctx_offset) {
    pricing_sink_t sink{e};
    code_ref_idx(sink, uint32_t(std::max(n, 0)), uint32_t(std::max(r, 0)), ctx_offset);
}

void mvd_bits(cabac_estimator_t& e, int32_t x, int32_t y) {
    pricing_sink_t sink{e};
    code_mvd(sink, x, y);
}

uint64_t coded_mv_bits(cabac_estimator_t& e, const enc_mv_t& mv, int active_refs) {
    if (active_refs > 1) ref_idx_bits(e, active_refs, int(mv.flags & 31));
    mvd_bits(e, mv.mvd_x, mv.mvd_y);
    ctx_bin(e, ctx_mvp_flag, (mv.flags >> 5) & 1);
    return take_bits(e);
}

void amvr_precision_bits(cabac_estimator_t& e, int mode) {
    pricing_sink_t sink{e};
    code_amvr_precision(sink, mode);
}

uint64_t amvr_bits(cabac_estimator_t& e, const cu_bits_params_t& p, bool all_mvd_zero, int mode) {
    if (!p.amvr_enabled || all_mvd_zero) return take_bits(e);
    pricing_sink_t sink{e};
    code_amvr(sink, mode);
    return take_bits(e);
}

void amvr_mode_bits_table(cabac_estimator_t& e, const cu_bits_params_t& p, uint64_t out[4],
                          const cabac_ctx_set_t& snapshot) {
    std::fill(out, out + 4, uint64_t(0));
    if (!p.amvr_enabled) return;
    const uint64_t before = e.bits;
    e.bits = 0;
    ctx_bin(e, ctx_amvr_flag, 0);
    out[0] = take_bits(e);
    for (int mode : {1, 3}) {
        e.ctx_set.load_states(snapshot);
        ctx_bin(e, ctx_amvr_flag, 1);
        amvr_precision_bits(e, mode);
        out[mode] = take_bits(e);
    }
    e.bits = before;
}

uint64_t cu_qp_delta_bits(cabac_estimator_t& e, const cu_bits_params_t& p, int32_t d) {
    pricing_sink_t sink{e};
    code_cu_qp_delta(sink, cu_qp_delta_value(d, p.bit_depth - 8));
    return take_bits(e);
}

uint64_t residual_coding_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const int16_t* coeffs, int log2_w,
                              int log2_h, int comp) {
    pricing_sink_t sink{e};
    code_residual(sink, {coeffs, std::min(log2_w, 5), log2_w, log2_h, comp}, p.dep_quant != 0,
                  p.sign_data_hiding != 0);
    return take_bits(e);
}

uint64_t residual_ts_coding_bits(cabac_estimator_t& e, const int16_t* coeffs, int log2_w, int log2_h, int comp,
                                 bool bdpcm) {
    pricing_sink_t sink{e};
    code_residual_ts(sink, {coeffs, log2_w, log2_w, log2_h, comp}, bdpcm);
    return take_bits(e);
}

namespace {
struct tu_stat_view_t {
    uint32_t cbf;
    int log2_coef_w, log2_coef_h, log2_coef_w_c, log2_coef_h_c;
};
}  // namespace

uint64_t tu_component_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const tu_node_t& tu, int comp,
                           int tree_type, ctu_stat_helper_c* stats) {
    (void)tree_type;
    const cu_decision_t* d = tu.decision;
    const bool intra = d && (d->flags & dec_intra);
    const bool bdpcm_l = d && (d->flags & dec_bdpcm_luma), bdpcm_c = d && (d->flags & dec_bdpcm_chroma);
    const bool set = (tu.coded_flags >> comp) & 1;
    if (comp == 0) {
        const bool single = tu.parent == nullptr && !tu.has_children;
        const bool inferred = !intra && p.slice_type != 0 && single && !(tu.coded_flags & 6) && set;
        if (!inferred) ctx_bin(e, ctx_tu_y_coded_flag + (bdpcm_l ? 1 : 0), set);
    } else if (comp == 1) {
        ctx_bin(e, ctx_tu_cb_coded_flag + (bdpcm_c ? 1 : 0), set);
    } else {
        ctx_bin(e, ctx_tu_cr_coded_flag + (bdpcm_c ? 2 : ((tu.coded_flags >> 1) & 1)), set);
    }
    if (set) {
        const int ch = comp ? 1 : 0;
        const int lw = tu.log2_width[ch], lh = tu.log2_height[ch];
        const uint64_t flag_bits = take_bits(e);
        const uint64_t resid = tu.transform_skip[ch]
                                   ? residual_ts_coding_bits(e, tu.coeffs[comp], lw, lh, comp, comp ? bdpcm_c : bdpcm_l)
                                   : residual_coding_bits(e, p, tu.coeffs[comp], lw, lh, comp);
        e.bits = flag_bits + resid;
        if (stats) {
            const tu_stat_view_t v{tu.coded_flags, tu.log2_coded_width[0], tu.log2_coded_height[0],
                                   tu.log2_coded_width[1], tu.log2_coded_height[1]};
            stats->count_tu(v, comp, intra ? 0 : 1);
        }
    }
    return take_bits(e);
}

uint64_t tu_tree_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const tu_node_t& tu, int comp, int tree_type,
                      ctu_stat_helper_c* stats) {
    if (!tu.has_children) return tu_component_bits(e, p, tu, comp, tree_type, stats);
    if (!tu.coded_flags) return take_bits(e);
    uint64_t bits = 0;
    for (const tu_node_t* c : tu.children)
        if (c) bits += tu_tree_bits(e, p, *c, comp, tree_type, stats);
    return bits;
}

}  // namespace lib_enc_vvc_common
