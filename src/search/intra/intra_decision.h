// Intra decision of a CU inside the CTU coder: the intra search of this folder run over the coder's nodes,
// decisions, estimator and reconstruction, with the transform path of the quantisers (plain, rate-distortion
// optimised or dependent, as the coder's sub-objects and the picture say). Inter decisions are not made here.
#pragma once

#include <cstdint>
#include <vector>

#include "ctu/ctu_coder.h"
#include "quant/tu_path.h"
#include "search/inter/cu_bits.h"
#include "search/intra/intra_chroma.h"
#include "search/intra/intra_pred.h"
#include "search/intra/intra_search.h"

namespace lib_enc_vvc_common {

// Makers of the RDO quantiser, the dependent quantiser and the CCLM state, for ctu_coder_base_c::init.
ctu_subobject_makers_t intra_subobject_makers();

template <typename Sample>
class intra_decision_c final : public mode_decision_i {
public:
    explicit intra_decision_c(ctu_context_c& coder);

    void inter_decide(ctu_context_c&, cu_node_t*, int) override {}
    void intra_decide(ctu_context_c& coder, cu_node_t* node, int pass, uint64_t bound) override;
    void recode_intra(ctu_context_c& coder, cu_node_t* node, int pass) override;
    // The picture state and node the transform path reads, for a caller that quantises on its own.
    void prepare_node(cu_node_t* node, int pass) {
        node_ = node;
        pass_ = pass;
        refresh_picture_state();
    }
    void recode_merge(ctu_context_c&, cu_node_t*, int) override {}
    void recode_inter(ctu_context_c&, cu_node_t*, int) override {}

    // What the intra search reads of its coder.
    const intra_picture_view_t<Sample>& intra_view() const { return view_; }
    const uint16_t* recon_at(int x, int y, int comp) const { return c_.recon_at(x, y, comp); }
    int copy_recon_above(uint16_t* dst, int x, int y, int count, int comp) const {
        return c_.copy_recon_rows(dst, 0, x, y, count, comp, 1);
    }
    int copy_recon_left(uint16_t* dst, int x, int y, int count, int comp) const {
        return c_.copy_recon_cols(dst, 1, x, y, count, comp, 1);
    }
    // In the chroma tree the CTU's luma leaves are gone; its luma is complete in the picture.
    int copy_recon_rows(uint16_t* dst, int stride, int x, int y, int count, int comp, int lines) const {
        return copy_recon_run(dst, stride, x, y, count, comp, lines, false);
    }
    int copy_recon_cols(uint16_t* dst, int stride, int x, int y, int count, int comp, int columns) const {
        return copy_recon_run(dst, stride, x, y, count, comp, columns, true);
    }
    int copy_recon_run(uint16_t* dst, int stride, int x, int y, int count, int comp, int across, bool down) const;
    bool above_in_tile(const intra_block_geom_t& g, int comp) const;
    bool left_in_tile(const intra_block_geom_t& g, int comp) const;
    intra_ref_arrays_t& intra_refs() { return refs_; }
    const intra_kernel_table_t& intra_kernels() const { return kernels_; }
    int neighbour_luma_mode(const cu_node_t& node, int x, int y) const;

    cu_decision_t* acquire_cu_decision(cu_node_t* n, int first_slot);
    void release_cu_decision(cu_decision_t*& d) { c_.release_cu_decision(d); }
    cabac_estimator_t* estimator() { return c_.estimator(); }
    tu_path_context_t& tu_context() { return tu_; }
    uint64_t cu_distortion(const cu_decision_t& d, int comp) const { return c_.cu_distortion(d, comp); }
    int log2_ctu_size() const { return c_.params().log2_ctu; }
    const coding_params_t& params() const { return c_.params(); }
    const cu_bits_params_t& cu_bits_params() const { return bits_; }
    // The level's shortcuts for the rough predictions: the 2-tap filter and PDPC only on small blocks.
    intra_pred_setup_t intra_pred_setup() const {
        const coding_params_t& p = c_.params();
        return {uint16_t((1u << view_.bit_depth) - 1), uint8_t(p.fast_intra_search_1 != 0), p.fast_intra_pdpc};
    }
    const dist_kernel_table_t& dist_kernels() const { return c_.dist_kernels(); }
    ctu_stat_helper_c& stats() { return c_.stats(); }
    uint8_t* mpm_buffer() { return mpm_; }
    std::vector<uint8_t>& full_rd_list() { return list_; }
    int collect_intra_candidates(uint8_t* out, const cu_node_t* n, int a, int b) const {
        return c_.collect_intra_candidates(out, n, a, b);
    }
    void quantize_tu(tu_node_t* tu, int comp) { lib_enc_vvc_common::quantize_tu(*this, tu, comp, false); }
    void add_no_split_cost(cu_decision_t* d, int tree_type) { c_.add_no_split_cost(d, tree_type); }
    cclm_permission_t cclm_permission(const cu_node_t& n, int tree_type) const;
    uint8_t centre_luma_mode(const cu_node_t& n) const;
    cclm_state_t* cclm_state() { return static_cast<cclm_state_t*>(c_.cclm_state()); }
    bool chroma_vertical_collocated() const { return c_.params().sps.sps_chroma_vertical_collocated_flag != 0; }
    const uint16_t* cclm_luma_source(const cu_node_t& n, const cu_decision_t* best_luma, intra_block_geom_t* g);

    // What the transform path reads.
    bin_cost_pair_t bin_costs(int context) const;
    bin_cost_pair_t* rdo_cbf_costs();
    bool rdo_quantize(tu_node_t* tu, const qp_params_t* qp, int comp, bool inter);
    bin_cost_pair_t* dq_cbf_costs();
    bool dq_quantize(tu_node_t* tu, const qp_params_t* qp, int comp);
    void dq_dequantize(int16_t* dst, const int16_t* levels, const qp_params_t* qp, int log2_cw, int log2_ch);

    const ctu_record_t* ref_layer_record() const { return c_.ref_layer_record(); }

    // Index of the CU centre in the CTU record's unit maps (luma units).
    int centre_map_index(const cu_node_t& n) const;

private:
    void refresh_picture_state();
    // The contexts a residual rate table mirrors, and the states they held when the table was last filled.
    static constexpr int rate_ctx_first = 75, rate_ctx_end = 302;
    struct rate_table_memo_t {
        const resid_rate_table_t* table = nullptr;
        ctx_state_t states[rate_ctx_end - rate_ctx_first];
    };
    void fill_rate_table(resid_rate_table_t* table, rate_table_memo_t& memo);

    ctu_context_c& c_;
    cu_node_t* node_ = nullptr;
    int pass_ = pass_single;
    intra_picture_view_t<Sample> view_{};
    cu_bits_params_t bits_{};
    tu_path_context_t tu_{};
    intra_kernel_table_t kernels_{};
    intra_ref_arrays_t refs_{};
    uint8_t mpm_[10] = {};
    rate_table_memo_t rdoq_rates_{}, dq_rates_{};
    std::vector<uint8_t> list_;
    alignas(32) uint16_t cclm_luma_[cu_plane_samples];
};

// The split an ancestor of the node chose at a total (quad + multi-type) depth, as 0 none, 1 quad, 2 horizontal
// binary, 3 vertical binary, 4 and 5 ternary; 0 for a depth at or below the node's own.
int ancestor_split_at_depth(const cu_node_t& node, int depth);

extern template class intra_decision_c<uint8_t>;
extern template class intra_decision_c<uint16_t>;

}  // namespace lib_enc_vvc_common
