// The replicated RGB -> Y'CbCr blocks of the 128-bit kernels, built from the scalar record of the stage. Each
// field is one 16-byte vector. The fixed-point block holds eight 16-bit lanes for samples of up to 8 bits and
// four 32-bit lanes (bounds as eight 16-bit words) above; a shift vector holds its count in the first word and
// zeros after it, so that it serves directly as the count of a vector shift. The float block keeps the Cr scale
// before the Cb scale, the reverse of the record and of the fixed-point block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/matrix/colour_records.h"

struct alignas(16) pxm_rgb_yuv_fixed_block_t {
    int16_t weight_r[8], weight_g[8], weight_b[8], scale_cb[8], scale_cr[8];
    uint16_t shift_r[8], shift_g[8], shift_b[8], luma_shift[8], shift_cb[8], shift_cr[8], chroma_shift[8];
    int16_t luma_rounding[8], chroma_rounding[8];
    uint16_t mask_g565[8];
    uint8_t zero[16];
    uint8_t lower_sat[16], luma_headroom[16], chroma_headroom[16];
    uint16_t chroma_offset[8];
    uint8_t lower[16], luma_upper[16], chroma_upper[16];
};
static_assert(sizeof(pxm_rgb_yuv_fixed_block_t) == 368);
static_assert(offsetof(pxm_rgb_yuv_fixed_block_t, shift_r) == 80 &&
              offsetof(pxm_rgb_yuv_fixed_block_t, chroma_shift) == 176 &&
              offsetof(pxm_rgb_yuv_fixed_block_t, luma_rounding) == 192 &&
              offsetof(pxm_rgb_yuv_fixed_block_t, mask_g565) == 224 &&
              offsetof(pxm_rgb_yuv_fixed_block_t, lower_sat) == 256 &&
              offsetof(pxm_rgb_yuv_fixed_block_t, chroma_offset) == 304 &&
              offsetof(pxm_rgb_yuv_fixed_block_t, lower) == 320 &&
              offsetof(pxm_rgb_yuv_fixed_block_t, chroma_upper) == 352);

struct alignas(16) pxm_rgb_yuv_float_block_t {
    float weight_r[4], weight_g[4], weight_b[4], scale_cr[4], scale_cb[4];
    uint8_t lower_sat[16], luma_headroom[16], chroma_headroom[16];
    float lower_norm[4], luma_upper_norm[4], chroma_upper_norm[4];
    int32_t chroma_offset[4];
    uint8_t lower[16], luma_upper[16], chroma_upper[16];  // eight 16-bit words above 8 bits
};
static_assert(sizeof(pxm_rgb_yuv_float_block_t) == 240);
static_assert(offsetof(pxm_rgb_yuv_float_block_t, scale_cr) == 48 &&
              offsetof(pxm_rgb_yuv_float_block_t, lower_sat) == 80 &&
              offsetof(pxm_rgb_yuv_float_block_t, lower_norm) == 128 &&
              offsetof(pxm_rgb_yuv_float_block_t, chroma_offset) == 176 &&
              offsetof(pxm_rgb_yuv_float_block_t, lower) == 192 &&
              offsetof(pxm_rgb_yuv_float_block_t, chroma_upper) == 224);

// depth is that of the Y'CbCr side; it picks the lane width (above 8: 32-bit lanes, 16-bit bounds).
void pxm_rgb_yuv_fixed_block_fill(pxm_rgb_yuv_fixed_block_t* b, const pxm_rgb_yuv_params_t& p, uint32_t depth);
void pxm_rgb_yuv_float_block_fill(pxm_rgb_yuv_float_block_t* b, const pxm_rgb_yuv_params_t& p, uint32_t depth);
