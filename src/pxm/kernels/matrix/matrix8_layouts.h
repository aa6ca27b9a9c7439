// The 8-bit colour-matrix kernels' pixel layouts, their per-pixel arithmetic and their lists, one source for
// every tier. The scalar arithmetic is the 16-bit lane arithmetic of the vector forms written out lane by lane
// (wrapping adds, high-half products, shifts that drop bits or, by 16 and more, clear the lane), so that the
// scalar tail of a row gives the bytes its vector body would.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/repack/rgb8_layouts.h"

namespace {

// ---- one 16-bit lane ----

inline int16_t wrap16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// The sum is formed in 32 bits, where it cannot overflow, and then cut to the lane: 32767 + 1
// becomes -32768, as in a non-saturating vector add.
inline int16_t add16(int16_t a, int16_t b) { return wrap16(int32_t(a) + int32_t(b)); }
inline int16_t sub16(int16_t a, int16_t b) { return wrap16(int32_t(a) - int32_t(b)); }
// Going through unsigned types avoids shifting a negative value, and the largest case, 65535 <<
// 15, still fits int32_t. For example, -1 shifted by 4 goes from 0xFFFF to 0xFFF0, which is -16.
inline int16_t sll16(int16_t v, uint16_t n) { return n > 15 ? int16_t(0) : wrap16(int32_t(uint32_t(uint16_t(v)) << n)); }
// A count above 15 acts as 15 and leaves only the sign, so -5 becomes -1 and 5 becomes 0.
inline int16_t sra16(int16_t v, uint16_t n) { return int16_t(v >> (n > 15 ? 15 : n)); }
// Rounds towards minus infinity, not towards zero: -1 times 1 gives -1. The largest product,
// -32768 squared, is 2^30 and fits.
inline int16_t mulhi16(int16_t a, int16_t b) { return int16_t((int32_t(a) * int32_t(b)) >> 16); }
// Saturates where wrap16 would wrap: 270 becomes 255 and -3 becomes 0.
inline uint8_t packus16(int16_t v) { return uint8_t(std::clamp<int16_t>(v, 0, 255)); }

// ---- Y'CbCr layouts ----

enum yuv8_fmt { yfmt_vuya, yfmt_ayuv, yfmt_yv24, yfmt_plyuva8 };

// The row pointers a layout uses; the packed four-byte layouts have a single one.
constexpr int yuv8_planes(yuv8_fmt f) { return f == yfmt_yv24 ? 3 : f == yfmt_plyuva8 ? 4 : 1; }
constexpr bool yuv8_has_alpha(yuv8_fmt f) { return f != yfmt_yv24; }
constexpr bool rgb8_has_alpha(rgb8_fmt f) {
    return f == fmt_argb || f == fmt_bgra || f == fmt_rgba || f == fmt_plrgba8;
}

// The readers and writers fill this by position, so the field order is fixed as Y', Cb, Cr, A
// whatever the order in memory.
struct yuva8 {
    uint8_t y, cb, cr, a;
};

// Planar rows come as Y', Cr, Cb (A).
template <yuv8_fmt F>
inline yuva8 yuv8_read(const uint8_t* const* s, int32_t i) {
    // Bytes in memory are Cr, Cb, Y', A, hence the reversed indexes.
    if constexpr (F == yfmt_vuya) {
        const uint8_t* p = s[0] + 4 * size_t(i);
        return {p[2], p[1], p[0], p[3]};
    } else if constexpr (F == yfmt_ayuv) {
        const uint8_t* p = s[0] + 4 * size_t(i);
        return {p[1], p[2], p[3], p[0]};
    } else {
        // s[2] comes before s[1] because the struct wants Cb first while the planes hold Cr first;
        // swapping them would exchange the red and blue differences. Without an alpha plane, s[3]
        // is not touched and alpha is 255.
        return {s[0][i], s[2][i], s[1][i], F == yfmt_plyuva8 ? s[3][i] : uint8_t(255)};
    }
}

// The inverse of yuv8_read for the same layout, so a change of byte or plane order has to be made
// in both.
template <yuv8_fmt F>
inline void yuv8_write(uint8_t* const* d, int32_t i, yuva8 c) {
    if constexpr (F == yfmt_vuya) {
        uint8_t* p = d[0] + 4 * size_t(i);
        p[0] = c.cr, p[1] = c.cb, p[2] = c.y, p[3] = c.a;
    } else if constexpr (F == yfmt_ayuv) {
        uint8_t* p = d[0] + 4 * size_t(i);
        p[0] = c.a, p[1] = c.y, p[2] = c.cb, p[3] = c.cr;
    } else {
        d[0][i] = c.y, d[1][i] = c.cr, d[2][i] = c.cb;
        // The three-plane layout drops the alpha, and its entry points pass no fourth row.
        if constexpr (F == yfmt_plyuva8) d[3][i] = c.a;
    }
}

// ---- Y'CbCr -> RGB ----

// R, G, B clamped, still in their 16-bit lanes: the 5- and 6-bit fields of R555 and R565 come from these.
struct rgb16 {
    int16_t r, g, b;
};

// The upper bound is applied last and so wins if the two cross, in the same order as the vector
// clamp. Both bounds are compared as signed 16-bit values.
inline int16_t clamp16(int16_t v, const pxm_yuv_rgb_params_t& p) {
    return std::min(std::max(v, wrap16(p.min)), wrap16(p.max));
}

// Computes one pixel in the order of wide_matrix: centre the chroma, scale it, round, shift, add
// luma, clamp. The two must change together, since moving any rounding step alters the low bit of
// some results.
inline rgb16 yuv_to_rgb16(const pxm_yuv_rgb_params_t& p, uint8_t y8, uint8_t cb, uint8_t cr) {
    // Centred chroma runs from -128 to 127. The 128 is fixed here and chroma_offset is not read,
    // so this path serves 8-bit samples only.
    const int16_t y = int16_t(y8), u = int16_t(int16_t(cb) - 128), v = int16_t(int16_t(cr) - 128);
    // The effective weight is kq * 2^(pre - 16 - post). With sample values pre 6, kq 24576 and
    // post 4 it is 1.5: for c = 100, 100 << 6 is 6400, and 6400 * 24576 >> 16 is 2400.
    const auto term = [](int16_t c, uint16_t pre, int32_t kq) { return mulhi16(sll16(c, pre), wrap16(kq)); };
    const auto finish = [&](int16_t sum, int32_t round, int32_t post) {
        // Continuing that example with round 8: (2400 + 8) >> 4 is 150, luma 120 makes 270, and a
        // maximum of 255 clamps it to 255. The sum has to stay within 16 bits before the clamp,
        // because add16 wraps.
        return clamp16(add16(sra16(add16(sum, wrap16(round)), uint16_t(post)), y), p);
    };
    // Red depends on Cr alone and blue on Cb alone. Green adds two products, each already cut to
    // its high half, and rounds once, so both green terms must share the scale that post_g
    // removes.
    return {finish(term(v, p.pre_r_cr, p.kq_r_cr), p.round_r, p.post_r),
            finish(add16(term(u, p.pre_g_cb, p.kq_g_cb), term(v, p.pre_g_cr, p.kq_g_cr)), p.round_g, p.post_g),
            finish(term(u, p.pre_b_cb, p.kq_b_cb), p.round_b, p.post_b)};
}

// Logical shifts of the clamped lanes; low bits are dropped, not rounded.
inline uint16_t pack555(rgb16 c) {
    // For (255, 128, 7) the fields are 31, 16 and 0, which give 0x7E00; the top bit stays 0. The
    // lanes must lie in 0 to 255: no byte saturation comes before this, and a larger or negative
    // value would spill into the neighbouring field.
    return uint16_t((uint16_t(c.r) >> 3) << 10 | (uint16_t(c.g) >> 3) << 5 | (uint16_t(c.b) >> 3));
}
inline uint16_t pack565(rgb16 c) {
    // Green keeps six bits, so it shifts by 2 and red moves up one place: (255, 128, 7) gives 31,
    // 32 and 0, or 0xFC00. The range rule of pack555 holds here too.
    return uint16_t((uint16_t(c.r) >> 3) << 11 | (uint16_t(c.g) >> 2) << 5 | (uint16_t(c.b) >> 3));
}

// Binds a source and a destination layout to the shared arithmetic at compile time. run_scalar
// calls row, which handles exactly w pixels and touches nothing beyond them.
template <yuv8_fmt SF, rgb8_fmt DF>
struct yuv_to_rgb8 {
    static constexpr int S = yuv8_planes(SF), D = rgb8_planes(DF);
    // Bytes from one pixel to the next within one row pointer, so a planar source counts 1 and not
    // its number of planes.
    static constexpr int src_bytes = SF == yfmt_vuya || SF == yfmt_ayuv ? 4 : 1, dst_bytes = rgb8_bytes(DF);
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_rgb_params_t& p) {
        for (int32_t i = 0; i < w; i++) {
            const yuva8 in = yuv8_read<SF>(s, i);
            const rgb16 c = yuv_to_rgb16(p, in.y, in.cb, in.cr);
            if constexpr (DF == fmt_r555 || DF == fmt_r565) {
                const uint16_t word = DF == fmt_r555 ? pack555(c) : pack565(c);
                // Written byte by byte, low byte first, so the memory order does not depend on the
                // host: 0xFC00 is stored as 00, FC.
                d[0][2 * i] = uint8_t(word), d[0][2 * i + 1] = uint8_t(word >> 8);
            } else {
                // Without a source alpha the target is opaque (BGR4's fourth byte is written as 0 by its layout).
                rgb8_write<DF>(d, i, {packus16(c.r), packus16(c.g), packus16(c.b), in.a});
            }
        }
    }
};

// ---- RGB -> Y'CbCr ----

inline yuva8 rgb_pixel_to_yuv8(const pxm_rgb_yuv_params_t& p, rgba8 in) {
    // The same shift and high-half product as in the other direction. A pre of 16 or more clears
    // the input and so removes the term.
    const auto term = [](int16_t c, uint16_t pre, int32_t kq) { return mulhi16(sll16(c, pre), wrap16(kq)); };
    const int16_t r = int16_t(in.r), g = int16_t(in.g), b = int16_t(in.b);
    // Signed products, as in the vector forms: a negative luma weight must not turn into a large positive term.
    const int16_t sum = add16(add16(term(r, p.pre_y_r, p.kq_y_r), term(g, p.pre_y_g, p.kq_y_g)),
                              term(b, p.pre_y_b, p.kq_y_b));
    // This y is rounded but not yet bounded, and the chroma below subtracts it as it stands. It
    // therefore has to be computed first, and bounding it here would change Cb and Cr.
    const int16_t y = sra16(add16(sum, wrap16(p.round_y)), uint16_t(p.post_y));
    const auto chroma = [&](int16_t c, uint16_t pre, int32_t kq) {
        // The difference c - y is scaled, rounded and shifted before 128 recentres it. When c
        // equals y the term is 0, and a round_c from 0 to 2^post_c - 1 shifts away, leaving the
        // neutral 128.
        return add16(sra16(add16(term(sub16(c, y), pre, kq), wrap16(p.round_c)), uint16_t(p.post_c)), 128);
    };
    // The bounds are cut to a byte, so the record must hold values from 0 to 255 on this path.
    const uint8_t lo = uint8_t(p.min), luma_hi = uint8_t(p.luma_max), chroma_hi = uint8_t(p.chroma_max);
    // Saturation to a byte comes first, then the lower and the upper bound. With bounds 16 and
    // 235, -3 becomes 0 and then 16, while 300 becomes 255 and then 235.
    const auto bound = [lo](int16_t v, uint8_t hi) { return std::min(std::max(packus16(v), lo), hi); };
    // Cb comes from blue and Cr from red, both against the chroma maximum. Alpha passes through
    // unscaled and is dropped later if the target has no place for it.
    return {bound(y, luma_hi), bound(chroma(b, p.pre_cb, p.kq_cb), chroma_hi),
            bound(chroma(r, p.pre_cr, p.kq_cr), chroma_hi), in.a};
}

// The reverse pairing, with the same row signature apart from the record type, so run_scalar can
// drive either one.
template <rgb8_fmt SF, yuv8_fmt DF>
struct rgb_to_yuv8 {
    static constexpr int S = rgb8_planes(SF), D = yuv8_planes(DF);
    static constexpr int src_bytes = rgb8_bytes(SF), dst_bytes = DF == yfmt_vuya || DF == yfmt_ayuv ? 4 : 1;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_yuv_params_t& p) {
        // Each pixel is read in full before it is written, and no state carries over from one
        // pixel to the next.
        for (int32_t i = 0; i < w; i++) yuv8_write<DF>(d, i, rgb_pixel_to_yuv8(p, rgb8_read<SF>(s, i)));
    }
};

}  // namespace

// Y'CbCr -> RGB kernels: source and destination layouts, shape, name, source and destination format indexes.
#define PXM_YUV_RGB8_KERNELS(K)                                       \
    K(yfmt_vuya, fmt_bgra, 1_1, vuya_to_bgra, 0, 43)                  \
    K(yfmt_vuya, fmt_argb, 1_1, vuya_to_argb, 0, 44)                  \
    K(yfmt_ayuv, fmt_bgra, 1_1, ayuv_to_bgra, 1, 43)                  \
    K(yfmt_ayuv, fmt_argb, 1_1, ayuv_to_argb, 1, 44)                  \
    K(yfmt_yv24, fmt_bgra, 1_3, yv24_to_bgra, 14, 43)                 \
    K(yfmt_yv24, fmt_argb, 1_3, yv24_to_argb, 14, 44)                 \
    K(yfmt_yv24, fmt_rgba, 1_3, yv24_to_rgba, 14, 67)                 \
    K(yfmt_yv24, fmt_bgr4, 1_3, yv24_to_bgr4, 14, 49)                 \
    K(yfmt_yv24, fmt_r24p, 3_3, yv24_to_r24p, 14, 50)                 \
    K(yfmt_yv24, fmt_bgr3, 1_3, yv24_to_bgr3, 14, 48)                 \
    K(yfmt_yv24, fmt_rgb3, 1_3, yv24_to_rgb3, 14, 47)                 \
    K(yfmt_yv24, fmt_r555, 1_3, yv24_to_r555, 14, 45)                 \
    K(yfmt_yv24, fmt_r565, 1_3, yv24_to_r565, 14, 46)                 \
    K(yfmt_plyuva8, fmt_bgra, 1_4, plyuva8_to_bgra, 103, 43)          \
    K(yfmt_plyuva8, fmt_argb, 1_4, plyuva8_to_argb, 103, 44)          \
    K(yfmt_plyuva8, fmt_rgba, 1_4, plyuva8_to_rgba, 103, 67)          \
    K(yfmt_plyuva8, fmt_plrgba8, 4_4, plyuva8_to_plrgba8, 103, 100)

// RGB -> Y'CbCr kernels, in the same columns. BGR4 -> YV24 (49 -> 14) shares BGRA -> YV24's kernels: neither
// reads the fourth byte.
#define PXM_RGB_YUV8_KERNELS(K)                                       \
    K(fmt_bgra, yfmt_vuya, 1_1, bgra_to_vuya, 43, 0)                  \
    K(fmt_bgra, yfmt_ayuv, 1_1, bgra_to_ayuv, 43, 1)                  \
    K(fmt_argb, yfmt_vuya, 1_1, argb_to_vuya, 44, 0)                  \
    K(fmt_argb, yfmt_ayuv, 1_1, argb_to_ayuv, 44, 1)                  \
    K(fmt_bgra, yfmt_yv24, 3_1, bgra_to_yv24, 43, 14)                 \
    K(fmt_argb, yfmt_yv24, 3_1, argb_to_yv24, 44, 14)                 \
    K(fmt_rgba, yfmt_yv24, 3_1, rgba_to_yv24, 67, 14)                 \
    K(fmt_bgr3, yfmt_yv24, 3_1, bgr3_to_yv24, 48, 14)                 \
    K(fmt_rgb3, yfmt_yv24, 3_1, rgb3_to_yv24, 47, 14)                 \
    K(fmt_r555, yfmt_yv24, 3_1, r555_to_yv24, 45, 14)                 \
    K(fmt_r565, yfmt_yv24, 3_1, r565_to_yv24, 46, 14)                 \
    K(fmt_r24p, yfmt_yv24, 3_3, r24p_to_yv24, 50, 14)                 \
    K(fmt_bgra, yfmt_plyuva8, 4_1, bgra_to_plyuva8, 43, 103)          \
    K(fmt_argb, yfmt_plyuva8, 4_1, argb_to_plyuva8, 44, 103)          \
    K(fmt_rgba, yfmt_plyuva8, 4_1, rgba_to_plyuva8, 67, 103)          \
    K(fmt_plrgba8, yfmt_plyuva8, 4_4, plrgba8_to_plyuva8, 100, 103)
// These repeat the format indexes of the lists above, because the BGR4 alias is registered by
// hand; a renumbered list needs the same change here.
constexpr uint32_t PXM_MATRIX8_BGR4 = 49, PXM_MATRIX8_BGRA = 43, PXM_MATRIX8_YV24 = 14;

namespace {
// Unwraps a parenthesised type from a kernel list: void(T) is a function type whose parameter is T.
template <class T>
struct listed_type;
// The primary template is left undefined, so anything but a void function type with one parameter
// fails to compile. As a function parameter, the type loses top-level const, and an array becomes
// a pointer.
template <class T>
struct listed_type<void(T)> {
    using type = T;
};
}  // namespace

// Entry points of each shape, with the parameter block; BODY(d, s, width, params).
#define PXM_MATRIX_SHAPE_1_1(fn, BODY)                                                 \
    void fn(uint8_t* d0, const uint8_t* s0, int32_t w, const void* k) {                \
        uint8_t* d[4] = {d0};                                                          \
        const uint8_t* s[4] = {s0};                                                    \
        BODY(d, s, w, k);                                                              \
    }
// The first digit counts destination rows and the second source rows, which is also the argument
// order. Array slots without an argument are null, so a body may touch only the planes its layouts
// have.
#define PXM_MATRIX_SHAPE_1_3(fn, BODY)                                                                 \
    void fn(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, int32_t w, const void* k) { \
        uint8_t* d[4] = {d0};                                                                          \
        const uint8_t* s[4] = {s0, s1, s2};                                                            \
        BODY(d, s, w, k);                                                                              \
    }
// Source rows arrive as Y', Cr, Cb, A, the order in which yuv8_read and wide_groups index them.
#define PXM_MATRIX_SHAPE_1_4(fn, BODY)                                                                  \
    void fn(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3, int32_t w, \
            const void* k) {                                                                            \
        uint8_t* d[4] = {d0};                                                                           \
        const uint8_t* s[4] = {s0, s1, s2, s3};                                                         \
        BODY(d, s, w, k);                                                                               \
    }
// For a planar Y'CbCr target, d0, d1 and d2 receive Y', Cr and Cb, as yuv8_write stores them.
#define PXM_MATRIX_SHAPE_3_1(fn, BODY)                                                               \
    void fn(uint8_t* d0, uint8_t* d1, uint8_t* d2, const uint8_t* s0, int32_t w, const void* k) {    \
        uint8_t* d[4] = {d0, d1, d2};                                                                \
        const uint8_t* s[4] = {s0};                                                                  \
        BODY(d, s, w, k);                                                                            \
    }
// The fourth destination row takes the alpha, which yuv8_write stores for the four-plane layout.
#define PXM_MATRIX_SHAPE_4_1(fn, BODY)                                                                          \
    void fn(uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, const uint8_t* s0, int32_t w, const void* k) {  \
        uint8_t* d[4] = {d0, d1, d2, d3};                                                                       \
        const uint8_t* s[4] = {s0};                                                                             \
        BODY(d, s, w, k);                                                                                       \
    }
// Serves both directions, since R24P and YV24 have three planes each; the layouts given to BODY
// decide what each row means.
#define PXM_MATRIX_SHAPE_3_3(fn, BODY)                                                                     \
    void fn(uint8_t* d0, uint8_t* d1, uint8_t* d2, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, \
            int32_t w, const void* k) {                                                                    \
        uint8_t* d[4] = {d0, d1, d2};                                                                      \
        const uint8_t* s[4] = {s0, s1, s2};                                                                \
        BODY(d, s, w, k);                                                                                  \
    }
// Fills every slot of both arrays, so planar alpha travels from s3 to d3.
#define PXM_MATRIX_SHAPE_4_4(fn, BODY)                                                                         \
    void fn(uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, const uint8_t* s0, const uint8_t* s1,          \
            const uint8_t* s2, const uint8_t* s3, int32_t w, const void* k) {                                  \
        uint8_t* d[4] = {d0, d1, d2, d3};                                                                      \
        const uint8_t* s[4] = {s0, s1, s2, s3};                                                                \
        BODY(d, s, w, k);                                                                                      \
    }
