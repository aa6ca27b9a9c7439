// Y'CbCr 4:4:4 -> planar XYZ per pixel and per row: the Y'CbCr -> R'G'B' weights, the R'G'B' decode table (sRGB
// curve or 2.2 law), the fixed linear RGB -> XYZ matrix and the 2.6-power encode table. One source for the scalar
// kernels and the tails of the vector forms. The float variant carries single-precision values in the written
// order; the fixed-point one keeps 16-bit lanes throughout (wrapping chroma terms, unsigned high-half products,
// saturating adds, shifts within 16 bits), as the vector forms compute them.
#pragma once

#include <cstdint>
#include <cstring>

#include "pxm/kernels/float_convert.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/xyz/xyz_records.h"

namespace {

enum yuv_in { yin_vuya, yin_ayuv, yin_yv24, yin_y32f, yin_w4nn };

struct yuv_in_f {
    float y, cb, cr;  // chroma still offset
};

template <yuv_in S>
inline yuv_in_f yuv_in_read(const uint8_t* const* s, int32_t i) {
    if constexpr (S == yin_vuya) {
        const uint8_t* p = s[0] + 4 * size_t(i);
        return {float(p[2]), float(p[1]), float(p[0])};
    } else if constexpr (S == yin_ayuv) {
        const uint8_t* p = s[0] + 4 * size_t(i);
        return {float(p[1]), float(p[2]), float(p[3])};
    } else if constexpr (S == yin_yv24) {
        return {float(s[0][i]), float(s[2][i]), float(s[1][i])};
    } else if constexpr (S == yin_y32f) {
        float v[4];
        std::memcpy(v, s[0] + 16 * size_t(i), 16);
        return {v[2], v[1], v[0]};
    } else {
        uint16_t w[3];
        for (int k = 0; k < 3; k++) std::memcpy(&w[k], s[k] + 2 * size_t(i), 2);
        return {float(w[0]), float(w[2]), float(w[1])};
    }
}

// R'G'B' in the decode table's 65535 scale to its index: clamped before the conversion, NaN to 0.
inline uint32_t rgb_decode_index(float v) { return uint32_t(round_even(clamp_float(v, 0.0f, 65535.0f))); }

template <yuv_in S>
struct yuv_to_xyz_flt_row {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_to_xyz_record_t& p) {
        const pxm_yuv_rgb_params_t& k = p.yuv;
        const pxm_rgb_to_xyz_record_t& x = p.xyz;
        const float off = S == yin_y32f ? 0.0f : S == yin_w4nn ? k.chroma_offset : 128.0f, scale = p.rgb_scale;
        for (int32_t i = 0; i < w; i++) {
            const yuv_in_f in = yuv_in_read<S>(s, i);
            const float cb = in.cb - off, cr = in.cr - off;
            const float rp = ((cr * k.k_r_cr) + in.y) * scale;
            const float gp = (((cb * k.k_g_cb) + in.y) + (cr * k.k_g_cr)) * scale;
            const float bp = ((cb * k.k_b_cb) + in.y) * scale;
            const float r = x.decode_lut[rgb_decode_index(rp)], g = x.decode_lut[rgb_decode_index(gp)],
                        b = x.decode_lut[rgb_decode_index(bp)];
            for (int c = 0; c < 3; c++) {
                const float* m = x.m + 3 * c;
                const float v = (r * m[0] + g * m[1]) + b * m[2];
                const int32_t code = round_even(x.encode_lut[round_even(v)]);
                if constexpr (S == yin_w4nn) {
                    const uint16_t o = uint16_t(code < 0 ? 0 : code > 65535 ? 65535 : code);
                    std::memcpy(d[c] + 2 * size_t(i), &o, 2);
                } else {
                    d[c][i] = uint8_t(code < 0 ? 0 : code > 255 ? 255 : code);
                }
            }
        }
    }
};

// A float sample to an 8-bit code, clamped in float so that huge values and infinities saturate.
inline uint8_t y32f_code(float v) { return uint8_t(round_even(clamp_float(v * 255.0f, 0.0f, 255.0f))); }

inline uint16_t adds_u16(uint32_t a, uint32_t b) { return uint16_t(a + b > 65535 ? 65535 : a + b); }

template <yuv_in S>
struct yuv_to_xyz_fix_row {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_to_xyz_record_t& p) {
        const pxm_rgb_to_xyz_record_t& x = p.xyz;
        for (int32_t i = 0; i < w; i++) {
            const yuv_in_f in = yuv_in_read<S>(s, i);
            const rgb16 c = S == yin_y32f ? yuv_to_rgb16(p.yuv, y32f_code(in.y), y32f_code(in.cb + 0.5f),
                                                         y32f_code(in.cr + 0.5f))
                                          : yuv_to_rgb16(p.yuv, uint8_t(in.y), uint8_t(in.cb), uint8_t(in.cr));
            // The record's bounds keep the codes inside the 256-entry table; low bytes as the vector lookup takes them.
            const uint32_t lin[3] = {x.decode_lut16[uint8_t(c.r)], x.decode_lut16[uint8_t(c.g)],
                                     x.decode_lut16[uint8_t(c.b)]};
            for (int r = 0; r < 3; r++) {
                const uint16_t* m = x.m16 + 3 * r;
                uint16_t sum = adds_u16((m[0] * lin[0]) >> 16, (m[1] * lin[1]) >> 16);
                sum = adds_u16(sum, (m[2] * lin[2]) >> 16);
                const uint32_t n = x.row_shift[r];
                const uint16_t index = n > 15 ? 0 : uint16_t(uint32_t(sum) << n);
                const uint16_t code = x.encode_lut16[index];
                d[r][i] = uint8_t(code > 255 ? 255 : code);
            }
        }
    }
};

}  // namespace

// Y'CbCr -> XYZ kernels: row body, shape, name, source and destination format indexes, pixels per vector call.
// The one W410 member serves W409..W416 -> PLXYZ9..16.
#define PXM_YUV_XYZ_KERNELS(K)                                                        \
    K((yuv_to_xyz_fix_row<yin_vuya>), 3_1, vuya_to_plxyz8_fix, 0, 57, 8)              \
    K((yuv_to_xyz_flt_row<yin_vuya>), 3_1, vuya_to_plxyz8_flt, 0, 57, 4)              \
    K((yuv_to_xyz_fix_row<yin_ayuv>), 3_1, ayuv_to_plxyz8_fix, 1, 57, 8)              \
    K((yuv_to_xyz_flt_row<yin_ayuv>), 3_1, ayuv_to_plxyz8_flt, 1, 57, 4)              \
    K((yuv_to_xyz_fix_row<yin_yv24>), 3_3, yv24_to_plxyz8_fix, 14, 57, 8)             \
    K((yuv_to_xyz_flt_row<yin_yv24>), 3_3, yv24_to_plxyz8_flt, 14, 57, 4)             \
    K((yuv_to_xyz_fix_row<yin_y32f>), 3_1, y32f_to_plxyz8_fix, 53, 57, 8)             \
    K((yuv_to_xyz_flt_row<yin_y32f>), 3_1, y32f_to_plxyz8_flt, 53, 57, 8)             \
    K((yuv_to_xyz_flt_row<yin_w4nn>), 3_3, w409_to_plxyz9_flt, 15, 68, 4)

// W409..W416 by depth.
inline constexpr uint32_t kPxmW4Deep[8] = {15, 16, 17, 18, 82, 74, 87, 19};
