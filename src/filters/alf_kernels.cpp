/*
 * Clears the per-class statistics and fills the kernel table for 8-bit or 16-bit samples. Both
 * init functions first install the plain kernels in all slots, then replace four of them when the
 * CPU has AVX2, so callers use the table without checking CPU features.
 */
#include "filters/alf_kernels.h"

#include <cstring>

#include "filters/alf_kernels_plain.h"

namespace lib_enc_vvc_common {

// y and E must already point at storage of the size given by the counts. Setting empty lets the
// filter choice skip a class that received no samples.
void alf_class_stats_t::reset() {
    for (int32_t b = 0; b < bin_count; ++b) {
        std::memset(y + b * coeff_count, 0, sizeof(float) * coeff_count);
        std::memset(E[b], 0, sizeof(float) * bin_count * coeff_count * coeff_count);
    }
    D0 = 0.0f;
    empty = 1;
}

namespace {

template <typename T>
void fill_plain(alf_kernel_table_t* t) {
    t->classify = alf_plain::alf_classify<T>;
    t->filter_luma = alf_plain::alf_filter_block<T, true>;
    t->filter_chroma = alf_plain::alf_filter_block<T, false>;
    // This slot keeps the plain form on every CPU, as neither init function replaces it.
    t->ccalf_filter = alf_plain::ccalf_filter_block<T>;
    t->accumulate_stats = alf_plain::alf_accumulate_stats<T>;
}

}  // namespace
}  // namespace lib_enc_vvc_common

namespace lib_enc_vvc {
void alf_kernels_init(lib_enc_vvc_common::alf_kernel_table_t* table, const cpu_features_t* features) {
    lib_enc_vvc_common::fill_plain<uint8_t>(table);
    if (!cpu_features_has(features, CPU_FLAG_AVX2)) return;
    table->classify = lib_enc_vvc_common::alf_classify_avx2<uint8_t>;
    table->accumulate_stats = lib_enc_vvc_common::alf_accumulate_stats_avx2<uint8_t>;
    table->filter_luma = lib_enc_vvc_common::alf_filter_block_avx2<uint8_t, true>;
    table->filter_chroma = lib_enc_vvc_common::alf_filter_block_avx2<uint8_t, false>;
}
}  // namespace lib_enc_vvc

namespace lib_enc_vvc_wide {
void alf_kernels_init(lib_enc_vvc_common::alf_kernel_table_t* table, const cpu_features_t* features) {
    // The table must match the sample type of the planes, since kernels receive untyped pointers.
    lib_enc_vvc_common::fill_plain<uint16_t>(table);
    if (!cpu_features_has(features, CPU_FLAG_AVX2)) return;
    table->classify = lib_enc_vvc_common::alf_classify_avx2<uint16_t>;
    table->accumulate_stats = lib_enc_vvc_common::alf_accumulate_stats_avx2<uint16_t>;
    table->filter_luma = lib_enc_vvc_common::alf_filter_block_avx2<uint16_t, true>;
    table->filter_chroma = lib_enc_vvc_common::alf_filter_block_avx2<uint16_t, false>;
}
}  // namespace lib_enc_vvc_wide
