/*
 * Builds one scalar kernel per list entry by wrapping its row body in the function its shape calls
 * for, then files each in the conversion table under its source and destination formats.
 */
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/xyz/xyz_yuv_kernels.h"
#include "pxm/kernels/xyz/xyz_yuv_layouts.h"

namespace {

// ROW arrives in parentheses so the commas in its template arguments survive the macro; void ROW
// then reads as a function type, whose parameter listed_type recovers.
#define PXM_XYZ_BODY(ROW)                                                                \
    [](uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* k) {           \
        if (w > 0) listed_type<void ROW>::type::row(d, s, w, *static_cast<const pxm_xyz_to_yuv_record_t*>(k)); \
    }

#define PXM_XYZ_CALL(d, s, w, k) body(d, s, w, k)

// A namespace per entry lets every one reuse the names body and kernel.
#define PXM_XYZ_DEFINE(ROW, SHAPE, NAME, SRC, DST, FLT)                  \
    namespace NAME##_ns {                                                \
    constexpr auto body = PXM_XYZ_BODY(ROW);                             \
    PXM_MATRIX_SHAPE_##SHAPE(kernel, PXM_XYZ_CALL)                       \
    }
PXM_XYZ_YUV_KERNELS(PXM_XYZ_DEFINE)
#undef PXM_XYZ_DEFINE

}  // namespace

#define PXM_XYZ_EXPORT(ROW, SHAPE, NAME, SRC, DST, FLT) const pxm_k_##SHAPE##_fn pxm_k_##NAME##_c = NAME##_ns::kernel;
PXM_XYZ_YUV_KERNELS(PXM_XYZ_EXPORT)
#undef PXM_XYZ_EXPORT

void pxm_register_xyz_yuv_c(pxm_kernel_table_t* table) {
    const auto put = [table](uint32_t src, uint32_t dst, bool flt, pxm_kernel_ptr k) {
        // No non-temporal twin, and one pixel a call.
        pxm_kernel_entry_t& e = table->conversion[src][dst];
        (flt ? e.c_flt : e.c_fix) = {k, nullptr, 1};
        e.has_kernel = 1;
    };
#define PXM_XYZ_PUT(ROW, SHAPE, NAME, SRC, DST, FLT) put(SRC, DST, FLT, pxm_erase(pxm_k_##NAME##_c));
    PXM_XYZ_YUV_KERNELS(PXM_XYZ_PUT)
#undef PXM_XYZ_PUT
    // The one deep member serves every depth: PLXYZ9..16 -> W409..W416.
    for (const auto& p : kPxmXyzDeepPairs) put(p[0], p[1], true, pxm_erase(pxm_k_plxyz10_to_w410_flt_c));
    // These pairs have only a float kernel in the list.
    table->conversion[57][53].float_only = 1;
    for (const auto& p : kPxmXyzDeepPairs) table->conversion[p[0]][p[1]].float_only = 1;
}
