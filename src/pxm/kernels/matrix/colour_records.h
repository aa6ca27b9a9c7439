// Records of the Y'CbCr <-> RGB colour-matrix kernels: the scalar record of each direction, which the engine
// builds per conversion stage, and the replicated block the 128-bit Y'CbCr -> RGB kernels read. The fixed-point
// fields follow from the float weights by one rule, kept here so that the kernels and the engine share it.
#pragma once

#include <cstddef>
#include <cstdint>

// Y'CbCr -> RGB. Luma enters every channel with weight 1; the shifts and weights keep each product inside a
// 16-bit lane at 8 bits.
struct pxm_yuv_rgb_params_t {
    float k_r_cr, k_g_cb, k_g_cr, k_b_cb;
    int32_t kq_r_cr, kq_g_cb, kq_g_cr, kq_b_cb;
    uint16_t pre_g_cb, pre_b_cb, pre_g_cr, pre_r_cr;  // a negative shift (zero weight) is stored as its u16 form
    int32_t post_r, post_g, post_b;
    int32_t round_r, round_g, round_b;
    int32_t min, max;  // clamp of R, G and B
    float chroma_offset;
};
static_assert(sizeof(pxm_yuv_rgb_params_t) == 76);
static_assert(offsetof(pxm_yuv_rgb_params_t, kq_r_cr) == 16 && offsetof(pxm_yuv_rgb_params_t, pre_g_cb) == 32);
static_assert(offsetof(pxm_yuv_rgb_params_t, post_r) == 40 && offsetof(pxm_yuv_rgb_params_t, round_r) == 52);
static_assert(offsetof(pxm_yuv_rgb_params_t, min) == 64 && offsetof(pxm_yuv_rgb_params_t, chroma_offset) == 72);

// RGB -> Y'CbCr. Note the order: post_y before round_y, round_c before post_c.
struct pxm_rgb_yuv_params_t {
    float k_y_r, k_y_g, k_y_b, k_cb, k_cr;
    int32_t kq_y_r, kq_y_g, kq_y_b, kq_cb, kq_cr;
    uint16_t pre_y_r, pre_y_g, pre_y_b, pre_cb, pre_cr;
    int32_t post_y, round_y, round_c, post_c;
    int32_t min, luma_max, chroma_max;
    float min_norm, luma_max_norm, chroma_max_norm;
    int32_t chroma_mid;
};
static_assert(sizeof(pxm_rgb_yuv_params_t) == 96);
static_assert(offsetof(pxm_rgb_yuv_params_t, kq_y_r) == 20 && offsetof(pxm_rgb_yuv_params_t, pre_y_r) == 40);
static_assert(offsetof(pxm_rgb_yuv_params_t, post_y) == 52 && offsetof(pxm_rgb_yuv_params_t, post_c) == 64);
static_assert(offsetof(pxm_rgb_yuv_params_t, min) == 68 && offsetof(pxm_rgb_yuv_params_t, chroma_mid) == 92);

// The replicated Y'CbCr -> RGB block, one 32-byte lane a field, here in its 8-bit form. A shift lane holds its
// count in the first word and zeros after it, so that its low 64 bits serve as a vector shift count.
struct alignas(32) pxm_yuv_rgb_fixed_block_t {
    int16_t kq_r_cr[16], kq_g_cb[16], kq_g_cr[16], kq_b_cb[16];
    uint16_t post_r[16], post_g[16], post_b[16];
    uint16_t pre_g_cb[16], pre_b_cb[16], pre_g_cr[16], pre_r_cr[16];
    int16_t round_r[16], round_g[16], round_b[16];
    uint8_t min8[32], headroom8[32];  // min and 255 - max, for the 256-bit forms
    uint8_t offset8[32];              // 2^(d-1)
    uint16_t min16[16], max16[16];
};
static_assert(sizeof(pxm_yuv_rgb_fixed_block_t) == 608);
static_assert(offsetof(pxm_yuv_rgb_fixed_block_t, post_r) == 4 * 32 &&
              offsetof(pxm_yuv_rgb_fixed_block_t, round_r) == 11 * 32 &&
              offsetof(pxm_yuv_rgb_fixed_block_t, offset8) == 16 * 32 &&
              offsetof(pxm_yuv_rgb_fixed_block_t, max16) == 18 * 32);

// Fill kq, pre, post and round from the float weights, for arithmetic words of word_bits (16 for samples of up
// to 8 bits, 32 above).
void pxm_yuv_rgb_fixed_fields(pxm_yuv_rgb_params_t* p, int32_t word_bits);
void pxm_rgb_yuv_fixed_fields(pxm_rgb_yuv_params_t* p, int32_t word_bits);

// The 8-bit block of a record whose fixed-point fields are filled.
void pxm_yuv_rgb_fixed_block_fill8(pxm_yuv_rgb_fixed_block_t* b, const pxm_yuv_rgb_params_t& p);
