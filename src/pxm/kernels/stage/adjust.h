// Brightness (stage-bank entries 49, 50) and sharpening (51, 52) kernels of the luma plane: plain and 128-bit
// forms, 8-bit samples and 16-bit words.
#pragma once

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/stage_params.h"

void pxm_k_brightness_u8_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_brightness_u16_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_sharpen_u8_c(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params);
void pxm_k_sharpen_u16_c(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params);

// One output row from rows y - 1, y and y + 1 (entries 0..2 of rows), positions -1 and width readable.
void pxm_k_sharpen_row_u8_c(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* record);
void pxm_k_sharpen_row_u16_c(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* record);

// The row drivers: the two row ends through the scalar kernel on edge-padded copies, the middle through body on
// the rows in place (a multiple of 4 pixels, every neighbour inside the row). body receives params, scalar the
// record.
void pxm_k_sharpen_drv_u8(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params,
                          const pxm_sharpen_params_t* record, pxm_k_bank_fn body, pxm_k_bank_fn scalar);
void pxm_k_sharpen_drv_u16(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params,
                           const pxm_sharpen_params_t* record, pxm_k_bank_fn body, pxm_k_bank_fn scalar);

void pxm_register_adjust_c(pxm_kernel_table_t* table);
void pxm_register_adjust_sse41(pxm_kernel_table_t* table);
