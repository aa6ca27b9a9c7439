// The plane-matrix stage: three full-resolution planes times a 3x3 matrix, an offset taken off each input and put
// back on the output, then clamped. Stage-bank entries 46 (bytes) and 47 (16-bit words), scalar forms.
#pragma once

#include <cstdint>

#include "pxm/kernels/kernel_table.h"

constexpr uint32_t PXM_BANK_PLANE_MATRIX = 46;

struct pxm_mat3x3_params_t {
    int32_t offset[3];
    int32_t min[3], max[3];
    float coef[9];  // row = output plane, column = input plane
    int32_t depth;
    // Per coefficient: high half of ((d << pre_shift) x mult), plus rounding, shifted right by post_shift.
    int32_t mult[9], pre_shift[9], post_shift[9], rounding[9];
};

// The fixed-point fields of every coefficient: 16-bit words for 8-bit samples, 32-bit words above.
void pxm_mat3x3_fixed_fields(pxm_mat3x3_params_t* p);

void pxm_k_mat3x3_u8_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_mat3x3_u8_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_mat3x3_u16_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_mat3x3_u16_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);

void pxm_register_plane_matrix_c(pxm_kernel_entry_t* table);
