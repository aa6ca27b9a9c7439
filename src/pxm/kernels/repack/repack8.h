// Registration of the 8-bit Y'CbCr and RGB repack families, one function per instruction-set level.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_repack8_c(pxm_kernel_table_t* table);
void pxm_register_repack8_sse41(pxm_kernel_table_t* table);
void pxm_register_repack8_avx2(pxm_kernel_table_t* table);
