#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/intra/intra_kernels.h"
#include "dsp/intra/intra_kernels_simd.h"
#include "intra_tiers.h"
#include "support/tier_check.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr uint32_t S = intra_block_stride;
constexpr uint16_t kCanary = 0xdead;

intra_kernel_table_t table_for(uint32_t flags) {
    intra_kernel_table_t t;
    const cpu_features_t cpu{flags, 1};
    intra_kernels_init(&t, &cpu);
    return t;
}

// A block destination whose whole 64 x 128 area outside the written block must keep its canary.
struct dest {
    std::vector<uint16_t> v = std::vector<uint16_t>(64 * S, kCanary);
    uint16_t* p() { return v.data(); }
    uint16_t at(int x, int y) const { return v[size_t(y) * S + x]; }
};

// A reference array with room for the projected side before element 0 and read-ahead after element 128.
struct ref_array {
    std::vector<uint16_t> v = std::vector<uint16_t>(64 + 129 + 16);
    uint16_t* corner() { return v.data() + 64; }
};

void fill_random(ref_array& r, std::mt19937& rng) {
    for (auto& v : r.v) v = rng() & 1023;
}

// Every slot, every block size intra prediction uses, random and extreme samples, whole destinations (canaries
// included) compared; the rows run on the plain table too, so their buffers hold what the plain kernels touch.
// The reach pass repeats it all with every reference array ending where the slot's forms may stop reading (the
// 4-high columns and the smoothing read a few samples past the plain kernels), so any further read faults.
TEST(IntraKernels, EveryTierEqualsPlain) {
    for (bool tight : {false, true}) {
        const tier_check::report_t r = tier_check::check(intra_tiers::intra_family(tight), {.plain_self = true});
        EXPECT_TRUE(r.ok()) << (tight ? "reach: " : "") << r.text();
    }
}

template <class F>
const void* addr(F f) {
    return reinterpret_cast<const void*>(f);
}

// Filling a table runs no SIMD code, so every word is tried on any processor. The expected kernels are named here
// rather than taken from the tier sets, so a set that lists a wrong kernel or puts one in the wrong slot fails.
TEST(IntraKernels, TierSelectionFollowsFeatureWord) {
    const void* sse41[10] = {addr(intra_pred_ang2_cols4_sse41),  addr(intra_pred_ang2_cols8_sse41),
                             addr(intra_pred_ang2_cols16_sse41), addr(intra_pred_ang2_cols32_sse41),
                             addr(intra_pred_ang2_cols64_sse41), addr(intra_pred_ang2_rows4_sse41),
                             addr(intra_pred_ang2_rows8_sse41),  addr(intra_pred_ang2_rows16_sse41),
                             addr(intra_pred_ang2_rows32_sse41), addr(intra_pred_ang2_rows64_sse41)};
    const void* avx2[32] = {
        addr(intra_pred_ang4_cols4_avx2),  addr(intra_pred_ang4_cols8_avx2),  addr(intra_pred_ang4_cols16_avx2),
        addr(intra_pred_ang4_cols32_avx2), addr(intra_pred_ang4_cols64_avx2), addr(intra_pred_ang4_rows4_avx2),
        addr(intra_pred_ang4_rows8_avx2),  addr(intra_pred_ang4_rows16_avx2), addr(intra_pred_ang4_rows32_avx2),
        addr(intra_pred_ang4_rows64_avx2), addr(intra_pred_ang2_cols4_avx2),  addr(intra_pred_ang2_cols8_avx2),
        addr(intra_pred_ang2_cols16_avx2), addr(intra_pred_ang2_cols32_avx2), addr(intra_pred_ang2_cols64_avx2),
        addr(intra_pred_ang2_rows4_avx2),  addr(intra_pred_ang2_rows8_avx2),  addr(intra_pred_ang2_rows16_avx2),
        addr(intra_pred_ang2_rows32_avx2), addr(intra_pred_ang2_rows64_avx2), addr(intra_pred_planar_avx2),
        addr(intra_pred_angular_int_a_avx2), addr(intra_pred_angular_int_b_avx2), addr(intra_pdpc_planar_dc_avx2),
        addr(intra_pdpc_ver_avx2),         addr(intra_pdpc_hor_avx2),         addr(intra_pdpc_diag_avx2),
        addr(intra_pdpc_angular_avx2),     addr(intra_ref_filter_121_avx2),   addr(intra_pred_hor_avx2),
        addr(intra_pred_ver_avx2),         addr(intra_pred_dc_avx2)};
    intra_kernel_table_t plain = table_for(0);
    enum class expect { plain, sse41, avx2 };
    const struct {
        uint32_t flags;
        expect set;
    } rows[] = {{0, expect::plain},
                {CPU_FLAG_SSE2, expect::plain},
                {CPU_FLAG_SSE41, expect::plain},
                {CPU_FLAG_SSE4, expect::sse41},
                {CPU_FLAG_SSE2 | CPU_FLAG_SSE4 | CPU_FLAG_AVX, expect::sse41},
                {CPU_FLAG_AVX2, expect::avx2},
                {CPU_FLAG_SSE4 | CPU_FLAG_AVX2, expect::avx2},
                {0xffffffffu, expect::avx2}};
    for (const auto& r : rows) {
        intra_kernel_table_t t = table_for(r.flags);
        for (int s = 0; s < intra_table_slots; ++s) {
            const void* want = *intra_table_slot(&plain, s);
            if (r.set == expect::avx2) want = avx2[s];
            if (r.set == expect::sse41 && s >= 10 && s < 20) want = sse41[s - 10];
            EXPECT_EQ(*intra_table_slot(&t, s), want) << "flags " << std::hex << r.flags << " slot " << std::dec << s;
            if (r.set == expect::avx2) {
                EXPECT_NE(want, *intra_table_slot(&plain, s)) << s;
            }
        }
    }
}

// A count of 0 or less writes nothing in every tier: the column forms batch by 4 or 8 columns, and a negative count
// compared unsigned would otherwise run on far past the block.
TEST(IntraKernels, AngularCountBelowOneWritesNothing) {
    ref_array r;
    std::mt19937 rng(3);
    fill_random(r, rng);
    std::vector<std::pair<std::string, cpu_features_t>> words = {{"plain", cpu_features_plain}};
    for (const tier_check::tier_t& t : tier_check::machine_tiers()) words.push_back({t.name, tier_check::tier_word(t)});
    for (const auto& [name, word] : words) {
        intra_kernel_table_t t;
        intra_kernels_init(&t, &word);
        for (int i = 0; i < 5; ++i)
            for (int32_t count : {0, -1, -8, -64})
                for (int32_t angle : {-26, 13}) {
                    dest d;
                    t.ang4_cols[i](d.p(), r.corner(), count, angle, 0, 1023);
                    t.ang4_rows[i](d.p(), r.corner(), count, angle, 1, 1023);
                    t.ang2_cols[i](d.p(), r.corner(), count, angle);
                    t.ang2_rows[i](d.p(), r.corner(), count, angle);
                    EXPECT_TRUE(std::all_of(d.v.begin(), d.v.end(), [](uint16_t v) { return v == kCanary; }))
                        << name << " size " << (4 << i) << " count " << count << " angle " << angle;
                }
    }
}

TEST(IntraKernels, FourTapPhaseZeroCopiesOrSmooths) {
    ref_array r;
    for (size_t i = 0; i < r.v.size(); ++i) r.v[i] = uint16_t((i * 37) % 1000);
    const uint16_t* ref = r.corner();
    for (uint8_t gauss : {0, 1}) {
        dest d;
        intra_pred_ang4_rows<8>(d.p(), ref, 4, 64, gauss, 1023);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const int idx = 2 * (y + 1);
                const int expect = gauss ? (16 * ref[idx + x] + 32 * ref[idx + x + 1] + 16 * ref[idx + x + 2] + 32) >> 6
                                         : ref[idx + x + 1];
                EXPECT_EQ(d.at(x, y), expect) << int(gauss) << " " << x << "," << y;
            }
        EXPECT_EQ(d.at(8, 0), kCanary);
        EXPECT_EQ(d.at(0, 4), kCanary);
    }
}

// The array holds exactly ref[-8]..ref[9]: a read below ref[-8] or above ref[9] leaves the allocation.
TEST(IntraKernels, NegativeAngleColumnsReadDownToMinusCount) {
    std::vector<uint16_t> exact(18);
    for (int i = 0; i < 18; ++i) exact[size_t(i)] = uint16_t(100 + i);
    const uint16_t* ref = exact.data() + 8;
    dest d;
    intra_pred_ang4_cols<8>(d.p(), ref, 8, -32, 0, 1023);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) EXPECT_EQ(d.at(x, y), ref[y - x]) << x << "," << y;
}

TEST(IntraKernels, ClippingOnlyInFourTap) {
    ref_array r;
    // Period 0, 1023, 1023, 0: phase 16 of the cubic filter (-4, 36, 36, -4) overshoots on 0,1023,1023,0 and
    // undershoots on 1023,0,0,1023.
    for (size_t i = 0; i < r.v.size(); ++i) r.v[i] = ((i + 1) & 2) ? 1023 : 0;
    const uint16_t* ref = r.corner();
    ASSERT_EQ(ref[0], 0);
    ASSERT_EQ(ref[1], 1023);
    dest a, b;
    intra_pred_ang4_rows<8>(a.p(), ref, 1, 16, 0, 1023);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(a.at(x, 0), (x % 4 == 0) ? 1023 : (x % 4 == 2 ? 0 : 512)) << x;
    intra_pred_ang4_rows<8>(a.p(), ref, 1, 16, 0, 800);
    EXPECT_EQ(a.at(0, 0), 800);
    intra_pred_ang2_rows<8>(b.p(), ref, 1, 16);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(b.at(x, 0), ref[x + 1] == ref[x + 2] ? ref[x + 1] : 512) << x;
}

TEST(IntraKernels, DcAndPlanarValues) {
    ref_array left, top;
    for (int i = 0; i < 129; ++i) {
        left.corner()[i] = uint16_t(1000 - 3 * i);
        top.corner()[i] = uint16_t(7 * i + 1);
    }
    const uint16_t* l = left.corner() + 1;
    const uint16_t* t = top.corner() + 1;
    const auto sum = [](const uint16_t* p, int n) {
        uint32_t s = 0;
        for (int i = 0; i < n; ++i) s += p[i];
        return s;
    };
    struct row {
        int lw, lh;
        uint32_t expect;
    };
    const row rows[] = {{4, 2, (sum(t, 16) + 8) >> 4}, {2, 4, (sum(l, 16) + 8) >> 4},
                        {3, 3, (sum(t, 8) + sum(l, 8) + 8) >> 4}, {6, 6, (sum(t, 64) + sum(l, 64) + 64) >> 7}};
    for (const row& r : rows) {
        dest d;
        intra_pred_dc(d.p(), l, t, uint32_t(r.lw), uint32_t(r.lh));
        for (int y = 0; y < (1 << r.lh); ++y)
            for (int x = 0; x < (1 << r.lw); ++x) ASSERT_EQ(d.at(x, y), r.expect) << r.lw << "x" << r.lh;
        EXPECT_EQ(d.at(1 << r.lw, 0), kCanary);
    }
    ref_array full;
    std::fill(full.v.begin(), full.v.end(), 1023);
    dest d;
    intra_pred_planar(d.p(), full.corner() + 1, full.corner() + 1, 6, 6);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(d.at(x, y), 1023);
}

TEST(IntraKernels, SmoothingKeepsLastAndSharesCorner) {
    ref_array sl, st, dl, dt;
    std::mt19937 rng(5);
    fill_random(sl, rng);
    fill_random(st, rng);
    st.corner()[0] = sl.corner()[0];
    std::fill(dl.v.begin(), dl.v.end(), kCanary);
    std::fill(dt.v.begin(), dt.v.end(), kCanary);
    intra_ref_filter_121(dl.corner(), dt.corner(), sl.corner(), st.corner(), 16, 4);
    const uint16_t* s = st.corner();
    EXPECT_EQ(dt.corner()[0], (sl.corner()[1] + 2 * s[0] + s[1] + 2) >> 2);
    EXPECT_EQ(dl.corner()[0], dt.corner()[0]);
    EXPECT_EQ(dt.corner()[17], (s[16] + 2 * s[17] + s[18] + 2) >> 2);
    EXPECT_EQ(dt.corner()[32], s[32]);
    EXPECT_EQ(dt.corner()[33], kCanary);
    EXPECT_EQ(dl.corner()[8], sl.corner()[8]);
    EXPECT_EQ(dl.corner()[9], kCanary);
    EXPECT_EQ(dl.corner()[-1], kCanary);
}

TEST(IntraKernels, PdpcRowsAndWeights) {
    // Vertical-class correction after mode 18 on 8x8 (nScale 1): top minus corner of 64 adds exactly the weight.
    {
        ref_array top;
        std::fill(top.v.begin(), top.v.end(), 164);
        top.corner()[0] = 100;
        dest d;
        for (int y = 0; y < 8; ++y) std::fill_n(d.p() + y * S, 8, uint16_t(300));
        intra_pdpc_ver(d.p(), top.corner() + 1, 3, 3, 1023);
        const int weights[8] = {32, 16, 8, 4, 2, 1, 0, 0};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(d.at(x, y), 300 + weights[y]) << x << "," << y;
    }
    // Mode 2 on a 4-wide block: nScale 0, rows 0-2 weighted 32, 8, 2 from top[x + y + 1].
    {
        ref_array top;
        for (int i = 0; i < 20; ++i) top.corner()[1 + i] = uint16_t(64 * (i + 1));
        dest d;
        for (int y = 0; y < 8; ++y) std::fill_n(d.p() + y * S, 4, uint16_t(0));
        intra_pdpc_angular(d.p(), top.corner() + 1, 2, 3, 2);
        const int weights[8] = {32, 8, 2, 0, 0, 0, 0, 0};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(d.at(x, y), (x + y + 2) * weights[y]) << x << "," << y;
    }
    // Mode 51 changes nothing; mode 52 only a 64-high block and there only its first 3 columns.
    std::mt19937 rng(9);
    ref_array left;
    fill_random(left, rng);
    for (int mode : {51, 52})
        for (int lw = 2; lw <= 6; ++lw)
            for (int lh = 2; lh <= 6; ++lh) {
                dest d;
                for (int y = 0; y < (1 << lh); ++y)
                    for (int x = 0; x < (1 << lw); ++x) d.v[size_t(y) * S + x] = uint16_t(rng() & 1023);
                const dest before = d;
                intra_pdpc_diag(d.p(), left.corner() + 1, uint8_t(lw), uint8_t(lh), uint8_t(mode));
                int changed_cols = 0;
                for (int x = 0; x < (1 << lw); ++x) {
                    bool c = false;
                    for (int y = 0; y < (1 << lh); ++y) c |= d.at(x, y) != before.at(x, y);
                    if (c) changed_cols = x + 1;
                }
                const int expect = (mode == 52 && lh == 6) ? std::min(3, 1 << lw) : 0;
                EXPECT_EQ(changed_cols, expect) << mode << " " << lw << "x" << lh;
            }
}

TEST(IntraKernels, ConstantTables) {
    EXPECT_EQ(intra_fg_table[0][0], 16);
    EXPECT_EQ(intra_fg_table[0][1], 32);
    EXPECT_EQ(intra_fg_table[31][3], 15);
    for (int p = 0; p < 32; ++p) {
        EXPECT_EQ(intra_fc_table[p][0] + intra_fc_table[p][1] + intra_fc_table[p][2] + intra_fc_table[p][3], 64);
        EXPECT_EQ(intra_fg_table[p][0] + intra_fg_table[p][1] + intra_fg_table[p][2] + intra_fg_table[p][3], 64);
    }
    const uint8_t w0[3] = {5, 3, 1}, w1[6] = {5, 4, 3, 2, 1, 0}, w2[12] = {5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0};
    EXPECT_TRUE(std::equal(w0, w0 + 3, pdpc_weight_shift_table[0]));
    EXPECT_TRUE(std::equal(w1, w1 + 6, pdpc_weight_shift_table[1]));
    EXPECT_TRUE(std::equal(w2, w2 + 12, pdpc_weight_shift_table[2]));
    const int32_t inv_rows[][2] = {{2, 512},    {34, -512}, {66, 512}, {17, 16384}, {51, 16384}, {-14, 32},
                                   {80, 32},    {0, 0},     {1, 0},    {18, 0},     {50, 0},     {12, 2048},
                                   {74, 191},   {-1, 468}};
    for (const auto& r : inv_rows) EXPECT_EQ(intra_inv_angle_table[r[0] + 14], r[1]) << r[0];
    for (int x = 0; x < 12; ++x) EXPECT_EQ(pdpc_dyint_table[66 - 52][x], x + 1);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(pdpc_dyint_table[80 - 52][x], x < 7 ? 0 : 1);
    EXPECT_EQ(pdpc_log2_inv_table[80 - 51], 6);
    EXPECT_EQ(pdpc_log2_inv_table[53 - 51], 13);
    EXPECT_EQ(pdpc_log2_inv_table[54 - 51], 13);
}

}  // namespace
