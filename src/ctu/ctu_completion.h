// Completion of a CTU once its tree is chosen: maps, reconstruction and the state carried to the next CTU; and the
// finalisation that rebuilds the tree from the reference layer's stored decisions instead of searching it.
#pragma once

#include "ctu/ctu_types.h"

namespace lib_enc_vvc_common {

class ctu_coder_base_c;

class ctu_completion_c {
public:
    explicit ctu_completion_c(ctu_coder_base_c& coder) : c_(coder) {}
    ctu_completion_c(const ctu_completion_c&) = delete;
    ctu_completion_c& operator=(const ctu_completion_c&) = delete;

    void finish_ctu(int pass);
    // The stored tree below the node, each leaf re-coded by mode decision; the last leaf coded.
    cu_node_t* finalize_tree(cu_node_t* node, cu_node_t* prev_leaf, int pass);

private:
    void clear_hints_after_ctu();

    ctu_coder_base_c& c_;
};

}  // namespace lib_enc_vvc_common
