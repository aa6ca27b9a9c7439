// Float colour-matrix kernels between Y'CbCr 4:4:4 and RGB: the 8-bit layouts with B32F, and the deep planar
// layouts with DPX10: the registration of every level's kernels (built for the baseline, since the table is filled before the processor is known).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"

void pxm_register_matrix_flt(pxm_kernel_entry_t* table);
