// RGB -> planar XYZ per pixel, one source for the scalar kernels and the tails of the vector forms: the source
// layouts, the code each channel indexes the decode table with, and both arithmetics written out as the vector
// lanes compute them (single-precision products and sums in the written order; in fixed point high-half
// products, saturating 16-bit adds and a shift that drops the bits above bit 15).
#pragma once

#include <cstdint>
#include <cstring>

#include "pxm/kernels/float_convert.h"
#include "pxm/kernels/xyz/xyz_records.h"

namespace {

enum rx_src { rx_argb, rx_bgra, rx_bgr3, rx_rgb3, rx_r24p, rx_b32f, rx_r48p };

constexpr int rx_planes(rx_src s) { return s == rx_r24p || s == rx_r48p ? 3 : 1; }
constexpr int rx_bytes(rx_src s) {
    return s == rx_argb || s == rx_bgra ? 4 : s == rx_bgr3 || s == rx_rgb3 ? 3 : s == rx_b32f ? 16 : s == rx_r48p ? 2 : 1;
}
constexpr bool rx_deep(rx_src s) { return s == rx_r48p; }

struct rx_codes {
    uint32_t r, g, b;
};

// A float component as a code of the 65,536-entry decode table: clamped first, since the conversion of an
// overflowing value gives INT_MIN; NaN gives 0.
inline uint32_t rx_float_code(float v) { return uint32_t(round_even(clamp_float(v * 65535.0f, 0.0f, 65535.0f))); }

// A 16-bit sample past the conversion's depth reads the last entry written, not what an earlier, deeper
// conversion left beyond it.
inline uint32_t rx_deep_code(uint16_t v, uint32_t limit) { return v < limit ? v : limit; }

template <rx_src S>
inline rx_codes rx_read(const uint8_t* const* s, int32_t i, uint32_t limit) {
    const size_t at = size_t(i) * size_t(rx_bytes(S));
    if constexpr (S == rx_argb) {
        return {s[0][at + 1], s[0][at + 2], s[0][at + 3]};
    } else if constexpr (S == rx_bgra || S == rx_bgr3) {
        return {s[0][at + 2], s[0][at + 1], s[0][at]};
    } else if constexpr (S == rx_rgb3) {
        return {s[0][at], s[0][at + 1], s[0][at + 2]};
    } else if constexpr (S == rx_r24p) {
        return {s[0][i], s[1][i], s[2][i]};
    } else if constexpr (S == rx_b32f) {
        float v[3];
        std::memcpy(v, s[0] + at, 12);
        return {rx_float_code(v[2]), rx_float_code(v[1]), rx_float_code(v[0])};
    } else {
        uint16_t v[3];
        for (int c = 0; c < 3; c++) std::memcpy(&v[c], s[c] + at, 2);
        return {rx_deep_code(v[0], limit), rx_deep_code(v[1], limit), rx_deep_code(v[2], limit)};
    }
}

// Float: linear light in 65535 scale, the matrix row, the rounded index, the encoded code saturated to the
// sample's container.
inline uint32_t rx_flt_row(const pxm_rgb_to_xyz_record_t& p, int row, float r, float g, float b, int32_t top) {
    const float* m = p.m + 3 * row;
    const float v = (r * m[0] + g * m[1]) + b * m[2];
    const int32_t code = round_even(p.encode_lut[round_even(v)]);
    return uint32_t(code < 0 ? 0 : code > top ? top : code);
}

inline uint16_t rx_adds16(uint32_t a, uint32_t b) { return uint16_t(a + b > 0xffff ? 0xffff : a + b); }

// Fixed point: 16-bit linear light, unsigned high-half products, saturating adds, the row's left shift within
// 16 bits, the encoded code saturated to a byte.
inline uint8_t rx_fix_row(const pxm_rgb_to_xyz_record_t& p, int row, uint16_t r, uint16_t g, uint16_t b) {
    const uint16_t* c = p.m16 + 3 * row;
    const uint32_t tr = (uint32_t(c[0]) * r) >> 16, tg = (uint32_t(c[1]) * g) >> 16, tb = (uint32_t(c[2]) * b) >> 16;
    const uint32_t sum = rx_adds16(rx_adds16(tr, tg), tb), shift = p.row_shift[row];
    const uint16_t index = uint16_t(shift > 15 ? 0 : sum << shift);
    const uint16_t code = p.encode_lut16[index];
    return uint8_t(code > 255 ? 255 : code);
}

template <rx_src S>
struct rgb_to_xyz_flt {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_to_xyz_record_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const rx_codes c = rx_read<S>(s, i, p.code_limit);
            const float r = p.decode_lut[c.r], g = p.decode_lut[c.g], b = p.decode_lut[c.b];
            for (int k = 0; k < 3; k++) {
                if constexpr (rx_deep(S)) {
                    const uint16_t v = uint16_t(rx_flt_row(p, k, r, g, b, 65535));
                    std::memcpy(d[k] + 2 * size_t(i), &v, 2);
                } else {
                    d[k][i] = uint8_t(rx_flt_row(p, k, r, g, b, 255));
                }
            }
        }
    }
};

template <rx_src S>
struct rgb_to_xyz_fix {
    static_assert(!rx_deep(S) && S != rx_b32f, "the fixed-point form serves 8-bit sources only");
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_to_xyz_record_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const rx_codes c = rx_read<S>(s, i, 255);
            const uint16_t r = p.decode_lut16[c.r], g = p.decode_lut16[c.g], b = p.decode_lut16[c.b];
            for (int k = 0; k < 3; k++) d[k][i] = rx_fix_row(p, k, r, g, b);
        }
    }
};

}  // namespace
