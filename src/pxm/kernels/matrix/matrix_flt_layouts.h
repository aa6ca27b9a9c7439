// The float colour-matrix kernels' per-pixel arithmetic, their row bodies and their lists, one source for the
// scalar kernels and the tails of every vector form. Every product and sum is one single-precision operation in
// the written order (the library builds with -ffp-contract=off), and float -> int rounds as the vector forms do.
#pragma once

#include <cstdint>
#include <cstring>

#include "pxm/kernels/float_convert.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"

namespace {

// The vector clamps' operand orders: min with the upper bound, then max with the lower.
inline int32_t clamp_down_up(int32_t v, int32_t lo, int32_t hi) {
    v = v < hi ? v : hi;
    return v > lo ? v : lo;
}
// Max with the lower bound, then min with the upper.
inline int32_t clamp_up_down(int32_t v, int32_t lo, int32_t hi) {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

inline uint32_t word_at(const uint8_t* row, int32_t i) {
    uint16_t v;
    std::memcpy(&v, row + 2 * size_t(i), 2);
    return v;
}
inline void put_word(uint8_t* row, int32_t i, uint32_t v) {
    const uint16_t w = uint16_t(v);
    std::memcpy(row + 2 * size_t(i), &w, 2);
}

// DPX10: one big-endian word, B in bits 22-31, G in 12-21, R in 2-11, bits 0-1 zero.
struct rgb10 {
    uint32_t r, g, b;
};
inline rgb10 dpx10_read(const uint8_t* row, int32_t i) {
    const uint8_t* p = row + 4 * size_t(i);
    const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return {(w >> 2) & 1023u, (w >> 12) & 1023u, w >> 22};
}
inline void dpx10_write(uint8_t* row, int32_t i, uint32_t r, uint32_t g, uint32_t b) {
    const uint32_t w = (b & 1023u) << 22 | (g & 1023u) << 12 | (r & 1023u) << 2;
    uint8_t* p = row + 4 * size_t(i);
    p[0] = uint8_t(w >> 24), p[1] = uint8_t(w >> 16), p[2] = uint8_t(w >> 8), p[3] = uint8_t(w);
}

// ---- Y'CbCr -> RGB ----

struct rgbf {
    float r, g, b;
};

// cb and cr are already centred.
inline rgbf yuv_to_rgbf(const pxm_yuv_rgb_params_t& p, float y, float cb, float cr) {
    const float r = cr * p.k_r_cr + y;
    const float g = (cb * p.k_g_cb + y) + cr * p.k_g_cr;
    const float b = cb * p.k_b_cb + y;
    return {r, g, b};
}

inline int32_t rgb_code(float v, const pxm_yuv_rgb_params_t& p) { return clamp_down_up(round_even(v), p.min, p.max); }

// B32F output: R'G'B' over 255, within [0, 1].
inline float unit_of(float v) {
    float q = v / 255.0f;
    q = q < 1.0f ? q : 1.0f;
    return q > 0.0f ? q : 0.0f;
}

template <yuv8_fmt SF, rgb8_fmt DF>
struct yuv8_to_rgb8_flt {
    static constexpr int S = yuv8_planes(SF), D = rgb8_planes(DF);
    static constexpr int src_bytes = SF == yfmt_vuya || SF == yfmt_ayuv ? 4 : 1, dst_bytes = rgb8_bytes(DF);
    using record = pxm_yuv_rgb_params_t;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_rgb_params_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const yuva8 in = yuv8_read<SF>(s, i);
            const rgbf c = yuv_to_rgbf(p, float(in.y), float(int32_t(in.cb) - 128), float(int32_t(in.cr) - 128));
            rgb8_write<DF>(d, i, {uint8_t(rgb_code(c.r, p)), uint8_t(rgb_code(c.g, p)), uint8_t(rgb_code(c.b, p)), in.a});
        }
    }
};

template <yuv8_fmt SF>
struct yuv8_to_b32f_flt {
    static constexpr int S = yuv8_planes(SF), D = 1, src_bytes = 1, dst_bytes = 16;
    using record = pxm_yuv_rgb_params_t;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_rgb_params_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const yuva8 in = yuv8_read<SF>(s, i);
            const rgbf c = yuv_to_rgbf(p, float(in.y), float(int32_t(in.cb) - 128), float(int32_t(in.cr) - 128));
            const float a = SF == yfmt_plyuva8 ? float(in.a) / 255.0f : 1.0f;
            const float out[4] = {unit_of(c.b), unit_of(c.g), unit_of(c.r), a};
            std::memcpy(d[0] + 16 * size_t(i), out, 16);
        }
    }
};

// Deep planar Y'CbCr (Y, Cr, Cb, A words) to planar RGB (R, G, B, A words) or, with DPX10, one packed row.
template <int SP, bool DPX>
struct deep_yuv_to_rgb_flt {
    static constexpr int S = SP, D = DPX ? 1 : SP, src_bytes = 2, dst_bytes = DPX ? 4 : 2;
    using record = pxm_yuv_rgb_params_t;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_rgb_params_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const float y = float(word_at(s[0], i));
            const float cr = float(word_at(s[1], i)) - p.chroma_offset;
            const float cb = float(word_at(s[2], i)) - p.chroma_offset;
            const rgbf c = yuv_to_rgbf(p, y, cb, cr);
            const int32_t r = rgb_code(c.r, p), g = rgb_code(c.g, p), b = rgb_code(c.b, p);
            if constexpr (DPX) {
                dpx10_write(d[0], i, uint32_t(r), uint32_t(g), uint32_t(b));
            } else {
                put_word(d[0], i, uint32_t(r)), put_word(d[1], i, uint32_t(g)), put_word(d[2], i, uint32_t(b));
                if constexpr (SP == 4) put_word(d[3], i, word_at(s[3], i));
            }
        }
    }
};

// ---- RGB -> Y'CbCr ----

struct yuvf {
    float y, cb, cr;
};

// Both chroma differences use the unrounded luma.
inline yuvf rgb_to_yuvf(const pxm_rgb_yuv_params_t& p, float r, float g, float b, float mid) {
    const float y = (p.k_y_g * g + p.k_y_r * r) + p.k_y_b * b;
    return {y, (b - y) * p.k_cb + mid, (r - y) * p.k_cr + mid};
}

struct yuv_codes {
    int32_t y, cb, cr;
};
inline yuv_codes yuv_codes_of(const pxm_rgb_yuv_params_t& p, const yuvf& f) {
    return {clamp_up_down(round_even(f.y), p.min, p.luma_max), clamp_up_down(round_even(f.cb), p.min, p.chroma_max),
            clamp_up_down(round_even(f.cr), p.min, p.chroma_max)};
}

template <rgb8_fmt SF, yuv8_fmt DF>
struct rgb8_to_yuv8_flt {
    static constexpr int S = rgb8_planes(SF), D = yuv8_planes(DF);
    static constexpr int src_bytes = rgb8_bytes(SF), dst_bytes = DF == yfmt_vuya || DF == yfmt_ayuv ? 4 : 1;
    using record = pxm_rgb_yuv_params_t;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_yuv_params_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const rgba8 c = rgb8_read<SF>(s, i);
            const yuv_codes y = yuv_codes_of(p, rgb_to_yuvf(p, float(c.r), float(c.g), float(c.b), 128.0f));
            yuv8_write<DF>(d, i, {uint8_t(y.y), uint8_t(y.cb), uint8_t(y.cr), c.a});
        }
    }
};

// B32F input: each component times 255, then every result clamped in float to the record's bounds before it is
// rounded, so that huge values, infinities and NaN give a bound instead of the integer conversion's 0x80000000.
template <yuv8_fmt DF>
struct b32f_to_yuv8_flt {
    static constexpr int S = 1, D = yuv8_planes(DF), src_bytes = 16, dst_bytes = 1;
    using record = pxm_rgb_yuv_params_t;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_yuv_params_t& p) {
        const float lo = float(p.min), luma_hi = float(p.luma_max), chroma_hi = float(p.chroma_max);
        for (int32_t i = 0; i < w; i++) {
            float px[4];
            std::memcpy(px, s[0] + 16 * size_t(i), 16);
            const float b = px[0] * 255.0f, g = px[1] * 255.0f, r = px[2] * 255.0f, a = px[3] * 255.0f;
            const yuvf f = rgb_to_yuvf(p, r, g, b, 128.0f);
            const uint8_t y = uint8_t(round_even(clamp_float(f.y, lo, luma_hi)));
            const uint8_t cb = uint8_t(round_even(clamp_float(f.cb, lo, chroma_hi)));
            const uint8_t cr = uint8_t(round_even(clamp_float(f.cr, lo, chroma_hi)));
            yuv8_write<DF>(d, i, {y, cb, cr, uint8_t(round_even(clamp_float(a, 0.0f, 255.0f)))});
        }
    }
};

// Planar RGB words (R, G, B, A) or DPX10 to planar Y'CbCr words (Y, Cr, Cb, A).
template <int DP, bool DPX>
struct deep_rgb_to_yuv_flt {
    static constexpr int S = DPX ? 1 : DP, D = DP, src_bytes = DPX ? 4 : 2, dst_bytes = 2;
    using record = pxm_rgb_yuv_params_t;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_yuv_params_t& p) {
        const float mid = float(p.chroma_mid);
        for (int32_t i = 0; i < w; i++) {
            rgb10 c;
            if constexpr (DPX)
                c = dpx10_read(s[0], i);
            else
                c = {word_at(s[0], i), word_at(s[1], i), word_at(s[2], i)};
            const yuv_codes y = yuv_codes_of(p, rgb_to_yuvf(p, float(c.r), float(c.g), float(c.b), mid));
            put_word(d[0], i, uint32_t(y.y)), put_word(d[1], i, uint32_t(y.cr)), put_word(d[2], i, uint32_t(y.cb));
            if constexpr (DP == 4) put_word(d[3], i, word_at(s[3], i));
        }
    }
};

// DPX10 -> W410 in fixed point, as the 32-bit lanes of the vector form compute it: signed products (a negative
// luma weight stays negative), wrapping sums, arithmetic right shifts, shifts by 32 and more clearing a lane or
// filling it with its sign, and unsigned saturation to 16 bits before the clamp.
inline int32_t add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t sub32(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t sll32(int32_t v, uint32_t n) { return n > 31 ? 0 : int32_t(uint32_t(v) << n); }
inline int32_t sra32(int32_t v, uint32_t n) { return v >> (n > 31 ? 31 : n); }
inline int32_t mulhi32(int32_t a, int32_t b) { return int32_t((int64_t(a) * int64_t(b)) >> 32); }
inline int32_t sat_u16(int32_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }

inline yuv_codes dpx10_fixed_pixel(const pxm_rgb_yuv_params_t& p, rgb10 c) {
    const auto term = [](uint32_t x, uint16_t pre, int32_t kq) { return mulhi32(sll32(int32_t(x), pre), kq); };
    const int32_t sum = add32(add32(term(c.r, p.pre_y_r, p.kq_y_r), term(c.g, p.pre_y_g, p.kq_y_g)),
                              term(c.b, p.pre_y_b, p.kq_y_b));
    const int32_t y = sra32(add32(sum, p.round_y), uint32_t(p.post_y));
    const auto chroma = [&](uint32_t x, uint16_t pre, int32_t kq) {
        const int32_t t = mulhi32(sll32(sub32(int32_t(x), y), pre), kq);
        return add32(sra32(add32(t, p.round_c), uint32_t(p.post_c)), p.chroma_mid);
    };
    return {clamp_up_down(sat_u16(y), p.min, p.luma_max),
            clamp_up_down(sat_u16(chroma(c.b, p.pre_cb, p.kq_cb)), p.min, p.chroma_max),
            clamp_up_down(sat_u16(chroma(c.r, p.pre_cr, p.kq_cr)), p.min, p.chroma_max)};
}

struct dpx10_to_w410_fix {
    static constexpr int S = 1, D = 3, src_bytes = 4, dst_bytes = 2;
    using record = pxm_rgb_yuv_params_t;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_yuv_params_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const yuv_codes y = dpx10_fixed_pixel(p, dpx10_read(s[0], i));
            put_word(d[0], i, uint32_t(y.y)), put_word(d[1], i, uint32_t(y.cr)), put_word(d[2], i, uint32_t(y.cb));
        }
    }
};

}  // namespace

// Y'CbCr -> RGB float kernels: body, shape, name, and the entries (source, destination) each serves.
#define PXM_YUV_RGB_FLT8_KERNELS(K)                                                         \
    K((yuv8_to_rgb8_flt<yfmt_vuya, fmt_bgra>), 1_1, vuya_to_bgra, 0, 43)                    \
    K((yuv8_to_rgb8_flt<yfmt_vuya, fmt_argb>), 1_1, vuya_to_argb, 0, 44)                    \
    K((yuv8_to_rgb8_flt<yfmt_ayuv, fmt_bgra>), 1_1, ayuv_to_bgra, 1, 43)                    \
    K((yuv8_to_rgb8_flt<yfmt_ayuv, fmt_argb>), 1_1, ayuv_to_argb, 1, 44)                    \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_bgra>), 1_3, yv24_to_bgra, 14, 43)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_argb>), 1_3, yv24_to_argb, 14, 44)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_rgba>), 1_3, yv24_to_rgba, 14, 67)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_bgr4>), 1_3, yv24_to_bgr4, 14, 49)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_r24p>), 3_3, yv24_to_r24p, 14, 50)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_bgr3>), 1_3, yv24_to_bgr3, 14, 48)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_rgb3>), 1_3, yv24_to_rgb3, 14, 47)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_r555>), 1_3, yv24_to_r555, 14, 45)                   \
    K((yuv8_to_rgb8_flt<yfmt_yv24, fmt_r565>), 1_3, yv24_to_r565, 14, 46)                   \
    K((yuv8_to_rgb8_flt<yfmt_plyuva8, fmt_bgra>), 1_4, plyuva8_to_bgra, 103, 43)            \
    K((yuv8_to_rgb8_flt<yfmt_plyuva8, fmt_argb>), 1_4, plyuva8_to_argb, 103, 44)            \
    K((yuv8_to_rgb8_flt<yfmt_plyuva8, fmt_rgba>), 1_4, plyuva8_to_rgba, 103, 67)            \
    K((yuv8_to_rgb8_flt<yfmt_plyuva8, fmt_plrgba8>), 4_4, plyuva8_to_plrgba8, 103, 100)     \
    K((yuv8_to_b32f_flt<yfmt_plyuva8>), 1_4, plyuva8_to_b32f, 103, 54)                      \
    K((yuv8_to_b32f_flt<yfmt_yv24>), 1_3, yv24_to_b32f, 14, 54)

// RGB -> Y'CbCr float kernels. BGR4 -> YV24 (49 -> 14) shares BGRA -> YV24's kernel.
#define PXM_RGB_YUV_FLT8_KERNELS(K)                                                         \
    K((rgb8_to_yuv8_flt<fmt_bgra, yfmt_vuya>), 1_1, bgra_to_vuya, 43, 0)                    \
    K((rgb8_to_yuv8_flt<fmt_bgra, yfmt_ayuv>), 1_1, bgra_to_ayuv, 43, 1)                    \
    K((rgb8_to_yuv8_flt<fmt_argb, yfmt_vuya>), 1_1, argb_to_vuya, 44, 0)                    \
    K((rgb8_to_yuv8_flt<fmt_argb, yfmt_ayuv>), 1_1, argb_to_ayuv, 44, 1)                    \
    K((rgb8_to_yuv8_flt<fmt_bgra, yfmt_yv24>), 3_1, bgra_to_yv24, 43, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_argb, yfmt_yv24>), 3_1, argb_to_yv24, 44, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_rgba, yfmt_yv24>), 3_1, rgba_to_yv24, 67, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_bgr3, yfmt_yv24>), 3_1, bgr3_to_yv24, 48, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_rgb3, yfmt_yv24>), 3_1, rgb3_to_yv24, 47, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_r555, yfmt_yv24>), 3_1, r555_to_yv24, 45, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_r565, yfmt_yv24>), 3_1, r565_to_yv24, 46, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_r24p, yfmt_yv24>), 3_3, r24p_to_yv24, 50, 14)                   \
    K((rgb8_to_yuv8_flt<fmt_bgra, yfmt_plyuva8>), 4_1, bgra_to_plyuva8, 43, 103)            \
    K((rgb8_to_yuv8_flt<fmt_argb, yfmt_plyuva8>), 4_1, argb_to_plyuva8, 44, 103)            \
    K((rgb8_to_yuv8_flt<fmt_rgba, yfmt_plyuva8>), 4_1, rgba_to_plyuva8, 67, 103)            \
    K((rgb8_to_yuv8_flt<fmt_plrgba8, yfmt_plyuva8>), 4_4, plrgba8_to_plyuva8, 100, 103)     \
    K((b32f_to_yuv8_flt<yfmt_plyuva8>), 4_1, b32f_to_plyuva8, 54, 103)                      \
    K((b32f_to_yuv8_flt<yfmt_yv24>), 3_1, b32f_to_yv24, 54, 14)

// Deep kernels, one per family; the entries follow.
#define PXM_DEEP_FLT_KERNELS(K)                                                             \
    K((deep_yuv_to_rgb_flt<3, false>), 3_3, w409_to_r27p, 15, 61)                           \
    K((deep_yuv_to_rgb_flt<4, false>), 4_4, plyuva10_to_plrgba10, 104, 101)                 \
    K((deep_yuv_to_rgb_flt<3, true>), 1_3, w410_to_dpx10, 16, 70)                           \
    K((deep_rgb_to_yuv_flt<3, false>), 3_3, r48p_to_w416, 51, 19)                           \
    K((deep_rgb_to_yuv_flt<4, false>), 4_4, plrgba10_to_plyuva10, 101, 104)                 \
    K((deep_rgb_to_yuv_flt<3, true>), 3_1, dpx10_to_w410, 70, 16)

// W4nn <-> Rnnp of each depth 9..16, in depth order.
#define PXM_DEEP_DEPTH_PAIRS(E) E(15, 61) E(16, 62) E(17, 63) E(18, 64) E(82, 86) E(74, 73) E(87, 91) E(19, 51)
