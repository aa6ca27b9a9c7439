// The RGB -> Y'CbCr kernels of float arithmetic: rounding to even, the source layouts that carry more than bytes
// (DPX10, 16-bit container words, B32F floats), the clamps of every result to the record's bounds, whatever the
// float (NaN, infinities, values beyond 32 bits), in the vector body and the scalar tail alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "own_table.h"
#include "rgb_yuv_tiers.h"
#include "support/guarded_buffer.h"

namespace {

using planes_t = std::vector<std::vector<uint8_t>>;
using rgb_yuv_tiers::flt_entry_t;
using pxm_test::form_t;

const pxm_kernel_entry_t& table_entry(uint32_t src, uint32_t dst) { return pxm_test::own_entry(src, dst); }
flt_entry_t find(const std::string& name) { return pxm_test::named(rgb_yuv_tiers::float_entries(), name); }
// Only the 128-bit float slot is expanded into forms. A form whose vector pointer is null runs the
// scalar kernel over the whole row.
std::vector<form_t> forms_of(const flt_entry_t& x) { return pxm_test::forms_of(table_entry(x.src, x.dst).sse41_flt); }

// n copies of one pixel's source bytes (one vector per plane), through one form against guard pages; returns
// the target values of every pixel, plane by plane (bytes or 16-bit words; packed targets as their bytes).
std::vector<std::vector<int32_t>> run(const flt_entry_t& x, const form_t& f, const planes_t& pixel, int32_t n,
                                      const pxm_rgb_yuv_params_t& record) {
    // The vector kernel reads this block and the scalar kernel reads the record itself. The block
    // is filled from the same record, so a case that alters weights or bounds alters both paths
    // alike.
    pxm_rgb_yuv_float_block_t block;
    pxm_rgb_yuv_float_block_fill(&block, record, x.depth);
    std::vector<std::unique_ptr<kr_test::guarded_buffer>> src, dst;
    const uint8_t* s[4] = {};
    uint8_t* d[4] = {};
    for (int p = 0; p < x.s; p++) {
        // The buffer holds exactly n pixels, with no slack for a kernel that loads past the last
        // one.
        src.push_back(std::make_unique<kr_test::guarded_buffer>(size_t(n) * size_t(x.src_bytes)));
        for (int32_t i = 0; i < n; i++)
            std::memcpy(src.back()->data() + size_t(i) * size_t(x.src_bytes), pixel[size_t(p)].data(),
                        size_t(x.src_bytes));
        s[p] = src.back()->data();
    }
    // A vector store that insists on a 16-byte boundary needs an aligned target; 32 satisfies that
    // for every plane.
    kr_test::guard_placement aligned;
    aligned.align = 32;
    const size_t bytes = size_t(n) * size_t(x.dst_bytes);
    for (int p = 0; p < x.d; p++) {
        dst.push_back(std::make_unique<kr_test::guarded_buffer>(bytes, aligned, 0xcd));
        // A pixel that no kernel writes keeps 0xcd in each byte. It then reads as 205, or 52685 as
        // a 16-bit word, and no case here expects either value.
        std::memset(dst.back()->data(), 0xcd, bytes);
        d[p] = dst.back()->data();
    }
    // Vector kernels get whole groups only. With n = 37, a group of 16 or 8 leaves main = 32 and a
    // tail of 5, and a group of 4 leaves 36 and 1.
    const int32_t main = f.vector ? n - n % f.group : 0;
    if (main) rgb_yuv_tiers::call(x.shape, f.vector, d, s, main, &block);
    uint8_t* dt[4] = {};
    const uint8_t* st[4] = {};
    // Offsets are in bytes, so the pixel count is scaled by each side's own pixel size. With main
    // = 0 the tail starts at the beginning of the row.
    for (int p = 0; p < x.d; p++) dt[p] = d[p] + size_t(main) * size_t(x.dst_bytes);
    for (int p = 0; p < x.s; p++) st[p] = s[p] + size_t(main) * size_t(x.src_bytes);
    // The tail kernel takes the record, not the block; the two have different layouts and must not
    // be swapped.
    if (n > main) rgb_yuv_tiers::call(x.shape, table_entry(x.src, x.dst).c_flt.kernel, dt, st, n - main, &record);
    std::vector<std::vector<int32_t>> out(size_t(x.d));
    for (int p = 0; p < x.d; p++) {
        EXPECT_TRUE(dst[size_t(p)]->canary_intact()) << x.name << " " << f.name;
        const uint8_t* b = dst[size_t(p)]->data();
        // Only 2-byte targets are joined into words, low byte first. A packed target has 4 bytes
        // per pixel and steps by 1, so its single plane yields 4n values.
        for (size_t i = 0; i < bytes; i += size_t(x.dst_bytes == 2 ? 2 : 1))
            out[size_t(p)].push_back(x.dst_bytes == 2 ? int32_t(b[i] | b[i + 1] << 8) : int32_t(b[i]));
    }
    return out;
}

std::vector<uint8_t> le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> floats(std::vector<float> v) {
    std::vector<uint8_t> b(4 * v.size());
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// The record arrives by value, so the bounds and offsets of the caller's record stay as they were
// and only the five weights change. With both chroma weights zero, Cr and Cb rest at the centre:
// 128 for 8 bits, 512 for 10.
pxm_rgb_yuv_params_t weights(pxm_rgb_yuv_params_t p, float r, float g, float b, float cb, float cr) {
    p.k_y_r = r, p.k_y_g = g, p.k_y_b = b, p.k_cb = cb, p.k_cr = cr;
    return p;
}

// The pixel holds one byte vector per source plane. B32F floats lie in memory as B, G, R, A, so
// the third one is red.
struct flt_case {
    const char* what;
    const char* entry;
    pxm_rgb_yuv_params_t record;
    planes_t pixel;
    std::vector<int32_t> want;  // Y', Cr, Cb (then A) of a planar target
};

// Exact pixels in rows of 37 (vector groups and a scalar tail) through every form.
TEST(RgbToYuvFloat, EdgePixels) {
    using rgb_yuv_tiers::float_record;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Halves separate the rounding modes: 127.5 and 128.5 must both give 128. Rounding half up
    // would turn the second into 129, and truncation would turn the first into 127.
    const pxm_rgb_yuv_params_t halves = weights(float_record(0.299, 0.114, false, 8), 0.5f, 0.5f, 0, 0, 0);
    // Three different weights show which channel was read. A full red of 1023 gives 255.75, hence
    // 256, whereas green would give 512 and blue 128.
    const pxm_rgb_yuv_params_t quarter = weights(float_record(0.299, 0.114, false, 10), 0.25f, 0.5f, 0.125f, 0, 0);
    const pxm_rgb_yuv_params_t f601_10 = float_record(0.299, 0.114, false, 10);
    // These two differ in their bounds: full range reaches 0 and 255, while the short one holds
    // luma to 16..235 and chroma to 16..240.
    const pxm_rgb_yuv_params_t f601 = float_record(0.299, 0.114, false, 8), l601 = float_record(0.299, 0.114, true, 8);
    const pxm_rgb_yuv_params_t l709 = float_record(0.2126, 0.0722, true, 8);
    // A NaN in one colour reaches all three results, because chroma is computed from luma, and a
    // NaN result lands on the lower bound, 16. Infinite white gives luma 235, but its chroma is
    // infinity minus infinity, a NaN, so 16 again. Alpha ignores the short range: it is scaled by
    // 255 and clamped to 0..255, so 0.5 gives 127.5 and rounds to 128, while -1 and NaN give 0.
    const std::vector<flt_case> cases = {
        {"127.5 to even", "r24p_to_yv24", halves, {{127}, {128}, {0}}, {128, 128, 128}},
        {"128.5 to even", "r24p_to_yv24", halves, {{128}, {129}, {0}}, {128, 128, 128}},
        {"DPX10 R only", "dpx10_to_w410", quarter, {{0x00, 0x00, 0x0F, 0xFC}}, {256, 512, 512}},
        {"DPX10 low bits ignored", "dpx10_to_w410", quarter, {{0x00, 0x00, 0x0F, 0xFF}}, {256, 512, 512}},
        {"R30P words beyond 10 bits", "r30p_to_w410", f601_10, {le16(0xFFFF), le16(0xFFFF), le16(0xFFFF)},
         {1023, 512, 512}},
        {"B32F white", "b32f_to_plyuva8", f601, {floats({1, 1, 1, 0.5f})}, {255, 128, 128, 128}},
        {"B32F black", "b32f_to_plyuva8", f601, {floats({0, 0, 0, 2})}, {0, 128, 128, 255}},
        {"B32F above the bounds", "b32f_to_plyuva8", l601, {floats({2, 2, 2, -1})}, {235, 128, 128, 0}},
        {"B32F black with short range bounds", "b32f_to_yv24", l601, {floats({0, 0, 0, 1})}, {16, 128, 128}},
        {"B32F NaN blue", "b32f_to_plyuva8", l601, {floats({nan, 0.5f, 0.5f, nan})}, {16, 16, 16, 0}},
        {"B32F NaN green", "b32f_to_yv24", l601, {floats({0.5f, nan, 0.5f, 1})}, {16, 16, 16}},
        {"B32F NaN red", "b32f_to_yv24", l601, {floats({0.5f, 0.5f, nan, 1})}, {16, 16, 16}},
        {"B32F infinite white", "b32f_to_plyuva8", l601, {floats({inf, inf, inf, inf})}, {235, 16, 16, 255}},
        {"B32F huge red", "b32f_to_yv24", l601, {floats({0, 0, 1e30f, 1})}, {235, 240, 16}},
        {"B32F minus infinity", "b32f_to_yv24", l601, {floats({-inf, -inf, -inf, 1})}, {16, 16, 16}},
        {"Cb below the bounds", "r24p_to_yv24", l709, {{255}, {255}, {0}}, {235, 140, 16}},
    };
    for (const flt_case& c : cases) {
        const flt_entry_t x = find(c.entry);
        for (const form_t& f : forms_of(x)) {
            const auto out = run(x, f, c.pixel, 37, c.record);
            for (int p = 0; p < x.d; p++)
                for (size_t i = 0; i < 37; i++)
                    EXPECT_EQ(out[size_t(p)][i], c.want[size_t(p)]) << c.what << " " << f.name << " plane " << p
                                                                     << " pixel " << i;
        }
    }
}

// Every packed target holds its bytes in its order, alpha unchanged: the Cb below the bounds included.
TEST(RgbToYuvFloat, PackedTargets) {
    // The pixel is yellow, R = G = 255 and B = 0. Luma is 0.9278 * 255 = 236.6, clamped to 235; Cr
    // is 139.7, rounded to 140; Cb is about 0.5, raised to 16. Three distinct values expose any
    // swap of bytes.
    const pxm_rgb_yuv_params_t l709 = rgb_yuv_tiers::float_record(0.2126, 0.0722, true, 8);
    struct packed_case {
        const char* entry;
        std::vector<uint8_t> pixel, want;
    };
    // 0 and 255 lie outside the short range bounds, so an alpha clamped like luma would fail. 77
    // matches no colour byte, so a misplaced alpha shows.
    for (uint8_t a : {0, 77, 255}) {
        const packed_case cases[] = {
            {"argb_to_ayuv", {a, 255, 255, 0}, {a, 235, 16, 140}}, {"argb_to_vuya", {a, 255, 255, 0}, {140, 16, 235, a}},
            {"bgra_to_ayuv", {0, 255, 255, a}, {a, 235, 16, 140}}, {"bgra_to_vuya", {0, 255, 255, a}, {140, 16, 235, a}},
        };
        for (const packed_case& c : cases) {
            const flt_entry_t x = find(c.entry);
            for (const form_t& f : forms_of(x)) {
                const auto out = run(x, f, {c.pixel}, 37, l709);
                for (size_t i = 0; i < 37; i++)
                    for (size_t k = 0; k < 4; k++)
                        EXPECT_EQ(out[0][4 * i + k], c.want[k]) << c.entry << " " << f.name << " pixel " << i;
            }
        }
    }
}

// The entries: every float entry holds a vector kernel and its twin with its group; the float-only ones say so.
TEST(RgbToYuvFloat, Registration) {
    for (const flt_entry_t& x : rgb_yuv_tiers::float_entries()) {
        const pxm_kernel_entry_t& e = table_entry(x.src, x.dst);
        const bool packed = x.shape == "1_1";
        EXPECT_EQ(e.has_kernel, 1) << x.name;
        // The conditional binds looser than the logical or, so the whole test selects 1 or 0.
        // Source 54 is B32F; deep targets are float-only too, except from DPX10.
        EXPECT_EQ(e.float_only, x.src == 54 || (x.depth > 8 && x.src != PXM_FORMAT_DPX10) ? 1 : 0) << x.name;
        EXPECT_NE(e.c_flt.kernel, nullptr) << x.name;
        EXPECT_NE(e.sse41_flt.kernel, nullptr) << x.name;
        EXPECT_NE(e.sse41_flt.kernel_nt, nullptr) << x.name;
        // The group follows the target: 4 pixels for packed, 8 for planes of 16-bit words, 16 for
        // planes of bytes.
        EXPECT_EQ(e.sse41_flt.pixels_per_call, packed ? 4 : x.dst_bytes == 2 ? 8 : 16) << x.name;
    }
    // One kernel for all depths of a 16-bit family; BGR4 holds BGRA's.
    EXPECT_EQ(table_entry(61, 15).sse41_flt.kernel, table_entry(51, 19).sse41_flt.kernel);
    EXPECT_EQ(table_entry(101, 104).sse41_flt.kernel, table_entry(102, 105).sse41_flt.kernel);
    EXPECT_EQ(table_entry(49, 14).sse41_flt.kernel, table_entry(43, 14).sse41_flt.kernel);
}

}  // namespace
