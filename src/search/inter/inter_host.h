// What the inter decision of a CU reads and uses of the coder around it: the picture's inter settings, the
// kernels and estimator, the candidate lists, the per-reference motion search and the transform path. The CTU
// coder implements it; tests implement it over a plain picture.
#pragma once

#include <cstdint>

#include "ctu/cabac_estimator.h"
#include "ctu/ctu_types.h"
#include "search/inter/cu_bits.h"
#include "search/inter/dmvr.h"
#include "search/inter/motion_comp.h"
#include "search/inter/motion_search.h"
#include "search/inter/motion_types.h"
#include "search/inter/mv_bits.h"
#include "search/inter/ref_picture.h"

namespace lib_enc_vvc_common {

// Per picture; read-only while it is coded.
struct inter_picture_t {
    int32_t slice_type = 0;  // 0 I, 1 P, 2 B
    int32_t poc = 0;
    int32_t num_ref[2] = {0, 0};
    int32_t ref_poc[2][ref_list_size] = {};
    uint8_t ref_long_term[2][ref_list_size] = {};
    // The reference differs from the picture in size or scaling window.
    uint8_t ref_scaled[2][ref_list_size] = {};
    // A scaled reference the search skips: the same picture in another layer, or one marked for exclusion.
    uint8_t ref_no_search[2][ref_list_size] = {};
    uint8_t dmvr = 0;  // SPS flag on and the picture does not disable it
    uint8_t amvr = 0;  // SPS AMVR flag
    int32_t max_merge_cand = 6;
    uint8_t fast_merge = 0;
    int32_t skip_mvd_shift = 0;  // fast_skip_mvd_shift_threshold
    uint8_t fast_mvd_pruning = 0;
    int32_t rdo_cands = 1;  // inter_rdo_cand, at most 3
    uint8_t keep_cu_maps = 0;
    uint8_t cu_qp_delta = 0;  // the picture codes cu_qp_delta
    uint8_t chroma = 1;       // the picture has chroma planes
    int32_t log2_ctu = 7;

    int lists() const { return slice_type == 2 ? 2 : slice_type == 1 ? 1 : 0; }
};

// Work records of one CU's inter decision, owned by the host so nothing is allocated per CU.
struct inter_work_t {
    merge_list_t merge{};
    amvp_table_t amvp{};
    mvd_bit_table_t mvd{};
    uint64_t skip_flag_bits = 0;
    // Per slot and component, the prediction's distortion; the decisions carry only the total.
    uint64_t comp_dist[3][3] = {};
    alignas(32) uint16_t kept[3][cu_plane_samples];
};

// The other layer's decisions, read at a CU's top-left unit.
struct stored_decision_t {
    uint8_t inter = 0, merge = 0;
    uint8_t merge_idx = 0;
    uint8_t luma_mode = 0, chroma_mode = 0;
    // The other layer's picture size and its motion per list.
    int32_t width = 0, height = 0;
    motion_field_t motion[2];
};

template <typename T>
class inter_host_i {
public:
    virtual const inter_picture_t& inter_picture() const = 0;
    virtual inter_work_t& work() = 0;
    virtual motion_comp_c<T>& mc() = 0;
    virtual dmvr_context_t<T>& dmvr() = 0;
    virtual cabac_estimator_t& estimator() = 0;
    virtual const cu_bits_params_t& bits_params() const = 0;
    virtual cu_bits_node_t bits_node(const cu_node_t& n) const = 0;

    virtual void build_merge_list(const cu_node_t& n, merge_list_t& out) = 0;
    virtual void build_amvp_list(const cu_node_t& n, int list, int ref, amvp_table_t& t) = 0;
    // Start candidates and motion search of the block against one reference, costed by `cost`.
    virtual void search_reference(const cu_node_t& n, int list, int ref, const amvp_table_t& t,
                                  const mv_cost_fn& cost, bool integer_only, me_result_t& out) = 0;

    // Null when no slot is free (the caller throws std::bad_alloc).
    virtual cu_decision_t* acquire(cu_node_t& n) = 0;
    virtual void release(cu_decision_t*& d) = 0;
    virtual uint64_t distortion(const cu_decision_t& d, int comp) const = 0;
    virtual void quantize_tu(tu_node_t* tu, int comp) = 0;
    // Statistics: 0 merge, 1 list-0 MVD, 2 list-1 MVD, 3 bi-prediction.
    virtual void count_eval(const cu_node_t& n, int kind) = 0;
    virtual void count_inter_cu(const cu_node_t&) {}

    // 1 where the CTU's hint pass flagged the 8x8 unit at (x8, y8) of the CTU.
    virtual uint8_t hint_at(int x8, int y8) const = 0;
    // Both hint flags of the CTU's root node are set.
    virtual bool root_hints_set() const = 0;

    virtual stored_decision_t stored_decision(const cu_node_t& n) const = 0;

protected:
    ~inter_host_i() = default;
};

// (bits x lambda + 1/2) >> 15 + distortion << 15.
constexpr uint64_t inter_cost(uint64_t lambda, uint64_t bits, uint64_t dist) {
    return ((bits * lambda + 16384) >> 15) + (dist << 15);
}

inline bool node_has_chroma(const inter_picture_t& p, const cu_node_t& n) { return p.chroma && !n.chroma_deferred; }

}  // namespace lib_enc_vvc_common
