// Merge and skip evaluation: every distinct candidate of the CU's merge list predicted as a skip CU (refined where
// a decoder refines it) and costed with the skip flag and merge index; the cheapest becomes a candidate decision.
#pragma once

#include <cstdint>

#include "search/inter/inter_host.h"

namespace lib_enc_vvc_common {

// Cost fields at the area-scaled maximum, flags cleared.
void reset_inter_slot(cu_decision_t& d, int log2_ctu);
// Both lists unused, no residual, no refinement; cost record cleared, bound set.
void clear_inter_slot(cu_decision_t& d, int log2_ctu);

// Bi-predicted by the rules a decoder applies to the block size.
bool inter_bi(const cu_decision_t& d);
// Whether a decoder refines the decision's motion (bi-predicted merge motion at equal opposite distances).
bool merge_refines(const inter_picture_t& p, const cu_decision_t& d);

// Predicts the requested components (0 luma, 1 and 2 chroma) with the decision's motion and adds each one's
// distortion to comp_dist and to the decision's total. Null when a prediction is refused.
template <typename T>
cu_decision_t* predict_merge_candidate(inter_host_i<T>& h, cu_decision_t& d, const int* comps, int count,
                                       uint64_t comp_dist[3]);

// The best merge decision among the three slots (the others left reset), or null.
template <typename T>
cu_decision_t* merge_search(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3],
                            const cabac_ctx_set_t& snapshot);

// Bits charged to merge index i: index 0 its first bin at 0; index i >= 1 the first bin at 1, one bypass bin when
// there are more than two candidates, and i - 1 bypass bins more.
struct merge_idx_charge_t {
    uint64_t first = 0, second = 0;
    uint64_t of(int i) const { return i == 0 ? first : second + uint64_t(i - 1) * cabac_bypass_cost; }
};
merge_idx_charge_t merge_idx_charges(cabac_estimator_t& e, int max_merge_cand, const cabac_ctx_set_t& snapshot);

}  // namespace lib_enc_vvc_common
