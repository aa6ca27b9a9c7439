/*
 * Fills the kernel table in tiers: plain kernels unconditionally, then SSE4.1 and AVX2 forms as
 * the processor word allows. Stages later read the entries through pxm_choose_kernels, which falls
 * from an empty AVX2 slot to SSE4.1 and from there to the scalar kernel, so a family may skip a
 * tier. Nothing here clears the table first: it has to arrive zeroed, as a global does, because a
 * null pointer is what marks an empty slot.
 */
#include "pxm/kernels/kernel_init.h"

#include "pxm/kernels/matrix/matrix8.h"
#include "pxm/kernels/matrix/matrix_flt.h"
#include "pxm/kernels/matrix/rgb_yuv_kernels.h"
#include "pxm/kernels/repack/float_formats.h"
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

namespace {

// Format indexes of the two pairs stored alike.
constexpr uint32_t Y210 = 8, Y216 = 9, P210 = 26, P216 = 27;

void plain_bank(pxm_kernel_entry_t& e, pxm_k_bank_fn k) {
    e.c_rep = {pxm_erase(k), nullptr, 1};
    e.has_kernel = 1;
}

// Having pxm_k_copy in c_rep is also the mark that pxm_conversion_is_copy looks for.
void plain_copy(pxm_kernel_entry_t& e) {
    e.c_rep = {pxm_erase(&pxm_k_copy), nullptr, 1};
    e.has_kernel = 1;
}

}  // namespace

// A pair without an entry is one the planner cannot take in one step.
void pxm_kernels_init(pxm_kernel_table_t* t, const cpu_features_t* cpu) {
    // The source index comes first: this is Y216 to Y210, entry 9 * 115 + 8 = 1043 of the whole
    // table.
    plain_copy(t->conversion[Y216][Y210]);
    plain_copy(t->conversion[P216][P210]);
    plain_copy(t->bank[PXM_BANK_COPY]);
    // The 8-bit form sits at the base position and the 16-bit form one above it: 53 and 54 for the
    // overlay, 55 and 56 for the fill.
    plain_bank(t->bank[PXM_BANK_OVERLAY], &pxm_k_overlay_u8_c);
    plain_bank(t->bank[PXM_BANK_OVERLAY + 1], &pxm_k_overlay_u16_c);
    plain_bank(t->bank[PXM_BANK_FILL], &pxm_k_fill_u8_c);
    plain_bank(t->bank[PXM_BANK_FILL + 1], &pxm_k_fill_u16_c);
    pxm_register_scale_c(t);
    pxm_register_repack8_c(t);
    pxm_register_repack16_c(t);
    pxm_register_range_c(t);
    pxm_register_adjust_c(t);
    pxm_register_hdr_c(t);
    pxm_register_plane_matrix_c(t);
    pxm_register_chroma_c(t);
    pxm_register_matrix8_c(t);
    pxm_register_matrix_flt_c(t);
    pxm_register_xyz_yuv_c(t);
    pxm_register_xyz_rgb_c(t);
    pxm_register_rgb_xyz_c(t);
    pxm_register_float_formats_c(t);

    if (cpu_features_has(cpu, CPU_FLAG_SSE41)) {
        pxm_register_scale_sse41(t);
        pxm_register_repack8_sse41(t);
        pxm_register_repack16_sse41(t);
        pxm_register_range_sse41(t);
        pxm_register_adjust_sse41(t);
        pxm_register_hdr_sse41(t);
        pxm_register_plane_matrix_sse41(t);
        pxm_register_chroma_sse41(t);
        pxm_register_matrix8_sse41(t);
        pxm_register_matrix_flt_sse41(t);
        pxm_register_xyz_yuv_sse41(t);
        pxm_register_xyz_rgb_sse41(t);
        pxm_register_rgb_xyz_sse41(t);
        pxm_register_rgb_yuv_sse41(t);
        pxm_register_float_formats_sse41(t);
    }

    if (!cpu_features_has(cpu, CPU_FLAG_AVX2)) return;
    // One byte per call makes the tail width % 1 = 0, so the AVX2 copy takes whole rows. c_rep
    // stays pxm_k_copy, which keeps the copy mark intact.
    for (pxm_kernel_entry_t* e : {&t->conversion[Y216][Y210], &t->conversion[P216][P210], &t->bank[PXM_BANK_COPY]})
        e->avx2_rep = {pxm_erase(&pxm_k_copy_avx2), nullptr, 1};
    pxm_register_scale_avx2(t);
    pxm_register_repack8_avx2(t);
    pxm_register_repack16_avx2(t);
    pxm_register_range_avx2(t);
    pxm_register_hdr_avx2(t);
    pxm_register_plane_matrix_avx2(t);
    pxm_register_chroma_avx2(t);
    pxm_register_matrix8_avx2(t);
    pxm_register_matrix_flt_avx2(t);
}
