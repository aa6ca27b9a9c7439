#include "filters/sao_kernels.h"

namespace lib_enc_vvc_common {

namespace {
inline int sign_of(int v) { return (v > 0) - (v < 0); }
}  // namespace

template <typename T>
void sao_diff_block(int16_t* dst, const void* rec_v, const void* src_v, int32_t rec_stride, int32_t src_stride,
                    int32_t width, int32_t height) {
    const T* rec = static_cast<const T*>(rec_v);
    const T* src = static_cast<const T*>(src_v);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dst[y * sao_block_pitch + x] = int16_t(int(src[intptr_t(y) * src_stride + x]) - int(rec[intptr_t(y) * rec_stride + x]));
}

template <typename T>
void sao_edge_class(int8_t* map, const void* p_v, intptr_t off_a, intptr_t off_b, int32_t stride, int32_t width,
                    int32_t height) {
    const T* p = static_cast<const T*>(p_v);
    for (int y = 0; y < height; ++y) {
        const T* row = p + intptr_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int c = row[x];
            map[y * sao_block_pitch + x] = int8_t(sign_of(c - row[x + off_a]) + sign_of(c - row[x + off_b]));
        }
    }
}

void sao_class_stats(const int8_t* map, const int16_t* diff, int32_t width, int32_t height, uint16_t counts[4],
                     int32_t sums[4]) {
    uint16_t n[5] = {};
    int32_t s[5] = {};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int k = map[y * sao_block_pitch + x] + 2;
            ++n[k];
            s[k] += diff[y * sao_block_pitch + x];
        }
    const int out[4] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        counts[i] = n[out[i]];
        sums[i] = s[out[i]];
    }
}

template <typename T>
void sao_kernels_init(sao_kernel_table_t* table, const cpu_features_t* cpu) {
    table->diff_block = sao_diff_block<T>;
    table->edge_class = sao_edge_class<T>;
    table->class_stats = sao_class_stats;
    if (!cpu_features_has(cpu, CPU_FLAG_AVX2)) return;
    table->class_stats = sao_class_stats_avx2;
    table->edge_class = sao_edge_class_avx2<T>;
}

template void sao_kernels_init<uint8_t>(sao_kernel_table_t*, const cpu_features_t*);
template void sao_kernels_init<uint16_t>(sao_kernel_table_t*, const cpu_features_t*);
template void sao_diff_block<uint8_t>(int16_t*, const void*, const void*, int32_t, int32_t, int32_t, int32_t);
template void sao_diff_block<uint16_t>(int16_t*, const void*, const void*, int32_t, int32_t, int32_t, int32_t);
template void sao_edge_class<uint8_t>(int8_t*, const void*, intptr_t, intptr_t, int32_t, int32_t, int32_t);
template void sao_edge_class<uint16_t>(int8_t*, const void*, intptr_t, intptr_t, int32_t, int32_t, int32_t);

}  // namespace lib_enc_vvc_common
