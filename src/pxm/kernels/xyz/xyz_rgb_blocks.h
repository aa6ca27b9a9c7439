// Replicated blocks of the XYZ -> RGB and Y'CbCr -> XYZ vector kernels, built from the stage's scalar record. Every
// value sits in a 16-byte vector of four floats or eight 16-bit words; the Y'CbCr -> XYZ blocks open with the
// Y'CbCr -> RGB block of the same weights and keep the linear-light part after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/xyz/xyz_records.h"

struct alignas(16) pxm_xyz_to_rgb_params_t {
    float m[9][4];
    const float* encode_lut;
    const float* decode_lut;
    uint8_t zero[16];
    float white[4];
};
static_assert(sizeof(pxm_xyz_to_rgb_params_t) == 192);
static_assert(offsetof(pxm_xyz_to_rgb_params_t, encode_lut) == 144 &&
              offsetof(pxm_xyz_to_rgb_params_t, decode_lut) == 152 && offsetof(pxm_xyz_to_rgb_params_t, white) == 176);

struct alignas(32) pxm_yuv_to_xyz_flt_params_t {
    pxm_yuv_rgb_float_block_t yuv;
    float m[9][4];
    const float* decode_lut;
    const float* encode_lut;
    uint8_t zero[16];
    float rgb_scale[4];
};
static_assert(sizeof(pxm_yuv_to_xyz_flt_params_t) == 576);
static_assert(offsetof(pxm_yuv_to_xyz_flt_params_t, m) == 384 &&
              offsetof(pxm_yuv_to_xyz_flt_params_t, decode_lut) == 528 &&
              offsetof(pxm_yuv_to_xyz_flt_params_t, encode_lut) == 536 &&
              offsetof(pxm_yuv_to_xyz_flt_params_t, rgb_scale) == 560);

struct alignas(32) pxm_yuv_to_xyz_fix_params_t {
    pxm_yuv_rgb_fixed_block_t yuv;
    uint16_t m16[9][8];
    const uint16_t* decode_lut16;
    const uint16_t* encode_lut16;
    uint8_t zero[16];
    uint16_t limit_complement[8];  // ~(2^S - 1) in 16 bits
    uint32_t row_shift[3];
    uint8_t pad[20];
};
static_assert(sizeof(pxm_yuv_to_xyz_fix_params_t) == 832);
static_assert(offsetof(pxm_yuv_to_xyz_fix_params_t, m16) == 608 &&
              offsetof(pxm_yuv_to_xyz_fix_params_t, decode_lut16) == 752 &&
              offsetof(pxm_yuv_to_xyz_fix_params_t, encode_lut16) == 760 &&
              offsetof(pxm_yuv_to_xyz_fix_params_t, limit_complement) == 784 &&
              offsetof(pxm_yuv_to_xyz_fix_params_t, row_shift) == 800);

void pxm_xyz_to_rgb_block_fill(pxm_xyz_to_rgb_params_t* b, const pxm_xyz_to_rgb_record_t& r);
// depth is that of the Y'CbCr side; the fixed-point block exists for 8 bits only.
void pxm_yuv_to_xyz_flt_block_fill(pxm_yuv_to_xyz_flt_params_t* b, const pxm_yuv_to_xyz_record_t& r, uint32_t depth);
void pxm_yuv_to_xyz_fix_block_fill(pxm_yuv_to_xyz_fix_params_t* b, const pxm_yuv_to_xyz_record_t& r);
