// Sample-level operations of the adaptive loop filter and the cross-component filter behind one table, so the
// 16-bit build can place AVX2 forms in the classification and statistics slots. Sample pointers are untyped: each
// build fills the table with the kernels of its own sample type (uint8_t or uint16_t).
#pragma once

#include <cstdint>

#include "filters/alf_tables.h"
#include "runtime/cpu_features.h"

namespace lib_enc_vvc_common {

// One entry per 4x4 luma block: class 0..24 and transpose index 0..3.
struct alf_class_entry_t {
    uint8_t cls;
    uint8_t transpose;
};
static_assert(sizeof(alf_class_entry_t) == 2);

// Second-order statistics of one luma class over one CTU (one clipping bin).
struct alf_class_stats_t {
    int32_t coeff_count = alf_luma_coeffs;
    int32_t bin_count = 1;
    float* y = nullptr;        // [bins][13]
    float** E = nullptr;       // [bins] -> [bins][13 * 13], row-major, j >= i used
    float D0 = 0.0f;
    uint8_t empty = 1;

    void reset();
};

// Band geometry shared by the kernels: rows are positioned inside their CTB by (picture row) & (CTB height - 1).
using alf_classify_fn = void (*)(alf_class_entry_t* map, const void* in, int32_t in_stride, int32_t width,
                                 int32_t rows, int32_t ctb_size, int32_t bit_depth, int32_t map_stride,
                                 int32_t pic_row);
// Luma: coeffs/clips are [25][13] tables selected per block by the class map. Chroma: one row of 6 for all samples
// and the map is not read. The input is never written.
using alf_filter_fn = void (*)(const alf_class_entry_t* map, const void* in, void* out, int32_t out_stride,
                               int32_t in_stride, const int16_t* coeffs, const uint16_t* clips, int32_t width,
                               int32_t rows, int32_t ctb_height, int32_t bit_depth, int32_t map_stride,
                               int32_t pic_row);
// In place on chroma. pic_row_c is the chroma picture row of the band's first row.
using ccalf_filter_fn = void (*)(const void* luma, void* chroma, int32_t luma_stride, int32_t chroma_stride,
                                 const int16_t* coeffs, int32_t width_c, int32_t rows_c, int32_t ctb_size,
                                 int32_t bit_depth, int32_t pic_row_c, int32_t sub_x, int32_t sub_y);
// The band starts at pic_row; class entries are relative to the band's first block.
using alf_stats_fn = void (*)(int32_t width, int32_t rows, alf_class_stats_t* stats, const alf_class_entry_t* map,
                              int32_t map_stride, const void* src, int32_t src_stride, const void* in,
                              int32_t in_stride, int32_t ctb_size, int32_t pic_row);

struct alf_kernel_table_t {
    alf_classify_fn classify;        // 0
    alf_filter_fn filter_luma;       // 1
    alf_filter_fn filter_chroma;     // 2
    ccalf_filter_fn ccalf_filter;    // 3
    alf_stats_fn accumulate_stats;   // 4
};
static_assert(sizeof(alf_kernel_table_t) == 5 * sizeof(void*));

}  // namespace lib_enc_vvc_common

namespace lib_enc_vvc {
void alf_kernels_init(lib_enc_vvc_common::alf_kernel_table_t* table, const cpu_features_t* features);
}
namespace lib_enc_vvc_wide {
void alf_kernels_init(lib_enc_vvc_common::alf_kernel_table_t* table, const cpu_features_t* features);
}

namespace lib_enc_vvc_common {
// The AVX2 forms, T the sample type; exposed for the tier-equality tests.
template <typename T>
void alf_classify_avx2(alf_class_entry_t* map, const void* in, int32_t in_stride, int32_t width, int32_t rows,
                       int32_t ctb_size, int32_t bit_depth, int32_t map_stride, int32_t pic_row);
template <typename T, bool Luma>
void alf_filter_block_avx2(const alf_class_entry_t* map, const void* in, void* out, int32_t out_stride,
                           int32_t in_stride, const int16_t* coeffs, const uint16_t* clips, int32_t width,
                           int32_t rows, int32_t ctb_height, int32_t bit_depth, int32_t map_stride, int32_t pic_row);
template <typename T>
void alf_accumulate_stats_avx2(int32_t width, int32_t rows, alf_class_stats_t* stats, const alf_class_entry_t* map,
                               int32_t map_stride, const void* src, int32_t src_stride, const void* in,
                               int32_t in_stride, int32_t ctb_size, int32_t pic_row);
}  // namespace lib_enc_vvc_common
