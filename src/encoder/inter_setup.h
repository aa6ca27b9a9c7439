// What the inter decision reads of a picture about to be coded: its references as prediction reads them, their
// order counts and marking, the collocated choice and the motion maps the coder writes.
#pragma once

#include "encoder/picture_coder.h"
#include "search/inter/inter_decision.h"

namespace lib_enc_vvc {

// `ref_layer` is the picture whose decisions this one re-codes, or null. pa receives the analysis motion of the
// picture's references; out points at it when any reference has some.
void fill_inter_setup(const coder_picture_t& p, const coder_picture_t* ref_layer, const coding_params_t& params,
                      lib_enc_vvc_common::inter_picture_setup_t& out, lib_enc_vvc_common::pa_motion_t& pa);

// The analysis field measured against the frame numbered `number`, from either list; null when there is none.
const uint32_t* analysis_field_of(const inque::layer_analysis_t& m, int64_t number);

// Points the CTU coder's motion maps at the picture's stored ones and names the references for the filters.
void bind_motion_maps(coder_picture_t& p);

}  // namespace lib_enc_vvc
