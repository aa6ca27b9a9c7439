#include "dsp/interp/interp_table.h"

#include "dsp/interp/interp_avx2.h"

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

// The 8-bit build takes its plain kernels' source built for AVX2 where the processor has it.
namespace lib_enc_vvc {
void interp_table_init(lib_enc_vvc_common::interp_table_t<uint8_t>* table, const cpu_features_t* cpu, int32_t) {
    lib_enc_vvc_common::fill_plain(table);
    if (cpu_features_has(cpu, CPU_FLAG_AVX2)) lib_enc_vvc_common::interp_vectorised_avx2(table);
}
}  // namespace lib_enc_vvc

namespace lib_enc_vvc_wide {
// The AVX2 forms are written for 10-bit samples, the only depth above 8 that the settings admit.
void interp_table_init(lib_enc_vvc_common::interp_table_t<uint16_t>* table, const cpu_features_t* cpu,
                       int32_t bit_depth_minus8) {
    using namespace lib_enc_vvc_common;
    fill_plain(table);
    if (!cpu_features_has(cpu, CPU_FLAG_AVX2) || bit_depth_minus8 == 0) return;
    // Slot 27 keeps the owner's copy (10-bit refinement copies its area without it), slot 30 stays null.
    void** slots = reinterpret_cast<void**>(table);
    for (int s = 0; s < interp_table_slots; ++s)
        if (s != 27 && s != 30) slots[s] = *interp_table_slot(&interp_kernels_avx2, s);
}
}  // namespace lib_enc_vvc_wide
