// The RGB -> planar XYZ kernels and their entries. Kernels: source layout, shape, name, float arithmetic.
// Entries: source and destination format indexes, the kernels' name stem, whether the entry has a fixed-point
// form. The BGRA kernels also serve BGR4, the R48P ones every depth from R27P -> PLXYZ9 to R48P -> PLXYZ16.
#pragma once

#include <cstdint>

#include "pxm/kernels/kernel_table.h"

#define PXM_RGB_XYZ_KERNELS(K)                        \
    K(rx_argb, 3_1, argb_to_plxyz8_fix, 0)            \
    K(rx_argb, 3_1, argb_to_plxyz8_flt, 1)            \
    K(rx_bgra, 3_1, bgra_to_plxyz8_fix, 0)            \
    K(rx_bgra, 3_1, bgra_to_plxyz8_flt, 1)            \
    K(rx_bgr3, 3_1, bgr3_to_plxyz8_fix, 0)            \
    K(rx_bgr3, 3_1, bgr3_to_plxyz8_flt, 1)            \
    K(rx_rgb3, 3_1, rgb3_to_plxyz8_fix, 0)            \
    K(rx_rgb3, 3_1, rgb3_to_plxyz8_flt, 1)            \
    K(rx_r24p, 3_3, r24p_to_plxyz8_fix, 0)            \
    K(rx_r24p, 3_3, r24p_to_plxyz8_flt, 1)            \
    K(rx_b32f, 3_1, b32f_to_plxyz8_flt, 1)            \
    K(rx_r48p, 3_3, r48p_to_plxyz16_flt, 1)

#define PXM_RGB_XYZ_ENTRIES(E)                 \
    E(44, 57, argb_to_plxyz8, 1)               \
    E(43, 57, bgra_to_plxyz8, 1)               \
    E(49, 57, bgra_to_plxyz8, 1)               \
    E(48, 57, bgr3_to_plxyz8, 1)               \
    E(47, 57, rgb3_to_plxyz8, 1)               \
    E(50, 57, r24p_to_plxyz8, 1)               \
    E(54, 57, b32f_to_plxyz8, 0)               \
    E(61, 68, r48p_to_plxyz16, 0)              \
    E(62, 58, r48p_to_plxyz16, 0)              \
    E(63, 69, r48p_to_plxyz16, 0)              \
    E(64, 59, r48p_to_plxyz16, 0)              \
    E(86, 85, r48p_to_plxyz16, 0)              \
    E(73, 75, r48p_to_plxyz16, 0)              \
    E(91, 90, r48p_to_plxyz16, 0)              \
    E(51, 60, r48p_to_plxyz16, 0)

#define PXM_RGB_XYZ_DECLARE(SRC, SHAPE, NAME, FLT)                   \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_c;                \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41;            \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41_nt;
PXM_RGB_XYZ_KERNELS(PXM_RGB_XYZ_DECLARE)
#undef PXM_RGB_XYZ_DECLARE

// The scalar slots of the entries (and float_only where there is no fixed-point form), then the 128-bit ones.
void pxm_register_rgb_xyz_c(pxm_kernel_table_t* table);
void pxm_register_rgb_xyz_sse41(pxm_kernel_table_t* table);
