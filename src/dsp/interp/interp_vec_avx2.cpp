// Slots 0-26 of the 8-bit table: the plain kernels' own source, built for AVX2 so that the compiler vectorises
// their column loops (integer arithmetic in the same order, so every result equals the plain build's); the
// horizontal and diagonal motion-search planes, where it does poorly, take written forms.
#include "dsp/interp/interp_avx2.h"
#include "dsp/interp/interp_block_plain.h"
#include "dsp/interp/me_planes_plain.h"

namespace lib_enc_vvc_common {

void interp_vectorised_avx2(interp_table_t<uint8_t>* t) {
    fill_family<uint8_t, 8>(t->luma_h, t->luma_vmid, t->luma_v);
    fill_family<uint8_t, 4>(t->chroma_h, t->chroma_vmid, t->chroma_v);
    t->pred_avg = pred_avg<uint8_t>;
    t->bipred_pel_mid = bipred_pel_mid<uint8_t>;
    t->bipred_mid_mid = bipred_mid_mid;
    t->me_hpel_plane_h = me_hpel_plane_h_u8_avx2;
    t->me_hpel_plane_v = hpel_v<uint8_t>;
    t->me_hpel_plane_hv = me_hpel_plane_hv_u8_avx2;
    t->me_qpel_planes_h = me_qpel_planes_h_u8_avx2;
    t->me_qpel_planes_v = qpel_v<uint8_t>;
    t->me_qpel_planes_hv = me_qpel_planes_hv_u8_avx2;
}

}  // namespace lib_enc_vvc_common
