// Registration of the RGB -> Y'CbCr kernels of the vector tier and of the 10-bit scalar tail; built for the
// baseline, since the table is filled before the processor is known.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_rgb_yuv(pxm_kernel_entry_t* table);
