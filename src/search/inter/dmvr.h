// Decoder-side MV refinement of a bi-predicted merge candidate: the bilateral search a decoder runs per sub-block
// of at most 16 x 16 (bilinear areas at 10 bits, a 5 x 5 integer window, a parametric sub-sample step), the
// refined motion stored in the decision, and the prediction of every sub-block with that motion.
#pragma once

#include <cstdint>

#include "dsp/dist.h"
#include "search/inter/motion_comp.h"
#include "search/inter/motion_types.h"

namespace lib_enc_vvc_common {

constexpr int32_t dmvr_area_side = 128 + 4;
constexpr int32_t dmvr_grid_unset = 2147483647;

template <typename T>
struct dmvr_buffers_t {
    uint16_t area[2][dmvr_area_side * dmvr_area_side];  // per list, stride CU width + 4
    uint16_t temp[dmvr_area_side * (dmvr_area_side + 1)];
    T edge[(dmvr_area_side + 1) * (dmvr_area_side + 1)];  // a window read with its positions clamped
    uint32_t grid[25];
};

// The distortion of one component of a (sub-)block decision against its source.
using dmvr_distortion_fn = uint64_t (*)(void* ctx, const cu_decision_t& d, int comp);

template <typename T>
struct dmvr_context_t {
    motion_comp_c<T>* mc = nullptr;
    const interp_table_t<T>* interp = nullptr;
    const dist_kernel_table_t* dist = nullptr;
    dmvr_buffers_t<T>* buffers = nullptr;
    dmvr_distortion_fn distortion = nullptr;
    void* distortion_ctx = nullptr;
};

// Refines (once: a decision that carries the refined flag is only predicted again) and predicts the requested
// components (0 luma, 1 and 2 chroma) into the decision's planes. comp_dist receives each requested component's
// distortion, whose sum is added to the decision's distortion. Null when a reference block cannot be used.
template <typename T>
cu_decision_t* dmvr_refine(dmvr_context_t<T>& c, cu_decision_t& d, const int* comps, int comp_count,
                           uint64_t comp_dist[3]);

// The search area of one list from the decision's motion of that list, already moved by -2 samples.
template <typename T>
bool dmvr_bilinear_area(dmvr_context_t<T>& c, cu_decision_t& d, int list);

// sign(n) * min(7, floor(|n| / (2 d))); d > 0.
int32_t dmvr_subpel_offset(int32_t n, int32_t d);

// The refinement a filled cost grid gives (1/16 sample, list 0's direction): the lowest entry, centre and earlier
// entries winning ties, and the parametric step inside the window.
me_vector_t dmvr_grid_delta(const uint32_t grid[25]);

// List 0 moves by delta and list 1 against it, each component clipped to the MV range on its own.
void dmvr_shift_motion(const motion_vector_t own[2], me_vector_t delta, motion_vector_t out[2]);

extern template cu_decision_t* dmvr_refine<uint8_t>(dmvr_context_t<uint8_t>&, cu_decision_t&, const int*, int,
                                                    uint64_t[3]);
extern template cu_decision_t* dmvr_refine<uint16_t>(dmvr_context_t<uint16_t>&, cu_decision_t&, const int*, int,
                                                     uint64_t[3]);
extern template bool dmvr_bilinear_area<uint8_t>(dmvr_context_t<uint8_t>&, cu_decision_t&, int);
extern template bool dmvr_bilinear_area<uint16_t>(dmvr_context_t<uint16_t>&, cu_decision_t&, int);

}  // namespace lib_enc_vvc_common
