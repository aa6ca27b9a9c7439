#include "pxm/kernels/kernel_table.h"

#include <cstring>

#include "pxm/kernels/matrix/matrix8.h"
#include "pxm/kernels/matrix/matrix_flt.h"
#include "pxm/kernels/matrix/rgb_yuv_kernels.h"
#include "pxm/kernels/repack/float_formats.h"
#include "pxm/kernels/matrix/matrix8_wide.h"
#include "pxm/kernels/repack/repack16.h"
#include "pxm/kernels/repack/repack8.h"
#include "pxm/kernels/stage/adjust.h"
#include "pxm/kernels/stage/chroma_resample.h"
#include "pxm/kernels/stage/hdr_params.h"
#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/kernels/stage/range_map.h"
#include "pxm/kernels/stage/scale_kernels.h"
#include "pxm/kernels/stage/stage_params.h"
#include "pxm/kernels/xyz/rgb_xyz_kernels.h"
#include "pxm/kernels/xyz/xyz_rgb_kernels.h"
#include "pxm/kernels/xyz/xyz_yuv_kernels.h"

pxm_kernel_entry_t pxm_kernel_table[PXM_KERNEL_TABLE_SIZE];

// The engine passes a count that fits its row; a size_t count taken from a 32-bit register half would not.
void pxm_k_copy(uint8_t* dst, const uint8_t* src, int32_t bytes, const void*) {
    if (bytes > 0) std::memmove(dst, src, size_t(bytes));
}

namespace {

void slot(pxm_kernel_slot_t& s, pxm_kernel_ptr k, int32_t ppc, pxm_kernel_ptr nt = nullptr) {
    s.kernel = k;
    s.kernel_nt = nt;
    s.pixels_per_call = ppc;
}

void set_copy(pxm_kernel_entry_t& e) {
    slot(e.c_rep, pxm_erase(&pxm_k_copy), 1);
    slot(e.avx2_rep, pxm_erase(&pxm_k_copy_avx2), 1);
    e.has_kernel = 1;
}

void set_bank_plain(pxm_kernel_entry_t& e, pxm_k_bank_fn k) {
    slot(e.c_rep, pxm_erase(k), 1);
    e.has_kernel = 1;
}

const pxm_kernel_slot_t* pick(const pxm_kernel_slot_t& fix, const pxm_kernel_slot_t& flt, const pxm_kernel_slot_t& rep,
                              uint32_t flags) {
    const pxm_kernel_slot_t* s = &rep;
    if (flags & PXM_SEL_FIX)
        s = &fix;
    else if (flags & PXM_SEL_FLT)
        s = &flt;
    return s->kernel ? s : &rep;
}

}  // namespace

// The kernel families register their entries here as they are built; until then a pair without an entry is
// one the planner cannot take in one step.
void pxm_kernel_table_init(pxm_kernel_entry_t* table) {
    set_copy(table[9 * PXM_TABLE_FORMATS + 8]);    // Y216 -> Y210
    set_copy(table[27 * PXM_TABLE_FORMATS + 26]);  // P216 -> P210
    set_copy(table[PXM_STAGE_BANK_START + PXM_BANK_COPY]);
    set_bank_plain(table[PXM_STAGE_BANK_START + PXM_BANK_OVERLAY], &pxm_k_overlay_u8_c);
    set_bank_plain(table[PXM_STAGE_BANK_START + PXM_BANK_OVERLAY + 1], &pxm_k_overlay_u16_c);
    set_bank_plain(table[PXM_STAGE_BANK_START + PXM_BANK_FILL], &pxm_k_fill_u8_c);
    set_bank_plain(table[PXM_STAGE_BANK_START + PXM_BANK_FILL + 1], &pxm_k_fill_u16_c);
    pxm_register_scale(table);
    pxm_register_repack8_c(table);
    pxm_register_repack8_sse41(table);
    pxm_register_repack8_avx2(table);
    pxm_register_repack16_c(table);
    pxm_register_repack16_sse41(table);
    pxm_register_repack16_avx2(table);
    pxm_register_range_c(table);
    pxm_register_range_sse41(table);
    pxm_register_range_avx2(table);
    pxm_register_adjust_c(table);
    pxm_register_adjust_sse41(table);
    pxm_register_hdr_c(table);
    pxm_register_hdr_sse41(table);
    pxm_register_hdr_avx2(table);
    pxm_register_plane_matrix_c(table);
    pxm_register_plane_matrix_sse41(table);
    pxm_register_plane_matrix_avx2(table);
    pxm_register_chroma(table);
    pxm_register_matrix8_c(table);
    pxm_register_matrix8_sse41(table);
    pxm_register_matrix_flt(table);
    pxm_register_xyz_yuv_c(table);
    pxm_register_xyz_yuv_sse41(table);
    pxm_register_xyz_rgb(table);
    pxm_register_rgb_xyz_c(table);
    pxm_register_rgb_xyz_sse41(table);
    pxm_register_rgb_yuv(table);
    pxm_register_float_formats(table);
    pxm_register_matrix8_avx2(table);
}

pxm_kernel_choice_t pxm_choose_kernels(const pxm_kernel_entry_t& e, uint32_t flags, bool allow_nt) {
    if (e.float_only) flags = (flags & ~PXM_SEL_FIX) | PXM_SEL_FLT;
    pxm_kernel_choice_t c{};
    c.scalar = pick(e.c_fix, e.c_flt, e.c_rep, flags)->kernel;
    const pxm_kernel_slot_t* simd = nullptr;
    if (!(flags & PXM_SEL_NO_AVX2)) {
        simd = pick(e.avx2_fix, e.avx2_flt, e.avx2_rep, flags);
        if (!simd->kernel) simd = nullptr;
    }
    if (!simd && !(flags & PXM_SEL_NO_SSE41)) {
        simd = pick(e.sse41_fix, e.sse41_flt, e.sse41_rep, flags);
        if (!simd->kernel) simd = nullptr;
    }
    if (simd && simd->pixels_per_call >= 1) {
        c.simd_plain = simd->kernel;
        c.simd = allow_nt && simd->kernel_nt ? simd->kernel_nt : simd->kernel;
        c.pixels_per_call = simd->pixels_per_call;
    } else {
        c.simd = c.simd_plain = c.scalar;
        c.pixels_per_call = 0;
    }
    return c;
}
