// Registration of the 8-bit fixed-point colour-matrix kernels; both functions are built for the baseline, since
// the table is filled before the processor is known.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_matrix8_c(pxm_kernel_entry_t* table);
void pxm_register_matrix8_sse41(pxm_kernel_entry_t* table);
