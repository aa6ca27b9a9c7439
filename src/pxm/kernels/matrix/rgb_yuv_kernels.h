// Registration of the 128-bit RGB -> Y'CbCr kernels, fixed point and float.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_rgb_yuv_sse41(pxm_kernel_table_t* table);
