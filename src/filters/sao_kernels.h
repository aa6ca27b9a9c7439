// Block kernels of the SAO encoder: source-minus-input differences, edge-class maps and per-category sums. The
// class map and the difference block have a fixed pitch of 128 entries.
#pragma once

#include <cstdint>

#include "runtime/cpu_features.h"

namespace lib_enc_vvc_common {

constexpr int sao_block_pitch = 128;

// Samples are u8 or u16 by the build.
using sao_diff_fn = void (*)(int16_t* dst, const void* rec, const void* src, int32_t rec_stride, int32_t src_stride,
                             int32_t width, int32_t height);
using sao_edge_class_fn = void (*)(int8_t* map, const void* p, intptr_t off_a, intptr_t off_b, int32_t stride,
                                   int32_t width, int32_t height);
using sao_class_stats_fn = void (*)(const int8_t* map, const int16_t* diff, int32_t width, int32_t height,
                                    uint16_t counts[4], int32_t sums[4]);

struct sao_kernel_table_t {
    sao_diff_fn diff_block;
    sao_edge_class_fn edge_class;
    sao_class_stats_fn class_stats;
};
static_assert(sizeof(sao_kernel_table_t) == 24);

template <typename T>
void sao_kernels_init(sao_kernel_table_t* table, const cpu_features_t* cpu);

template <typename T>
void sao_diff_block(int16_t* dst, const void* rec, const void* src, int32_t rec_stride, int32_t src_stride,
                    int32_t width, int32_t height);
template <typename T>
void sao_edge_class(int8_t* map, const void* p, intptr_t off_a, intptr_t off_b, int32_t stride, int32_t width,
                    int32_t height);
void sao_class_stats(const int8_t* map, const int16_t* diff, int32_t width, int32_t height, uint16_t counts[4],
                     int32_t sums[4]);

template <typename T>
void sao_edge_class_avx2(int8_t* map, const void* p, intptr_t off_a, intptr_t off_b, int32_t stride, int32_t width,
                         int32_t height);
void sao_class_stats_avx2(const int8_t* map, const int16_t* diff, int32_t width, int32_t height, uint16_t counts[4],
                          int32_t sums[4]);

}  // namespace lib_enc_vvc_common
