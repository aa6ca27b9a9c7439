// The scalar float colour-matrix kernels, one pixel per call, the DPX10 -> W410 fixed-point kernel, the vector
// block, and the registration of each level's float kernels.
#include "pxm/kernels/matrix/matrix_flt.h"

#include <type_traits>

#include "pxm/kernels/matrix/matrix_flt_layouts.h"

namespace {

// Builds the scalar kernels from the lists in matrix_flt_layouts.h, fills the replicated float
// block and enters the C, SSE4.1 and AVX2 float kernels in conversion[source][destination].
// run_scalar adapts a layout class to the common kernel signature: it casts params to the class's
// own record type, so the caller must pass that type, and does nothing for widths below 1. Only
// the C registration sets has_kernel and float_only; the vector ones add their own slots to the
// same entries.
template <class C>
void run_scalar(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    if (w > 0) C::row(d, s, w, *static_cast<const typename C::record*>(params));
}

// A null nt means the slot has no _nt twin, as in the scalar slots. ppc is the number of pixels
// one call covers.
void set_slot(pxm_kernel_slot_t& s, pxm_kernel_ptr k, pxm_kernel_ptr nt, int32_t ppc) {
    s.kernel = k;
    s.kernel_nt = nt;
    s.pixels_per_call = ppc;
}

}  // namespace

// body comes wrapped in parentheses so that its template commas do not split the macro argument;
// PXM_ARG unwraps it.
#define PXM_DEFINE_FLT_C(body, shape, name, si, di)                                                              \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_c, (run_scalar<PXM_ARG body>))
PXM_YUV_RGB_FLT8_KERNELS(PXM_DEFINE_FLT_C)
PXM_RGB_YUV_FLT8_KERNELS(PXM_DEFINE_FLT_C)
PXM_DEEP_FLT_KERNELS(PXM_DEFINE_FLT_C)
#undef PXM_DEFINE_FLT_C
PXM_MATRIX_SHAPE_3_1(pxm_k_dpx10_to_w410_fix_c, (run_scalar<dpx10_to_w410_fix>))

// The vector kernels live in the files built for their levels.
#define PXM_DECLARE_FLT_VECTOR(shape, name, level)                                \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_flt_##level;         \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_flt_##level##_nt;
#define PXM_DECLARE_FLT_SSE41(body, shape, name, si, di) PXM_DECLARE_FLT_VECTOR(shape, name, sse41)
PXM_YUV_RGB_FLT8_KERNELS(PXM_DECLARE_FLT_SSE41)
#undef PXM_DECLARE_FLT_SSE41
PXM_DECLARE_FLT_VECTOR(3_3, w409_to_r27p, sse41)
PXM_DECLARE_FLT_VECTOR(4_4, plyuva10_to_plrgba10, sse41)
PXM_DECLARE_FLT_VECTOR(1_3, w410_to_dpx10, sse41)
// 256-bit forms: the YV24 and PLYUVA8 sources to 4-byte and planar targets, and the deep planar families.
#define PXM_FLT_AVX2_8BIT(K)                                                                                   \
    K(1_3, yv24_to_argb, 14, 44) K(1_3, yv24_to_bgra, 14, 43) K(1_3, yv24_to_bgr4, 14, 49)                     \
    K(1_3, yv24_to_rgba, 14, 67) K(3_3, yv24_to_r24p, 14, 50) K(1_4, plyuva8_to_argb, 103, 44)                 \
    K(1_4, plyuva8_to_bgra, 103, 43) K(1_4, plyuva8_to_rgba, 103, 67) K(4_4, plyuva8_to_plrgba8, 103, 100)
#define PXM_DECLARE_FLT_AVX2(shape, name, si, di) PXM_DECLARE_FLT_VECTOR(shape, name, avx2)
PXM_FLT_AVX2_8BIT(PXM_DECLARE_FLT_AVX2)
#undef PXM_DECLARE_FLT_AVX2
PXM_DECLARE_FLT_VECTOR(3_3, w409_to_r27p, avx2)
PXM_DECLARE_FLT_VECTOR(4_4, plyuva10_to_plrgba10, avx2)
#undef PXM_DECLARE_FLT_VECTOR

void pxm_yuv_rgb_float_block_fill(pxm_yuv_rgb_float_block_t* b, const pxm_yuv_rgb_params_t& p, uint32_t depth) {
    // Eight equal copies fill the eight 32-bit lanes of a 256-bit register, so a kernel can load a
    // constant directly without a broadcast.
    for (int i = 0; i < 8; i++) {
        b->k_r_cr[i] = p.k_r_cr, b->one[i] = 1.0f, b->k_g_cb[i] = p.k_g_cb, b->k_g_cr[i] = p.k_g_cr;
        b->k_b_cb[i] = p.k_b_cb;
        b->min[i] = p.min;
        // The distance from the sample type's full scale down to max. Depths below 9 count as
        // bytes: max 235 at depth 8 gives 20, and max 1023 at depth 10 gives 65535 - 1023 = 64512.
        b->max_gap[i] = (depth < 9 ? 255 : 65535) - p.max;
        b->min_f[i] = float(p.min), b->max_f[i] = float(p.max);
        b->chroma_offset[i] = p.chroma_offset;
        // Integer bounds for clamping after rounding, as the AVX2 matrix does; min_f and max_f
        // hold the same limits as floats.
        b->clamp_min[i] = p.min, b->clamp_max[i] = p.max;
    }
}

namespace {

// Every entry the plain level fills holds kernels; the vector levels add to entries it filled.
pxm_kernel_entry_t& filled(pxm_kernel_table_t* t, uint32_t si, uint32_t di) {
    pxm_kernel_entry_t& e = t->conversion[si][di];
    // Looking an entry up through this function is enough to mark it, so use it only for pairs
    // that receive a kernel.
    e.has_kernel = 1;
    return e;
}

}  // namespace

// Fills the scalar slots, one pixel per call. The BGR4 -> YV24 slot is a copy of the BGRA -> YV24
// one, so that assignment must stay after the RGB -> Y'CbCr list has been expanded.
void pxm_register_matrix_flt_c(pxm_kernel_table_t* t) {
    const auto entry = [t](uint32_t si, uint32_t di) -> pxm_kernel_entry_t& { return filled(t, si, di); };
#define PXM_REGISTER_FLT_C(body, shape, name, si, di) \
    set_slot(entry(si, di).c_flt, pxm_erase(&pxm_k_##name##_flt_c), nullptr, 1);
    PXM_YUV_RGB_FLT8_KERNELS(PXM_REGISTER_FLT_C)
    PXM_RGB_YUV_FLT8_KERNELS(PXM_REGISTER_FLT_C)
#undef PXM_REGISTER_FLT_C
    entry(PXM_MATRIX8_BGR4, PXM_MATRIX8_YV24).c_flt = entry(PXM_MATRIX8_BGRA, PXM_MATRIX8_YV24).c_flt;
    // B32F has no fixed-point form.
    entry(103, 54).float_only = entry(14, 54).float_only = entry(54, 103).float_only = entry(54, 14).float_only = 1;

// Each depth shares the same two kernels, whatever depth their names carry, since offsets and
// bounds come from the parameter record. No fixed-point slot is set, hence float_only in both
// directions.
#define PXM_REGISTER_DEEP_PAIR(w, r)                                               \
    set_slot(entry(w, r).c_flt, pxm_erase(&pxm_k_w409_to_r27p_flt_c), nullptr, 1); \
    set_slot(entry(r, w).c_flt, pxm_erase(&pxm_k_r48p_to_w416_flt_c), nullptr, 1); \
    entry(w, r).float_only = entry(r, w).float_only = 1;
    PXM_DEEP_DEPTH_PAIRS(PXM_REGISTER_DEEP_PAIR)
#undef PXM_REGISTER_DEEP_PAIR
    for (uint32_t k = 0; k < 2; k++) {
        const uint32_t yuv = 104 + k, rgb = 101 + k;  // the 10- and 16-bit PLYUVA / PLRGBA pairs
        // k = 0 fills (104, 101) and (101, 104), k = 1 fills (105, 102) and (102, 105). Both
        // depths use the same kernel in each direction.
        set_slot(entry(yuv, rgb).c_flt, pxm_erase(&pxm_k_plyuva10_to_plrgba10_flt_c), nullptr, 1);
        set_slot(entry(rgb, yuv).c_flt, pxm_erase(&pxm_k_plrgba10_to_plyuva10_flt_c), nullptr, 1);
        entry(yuv, rgb).float_only = entry(rgb, yuv).float_only = 1;
    }
    // Registered apart from the depth pairs because its target is one packed row, not three
    // planes.
    set_slot(entry(16, 70).c_flt, pxm_erase(&pxm_k_w410_to_dpx10_flt_c), nullptr, 1);
    entry(16, 70).float_only = 1;
    // The one deep entry that follows the configuration's choice of arithmetic.
    set_slot(entry(70, 16).c_flt, pxm_erase(&pxm_k_dpx10_to_w410_flt_c), nullptr, 1);
    // This entry gets both a float and a fixed-point slot, so float_only is not set for it here.
    set_slot(entry(70, 16).c_fix, pxm_erase(&pxm_k_dpx10_to_w410_fix_c), nullptr, 1);
}

// Adds the SSE4.1 slots, for Y'CbCr -> RGB only. The lookup is plain and leaves has_kernel alone,
// so the C registration has to cover the same pairs, as it does for each one here. A call covers
// 16 pixels of 8-bit samples or 8 of deep ones.
void pxm_register_matrix_flt_sse41(pxm_kernel_table_t* t) {
    const auto entry = [t](uint32_t si, uint32_t di) -> pxm_kernel_entry_t& { return t->conversion[si][di]; };
#define PXM_REGISTER_FLT_SSE41(body, shape, name, si, di) \
    set_slot(entry(si, di).sse41_flt, pxm_erase(&pxm_k_##name##_flt_sse41), pxm_erase(&pxm_k_##name##_flt_sse41_nt), 16);
    PXM_YUV_RGB_FLT8_KERNELS(PXM_REGISTER_FLT_SSE41)
#undef PXM_REGISTER_FLT_SSE41
#define PXM_REGISTER_DEEP_PAIR(w, r)                                          \
    set_slot(entry(w, r).sse41_flt, pxm_erase(&pxm_k_w409_to_r27p_flt_sse41), \
             pxm_erase(&pxm_k_w409_to_r27p_flt_sse41_nt), 8);
    PXM_DEEP_DEPTH_PAIRS(PXM_REGISTER_DEEP_PAIR)
#undef PXM_REGISTER_DEEP_PAIR
    for (uint32_t k = 0; k < 2; k++)
        set_slot(entry(104 + k, 101 + k).sse41_flt, pxm_erase(&pxm_k_plyuva10_to_plrgba10_flt_sse41),
                 pxm_erase(&pxm_k_plyuva10_to_plrgba10_flt_sse41_nt), 8);
    // This pair has a vector slot at the SSE4.1 level only; the AVX2 registration does not touch
    // it.
    set_slot(entry(16, 70).sse41_flt, pxm_erase(&pxm_k_w410_to_dpx10_flt_sse41),
             pxm_erase(&pxm_k_w410_to_dpx10_flt_sse41_nt), 8);
}

// Covers fewer pairs than SSE4.1: the packed VUYA and AYUV sources, the 2- and 3-byte RGB targets
// and B32F get no avx2_flt slot here. The counts match one pass of the row loops, 32 pixels in
// yuv8_rows and 16 in deep_rows.
void pxm_register_matrix_flt_avx2(pxm_kernel_table_t* t) {
    const auto entry = [t](uint32_t si, uint32_t di) -> pxm_kernel_entry_t& { return t->conversion[si][di]; };
// The same list drives the declarations above, so a new row also needs its PXM_FLT_AVX2 line in
// matrix_flt_avx2.cpp to link.
#define PXM_REGISTER_FLT_AVX2(shape, name, si, di) \
    set_slot(entry(si, di).avx2_flt, pxm_erase(&pxm_k_##name##_flt_avx2), pxm_erase(&pxm_k_##name##_flt_avx2_nt), 32);
    PXM_FLT_AVX2_8BIT(PXM_REGISTER_FLT_AVX2)
#undef PXM_REGISTER_FLT_AVX2
#define PXM_REGISTER_DEEP_PAIR(w, r)                                        \
    set_slot(entry(w, r).avx2_flt, pxm_erase(&pxm_k_w409_to_r27p_flt_avx2), \
             pxm_erase(&pxm_k_w409_to_r27p_flt_avx2_nt), 16);
    PXM_DEEP_DEPTH_PAIRS(PXM_REGISTER_DEEP_PAIR)
#undef PXM_REGISTER_DEEP_PAIR
    for (uint32_t k = 0; k < 2; k++)
        set_slot(entry(104 + k, 101 + k).avx2_flt, pxm_erase(&pxm_k_plyuva10_to_plrgba10_flt_avx2),
                 pxm_erase(&pxm_k_plyuva10_to_plrgba10_flt_avx2_nt), 16);
}
