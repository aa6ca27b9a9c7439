// AMVP-coded candidates: the best uni-prediction of one list over its references (motion search per reference,
// MV cost from the AMVP pair), and the bi-prediction of the two lists' results recoded at their common (finer)
// precision without further search.
#pragma once

#include <cstdint>

#include "search/inter/inter_host.h"

namespace lib_enc_vvc_common {

// The slot of highest cost, the first of equal ones.
int costliest_slot(cu_decision_t* const slots[3]);

// The filled slot, or null when no reference gave a result or a prediction was refused.
template <typename T>
cu_decision_t* uni_pred_search(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3],
                               const cabac_ctx_set_t& snapshot, int list);

// The target filled with the bi-prediction of the two results, or null when a prediction is refused. The target
// may be one of the results.
template <typename T>
cu_decision_t* bi_pred_search(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3], int target,
                              const cu_decision_t& r0, const cu_decision_t& r1, const cabac_ctx_set_t& snapshot);

// The mode of the finer of two precisions.
imv_mode_t common_precision(int a, int b);

}  // namespace lib_enc_vvc_common
