// Plain kernels on their edge cases, sign data hiding on hand-made groups, every SIMD tier against the plain
// kernels, and the table tiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "quant/qp_params.h"
#include "quant/quant_kernels.h"
#include "quant_tiers.h"
#include "support/tier_check.h"

namespace {

using namespace lib_enc_vvc_common;

TEST(Quantize, EdgeValues) {
    qp_params_t p;
    build_qp_params(&p, 3, 3, 32, 0, 0, qp_param_inputs_t{0, 0, 0, 1, 0, false});
    const int zt = p.zero_threshold;
    std::vector<int16_t> c(16, 0);
    c[0] = int16_t(zt - 1);
    c[1] = int16_t(zt);
    c[2] = int16_t(-zt);
    c[3] = -32768;
    EXPECT_TRUE(quantize_c(c.data(), 16, p.quant_scale, int32_t(p.rounding_offset), p.qbits, 0));
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(c[2], -1);
    EXPECT_EQ(c[4], 0);
    // A small shift drives −32768 past the range: the level stops at −32767, not −32768.
    std::vector<int16_t> big = {-32768, 32767, -32767, 0};
    big.resize(16, 0);
    quantize_c(big.data(), 16, 16384, 0, 14, 0);
    EXPECT_EQ(big[0], -32767);
    EXPECT_EQ(big[1], 32767);
    // All below the threshold: false, and the zeros are written.
    std::vector<int16_t> small(16, int16_t(zt - 1));
    EXPECT_FALSE(quantize_c(small.data(), 16, p.quant_scale, int32_t(p.rounding_offset), p.qbits, 0));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](int16_t v) { return v == 0; }));
    int16_t untouched = 99;
    EXPECT_FALSE(quantize_c(&untouched, 0, 16384, 0, 14, 0));
    EXPECT_EQ(untouched, 99);
}

TEST(Dequantize, RoundingShiftsAndClips) {
    struct dq_case {
        int level, scale, shift, want;
    };
    const dq_case cases[] = {
        {3, 51, 0, 153},        {3, 51, -3, 1224},     {-3, 51, -3, -1224},  {5, 45, 2, 56},  // (225 + 2) >> 2
        {-5, 45, 2, -56},       {-1, 40, 4, -2},       {32767, 102, 0, 32767}, {-32768, 102, 0, -32768},
        {32767, 72, -9, 32767}, {1000, 64, -9, 32767}, {-1000, 64, -9, -32768},
    };
    for (const auto& c : cases) {
        int16_t in[16] = {int16_t(c.level)}, out[16];
        dequantize_c(out, in, 16, c.scale, c.shift);
        EXPECT_EQ(out[0], c.want) << c.level << " " << c.scale << " " << c.shift;
        EXPECT_EQ(out[1], 0);
    }
}

TEST(Reconstruct, ClipsAndStaysInsideTheBlock) {
    std::vector<uint16_t> pred(128 * 8, 500), dst(128 * 8, 7777);
    std::vector<int16_t> resid(8 * 4, 3);
    resid[0] = -32768;
    resid[1] = 32767;
    reconstruct_c(dst.data(), pred.data(), resid.data(), 8, 4, 1023);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 1023);
    EXPECT_EQ(dst[2], 503);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 128; ++x)
            if (y >= 4 || x >= 8) {
                ASSERT_EQ(dst[size_t(y * 128 + x)], 7777) << x << "," << y;
            }
}

// ---- sign data hiding ----

// A 4×4 block quantised by the hiding kernel with scale 1 and qbits 13: each level is |c| >> 13 and its remainder
// the low 13 bits, so levels and remainders can be written by hand.
constexpr int sdh_qbits = 13;
int16_t coef(int level, int rem) {
    return int16_t(level < 0 ? -((-level << sdh_qbits) + rem) : (level << sdh_qbits) + rem);
}

TEST(SignDataHiding, GroupDecisions) {
    // Raster positions; scan order 0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15.
    struct sdh_case {
        const char* name;
        int16_t in[16];
        int16_t want[16];
    };
    const sdh_case cases[] = {
        {"single nonzero level",
         {coef(1, 9), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"first and last three apart",  // scan 0 (raster 0) and scan 3 (raster 8), odd sum with positive first
         {coef(1, 0), 0, 0, 0, 0, 0, 0, 0, coef(2, 100), 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {"four apart, parity matches",  // scan 0 and scan 4 (raster 5), sum 2 even, first positive
         {coef(1, 0), 0, 0, 0, 0, coef(1, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"four apart, mismatch: largest remainder grows",
         {coef(1, 10), 0, 0, 0, 0, coef(2, 20), 0, coef(0, 900), 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative first: odd sum wanted",  // first −1 at scan 0, level 1 at scan 4: sum 2 even → mismatch
         {coef(-1, 5), 0, 0, 0, 0, coef(1, 5), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {-2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ties go to the lowest raster index",  // sum 3 with a positive first: one raise among equals
         {0, coef(1, 7), 0, 0, coef(1, 7), 0, 0, 0, 0, coef(1, 7), 0, 0, 0, 0, 0, 0},
         {0, 2, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        // First nonzero at scan 1 (raster 4, positive); raster 0 (scan 0) is before it and negative: not eligible
        // though its remainder is the largest. The next best is raster 2.
        {"zero before the first level needs the first sign",
         {coef(0, -8000), coef(0, 10), coef(0, 4000), coef(2, 0), coef(1, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"same-signed zero before the first level becomes the first",
         {coef(0, 8000), coef(0, 10), 0, coef(2, 0), coef(1, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        int16_t b[16];
        std::copy(c.in, c.in + 16, b);
        quantize_sdh4_c(b, 16, 1, 0, sdh_qbits, 0);
        for (int r = 0; r < 16; ++r) EXPECT_EQ(b[r], c.want[r]) << c.name << " raster " << r;
    }
}

// Equal remainders put the raise on raster 0, whose level is already 32767: it would leave 16 bits, so the next
// eligible position takes it.
TEST(SignDataHiding, RaiseSkipsLevelsAtTheBound) {
    int16_t b[16] = {32767, 0, 0, 0, 0, 2};
    EXPECT_TRUE(quantize_sdh4_c(b, 16, 16384, 0, 14, 0));
    EXPECT_EQ(b[0], 32767);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[5], 2);
}

TEST(SignDataHiding, GroupsOfWideBlocksStayApart) {
    // 8×4: the left group (sum 2, negative first) needs a raise; the right group holds only a large remainder,
    // which must not be taken for the left group's.
    int16_t b[32] = {};
    b[0] = coef(-1, 0);            // left raster 0, scan 0
    b[1 * 8 + 1] = coef(1, 0);     // left raster 5, scan 4
    b[2 * 8 + 0] = coef(0, 3000);  // left raster 8, after the first: eligible
    b[4] = coef(0, 8000);          // right raster 0
    EXPECT_TRUE(quantize_sdh8_c(b, 32, 1, 0, sdh_qbits, 0));
    EXPECT_EQ(b[2 * 8], 1);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[0], -1);
}

// ---- tiers ----

// Every SIMD entry against the plain one: every record the encoder builds, full-range, sparse and extreme blocks.
TEST(QuantTiers, EveryTierEqualsPlain) {
    for (const tier_check::report_t& r : {tier_check::check(quant_tiers::quant_family()),
                                          tier_check::check(quant_tiers::xform_family(), {.plain_self = true})}) {
        EXPECT_TRUE(r.ok()) << r.text();
    }
}

TEST(KernelTables, TiersByFeatureWord) {
    struct tier_case {
        uint32_t flags;
        quantize_fn quantize;
        dequantize_fn dequantize;
        const quantize_fn* sdh;
        reconstruct_fn reconstruct;
        bool avx2_transforms;
    };
    const tier_case cases[] = {
        {0, quantize_c, dequantize_c, quantize_sdh_c_kernels, reconstruct_c, false},
        {CPU_FLAG_SSE4, quantize_sse41, dequantize_sse41, quantize_sdh_c_kernels, reconstruct_c, false},
        {CPU_FLAG_AVX2, quantize_avx2, dequantize_avx2, quantize_sdh_avx2_kernels, reconstruct_avx2, true},
        {CPU_FLAG_SSE4 | CPU_FLAG_AVX2, quantize_avx2, dequantize_avx2, quantize_sdh_avx2_kernels, reconstruct_avx2,
         true},
    };
    for (const auto& c : cases) {
        const cpu_features_t f{c.flags, 1};
        quant_kernel_table_t q;
        xform_kernel_table_t x;
        quant_kernels_init(&q, &f);
        xform_kernels_init(&x, &f);
        EXPECT_EQ(q.quantize, c.quantize) << c.flags;
        EXPECT_EQ(q.dequantize, c.dequantize) << c.flags;
        EXPECT_EQ(q.quantize_sdh, c.sdh) << c.flags;
        EXPECT_EQ(x.reconstruct, c.reconstruct) << c.flags;
        // The transform arrays are swapped whole.
        EXPECT_EQ(x.fwd_pass1, c.avx2_transforms ? fwd_dct2_pass1_avx2_kernels : fwd_dct2_pass1_c_kernels) << c.flags;
        EXPECT_EQ(x.fwd_pass2, c.avx2_transforms ? fwd_dct2_pass2_avx2_kernels : fwd_dct2_pass2_c_kernels) << c.flags;
        EXPECT_EQ(x.inv_pass1, c.avx2_transforms ? inv_dct2_pass1_avx2_kernels : inv_dct2_pass1_c_kernels) << c.flags;
        EXPECT_EQ(x.inv_pass2, c.avx2_transforms ? inv_dct2_pass2_avx2_kernels : inv_dct2_pass2_c_kernels) << c.flags;
        if (c.avx2_transforms) {
            EXPECT_EQ(x.fwd_pass1[5], fwd_dct2_pass1_64_avx2);
            EXPECT_EQ(x.fwd_pass2[2], fwd_dct2_pass2_8_avx2);
            EXPECT_EQ(x.inv_pass1[3], inv_dct2_pass1_16_avx2);
            EXPECT_EQ(x.inv_pass2[4], inv_dct2_pass2_32_avx2);
        }
        // Size-4 transforms are plain under every tier.
        EXPECT_EQ(x.fwd_pass1[1], fwd_dct2_pass1_4_c);
        EXPECT_EQ(x.fwd_pass2[1], fwd_dct2_pass2_4_c);
        EXPECT_EQ(x.inv_pass1[1], inv_dct2_pass1_4_c);
        EXPECT_EQ(x.inv_pass2[1], inv_dct2_pass2_4_c);
        EXPECT_EQ(x.fwd_pass1[0], nullptr);
        EXPECT_EQ(x.fwd_pass2[0], nullptr);
        EXPECT_EQ(x.inv_pass1[0], nullptr);
        EXPECT_EQ(x.inv_pass2[0], nullptr);
    }
}

}  // namespace
