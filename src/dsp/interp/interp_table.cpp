#include "dsp/interp/interp_table.h"

namespace lib_enc_vvc_common {

template <typename T>
void interp_table_set_owner_slots(interp_table_t<T>* t) {
    interp_plain_bipred(t);
    interp_plain_me_planes(t);
}

template void interp_table_set_owner_slots<uint8_t>(interp_table_t<uint8_t>*);
template void interp_table_set_owner_slots<uint16_t>(interp_table_t<uint16_t>*);

namespace {
template <typename T>
void fill_plain(interp_table_t<T>* t) {
    interp_plain_blocks(t);
    interp_plain_lines(t);
}
}  // namespace

}  // namespace lib_enc_vvc_common

// Only plain kernels exist so far; the instruction-set forms will replace entries after them.
namespace lib_enc_vvc {
void interp_table_init(lib_enc_vvc_common::interp_table_t<uint8_t>* table, const cpu_features_t*, int32_t) {
    lib_enc_vvc_common::fill_plain(table);
}
}  // namespace lib_enc_vvc

namespace lib_enc_vvc_wide {
void interp_table_init(lib_enc_vvc_common::interp_table_t<uint16_t>* table, const cpu_features_t*, int32_t) {
    lib_enc_vvc_common::fill_plain(table);
}
}  // namespace lib_enc_vvc_wide
