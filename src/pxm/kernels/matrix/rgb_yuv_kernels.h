// Registration of the vector RGB -> Y'CbCr kernels, fixed point and float; built for the
// baseline, since the table is filled before the processor is known.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_rgb_yuv(pxm_kernel_entry_t* table);
