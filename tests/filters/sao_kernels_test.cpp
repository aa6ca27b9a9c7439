#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filter_tiers.h"
#include "filters/sao_kernels.h"
#include "support/tier_check.h"

using namespace lib_enc_vvc_common;

namespace {

// Neighbour offsets of the four edge classes for a plane of stride s.
std::pair<intptr_t, intptr_t> class_offsets(int k, int s) {
    switch (k) {
        case 0: return {-1, 1};
        case 1: return {-s, s};
        case 2: return {-s - 1, s + 1};
        default: return {-s + 1, s - 1};
    }
}

TEST(SaoKernels, FlatBlockAndLocalMinimum) {
    constexpr int stride = 160;
    std::vector<uint16_t> plane(size_t(stride) * 140, 500);
    std::vector<int8_t> map(128 * 128, 9);
    std::vector<int16_t> diff(128 * 128, 3);
    uint16_t n[4];
    int32_t s[4];
    const uint16_t* origin = plane.data() + stride * 2 + 2;
    sao_edge_class<uint16_t>(map.data(), origin, -1, 1, stride, 64, 64);
    sao_class_stats(map.data(), diff.data(), 64, 64, n, s);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(n[i] | s[i], 0);
    plane[size_t(stride) * 2 + 2 + 5] = 400;  // a single dip at column 5 of row 0
    for (int k = 0; k < 4; ++k) {
        auto [a, b] = class_offsets(k, stride);
        sao_edge_class<uint16_t>(map.data(), origin, a, b, stride, 64, 64);
        EXPECT_EQ(map[5], -2) << "class " << k;
        sao_class_stats(map.data(), diff.data(), 64, 64, n, s);
        EXPECT_EQ(n[0], 1);
        EXPECT_EQ(s[0], 3);
    }
}

// The SIMD tier against the plain kernels: every width up to 128, random and extreme samples and differences.
TEST(SaoKernels, EveryTierEqualsPlain) {
    for (const tier_check::report_t& r : {tier_check::check(filter_tiers::sao_family<uint8_t>()),
                                          tier_check::check(filter_tiers::sao_family<uint16_t>())}) {
        EXPECT_TRUE(r.ok()) << r.text();
    }
}

TEST(SaoKernels, TiersByFeatureWord) {
    for (uint32_t flags : {0u, uint32_t(CPU_FLAG_SSE4), uint32_t(CPU_FLAG_AVX2), 0xffffffffu}) {
        const cpu_features_t cpu{flags, 1};
        sao_kernel_table_t t16{}, t8{};
        sao_kernels_init<uint16_t>(&t16, &cpu);
        sao_kernels_init<uint8_t>(&t8, &cpu);
        const bool avx2 = flags & CPU_FLAG_AVX2;
        EXPECT_EQ(t16.class_stats, avx2 ? sao_class_stats_avx2 : sao_class_stats) << flags;
        EXPECT_EQ(t8.class_stats, avx2 ? sao_class_stats_avx2 : sao_class_stats) << flags;
        EXPECT_EQ(t16.edge_class, avx2 ? sao_edge_class_avx2<uint16_t> : sao_edge_class<uint16_t>) << flags;
        EXPECT_EQ(t8.edge_class, avx2 ? sao_edge_class_avx2<uint8_t> : sao_edge_class<uint8_t>) << flags;
        EXPECT_EQ(t16.diff_block, sao_diff_block<uint16_t>);
        EXPECT_EQ(t8.diff_block, sao_diff_block<uint8_t>);
    }
}

TEST(SaoKernels, DiffBlock) {
    std::vector<uint8_t> rec(40 * 20), src(48 * 20);
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(i * 7);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(255 - i * 3);
    std::vector<int16_t> d(128 * 20, 0x7777);
    sao_diff_block<uint8_t>(d.data(), rec.data(), src.data(), 40, 48, 33, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(d[y * 128 + x], x < 33 ? int(src[y * 48 + x]) - int(rec[y * 40 + x]) : 0x7777);
}

}  // namespace
