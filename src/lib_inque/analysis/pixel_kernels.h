// The input queue's table of small pixel kernels. Every analysis body and the queue's own pixel work reach samples
// only through it, so results never depend on the processor: a faster routine replaces a slot only where it returns
// exactly what the slot's reference kernel returns.
//
// One template serves both sample builds: S is uint8_t in the 8-bit build and uint16_t (10-bit values) in the wide
// build. The downscaled analysis layers hold 8-bit samples in both builds; those slots take uint8_t whatever S is.
#pragma once

#include <cstdint>

#include "runtime/cpu_features.h"

namespace inque {

template <typename S>
struct basic_pixel_kernels_t {
    using sample_t = S;

    void (*fill_u8)(uint8_t* dst, int32_t value, int32_t count);
    void (*downscale2_u8)(uint8_t* dst, int32_t width, int32_t height, int32_t dst_stride, const uint8_t* src,
                          int32_t src_stride);
    void (*load16x16_u8)(uint8_t* dst, const uint8_t* src, int32_t src_stride);
    uint32_t (*mad4x4_u8)(const uint8_t* block);
    uint32_t (*sad16x16_u8)(const uint8_t* a, const uint8_t* b, int32_t b_stride);
    uint32_t (*sad16x16_dc_u8)(const uint8_t* a, const uint8_t* b, int32_t b_stride);
    uint32_t (*bin_u8)(int16_t* dst, const uint8_t* src, int32_t count, int32_t max_bin);
    void (*downscale2_to_u8)(uint8_t* dst, int32_t width, int32_t height, int32_t dst_stride, const S* src,
                             int32_t src_stride);
    uint32_t (*sad8x8)(const S* a, const S* b, int32_t b_stride);
    uint32_t (*sad16x16)(const S* a, const S* b, int32_t b_stride);
    uint32_t (*sad16x16_dc)(const S* a, const S* b, int32_t b_stride);
    void (*hadamard_counts16x16)(const S* a, const S* b, uint16_t* counters, int32_t shift);
    void (*hadamard_counts8x8)(const S* a, const S* b, uint16_t* counters, int32_t shift);
    void (*dc_pred8x8)(S* dst, const S* top, const S* left);
    void (*fill)(S* dst, int32_t value, int32_t count);
    void (*load8x8)(S* dst, const S* src, int32_t src_stride);
    void (*load16x16)(S* dst, const S* src, int32_t src_stride);
    int32_t (*smooth_rows)(S* dst, const S* src, int32_t width, int32_t stride);
    void (*angular_search8x8)(const S* block, const S* top, const S* left, int16_t* offsets, uint16_t* costs);
    uint32_t (*bi_avg_sad16x16)(S* dst, const S* source, const S* p0, const S* p1, int32_t stride);
    uint32_t (*sse16x16_u8)(const uint8_t* a, const uint8_t* b, int32_t b_stride);
    uint32_t (*sse16x16_u16)(const uint16_t* a, const uint16_t* b, int32_t b_stride);
    uint32_t (*sse8x8)(const S* a, const S* b, int32_t b_stride);
    uint32_t (*sse16x16)(const S* a, const S* b, int32_t b_stride);
    uint32_t (*var8xn)(const S* block, int32_t rows);
    uint32_t (*var16xn)(const S* block, int32_t rows);
    uint32_t (*tf_error8xn)(const S* a, const S* b, int32_t rows);
    uint32_t (*tf_error16xn)(const S* a, const S* b, int32_t rows);
    void (*tf_blend8xn)(S* dst, int32_t dst_stride, const S* centre, int32_t rows, int32_t count,
                        const S* const* references, const int32_t* weights, const int32_t* divisors);
    void (*tf_blend16xn)(S* dst, int32_t dst_stride, const S* centre, int32_t rows, int32_t count,
                         const S* const* references, const int32_t* weights, const int32_t* divisors);
    void (*tf_interp8xn)(S* dst, const S* src, int32_t src_stride, int32_t rows, const int16_t* h_taps,
                         const int16_t* v_taps);
    void (*tf_interp16xn)(S* dst, const S* src, int32_t src_stride, int32_t rows, const int16_t* h_taps,
                          const int16_t* v_taps);

};

static_assert(sizeof(basic_pixel_kernels_t<uint8_t>) == 32 * sizeof(void*));
static_assert(sizeof(basic_pixel_kernels_t<uint16_t>) == 32 * sizeof(void*));
static_assert(__builtin_offsetof(basic_pixel_kernels_t<uint8_t>, tf_interp16xn) == 31 * sizeof(void*));

// Reference kernels in every slot first, then the routines of every tier whose bit the (cpu_opt-masked) word
// carries.
template <typename S>
void pixel_kernels_init(basic_pixel_kernels_t<S>* table, const cpu_features_t* features);
extern template void pixel_kernels_init<uint8_t>(basic_pixel_kernels_t<uint8_t>*, const cpu_features_t*);
extern template void pixel_kernels_init<uint16_t>(basic_pixel_kernels_t<uint16_t>*, const cpu_features_t*);

using pixel_kernels_t = basic_pixel_kernels_t<uint8_t>;

// Number of slots; tests and the tier tester walk the table as an array of this many pointers.
constexpr int pixel_kernel_slots = 32;

}  // namespace inque

namespace inque_wide {
using pixel_kernels_t = inque::basic_pixel_kernels_t<uint16_t>;
}  // namespace inque_wide
