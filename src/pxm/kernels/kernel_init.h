// Filling the converter's kernel table: every family's plain kernels first, then the SSE4.1-level and AVX2-level
// kernels where the processor word has them, each level into its own slots.
#pragma once

#include "pxm/kernels/kernel_table.h"
#include "runtime/cpu_features.h"

// Run once per process by the first converter master, with the converter's own processor word.
void pxm_kernels_init(pxm_kernel_table_t* table, const cpu_features_t* cpu);
