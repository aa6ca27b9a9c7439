// XYZ -> Y'CbCr 4:4:4 per pixel and per row, one source for the scalar kernels and the row tails of the vector
// forms. Every product and sum is one single-precision operation in the written order (no contraction), and
// float -> int rounds to nearest, ties to even, as the vector conversions do.
#pragma once

#include <cstdint>
#include <cstring>

#include "pxm/kernels/float_convert.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/xyz/xyz_records.h"

namespace {

struct rgb_lin {
    float r, g, b;
};

// A code past the decode table's depth (only a 16-bit container can hold one) reads the table's last entry
// rather than whatever an earlier, deeper conversion left beyond it.
inline uint32_t xyz_code(uint32_t v, uint32_t top) { return v < top ? v : top; }

inline uint32_t encode_index(float v) {
    const int32_t i = round_even(v);  // overflow gives INT_MIN, which the clamp takes to 0 like the vector pack
    return uint32_t(i < 0 ? 0 : i > 65535 ? 65535 : i);
}

// X'Y'Z' codes to R'G'B' from the encode table: values 0..1 in float stages, 0..255 in fixed-point ones.
inline rgb_lin xyz_to_rgb_encoded(const pxm_xyz_to_yuv_record_t& p, uint32_t cx, uint32_t cy, uint32_t cz) {
    const uint32_t top = uint32_t(p.full_scale);
    const float x = p.decode_lut[xyz_code(cx, top)], y = p.decode_lut[xyz_code(cy, top)],
                z = p.decode_lut[xyz_code(cz, top)];
    const float* m = p.m;
    const float r = (m[0] * x + m[1] * y) + m[2] * z;
    const float g = (m[3] * x + m[4] * y) + m[5] * z;
    const float b = (m[6] * x + m[7] * y) + m[8] * z;
    return {p.encode_lut[encode_index(r)], p.encode_lut[encode_index(g)], p.encode_lut[encode_index(b)]};
}

struct xyz_yuvf {
    float y, cb, cr;  // Y' in 0..1, chroma centred on 0
};
inline xyz_yuvf xyz_yuv_of(const pxm_rgb_yuv_params_t& p, const rgb_lin& c) {
    const float y = (p.k_y_g * c.g + p.k_y_r * c.r) + p.k_y_b * c.b;
    return {y, (c.b - y) * p.k_cb, (c.r - y) * p.k_cr};
}

// The vector forms pack with signed then unsigned saturation, then clamp with max and min against the bounds.
inline uint32_t xyz_code_out(float v, int32_t top, int32_t lo, int32_t hi) {
    int32_t i = round_even(v);
    i = i < 0 ? 0 : i > top ? top : i;
    i = i > lo ? i : lo;
    return uint32_t(i < hi ? i : hi);
}

enum xyz_src { xsrc_planar8, xsrc_packed8, xsrc_planar16 };

template <xyz_src S>
inline void xyz_read(const uint8_t* const* s, int32_t i, uint32_t& x, uint32_t& y, uint32_t& z) {
    if constexpr (S == xsrc_packed8) {
        const uint8_t* q = s[0] + 3 * size_t(i);
        x = q[0], y = q[1], z = q[2];
    } else if constexpr (S == xsrc_planar8) {
        x = s[0][i], y = s[1][i], z = s[2][i];
    } else {
        uint16_t w[3];
        for (int c = 0; c < 3; c++) std::memcpy(&w[c], s[c] + 2 * size_t(i), 2);
        x = w[0], y = w[1], z = w[2];
    }
}

// 8-bit Y'CbCr targets of a float stage.
template <xyz_src S, yuv8_fmt DF>
struct xyz_to_yuv8_flt {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_xyz_to_yuv_record_t& p) {
        const pxm_rgb_yuv_params_t& k = p.rgb;
        for (int32_t i = 0; i < w; i++) {
            uint32_t x, y, z;
            xyz_read<S>(s, i, x, y, z);
            const xyz_yuvf f = xyz_yuv_of(k, xyz_to_rgb_encoded(p, x, y, z));
            const uint32_t yy = xyz_code_out(255.0f * f.y, 255, k.min, k.luma_max);
            const uint32_t cb = xyz_code_out(255.0f * (f.cb + 0.5f), 255, k.min, k.chroma_max);
            const uint32_t cr = xyz_code_out(255.0f * (f.cr + 0.5f), 255, k.min, k.chroma_max);
            yuv8_write<DF>(d, i, {uint8_t(yy), uint8_t(cb), uint8_t(cr), 255});
        }
    }
};

// 8-bit Y'CbCr targets of a fixed-point stage: the encoded R'G'B' (0..255) goes through the 16-bit lanes of the
// RGB -> Y'CbCr kernels, signed products included.
template <xyz_src S, yuv8_fmt DF>
struct xyz_to_yuv8_fix {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_xyz_to_yuv_record_t& p) {
        for (int32_t i = 0; i < w; i++) {
            uint32_t x, y, z;
            xyz_read<S>(s, i, x, y, z);
            const rgb_lin c = xyz_to_rgb_encoded(p, x, y, z);
            const rgba8 in{uint8_t(round_even(c.r)), uint8_t(round_even(c.g)), uint8_t(round_even(c.b)), 255};
            yuv8_write<DF>(d, i, rgb_pixel_to_yuv8(p.rgb, in));
        }
    }
};

// Planar 16-bit containers (W409..W416): planes Y', Cr, Cb, scaled by the upper bounds.
struct xyz_to_w4nn_flt {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_xyz_to_yuv_record_t& p) {
        const pxm_rgb_yuv_params_t& k = p.rgb;
        const float luma = float(k.luma_max), chroma = float(k.chroma_max);
        for (int32_t i = 0; i < w; i++) {
            uint32_t x, y, z;
            xyz_read<xsrc_planar16>(s, i, x, y, z);
            const xyz_yuvf f = xyz_yuv_of(k, xyz_to_rgb_encoded(p, x, y, z));
            const uint16_t out[3] = {uint16_t(xyz_code_out(luma * f.y, 65535, k.min, k.luma_max)),
                                     uint16_t(xyz_code_out(chroma * (f.cr + 0.5f), 65535, k.min, k.chroma_max)),
                                     uint16_t(xyz_code_out(chroma * (f.cb + 0.5f), 65535, k.min, k.chroma_max))};
            for (int c = 0; c < 3; c++) std::memcpy(d[c] + 2 * size_t(i), &out[c], 2);
        }
    }
};

// VUYA32F: Cr, Cb, Y', alpha as floats. Clamped to [0, 1] and [-0.5, 0.5], in every form, so that a pixel does
// not depend on whether a row's body or its tail converts it.
struct xyz_to_y32f_flt {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_xyz_to_yuv_record_t& p) {
        for (int32_t i = 0; i < w; i++) {
            uint32_t x, y, z;
            xyz_read<xsrc_planar8>(s, i, x, y, z);
            const xyz_yuvf f = xyz_yuv_of(p.rgb, xyz_to_rgb_encoded(p, x, y, z));
            const float px[4] = {clamp_float(f.cr, -0.5f, 0.5f), clamp_float(f.cb, -0.5f, 0.5f),
                                 clamp_float(f.y, 0.0f, 1.0f), 1.0f};
            std::memcpy(d[0] + 16 * size_t(i), px, 16);
        }
    }
};

}  // namespace
