// The RGB -> Y'CbCr kernels with 10-bit sources (DPX10 -> W410): the word layout and the 32-bit lane arithmetic
// of the fixed-point form, written out lane by lane for the scalar tail so that it gives the words of the vector
// body for every record, negative luma weights included (the sum and its shift stay signed).
#pragma once

#include <algorithm>
#include <cstdint>

#include "pxm/kernels/matrix/colour_records.h"

namespace {

struct rgb10 {
    int32_t r, g, b;
};

// A big-endian word: B in bits 31-22, G in 21-12, R in 11-2; bits 1-0 carry nothing.
inline rgb10 dpx10_read(const uint8_t* p) {
    const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return {int32_t((w >> 2) & 1023), int32_t((w >> 12) & 1023), int32_t(w >> 22)};
}

inline int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int32_t sll32(int32_t v, uint16_t n) { return n > 31 ? 0 : int32_t(uint32_t(v) << n); }
inline int32_t sra32(int32_t v, uint16_t n) { return v >> (n > 31 ? 31 : n); }
inline int32_t mulhi32(int32_t a, int32_t b) { return int32_t((int64_t(a) * int64_t(b)) >> 32); }
inline uint16_t packus32(int32_t v) { return uint16_t(std::clamp<int32_t>(v, 0, 65535)); }

struct yuv16 {
    uint16_t y, cb, cr;
};

inline yuv16 rgb10_to_yuv_fix(const pxm_rgb_yuv_params_t& p, rgb10 c) {
    const auto term = [](int32_t v, uint16_t pre, int32_t kq) { return mulhi32(sll32(v, pre), kq); };
    const int32_t sum = wrap32(int64_t(term(c.r, p.pre_y_r, p.kq_y_r)) + term(c.g, p.pre_y_g, p.kq_y_g) +
                               term(c.b, p.pre_y_b, p.kq_y_b) + p.round_y);
    const int32_t y = sra32(sum, uint16_t(p.post_y));
    const auto chroma = [&](int32_t v, uint16_t pre, int32_t kq) {
        const int32_t t = wrap32(int64_t(term(wrap32(int64_t(v) - y), pre, kq)) + p.round_c);
        return wrap32(int64_t(sra32(t, uint16_t(p.post_c))) + p.chroma_mid);
    };
    const uint16_t lo = uint16_t(p.min), luma_hi = uint16_t(p.luma_max), chroma_hi = uint16_t(p.chroma_max);
    const auto bound = [lo](int32_t v, uint16_t hi) { return std::min(std::max(packus32(v), lo), hi); };
    return {bound(y, luma_hi), bound(chroma(c.b, p.pre_cb, p.kq_cb), chroma_hi),
            bound(chroma(c.r, p.pre_cr, p.kq_cr), chroma_hi)};
}

// Planes Y', Cr, Cb of little-endian words.
inline void w410_write(uint8_t* const* d, int32_t i, yuv16 v) {
    const uint16_t w[3] = {v.y, v.cr, v.cb};
    for (int k = 0; k < 3; k++) d[k][2 * size_t(i)] = uint8_t(w[k]), d[k][2 * size_t(i) + 1] = uint8_t(w[k] >> 8);
}

}  // namespace

constexpr uint32_t PXM_FORMAT_DPX10 = 70, PXM_FORMAT_W410 = 16;
