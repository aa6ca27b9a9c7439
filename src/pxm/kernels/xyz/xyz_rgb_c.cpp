/*
 * Turns the two kernel lists into scalar kernels and fills the conversion table with them and with
 * their 128-bit counterparts. Each list is expanded once to define the kernels, once to export
 * them and once per registration, so a new list line reaches every step. Both registrations write
 * to the same entries, indexed by source and destination format, but the entry flags are set by
 * the scalar one alone.
 */
#include <string_view>

#include "pxm/kernels/xyz/xyz_rgb_kernels.h"

namespace {

// ROW arrives in parentheses so that the commas between its template arguments do not split the
// macro argument; listed_type takes the type back out. The record pointer is cast unchecked, so
// the caller must pass the record type named here.
#define PXM_ROW_BODY(ROW, RECORD)                                                                        \
    [](uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* k) {                           \
        if (w > 0) listed_type<void ROW>::type::row(d, s, w, *static_cast<const RECORD*>(k));            \
    }
#define PXM_ROW_CALL(d, s, w, k) body(d, s, w, k)

// The namespace per NAME lets every expansion reuse the names body and kernel; PXM_ROW_CALL finds
// the right body by scope.
#define PXM_XYZ_RGB_DEFINE(ROW, SHAPE, NAME, SRC, DST)                                   \
    namespace NAME##_ns {                                                                \
    constexpr auto body = PXM_ROW_BODY(ROW, pxm_xyz_to_rgb_record_t);                    \
    PXM_MATRIX_SHAPE_##SHAPE(kernel, PXM_ROW_CALL)                                       \
    }
PXM_XYZ_RGB_KERNELS(PXM_XYZ_RGB_DEFINE)
#undef PXM_XYZ_RGB_DEFINE

#define PXM_YUV_XYZ_DEFINE(ROW, SHAPE, NAME, SRC, DST, PPC)                              \
    namespace NAME##_ns {                                                                \
    constexpr auto body = PXM_ROW_BODY(ROW, pxm_yuv_to_xyz_record_t);                    \
    PXM_MATRIX_SHAPE_##SHAPE(kernel, PXM_ROW_CALL)                                       \
    }
PXM_YUV_XYZ_KERNELS(PXM_YUV_XYZ_DEFINE)
#undef PXM_YUV_XYZ_DEFINE

}  // namespace

// These sit outside the unnamed namespace because the header declares them extern, which also
// gives the const objects external linkage.
#define PXM_XYZ_RGB_EXPORT(ROW, SHAPE, NAME, SRC, DST) \
    const pxm_k_##SHAPE##_fn pxm_k_##NAME##_flt_c = NAME##_ns::kernel;
PXM_XYZ_RGB_KERNELS(PXM_XYZ_RGB_EXPORT)
#undef PXM_XYZ_RGB_EXPORT
#define PXM_YUV_XYZ_EXPORT(ROW, SHAPE, NAME, SRC, DST, PPC) const pxm_k_##SHAPE##_fn pxm_k_##NAME##_c = NAME##_ns::kernel;
PXM_YUV_XYZ_KERNELS(PXM_YUV_XYZ_EXPORT)
#undef PXM_YUV_XYZ_EXPORT

// Float-only: the engine always asks these entries for their float slots.
void pxm_register_xyz_rgb_c(pxm_kernel_table_t* table) {
    // The null stands where the vector registration puts a non-temporal twin.
    const auto put_flt = [table](uint32_t src, uint32_t dst, pxm_kernel_ptr c) {
        pxm_kernel_entry_t& e = table->conversion[src][dst];
        e.c_flt = {c, nullptr, 1};
        e.float_only = 1;
        e.has_kernel = 1;
    };
#define PXM_XYZ_RGB_PUT(ROW, SHAPE, NAME, SRC, DST) put_flt(SRC, DST, pxm_erase(pxm_k_##NAME##_flt_c));
    PXM_XYZ_RGB_KERNELS(PXM_XYZ_RGB_PUT)
#undef PXM_XYZ_RGB_PUT
    for (int i = 0; i < 8; i++) put_flt(kPxmPlxyzDeep[i], kPxmRgbDeep[i], pxm_erase(pxm_k_plxyz10_to_r30p_flt_c));

    // Y'CbCr -> XYZ: fixed and float slots for the 8-bit sources, float only for W409..W416.
    const auto put = [table](uint32_t src, uint32_t dst, bool flt, pxm_kernel_ptr c) {
        pxm_kernel_entry_t& e = table->conversion[src][dst];
        (flt ? e.c_flt : e.c_fix) = {c, nullptr, 1};
        e.has_kernel = 1;
    };
// The slot follows from the name's ending: w409_to_plxyz9_flt goes to c_flt, any name without that
// ending to c_fix.
#define PXM_YUV_XYZ_PUT(ROW, SHAPE, NAME, SRC, DST, PPC) \
    put(SRC, DST, std::string_view(#NAME).ends_with("flt"), pxm_erase(pxm_k_##NAME##_c));
    PXM_YUV_XYZ_KERNELS(PXM_YUV_XYZ_PUT)
#undef PXM_YUV_XYZ_PUT
    for (int i = 0; i < 8; i++) {
        put(kPxmW4Deep[i], kPxmPlxyzDeep[i], true, pxm_erase(pxm_k_w409_to_plxyz9_flt_c));
        // Set here because put also serves entries that have a fixed-point kernel.
        table->conversion[kPxmW4Deep[i]][kPxmPlxyzDeep[i]].float_only = 1;
    }
}

void pxm_register_xyz_rgb_sse41(pxm_kernel_table_t* table) {
    // Touches neither has_kernel nor float_only, so the scalar registration has to supply them.
    const auto put_flt = [table](uint32_t src, uint32_t dst, pxm_kernel_ptr v, pxm_kernel_ptr nt) {
        table->conversion[src][dst].sse41_flt = {v, nt, 4};
    };
#define PXM_XYZ_RGB_PUT(ROW, SHAPE, NAME, SRC, DST) \
    put_flt(SRC, DST, pxm_erase(pxm_k_##NAME##_flt_sse41), pxm_erase(pxm_k_##NAME##_flt_sse41_nt));
    PXM_XYZ_RGB_KERNELS(PXM_XYZ_RGB_PUT)
#undef PXM_XYZ_RGB_PUT
    for (int i = 0; i < 8; i++)
        put_flt(kPxmPlxyzDeep[i], kPxmRgbDeep[i], pxm_erase(pxm_k_plxyz10_to_r30p_flt_sse41),
                pxm_erase(pxm_k_plxyz10_to_r30p_flt_sse41_nt));

    const auto put = [table](uint32_t src, uint32_t dst, bool flt, pxm_kernel_ptr v, pxm_kernel_ptr nt, int32_t ppc) {
        pxm_kernel_entry_t& e = table->conversion[src][dst];
        (flt ? e.sse41_flt : e.sse41_fix) = {v, nt, ppc};
    };
#define PXM_YUV_XYZ_PUT(ROW, SHAPE, NAME, SRC, DST, PPC)                                                     \
    put(SRC, DST, std::string_view(#NAME).ends_with("flt"), pxm_erase(pxm_k_##NAME##_sse41),                \
        pxm_erase(pxm_k_##NAME##_sse41_nt), PPC);
    PXM_YUV_XYZ_KERNELS(PXM_YUV_XYZ_PUT)
#undef PXM_YUV_XYZ_PUT
    for (int i = 0; i < 8; i++)
        put(kPxmW4Deep[i], kPxmPlxyzDeep[i], true, pxm_erase(pxm_k_w409_to_plxyz9_flt_sse41),
            pxm_erase(pxm_k_w409_to_plxyz9_flt_sse41_nt), 4);
}
