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

}  // namespace

namespace cu_bits_detail {
std::atomic<int> traced_threads{0};
bool trace_installed() { return trace_fn != nullptr; }
void trace(int context, uint32_t bin_or_count) { trace_fn(trace_user, context, bin_or_count); }
}  // namespace cu_bits_detail

void cu_bits_set_trace(cu_bits_trace_fn fn, void* user) {
    if (fn && !trace_fn) cu_bits_detail::traced_threads.fetch_add(1, std::memory_order_relaxed);
    if (!fn && trace_fn) cu_bits_detail::traced_threads.fetch_sub(1, std::memory_order_relaxed);
    trace_fn = fn;
    trace_user = user;
}

uint64_t take_bits(cabac_estimator_t& e) {
    const uint64_t b = e.bits;
    e.bits = 0;
    return b;
}

cu_pred_syntax_t candidate_syntax(const cu_bits_params_t& p, const cu_bits_node_t& n, uint8_t flags, int tree_type) {
    cu_pred_syntax_t c{};
    c.slice_type = int8_t(p.slice_type);
    c.tree = int8_t(tree_type);
    c.mode_type = int8_t(mode_type_all);
    c.log2_w = int8_t(n.log2_w);
    c.log2_h = int8_t(n.log2_h);
    c.skip_ctx = uint8_t((n.left_avail && n.left_skip) + (n.above_avail && n.above_skip));
    c.intra_ctx = (n.left_avail && n.left_intra) || (n.above_avail && n.above_intra) ? 1 : 0;
    c.skip = flags & dec_skip;
    c.intra = flags & dec_intra;
    c.merge = flags & (dec_skip | dec_merge);
    c.max_merge_cand = p.max_num_merge_cand;
    c.amvr_enabled = p.amvr_enabled != 0;
    return c;
}

coded_motion_t decision_motion(const cu_decision_t& d, int list) {
    return {d.mvd[list].x, d.mvd[list].y, (uint32_t(d.ref_idx[list]) & 31) | (uint32_t(d.mvp_flag[list] & 1) << 5)};
}

uint64_t skip_pred_mode_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const cu_bits_node_t& n,
                             uint8_t flags, int tree_type) {
    pricing_sink_t sink{e};
    code_skip_pred_mode(sink, candidate_syntax(p, n, flags, tree_type));
    return take_bits(e);
}

uint64_t merge_header_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const cu_bits_node_t& n,
                           uint8_t flags) {
    const cu_pred_syntax_t c = candidate_syntax(p, n, flags, pass_single);
    pricing_sink_t sink{e};
    code_skip_pred_mode(sink, c);
    code_general_merge_flag(sink, c);
    return take_bits(e);
}

uint64_t inter_prediction_bits(cabac_estimator_t& e, const cu_pred_syntax_t& c) {
    pricing_sink_t sink{e};
    code_skip_pred_mode(sink, c);
    code_inter_prediction(sink, c);
    return take_bits(e);
}

uint64_t cu_coded_flag_bits(cabac_estimator_t& e, bool coded) {
    pricing_sink_t sink{e};
    code_cu_coded_flag(sink, coded);
    return take_bits(e);
}

void merge_idx_bits(cabac_estimator_t& e, const cu_bits_params_t& p, uint32_t index) {
    pricing_sink_t sink{e};
    code_merge_idx(sink, index, p.max_num_merge_cand);
}

uint64_t inter_pred_idc_bits(cabac_estimator_t& e, const cu_bits_params_t& p, int log2_w, int log2_h, int value) {
    if (p.slice_type != 2) return take_bits(e);
    pricing_sink_t sink{e};
    code_inter_pred_idc(sink, log2_w, log2_h, value);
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
    pricing_sink_t sink{e};
    code_list_motion(sink, uint32_t(std::max(active_refs, 0)), mv);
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
    pricing_sink_t sink{e};
    for (int mode : {0, 1, 3}) {
        if (mode) e.ctx_set.load_states(snapshot);
        code_amvr(sink, mode);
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
    const bool cb = tu.coded_flags & 2, cr = tu.coded_flags & 4;
    pricing_sink_t sink{e};
    if (comp == 0) {
        const bool single = tu.parent == nullptr && !tu.has_children;
        code_tu_y_coded_flag(sink, bdpcm_l, tu_y_coded_flag_inferred(!intra && p.slice_type != 0, single, cb, cr, set),
                             set);
    } else if (comp == 1) {
        code_tu_cb_coded_flag(sink, bdpcm_c, set);
    } else {
        code_tu_cr_coded_flag(sink, bdpcm_c, cb, set);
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
