// The ALF and CC-ALF parameter set of a layer: what the slices enable and what an APS would carry.
#pragma once

#include <cstdint>

namespace lib_enc_vvc_common {

struct alf_params_t {
    int32_t luma_filter_idx[25];  // per luma class: the APS luma filter it uses
    int32_t luma_coeffs[25][13];  // per APS luma filter, the first 12 used
    int16_t chroma_coeffs[8][6];  // per chroma alternative
    int32_t luma_enable;
    int32_t chroma_enable;
    int32_t luma_filter_count;
    int32_t chroma_alt_count;
    int32_t cb_enable;
    int32_t cr_enable;
    int32_t luma_clip_flag;
    int32_t chroma_clip_flag;
    int32_t luma_clip_idx[25][13];    // per APS luma filter
    int32_t chroma_clip_idx[25][13];  // per chroma alternative
    int32_t ccalf_cb_enable;
    int32_t ccalf_cb_count;
    int16_t ccalf_cb_coeffs[4][7];
    int32_t ccalf_cr_enable;
    int32_t ccalf_cr_count;
    int16_t ccalf_cr_coeffs[4][7];
};

}  // namespace lib_enc_vvc_common
