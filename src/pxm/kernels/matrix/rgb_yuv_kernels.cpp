// Registration of the vector RGB -> Y'CbCr kernels, whose bodies live in the files built for their level; the
// scalar tails of the same entries register with the float colour-matrix kernels.
#include <type_traits>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/rgb_yuv_formats.h"
#include "pxm/kernels/matrix/rgb_yuv_kernels.h"

namespace {

// R27P .. R48P -> W409 .. W416, then PLRGBA10 -> PLYUVA10 and PLRGBA16 -> PLYUVA16.
constexpr uint32_t deep_pairs[10][2] = {{61, 15}, {62, 16}, {63, 17}, {64, 18}, {86, 82},
                                        {73, 74}, {91, 87}, {51, 19}, {101, 104}, {102, 105}};

}  // namespace

#define PXM_DECLARE_RGB_YUV_SSE41(shape, name, arith)                              \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_##arith##_sse41; \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_##arith##_sse41_nt;
#define PXM_DECLARE_RGB_YUV8_SSE41(sf, df, shape, name, si, di) \
    PXM_DECLARE_RGB_YUV_SSE41(shape, name, fix) PXM_DECLARE_RGB_YUV_SSE41(shape, name, flt)
PXM_RGB_YUV8_KERNELS(PXM_DECLARE_RGB_YUV8_SSE41)
PXM_DECLARE_RGB_YUV_SSE41(3_1, dpx10_to_w410, fix)
PXM_DECLARE_RGB_YUV_SSE41(3_1, dpx10_to_w410, flt)
PXM_DECLARE_RGB_YUV_SSE41(3_1, b32f_to_yv24, flt)
PXM_DECLARE_RGB_YUV_SSE41(4_1, b32f_to_plyuva8, flt)
PXM_DECLARE_RGB_YUV_SSE41(3_3, r48p_to_w416, flt)
PXM_DECLARE_RGB_YUV_SSE41(4_4, plrgba10_to_plyuva10, flt)
#undef PXM_DECLARE_RGB_YUV8_SSE41
#undef PXM_DECLARE_RGB_YUV_SSE41

void pxm_register_rgb_yuv_sse41(pxm_kernel_table_t* t) {
    const auto at = [t](uint32_t si, uint32_t di) -> pxm_kernel_entry_t& { return t->conversion[si][di]; };
    // Fixed point: 16 pixels a call, eight for DPX10 -> W410. Float: four into AYUV and VUYA, 16 into the other
    // 8-bit targets, eight into 16-bit ones.
#define PXM_REGISTER_RGB_YUV_SSE41(sf, df, shape, name, si, di)                                                   \
    at(si, di).sse41_fix = {pxm_erase(&pxm_k_##name##_fix_sse41), pxm_erase(&pxm_k_##name##_fix_sse41_nt), 16}; \
    at(si, di).sse41_flt = {pxm_erase(&pxm_k_##name##_flt_sse41), pxm_erase(&pxm_k_##name##_flt_sse41_nt),      \
                            df == yfmt_ayuv || df == yfmt_vuya ? 4 : 16};
    PXM_RGB_YUV8_KERNELS(PXM_REGISTER_RGB_YUV_SSE41)
#undef PXM_REGISTER_RGB_YUV_SSE41
    // BGR4 -> YV24 runs BGRA -> YV24's kernels: neither reads the fourth byte.
    at(PXM_MATRIX8_BGR4, PXM_MATRIX8_YV24).sse41_fix = at(PXM_MATRIX8_BGRA, PXM_MATRIX8_YV24).sse41_fix;
    at(PXM_MATRIX8_BGR4, PXM_MATRIX8_YV24).sse41_flt = at(PXM_MATRIX8_BGRA, PXM_MATRIX8_YV24).sse41_flt;
    pxm_kernel_entry_t& dpx = at(PXM_FORMAT_DPX10, PXM_FORMAT_W410);
    dpx.sse41_fix = {pxm_erase(&pxm_k_dpx10_to_w410_fix_sse41), pxm_erase(&pxm_k_dpx10_to_w410_fix_sse41_nt), 8};
    dpx.sse41_flt = {pxm_erase(&pxm_k_dpx10_to_w410_flt_sse41), pxm_erase(&pxm_k_dpx10_to_w410_flt_sse41_nt), 8};
    at(PXM_FORMAT_B32F, PXM_MATRIX8_YV24).sse41_flt = {pxm_erase(&pxm_k_b32f_to_yv24_flt_sse41),
                                                       pxm_erase(&pxm_k_b32f_to_yv24_flt_sse41_nt), 16};
    at(PXM_FORMAT_B32F, PXM_FORMAT_PLYUVA8).sse41_flt = {pxm_erase(&pxm_k_b32f_to_plyuva8_flt_sse41),
                                                         pxm_erase(&pxm_k_b32f_to_plyuva8_flt_sse41_nt), 16};
    // One kernel for every depth of a 16-bit family: the depth lives in the block.
    for (int i = 0; i < 10; i++)
        at(deep_pairs[i][0], deep_pairs[i][1]).sse41_flt =
            i < 8 ? pxm_kernel_slot_t{pxm_erase(&pxm_k_r48p_to_w416_flt_sse41),
                                      pxm_erase(&pxm_k_r48p_to_w416_flt_sse41_nt), 8}
                  : pxm_kernel_slot_t{pxm_erase(&pxm_k_plrgba10_to_plyuva10_flt_sse41),
                                      pxm_erase(&pxm_k_plrgba10_to_plyuva10_flt_sse41_nt), 8};
}
