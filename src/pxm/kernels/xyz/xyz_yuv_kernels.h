// The scalar XYZ -> Y'CbCr 4:4:4 kernels, and their list: row body, shape, name, source and destination format
// indexes, and whether the entry is float-only. The one W410 member serves PLXYZ9..16 -> W409..W416.
#pragma once

#include <cstdint>
#include <type_traits>

#include "pxm/kernels/kernel_table.h"

// XYZ -> Y'CbCr kernels: row body, shape, name, source and destination format indexes, float only.
#define PXM_XYZ_YUV_KERNELS(K)                                                            \
    K((xyz_to_yuv8_fix<xsrc_planar8, yfmt_ayuv>), 1_3, plxyz8_to_ayuv_fix, 57, 1, 0)      \
    K((xyz_to_yuv8_flt<xsrc_planar8, yfmt_ayuv>), 1_3, plxyz8_to_ayuv_flt, 57, 1, 1)      \
    K((xyz_to_yuv8_fix<xsrc_planar8, yfmt_vuya>), 1_3, plxyz8_to_vuya_fix, 57, 0, 0)      \
    K((xyz_to_yuv8_flt<xsrc_planar8, yfmt_vuya>), 1_3, plxyz8_to_vuya_flt, 57, 0, 1)      \
    K((xyz_to_yuv8_fix<xsrc_planar8, yfmt_yv24>), 3_3, plxyz8_to_yv24_fix, 57, 14, 0)     \
    K((xyz_to_yuv8_flt<xsrc_planar8, yfmt_yv24>), 3_3, plxyz8_to_yv24_flt, 57, 14, 1)     \
    K((xyz_to_y32f_flt), 1_3, plxyz8_to_y32f_flt, 57, 53, 1)                                \
    K((xyz_to_yuv8_fix<xsrc_packed8, yfmt_yv24>), 3_1, xyz8_to_yv24_fix, 55, 14, 0)       \
    K((xyz_to_yuv8_flt<xsrc_packed8, yfmt_yv24>), 3_1, xyz8_to_yv24_flt, 55, 14, 1)       \
    K((xyz_to_w4nn_flt), 3_3, plxyz10_to_w410_flt, 58, 16, 1)


// PLXYZ9..16 -> W409..W416, which the W410 members serve.
inline constexpr uint32_t kPxmXyzDeepPairs[8][2] = {{68, 15}, {58, 16}, {69, 17}, {59, 18},
                                                   {85, 82}, {75, 74}, {90, 87}, {60, 19}};

#define PXM_XYZ_DECLARE(ROW, SHAPE, NAME, SRC, DST, FLT)                                \
    extern const pxm_k_##SHAPE##_fn pxm_k_##NAME##_c;                                   \
    std::remove_pointer_t<pxm_k_##SHAPE##_fn> pxm_k_##NAME##_sse41, pxm_k_##NAME##_sse41_nt;
PXM_XYZ_YUV_KERNELS(PXM_XYZ_DECLARE)
#undef PXM_XYZ_DECLARE

// The scalar and the 128-bit slots of the XYZ -> Y'CbCr entries.
void pxm_register_xyz_yuv_c(pxm_kernel_table_t* table);
void pxm_register_xyz_yuv_sse41(pxm_kernel_table_t* table);
