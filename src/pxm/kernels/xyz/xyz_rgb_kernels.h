// The XYZ -> RGB and Y'CbCr -> XYZ kernels of every tier and the registration of their table entries.
#pragma once

#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/xyz/xyz_rgb_layouts.h"
#include "pxm/kernels/xyz/yuv_xyz_layouts.h"

#define PXM_XYZ_RGB_DECLARE(ROW, SHAPE, NAME, SRC, DST)                  \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_flt_c;               \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_flt_sse41;           \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_flt_sse41_nt;
PXM_XYZ_RGB_KERNELS(PXM_XYZ_RGB_DECLARE)
#undef PXM_XYZ_RGB_DECLARE

#define PXM_YUV_XYZ_DECLARE(ROW, SHAPE, NAME, SRC, DST, PPC)             \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_c;                   \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41;               \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41_nt;
PXM_YUV_XYZ_KERNELS(PXM_YUV_XYZ_DECLARE)
#undef PXM_YUV_XYZ_DECLARE

// Scalar and 128-bit slots of the XYZ -> RGB (float only) and Y'CbCr -> XYZ entries.
void pxm_register_xyz_rgb_c(pxm_kernel_table_t* table);
void pxm_register_xyz_rgb_sse41(pxm_kernel_table_t* table);
