// The CTU coder: the candidate CU tree built once per layer, the coding-tree search of each CTU (ctu_search_c), and
// the completion that stores the chosen tree in the picture's CTU maps and reconstruction (ctu_completion_c).
#pragma once

#include <cstdint>
#include <vector>

#include "common/coder_picture.h"
#include "common/coding_params.h"
#include "common/result_codes.h"
#include "ctu/cabac_estimator.h"
#include "ctu/ctu_completion.h"
#include "ctu/ctu_context.h"
#include "ctu/ctu_search.h"
#include "ctu/ctu_types.h"
#include "ctu/split_rules.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

// Makers of the optional sub-objects; a maker returning null is an allocation failure. Without a maker the
// sub-object is simply absent.
struct ctu_subobject_makers_t {
    void* (*make_rdoq)(const CExtAllocator&, const coding_params_t&) = nullptr;
    void (*free_rdoq)(const CExtAllocator&, void*) = nullptr;
    void* (*make_dq)(const CExtAllocator&, const coding_params_t&) = nullptr;
    void (*free_dq)(const CExtAllocator&, void*) = nullptr;
    void* (*make_cclm)(const CExtAllocator&, ctu_context_c&) = nullptr;
    void (*free_cclm)(const CExtAllocator&, void*) = nullptr;
};

class ctu_coder_base_c : public CExtAllocator,
                         public ctu_context_c,
                         private ctu_search_steps_i,
                         private ctu_completion_steps_i {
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

    ctu_completion_c& completion() { return completion_; }

    // Node preparation.
    void setup_node(cu_node_t* node, cu_node_t* prev_leaf, int pass) final;
    // The motion history a node starts from: the previous leaf's, or the CTU's own before the first leaf.
    void inherit_history(cu_node_t* node, const cu_node_t* prev_leaf) final;
    void fetch_split_neighbours(cu_node_t* node, int pass) final;
    void update_hmvp(cu_node_t* node) final;

    ctu_search_c& search() { return search_; }
    void add_no_split_cost(cu_decision_t* d, int pass) override { search_.add_no_split_cost(d, pass); }

    void set_mode_decision(mode_decision_i* md) { md_ = md; }
    const split_limits_t& limits() const { return limits_; }

    // Carried from CU to CU and across CTUs of a row: the last coded QPs and the motion history.
    uint8_t prev_qp[2] = {51, 51};
    int32_t hist_count = 0;
    motion_record_t hist[hmvp_size];

protected:
    virtual void copy_source() = 0;
    void store_reconstruction(cu_node_t* node, int pass) override = 0;
    virtual bool wide_luma_copy() const = 0;

    // Steps of the search and completion that only the coder itself takes.
    void reset_subtree(cu_node_t* node) final { tree_.reset_subtree(node); }
    void alloc_decision_slots(cu_node_t* node) { tree_.alloc_decision_slots(node); }
    slot_mark_t slot_mark() const final { return tree_.slot_mark(); }
    void rewind_slots(const slot_mark_t& mark) final { tree_.rewind_slots(mark); }
    void estimator_set_node(cu_node_t* node, int pass) final;
    void record_intra_hint(cu_node_t* node) final;
    void record_merge_hint(cu_node_t* node) final;
    bool hint_sparse(const hint_map_t& map, const cu_node_t* node) const final;
    void code_tree(int pass);

    void load_ctu_common(int tile_index, int address);
    void signal_sync_grid(int address);
    void adaptive_qp(cu_node_t* n, cu_node_t* prev, int pass);
    void predict_qp(cu_node_t* n, cu_node_t* prev_leaf);
    void write_hint(hint_map_t& map, const cu_node_t* n, uint8_t v);
    int max_mtt_of_slice() const final;
    bool node_inside(const cu_node_t* n) const final;
    bool starts_outside(const cu_node_t* n) const final;

    uint64_t src_stride[2] = {};
    uint64_t lambdas[3] = {0, 0, 0};
    const void* src_pic[3] = {};

    const CExtAllocator* owner_ = nullptr;
    void* creator_ = nullptr;
    void* writers_ = nullptr;
    coder_picture_t* ref_picture_ = nullptr;
    mode_decision_i* md_ = nullptr;
    ctu_search_c search_{ctu_search_view_t{*this, *this, md_}};
    ctu_completion_c completion_{ctu_completion_view_t{*this, *this, md_, merge_hints, prev_qp, hist_count, hist}};
    ctu_subobject_makers_t makers_{};
    split_limits_t limits_{};
};

template <typename Sample>
class ctu_coder_c final : public ctu_coder_base_c {
public:
    ctu_coder_c(const CExtAllocator& a, void* creator) : ctu_coder_base_c(a, creator) {}
    void load_ctu(int tile_index, int address);

protected:
    void copy_source() override;
    void store_reconstruction(cu_node_t* node, int pass) override;
    bool wide_luma_copy() const override { return sizeof(Sample) == 1; }
};

extern template class ctu_coder_c<uint8_t>;
extern template class ctu_coder_c<uint16_t>;

}  // namespace lib_enc_vvc_common
