// The CTU coder: the candidate CU tree built once per layer, the coding-tree search of each CTU, and the completion
// that stores the chosen tree in the picture's CTU maps and reconstruction.
#pragma once

#include <cstdint>
#include <vector>

#include "common/coder_picture.h"
#include "common/coding_params.h"
#include "common/result_codes.h"
#include "ctu/cabac_estimator.h"
#include "ctu/ctu_stats.h"
#include "ctu/ctu_types.h"
#include "ctu/cu_tree.h"
#include "ctu/split_rules.h"
#include "dsp/dist.h"
#include "quant/qp_params.h"
#include "quant/quant_kernels.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

class ctu_coder_base_c;

// Mode decision of one CU, supplied by the intra and inter search.
class mode_decision_i {
public:
    virtual ~mode_decision_i() = default;
    virtual void inter_decide(ctu_coder_base_c& coder, cu_node_t* node, int pass) = 0;
    virtual void intra_decide(ctu_coder_base_c& coder, cu_node_t* node, int pass, uint64_t bound) = 0;
    // Re-coding of a stored decision (decision re-use from another layer).
    virtual void recode_intra(ctu_coder_base_c& coder, cu_node_t* node, int pass) = 0;
    virtual void recode_merge(ctu_coder_base_c& coder, cu_node_t* node, int pass) = 0;
    virtual void recode_inter(ctu_coder_base_c& coder, cu_node_t* node, int pass) = 0;
};

// Makers of the optional sub-objects; a maker returning null is an allocation failure. Without a maker the
// sub-object is simply absent.
struct ctu_subobject_makers_t {
    void* (*make_rdoq)(const CExtAllocator&, const coding_params_t&) = nullptr;
    void (*free_rdoq)(const CExtAllocator&, void*) = nullptr;
    void* (*make_dq)(const CExtAllocator&, const coding_params_t&) = nullptr;
    void (*free_dq)(const CExtAllocator&, void*) = nullptr;
    void* (*make_cclm)(const CExtAllocator&, ctu_coder_base_c&) = nullptr;
    void (*free_cclm)(const CExtAllocator&, void*) = nullptr;
};

struct hint_map_t {
    int32_t count;
    int32_t per_row;
    uint8_t cells[256];
};

// Intra-pruning switch of a setting (0-3) for a picture kind column.
bool pruning_on(int setting, int kind);

class ctu_coder_base_c : public CExtAllocator {
public:
    ctu_coder_base_c(const CExtAllocator& a, void* creator);
    ~ctu_coder_base_c() override;
    ctu_coder_base_c(const ctu_coder_base_c&) = delete;
    ctu_coder_base_c& operator=(const ctu_coder_base_c&) = delete;

    // 0 ready, 4 out of memory. The layer's coding parameters are read where they are: they must outlive the coder
    // and stay unchanged while a picture is coded.
    int init(const coding_params_t& params, void* writers, cabac_estimator_t* estimator,
             const ctu_subobject_makers_t& makers = {});
    void release();

    void begin_picture(coder_picture_t* picture, coder_picture_t* ref_layer_picture);
    void end_picture();
    void code_ctu();

    // Tree walks.
    cu_node_t* find_cu(cu_node_t* node, int x, int y, bool chroma) const { return tree_.find_cu(node, x, y, chroma); }
    cu_decision_t* acquire_cu_decision(cu_node_t* node, int start_slot = 0) {
        return tree_.acquire_decision(node, start_slot);
    }
    void release_cu_decision(cu_decision_t*& slot) { tree_.release_decision(slot); }

    // Reconstructed neighbours inside the CTU: samples available from (x, y) walking right (rows) or down
    // (cols) leaf by leaf, copied when dst is given; stops at a leaf without decision or at the CTU edge.
    int copy_recon_rows(uint16_t* dst, int dst_stride, int x, int y, int count, int comp, int lines) {
        return copy_recon_run(dst, dst_stride, x, y, count, comp, lines, false);
    }
    int copy_recon_cols(uint16_t* dst, int dst_stride, int x, int y, int count, int comp, int columns) {
        return copy_recon_run(dst, dst_stride, x, y, count, comp, columns, true);
    }
    // Both walks: `across` rows of each run walking right, `across` columns walking down.
    int copy_recon_run(uint16_t* dst, int dst_stride, int x, int y, int count, int comp, int across, bool down);
    // The reconstructed sample at (x, y) of a component, or null when its leaf has no decision yet.
    uint16_t* recon_at(int x, int y, int comp) const;
    // Whether the node's picture row / column lies below the tile's top / right of the tile's left edge.
    bool above_in_tile(const cu_node_t* node, int comp) const;
    bool left_in_tile(const cu_node_t* node, int comp) const;
    // SSE between a decision's source and reconstruction over its leaf, one component.
    uint64_t cu_distortion(const cu_decision_t& d, int comp) const;
    // Pre-analysis intra modes around the node, then the neighbour modes, DC and planar, without repeats.
    int collect_intra_candidates(uint8_t* out, const cu_node_t* node, int mode_a, int mode_b) const;

    // Completion.
    void finish_ctu(int pass);

    // Node preparation and neighbour access.
    void setup_node(cu_node_t* node, cu_node_t* prev_leaf, int pass);
    // The motion history a node starts from: the previous leaf's, or the CTU's own before the first leaf.
    void inherit_history(cu_node_t* node, const cu_node_t* prev_leaf);
    void fetch_split_neighbours(cu_node_t* node, int pass);
    void update_hmvp(cu_node_t* node);

    // Coding-tree search.
    cost_record_t search_node(cu_node_t* node, cu_node_t* prev_leaf, int pass);
    int split_candidates(const cu_node_t* node, int pass, bool defer_qt, uint32_t* out) const;
    void add_no_split_cost(cu_decision_t* d, int pass);
    bool skip_intra(cu_node_t* node, bool leaf_eval);
    void residual_rate_table(int pass, bin_costs_t out[221]) const;

    // Accessors for mode decision and tests.
    cu_node_t* root() const { return tree_.root(); }
    const coding_params_t& params() const { return *params_; }
    coder_picture_t* picture() const { return picture_; }
    cabac_estimator_t* estimator() const { return estimator_; }
    ctu_stat_helper_c& stats() { return stats_; }
    uint16_t* source_plane(int c) const { return tree_.source_plane(c); }
    void set_mode_decision(mode_decision_i* md) { md_ = md; }
    uint64_t node_count() const { return tree_.node_count(); }
    uint64_t rd_lambda(const cu_node_t* n, int pass) const;
    const split_limits_t& limits() const { return limits_; }
    int chroma_shift_x() const { return chroma_shift_x_of(params_->sps.sps_chroma_format_idc); }
    int chroma_shift_y() const { return chroma_shift_y_of(params_->sps.sps_chroma_format_idc); }
    bool slice_is_inter() const { return picture_ && picture_->slice_type != 0; }
    int picture_kind_column() const;

    // What mode decision reads: the CTU being coded, the transform path's inputs, kernels and quantisers, and the
    // picture's reconstruction planes.
    struct tu_context_t {
        qp_param_inputs_t qp_inputs;
        qp_caches_t caches;
    };
    int ctu_address() const { return cur_ctu; }
    int tile_index() const { return tile; }
    int ctu_x() const { return ctu_px; }
    int ctu_y() const { return ctu_py; }
    const tu_context_t& tu_context() const { return tu_ctx; }
    const dist_kernel_table_t& dist_kernels() const { return dist; }
    const quant_kernel_table_t& quant_kernels() const { return quant; }
    const xform_kernel_table_t& xform_kernels() const { return xform; }
    void* rdo_quantizer() const { return rdoq; }
    void* dep_quantizer() const { return dq; }
    void* cclm_state() const { return cclm; }
    void* recon_plane(int c) const { return rec_pic[c]; }
    uint64_t recon_stride(int ch) const { return rec_stride[ch]; }
    // Intra-pruning hints of the CTU so far (one cell per 8 x 8).
    hint_map_t& intra_hint_map() { return intra_hints; }
    // Merge hints of the CTU so far (one cell per 8 x 8), read by the inter decision's early exit.
    const hint_map_t& merge_hint_map() const { return merge_hints; }
    const ctu_record_t* ref_layer_record() const { return ref_layer_rec; }

    // Carried from CU to CU and across CTUs of a row: the last coded QPs and the motion history.
    uint8_t prev_qp[2] = {51, 51};
    int32_t hist_count = 0;
    motion_record_t hist[hmvp_size];

protected:
    virtual void copy_source() = 0;
    virtual void store_reconstruction(cu_node_t* node, int pass) = 0;
    virtual bool wide_luma_copy() const = 0;

    // Steps of the search and completion that only the coder itself takes.
    void reset_subtree(cu_node_t* node) { tree_.reset_subtree(node); }
    void alloc_decision_slots(cu_node_t* node) { tree_.alloc_decision_slots(node); }
    cu_node_t* finalize_tree(cu_node_t* node, cu_node_t* prev_leaf, int pass);
    void estimator_set_node(cu_node_t* node, int pass);
    cost_record_t evaluate_leaf(cu_node_t* node, cu_node_t* prev_leaf, int pass);
    struct group_state_t {
        uint8_t qg_on_y, qg_on_c, delta_coded, flag, start;
    };
    cost_record_t evaluate_split(cost_record_t best, cu_node_t* node, cu_node_t* prev_leaf, uint32_t split, int pass,
                                 const cabac_ctx_set_t& saved, group_state_t& group);
    uint64_t split_syntax_bits(cu_node_t* node);
    cost_record_t recheck_intra_after_qt(cost_record_t best, cu_node_t* node, cu_node_t* prev_leaf,
                                         const cabac_ctx_set_t& saved);
    float colocated_depth(const cu_decision_t& d, int list) const;
    void record_intra_hint(cu_node_t* node);
    void record_merge_hint(cu_node_t* node);
    bool hint_sparse(const hint_map_t& map, const cu_node_t* node) const;
    void code_tree(int pass);

    void load_ctu_common(int tile_index, int address);
    void signal_sync_grid(int address);
    void adaptive_qp(cu_node_t* n, cu_node_t* prev, int pass);
    void predict_qp(cu_node_t* n, cu_node_t* prev_leaf);
    void write_hint(hint_map_t& map, const cu_node_t* n, uint8_t v);
    void clear_hints_after_ctu();
    int max_mtt_of_slice() const;
    bool refresh_quantizer_rates(int pass);
    bool node_inside(const cu_node_t* n) const;
    bool starts_outside(const cu_node_t* n) const;

    int32_t cur_ctu = 0;
    int32_t tile = 0;
    int32_t ctu_px = 0, ctu_py = 0;
    int32_t ctu_px_c = 0, ctu_py_c = 0;
    tu_context_t tu_ctx{};
    dist_kernel_table_t dist{};
    quant_kernel_table_t quant{};
    xform_kernel_table_t xform{};
    void* rdoq = nullptr;
    void* dq = nullptr;
    void* cclm = nullptr;
    uint64_t src_stride[2] = {};
    void* rec_pic[3] = {};
    uint64_t rec_stride[2] = {};
    uint64_t lambdas[3] = {0, 0, 0};
    hint_map_t intra_hints{}, merge_hints{};
    const ctu_record_t* ref_layer_rec = nullptr;
    std::vector<uint8_t, StlAllocatorT<uint8_t>> intra_candidates;
    const void* src_pic[3] = {};

    const coding_params_t* params_ = nullptr;
    const CExtAllocator* owner_ = nullptr;
    void* creator_ = nullptr;
    void* writers_ = nullptr;
    cabac_estimator_t* estimator_ = nullptr;
    coder_picture_t* picture_ = nullptr;
    coder_picture_t* ref_picture_ = nullptr;
    ctu_stat_helper_c stats_;
    cu_tree_c tree_;
    mode_decision_i* md_ = nullptr;
    ctu_subobject_makers_t makers_{};
    split_limits_t limits_{};
};

template <typename Sample>
class ctu_coder_c final : public ctu_coder_base_c {
public:
    ctu_coder_c(const CExtAllocator& a, void* creator) : ctu_coder_base_c(a, creator) {}
    void load_ctu(int tile_index, int address);
    void code_tiles();

protected:
    void copy_source() override;
    void store_reconstruction(cu_node_t* node, int pass) override;
    bool wide_luma_copy() const override { return sizeof(Sample) == 1; }
};

extern template class ctu_coder_c<uint8_t>;
extern template class ctu_coder_c<uint16_t>;

}  // namespace lib_enc_vvc_common
