// The scalar fixed-point colour-matrix kernels, one pixel per call, and the registration of every level's.
#include <type_traits>

#include "pxm/kernels/matrix/matrix8.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix8_wide.h"

namespace {

// Wraps the per-pixel row loops in plain functions and writes the addresses of each tier's kernels
// into the table, indexed by source and then destination format. The same lists drive definition,
// declaration and registration, so names and indexes stay in step. run_scalar reads params as the
// scalar record P of its direction, and returns without reading it when the width is zero or
// negative.
template <class C, class P>
void run_scalar(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    if (w > 0) C::row(d, s, w, *static_cast<const P*>(params));
}

}  // namespace

#define PXM_DEFINE_YUV_RGB(sf, df, shape, name, si, di) \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_c, (run_scalar<yuv_to_rgb8<sf, df>, pxm_yuv_rgb_params_t>))
#define PXM_DEFINE_RGB_YUV(sf, df, shape, name, si, di) \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_fix_c, (run_scalar<rgb_to_yuv8<sf, df>, pxm_rgb_yuv_params_t>))
PXM_YUV_RGB8_KERNELS(PXM_DEFINE_YUV_RGB)
PXM_RGB_YUV8_KERNELS(PXM_DEFINE_RGB_YUV)

void pxm_register_matrix8_c(pxm_kernel_table_t* t) {
// The second slot, where the vector tiers put their _nt kernel, stays null. has_kernel is set in
// this function and not in the other two, which fill only their own tier's field.
#define PXM_REGISTER_C(sf, df, shape, name, si, di)                               \
    t->conversion[si][di].c_fix = {pxm_erase(&pxm_k_##name##_fix_c), nullptr, 1}; \
    t->conversion[si][di].has_kernel = 1;
    PXM_YUV_RGB8_KERNELS(PXM_REGISTER_C)
    PXM_RGB_YUV8_KERNELS(PXM_REGISTER_C)
#undef PXM_REGISTER_C
    pxm_kernel_entry_t& bgr4 = t->conversion[PXM_MATRIX8_BGR4][PXM_MATRIX8_YV24];
    // Must follow the list expansions above, which fill the BGRA entry copied here.
    bgr4.c_fix = t->conversion[PXM_MATRIX8_BGRA][PXM_MATRIX8_YV24].c_fix;
    bgr4.has_kernel = 1;
}

// The 128-bit Y'CbCr -> RGB kernels live in the file built for their level.
#define PXM_DECLARE_MATRIX_SSE41(sf, df, shape, name, si, di)           \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_sse41; \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_sse41_nt;
// Stripping the pointer from the shape's type leaves a function type, so each line declares a
// function, whose parameters must match the definition for the names to link.
PXM_YUV_RGB8_KERNELS(PXM_DECLARE_MATRIX_SSE41)

void pxm_register_matrix8_sse41(pxm_kernel_table_t* t) {
#define PXM_REGISTER_SSE41(sf, df, shape, name, si, di)                      \
    t->conversion[si][di].sse41_fix = {pxm_erase(&pxm_k_##name##_fix_sse41), \
                                                  pxm_erase(&pxm_k_##name##_fix_sse41_nt), 16};
    PXM_YUV_RGB8_KERNELS(PXM_REGISTER_SSE41)
#undef PXM_REGISTER_SSE41
}

// The 256-bit ones, of the entries with a 256-bit form.
#define PXM_DECLARE_MATRIX_AVX2(sf, df, shape, name, si, di)           \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_avx2; \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_fix_avx2_nt;
PXM_YUV_RGB8_WIDE_KERNELS(PXM_DECLARE_MATRIX_AVX2)
#undef PXM_DECLARE_MATRIX_AVX2

void pxm_register_matrix8_avx2(pxm_kernel_table_t* t) {
#define PXM_REGISTER_AVX2(sf, df, shape, name, si, di)                     \
    t->conversion[si][di].avx2_fix = {pxm_erase(&pxm_k_##name##_fix_avx2), \
                                                 pxm_erase(&pxm_k_##name##_fix_avx2_nt), 32};
    // Entries outside the wide list keep the avx2_fix they had. Only addresses are stored, so no
    // kernel runs here.
    PXM_YUV_RGB8_WIDE_KERNELS(PXM_REGISTER_AVX2)
#undef PXM_REGISTER_AVX2
}
