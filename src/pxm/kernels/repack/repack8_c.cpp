// The scalar kernels of the 8-bit repacks and the registration of each level's kernels.
#include <type_traits>

#include "pxm/kernels/repack/repack8.h"
#include "pxm/kernels/repack/repack_common.h"
#include "pxm/kernels/repack/rgb8_layouts.h"
#include "pxm/kernels/repack/ycbcr8_layouts.h"

#define PXM_DEFINE_C(body, shape, name, sse, avx) PXM_SHAPE_##shape(pxm_k_##name##_rep_c, run_plain<body>)
PXM_YCBCR8_KERNELS(PXM_DEFINE_C)
PXM_RGB8_KERNELS(PXM_DEFINE_C)

void pxm_register_repack8_c(pxm_kernel_table_t* t) {
#define PXM_REGISTER_Y(s, d, name, c, sse, avx)                                 \
    t->conversion[s][d].c_rep = {pxm_erase(&pxm_k_##name##_rep_c), nullptr, c}; \
    t->conversion[s][d].has_kernel = 1;
    PXM_YCBCR8_ENTRIES(PXM_REGISTER_Y)
#define PXM_REGISTER_R(s, d, cname, sname, sse)                                  \
    t->conversion[s][d].c_rep = {pxm_erase(&pxm_k_##cname##_rep_c), nullptr, 1}; \
    t->conversion[s][d].has_kernel = 1;
    PXM_RGB8_ENTRIES(PXM_REGISTER_R)
}

// The SIMD kernels live in the files built for their level.
PXM_YCBCR8_KERNELS(PXM_DECLARE_SSE41)
PXM_RGB8_KERNELS(PXM_DECLARE_SSE41)
PXM_YCBCR8_KERNELS(PXM_DECLARE_AVX2)

void pxm_register_repack8_sse41(pxm_kernel_table_t* t) {
#undef PXM_REGISTER_Y
#define PXM_REGISTER_Y(s, d, name, c, sse, avx)                                \
    if ((sse) > 0)                                                             \
        t->conversion[s][d].sse41_rep = {pxm_erase(&pxm_k_##name##_rep_sse41), \
                                                    pxm_erase(&pxm_k_##name##_rep_sse41_nt), (sse)};
    PXM_YCBCR8_ENTRIES(PXM_REGISTER_Y)
#undef PXM_REGISTER_R
#define PXM_REGISTER_R(s, d, cname, sname, sse)                                 \
    if ((sse) > 0)                                                              \
        t->conversion[s][d].sse41_rep = {pxm_erase(&pxm_k_##sname##_rep_sse41), \
                                                    pxm_erase(&pxm_k_##sname##_rep_sse41_nt), (sse)};
    PXM_RGB8_ENTRIES(PXM_REGISTER_R)
    // BGR4 to R24P streams through the BGRA kernel's twin: both ignore the fourth byte.
    t->conversion[49][50].sse41_rep.kernel_nt = pxm_erase(&pxm_k_bgra_to_r24p_rep_sse41_nt);
}

void pxm_register_repack8_avx2(pxm_kernel_table_t* t) {
#undef PXM_REGISTER_Y
#define PXM_REGISTER_Y(s, d, name, c, sse, avx)                              \
    if ((avx) > 0)                                                           \
        t->conversion[s][d].avx2_rep = {pxm_erase(&pxm_k_##name##_rep_avx2), \
                                                   pxm_erase(&pxm_k_##name##_rep_avx2_nt), (avx)};
    PXM_YCBCR8_ENTRIES(PXM_REGISTER_Y)
}
