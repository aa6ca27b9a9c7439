// 8-tap scaling kernels of stage-bank entries 36 to 44: the vector blocks the SIMD forms read, the row driver with
// its edge buffer that the horizontal forms share, and every form's name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/stage_params.h"

// Horizontal SIMD block. L outputs (a multiple of the lane count, 16 for 8-bit rows, 8 above) make a super-period
// that restarts at first_phase, source_step samples on.
struct alignas(32) pxm_hscale_simd_t {
    uint8_t rounding[32];  // 16 x u16 (8-bit rows) or 8 x u32
    uint32_t shift;
    int64_t source_step;
    int64_t super_period;
    int64_t taps;
    int64_t first_phase;
    alignas(32) uint8_t clamp_lo[32];  // 32 x u8 or 16 x u16
    uint8_t clamp_hi[32];
    const void* coefficients_a;     // L rows of 8, output order; i8 for 8-bit rows, i16 above
    const int32_t* source_offsets;  // window start of each output of a super-period
    const void* coefficients_b;     // the same rows in the 256-bit bodies' lane order
    pxm_hscale_params_t* params;
    // 8-bit rows: per 16 outputs, four 32-byte shuffles that cut the lane-order window pairs out of two 16-byte
    // loads at the first window of each pair; null when some pair lies too far apart or the starts go back.
    const uint8_t* window_masks;
};
static_assert(offsetof(pxm_hscale_simd_t, source_step) == 40 && offsetof(pxm_hscale_simd_t, clamp_lo) == 96 &&
              offsetof(pxm_hscale_simd_t, coefficients_a) == 160);

// Vertical SIMD block, one per phase.
struct alignas(32) pxm_vscale_simd_phase_t {
    int16_t coefficient_vectors[8][16];  // 8-bit rows: tap t in every lane; above: the pair (2k, 2k+1) in vector k
    uint8_t rounding[32];
    uint32_t shift[8];
    uint8_t clamp_lo[32];
    uint8_t clamp_hi[32];
};
static_assert(sizeof(pxm_vscale_simd_phase_t) == 384 && offsetof(pxm_vscale_simd_phase_t, shift) == 288);

// The lane order of the 256-bit bodies.
constexpr uint8_t pxm_scale_t16[16] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};
constexpr uint8_t pxm_scale_t8[8] = {0, 4, 1, 5, 2, 6, 3, 7};

// Outputs before the SIMD part: every output whose window starts before the row.
inline int32_t pxm_hscale_head(int32_t num, int32_t den, int32_t first_offset) {
    return (num - den * first_offset - 1) / num;
}
// Super-period of a horizontal stage: lcm(lanes, den).
int64_t pxm_hscale_super_period(int32_t den, bool deep);
// Samples the driver's edge buffer holds for a stage of this geometry, for its widest granule.
uint32_t pxm_hscale_edge_samples(int32_t num, int32_t den);
// Bytes of the tables behind a SIMD block of L outputs.
uint64_t pxm_hscale_simd_table_bytes(int64_t L, bool deep);
// Fills a SIMD block and its tables (laid out in `tables`) from the compact block.
void pxm_hscale_simd_fill(pxm_hscale_simd_t* block, uint8_t* tables, pxm_hscale_params_t* params, int32_t depth);
void pxm_vscale_simd_fill(pxm_vscale_simd_phase_t* block, const pxm_vscale_phase_t& phase, int32_t depth);

void pxm_register_scale_c(pxm_kernel_table_t* table);
void pxm_register_scale_sse41(pxm_kernel_table_t* table);
void pxm_register_scale_avx2(pxm_kernel_table_t* table);

#define PXM_SCALE_KERNEL(name) \
    void name(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);

#define PXM_SCALE_KERNELS(X, level) \
    X(pxm_k_vscale_d8_##level)      \
    X(pxm_k_vscale_d15_##level)     \
    X(pxm_k_vscale_d16_##level)     \
    X(pxm_k_vscale_d8_##level##_nt) \
    X(pxm_k_vscale_d15_##level##_nt) \
    X(pxm_k_vscale_d16_##level##_nt) \
    X(pxm_k_hscale_d8_##level)      \
    X(pxm_k_hscale_d15_##level)     \
    X(pxm_k_hscale_d16_##level)     \
    X(pxm_k_hscale2_d8_##level)     \
    X(pxm_k_hscale2_d15_##level)    \
    X(pxm_k_hscale2_d16_##level)

PXM_SCALE_KERNELS(PXM_SCALE_KERNEL, sse41)
PXM_SCALE_KERNELS(PXM_SCALE_KERNEL, avx2)
PXM_SCALE_KERNEL(pxm_k_hscale_d16_c)
PXM_SCALE_KERNEL(pxm_k_hscale2_d8_c)
PXM_SCALE_KERNEL(pxm_k_hscale2_d15_c)
