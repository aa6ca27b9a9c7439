// Coding-tree search of one CTU: every node is costed as a leaf by mode decision, then by the splits the rules and
// speed settings allow; the cheapest tree stays in the candidate tree for completion.
#pragma once

#include <cstdint>

#include "ctu/cabac_estimator.h"
#include "ctu/ctu_types.h"

namespace lib_enc_vvc_common {

class ctu_coder_base_c;

class ctu_search_c {
public:
    explicit ctu_search_c(ctu_coder_base_c& coder) : c_(coder) {}
    ctu_search_c(const ctu_search_c&) = delete;
    ctu_search_c& operator=(const ctu_search_c&) = delete;

    cost_record_t search_node(cu_node_t* node, cu_node_t* prev_leaf, int pass);
    int split_candidates(const cu_node_t* node, int pass, bool defer_qt, uint32_t* out) const;
    void add_no_split_cost(cu_decision_t* d, int pass);
    bool skip_intra(cu_node_t* node, bool leaf_eval);

private:
    struct group_state_t {
        uint8_t qg_on_y, qg_on_c, delta_coded, flag, start;
    };
    cost_record_t evaluate_leaf(cu_node_t* node, cu_node_t* prev_leaf, int pass);
    cost_record_t evaluate_split(cost_record_t best, cu_node_t* node, cu_node_t* prev_leaf, uint32_t split, int pass,
                                 const cabac_ctx_set_t& saved, group_state_t& group);
    uint64_t split_syntax_bits(cu_node_t* node);
    cost_record_t recheck_intra_after_qt(cost_record_t best, cu_node_t* node, cu_node_t* prev_leaf,
                                         const cabac_ctx_set_t& saved);
    float colocated_depth(const cu_decision_t& d, int list) const;

    ctu_coder_base_c& c_;
};

}  // namespace lib_enc_vvc_common
