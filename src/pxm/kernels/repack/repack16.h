// Deep repacks (samples in 16-bit words): the packed Y'CbCr layouts to and from the W-formats, the semi-planar
// chroma (de)interleaves and the two steps through P010I/P210I, grey to and from the 4:4:4 W-formats, and the
// deep RGB and XYZ layouts to and from their planar forms. Registration: one function per instruction-set level.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_k_p216_to_w216_rep_c(uint8_t* d0, uint8_t* d1, uint8_t* d2, const uint8_t* s0, int32_t width,
                              const void* params);
void pxm_k_w210_to_210p_rep_c(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, int32_t width,
                              const void* params);
void pxm_k_p210_to_p210i_rep_c(uint8_t* d0, uint8_t* d1, uint8_t* d2, const uint8_t* s0, int32_t width,
                               const void* params);
void pxm_k_p010i_to_w010_rep_c(uint8_t* d0, const uint8_t* s0, int32_t width, const void* params);
void pxm_k_w210_to_p210i_rep_c(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, int32_t width,
                               const void* params);
void pxm_k_p010i_to_p010_rep_c(uint8_t* d0, const uint8_t* s0, int32_t width, const void* params);
void pxm_k_w409_to_y09_rep_c(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, int32_t width,
                             const void* params);
// Grey to 4:4:4 with neutral chroma 1 << (depth - 1): the kernel of a depth 9..16, null for others.
pxm_k_3_1_fn pxm_k_grey_to_w4_rep_c(uint32_t depth);

void pxm_register_repack16_c(pxm_kernel_table_t* table);
void pxm_register_repack16_sse41(pxm_kernel_table_t* table);
void pxm_register_repack16_avx2(pxm_kernel_table_t* table);
