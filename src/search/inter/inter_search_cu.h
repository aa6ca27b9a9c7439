// The inter decision of one CU: the merge/skip candidate, the uni-prediction of each list and a bi-prediction in
// three candidate slots, two early exits after the merge candidate, and the rate-distortion check with residual of
// the cheapest candidate or of several.
#pragma once

#include <cstdint>

#include "search/inter/inter_host.h"

namespace lib_enc_vvc_common {

// Ends the search after the merge candidate: its distortion is below the skip threshold.
bool skip_threshold_exit(const inter_picture_t& p, const cu_node_t& n, uint64_t merge_dist);
// Ends the search after the merge candidate: the hint map flags (nearly) the whole CU of a deep enough split.
template <typename T>
bool hint_map_exit(const inter_host_i<T>& h, const cu_node_t& n);

// Completes slot s with residual coding when that is cheaper; else leaves the prediction-only candidate.
template <typename T>
void inter_rd_check(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3], int s);

// May set the node's best decision; releases every slot it does not keep. Throws std::bad_alloc when no slot is
// free.
template <typename T>
void inter_search_cu(inter_host_i<T>& h, cu_node_t& n, const cabac_ctx_set_t& snapshot);

}  // namespace lib_enc_vvc_common
