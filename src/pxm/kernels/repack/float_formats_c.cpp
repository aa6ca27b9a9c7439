// The scalar float-layout repacks and the registration of each level's. The scalar Y32F kernels take their
// scale as one f32, the B32F kernels as one u32 (exact as a float below 2^24).
#include <cstring>
#include <type_traits>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/repack/float_formats.h"
#include "pxm/kernels/repack/float_formats_layouts.h"

namespace {

// True for the eight bodies with Y32F on one side, and false for the B32F ones. run_scalar uses it
// to choose how to read the parameter record, so a new Y32F body has to be listed here too. Left
// out, its f32 would be taken as an integer: 255.0f has the bits 0x437F0000 and would become a
// scale of 1132396544.
template <class C>
constexpr bool ycbcr_side = std::is_same_v<C, ints_to_y32f<uint8_t, 4>> || std::is_same_v<C, ints_to_y32f<uint8_t, 3>> ||
                            std::is_same_v<C, ints_to_y32f<uint16_t, 4>> ||
                            std::is_same_v<C, ints_to_y32f<uint16_t, 3>> || std::is_same_v<C, y32f_to_ints<uint8_t, 4>> ||
                            std::is_same_v<C, y32f_to_ints<uint8_t, 3>> ||
                            std::is_same_v<C, y32f_to_ints<uint16_t, 4>> || std::is_same_v<C, y32f_to_ints<uint16_t, 3>>;

template <class C>
void run_scalar(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    // Returns before the parameter record or any row is touched.
    if (w < 1) return;
    float scale;
    if constexpr (ycbcr_side<C>) {
        // Copies the bits as they are, since the record already holds a float; memcpy asks no
        // alignment or type of params.
        std::memcpy(&scale, params, 4);
    } else {
        uint32_t max;
        std::memcpy(&max, params, 4);
        scale = float(max);
    }
    C::row(d, s, w, scale);
}

}  // namespace

// The body arrives in parentheses because its template arguments contain a comma, which would
// otherwise split the macro argument; PXM_ARG takes them off again.
#define PXM_DEFINE_FF_C(body, shape, name, ppc) \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_rep_c, (run_scalar<PXM_ARG body>))
PXM_FLOAT_FORMAT_KERNELS(PXM_DEFINE_FF_C)
#undef PXM_DEFINE_FF_C

// The 128-bit kernels live in the file built for their level.
#define PXM_DECLARE_FF_SSE41(body, shape, name, ppc)                     \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_rep_sse41; \
    std::remove_pointer_t<pxm_k_##shape##_fn> pxm_k_##name##_rep_sse41_nt;
PXM_FLOAT_FORMAT_KERNELS(PXM_DECLARE_FF_SSE41)
#undef PXM_DECLARE_FF_SSE41

void pxm_register_float_formats_c(pxm_kernel_table_t* t) {
// Every entry gets the scalar kernel, whatever its vector flag says. It has no _nt twin, hence the
// nullptr, and handles one pixel a call.
#define PXM_FF_ENTRY(si, di, name, vector)                        \
    {                                                             \
        pxm_kernel_entry_t& e = t->conversion[si][di];            \
        e.c_rep = {pxm_erase(&pxm_k_##name##_rep_c), nullptr, 1}; \
        e.has_kernel = 1;                                         \
    }
    PXM_FLOAT_FORMAT_ENTRIES(PXM_FF_ENTRY)
#undef PXM_FF_ENTRY
}

// Fills only sse41_rep; has_kernel is set by the scalar registration above.
void pxm_register_float_formats_sse41(pxm_kernel_table_t* t) {
// The entry list names a kernel but not its pixels per call, so each count becomes a local
// constant that the entry macro finds by pasting _ppc to the name.
#define PXM_FF_PPC(body, shape, name, ppc) constexpr int32_t name##_ppc = ppc;
    PXM_FLOAT_FORMAT_KERNELS(PXM_FF_PPC)
#undef PXM_FF_PPC
#define PXM_FF_ENTRY(si, di, name, vector)                                       \
    if (vector)                                                                  \
        t->conversion[si][di].sse41_rep = {pxm_erase(&pxm_k_##name##_rep_sse41), \
                                           pxm_erase(&pxm_k_##name##_rep_sse41_nt), name##_ppc};
    PXM_FLOAT_FORMAT_ENTRIES(PXM_FF_ENTRY)
#undef PXM_FF_ENTRY
}
