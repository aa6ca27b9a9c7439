// What mode decision sees of the CTU coder: the CTU being coded, the layer's parameters and the picture, the
// transform path's inputs, kernels and quantisers, the candidate CU tree and the reconstructed neighbours.
#pragma once

#include <cstdint>
#include <vector>

#include "common/coder_picture.h"
#include "common/coding_params.h"
#include "ctu/block_memo.h"
#include "ctu/cabac_estimator.h"
#include "ctu/ctu_stats.h"
#include "ctu/ctu_types.h"
#include "ctu/cu_tree.h"
#include "dsp/dist.h"
#include "quant/qp_params.h"
#include "quant/quant_kernels.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

struct hint_map_t {
    int32_t count;
    int32_t per_row;
    uint8_t cells[256];
};

class ctu_context_c {
public:
    ctu_context_c(const ctu_context_c&) = delete;
    ctu_context_c& operator=(const ctu_context_c&) = delete;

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
    // Adds the cost of coding the decision's node without a split to the decision, from its contexts.
    virtual void add_no_split_cost(cu_decision_t* d, int pass) = 0;

    cu_node_t* root() const { return tree_.root(); }
    const coding_params_t& params() const { return *params_; }
    coder_picture_t* picture() const { return picture_; }
    cabac_estimator_t* estimator() const { return estimator_; }
    ctu_stat_helper_c& stats() { return stats_; }
    uint16_t* source_plane(int c) const { return tree_.source_plane(c); }
    uint64_t node_count() const { return tree_.node_count(); }
    uint64_t rd_lambda(const cu_node_t* n, int pass) const;
    int chroma_shift_x() const { return chroma_shift_x_of(params_->sps.sps_chroma_format_idc); }
    int chroma_shift_y() const { return chroma_shift_y_of(params_->sps.sps_chroma_format_idc); }
    bool slice_is_inter() const { return picture_ && picture_->slice_type != 0; }
    int picture_kind_column() const;

    // The CTU being coded, the transform path's inputs, kernels and quantisers, and the picture's reconstruction
    // planes.
    struct tu_context_t {
        qp_param_inputs_t qp_inputs;
        qp_caches_t caches;
    };
    int ctu_address() const { return cur_ctu; }
    // Changes with every CTU the coder loads: what is remembered of one CTU's search holds until it changes.
    uint64_t ctu_serial() const { return ctu_serial_; }
    int tile_index() const { return tile; }
    int ctu_x() const { return ctu_px; }
    int ctu_y() const { return ctu_py; }
    const tu_context_t& tu_context() const { return tu_ctx; }
    const dist_kernel_table_t& dist_kernels() const { return dist; }
    const quant_kernel_table_t& quant_kernels() const { return quant; }
    const xform_kernel_table_t& xform_kernels() const { return xform; }
    void* rdo_quantizer() const { return rdoq; }
    // Rough intra decisions of this CTU's blocks; null where no block is reached twice.
    block_memo_c* rough_memo() const { return rough_memo_; }
    void* dep_quantizer() const { return dq; }
    void* cclm_state() const { return cclm; }
    void* recon_plane(int c) const { return rec_pic[c]; }
    uint64_t recon_stride(int ch) const { return rec_stride[ch]; }
    // Intra-pruning hints of the CTU so far (one cell per 8 x 8).
    hint_map_t& intra_hint_map() { return intra_hints; }
    // Merge hints of the CTU so far (one cell per 8 x 8), read by the inter decision's early exit.
    const hint_map_t& merge_hint_map() const { return merge_hints; }
    const ctu_record_t* ref_layer_record() const { return ref_layer_rec; }

protected:
    explicit ctu_context_c(const CExtAllocator& a);
    virtual ~ctu_context_c() = default;

    int32_t cur_ctu = 0;
    uint64_t ctu_serial_ = 0;
    int32_t tile = 0;
    int32_t ctu_px = 0, ctu_py = 0;
    int32_t ctu_px_c = 0, ctu_py_c = 0;
    tu_context_t tu_ctx{};
    dist_kernel_table_t dist{};
    quant_kernel_table_t quant{};
    xform_kernel_table_t xform{};
    void* rdoq = nullptr;
    block_memo_c* rough_memo_ = nullptr;
    void* dq = nullptr;
    void* cclm = nullptr;
    void* rec_pic[3] = {};
    uint64_t rec_stride[2] = {};
    hint_map_t intra_hints{}, merge_hints{};
    const ctu_record_t* ref_layer_rec = nullptr;
    std::vector<uint8_t, StlAllocatorT<uint8_t>> intra_candidates;

    const coding_params_t* params_ = nullptr;
    cabac_estimator_t* estimator_ = nullptr;
    coder_picture_t* picture_ = nullptr;
    ctu_stat_helper_c stats_;
    cu_tree_c tree_;
};

// Mode decision of one CU, supplied by the intra and inter search; it sees the coder through its context only.
class mode_decision_i {
public:
    virtual ~mode_decision_i() = default;
    virtual void inter_decide(ctu_context_c& coder, cu_node_t* node, int pass) = 0;
    virtual void intra_decide(ctu_context_c& coder, cu_node_t* node, int pass, uint64_t bound) = 0;
    // Re-coding of a stored decision (decision re-use from another layer).
    virtual void recode_intra(ctu_context_c& coder, cu_node_t* node, int pass) = 0;
    virtual void recode_merge(ctu_context_c& coder, cu_node_t* node, int pass) = 0;
    virtual void recode_inter(ctu_context_c& coder, cu_node_t* node, int pass) = 0;
};

// Intra-pruning switch of a setting (0-3) for a picture kind column.
bool pruning_on(int setting, int kind);

}  // namespace lib_enc_vvc_common
