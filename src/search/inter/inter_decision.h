// The mode decision of a CU inside the CTU coder: the inter decision of this folder run over the coder's nodes,
// decisions, estimator and transform path, then the intra decision. Holds the inter kernels, buffers and the
// picture's references; the encoder hands it each picture's references before the picture is coded.
#pragma once

#include <cstdint>

#include "ctu/ctu_coder.h"
#include "search/inter/inter_host.h"
#include "search/inter/me_start.h"
#include "search/inter/mvp_ctu_adapter.h"
#include "search/intra/intra_decision.h"

namespace lib_enc_vvc_common {

// What the inter decision needs of a picture beyond the CTU coder's picture record.
struct inter_picture_setup_t {
    int32_t poc = 0;
    ref_picture_t refs[2][ref_list_size];
    ref_scaling_t scaling[2][ref_list_size] = {};
    uint8_t scaled[2][ref_list_size] = {};
    int32_t ref_poc[2][ref_list_size] = {};
    uint8_t ref_long_term[2][ref_list_size] = {};
    uint8_t tmvp = 0, col_from_l0 = 1;
    int32_t col_ref_idx = 0;
    uint8_t dmvr_disabled = 1;
    uint8_t keep_cu_maps = 0;
    // Per list: the picture's brightness moved against that list's references, so the motion search measures
    // with the mean-removed SAD.
    uint8_t mean_removed[2] = {0, 0};
    motion_field_t motion[2];  // this picture's motion before refinement
    // The layer whose decisions this one re-codes: its luma size and its motion before refinement.
    int32_t ref_layer_width = 0, ref_layer_height = 0;
    motion_field_t ref_layer_motion[2];
    const pa_motion_t* pa = nullptr;
};

template <typename Sample>
class inter_decision_c final : public mode_decision_i, public inter_host_i<Sample> {
public:
    inter_decision_c(const CExtAllocator& a, ctu_context_c& coder);
    ~inter_decision_c() override;
    inter_decision_c(const inter_decision_c&) = delete;
    inter_decision_c& operator=(const inter_decision_c&) = delete;

    // 0 ready, 4 out of memory.
    int init();
    // Before the CTU coder codes an inter picture.
    void begin_picture(const inter_picture_setup_t& s);

    void inter_decide(ctu_context_c& coder, cu_node_t* node, int pass) override;
    void intra_decide(ctu_context_c& coder, cu_node_t* node, int pass, uint64_t bound) override {
        intra_.intra_decide(coder, node, pass, bound);
    }
    void recode_intra(ctu_context_c& coder, cu_node_t* node, int pass) override {
        intra_.recode_intra(coder, node, pass);
    }
    void recode_merge(ctu_context_c& coder, cu_node_t* node, int pass) override;
    void recode_inter(ctu_context_c& coder, cu_node_t* node, int pass) override;

    // inter_host_i
    const inter_picture_t& inter_picture() const override { return pic_; }
    inter_work_t& work() override { return *work_; }
    motion_comp_c<Sample>& mc() override { return mc_; }
    dmvr_context_t<Sample>& dmvr() override { return dmvr_; }
    cabac_estimator_t& estimator() override { return *c_.estimator(); }
    const cu_bits_params_t& bits_params() const override { return bits_; }
    cu_bits_node_t bits_node(const cu_node_t& n) const override;
    void build_merge_list(const cu_node_t& n, merge_list_t& out) override;
    void build_amvp_list(const cu_node_t& n, int list, int ref, amvp_table_t& t) override;
    void search_reference(const cu_node_t& n, int list, int ref, const amvp_table_t& t, const mv_cost_fn& cost,
                          bool integer_only, me_result_t& out) override;
    cu_decision_t* acquire(cu_node_t& n) override { return c_.acquire_cu_decision(&n); }
    void release(cu_decision_t*& d) override { c_.release_cu_decision(d); }
    uint64_t distortion(const cu_decision_t& d, int comp) const override { return c_.cu_distortion(d, comp); }
    void quantize_tu(tu_node_t* tu, int comp) override;
    void count_eval(const cu_node_t& n, int kind) override { c_.stats().count_inter_kind(n, kind); }
    uint8_t hint_at(int x8, int y8) const override;
    // Both are set when the whole CTU lies inside the picture.
    bool root_hints_set() const override {
        const cu_node_t* r = c_.root();
        return r && r->right_inside && r->bottom_inside;
    }
    stored_decision_t stored_decision(const cu_node_t& n) const override;

private:
    void prepare(cu_node_t* node);
    static uint64_t dmvr_distortion(void* ctx, const cu_decision_t& d, int comp);

    const CExtAllocator& alloc_;
    ctu_context_c& c_;
    intra_decision_c<Sample> intra_;
    interp_table_t<Sample> interp_{};
    motion_comp_c<Sample> mc_;
    motion_search_c<Sample> ms_;
    dmvr_context_t<Sample> dmvr_{};
    mc_buffers_t<Sample>* mc_buffers_ = nullptr;
    dmvr_buffers_t<Sample>* dmvr_buffers_ = nullptr;
    inter_work_t* work_ = nullptr;
    inter_picture_t pic_{};
    inter_picture_setup_t setup_{};
    mvp_picture_t mvp_{};
    mvp_context_t mvp_ctx_{};
    ctu_leaf_source_c leaves_;
    cu_bits_params_t bits_{};
};

extern template class inter_decision_c<uint8_t>;
extern template class inter_decision_c<uint16_t>;

}  // namespace lib_enc_vvc_common
