// The plane-matrix stage: three full-resolution planes times a 3x3 matrix, an offset taken off each input and put
// back on the output, then clamped. Stage-bank entries 46 (bytes) and 47 (16-bit words).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/kernel_table.h"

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

// The blocks of the vector kernels: every field one 32-byte lane vector holding one value, loaded unaligned.
// They rely on the record's plane symmetry: offset[0] = 0, offset[1] = offset[2], one minimum for every plane and
// max[1] = max[2] (pxm_mat3x3_symmetric).
struct alignas(32) pxm_mat3x3_float_block_t {
    float coef_vec[9][8];
    float offset_vec[3][8];
    uint8_t min_vec[32];     // 32 bytes (8-bit samples) or 16 words
    uint8_t max_vec[3][32];
};
static_assert(sizeof(pxm_mat3x3_float_block_t) == 16 * 32);

struct alignas(32) pxm_mat3x3_fixed_block_t {
    uint8_t mult_vec[9][32];  // 16 words (8-bit samples) or 8 dwords
    uint8_t offset_vec[3][32];
    int32_t pre_shift[9];
    int32_t post_shift[9];
    uint8_t rounding_vec[9][32];
    uint8_t min_vec[32];
    uint8_t max_vec[3][32];
};
static_assert(offsetof(pxm_mat3x3_fixed_block_t, pre_shift) == 12 * 32 &&
              offsetof(pxm_mat3x3_fixed_block_t, rounding_vec) == 12 * 32 + 72 &&
              offsetof(pxm_mat3x3_fixed_block_t, max_vec) == 22 * 32 + 72);

// What the vector forms need of a record: the plane symmetry above, bounds inside the samples' range with
// min <= max, and shifts that keep every term inside its lane (post_shift >= 1).
bool pxm_mat3x3_symmetric(const pxm_mat3x3_params_t& p);
void pxm_mat3x3_float_block_fill(pxm_mat3x3_float_block_t* b, const pxm_mat3x3_params_t& p);
void pxm_mat3x3_fixed_block_fill(pxm_mat3x3_fixed_block_t* b, const pxm_mat3x3_params_t& p);

void pxm_k_mat3x3_u8_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_mat3x3_u8_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_mat3x3_u16_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_mat3x3_u16_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);

void pxm_register_plane_matrix_c(pxm_kernel_table_t* table);
// Both built for the baseline: they only fill the table.
void pxm_register_plane_matrix_sse41(pxm_kernel_table_t* table);
void pxm_register_plane_matrix_avx2(pxm_kernel_table_t* table);
