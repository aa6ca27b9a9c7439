// Float colour-matrix kernels between Y'CbCr 4:4:4 and RGB: the 8-bit layouts with B32F, and the deep planar
// layouts with DPX10: the registration of each level's kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"

void pxm_register_matrix_flt_c(pxm_kernel_table_t* table);
void pxm_register_matrix_flt_sse41(pxm_kernel_table_t* table);
void pxm_register_matrix_flt_avx2(pxm_kernel_table_t* table);
