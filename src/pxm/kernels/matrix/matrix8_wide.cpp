// Registration of the 256-bit fixed-point Y'CbCr -> RGB kernels.
#include "pxm/kernels/matrix/matrix8_wide.h"

#include <type_traits>

// Declares the 256-bit fixed-point kernels and puts each one, with its _nt twin, into the avx2_fix
// slot of its [si][di] entry. Both steps expand the same list, so a new row is declared and
// registered together but still needs a definition to link.
#define PXM_DECLARE_MATRIX_AVX2(sf, df, shape, name, si, di)             \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_avx2;  \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_avx2_nt;
PXM_YUV_RGB8_WIDE_KERNELS(PXM_DECLARE_MATRIX_AVX2)
#undef PXM_DECLARE_MATRIX_AVX2

void pxm_register_matrix8_avx2(pxm_kernel_table_t* t) {
// The braces hold the plain kernel, the _nt kernel and the 32 pixels per call.
#define PXM_REGISTER_AVX2(sf, df, shape, name, si, di)                                                \
    t->conversion[si][di].avx2_fix = {pxm_erase(&pxm_k_##name##_fix_avx2),                 \
                                                 pxm_erase(&pxm_k_##name##_fix_avx2_nt), 32};
    PXM_YUV_RGB8_WIDE_KERNELS(PXM_REGISTER_AVX2)
#undef PXM_REGISTER_AVX2
}
