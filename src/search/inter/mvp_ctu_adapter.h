// The candidate lists' view of the CTU coder: its layer, its current CTU and its candidate tree. The one place that
// knows how the CTU coder keeps them.
#pragma once

#include "common/coding_params.h"
#include "ctu/ctu_coder.h"
#include "search/inter/mvp_view.h"

namespace lib_enc_vvc_common {

class ctu_leaf_source_c final : public mvp_leaf_source_i {
public:
    explicit ctu_leaf_source_c(const ctu_context_c& coder) : coder_(&coder) {}
    bool inter_leaf(int32_t x, int32_t y, merge_cand_t& out) const override;

private:
    const ctu_context_c* coder_;
};

// The fields of the layer's parameter sets; the per-picture fields stay as they are.
void mvp_layer_fields(const coding_params_t& params, mvp_picture_t& pic);

mvp_ctu_t mvp_ctu_of(const ctu_context_c& coder, const mvp_leaf_source_i* leaves);
mvp_block_t mvp_block_of(const cu_node_t& node);

}  // namespace lib_enc_vvc_common
