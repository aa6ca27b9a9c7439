// Repacks between the float layouts Y32F (Cr, Cb, Y, A) and B32F (B, G, R, A) and the planar integer layouts of
// their colour model, 8 to 16 bits.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_float_formats_c(pxm_kernel_table_t* table);
void pxm_register_float_formats_sse41(pxm_kernel_table_t* table);
