// Plain block interpolation, averaging and bi-prediction kernels (slots 0-20).
#include "dsp/interp/interp_block_plain.h"

namespace lib_enc_vvc_common {

template <typename T>
void interp_plain_blocks(interp_table_t<T>* t) {
    fill_family<T, 8>(t->luma_h, t->luma_vmid, t->luma_v);
    fill_family<T, 4>(t->chroma_h, t->chroma_vmid, t->chroma_v);
}

template <typename T>
void interp_plain_bipred(interp_table_t<T>* t) {
    t->pred_avg = pred_avg<T>;
    t->bipred_pel_mid = bipred_pel_mid<T>;
    t->bipred_mid_mid = bipred_mid_mid;
}

template void interp_plain_blocks<uint8_t>(interp_table_t<uint8_t>*);
template void interp_plain_blocks<uint16_t>(interp_table_t<uint16_t>*);
template void interp_plain_bipred<uint8_t>(interp_table_t<uint8_t>*);
template void interp_plain_bipred<uint16_t>(interp_table_t<uint16_t>*);

}  // namespace lib_enc_vvc_common
