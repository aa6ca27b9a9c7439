// Values the kernels must produce, checked on every tier the processor offers (plain first).
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "lib_inque/analysis/analysis_block.h"
#include "lib_inque/analysis/pixel_kernels.h"
#include "support/tier_check.h"

namespace {

using inque::basic_pixel_kernels_t;

// Returns one kernel table for the plain feature word and then one per tier this machine offers,
// so on a processor without SIMD tiers the tests still run once, on the reference kernels.
template <typename S>
std::vector<basic_pixel_kernels_t<S>> all_tables() {
    std::vector<basic_pixel_kernels_t<S>> tables(1);
    pixel_kernels_init(&tables.back(), &cpu_features_plain);
    for (const tier_check::tier_t& t : tier_check::machine_tiers()) {
        tables.emplace_back();
        const cpu_features_t word = tier_check::tier_word(t);
        pixel_kernels_init(&tables.back(), &word);
    }
    return tables;
}

// Both sample builds run the same test bodies. uint8_t covers 0..255; for uint16_t the tests stay
// within 10-bit values, at most 1023.
template <typename S>
class PixelKernels : public ::testing::Test {};
using Builds = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(PixelKernels, Builds);

TYPED_TEST(PixelKernels, EightBitBuildDownscalesCodedPlanesWithSlotOne) {
    for (auto& t : all_tables<TypeParam>()) {
        // With 8-bit samples the two slots take the same argument types and must share one
        // routine. With 16-bit samples the source type differs, so equal addresses would mean a
        // byte routine reading 16-bit rows. The casts to void* make the two pointer types
        // comparable in both branches.
        if constexpr (sizeof(TypeParam) == 1)
            EXPECT_EQ(reinterpret_cast<void*>(t.downscale2_to_u8), reinterpret_cast<void*>(t.downscale2_u8));
        else
            EXPECT_NE(reinterpret_cast<void*>(t.downscale2_to_u8), reinterpret_cast<void*>(t.downscale2_u8));
    }
}

TYPED_TEST(PixelKernels, DownscaleRounding) {
    using S = TypeParam;
    for (auto& t : all_tables<S>()) {
        alignas(32) uint8_t src8[2][32] = {};
        src8[1][1] = 1;  // 0, 0, 0, 1 -> 1: the rounding constant is 3
        alignas(16) uint8_t dst[16] = {};
        // An output width of 16 consumes 32 source samples from two rows, exactly the size of
        // src8. For dst[0] the sum is 1 and (1 + 3) >> 2 = 1; a rounding constant of 2 would give
        // 0.
        t.downscale2_u8(dst, 16, 1, 16, src8[0], 32);
        EXPECT_EQ(dst[0], 1);
        EXPECT_EQ(dst[1], 0);
        if constexpr (sizeof(S) == 2) {
            alignas(32) uint16_t src16[2][32];
            for (auto& r : src16)
                for (auto& v : r) v = 1023;  // (4092 + 12) >> 4 = 256, saturated
            t.downscale2_to_u8(dst, 16, 1, 16, src16[0], 32);
            EXPECT_EQ(dst[0], 255);
            // Only the four samples behind dst[0] change. A sum of 4 is the smallest that reaches
            // 1, since 3 + 12 = 15 still shifts down to 0.
            src16[0][0] = src16[0][1] = src16[1][0] = 0, src16[1][1] = 4;  // (4 + 12) >> 4
            t.downscale2_to_u8(dst, 16, 1, 16, src16[0], 32);
            EXPECT_EQ(dst[0], 1);
        }
    }
}

TYPED_TEST(PixelKernels, DcCompensatedSadRoundsTheMeanDifference) {
    using S = TypeParam;
    // A block differing from b by D in the sample sum: dc = (D + 128) >> 8.
    struct row_t {
        // The shift rounds toward minus infinity, so the two signs switch at different points:
        // -128 gives 0 >> 8 = 0 and -129 gives -1 >> 8 = -1, while 127 gives 255 >> 8 = 0 and 128
        // gives 256 >> 8 = 1.
        int d, dc;
    } rows[] = {{-128, 0}, {-129, -1}, {127, 0}, {128, 1}, {25600, 100}};
    for (auto& t : all_tables<S>())
        for (const auto& r : rows) {
            alignas(32) uint8_t a8[256], b8[256];
            alignas(32) S a[256], b[256];
            const int base = r.d == 25600 ? 100 : 128;
            for (int i = 0; i < 256; ++i) b8[i] = uint8_t(base), b[i] = S(base);
            // Spread D over the samples of a; the plain SAD is |D| and the compensated one follows from dc.
            const int q = r.d / 256, rem = r.d % 256;
            int expect = 0;
            for (int i = 0; i < 256; ++i) {
                // Division and remainder truncate toward zero, so rem keeps the sign of D. For D =
                // -129, q is 0 and the first 129 samples sit one below the base. With dc = -1
                // those match and the other 127 are off by one, so the expected result is 127, not
                // the plain SAD of 129.
                const int v = base + q + (i < std::abs(rem) ? (rem > 0 ? 1 : -1) : 0);
                a8[i] = uint8_t(v), a[i] = S(v);
                expect += std::abs(v - (base + r.dc));
            }
            // The values all fit in 8 bits, so the byte slot and the build's own slot must return
            // the same number.
            EXPECT_EQ(t.sad16x16_dc_u8(a8, b8, 16), uint32_t(expect)) << r.d;
            EXPECT_EQ(t.sad16x16_dc(a, b, 16), uint32_t(expect)) << r.d;
        }
}

TYPED_TEST(PixelKernels, DcCompensationClipsAtTheSampleRange) {
    using S = TypeParam;
    constexpr int m = sizeof(S) == 1 ? 255 : 1023;
    for (auto& t : all_tables<S>()) {
        alignas(32) S a[256], b[256];
        // b + dc beyond the maximum in one half, below 0 in the other: dc = 2m/2 moves b from m/2... keep it direct:
        for (int i = 0; i < 256; ++i) a[i] = S(m), b[i] = S(i < 128 ? m : 0);  // D = 128 m, dc = m / 2 rounded
        // For m = 255, dc = 32768 >> 8 = 128. The half already at 255 clips and costs nothing; the
        // half at 0 becomes 128 and costs 127 per sample, 16256 in total. Without the clip the
        // first half would add 128 per sample.
        const int dc = (128 * m + 128) >> 8;
        int expect = 0;
        for (int i = 0; i < 256; ++i) expect += m - std::min(m, b[i] + dc);
        EXPECT_EQ(t.sad16x16_dc(a, b, 16), uint32_t(expect));
        for (int i = 0; i < 256; ++i) a[i] = 0, b[i] = S(i < 128 ? m : 0);  // dc negative: clipped at 0
        // For m = 255, dcn = -32512 >> 8 = -127, leaving 128 per sample in the first half and 0 in
        // the clipped half. For m = 1023 it is -511, and 128 * 512 = 65536, one more than a 16-bit
        // total can hold.
        const int dcn = (-128 * m + 128) >> 8;
        expect = 0;
        for (int i = 0; i < 256; ++i) expect += std::max(0, b[i] + dcn);
        EXPECT_EQ(t.sad16x16_dc(a, b, 16), uint32_t(expect));
    }
}

TYPED_TEST(PixelKernels, BlockStatistics) {
    using S = TypeParam;
    for (auto& t : all_tables<S>()) {
        alignas(32) S ramp[256] = {};
        alignas(32) uint8_t ramp8[256] = {};
        for (int i = 0; i < 16; ++i) ramp[i] = S(i), ramp8[i] = uint8_t(i);
        // The exact mean is 7.5 and is truncated. The squared deviations add up to 140 below the
        // mean and 204 above it, and the sum 344 is returned without dividing by the sample count.
        EXPECT_EQ(t.var16xn(ramp, 1), 344u);  // mean 7
        EXPECT_EQ(t.var16xn(ramp, 0), 0u);
        // One 4x4 sub-block holding 0..15 uses the truncated mean 7: 7+6+..+0 + 1+..+8 = 64.
        alignas(16) uint8_t block[256] = {};
        // Writes the values into the top left 4x4 of a pitch-16 block. The other fifteen
        // sub-blocks stay zero and so contribute nothing to the total.
        for (int i = 0; i < 16; ++i) block[16 * (i / 4) + i % 4] = uint8_t(i);
        EXPECT_EQ(t.mad4x4_u8(block), 64u);
        alignas(16) int16_t bins[32];
        // -7 marks untouched entries, because a bin index here lies in 0..63 and can never be
        // negative.
        for (auto& v : bins) v = -7;
        EXPECT_EQ(t.bin_u8(bins, ramp8, 0, 63), 0u);
        EXPECT_EQ(bins[0], -7) << "a count of 0 writes nothing";
        alignas(16) uint8_t top[32];
        for (int i = 0; i < 32; ++i) top[i] = uint8_t(252 + (i & 3));
        // A count of 17 is one more than sixteen: bins[16] proves that the last sample is handled,
        // and bins[17] that nothing is written beyond it. The return value is the sum of the bins.
        EXPECT_EQ(t.bin_u8(bins, top, 17, 63), 17u * 63u);  // 255 >> 2 = 63
        EXPECT_EQ(bins[16], 63);
        EXPECT_EQ(bins[17], -7);
        alignas(32) S fillbuf[40];
        for (auto& v : fillbuf) v = 9;
        t.fill(fillbuf, 3, 0);
        t.fill_u8(reinterpret_cast<uint8_t*>(fillbuf), 3, 0);
        EXPECT_EQ(fillbuf[0], 9) << "a count of 0 writes nothing";
        alignas(16) S top8[16], left8[16];
        // Only the first eight samples of each edge may count: 800 + 28 from the top and 800 from
        // the left, so (1628 + 8) >> 4 = 102. The 150s in the second half of top would raise the
        // result if they were read.
        for (int i = 0; i < 16; ++i) top8[i] = S(100 + (i < 8 ? i : 50)), left8[i] = S(100);
        alignas(32) S pred[128];
        t.dc_pred8x8(pred, top8, left8);
        EXPECT_EQ(pred[0], S((1600 + 28 + 8) >> 4));
        EXPECT_EQ(pred[16 * 7 + 7], pred[0]);
    }
}

TYPED_TEST(PixelKernels, HadamardCounts) {
    using S = TypeParam;
    for (auto& t : all_tables<S>()) {
        alignas(32) S a[256], b[256];
        for (int i = 0; i < 256; ++i) a[i] = S(50), b[i] = S(50);
        // Non-zero start values tell the two kernels apart: the 8x8 one adds to the counters, so a
        // caller can accumulate over blocks, while the 16x16 one starts from zero.
        alignas(16) uint16_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        t.hadamard_counts8x8(a, b, c, 0);
        EXPECT_EQ(c[0], 1) << "equal blocks add nothing";
        t.hadamard_counts16x16(a, b, c, 0);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(c[k], 0) << "16x16 clears first";
        for (int i = 0; i < 256; ++i) a[i] = S(51);  // d = 1: only DC = 64, classes 0..6
        uint16_t d1[8] = {};
        t.hadamard_counts8x8(a, b, d1, 0);
        // The classes are cumulative: class k counts coefficients whose shifted magnitude is at
        // least 1 << k. The single 64 therefore enters classes 0 to 6 and misses class 7, which
        // needs 128.
        for (int k = 0; k < 8; ++k) EXPECT_EQ(d1[k], k < 7 ? 1 : 0) << k;
        for (int i = 0; i < 256; ++i) a[i] = S(50);
        a[16 * 3 + 5] = 51;  // one sample: 64 coefficients of +-1
        uint16_t d2[8] = {};
        t.hadamard_counts8x8(a, b, d2, 0);
        EXPECT_EQ(d2[0], 64);
        EXPECT_EQ(d2[1], 0);
        if constexpr (sizeof(S) == 2) {
            // DC of 64 x 1023 = 65472 is clamped to 32767 before classing: 32767 >> 8 = 127 misses class 7.
            for (int i = 0; i < 256; ++i) a[i] = 1023, b[i] = 0;
            uint16_t d3[8] = {};
            // The last argument shifts the magnitudes right before classing. Without the clamp,
            // 65472 >> 8 = 255 would also count in class 7.
            t.hadamard_counts8x8(a, b, d3, 8);
            EXPECT_EQ(d3[6], 1);
            EXPECT_EQ(d3[7], 0);
        }
    }
}

TYPED_TEST(PixelKernels, SmoothingAndInterpolation) {
    using S = TypeParam;
    constexpr int st = 80;
    for (auto& t : all_tables<S>()) {
        std::vector<S> src(st * 24, S(77)), dst(st * 24, S(0));
        int done = 0;
        // The kernel returns how many rows it wrote, so the caller advances by that value. A
        // routine that writes two rows at a time ends at 4 rather than 3, hence the comparison
        // with at least 3 below.
        for (int calls = 0; done < 3; ++calls) done += t.smooth_rows(dst.data() + st * (4 + done), src.data() + st * (4 + done) + 8, 32, st);
        EXPECT_GE(done, 3);
        EXPECT_EQ(dst[st * 4], S(77));
        // A width of 0 must still report progress, or a loop like the one above would never end.
        EXPECT_EQ(t.smooth_rows(dst.data() + st * 4, src.data() + st * 4 + 8, 0, st) >= 1, true);
        // Copy taps reproduce the source block exactly.
        for (int i = 0; i < st * 24; ++i) src[i] = S((i * 37) % (sizeof(S) == 1 ? 256 : 1024));
        // The tap with index 1 lies on the sample itself and 64 is unity gain, so both passes
        // leave the block as it was.
        const int16_t copy[4] = {0, 64, 0, 0};
        alignas(32) S out[256];
        for (int wide = 0; wide < 2; ++wide) {
            (wide ? t.tf_interp16xn : t.tf_interp8xn)(out, src.data() + st * 2 + 4, st, 16, copy, copy);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < (wide ? 16 : 8); ++x) ASSERT_EQ(out[16 * y + x], src[st * (2 + y) + 4 + x]);
        }
    }
}

TYPED_TEST(PixelKernels, TemporalFilterKernels) {
    using S = TypeParam;
    for (auto& t : all_tables<S>()) {
        alignas(32) S a[256], b[256], dst[16 * 16];
        for (int i = 0; i < 256; ++i) a[i] = b[i] = S(i % 200);
        EXPECT_EQ(t.tf_error8xn(a, b, 16), 1u);  // (0 + 5 + 2) / 5
        EXPECT_EQ(t.tf_error16xn(a, b, 16), 1u);
        // The blocks were equal but not flat and still gave G = 5, so G is built from gradients of
        // the difference, not of the picture. Raising the corner sample by 10 gives that
        // difference one horizontal and one vertical step of 10, each adding 100.
        b[0] = S(b[0] + 10);
        EXPECT_EQ(t.tf_error16xn(a, b, 1), 1u) << "fewer than two rows";
        // E = 100, G = 5 + 100 + 100: (3000 + 5 + 102) / 205 = 15
        EXPECT_EQ(t.tf_error8xn(a, b, 2), 15u);
        const S* refs[2] = {a, a};
        const int32_t w[2] = {16384, 9000}, div[2] = {100, 3};
        for (int count : {0, 2}) {
            t.tf_blend16xn(dst, 16, a, 16, count, refs, w, div);
            for (int i = 0; i < 256; ++i) ASSERT_EQ(dst[i], a[i]) << "references equal to the centre";
        }
        // A reference far from the centre with a tiny divisor gets no weight instead of an overflowed one.
        for (int i = 0; i < 256; ++i) b[i] = S(a[i] + 50);
        const S* far[1] = {b};
        const int32_t w1[1] = {16384}, d1[1] = {1};
        t.tf_blend8xn(dst, 16, a, 16, 1, far, w1, d1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[16 * y + x], a[16 * y + x]);
    }
}

TEST(AngularSearch, PassesAndTheSecondPassThreshold) {
    inque::pixel_kernels_t t{};
    inque::pixel_kernels_init(&t, &cpu_features_plain);
    alignas(16) uint8_t block[128], top[16], left[16];
    for (int i = 0; i < 16; ++i) top[i] = uint8_t(10 * i), left[i] = uint8_t(200);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) block[16 * y + x] = top[x];
    int16_t off[2];
    uint16_t cost[2];
    // A block that repeats the top line matches at offset 0 with no cost. That is within the limit
    // for stopping early, so the second pass reports offset 0 and the marker cost 32767.
    t.angular_search8x8(block, top, left, off, cost);
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(cost[0], 0);
    EXPECT_EQ(off[1], 0);
    EXPECT_EQ(cost[1], 32767);
    // Rows that continue the top line from the upper right shift by one per row.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) block[16 * y + x] = top[std::min(15, x + y + 1)];
    // An offset of 8 stands for a shift of one whole sample per row.
    t.angular_search8x8(block, top, left, off, cost);
    EXPECT_EQ(off[0], 8);
    EXPECT_EQ(cost[0], 0);
    // Total cost of exactly 64 skips the second pass, 65 runs it.
    for (int extra : {64, 65}) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) block[16 * y + x] = top[x];
        block[0] = uint8_t(top[0] + extra);  // only row 0 column 0 differs; every candidate sees it
        t.angular_search8x8(block, top, left, off, cost);
        EXPECT_EQ(cost[0], extra);
        EXPECT_EQ(cost[1] == 32767, extra == 64) << extra;
    }
}

TEST(SideInfoEstimate, IntraAndInterCases) {
    using inque::analysis_block_t;
    analysis_block_t blk{}, left{};
    // Only entries 1 and 3 of the left block hold 18. Entry 0 differs, so comparing with the wrong
    // neighbour entry would not give 0.
    left.intra_modes[0] = 5, left.intra_modes[1] = 18, left.intra_modes[3] = 18;
    for (auto& m : blk.intra_modes) m = 18;
    EXPECT_EQ(inque::side_info_estimate(blk, 0, &left, nullptr), 0);  // equal to the left top-right mode
    const uint8_t own[4] = {2, 3, 4, 5};
    std::copy(own, own + 4, blk.intra_modes);
    EXPECT_EQ(inque::side_info_estimate(blk, 0, nullptr, nullptr), 4);
    // Each vector component counts as the floor of the base-2 logarithm of its magnitude: 8 gives
    // 3 and 3 gives 1. Direction 0 uses the first vector.
    blk.direction = 0, blk.mv[0] = {-8, 3};
    EXPECT_EQ(inque::side_info_estimate(blk, 1, nullptr, nullptr), 0);  // (3 + 1) >> 3
    // Direction 2 adds up both vectors and shifts by 4 instead of 3, so 18 >> 4 = 1.
    blk.direction = 2, blk.mv[0] = {64, 64}, blk.mv[1] = {-64, 1};
    EXPECT_EQ(inque::side_info_estimate(blk, 1, nullptr, nullptr), 1);  // (6 + 6 + 6 + 0) >> 4
    blk.direction = 1, blk.mv[1] = {255, -256};
    EXPECT_EQ(inque::side_info_estimate(blk, 1, nullptr, nullptr), (7 + 8) >> 3);
}

}  // namespace
