// Per-pixel forms of the float-layout repacks, one source for the scalar kernels and the vector tails. s is the
// largest code of the integer side. Y32F divides by s (one correctly rounded division, not a product with 1/s) and
// clamps to its nominal ranges; B32F does not clamp going in. Going out every value is clamped in float before the
// conversion, NaN to 0 and +inf to s, and rounds to even through cvtss2si.
#pragma once

#include <cstdint>
#include <cstring>

#include "pxm/kernels/float_convert.h"

namespace {

// Widens a sample to 32 bits so that 8-bit and 16-bit planes share the arithmetic below. The index
// counts samples, not bytes, and memcpy lets a row start at any address.
template <class T>
inline uint32_t ff_load(const uint8_t* row, int32_t i) {
    T v;
    std::memcpy(&v, row + sizeof(T) * size_t(i), sizeof(T));
    return v;
}
// The cast drops the high bits without a check. It loses nothing as long as v comes from ff_code
// with an s that fits T: at most 255 for uint8_t, 65535 for uint16_t.
template <class T>
inline void ff_store(uint8_t* row, int32_t i, uint32_t v) {
    const T t = T(v);
    std::memcpy(row + sizeof(T) * size_t(i), &t, sizeof(T));
}

// v is already scaled to codes. Clamping before rounding is enough, because s is a whole number
// and rounding a value within 0..s cannot leave that range. Ties go to the even code: 126.5 gives
// 126 and 127.5 gives 128.
inline uint32_t ff_code(float v, float s) { return uint32_t(round_even(clamp_float(v, 0.0f, s))); }

// Planar Y, Cr, Cb (A) to Y32F, scale from the scalar record (one f32).
template <class T, int P>
struct ints_to_y32f {
    // Plane counts of source and destination. The shapes in the kernel list put the destination
    // first, so four planes into one is 1_4.
    static constexpr int S = P, D = 1;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, float scale) {
        for (int32_t i = 0; i < w; i++) {
            // The clamp matters when the samples are wider than the depth: with s = 1023, a stored
            // 1100 would give 1.075 and is held at 1.0.
            const float y = clamp_float(float(ff_load<T>(s[0], i)) / scale, 0.0f, 1.0f);
            // Plane 1 is Cr and plane 2 is Cb. The range is centred by subtracting 0.5 after the
            // division, so zero lies at s / 2, between two codes: with s = 255, code 128 becomes
            // about 0.00196 and code 127 about -0.00196.
            const float v = clamp_float(float(ff_load<T>(s[1], i)) / scale - 0.5f, -0.5f, 0.5f);
            const float u = clamp_float(float(ff_load<T>(s[2], i)) / scale - 0.5f, -0.5f, 0.5f);
            // With three planes s[3] is never read, and alpha is opaque.
            const float a = P == 4 ? clamp_float(float(ff_load<T>(s[3], i)) / scale, 0.0f, 1.0f) : 1.0f;
            const float out[4] = {v, u, y, a};
            std::memcpy(d[0] + 16 * size_t(i), out, 16);
        }
    }
};

// The way back from Y32F: the packed Cr, Cb, Y, A go to planes in the order Y, Cr, Cb, A. With P =
// 3 the alpha is dropped.
template <class T, int P>
struct y32f_to_ints {
    static constexpr int S = 1, D = P;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, float scale) {
        for (int32_t i = 0; i < w; i++) {
            float px[4];
            std::memcpy(px, s[0] + 16 * size_t(i), 16);
            ff_store<T>(d[0], i, ff_code(px[2] * scale, scale));
            // The 0.5 is added before scaling, which undoes the centring of ints_to_y32f. A chroma
            // of 0.0 becomes 127.5 for s = 255 and rounds to the even 128; for s = 1023 it is
            // 511.5 and gives 512.
            ff_store<T>(d[1], i, ff_code((px[0] + 0.5f) * scale, scale));
            ff_store<T>(d[2], i, ff_code((px[1] + 0.5f) * scale, scale));
            if constexpr (P == 4) ff_store<T>(d[3], i, ff_code(px[3] * scale, scale));
        }
    }
};

// Planar R, G, B (A) to B32F.
template <class T, int P>
struct ints_to_b32f {
    // Same plane counts as in ints_to_y32f, but nothing is clamped here: with s = 1023, a stored
    // 1100 stays about 1.075 in the float pixel, and only b32f_to_ints would bring it down to
    // 1023.
    static constexpr int S = P, D = 1;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, float scale) {
        for (int32_t i = 0; i < w; i++) {
            const float a = P == 4 ? float(ff_load<T>(s[3], i)) / scale : 1.0f;
            // The planes come as R, G, B and the pixel is stored as B, G, R, A, so planes 2 and 0
            // trade places. Dividing by s makes the largest code exactly 1.0.
            const float out[4] = {float(ff_load<T>(s[2], i)) / scale, float(ff_load<T>(s[1], i)) / scale,
                                  float(ff_load<T>(s[0], i)) / scale, a};
            std::memcpy(d[0] + 16 * size_t(i), out, 16);
        }
    }
};

// Unlike the Y32F form, no channel carries an offset, so each value is just scaled and passed to
// ff_code. With s = 255, 1.2 scales to about 306 and is stored as 255, a negative value is stored
// as 0, and 0.5 scales to 127.5 and is stored as 128.
template <class T, int P>
struct b32f_to_ints {
    static constexpr int S = 1, D = P;
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, float scale) {
        for (int32_t i = 0; i < w; i++) {
            float px[4];
            std::memcpy(px, s[0] + 16 * size_t(i), 16);
            // R is the third float of the pixel and the first plane, the reverse of the order
            // ints_to_b32f writes.
            ff_store<T>(d[0], i, ff_code(px[2] * scale, scale));
            ff_store<T>(d[1], i, ff_code(px[1] * scale, scale));
            ff_store<T>(d[2], i, ff_code(px[0] * scale, scale));
            if constexpr (P == 4) ff_store<T>(d[3], i, ff_code(px[3] * scale, scale));
        }
    }
};

}  // namespace

// Kernels: body, shape, name, 128-bit pixels per call (0: none).
#define PXM_FLOAT_FORMAT_KERNELS(K)                                  \
    K((ints_to_y32f<uint8_t, 4>), 1_4, plyuva8_to_y32f, 16)          \
    K((ints_to_y32f<uint8_t, 3>), 1_3, yv24_to_y32f, 16)             \
    K((ints_to_y32f<uint16_t, 4>), 1_4, plyuva16_to_y32f, 8)         \
    K((ints_to_y32f<uint16_t, 3>), 1_3, w409_to_y32f, 8)             \
    K((y32f_to_ints<uint8_t, 4>), 4_1, y32f_to_plyuva8, 16)          \
    K((y32f_to_ints<uint8_t, 3>), 3_1, y32f_to_yv24, 16)             \
    K((y32f_to_ints<uint16_t, 4>), 4_1, y32f_to_plyuva16, 8)         \
    K((y32f_to_ints<uint16_t, 3>), 3_1, y32f_to_w409, 8)             \
    K((ints_to_b32f<uint8_t, 4>), 1_4, plrgba8_to_b32f, 4)           \
    K((ints_to_b32f<uint8_t, 3>), 1_3, r24p_to_b32f, 4)              \
    K((ints_to_b32f<uint16_t, 4>), 1_4, plrgba16_to_b32f, 4)         \
    K((ints_to_b32f<uint16_t, 3>), 1_3, r48p_to_b32f, 4)             \
    K((b32f_to_ints<uint8_t, 4>), 4_1, b32f_to_plrgba8, 16)          \
    K((b32f_to_ints<uint8_t, 3>), 3_1, b32f_to_r24p, 16)             \
    K((b32f_to_ints<uint16_t, 4>), 4_1, b32f_to_plrgba16, 8)         \
    K((b32f_to_ints<uint16_t, 3>), 3_1, b32f_to_r48p, 8)

// Entries: source, destination, kernel, whether its vector form serves the entry.
#define PXM_FLOAT_FORMAT_ENTRIES(E)                                                                          \
    E(103, 53, plyuva8_to_y32f, 1) E(14, 53, yv24_to_y32f, 1) E(104, 53, plyuva16_to_y32f, 1)                \
    E(105, 53, plyuva16_to_y32f, 1) E(53, 103, y32f_to_plyuva8, 1) E(53, 14, y32f_to_yv24, 1)                \
    E(53, 104, y32f_to_plyuva16, 1) E(53, 105, y32f_to_plyuva16, 1) E(100, 54, plrgba8_to_b32f, 1)           \
    E(50, 54, r24p_to_b32f, 1) E(101, 54, plrgba16_to_b32f, 0) E(102, 54, plrgba16_to_b32f, 1)               \
    E(54, 100, b32f_to_plrgba8, 1) E(54, 50, b32f_to_r24p, 1) E(54, 101, b32f_to_plrgba16, 1)                \
    E(54, 102, b32f_to_plrgba16, 1)                                                                          \
    E(15, 53, w409_to_y32f, 1) E(16, 53, w409_to_y32f, 1) E(17, 53, w409_to_y32f, 1)                         \
    E(18, 53, w409_to_y32f, 1) E(82, 53, w409_to_y32f, 1) E(74, 53, w409_to_y32f, 1)                         \
    E(87, 53, w409_to_y32f, 1) E(19, 53, w409_to_y32f, 1)                                                    \
    E(53, 15, y32f_to_w409, 1) E(53, 16, y32f_to_w409, 1) E(53, 17, y32f_to_w409, 1)                         \
    E(53, 18, y32f_to_w409, 1) E(53, 82, y32f_to_w409, 1) E(53, 74, y32f_to_w409, 1)                         \
    E(53, 87, y32f_to_w409, 1) E(53, 19, y32f_to_w409, 1)                                                    \
    E(61, 54, r48p_to_b32f, 1) E(62, 54, r48p_to_b32f, 1) E(63, 54, r48p_to_b32f, 1)                         \
    E(64, 54, r48p_to_b32f, 1) E(86, 54, r48p_to_b32f, 1) E(73, 54, r48p_to_b32f, 1)                         \
    E(91, 54, r48p_to_b32f, 1) E(51, 54, r48p_to_b32f, 1)                                                    \
    E(54, 61, b32f_to_r48p, 1) E(54, 62, b32f_to_r48p, 1) E(54, 63, b32f_to_r48p, 1)                         \
    E(54, 64, b32f_to_r48p, 1) E(54, 86, b32f_to_r48p, 1) E(54, 73, b32f_to_r48p, 1)                         \
    E(54, 91, b32f_to_r48p, 1) E(54, 51, b32f_to_r48p, 1)
