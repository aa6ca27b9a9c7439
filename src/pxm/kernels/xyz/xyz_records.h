// Records of the linear-light XYZ conversions, as the engine builds them per conversion stage and the scalar
// kernels read them. The matrices are fixed (BT.709 primaries, D65 white); the tables belong to the converter
// instance and outlive every record that points into them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/matrix/colour_records.h"

// Linear BT.709 RGB to XYZ and back, row-major.
inline constexpr float kPxmRgbToXyz[9] = {0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f,
                                          0.0721750f, 0.0193339f, 0.1191920f, 0.9503041f};
inline constexpr float kPxmXyzToRgb[9] = {3.2404542f,  -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                          0.0415560f,  0.0556434f,  -0.2040259f, 1.0572252f};

struct pxm_rgb_to_xyz_record_t {
    const float* decode_lut;  // R'G'B' code to linear light
    float m[9];
    uint32_t code_limit;  // 2^depth - 1: deep sources read no decode entry past it
    const uint16_t* decode_lut16;
    uint16_t m16[9];  // fixed-point rows, each row scaled by 2^s(row)
    const float* encode_lut;  // linear light to X'Y'Z' code
    const uint16_t* encode_lut16;
    uint32_t row_shift[3];  // S - s(row), aligning the rows
    uint32_t encode_limit;  // 2^S - 1
};
static_assert(sizeof(pxm_rgb_to_xyz_record_t) == 112);
static_assert(offsetof(pxm_rgb_to_xyz_record_t, code_limit) == 44 &&
              offsetof(pxm_rgb_to_xyz_record_t, decode_lut16) == 48 &&
              offsetof(pxm_rgb_to_xyz_record_t, m16) == 56 &&
              offsetof(pxm_rgb_to_xyz_record_t, encode_lut) == 80 &&
              offsetof(pxm_rgb_to_xyz_record_t, row_shift) == 96 &&
              offsetof(pxm_rgb_to_xyz_record_t, encode_limit) == 108);

// The fixed-point RGB -> XYZ matrix: each row scaled by its own 2^k (X 15, Y and Z 14) so that its largest
// result fits 16 bits, then shifted left to the common scale 2^15.
inline constexpr uint16_t kPxmRgbToXyzFixed[9] = {13515, 11717, 5913, 3484, 11717, 1183, 317, 1953, 15570};
inline constexpr uint32_t kPxmRgbToXyzRowShift[3] = {0, 1, 1};
inline constexpr uint32_t kPxmRgbToXyzScaleBits = 15;

// The replicated RGB -> XYZ blocks of the 128-bit kernels: vector 3 * row + column holds m[row][column].
struct alignas(16) pxm_rgb_to_xyz_flt_params_t {
    float m[9][4];
    const float* decode_lut;
    const float* encode_lut;
    uint32_t code_limit[4];
};
static_assert(sizeof(pxm_rgb_to_xyz_flt_params_t) == 176);
static_assert(offsetof(pxm_rgb_to_xyz_flt_params_t, decode_lut) == 144 &&
              offsetof(pxm_rgb_to_xyz_flt_params_t, encode_lut) == 152 &&
              offsetof(pxm_rgb_to_xyz_flt_params_t, code_limit) == 160);

struct alignas(16) pxm_rgb_to_xyz_fix_params_t {
    uint16_t m[9][8];
    const uint16_t* decode_lut16;
    const uint16_t* encode_lut16;
    uint8_t zero[16];
    uint16_t limit_complement[8];  // ~(2^S - 1) in 16 bits
    uint32_t row_shift[3];
    uint32_t pad;
};
static_assert(sizeof(pxm_rgb_to_xyz_fix_params_t) == 208);
static_assert(offsetof(pxm_rgb_to_xyz_fix_params_t, decode_lut16) == 144 &&
              offsetof(pxm_rgb_to_xyz_fix_params_t, encode_lut16) == 152 &&
              offsetof(pxm_rgb_to_xyz_fix_params_t, limit_complement) == 176 &&
              offsetof(pxm_rgb_to_xyz_fix_params_t, row_shift) == 192);

// The blocks of a stage's record (zeroed first).
void pxm_rgb_to_xyz_flt_params_fill(pxm_rgb_to_xyz_flt_params_t* b, const pxm_rgb_to_xyz_record_t& r);
void pxm_rgb_to_xyz_fix_params_fill(pxm_rgb_to_xyz_fix_params_t* b, const pxm_rgb_to_xyz_record_t& r);

struct pxm_xyz_to_rgb_record_t {
    const float* encode_lut;  // linear light (65535 scale) to R'G'B' code
    float m[9];
    float white;  // upper code bound of the target
    const float* decode_lut;  // X'Y'Z' code to linear light, 65535 scale
};
static_assert(sizeof(pxm_xyz_to_rgb_record_t) == 56);
static_assert(offsetof(pxm_xyz_to_rgb_record_t, white) == 44 && offsetof(pxm_xyz_to_rgb_record_t, decode_lut) == 48);

struct pxm_xyz_to_yuv_record_t {
    const float* encode_lut;
    float m[9];
    float full_scale;  // 2^depth - 1: the largest code the decode table was built for
    const float* decode_lut;
    pxm_rgb_yuv_params_t rgb;
};
static_assert(sizeof(pxm_xyz_to_yuv_record_t) == 152);
static_assert(offsetof(pxm_xyz_to_yuv_record_t, full_scale) == 44 &&
              offsetof(pxm_xyz_to_yuv_record_t, decode_lut) == 48 && offsetof(pxm_xyz_to_yuv_record_t, rgb) == 56);

struct pxm_yuv_to_xyz_record_t {
    pxm_yuv_rgb_params_t yuv;  // clamped to full-range RGB, [0, 2^depth - 1]
    pxm_rgb_to_xyz_record_t xyz;
    float rgb_scale;  // R'G'B' code to the 65535 scale of the decode table
};
static_assert(sizeof(pxm_yuv_to_xyz_record_t) == 200);
static_assert(offsetof(pxm_yuv_to_xyz_record_t, xyz) == 80 && offsetof(pxm_yuv_to_xyz_record_t, rgb_scale) == 192);
