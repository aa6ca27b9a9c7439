// The plain scaling reference and a picture helper.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/stage_params.h"
#include "pxm/pipeline.h"
#include "pxm/pixel_formats.h"

namespace pxm_test {

// Packs four characters into one value with n[0] in the lowest byte. The casts through uint8_t
// keep a character above 127 from sign-extending over the other bytes. n must have four readable
// bytes.
inline uint32_t fourcc(const char* n) {
    return uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 | uint32_t(uint8_t(n[2])) << 16 |
           uint32_t(uint8_t(n[3])) << 24;
}

struct scale_coefs_t {
    std::vector<int32_t> first;
    std::vector<int16_t> taps;
    int32_t shift = 0;
};

// Coefficients for P output samples per Q input samples: each of the P phases gets one window
// start and eight taps. work is scratch that lasts only for the call.
inline scale_coefs_t scale_coefs(int32_t P, int32_t Q, int32_t bits) {
    scale_coefs_t c;
    c.first.resize(size_t(P));
    c.taps.resize(size_t(P) * 8);
    std::vector<float> work(size_t(P) * 8);
    pxm_scale_coefs(P, Q, 8, c.first.data(), &c.shift, c.taps.data(), work.data(), bits);
    return c;
}

// One separable pass of the plain scaling reference: windows past either end read the first or last sample.
inline std::vector<int32_t> scale_pass(const std::vector<int32_t>& in, int32_t w, int32_t h, int32_t dw, int32_t dh,
                                       bool vertical, int32_t bits, int32_t lo, int32_t hi) {
    const int32_t s = vertical ? h : w, d = vertical ? dh : dw;
    const int32_t g = pxm_gcd(s, d), P = d / g, Q = s / g;
    const scale_coefs_t k = scale_coefs(P, Q, bits);
    const int32_t ow = vertical ? w : dw, oh = vertical ? dh : h;
    std::vector<int32_t> out(size_t(ow) * oh);
    for (int32_t y = 0; y < oh; y++)
        for (int32_t x = 0; x < ow; x++) {
            // Phases repeat every P outputs, and each full cycle moves Q inputs on. Scaling 4 to 6
            // gives g = 2, P = 3, Q = 2, so output 4 has phase 1 and starts at 2 + first[1].
            const int32_t o = vertical ? y : x, p = o % P;
            const int32_t start = (o / P) * Q + k.first[size_t(p)];
            int64_t acc = 0;
            for (int32_t t = 0; t < 8; t++) {
                const int32_t at = std::clamp(start + t, 0, s - 1);
                acc += int64_t(k.taps[size_t(p) * 8 + t]) * (vertical ? in[size_t(at) * w + x] : in[size_t(y) * w + at]);
            }
            // Adds half of the divisor to round to nearest; the test on shift avoids shifting by
            // -1 when it is 0.
            const int64_t v = (acc + (k.shift ? 1 << (k.shift - 1) : 0)) >> k.shift;
            out[size_t(y) * ow + x] = int32_t(std::clamp<int64_t>(v, lo, hi));
        }
    return out;
}

// desc points into this object's bytes, so a copied picture would still address the original's
// buffer.
struct picture {
    uint32_t fourcc, width, height;
    int32_t range = PXM_RANGE_FULL;
    std::vector<uint8_t> bytes;
    fourcc_frame_t desc{};
    pxm_frame_t frame{};
    pxm_frame_layout_t layout{};

    picture(uint32_t f, uint32_t w, uint32_t h, int32_t r = PXM_RANGE_FULL, bool flip = false)
        : fourcc(f), width(w), height(h), range(r) {
        EXPECT_EQ(pxm_frame_layout(&layout, w, h, f, nullptr), 0);
        bytes.assign(layout.total_size + 64, 0);
        // Moves base up to a 32-byte boundary: an address with remainder 5 skips 27 bytes, and an
        // aligned one skips none. The 64 spare bytes cover the skip.
        uint8_t* base = bytes.data() + (32 - reinterpret_cast<uintptr_t>(bytes.data()) % 32) % 32;
        desc = {w, h, f, {}, {}};
        for (uint32_t p = 0; p < layout.plane_count; p++) {
            desc.plane[p] = base + layout.offset[p];
            desc.stride[p] = layout.stride[p];
            if (flip) {
                // A flipped picture starts at its last row in memory and steps backwards, so
                // row(p, 0) is that last row.
                desc.plane[p] += int64_t(layout.plane_height[p] - 1) * layout.stride[p];
                desc.stride[p] = -layout.stride[p];
            }
        }
        EXPECT_EQ(pxm_frame_from_fourcc(&frame, &desc), 0);
        // Set after the frame is made from desc, so that the caller's range is the one that
        // stands.
        frame.colour.signal_range = r;
    }
    uint8_t* row(uint32_t p, uint32_t y) { return desc.plane[p] + int64_t(y) * desc.stride[p]; }
    void fill(uint32_t seed) {
        // Takes the width from layout.stride, which stays positive when desc.stride is negative;
        // row padding is filled as well.
        for (uint32_t p = 0; p < layout.plane_count; p++)
            for (uint32_t y = 0; y < layout.plane_height[p]; y++)
                for (uint32_t x = 0; x < uint32_t(layout.stride[p]); x++)
                    row(p, y)[x] = uint8_t((x * 7 + y * 13 + p * 101 + seed) ^ (x >> 3));
    }
};

}  // namespace pxm_test
