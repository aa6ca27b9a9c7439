// Float colour-matrix kernels between Y'CbCr 4:4:4 and RGB: the 8-bit layouts with B32F, and the deep planar
// layouts with DPX10. The replicated block of the Y'CbCr -> RGB vector forms, and the registration of every
// level's kernels (built for the baseline, since the table is filled before the processor is known).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"

// One 32-byte lane a field, so that a 128-bit kernel reads the first four values and a 256-bit kernel all eight.
struct alignas(32) pxm_yuv_rgb_float_block_t {
    float k_r_cr[8], one[8], k_g_cb[8], k_g_cr[8], k_b_cb[8];
    int32_t min[8], max_gap[8];
    float min_f[8], max_f[8], chroma_offset[8];
    int32_t clamp_min[8], clamp_max[8];
};
static_assert(sizeof(pxm_yuv_rgb_float_block_t) == 384);
static_assert(offsetof(pxm_yuv_rgb_float_block_t, k_g_cb) == 64 &&
              offsetof(pxm_yuv_rgb_float_block_t, chroma_offset) == 288 &&
              offsetof(pxm_yuv_rgb_float_block_t, clamp_min) == 320 &&
              offsetof(pxm_yuv_rgb_float_block_t, clamp_max) == 352);

void pxm_yuv_rgb_float_block_fill(pxm_yuv_rgb_float_block_t* b, const pxm_yuv_rgb_params_t& p, uint32_t depth);

void pxm_register_matrix_flt(pxm_kernel_entry_t* table);
