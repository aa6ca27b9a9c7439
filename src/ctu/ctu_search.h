// Coding-tree search of one CTU: every node is costed as a leaf by mode decision, then by the splits the rules and
// speed settings allow; the cheapest tree stays in the candidate tree for completion.
#pragma once

#include <cstdint>

#include "ctu/cabac_estimator.h"
#include "ctu/ctu_context.h"
#include "ctu/ctu_types.h"

namespace lib_enc_vvc_common {

// The steps of the search that only the coder takes.
class ctu_search_steps_i {
public:
    virtual void setup_node(cu_node_t* node, cu_node_t* prev_leaf, int pass) = 0;
    virtual void inherit_history(cu_node_t* node, const cu_node_t* prev_leaf) = 0;
    virtual void fetch_split_neighbours(cu_node_t* node, int pass) = 0;
    virtual void update_hmvp(cu_node_t* node) = 0;
    virtual void estimator_set_node(cu_node_t* node, int pass) = 0;
    virtual void reset_subtree(cu_node_t* node) = 0;
    virtual slot_mark_t slot_mark() const = 0;
    virtual void rewind_slots(const slot_mark_t& mark) = 0;
    virtual void record_intra_hint(cu_node_t* node) = 0;
    virtual void record_merge_hint(cu_node_t* node) = 0;
    virtual bool hint_sparse(const hint_map_t& map, const cu_node_t* node) const = 0;
    virtual int max_mtt_of_slice() const = 0;
    virtual bool node_inside(const cu_node_t* node) const = 0;
    virtual bool starts_outside(const cu_node_t* node) const = 0;

protected:
    ~ctu_search_steps_i() = default;
};

// What the search sees of the coder: the context mode decision sees, the coder's own steps and its mode decision.
struct ctu_search_view_t {
    ctu_context_c& context;
    ctu_search_steps_i& steps;
    mode_decision_i* const& decision;
};

class ctu_search_c {
public:
    explicit ctu_search_c(const ctu_search_view_t& view) : x_(view.context), s_(view.steps), md_(view.decision) {}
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

    ctu_context_c& x_;
    ctu_search_steps_i& s_;
    mode_decision_i* const& md_;
};

}  // namespace lib_enc_vvc_common
