// What the inter decision reads of a picture about to be coded: its references as prediction reads them, their
// order counts and marking, the collocated choice and the motion maps the coder writes.
#pragma once

#include "encoder/picture_coder.h"
#include "search/inter/inter_decision.h"

namespace lib_enc_vvc {

// `ref_layer` is the picture whose decisions this one re-codes, or null.
void fill_inter_setup(const coder_picture_t& p, const coder_picture_t* ref_layer, const coding_params_t& params,
                      lib_enc_vvc_common::inter_picture_setup_t& out);

// Points the CTU coder's motion maps at the picture's stored ones and names the references for the filters.
void bind_motion_maps(coder_picture_t& p);

}  // namespace lib_enc_vvc
