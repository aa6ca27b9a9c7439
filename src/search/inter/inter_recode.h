// Re-coding inter CUs from another layer's stored decisions: the motion rebuilt for this layer (the stored merge
// index against this layer's merge list, or the stored motion scaled by the size ratio), then prediction,
// transform and quantisation without any search.
#pragma once

#include "search/inter/inter_host.h"

namespace lib_enc_vvc_common {

// Predicts, transforms and quantises every component; a merge decision without coefficients becomes skip.
// Throws std::runtime_error("Invalid MV") when the motion cannot be predicted.
template <typename T>
void code_inter_pu(inter_host_i<T>& h, cu_decision_t& d);

// Both set the node's decision; they throw std::runtime_error("Invalid MV") for motion this layer cannot use.
template <typename T>
void code_cu_merge_from_decision(inter_host_i<T>& h, cu_node_t& n);
template <typename T>
void code_cu_inter_from_decision(inter_host_i<T>& h, cu_node_t& n);

}  // namespace lib_enc_vvc_common
