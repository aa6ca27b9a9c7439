// The Y32F and B32F repacks: exact values at the edges of the ranges, rounding ties, the clamps for every float
// (infinities and NaN included), and the integer -> float -> integer identity at every depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "matrix8_tiers.h"
#include "matrix_flt_tiers.h"
#include "pxm/kernels/kernel_table.h"
#include "own_table.h"

namespace {

using matrix_flt_tiers::ff_entry;

const pxm_kernel_entry_t& entry(uint32_t src, uint32_t dst) { return pxm_test::own_entry(src, dst); }

ff_entry find(uint32_t src, uint32_t dst) {
    for (const ff_entry& e : matrix_flt_tiers::ff_entries())
        if (e.src == src && e.dst == dst) return e;
    ADD_FAILURE() << "no float-layout entry " << src << "->" << dst;
    return {};
}

// Integer planes (samples as 32-bit values) to the float row, by the scalar kernel or the vector one over whole
// calls with the scalar tail.
std::vector<float> to_float(uint32_t src, uint32_t dst, const std::vector<std::vector<uint32_t>>& planes, bool vector) {
    const ff_entry e = find(src, dst);
    const int32_t w = int32_t(planes[0].size());
    std::vector<std::vector<uint8_t>> in(size_t(e.planes));
    for (int p = 0; p < e.planes; p++)
        for (uint32_t v : planes[size_t(p)])
            for (int b = 0; b < e.sample_bytes; b++) in[size_t(p)].push_back(uint8_t(v >> (8 * b)));
    std::vector<float> out(4 * size_t(w));
    uint8_t* d[4] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* s[4] = {};
    for (int p = 0; p < e.planes; p++) s[p] = in[size_t(p)].data();
    const matrix_flt_tiers::ff_params params(e.depth, e.ycbcr);
    const pxm_kernel_choice_t k =
        pxm_choose_kernels(entry(src, dst), vector ? 0 : PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2, false);
    struct {
        int src_bytes, dst_bytes;
    } sizes{e.sample_bytes, 16};
    matrix_flt_tiers::run_split(k, e.shape, sizes, d, s, w, params.record, params.block);
    return out;
}

std::vector<std::vector<uint32_t>> from_float(uint32_t src, uint32_t dst, const std::vector<float>& row, bool vector) {
    const ff_entry e = find(src, dst);
    const int32_t w = int32_t(row.size() / 4);
    std::vector<std::vector<uint8_t>> out(size_t(e.planes), std::vector<uint8_t>(size_t(w) * size_t(e.sample_bytes)));
    uint8_t* d[4] = {};
    for (int p = 0; p < e.planes; p++) d[p] = out[size_t(p)].data();
    const uint8_t* s[4] = {reinterpret_cast<const uint8_t*>(row.data())};
    const matrix_flt_tiers::ff_params params(e.depth, e.ycbcr);
    const pxm_kernel_choice_t k =
        pxm_choose_kernels(entry(src, dst), vector ? 0 : PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2, false);
    struct {
        int src_bytes, dst_bytes;
    } sizes{16, e.sample_bytes};
    matrix_flt_tiers::run_split(k, e.shape, sizes, d, s, w, params.record, params.block);
    std::vector<std::vector<uint32_t>> planes(size_t(e.planes));
    for (int p = 0; p < e.planes; p++)
        for (int32_t i = 0; i < w; i++) {
            uint32_t v = 0;
            for (int b = 0; b < e.sample_bytes; b++) v |= uint32_t(out[size_t(p)][size_t(i * e.sample_bytes + b)]) << (8 * b);
            planes[size_t(p)].push_back(v);
        }
    return planes;
}

// A row of n copies of a pixel, so that the vector body runs as well as the tail.
template <class T>
std::vector<T> times(const std::vector<T>& px, size_t n) {
    std::vector<T> out;
    for (size_t i = 0; i < n; i++) out.insert(out.end(), px.begin(), px.end());
    return out;
}

const float inf = std::numeric_limits<float>::infinity(), nan_f = std::numeric_limits<float>::quiet_NaN();

struct to_float_case {
    const char* name;
    uint32_t src, dst;
    std::vector<uint32_t> px;  // one sample per plane, in plane order
    std::vector<float> want;   // the four floats
};

TEST(FloatFormats, IntegerToFloat) {
    const std::vector<to_float_case> cases = {
        {"W410 white, mid chroma", 16, 53, {1023, 512, 512}, {512.0f / 1023.0f - 0.5f, 512.0f / 1023.0f - 0.5f, 1.0f, 1.0f}},
        {"W410 above the depth", 16, 53, {2000, 2000, 0}, {0.5f, -0.5f, 1.0f, 1.0f}},
        {"PLYUVA8 alpha", 103, 53, {16, 128, 128, 255}, {128.0f / 255.0f - 0.5f, 128.0f / 255.0f - 0.5f, 16.0f / 255.0f, 1.0f}},
        {"YV24 opaque", 14, 53, {0, 0, 255}, {-0.5f, 0.5f, 0.0f, 1.0f}},
        {"PLYUVA16 alpha above", 105, 53, {65535, 0, 65535, 0}, {-0.5f, 0.5f, 1.0f, 0.0f}},
        {"R30P above the depth", 62, 54, {2000, 1023, 0}, {0.0f, 1.0f, 2000.0f / 1023.0f, 1.0f}},
        {"R24P opaque", 50, 54, {255, 16, 0}, {0.0f, 16.0f / 255.0f, 1.0f, 1.0f}},
        {"PLRGBA10 alpha", 101, 54, {1, 2, 3, 1023}, {3.0f / 1023.0f, 2.0f / 1023.0f, 1.0f / 1023.0f, 1.0f}},
        {"PLRGBA8 alpha", 100, 54, {255, 0, 0, 128}, {0.0f, 0.0f, 1.0f, 128.0f / 255.0f}},
        {"R48P", 51, 54, {65535, 32768, 1}, {1.0f / 65535.0f, 32768.0f / 65535.0f, 1.0f, 1.0f}},
    };
    for (const to_float_case& c : cases)
        for (bool vector : {false, true}) {
            std::vector<std::vector<uint32_t>> planes;
            for (uint32_t v : c.px) planes.push_back(std::vector<uint32_t>(37, v));
            EXPECT_EQ(to_float(c.src, c.dst, planes, vector), times(c.want, 37)) << c.name << " vector " << vector;
        }
}

struct from_float_case {
    const char* name;
    uint32_t src, dst;
    std::vector<float> px;
    std::vector<uint32_t> want;  // one sample per plane, in plane order
};

TEST(FloatFormats, FloatToInteger) {
    const std::vector<from_float_case> cases = {
        {"Y32F zero chroma to W410", 53, 16, {0.0f, 0.0f, 1.0f, 1.0f}, {1023, 512, 512}},
        {"Y32F zero chroma to PLYUVA8", 53, 103, {0.0f, 0.0f, 0.5f, 0.25f}, {128, 128, 128, 64}},
        {"Y32F luma 1.5 and -0.1", 53, 14, {-0.6f, 0.6f, 1.5f, 1.0f}, {255, 0, 255}},
        {"Y32F luma -0.1", 53, 14, {0.0f, 0.0f, -0.1f, 1.0f}, {0, 128, 128}},
        {"Y32F NaN and infinities", 53, 104, {nan_f, inf, -inf, nan_f}, {0, 0, 1023, 0}},
        {"B32F to R30P: 1.0, +inf, NaN", 54, 62, {nan_f, inf, 1.0f, 1.0f}, {1023, 1023, 0}},
        {"B32F to R30P: -inf, huge, tiny", 54, 62, {1e-30f, 3e9f, -inf, 1.0f}, {0, 1023, 0}},
        {"B32F ties to even", 54, 100, {2.5f / 255.0f, 3.5f / 255.0f, 0.5f / 255.0f, 1.5f}, {0, 4, 2, 255}},
        {"B32F to PLRGBA16 alpha", 54, 102, {0.0f, 0.5f, 1.0f, 0.5f}, {65535, 32768, 0, 32768}},
        {"B32F to R24P", 54, 50, {0.25f, 0.5f, 0.75f, nan_f}, {191, 128, 64}},
    };
    for (const from_float_case& c : cases)
        for (bool vector : {false, true}) {
            std::vector<std::vector<uint32_t>> want;
            for (uint32_t v : c.want) want.push_back(std::vector<uint32_t>(37, v));
            EXPECT_EQ(from_float(c.src, c.dst, times(c.px, 37), vector), want) << c.name << " vector " << vector;
        }
}

// Integer -> float -> integer returns every in-range sample, for every depth 8..16 and both colour models.
TEST(FloatFormats, RoundTripIsTheIdentity) {
    struct pair_t {
        uint32_t format, depth;
    };
    const pair_t yuv[] = {{103, 8}, {14, 8}, {15, 9}, {16, 10}, {104, 10}, {17, 11}, {18, 12},
                          {82, 13}, {74, 14}, {87, 15}, {19, 16}, {105, 16}};
    const pair_t rgb[] = {{100, 8}, {50, 8}, {61, 9}, {62, 10}, {101, 10}, {63, 11}, {64, 12},
                          {86, 13}, {73, 14}, {91, 15}, {51, 16}, {102, 16}};
    for (bool ycbcr : {true, false})
        for (const pair_t& p : ycbcr ? yuv : rgb) {
            const uint32_t flt = ycbcr ? 53 : 54, top = (1u << p.depth) - 1;
            const int planes = find(p.format, flt).planes;
            for (uint32_t start = 0; start <= top; start += 4096) {
                std::vector<std::vector<uint32_t>> in(static_cast<size_t>(planes));
                for (uint32_t v = start; v <= top && v < start + 4096; v++)
                    for (int k = 0; k < planes; k++) in[size_t(k)].push_back((v + uint32_t(k) * 997) % (top + 1));
                for (bool vector : {false, true})
                    EXPECT_EQ(from_float(flt, p.format, to_float(p.format, flt, in, vector), vector), in)
                        << p.format << " depth " << p.depth << " vector " << vector;
            }
        }
}

// The slots: a scalar kernel in every entry, a 128-bit kernel and twin with its pixels per call in all but
// PLRGBA10 -> B32F, and nothing in the fix or float slots.
TEST(FloatFormats, Slots) {
    for (const ff_entry& e : matrix_flt_tiers::ff_entries()) {
        const pxm_kernel_entry_t& k = entry(e.src, e.dst);
        EXPECT_TRUE(k.has_kernel && k.c_rep.kernel) << e.name;
        EXPECT_FALSE(k.c_fix.kernel || k.c_flt.kernel || k.sse41_fix.kernel || k.sse41_flt.kernel) << e.name;
        EXPECT_FALSE(k.avx2_rep.kernel || k.avx2_flt.kernel) << e.name;
        if (e.src == 101 && e.dst == 54) {
            EXPECT_EQ(k.c_rep.kernel, entry(102, 54).c_rep.kernel);
            EXPECT_EQ(k.sse41_rep.kernel, nullptr);
            continue;
        }
        const int32_t want = !e.to_float || e.ycbcr ? (e.sample_bytes == 1 ? 16 : 8) : 4;
        EXPECT_EQ(k.sse41_rep.pixels_per_call, want) << e.name;
        EXPECT_TRUE(k.sse41_rep.kernel && k.sse41_rep.kernel_nt) << e.name;
    }
}

}  // namespace
