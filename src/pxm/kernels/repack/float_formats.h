// Repacks between the float layouts Y32F (Cr, Cb, Y, A) and B32F (B, G, R, A) and the planar integer layouts of
// their colour model, 8 to 16 bits. Registration of every level is built for the baseline, since it runs before
// the processor is known.
#pragma once

#include "pxm/kernels/kernel_table.h"

void pxm_register_float_formats(pxm_kernel_entry_t* table);
