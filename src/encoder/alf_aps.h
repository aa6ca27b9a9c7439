// A layer's ALF parameter set as its slices switch it on and as its adaptation parameter set carries it. Both come
// from one derivation, so the slice flags, the CTB decisions that follow them and the APS always agree.
#pragma once

#include <cstdint>

#include "common/alf_params.h"
#include "common/param_sets.h"

namespace lib_enc_vvc {

using lib_enc_vvc_common::alf_params_t;

struct alf_slice_switches_t {
    uint32_t luma_aps = 0;      // 1: slices name APS 0 for luma and CTBs may use its filters
    uint32_t chroma_alts = 0;   // chroma filters in the APS, 0 when it carries none
    uint32_t cb = 0, cr = 0;    // chroma ALF in the slices
    uint32_t cc_count[2] = {};  // CC-ALF filters of Cb and Cr in the APS and the slices, 0 when off

    bool needs_aps() const { return luma_aps || chroma_alts || cc_count[0] || cc_count[1]; }
};

// What an SPS with ALF lets the parameters switch on: nothing without sps_alf_enabled_flag, no chroma part without
// chroma, no CC-ALF without sps_ccalf_enabled_flag. Counts are taken as they are; map_alf_aps refuses those an APS
// cannot carry.
alf_slice_switches_t alf_slice_switches(const alf_params_t& alf, const lib_enc_vvc_common::sps_t& sps);

// The APS (type ALF, id 0) of the switched-on parts. Throws std::out_of_range, naming the value, for counts,
// class indices, coefficients or clipping indices the syntax cannot carry or that would decode to other filters
// than the ones the encoder applies.
void map_alf_aps(const alf_params_t& alf, const lib_enc_vvc_common::sps_t& sps, lib_enc_vvc_common::aps_header_t& aps,
                 lib_enc_vvc_common::alf_aps_t& out);

}  // namespace lib_enc_vvc
