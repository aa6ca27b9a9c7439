// Records of the Y'CbCr <-> RGB colour-matrix kernels: the scalar record of each direction, which the engine
// builds per conversion stage, and the replicated blocks the vector kernels read. The
// fixed-point fields follow from the float weights by one rule, kept here so that the kernels and the engine share it.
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

// The replicated RGB -> Y'CbCr blocks of the 128-bit kernels, built from the scalar record of the stage. Each
// field is one 16-byte vector. The fixed-point block holds eight 16-bit lanes for samples of up to 8 bits and
// four 32-bit lanes (bounds as eight 16-bit words) above; a shift vector holds its count in the first word and
// zeros after it, so that it serves directly as the count of a vector shift. The float block keeps the Cr scale
// before the Cb scale, the reverse of the record and of the fixed-point block.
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
