// The scalar fixed-point DPX10 -> W410 kernel and the registration of the vector RGB -> Y'CbCr kernels, whose
// bodies live in the files built for their level.
#include <type_traits>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/rgb_yuv_deep.h"
#include "pxm/kernels/matrix/rgb_yuv_kernels.h"

namespace {

void dpx10_row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    const auto& p = *static_cast<const pxm_rgb_yuv_params_t*>(params);
    for (int32_t i = 0; i < w; i++) w410_write(d, i, rgb10_to_yuv_fix(p, dpx10_read(s[0] + 4 * size_t(i))));
}

}  // namespace

PXM_MATRIX_SHAPE_3_1(pxm_k_dpx10_to_w410_fix_c, dpx10_row)

#define PXM_DECLARE_RGB_YUV_SSE41(sf, df, shape, name, si, di)           \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_sse41; \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_sse41_nt;
PXM_RGB_YUV8_KERNELS(PXM_DECLARE_RGB_YUV_SSE41)
PXM_DECLARE_RGB_YUV_SSE41(, , 3_1, dpx10_to_w410, , )
#undef PXM_DECLARE_RGB_YUV_SSE41

void pxm_register_rgb_yuv(pxm_kernel_entry_t* t) {
    const auto fix = [t](uint32_t si, uint32_t di, pxm_kernel_ptr k, pxm_kernel_ptr nt, int32_t ppc) {
        t[si * PXM_TABLE_FORMATS + di].sse41_fix = {k, nt, ppc};
    };
#define PXM_REGISTER_RGB_YUV_SSE41(sf, df, shape, name, si, di) \
    fix(si, di, pxm_erase(&pxm_k_##name##_fix_sse41), pxm_erase(&pxm_k_##name##_fix_sse41_nt), 16);
    PXM_RGB_YUV8_KERNELS(PXM_REGISTER_RGB_YUV_SSE41)
#undef PXM_REGISTER_RGB_YUV_SSE41
    // BGR4 -> YV24 runs BGRA -> YV24's kernels: neither reads the fourth byte.
    t[PXM_MATRIX8_BGR4 * PXM_TABLE_FORMATS + PXM_MATRIX8_YV24].sse41_fix =
        t[PXM_MATRIX8_BGRA * PXM_TABLE_FORMATS + PXM_MATRIX8_YV24].sse41_fix;
    pxm_kernel_entry_t& dpx = t[PXM_FORMAT_DPX10 * PXM_TABLE_FORMATS + PXM_FORMAT_W410];
    dpx.c_fix = {pxm_erase(&pxm_k_dpx10_to_w410_fix_c), nullptr, 1};
    dpx.has_kernel = 1;
    fix(PXM_FORMAT_DPX10, PXM_FORMAT_W410, pxm_erase(&pxm_k_dpx10_to_w410_fix_sse41),
        pxm_erase(&pxm_k_dpx10_to_w410_fix_sse41_nt), 8);
}
