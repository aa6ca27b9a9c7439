// XYZ -> RGB per pixel and per row: 2.6-power decode table, the fixed XYZ -> linear RGB matrix, encode table
// (sRGB curve or 2.2 law, already scaled and bounded to the target's codes). One source for the scalar kernels and
// the tails of the vector forms; every product and sum is one single-precision operation in the written order.
#pragma once

#include <cstdint>
#include <cstring>

#include "pxm/kernels/float_convert.h"
#include "pxm/kernels/repack/rgb8_layouts.h"
#include "pxm/kernels/xyz/xyz_records.h"

namespace {

enum xyz_in { xin_planar8, xin_packed8, xin_planar16 };
// 8-bit targets reuse the RGB layouts; these are the rest.
enum rgb_out { rout_rgb8, rout_b32f, rout_dpx10, rout_planar16 };

template <xyz_in S>
inline void xyz_in_read(const uint8_t* const* s, int32_t i, uint32_t c[3]) {
    if constexpr (S == xin_packed8) {
        const uint8_t* q = s[0] + 3 * size_t(i);
        c[0] = q[0], c[1] = q[1], c[2] = q[2];
    } else if constexpr (S == xin_planar8) {
        c[0] = s[0][i], c[1] = s[1][i], c[2] = s[2][i];
    } else {
        for (int k = 0; k < 3; k++) {
            uint16_t w;
            std::memcpy(&w, s[k] + 2 * size_t(i), 2);
            c[k] = w;
        }
    }
}

// The rounded linear value clamped to the encode table, as the vector forms' unsigned-saturating 32 -> 16 pack
// does it (an overflowed conversion, INT_MIN, gives 0).
inline uint32_t rgb_encode_index(float v) {
    const int32_t i = round_even(v);
    return uint32_t(i < 0 ? 0 : i > 65535 ? 65535 : i);
}

// The three encode-table values of one pixel, R, G, B.
inline void xyz_pixel_to_rgb(const pxm_xyz_to_rgb_record_t& p, const uint32_t c[3], float out[3]) {
    const float x = p.decode_lut[c[0]], y = p.decode_lut[c[1]], z = p.decode_lut[c[2]];
    const float* m = p.m;
    for (int r = 0; r < 3; r++) {
        const float v = (m[3 * r] * x + m[3 * r + 1] * y) + m[3 * r + 2] * z;
        out[r] = p.encode_lut[rgb_encode_index(v)];
    }
}

// O selects the target kind; F the 8-bit layout when O is rout_rgb8.
template <xyz_in S, rgb_out O, rgb8_fmt F = fmt_bgra>
struct xyz_to_rgb_row {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_xyz_to_rgb_record_t& p) {
        for (int32_t i = 0; i < w; i++) {
            uint32_t c[3];
            float v[3];
            xyz_in_read<S>(s, i, c);
            xyz_pixel_to_rgb(p, c, v);
            if constexpr (O == rout_b32f) {
                const float px[4] = {v[2], v[1], v[0], 1.0f};
                std::memcpy(d[0] + 16 * size_t(i), px, 16);
            } else {
                // The encode table keeps every value inside the target's codes, so keeping the low bits equals the
                // vector forms' saturation.
                const uint32_t r = uint32_t(round_even(v[0])), g = uint32_t(round_even(v[1])),
                               b = uint32_t(round_even(v[2]));
                if constexpr (O == rout_rgb8) {
                    rgb8_write<F>(d, i, {uint8_t(r), uint8_t(g), uint8_t(b), 255});
                } else if constexpr (O == rout_dpx10) {
                    const uint32_t word = (((b * 1024) + g) * 1024 + r) * 4;
                    uint8_t* q = d[0] + 4 * size_t(i);
                    q[0] = uint8_t(word >> 24), q[1] = uint8_t(word >> 16), q[2] = uint8_t(word >> 8), q[3] = uint8_t(word);
                } else {
                    const uint16_t o[3] = {uint16_t(r), uint16_t(g), uint16_t(b)};
                    for (int k = 0; k < 3; k++) std::memcpy(d[k] + 2 * size_t(i), &o[k], 2);
                }
            }
        }
    }
};

}  // namespace

// XYZ -> RGB kernels: row body, shape, name, source and destination format indexes. The one R30P member serves
// PLXYZ9..16 -> R27P..R48P.
#define PXM_XYZ_RGB_KERNELS(K)                                                                \
    K((xyz_to_rgb_row<xin_planar8, rout_rgb8, fmt_argb>), 1_3, plxyz8_to_argb, 57, 44)        \
    K((xyz_to_rgb_row<xin_planar8, rout_rgb8, fmt_bgra>), 1_3, plxyz8_to_bgra, 57, 43)        \
    K((xyz_to_rgb_row<xin_planar8, rout_rgb8, fmt_bgr4>), 1_3, plxyz8_to_bgr4, 57, 49)        \
    K((xyz_to_rgb_row<xin_planar8, rout_rgb8, fmt_bgr3>), 1_3, plxyz8_to_bgr3, 57, 48)        \
    K((xyz_to_rgb_row<xin_planar8, rout_rgb8, fmt_r24p>), 3_3, plxyz8_to_r24p, 57, 50)        \
    K((xyz_to_rgb_row<xin_planar8, rout_rgb8, fmt_r555>), 1_3, plxyz8_to_r555, 57, 45)        \
    K((xyz_to_rgb_row<xin_planar8, rout_rgb8, fmt_r565>), 1_3, plxyz8_to_r565, 57, 46)        \
    K((xyz_to_rgb_row<xin_planar8, rout_b32f>), 1_3, plxyz8_to_b32f, 57, 54)                  \
    K((xyz_to_rgb_row<xin_planar16, rout_dpx10>), 1_3, plxyz10_to_dpx10, 58, 70)              \
    K((xyz_to_rgb_row<xin_planar16, rout_planar16>), 3_3, plxyz10_to_r30p, 58, 62)            \
    K((xyz_to_rgb_row<xin_packed8, rout_rgb8, fmt_bgra>), 1_1, xyz8_to_bgra, 55, 43)          \
    K((xyz_to_rgb_row<xin_packed8, rout_rgb8, fmt_bgr4>), 1_1, xyz8_to_bgr4, 55, 49)          \
    K((xyz_to_rgb_row<xin_packed8, rout_rgb8, fmt_bgr3>), 1_1, xyz8_to_bgr3, 55, 48)          \
    K((xyz_to_rgb_row<xin_packed8, rout_rgb8, fmt_r24p>), 3_1, xyz8_to_r24p, 55, 50)

// PLXYZ9..16 and R27P..R48P by depth.
inline constexpr uint32_t kPxmPlxyzDeep[8] = {68, 58, 69, 59, 85, 75, 90, 60};
inline constexpr uint32_t kPxmRgbDeep[8] = {61, 62, 63, 64, 86, 73, 91, 51};
