// The scalar kernels of the deep repacks and the registration of each level's kernels.
#include <type_traits>

#include "pxm/kernels/repack/repack16.h"
#include "pxm/kernels/repack/repack16_layouts.h"
#include "pxm/kernels/repack/repack_common.h"

#define PXM_DEFINE_C(body, shape, name, sse, avx) PXM_SHAPE_##shape(pxm_k_##name##_rep_c, run_plain<body>)
PXM_DEEP_KERNELS(PXM_DEFINE_C)
PXM_DEEP_SCALAR_KERNELS(PXM_DEFINE_C)

pxm_k_3_1_fn pxm_k_grey_to_w4_rep_c(uint32_t depth) {
    static const pxm_k_3_1_fn by_depth[8] = {pxm_k_y09_to_w409_rep_c, pxm_k_y10_to_w410_rep_c, pxm_k_y11_to_w411_rep_c,
                                             pxm_k_y12_to_w412_rep_c, pxm_k_y13_to_w413_rep_c, pxm_k_y14_to_w414_rep_c,
                                             pxm_k_y15_to_w415_rep_c, pxm_k_y16_to_w416_rep_c};
    return depth >= 9 && depth <= 16 ? by_depth[depth - 9] : nullptr;
}

// The vector kernels live in the files built for their level; the 8-bit XYZ pair borrows the RGB3 and R24P ones.
PXM_DEEP_KERNELS(PXM_DECLARE_SSE41)
PXM_DEEP_AVX2_KERNELS(PXM_DECLARE_AVX2)
PXM_DECLARE(3_1, pxm_k_rgb3_to_r24p_rep_sse41)
PXM_DECLARE(3_1, pxm_k_rgb3_to_r24p_rep_sse41_nt)
PXM_DECLARE(1_3, pxm_k_r24p_to_rgb3_rep_sse41)
PXM_DECLARE(1_3, pxm_k_r24p_to_rgb3_rep_sse41_nt)

namespace {

pxm_kernel_entry_t& entry(pxm_kernel_table_t* t, uint32_t s, uint32_t d) { return t->conversion[s][d]; }

}  // namespace

void pxm_register_repack16_c(pxm_kernel_table_t* t) {
#define PXM_REGISTER_C(s, d, name, c, sse, avx)                            \
    entry(t, s, d).c_rep = {pxm_erase(&pxm_k_##name##_rep_c), nullptr, c}; \
    entry(t, s, d).has_kernel = 1;
    PXM_DEEP_ENTRIES(PXM_REGISTER_C)
    PXM_DEEP_SCALAR_ENTRIES(PXM_REGISTER_C)
#undef PXM_REGISTER_C
}

void pxm_register_repack16_sse41(pxm_kernel_table_t* t) {
#define PXM_REGISTER_SSE41(s, d, name, c, sse, avx) \
    entry(t, s, d).sse41_rep = {pxm_erase(&pxm_k_##name##_rep_sse41), pxm_erase(&pxm_k_##name##_rep_sse41_nt), sse};
    PXM_DEEP_ENTRIES(PXM_REGISTER_SSE41)
    PXM_REGISTER_SSE41(55, 57, rgb3_to_r24p, 1, 16, 0)
    PXM_REGISTER_SSE41(57, 55, r24p_to_rgb3, 1, 16, 0)
#undef PXM_REGISTER_SSE41
}

void pxm_register_repack16_avx2(pxm_kernel_table_t* t) {
#define PXM_REGISTER_AVX2(s, d, name, c, sse, avx) \
    entry(t, s, d).avx2_rep = {pxm_erase(&pxm_k_##name##_rep_avx2), pxm_erase(&pxm_k_##name##_rep_avx2_nt), avx};
    PXM_REGISTER_AVX2(10, 22, v210_to_w210, 2, 12, 12)
    PXM_REGISTER_AVX2(24, 111, w212_to_v212, 2, 16, 16)
    PXM_REGISTER_AVX2(111, 24, v212_to_w212, 2, 16, 16)
#undef PXM_REGISTER_AVX2
}
