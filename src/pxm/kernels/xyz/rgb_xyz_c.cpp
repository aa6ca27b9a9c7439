// The scalar RGB -> planar XYZ kernels: they convert the tail of every row, and the whole row where no vector
// form runs, reading the stage's record.
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/xyz/rgb_xyz_kernels.h"
#include "pxm/kernels/xyz/rgb_xyz_layouts.h"

namespace {

template <rx_src S, bool FLT>
struct rx_kernel {
    static void body(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* k) {
        // An empty or negative width touches neither the planes nor the record.
        if (w <= 0) return;
        const auto& p = *static_cast<const pxm_rgb_to_xyz_record_t*>(k);
        // The other branch has to be discarded at compile time: rgb_to_xyz_fix rejects deep and
        // B32F sources by static_assert, so instantiating it for a float-only kernel would not
        // build.
        if constexpr (FLT)
            rgb_to_xyz_flt<S>::row(d, s, w, p);
        else
            rgb_to_xyz_fix<S>::row(d, s, w, p);
    }
};

// One namespace per kernel lets every expansion reuse the names body and kernel.
#define PXM_RX_DEFINE(SRC, SHAPE, NAME, FLT)                                  \
    namespace NAME##_ns {                                                     \
    constexpr auto body = rx_kernel<SRC, FLT>::body;                          \
    PXM_MATRIX_SHAPE_##SHAPE(kernel, body)                                    \
    }
PXM_RGB_XYZ_KERNELS(PXM_RX_DEFINE)
#undef PXM_RX_DEFINE

}  // namespace

#define PXM_RX_EXPORT(SRC, SHAPE, NAME, FLT) const pxm_k_##SHAPE##_fn pxm_k_##NAME##_c = NAME##_ns::kernel;
PXM_RGB_XYZ_KERNELS(PXM_RX_EXPORT)
#undef PXM_RX_EXPORT

#define PXM_RX_FIX_0(STEM) pxm_kernel_ptr(nullptr)
#define PXM_RX_FIX_1(STEM) pxm_erase(pxm_k_##STEM##_fix_c)

void pxm_register_rgb_xyz_c(pxm_kernel_table_t* table) {
// Where FIX is 0, the null from PXM_RX_FIX_0 only keeps the disabled assignment compilable, since
// there is no fixed-point kernel to name; c_fix keeps its previous value and float_only becomes 1.
#define PXM_RX_PUT(SRC, DST, STEM, FIX)                          \
    {                                                            \
        pxm_kernel_entry_t& e = table->conversion[SRC][DST];     \
        e.c_flt = {pxm_erase(pxm_k_##STEM##_flt_c), nullptr, 1}; \
        if (FIX) e.c_fix = {PXM_RX_FIX_##FIX(STEM), nullptr, 1}; \
        e.float_only = FIX ? 0 : 1;                              \
        e.has_kernel = 1;                                        \
    }
    PXM_RGB_XYZ_ENTRIES(PXM_RX_PUT)
#undef PXM_RX_PUT
}
