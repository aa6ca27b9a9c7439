// The replicated blocks of the 128-bit XYZ -> Y'CbCr kernels: a head of the fixed XYZ -> RGB matrix (one value in
// four lanes a coefficient) and the two table pointers, followed by the RGB -> Y'CbCr block of the stage's
// arithmetic, built from the record's embedded RGB -> Y'CbCr record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/xyz/xyz_records.h"

struct alignas(16) pxm_xyz_yuv_head_t {
    float m[9][4];  // m[3 * row + column]: rows R, G, B; columns X, Y, Z
    const float* encode_lut;
    const float* decode_lut;
    uint8_t zero[16];
    float full_scale[4];  // 2^depth - 1: the largest code the decode table holds
};
static_assert(sizeof(pxm_xyz_yuv_head_t) == 192);
static_assert(offsetof(pxm_xyz_yuv_head_t, encode_lut) == 144 && offsetof(pxm_xyz_yuv_head_t, decode_lut) == 152 &&
              offsetof(pxm_xyz_yuv_head_t, zero) == 160 && offsetof(pxm_xyz_yuv_head_t, full_scale) == 176);

struct alignas(16) pxm_xyz_yuv_float_block_t {
    pxm_xyz_yuv_head_t head;
    pxm_rgb_yuv_float_block_t rgb;
};
static_assert(sizeof(pxm_xyz_yuv_float_block_t) == 432 && offsetof(pxm_xyz_yuv_float_block_t, rgb) == 192);
static_assert(offsetof(pxm_xyz_yuv_float_block_t, rgb.scale_cr) == 15 * 16 &&
              offsetof(pxm_xyz_yuv_float_block_t, rgb.lower) == 24 * 16 &&
              offsetof(pxm_xyz_yuv_float_block_t, rgb.chroma_upper) == 26 * 16);

// Every fixed-point XYZ -> Y'CbCr entry is 8-bit: the embedded block is always the 16-bit lane form.
struct alignas(16) pxm_xyz_yuv_fixed_block_t {
    pxm_xyz_yuv_head_t head;
    pxm_rgb_yuv_fixed_block_t rgb;
};
static_assert(sizeof(pxm_xyz_yuv_fixed_block_t) == 560 && offsetof(pxm_xyz_yuv_fixed_block_t, rgb) == 192);
static_assert(offsetof(pxm_xyz_yuv_fixed_block_t, rgb.shift_r) == 17 * 16 &&
              offsetof(pxm_xyz_yuv_fixed_block_t, rgb.luma_rounding) == 24 * 16 &&
              offsetof(pxm_xyz_yuv_fixed_block_t, rgb.chroma_offset) == 31 * 16 &&
              offsetof(pxm_xyz_yuv_fixed_block_t, rgb.chroma_upper) == 34 * 16);

// depth is that of the conversion (8 for the 8-bit targets, 9..16 for W409..W416).
void pxm_xyz_yuv_float_block_fill(pxm_xyz_yuv_float_block_t* b, const pxm_xyz_to_yuv_record_t& r, uint32_t depth);
void pxm_xyz_yuv_fixed_block_fill(pxm_xyz_yuv_fixed_block_t* b, const pxm_xyz_to_yuv_record_t& r);
