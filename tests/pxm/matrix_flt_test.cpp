// The float colour-matrix kernels: exact pixels and layouts, the rounding and clamping of every path, B32F's
// normalisation and its non-finite inputs, the deep families at every depth, the DPX10 fixed-point kernel's signed
// arithmetic, and every kernel against single- and double-precision models of the matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "matrix8_tiers.h"
#include "matrix_flt_tiers.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/matrix_flt.h"
#include "support/guarded_buffer.h"
#include "own_table.h"

namespace {

using matrix_flt_tiers::flt_entry;
using matrix8_tiers::planes_t;

// The two numbers are table format codes, used bare throughout these tests. The case names and
// checks tie them to formats: 14 is YV24, 16 W410, 43 BGRA, 44 ARGB, 54 B32F, 70 DPX10 and 103
// PLYUVA8.
const pxm_kernel_entry_t& entry(uint32_t src, uint32_t dst) { return pxm_test::own_entry(src, dst); }

// A pair that is not listed records a test failure but does not stop the test: the caller carries
// on with a value-initialised entry. Check the pair of numbers first when later checks of the same
// test fail oddly.
flt_entry find(uint32_t src, uint32_t dst) {
    for (const flt_entry& e : matrix_flt_tiers::flt_entries())
        if (e.src == src && e.dst == dst) return e;
    ADD_FAILURE() << "no float colour-matrix entry " << src << "->" << dst;
    return {};
}

// Runs a kernel over a row in guarded memory; returns the destination planes.
planes_t run_kernel(const flt_entry& x, pxm_kernel_ptr k, const planes_t& in, int32_t w, const void* params) {
    // The kernel goes in as guarded_row's scalar one with a null vector kernel, so the whole width
    // runs in a single call and the group of 0 is never used as a divisor. That lets a vector
    // kernel run here too, provided w is a whole number of its calls and params is its block, not
    // the record.
    return matrix8_tiers::guarded_row(x, nullptr, 0, k, in, w, nullptr, params, x.name, 0);
}

// Picks the scalar float kernel, which takes the parameter record itself. Its type must match the
// direction: pxm_yuv_rgb_params_t towards RGB, pxm_rgb_yuv_params_t towards Y'CbCr.
planes_t run_c(uint32_t src, uint32_t dst, const planes_t& in, int32_t w, const void* record) {
    return run_kernel(find(src, dst), entry(src, dst).c_flt.kernel, in, w, record);
}

// Copies the object bytes unchanged, so NaN and infinities reach a kernel exactly as given.
std::vector<uint8_t> floats(std::initializer_list<float> v) {
    std::vector<uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}
// Low byte first, and just the low 16 bits of each value are kept: 512 becomes the bytes 0x00,
// 0x02.
std::vector<uint8_t> words(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v) out.push_back(uint8_t(x)), out.push_back(uint8_t(x >> 8));
    return out;
}
// Copying instead of casting the pointer avoids reading a byte buffer through a float pointer. A
// remainder of fewer than 4 bytes would be dropped.
std::vector<float> as_floats(const std::vector<uint8_t>& b) {
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}
// The inverse of words(): i counts 16-bit elements, not bytes, so element 3 is read from bytes 6
// and 7.
uint32_t word(const std::vector<uint8_t>& b, size_t i) { return uint32_t(b[2 * i]) | uint32_t(b[2 * i + 1]) << 8; }

// Works on a copy, so one record can serve several bounds. Weights and the fixed-point fields
// already filled stay as they were.
pxm_yuv_rgb_params_t bounded(pxm_yuv_rgb_params_t p, int32_t lo, int32_t hi) {
    p.min = lo, p.max = hi;
    return p;
}

// Full-range records of depth d (BT.709 weights unless given).
pxm_yuv_rgb_params_t deep_yuv_rgb(uint32_t d, double kr = 0.2126, double kb = 0.0722) {
    // The weights do not depend on the depth, since samples and results share one scale; the
    // bounds and the chroma middle do. For d = 10 they are 0..1023 and 512. The fixed-point fields
    // stay those of the 8-bit record, and the tests here give this record to float kernels or the
    // float block.
    pxm_yuv_rgb_params_t p = matrix8_tiers::yuv_rgb_record(kr, kb, false);
    p.min = 0, p.max = int32_t((1u << d) - 1), p.chroma_offset = float(1u << (d - 1));
    return p;
}
pxm_rgb_yuv_params_t deep_rgb_yuv(uint32_t d, double kr = 0.2126, double kb = 0.0722) {
    pxm_rgb_yuv_params_t p = matrix8_tiers::rgb_yuv_record(kr, kb, false);
    p.min = 0, p.luma_max = p.chroma_max = int32_t((1u << d) - 1), p.chroma_mid = int32_t(1u << (d - 1));
    // Refills the fixed-point fields with 32 where rgb_yuv_record passes 16. The fixed-point DPX10
    // -> W410 kernel is run on this record as well as the float one, so the refill has to stay.
    pxm_rgb_yuv_fixed_fields(&p, 32);
    return p;
}

// ---- 8-bit pixels ----

struct pixel_case {
    std::string name;
    uint32_t src, dst;
    // One pixel as bytes, one inner vector per plane. Planar Y'CbCr is in the order Y', Cr, Cb,
    // then alpha; a packed format has a single plane holding the pixel's bytes in memory order.
    planes_t in, out;
    // Not owned, and of either record type depending on the direction. It points at a local of the
    // test, which must outlive the case.
    const void* record;
};

// Luma passes unscaled and unshifted, the conversion to integers ties to even, and the clamps are the record's.
TEST(ColourMatrixFloat, EightBitPixels) {
    // Limited-range chroma gains with full-range bounds. The example pixel Y' 100, Cr 200, Cb 128
    // gives R = 100 + 72 * 1.5397 = 210.9, so 211, and G = 100 - 72 * 0.4577 = 67.05, so 67; B
    // stays 100.
    const pxm_yuv_rgb_params_t full = bounded(matrix8_tiers::yuv_rgb_record(0.2126, 0.0722, true), 0, 255);
    const pxm_yuv_rgb_params_t limited = matrix8_tiers::yuv_rgb_record(0.2126, 0.0722, true);
    pxm_yuv_rgb_params_t half{};  // R = Y + (Cr - 128) / 2, G = B = Y
    // chroma_offset is left at 0 on purpose of the arithmetic above: the expected values need a
    // middle of 128, so an 8-bit kernel that took the middle from this record would fail. With Cr
    // 129, R is 2 + 0.5 and 3 + 0.5, which round to 2 and 4.
    half.k_r_cr = 0.5f, half.max = 255;
    const pxm_rgb_yuv_params_t ry = matrix8_tiers::rgb_yuv_record(0.299, 0.114, false);
    const pxm_rgb_yuv_params_t ry_limited = matrix8_tiers::rgb_yuv_record(0.2126, 0.0722, true);
    // Five-bit fields widen by a plain shift, so 31 becomes 248 and a six-bit 63 becomes 252. R565
    // 0xFFFF is therefore slightly green: Y' = 0.413 * 248 + 0.587 * 252 = 250.3, which pulls Cr
    // to 126 and Cb to 127. Going out the low bits are dropped: 211, 67, 100 become 26, 16, 12,
    // packed as 0xD20C and stored low byte first.
    const std::vector<pixel_case> cases = {
        {"neutral 235", 14, 50, {{235}, {128}, {128}}, {{235}, {235}, {235}}, &full},
        {"black, min 0", 14, 50, {{0}, {128}, {128}}, {{0}, {0}, {0}}, &full},
        {"black, min 16", 14, 50, {{0}, {128}, {128}}, {{16}, {16}, {16}}, &limited},
        {"2.5 to even", 14, 50, {{2}, {129}, {128}}, {{2}, {2}, {2}}, &half},
        {"3.5 to even", 14, 50, {{3}, {129}, {128}}, {{4}, {3}, {3}}, &half},
        {"above max", 14, 50, {{255}, {255}, {128}}, {{235}, {197}, {235}}, &limited},
        {"below min", 14, 50, {{0}, {0}, {0}}, {{0}, {82}, {0}}, &full},
        {"example pixel", 14, 50, {{100}, {200}, {128}}, {{211}, {67}, {100}}, &full},
        {"grey to Y'CbCr", 50, 14, {{77}, {77}, {77}}, {{77}, {128}, {128}}, &ry},
        {"white to limited", 50, 14, {{255}, {255}, {255}}, {{235}, {128}, {128}}, &ry_limited},
        {"red to limited", 50, 14, {{255}, {0}, {0}}, {{54}, {240}, {98}}, &ry_limited},
        {"R555 0x7FFF", 45, 14, {{0xff, 0x7f}}, {{248}, {128}, {128}}, &ry},
        {"R555 bit 15 ignored", 45, 14, {{0xff, 0xff}}, {{248}, {128}, {128}}, &ry},
        {"R565 0xFFFF", 46, 14, {{0xff, 0xff}}, {{250}, {126}, {127}}, &ry},
        {"YV24 white to R555", 14, 45, {{255}, {128}, {128}}, {{0xff, 0x7f}}, &full},
        {"YV24 to R565", 14, 46, {{100}, {200}, {128}}, {{0x0c, 0xd2}}, &full},
    };
    // Each case runs as a single pixel and as a row of seven equal ones, so a kernel that steps a
    // plane by the wrong number of bytes fails on the second run.
    for (const pixel_case& c : cases)
        for (int32_t n : {1, 7}) {
            planes_t in = c.in, out = c.out;
            for (auto* v : {&in, &out})
                for (auto& plane : *v) {
                    // A copy is needed because inserting a vector's own range into itself is not
                    // allowed: the insertion may reallocate and invalidate the iterators being
                    // read.
                    const std::vector<uint8_t> one = plane;
                    for (int32_t i = 1; i < n; i++) plane.insert(plane.end(), one.begin(), one.end());
                }
            EXPECT_EQ(run_c(c.src, c.dst, in, n, c.record), out) << c.name << " x" << n;
        }
}

// Each layout puts the components and alpha where it keeps them; BGR4's fourth byte is written 0 and never read.
TEST(ColourMatrixFloat, LayoutsAndAlpha) {
    const pxm_yuv_rgb_params_t yr = bounded(matrix8_tiers::yuv_rgb_record(0.2126, 0.0722, true), 0, 255);
    pxm_rgb_yuv_params_t ry = matrix8_tiers::rgb_yuv_record(0.2126, 0.0722, true);
    // The wider bounds show the unclamped direction of red's Cr: (255 - 54.2) * 0.6495 + 128 is
    // about 258, so it stops at 255 here and at 240 under the record's own bounds.
    ry.min = 0, ry.luma_max = ry.chroma_max = 255;
    std::vector<pixel_case> cases = {
        {"YV24 to ARGB", 14, 44, {{100}, {200}, {128}}, {{255, 211, 67, 100}}, &yr},
        {"YV24 to BGRA", 14, 43, {{100}, {200}, {128}}, {{100, 67, 211, 255}}, &yr},
        {"YV24 to RGBA", 14, 67, {{100}, {200}, {128}}, {{211, 67, 100, 255}}, &yr},
        {"YV24 to BGR4", 14, 49, {{100}, {200}, {128}}, {{100, 67, 211, 0}}, &yr},
        {"YV24 to BGR3", 14, 48, {{100}, {200}, {128}}, {{100, 67, 211}}, &yr},
        {"YV24 to RGB3", 14, 47, {{100}, {200}, {128}}, {{211, 67, 100}}, &yr},
        {"BGRA to YV24", 43, 14, {{0, 0, 255, 9}}, {{54}, {255}, {98}}, &ry},
        {"BGR4 to YV24", 49, 14, {{0, 0, 255, 9}}, {{54}, {255}, {98}}, &ry},
        {"ARGB to YV24", 44, 14, {{9, 255, 0, 0}}, {{54}, {255}, {98}}, &ry},
        {"RGBA to YV24", 67, 14, {{255, 0, 0, 9}}, {{54}, {255}, {98}}, &ry},
        {"BGR3 to YV24", 48, 14, {{0, 0, 255}}, {{54}, {255}, {98}}, &ry},
        {"RGB3 to YV24", 47, 14, {{255, 0, 0}}, {{54}, {255}, {98}}, &ry},
    };
    // Alpha must come through unchanged at both ends and one step inside them, so a kernel that
    // scales it or applies the colour bounds to it fails.
    for (uint8_t a : {0, 1, 254, 255}) {
        const std::string n = " alpha " + std::to_string(a);
        // Captures by reference, so n is the name suffix of the current alpha, and the cases
        // gather in the same list as those without alpha.
        const auto add = [&](const char* what, uint32_t s, uint32_t d, planes_t in, planes_t out, const void* r) {
            cases.push_back({what + n, s, d, std::move(in), std::move(out), r});
        };
        add("AYUV to ARGB", 1, 44, {{a, 100, 128, 200}}, {{a, 211, 67, 100}}, &yr);
        add("AYUV to BGRA", 1, 43, {{a, 100, 128, 200}}, {{100, 67, 211, a}}, &yr);
        add("VUYA to ARGB", 0, 44, {{200, 128, 100, a}}, {{a, 211, 67, 100}}, &yr);
        add("VUYA to BGRA", 0, 43, {{200, 128, 100, a}}, {{100, 67, 211, a}}, &yr);
        add("PLYUVA8 to ARGB", 103, 44, {{100}, {200}, {128}, {a}}, {{a, 211, 67, 100}}, &yr);
        add("PLYUVA8 to BGRA", 103, 43, {{100}, {200}, {128}, {a}}, {{100, 67, 211, a}}, &yr);
        add("PLYUVA8 to RGBA", 103, 67, {{100}, {200}, {128}, {a}}, {{211, 67, 100, a}}, &yr);
        add("PLYUVA8 to PLRGBA8", 103, 100, {{100}, {200}, {128}, {a}}, {{211}, {67}, {100}, {a}}, &yr);
        add("BGRA to AYUV", 43, 1, {{0, 0, 255, a}}, {{a, 54, 98, 255}}, &ry);
        add("BGRA to VUYA", 43, 0, {{0, 0, 255, a}}, {{255, 98, 54, a}}, &ry);
        add("ARGB to AYUV", 44, 1, {{a, 255, 0, 0}}, {{a, 54, 98, 255}}, &ry);
        add("ARGB to VUYA", 44, 0, {{a, 255, 0, 0}}, {{255, 98, 54, a}}, &ry);
        add("BGRA to PLYUVA8", 43, 103, {{0, 0, 255, a}}, {{54}, {255}, {98}, {a}}, &ry);
        add("ARGB to PLYUVA8", 44, 103, {{a, 255, 0, 0}}, {{54}, {255}, {98}, {a}}, &ry);
        add("RGBA to PLYUVA8", 67, 103, {{255, 0, 0, a}}, {{54}, {255}, {98}, {a}}, &ry);
        add("PLRGBA8 to PLYUVA8", 100, 103, {{255}, {0}, {0}, {a}}, {{54}, {255}, {98}, {a}}, &ry);
    }
    // Exactly one pixel is converted, so each expected plane is that pixel's bytes: 4 for BGRA, 3
    // for BGR3.
    for (const pixel_case& c : cases) EXPECT_EQ(run_c(c.src, c.dst, c.in, 1, c.record), c.out) << c.name;
    // BGR4 -> YV24 is BGRA -> YV24's kernel: the fourth byte cannot matter.
    EXPECT_EQ(entry(49, 14).c_flt.kernel, entry(43, 14).c_flt.kernel);
}

// B32F: divided by 255 and held in [0, 1] going out, alpha over 255 unclamped; coming in, times 255 with every
// result clamped before rounding, so that NaN gives the lower bound and infinities and huge values a bound.
TEST(ColourMatrixFloat, B32fNormalisation) {
    const pxm_yuv_rgb_params_t limited = matrix8_tiers::yuv_rgb_record(0.2126, 0.0722, true);
    for (uint8_t a : {0, 1, 128, 255}) {
        // The output pixel is four floats in the order B, G, R, A. Red goes far past the top here:
        // 255 + 127 * 1.5397 is about 450, or 1.77 after the division, and has to come out as 1.
        const std::vector<float> out = as_floats(run_c(103, 54, {{255}, {255}, {0}, {a}}, 1, &limited)[0]);
        ASSERT_EQ(out.size(), 4u);
        for (int c = 0; c < 3; c++) EXPECT_TRUE(out[size_t(c)] >= 0.0f && out[size_t(c)] <= 1.0f) << c;
        // An exact comparison: alpha must be the rounded quotient. Multiplying by a rounded 1 /
        // 255 can differ in the last bit and would fail.
        EXPECT_EQ(out[3], float(a) / 255.0f);
    }
    // White in limited range stays 235 / 255: the record's max is not the divisor.
    EXPECT_EQ(as_floats(run_c(14, 54, {{235}, {128}, {128}}, 1, &limited)[0]),
              (std::vector<float>{235.0f / 255.0f, 235.0f / 255.0f, 235.0f / 255.0f, 1.0f}));
    // Index 2 is red. The record's upper bound of 235 does not hold it down, as the limit for B32F
    // is 1.0.
    EXPECT_EQ(as_floats(run_c(14, 54, {{255}, {255}, {255}}, 1, &limited)[0])[2], 1.0f);
    // So does the vector form, which reads the bounds from its block: 16 pixels at 235 / 255, not 235 / 235.
    pxm_yuv_rgb_float_block_t block;
    // Vector kernels take this block in place of the record. The last argument is the sample depth
    // and must match the planes that follow.
    pxm_yuv_rgb_float_block_fill(&block, limited, 8);
    const planes_t white16 = {std::vector<uint8_t>(16, 235), std::vector<uint8_t>(16, 128), std::vector<uint8_t>(16, 128)};
    // Without this check a machine lacking SSE4.1 would stop on an illegal instruction instead of
    // passing over the vector part.
    if (__builtin_cpu_supports("sse4.1"))
        for (pxm_kernel_ptr k : {entry(14, 54).sse41_flt.kernel, entry(14, 54).sse41_flt.kernel_nt}) {
            std::vector<float> want;
            for (int i = 0; i < 16; i++) want.insert(want.end(), {235.0f / 255.0f, 235.0f / 255.0f, 235.0f / 255.0f, 1.0f});
            // run_kernel makes no split and has no scalar tail, so the width of 16 must be whole
            // calls of the kernel. The twin is run the same way.
            EXPECT_EQ(as_floats(run_kernel(find(14, 54), k, white16, 16, &block)[0]), want);
        }

    // The two records share the matrix and differ in chroma gain and bounds, so the same input
    // shows which bound a result stops at: 255 or 235 for luma, 0 or 16 at the bottom.
    const pxm_rgb_yuv_params_t full = matrix8_tiers::rgb_yuv_record(0.2126, 0.0722, false);
    const pxm_rgb_yuv_params_t lim = matrix8_tiers::rgb_yuv_record(0.2126, 0.0722, true);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct in_case {
        const char* name;
        // Declared in the memory order of a B32F pixel, so the initialisers below read as the
        // pixel does.
        float b, g, r, a;
        const pxm_rgb_yuv_params_t* record;
        planes_t out;  // Y, Cr, Cb, A
    };
    // Infinite red gives Y' = +inf, so 235. Cr is then inf - inf, a NaN, and falls to 16, while Cb
    // is -inf and also gives 16. A huge but finite red keeps r - y positive, so its Cr reaches
    // 240. Alpha uses 0..255 whatever the record says, and 0.5 becomes 127.5, which rounds to 128.
    // An alpha of 3e9 shows why the clamp precedes the conversion: the product does not fit an
    // int32.
    const in_case cases[] = {
        {"grey 1.5", 1.5f, 1.5f, 1.5f, 1.0f, &full, {{255}, {128}, {128}, {255}}},
        {"grey -0.25", -0.25f, -0.25f, -0.25f, 0.5f, &full, {{0}, {128}, {128}, {128}}},
        {"grey 1.5 limited", 1.5f, 1.5f, 1.5f, 1.0f, &lim, {{235}, {128}, {128}, {255}}},
        {"grey -1 limited", -1.0f, -1.0f, -1.0f, 0.0f, &lim, {{16}, {128}, {128}, {0}}},
        {"NaN", nan, nan, nan, nan, &lim, {{16}, {16}, {16}, {0}}},
        {"+inf alpha", 0.4f, 0.4f, 0.4f, inf, &full, {{102}, {128}, {128}, {255}}},
        {"+inf red", 0.0f, 0.0f, inf, 1.0f, &lim, {{235}, {16}, {16}, {255}}},
        {"-inf alpha", 0.4f, 0.4f, 0.4f, -inf, &full, {{102}, {128}, {128}, {0}}},
        {"huge red", 0.0f, 0.0f, 1e30f, 3e9f, &lim, {{235}, {240}, {16}, {255}}},
        {"huge blue", 1e30f, 0.0f, 0.0f, 1.0f, &lim, {{235}, {16}, {240}, {255}}},
    };
    for (const in_case& c : cases) {
        EXPECT_EQ(run_c(54, 103, {floats({c.b, c.g, c.r, c.a})}, 1, c.record), c.out) << c.name;
        // The same pixel without an alpha plane: the first three expected planes must hold for
        // this entry too.
        const planes_t yv24 = run_c(54, 14, {floats({c.b, c.g, c.r, c.a})}, 1, c.record);
        EXPECT_EQ(yv24, planes_t(c.out.begin(), c.out.begin() + 3)) << c.name;
    }
}

// ---- deep ----

// Neutral chroma gives R = G = B = Y at every depth, and grey RGB gives Y = v with chroma at 2^(d-1), with one
// kernel for every depth of its family.
TEST(ColourMatrixFloat, DeepNeutralAndGrey) {
    for (const flt_entry& x : matrix_flt_tiers::flt_entries()) {
        if (x.depth == 8) continue;
        // For a depth of 10, top is 1023 and mid is 512.
        const uint32_t d = x.depth, top = (1u << d) - 1, mid = 1u << (d - 1);
        const pxm_yuv_rgb_params_t yr = deep_yuv_rgb(d);
        const pxm_rgb_yuv_params_t ry = deep_rgb_yuv(d);
        // Both ends of the range and both sides of the middle, where a wrong offset, a wrong bound
        // or a sample read as signed would show.
        for (uint32_t v : {0u, 1u, mid - 1, mid, top - 1, top}) {
            if (x.to_rgb) {
                // Four planes are built and the list is then cut to what the entry reads, so the
                // alpha plane is dropped for three-plane sources.
                planes_t in = {words({v}), words({mid}), words({mid}), words({top})};
                in.resize(size_t(x.s));
                const planes_t out = run_c(x.src, x.dst, in, 1, &yr);
                if (x.dst == 70) {
                    // DPX10 is one 32-bit word stored high byte first, with 10-bit fields starting
                    // at bits 22, 12 and 2. A grey of 1 is 0x00401004. Since the three fields are
                    // equal, this does not check their order.
                    const uint32_t w = uint32_t(out[0][0]) << 24 | uint32_t(out[0][1]) << 16 |
                                       uint32_t(out[0][2]) << 8 | out[0][3];
                    EXPECT_EQ(w, v << 22 | v << 12 | v << 2) << x.name << " " << v;
                    continue;
                }
                for (int p = 0; p < 3; p++) EXPECT_EQ(word(out[size_t(p)], 0), v) << x.name << " " << v << " " << p;
            } else {
                // Grey makes r - y and b - y vanish up to float rounding, which the rounding to
                // integers absorbs, so chroma lands exactly on mid.
                planes_t in = {words({v}), words({v}), words({v}), words({top})};
                if (x.src == 70) {
                    // A packed source replaces the planar list with a single four-byte plane, high
                    // byte first.
                    const uint32_t w = v << 22 | v << 12 | v << 2;
                    in = {{uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)}};
                }
                in.resize(size_t(x.s));
                const planes_t out = run_c(x.src, x.dst, in, 1, &ry);
                EXPECT_EQ(word(out[0], 0), v) << x.name << " " << v;
                EXPECT_EQ(word(out[1], 0), mid) << x.name << " " << v;
                EXPECT_EQ(word(out[2], 0), mid) << x.name << " " << v;
            }
        }
    }
}

// The same with every level's kernels of the W4nn, PLYUVA and DPX10 entries over a row of whole calls and a tail:
// one kernel per family holds no depth of its own, so chroma at 2^(d-1) is neutral at every depth.
TEST(ColourMatrixFloat, DeepNeutralAtEveryLevel) {
    for (const flt_entry& x : matrix_flt_tiers::flt_entries()) {
        // Limited to the direction towards RGB, because the block filled below belongs to those
        // vector kernels.
        if (x.depth == 8 || !x.to_rgb) continue;
        const uint32_t d = x.depth, top = (1u << d) - 1, mid = 1u << (d - 1);
        const pxm_yuv_rgb_params_t yr = deep_yuv_rgb(d, 0.2627, 0.0593);
        pxm_yuv_rgb_float_block_t block;
        // Filled once per depth from the same record the scalar tail uses; if the two disagreed,
        // pixels of one row would follow different offsets or bounds.
        pxm_yuv_rgb_float_block_fill(&block, yr, d);
        // Three passes: nothing ruled out, AVX2 ruled out, and both vector levels ruled out, which
        // leaves the scalar kernel to do the row.
        for (uint32_t flags : {0u, PXM_SEL_NO_AVX2, PXM_SEL_NO_AVX2 | PXM_SEL_NO_SSE41}) {
            const pxm_kernel_choice_t k = pxm_choose_kernels(entry(x.src, x.dst), flags | PXM_SEL_FLT, false);
            if (flags == 0 && !__builtin_cpu_supports("avx2")) continue;
            // An odd width, so a kernel that works in an even number of pixels leaves a tail for
            // the scalar one.
            constexpr int32_t w = 37;
            std::vector<uint32_t> luma;
            // The product wraps modulo 2^32 and the remainder keeps its low d bits. The multiplier
            // is odd, so the 37 values are all different at these depths; for d = 10 the first two
            // are 0 and 433. A pixel written to the wrong place is thus noticed.
            for (int32_t i = 0; i < w; i++) luma.push_back(uint32_t(i * 2654435761u) % (top + 1));
            planes_t in(4);
            for (int32_t i = 0; i < w; i++)
                for (int p = 0; p < 4; p++) {
                    const uint32_t v = p == 0 ? luma[size_t(i)] : p == 3 ? top : mid;
                    in[size_t(p)].push_back(uint8_t(v)), in[size_t(p)].push_back(uint8_t(v >> 8));
                }
            in.resize(size_t(x.s));
            planes_t out(size_t(x.d), std::vector<uint8_t>(size_t(w) * size_t(x.dst_bytes)));
            uint8_t* dp[4] = {};
            const uint8_t* sp[4] = {};
            for (int p = 0; p < x.d; p++) dp[p] = out[size_t(p)].data();
            for (int p = 0; p < x.s; p++) sp[p] = in[size_t(p)].data();
            // Both parameter forms are passed because one row can use both: whole vector calls
            // read the block and the scalar tail the record.
            matrix_flt_tiers::run_split(k, x.shape, x, dp, sp, w, &yr, &block);
            for (int32_t i = 0; i < w; i++) {
                const uint32_t v = luma[size_t(i)];
                if (x.dst == 70) {
                    const uint8_t* q = out[0].data() + 4 * i;
                    // This local hides the function word() inside the branch; the planar check
                    // after it calls the function again.
                    const uint32_t word = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
                    EXPECT_EQ(word, v << 22 | v << 12 | v << 2) << x.name << " flags " << flags << " at " << i;
                    continue;
                }
                for (int p = 0; p < 3; p++)
                    EXPECT_EQ(word(out[size_t(p)], size_t(i)), v) << x.name << " flags " << flags << " at " << i;
            }
        }
    }
}

// DPX10's pad bits are written 0 and ignored when read; alpha words pass whole, bits above the depth included;
// results one past a bound are clamped to it.
TEST(ColourMatrixFloat, DeepLayoutsAndBounds) {
    const pxm_yuv_rgb_params_t yr = deep_yuv_rgb(10);
    const pxm_rgb_yuv_params_t ry = deep_rgb_yuv(10);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; i++) {
        const uint32_t y = rng() % 1024, cb = rng() % 1024, cr = rng() % 1024;
        const planes_t out = run_c(16, 70, {words({y}), words({cr}), words({cb})}, 1, &yr);
        // The word is stored high byte first, so its two pad bits are the low bits of the last
        // byte.
        EXPECT_EQ(out[0][3] & 3, 0) << y << " " << cb << " " << cr;
        const uint32_t w = rng();
        // The two inputs differ in the pad bits alone, so any difference in the output means that
        // a kernel let them into the red field.
        const std::vector<uint8_t> set = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w | 3)};
        const std::vector<uint8_t> clear = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w & ~3u)};
        EXPECT_EQ(run_c(70, 16, {set}, 1, &ry), run_c(70, 16, {clear}, 1, &ry));
        pxm_rgb_yuv_params_t fixed = ry;
        // The fixed-point kernel unpacks the word by itself, so it gets the same check as the
        // float one.
        EXPECT_EQ(run_kernel(find(70, 16), entry(70, 16).c_fix.kernel, {set}, 1, &fixed),
                  run_kernel(find(70, 16), entry(70, 16).c_fix.kernel, {clear}, 1, &fixed));
    }
    // 1024 is the first bit above a 10-bit depth and 0xffff sets all the bits, so masking or
    // clamping alpha would show.
    for (uint32_t a : {0u, 1023u, 1024u, 0xffffu}) {
        const planes_t to_rgb = run_c(104, 101, {words({5}), words({512}), words({512}), words({a})}, 1, &yr);
        EXPECT_EQ(word(to_rgb[3], 0), a);
        const planes_t to_yuv = run_c(101, 104, {words({5}), words({5}), words({5}), words({a})}, 1, &ry);
        EXPECT_EQ(word(to_yuv[3], 0), a);
    }
    // Bounds 100..900: a neutral Y of 99 and 901 clamp, 100 and 900 pass.
    const pxm_yuv_rgb_params_t narrow = bounded(yr, 100, 900);
    for (uint32_t v : {99u, 100u, 900u, 901u}) {
        const planes_t out = run_c(16, 62, {words({v}), words({512}), words({512})}, 1, &narrow);
        EXPECT_EQ(word(out[0], 0), std::clamp(v, 100u, 900u)) << v;
    }
    // A record whose bounds pass more than 10 bits cannot spill into the neighbouring DPX10 fields.
    const pxm_yuv_rgb_params_t wide = bounded(yr, 0, 4095);
    const planes_t spill = run_c(16, 70, {words({2000}), words({512}), words({512})}, 1, &wide);
    // 2000 lies within the bounds of 0..4095 but needs 11 bits. Each field keeps the low ten, 976,
    // and the expected word is 0xF43D0F40.
    const uint32_t f = 2000 & 1023;
    EXPECT_EQ(spill[0], (std::vector<uint8_t>{uint8_t(f >> 2), uint8_t(f << 6 | f >> 4), uint8_t(f << 4 | f >> 6),
                                              uint8_t(f << 2)}));
    // Samples above the depth are taken whole and the result clamped.
    EXPECT_EQ(word(run_c(16, 62, {words({2000}), words({512}), words({512})}, 1, &yr)[1], 0), 1023u);
}

// Every entry but DPX10 -> W410 is float-only; the 8-bit ones and DPX10 -> W410 keep their fixed-point kernels.
TEST(ColourMatrixFloat, FloatOnlyEntries) {
    for (const flt_entry& x : matrix_flt_tiers::flt_entries()) {
        const pxm_kernel_entry_t& e = entry(x.src, x.dst);
        EXPECT_TRUE(e.has_kernel) << x.name;
        EXPECT_NE(e.c_flt.kernel, nullptr) << x.name;
        // A scalar kernel must accept any width, because it finishes whatever the vector calls
        // leave.
        EXPECT_EQ(e.c_flt.pixels_per_call, 1) << x.name;
        const bool b32f = x.src == 54 || x.dst == 54;
        // B32F entries are float-only even at depth 8, so depth alone does not decide it.
        const bool only = b32f || (x.depth > 8 && !(x.src == 70 && x.dst == 16));
        EXPECT_EQ(e.float_only != 0, only) << x.name;
        EXPECT_EQ(e.c_fix.kernel != nullptr, !only) << x.name;
        // Asking for fixed point with both vector levels ruled out shows the fallback: a
        // float-only entry still yields its float scalar kernel, not a null one.
        const pxm_kernel_choice_t fix = pxm_choose_kernels(e, PXM_SEL_FIX | PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2, false);
        EXPECT_EQ(fix.scalar, only ? e.c_flt.kernel : e.c_fix.kernel) << x.name;
    }
}

// With a negative luma weight (a change of primaries can give one) the fixed-point products stay signed: a blue
// pixel gives the lower bound, not a value near the top, and every pixel lies within two codes of the matrix.
TEST(ColourMatrixFloat, Dpx10FixedPointIsSigned) {
    pxm_rgb_yuv_params_t p{};
    // The weights add up to 1, so grey stays grey although blue counts negatively.
    p.k_y_r = 0.35f, p.k_y_g = 0.75f, p.k_y_b = -0.1f;
    // The chroma scales follow from the weights: 1 - k_y_b is 1.1 and 1 - k_y_r is 0.65.
    p.k_cb = 0.5f / 1.1f, p.k_cr = 0.5f / 0.65f;
    p.min = 0, p.luma_max = p.chroma_max = 1023, p.chroma_mid = 512;
    pxm_rgb_yuv_fixed_fields(&p, 32);
    const auto dpx = [](uint32_t r, uint32_t g, uint32_t b) {
        // Blue sits in the top field and red in the lowest one above the pad bits.
        const uint32_t w = b << 22 | g << 12 | r << 2;
        return std::vector<uint8_t>{uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    };
    const flt_entry x = find(70, 16);
    const pxm_kernel_ptr fix = entry(70, 16).c_fix.kernel, flt = entry(70, 16).c_flt.kernel;
    // Y' is -0.1 * 1023 = -102.3, which clamps to 0; the float kernel must agree.
    EXPECT_EQ(word(run_kernel(x, fix, {dpx(0, 0, 1023)}, 1, &p)[0], 0), 0u);
    EXPECT_EQ(word(run_kernel(x, flt, {dpx(0, 0, 1023)}, 1, &p)[0], 0), 0u);
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; i++) {
        const uint32_t r = rng() % 1024, g = rng() % 1024, b = rng() % 1024;
        const planes_t out = run_kernel(x, fix, {dpx(r, g, b)}, 1, &p);
        const double y = 0.35 * r + 0.75 * g - 0.1 * b;
        // Chroma is taken from the unclamped y. For pure blue, Cb is (1023 + 102.3) / 2.2 + 512 =
        // 1023.5 and stops at 1023; using a y already clamped to 0 would give 977, far outside the
        // tolerance.
        const double want[3] = {y, (r - y) * p.k_cr + 512, (b - y) * p.k_cb + 512};
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(double(word(out[size_t(c)], 0)), std::clamp(want[c], 0.0, 1023.0), 2.0)
                << r << " " << g << " " << b << " component " << c;
    }
}

// ---- models ----

// Every kernel against the matrix written out here: bit for bit in single precision in the kernels' order of
// operations, rounded by nearbyint (ties to even), and within one code of double precision. Random weights of
// magnitude below 2 and random bounds reach every clamp.
TEST(ColourMatrixFloat, EveryKernelMatchesTheModels) {
    // The fixed seed makes each run draw the same numbers, so a failure can be repeated. Adding or
    // removing a draw changes the values of everything after it.
    std::mt19937 rng(5);
    // The remainder is 0..39998, so weights run from -1.9999 to 1.9999 in steps of 0.0001.
    const auto weight = [&] { return float(int32_t(rng() % 39999u) - 19999) / 10000.0f; };
    for (const flt_entry& x : matrix_flt_tiers::flt_entries()) {
        const bool b32f_in = x.src == 54, b32f_out = x.dst == 54;
        // Only the planar entries (and B32F's) are modelled here; the layouts have their own cases.
        const bool planar = x.shape == "3_3" || x.shape == "4_4" || b32f_in || b32f_out;
        if (!planar) continue;
        const uint32_t top = (1u << x.depth) - 1;
        for (int trial = 0; trial < 40; trial++) {
            const int32_t w = 64;
            planes_t in(size_t(x.s));
            std::vector<float> fin;
            if (b32f_in) {
                // Samples from -0.2 to 1.199, so that inputs beyond both ends of the nominal range
                // are converted too.
                for (int32_t i = 0; i < 4 * w; i++) fin.push_back(float(int32_t(rng() % 1400) - 200) / 1000.0f);
                in[0].resize(fin.size() * 4);
                std::memcpy(in[0].data(), fin.data(), in[0].size());
            } else {
                for (auto& plane : in)
                    for (int32_t i = 0; i < w; i++) {
                        const uint32_t v = rng() % (top + 1);
                        if (x.src_bytes == 2) plane.push_back(uint8_t(v)), plane.push_back(uint8_t(v >> 8));
                        else plane.push_back(uint8_t(v));
                    }
            }
            const auto sample = [&](int p, int32_t i) {
                return x.src_bytes == 2 ? word(in[size_t(p)], size_t(i)) : uint32_t(in[size_t(p)][size_t(i)]);
            };
            // The lower bound comes from the bottom quarter and the upper from the top one, so
            // they cannot cross, as std::clamp requires. At depth 8, lo is 0..62 and hi 193..255.
            const int32_t lo = int32_t(rng() % (top / 4)), hi = int32_t(top - rng() % (top / 4));
            if (x.to_rgb) {
                pxm_yuv_rgb_params_t p{};
                p.k_r_cr = weight(), p.k_g_cb = weight(), p.k_g_cr = weight(), p.k_b_cb = weight();
                p.min = lo, p.max = hi, p.chroma_offset = float(1u << (x.depth - 1));
                const planes_t out = run_c(x.src, x.dst, in, w, &p);
                for (int32_t i = 0; i < w; i++) {
                    const float y = float(sample(0, i)), cr = float(sample(1, i)) - p.chroma_offset,
                                cb = float(sample(2, i)) - p.chroma_offset;
                    // Float addition is not associative, so the order matters: green adds the Cb
                    // term to Y' first and the Cr term last. A kernel that sums in another order
                    // can differ in the last bit and fail the exact checks.
                    const float f[3] = {cr * p.k_r_cr + y, (cb * p.k_g_cb + y) + cr * p.k_g_cr, cb * p.k_b_cb + y};
                    const double dd[3] = {double(cr) * p.k_r_cr + y, double(cb) * p.k_g_cb + y + double(cr) * p.k_g_cr,
                                          double(cb) * p.k_b_cb + y};
                    for (int c = 0; c < 3; c++) {
                        if (b32f_out) {
                            // Component 0 is red, while the pixel is stored B, G, R, A, so
                            // component c sits at 4 * i + 2 - c.
                            const float got = as_floats(out[0])[size_t(4 * i + 2 - c)];
                            // lo and hi play no part for B32F output; the range is [0, 1] after
                            // the division.
                            EXPECT_EQ(got, std::clamp(f[c] / 255.0f, 0.0f, 1.0f)) << x.name << " " << i << " " << c;
                            EXPECT_NEAR(got, std::clamp(dd[c] / 255.0, 0.0, 1.0), 1e-5) << x.name;
                            continue;
                        }
                        // Rounding before the clamp gives the same result as clamping first,
                        // because both bounds are integers, and these values are small enough for
                        // an int32.
                        const int32_t want = std::clamp(int32_t(std::nearbyint(f[c])), lo, hi);
                        const uint32_t got = x.dst_bytes == 2 ? word(out[size_t(c)], size_t(i)) : out[size_t(c)][size_t(i)];
                        EXPECT_EQ(int32_t(got), want) << x.name << " " << i << " " << c;
                        EXPECT_NEAR(double(got), std::clamp(dd[c], double(lo), double(hi)), 1.0) << x.name;
                    }
                }
            } else {
                pxm_rgb_yuv_params_t p{};
                // Halved, so each luma weight stays below 1 in magnitude; they need not add up to
                // 1, and chroma is then pushed into its bounds as well.
                p.k_y_r = weight() / 2, p.k_y_g = weight() / 2, p.k_y_b = weight() / 2;
                p.k_cb = weight(), p.k_cr = weight();
                // The chroma maximum is drawn apart from the luma one, so a kernel that applies
                // the wrong cap to a plane is caught.
                p.min = lo, p.luma_max = hi, p.chroma_max = int32_t(top - rng() % (top / 4));
                p.chroma_mid = int32_t(1u << (x.depth - 1));
                const planes_t out = run_c(x.src, x.dst, in, w, &p);
                for (int32_t i = 0; i < w; i++) {
                    float r, g, b;
                    if (b32f_in)
                        b = fin[size_t(4 * i)] * 255.0f, g = fin[size_t(4 * i + 1)] * 255.0f,
                        r = fin[size_t(4 * i + 2)] * 255.0f;
                    else
                        r = float(sample(0, i)), g = float(sample(1, i)), b = float(sample(2, i));
                    const float mid = float(p.chroma_mid);
                    // Green first, then red, then blue: this order is part of the exact
                    // comparison. The result stays unrounded and unclamped for the chroma lines
                    // that use it.
                    const float y = (p.k_y_g * g + p.k_y_r * r) + p.k_y_b * b;
                    const float f[3] = {y, (r - y) * p.k_cr + mid, (b - y) * p.k_cb + mid};  // plane order
                    // Starts from the same float samples as the single-precision model, so for
                    // B32F input the product with 255 is already rounded in both.
                    const double dy = double(p.k_y_g) * g + double(p.k_y_r) * r + double(p.k_y_b) * b;
                    const double dd[3] = {dy, (r - dy) * p.k_cr + mid, (b - dy) * p.k_cb + mid};
                    for (int c = 0; c < 3; c++) {
                        // The lower bound is shared by all three planes; the upper one depends on
                        // the plane.
                        const int32_t cap = c == 0 ? p.luma_max : p.chroma_max;
                        const int32_t want = std::clamp(int32_t(std::nearbyint(f[c])), lo, cap);
                        const uint32_t got = x.dst_bytes == 2 ? word(out[size_t(c)], size_t(i)) : out[size_t(c)][size_t(i)];
                        EXPECT_EQ(int32_t(got), want) << x.name << " " << i << " " << c;
                        EXPECT_NEAR(double(got), std::clamp(dd[c], double(lo), double(cap)), 1.0) << x.name;
                    }
                }
            }
        }
    }
}

// A width of 0 or less reads and writes nothing: every pointer sits on a guard page.
TEST(ColourMatrixFloat, EmptyWidthsTouchNothing) {
    // Depth-10 records serve the 8-bit entries too, since no pixel should be converted and just
    // the record's type matters.
    const pxm_yuv_rgb_params_t yr = deep_yuv_rgb(10);
    const pxm_rgb_yuv_params_t ry = deep_rgb_yuv(10);
    pxm_yuv_rgb_float_block_t block;
    pxm_yuv_rgb_float_block_fill(&block, yr, 10);
    kr_test::guarded_buffer fence(64);
    // One past the last byte of the buffer, so a kernel that loads or stores even one byte before
    // testing the width faults at once.
    uint8_t* edge = fence.data() + 64;
    uint8_t* d[4] = {edge, edge, edge, edge};
    const uint8_t* s[4] = {edge, edge, edge, edge};
    for (const flt_entry& x : matrix_flt_tiers::flt_entries()) {
        const pxm_kernel_entry_t& e = entry(x.src, x.dst);
        // Negative widths catch a loop that tests for inequality with zero, or a width turned into
        // a huge unsigned count.
        for (int32_t w : {0, -1, -17}) {
            matrix8_tiers::call(x.shape, e.c_flt.kernel, d, s, w, x.to_rgb ? static_cast<const void*>(&yr) : &ry);
            // Beyond 8 bits, DPX10 -> W410 is the one entry here with a fixed-point kernel, which
            // is why the RGB -> Y'CbCr record fits without a look at the direction.
            if (e.c_fix.kernel && x.depth > 8) matrix8_tiers::call(x.shape, e.c_fix.kernel, d, s, w, &ry);
            // Slots may be empty, hence the null test. The one AVX2 check covers both slots, as a
            // processor with AVX2 also has SSE4.1.
            for (const pxm_kernel_slot_t* slot : {&e.sse41_flt, &e.avx2_flt})
                for (pxm_kernel_ptr k : {slot->kernel, slot->kernel_nt})
                    if (k && x.to_rgb && __builtin_cpu_supports("avx2")) matrix8_tiers::call(x.shape, k, d, s, w, &block);
        }
    }
    // Catches a write just before the edge, which would land inside the buffer and not fault.
    EXPECT_TRUE(fence.canary_intact());
}

// Every vector form and twin of the float Y'CbCr -> RGB and float-layout entries gives the scalar bytes: vector
// over whole calls, scalar tail, guard pages on both sides.
TEST(ColourMatrixFloat, EveryTierEqualsScalar) {
    const tier_check::report_t r = tier_check::check(matrix_flt_tiers::family());
    // Checked before the skip below, so a failed report is not hidden when nothing was compared.
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

}  // namespace
