// Chroma resampling kernels of stage-bank entries 6 to 33: vertical 3- and 4-tap row filters, and horizontal
// 2:1 and 4:1 down and 1:2 and 1:4 up row drivers, with the parameter blocks they read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/kernel_table.h"

// Vertical stage, one block pair per phase. Tap j weighs window row j.
struct pxm_chroma_v_params_t {
    int16_t taps[32];
    uint16_t rounding;  // 2^(shift-1)
    uint32_t shift;
    uint32_t ratio;
    uint32_t tap_count;
    int32_t clamp_min;
    int32_t clamp_max;
};
static_assert(sizeof(pxm_chroma_v_params_t) == 88);
static_assert(offsetof(pxm_chroma_v_params_t, rounding) == 64 && offsetof(pxm_chroma_v_params_t, shift) == 68 &&
              offsetof(pxm_chroma_v_params_t, clamp_min) == 80);

struct pxm_chroma_v_vec_params_t {
    int16_t tap_vec[8][16];
    uint16_t rounding_vec[16];
    uint32_t shift_count[4];    // shift, then zeros: read whole as a shift-count operand
    uint8_t clamp_min_vec[32];  // 32 x u8 for 8-bit samples, 16 x u16 above
    uint8_t clamp_max_vec[32];
};
static_assert(sizeof(pxm_chroma_v_vec_params_t) == 368);
static_assert(offsetof(pxm_chroma_v_vec_params_t, rounding_vec) == 256 &&
              offsetof(pxm_chroma_v_vec_params_t, shift_count) == 288 &&
              offsetof(pxm_chroma_v_vec_params_t, clamp_min_vec) == 304 &&
              offsetof(pxm_chroma_v_vec_params_t, clamp_max_vec) == 336);

// Horizontal stage: one block pair, the taps of all phases phase-major (four per phase).
struct pxm_chroma_h_params_t {
    int16_t taps[64];
    uint16_t rounding;
    uint32_t shift;
    uint32_t ratio;
    uint32_t tap_count;
    int32_t clamp_min;
    int32_t clamp_max;
};
static_assert(sizeof(pxm_chroma_h_params_t) == 152);
static_assert(offsetof(pxm_chroma_h_params_t, rounding) == 128 && offsetof(pxm_chroma_h_params_t, shift) == 132 &&
              offsetof(pxm_chroma_h_params_t, clamp_min) == 144);

// Down: tap j in every lane. Up: lane k holds tap j of phase k mod ratio. Upper clamp before lower here.
struct pxm_chroma_h_vec_params_t {
    int16_t tap_vec[64][16];
    uint16_t rounding_vec[16];
    uint32_t shift_count[4];
    uint8_t clamp_max_vec[32];
    uint8_t clamp_min_vec[32];
    const pxm_chroma_h_params_t* scalar_params;
};
static_assert(sizeof(pxm_chroma_h_vec_params_t) == 2168);
static_assert(offsetof(pxm_chroma_h_vec_params_t, rounding_vec) == 2048 &&
              offsetof(pxm_chroma_h_vec_params_t, shift_count) == 2080 &&
              offsetof(pxm_chroma_h_vec_params_t, clamp_max_vec) == 2096 &&
              offsetof(pxm_chroma_h_vec_params_t, clamp_min_vec) == 2128 &&
              offsetof(pxm_chroma_h_vec_params_t, scalar_params) == 2160);

// Vector blocks from their scalar blocks; depth picks the clamp lanes (bytes up to 8 bits, words above).
void pxm_chroma_v_vec_params_fill(pxm_chroma_v_vec_params_t* vec, const pxm_chroma_v_params_t& scalar,
                                  int32_t depth);
void pxm_chroma_h_vec_params_fill(pxm_chroma_h_vec_params_t* vec, const pxm_chroma_h_params_t* scalar, bool up,
                                  int32_t depth);

// Each level's chroma kernels into that level's slots.
void pxm_register_chroma_c(pxm_kernel_table_t* table);
void pxm_register_chroma_sse41(pxm_kernel_table_t* table);
void pxm_register_chroma_avx2(pxm_kernel_table_t* table);

#define PXM_CHROMA_BANK_KERNEL(name) \
    void name(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);

#define PXM_CHROMA_V_KERNELS(X, level) \
    X(pxm_k_chroma_v4tap_u8_##level)   \
    X(pxm_k_chroma_v4tap_u16_##level)  \
    X(pxm_k_chroma_v3tap_u8_##level)   \
    X(pxm_k_chroma_v3tap_u16_##level)
#define PXM_CHROMA_H_KERNELS(X, level) \
    X(pxm_k_chroma_h2down_u8_##level)  \
    X(pxm_k_chroma_h2down_u16_##level) \
    X(pxm_k_chroma_h4down_u8_##level)  \
    X(pxm_k_chroma_h4down_u16_##level) \
    X(pxm_k_chroma_h2up_u8_##level)    \
    X(pxm_k_chroma_h2up_u16_##level)   \
    X(pxm_k_chroma_h4up_u8_##level)    \
    X(pxm_k_chroma_h4up_u16_##level)

PXM_CHROMA_V_KERNELS(PXM_CHROMA_BANK_KERNEL, c)
PXM_CHROMA_H_KERNELS(PXM_CHROMA_BANK_KERNEL, c)
PXM_CHROMA_V_KERNELS(PXM_CHROMA_BANK_KERNEL, sse41)
PXM_CHROMA_V_KERNELS(PXM_CHROMA_BANK_KERNEL, sse41_nt)
PXM_CHROMA_H_KERNELS(PXM_CHROMA_BANK_KERNEL, sse41)
PXM_CHROMA_H_KERNELS(PXM_CHROMA_BANK_KERNEL, sse41_nt)
PXM_CHROMA_V_KERNELS(PXM_CHROMA_BANK_KERNEL, avx2)
PXM_CHROMA_V_KERNELS(PXM_CHROMA_BANK_KERNEL, avx2_nt)
PXM_CHROMA_BANK_KERNEL(pxm_k_chroma_h2up_u16_avx2)
PXM_CHROMA_BANK_KERNEL(pxm_k_chroma_h2up_u16_avx2_nt)
PXM_CHROMA_BANK_KERNEL(pxm_k_chroma_h4up_u16_avx2)
PXM_CHROMA_BANK_KERNEL(pxm_k_chroma_h4up_u16_avx2_nt)
