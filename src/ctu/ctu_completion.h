// Completion of a CTU once its tree is chosen: maps, reconstruction and the state carried to the next CTU; and the
// finalisation that rebuilds the tree from the reference layer's stored decisions instead of searching it.
#pragma once

#include <cstdint>

#include "ctu/ctu_context.h"
#include "ctu/ctu_types.h"

namespace lib_enc_vvc_common {

// The steps of the completion that only the coder takes.
class ctu_completion_steps_i {
public:
    virtual void setup_node(cu_node_t* node, cu_node_t* prev_leaf, int pass) = 0;
    virtual void fetch_split_neighbours(cu_node_t* node, int pass) = 0;
    virtual void update_hmvp(cu_node_t* node) = 0;
    virtual void estimator_set_node(cu_node_t* node, int pass) = 0;
    virtual void reset_subtree(cu_node_t* node) = 0;
    virtual void store_reconstruction(cu_node_t* node, int pass) = 0;
    virtual int max_mtt_of_slice() const = 0;
    virtual bool node_inside(const cu_node_t* node) const = 0;
    virtual bool starts_outside(const cu_node_t* node) const = 0;

protected:
    ~ctu_completion_steps_i() = default;
};

// What the completion sees of the coder: the context mode decision sees, the coder's own steps, its mode decision,
// and the state it hands to the next CTU.
struct ctu_completion_view_t {
    ctu_context_c& context;
    ctu_completion_steps_i& steps;
    mode_decision_i* const& decision;
    hint_map_t& merge_hints;
    uint8_t (&prev_qp)[2];
    int32_t& hist_count;
    motion_record_t (&hist)[hmvp_size];
};

class ctu_completion_c {
public:
    explicit ctu_completion_c(const ctu_completion_view_t& view) : v_(view) {}
    ctu_completion_c(const ctu_completion_c&) = delete;
    ctu_completion_c& operator=(const ctu_completion_c&) = delete;

    void finish_ctu(int pass);
    // The stored tree below the node, each leaf re-coded by mode decision; the last leaf coded.
    cu_node_t* finalize_tree(cu_node_t* node, cu_node_t* prev_leaf, int pass);

private:
    void clear_hints_after_ctu();

    const ctu_completion_view_t v_;
};

}  // namespace lib_enc_vvc_common
