// Bit estimates of CU-level syntax and of transform-unit syntax: the bins the CTU writer codes, in its order and
// with its contexts, costed through the CTU job's CABAC estimator. Every function returning bits hands back what
// it accumulated and leaves the estimator's running cost at 0; the contexts stay adapted.
// All of it runs the writer's own walks (ctu/cu_syntax.h, ctu/residual_syntax.h) on the pricing sink; what differs
// is only where the inputs come from: here a candidate's decision and the node's neighbour summary.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/bits.h"
#include "ctu/cabac_estimator.h"
#include "ctu/ctu_stats.h"
#include "ctu/ctu_types.h"
#include "ctu/cu_syntax.h"
#include "quant/resid_coding.h"

namespace lib_enc_vvc_common {

// Picture-level inputs of the estimates (taken by the CTU coder from its picture's parameter sets).
struct cu_bits_params_t {
    int32_t slice_type;           // 0 I, 1 P, 2 B
    uint8_t amvr_enabled;         // SPS AMVR flag
    uint8_t max_num_merge_cand;   // 6 - six_minus_max_num_merge_cand
    uint8_t bit_depth;
    uint8_t sign_data_hiding;     // the picture's flag
    uint8_t dep_quant;            // the picture's flag
    uint8_t bdpcm_enabled;        // SPS BDPCM flag
    uint8_t log2_max_ts_size;
};

// Neighbourhood of a CU as the skip and prediction-mode contexts need it.
struct cu_bits_node_t {
    int32_t log2_w, log2_h;
    uint8_t left_avail, above_avail;
    uint8_t left_skip, above_skip;
    uint8_t left_intra, above_intra;
};

// Coded motion of one list: MVD in units of the chosen precision, flags bits 0-4 reference index, bit 5 predictor.
using enc_mv_t = coded_motion_t;

// Test hook: when set, every context-coded bin is reported with its context number and every run of bypass bins
// with context -1 and its length.
using cu_bits_trace_fn = void (*)(void* user, int context, uint32_t bin_or_count);
void cu_bits_set_trace(cu_bits_trace_fn fn, void* user);

namespace cu_bits_detail {
// Threads with a trace installed: in the shared library every thread-local read is a call, and the pricing walks
// would read the hook at every bin, so a sink looks here first.
extern std::atomic<int> traced_threads;
bool trace_installed();
void trace(int context, uint32_t bin_or_count);
}  // namespace cu_bits_detail

// The syntax walks' bin engine for pricing: context bins cost by their probability, bypass bins one bit each; it
// differs from the writer's engine only there. A thread's trace hook cannot change during a walk: the sink looks at
// it once.
struct pricing_sink_t {
    cabac_estimator_t& e;
    const bool traced =
        cu_bits_detail::traced_threads.load(std::memory_order_relaxed) != 0 && cu_bits_detail::trace_installed();
    void bin(int ctx, unsigned value) {
        if (traced) cu_bits_detail::trace(ctx, value);
        e.add_bin_cost(e.ctx_set[ctx], e.ctx_set.shifts[ctx], value);
    }
    void bypass_bins(uint32_t, uint32_t n) { count_bypass(n); }
    void rice(uint32_t value, uint32_t k) { count_bypass(rice_codeword_bits(value, int(k))); }
    void exp_golomb(uint32_t value, uint32_t k) { count_bypass(2 * exp_golomb_prefix_ones(value, k) + 1 + k); }
    void count_bypass(uint32_t n) {
        if (!n) return;
        if (traced) cu_bits_detail::trace(-1, n);
        e.bits += uint64_t(n) * cabac_bypass_cost;
    }
};

// Prices at fixed context states and adapts nothing: for rankings that try many values from one state.
struct fixed_state_sink_t {
    const cabac_ctx_set_t& ctx;
    uint64_t bits = 0;
    void bin(int c, unsigned value) {
        const bin_costs_t b = cabac_bin_costs(ctx[c]);
        bits += value ? b.cost1 : b.cost0;
    }
    void bypass_bins(uint32_t, uint32_t n) { bits += uint64_t(n) * cabac_bypass_cost; }
};

uint64_t take_bits(cabac_estimator_t& e);

// The prediction syntax of a candidate with these decision flags (dec_*) in a node; the motion fields are left for
// the caller. The search does not track mode types: it prices every CU as in a region open to both kinds.
cu_pred_syntax_t candidate_syntax(const cu_bits_params_t& p, const cu_bits_node_t& n, uint8_t decision_flags,
                                  int tree_type);
// The list motion of a decision as coded: MVD, reference index and predictor flag.
coded_motion_t decision_motion(const cu_decision_t& d, int list);

uint64_t skip_pred_mode_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const cu_bits_node_t& n,
                             uint8_t decision_flags, int tree_type);
// Skip and prediction mode flags and the merge flag of a merge candidate; its index is priced apart.
uint64_t merge_header_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const cu_bits_node_t& n,
                           uint8_t decision_flags);
// The whole prediction syntax of a CU: skip and prediction mode flags, then merge data or direction, motion, AMVR
// and the coded flag.
uint64_t inter_prediction_bits(cabac_estimator_t& e, const cu_pred_syntax_t& c);
uint64_t cu_coded_flag_bits(cabac_estimator_t& e, bool coded);
void merge_idx_bits(cabac_estimator_t& e, const cu_bits_params_t& p, uint32_t index);
uint64_t inter_pred_idc_bits(cabac_estimator_t& e, const cu_bits_params_t& p, int log2_w, int log2_h, int value);
void ref_idx_bits(cabac_estimator_t& e, int active_refs, int ref_idx, int ctx_offset = 0);
void mvd_bits(cabac_estimator_t& e, int32_t x, int32_t y);
uint64_t coded_mv_bits(cabac_estimator_t& e, const enc_mv_t& mv, int active_refs);
void amvr_precision_bits(cabac_estimator_t& e, int mode);
uint64_t amvr_bits(cabac_estimator_t& e, const cu_bits_params_t& p, bool all_mvd_zero, int mode);
void amvr_mode_bits_table(cabac_estimator_t& e, const cu_bits_params_t& p, uint64_t out[4],
                          const cabac_ctx_set_t& snapshot);
uint64_t cu_qp_delta_bits(cabac_estimator_t& e, const cu_bits_params_t& p, int32_t delta);

// Coefficients in rows of 1 << min(log2_w, 5); only the top-left 32 x 32 of larger blocks is coded. Sides of at
// least 4 samples.
uint64_t residual_coding_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const int16_t* coeffs, int log2_w,
                              int log2_h, int comp);
// Transform-skip residual; bdpcm is the component's BDPCM flag.
uint64_t residual_ts_coding_bits(cabac_estimator_t& e, const int16_t* coeffs, int log2_w, int log2_h, int comp,
                                 bool bdpcm);

// Coded-block flag of one component of a transform leaf and, when set, its residual; counted in stats.
uint64_t tu_component_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const tu_node_t& tu, int comp,
                           int tree_type, ctu_stat_helper_c* stats);
uint64_t tu_tree_bits(cabac_estimator_t& e, const cu_bits_params_t& p, const tu_node_t& tu, int comp, int tree_type,
                      ctu_stat_helper_c* stats);

}  // namespace lib_enc_vvc_common
