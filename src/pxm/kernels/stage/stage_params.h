// Parameter records of the pixel-stage kernels (range map, brightness, sharpening, overlay, fill), shared by
// the stage builders that fill them and the kernels that read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/pxm_records.h"

struct pxm_range_params_t {
    uint16_t in_lo;   // source black
    uint16_t out_lo;  // destination black
    uint16_t clamp_lo;
    uint16_t clamp_hi;
    uint16_t mul;
    uint32_t rounding;  // 2^(shift-1), 0 for shift 0
    uint16_t shift;
    int32_t add;  // (out_lo << shift) - in_lo * mul + rounding
    float scale;
};
static_assert(sizeof(pxm_range_params_t) == 28);
static_assert(offsetof(pxm_range_params_t, rounding) == 12 && offsetof(pxm_range_params_t, add) == 20);

struct alignas(32) pxm_range_fix_block_t {
    uint16_t in_lo[16];
    uint16_t out_lo[16];
    uint16_t clamp_lo[16];
    uint16_t clamp_hi[16];
    uint16_t mul[16];
    uint16_t rounding[16];
    uint64_t shift[2];  // shift count, then zero
    int32_t add[8];
};
static_assert(sizeof(pxm_range_fix_block_t) == 256 && offsetof(pxm_range_fix_block_t, add) == 208);

struct alignas(32) pxm_range_flt_block_t {
    uint16_t clamp_lo[16];
    uint16_t clamp_hi[16];
    float scale[8];
    float offset[8];  // out_lo - in_lo * scale
};
static_assert(sizeof(pxm_range_flt_block_t) == 128);

struct pxm_brightness_params_t {
    int16_t offset;
    uint8_t plane;
    uint16_t max;
};
static_assert(sizeof(pxm_brightness_params_t) == 6);

struct pxm_sharpen_params_t {
    int16_t strength;
    int32_t shift;
    uint8_t row_index;
    uint16_t max;
};
static_assert(sizeof(pxm_sharpen_params_t) == 12);

struct alignas(32) pxm_sharpen_block_t {
    int32_t strength[4];
    uint16_t high_mask[8];  // -(2^depth): the bits above a sample
    const pxm_sharpen_params_t* params;
};

struct pxm_overlay_params_t {
    const pxm_overlay_config_s* overlays;
    uint8_t depth;
    uint8_t is_luma;
    uint8_t is_alpha;
    int32_t row;  // plane row being produced, written by the stage before every call
    uint8_t h_factor;
    uint8_t v_factor;
};

struct pxm_fill_params_t {
    uint16_t value;
};

// Horizontal scaler: per phase 8 taps and the window start of the phase inside its period.
struct pxm_hscale_params_t {
    const int16_t* coefficients;  // den rows of 8
    const int32_t* window_offsets;
    uint32_t shift;
    uint32_t rounding;
    int32_t num;  // source samples per period
    int32_t den;  // outputs (phases) per period
    int32_t taps;
    int32_t phase;
    int32_t clamp_lo;
    int32_t clamp_hi;
    uint8_t* edge_buffer;
};

// Vertical scaler: one record per phase.
struct pxm_vscale_phase_t {
    int16_t coefficients[8];  // tap 0 = topmost window row
    uint32_t rounding;
    uint32_t shift;
    int32_t taps;
    int32_t clamp_lo;
    int32_t clamp_hi;
};

void pxm_k_overlay_u8_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_overlay_u16_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_fill_u8_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_fill_u16_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_hscale_d8_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_hscale_d15_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_vscale_d8_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_vscale_d15_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
