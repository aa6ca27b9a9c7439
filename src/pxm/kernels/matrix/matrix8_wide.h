// The 256-bit fixed-point Y'CbCr -> RGB kernels: 32 pixels per call, the 128-bit kernels' arithmetic on twice the
// lanes.
#pragma once

#include "pxm/kernels/kernel_table.h"

// The entries with a 256-bit fixed-point form, in the columns of PXM_YUV_RGB8_KERNELS.
#define PXM_YUV_RGB8_WIDE_KERNELS(K)                              \
    K(yfmt_plyuva8, fmt_argb, 1_4, plyuva8_to_argb, 103, 44)      \
    K(yfmt_plyuva8, fmt_bgra, 1_4, plyuva8_to_bgra, 103, 43)      \
    K(yfmt_plyuva8, fmt_rgba, 1_4, plyuva8_to_rgba, 103, 67)      \
    K(yfmt_plyuva8, fmt_plrgba8, 4_4, plyuva8_to_plrgba8, 103, 100) \
    K(yfmt_yv24, fmt_argb, 1_3, yv24_to_argb, 14, 44)             \
    K(yfmt_yv24, fmt_bgra, 1_3, yv24_to_bgra, 14, 43)             \
    K(yfmt_yv24, fmt_rgba, 1_3, yv24_to_rgba, 14, 67)             \
    K(yfmt_yv24, fmt_bgr4, 1_3, yv24_to_bgr4, 14, 49)             \
    K(yfmt_yv24, fmt_r24p, 3_3, yv24_to_r24p, 14, 50)
