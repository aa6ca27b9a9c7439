#include "dsp/interp/interp_table.h"

#include "dsp/interp/interp_avx2.h"

namespace lib_enc_vvc_common {
namespace {
template <typename T>
void fill_plain(interp_table_t<T>* t) {
    interp_plain_blocks(t);
    interp_plain_bipred(t);
    interp_plain_me_planes(t);
    interp_plain_lines(t);
}
}  // namespace
}  // namespace lib_enc_vvc_common

// The 8-bit build takes its plain kernels' source built for AVX2 where the processor has it.
namespace lib_enc_vvc {
void interp_kernels_init(lib_enc_vvc_common::interp_table_t<uint8_t>* table, const cpu_features_t* cpu, int32_t) {
    lib_enc_vvc_common::fill_plain(table);
    if (cpu_features_has(cpu, CPU_FLAG_AVX2)) lib_enc_vvc_common::interp_vectorised_avx2(table);
}
}  // namespace lib_enc_vvc

namespace lib_enc_vvc_wide {
// The AVX2 forms are written for 10-bit samples, the only depth above 8 that the settings admit.
void interp_kernels_init(lib_enc_vvc_common::interp_table_t<uint16_t>* table, const cpu_features_t* cpu,
                         int32_t bit_depth_minus8) {
    using namespace lib_enc_vvc_common;
    fill_plain(table);
    if (!cpu_features_has(cpu, CPU_FLAG_AVX2) || bit_depth_minus8 == 0) return;
    // 10-bit refinement copies its area without an AVX2 form, so the plain copy stays.
    const bilin_copy_fn<uint16_t> copy = table->bilin_copy;
    *table = interp_kernels_avx2;
    table->bilin_copy = copy;
}
}  // namespace lib_enc_vvc_wide
