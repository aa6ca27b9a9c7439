// Range and depth map kernels of stage-bank entries 0 to 3 (8/16-bit source by 8/16-bit destination).
#pragma once

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/stage_params.h"

void pxm_k_range_u8_u8_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_range_u8_u16_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_range_u16_u8_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_range_u16_u16_fix_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_range_u8_u8_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_range_u8_u16_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_range_u16_u8_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_range_u16_u16_flt_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);

void pxm_register_range_c(pxm_kernel_table_t* table);
// The SIMD forms take the replicated blocks; each has a twin with non-temporal stores.
void pxm_register_range_sse41(pxm_kernel_table_t* table);
void pxm_register_range_avx2(pxm_kernel_table_t* table);
