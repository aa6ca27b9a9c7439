// Registration of the 8-bit fixed-point colour-matrix kernels, one function per instruction-set level.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_matrix8_c(pxm_kernel_table_t* table);
void pxm_register_matrix8_sse41(pxm_kernel_table_t* table);
void pxm_register_matrix8_avx2(pxm_kernel_table_t* table);
