#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/interp/interp_avx2.h"
#include "dsp/interp8_tiers.h"
#include "dsp/interp_me_tiers.h"
#include "dsp/interp_tiers.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr int32_t B = interp_block_stride;

template <typename T>
interp_table_t<T> table_of(uint32_t flags, int32_t bit_depth_minus8) {
    interp_table_t<T> t{};
    const cpu_features_t cpu{flags, 1};
    interp_kernels_init(&t, &cpu, bit_depth_minus8);
    return t;
}

bool machine_has_avx2() { return tier_check::machine_word() & CPU_FLAG_AVX2; }

// Every block, averaging and bi-prediction slot of the AVX2 table against plain, on every case of its rows.
TEST(InterpAvx2, EveryTierEqualsPlain) {
    const tier_check::report_t r = tier_check::check(interp_tiers::interp_family());
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD tier on this machine";
}

// Motion-search planes, refinement bilinear and resampling line slots against plain.
TEST(InterpAvx2, MotionSearchRefinementAndLineTiersEqualPlain) {
    const tier_check::report_t r = tier_check::check(interp_me_tiers::interp_me_family());
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD tier on this machine";
}

// The 8-bit table's block, bi-prediction and motion-search plane slots against plain.
TEST(InterpAvx2, EightBitTiersEqualPlain) {
    const tier_check::report_t r = tier_check::check(interp8_tiers::interp8_family());
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD tier on this machine";
}

// Which slots the processor word and the bit depth replace; nothing here runs a kernel.
TEST(InterpAvx2, InstalledOnlyWithAvx2AtTenBits) {
    struct case_t {
        const char* name;
        uint32_t flags;
        int32_t minus8;
        bool wide;
        bool replaced;
        bool vectorised = false;  // the 8-bit build's slots 0-26
    };
    const case_t cases[] = {
        {"16-bit build, AVX2, 10 bits", CPU_FLAG_AVX2, 2, true, true},
        {"16-bit build, every bit, 10 bits", 0xffffffffu, 2, true, true},
        {"16-bit build, AVX2, 8 bits", CPU_FLAG_AVX2, 0, true, false},
        {"16-bit build, no AVX2, 10 bits", 0xffffffffu & ~uint32_t(CPU_FLAG_AVX2), 2, true, false},
        {"8-bit build, AVX2, 8 bits", CPU_FLAG_AVX2, 0, false, false, true},
        {"8-bit build, AVX2, 10 bits", CPU_FLAG_AVX2, 2, false, false, true},
        {"8-bit build, no AVX2", 0xffffffffu & ~uint32_t(CPU_FLAG_AVX2), 0, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const void*> got(interp_table_slots), plain(interp_table_slots);
        if (c.wide) {
            const auto t = table_of<uint16_t>(c.flags, c.minus8), p = table_of<uint16_t>(0, c.minus8);
            for (int s = 0; s < interp_table_slots; ++s)
                got[s] = *interp_table_slot(&t, s), plain[s] = *interp_table_slot(&p, s);
        } else {
            const auto t = table_of<uint8_t>(c.flags, c.minus8), p = table_of<uint8_t>(0, c.minus8);
            for (int s = 0; s < interp_table_slots; ++s)
                got[s] = *interp_table_slot(&t, s), plain[s] = *interp_table_slot(&p, s);
        }
        for (int s = 0; s < interp_table_slots; ++s) {
            if (c.replaced && s != 27 && s != 30) {
                EXPECT_NE(got[s], plain[s]) << "slot " << s;
                EXPECT_EQ(got[s], *interp_table_slot(&interp_kernels_avx2, s)) << "slot " << s;
            } else if (c.vectorised && s <= 26) {
                EXPECT_NE(got[s], plain[s]) << "slot " << s;
            } else {
                EXPECT_EQ(got[s], plain[s]) << "slot " << s;
            }
        }
        EXPECT_EQ(got[30], nullptr);
        EXPECT_EQ(got[27], plain[27]);
    }
}

TEST(InterpAvx2, RowsHoldTheNamedClassKernels) {
    EXPECT_EQ(interp_avx2_row_table[interp_row_luma_h][0],
              reinterpret_cast<interp_kernel_ptr>(interp_luma_h_pel_w8_avx2));
    EXPECT_EQ(interp_avx2_row_table[16][0], reinterpret_cast<interp_kernel_ptr>(interp_chroma_vmid_both_w4_avx2));
    EXPECT_EQ(interp_avx2_row_table6[1][5], reinterpret_cast<interp_kernel_ptr>(interp_bipred_pel_mid_w128_avx2));
    const auto entry = [](auto f) { return reinterpret_cast<interp_kernel_ptr>(f); };
    EXPECT_EQ(interp_avx2_row_table6[interp_row6_hpel][1], entry(me_hpel_plane_h_w17_avx2));
    EXPECT_EQ(interp_avx2_row_table[interp_row_qpel_even][1], entry(me_qpel_planes_h_w16_avx2));
    EXPECT_EQ(interp_avx2_row_table[interp_row_qpel_odd][1], entry(me_qpel_planes_h_w17_avx2));
    EXPECT_EQ(interp_avx2_row_table[interp_row_qpel_odd][2], entry(me_qpel_planes_h_w33_avx2));
    EXPECT_EQ(interp_avx2_row_table[interp_row_bilin_v][1], entry(bilin_v_w16_avx2));
    for (int r = 0; r < interp_avx2_rows; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_NE(interp_avx2_row_table[r][c], nullptr) << r << " " << c;
    for (int r = 0; r < interp_avx2_rows6; ++r)
        for (int c = 0; c < (r == interp_row6_hpel ? 5 : 6); ++c)
            EXPECT_NE(interp_avx2_row_table6[r][c], nullptr) << r << " " << c;
    EXPECT_EQ(interp_avx2_row_table6[interp_row6_hpel][5], nullptr);
    for (int c = 0; c < 5; ++c) {
        // Both vertical bilinear slots reach one set of kernels; the line forms' rows copy the vertical rows.
        EXPECT_EQ(interp_avx2_row_table[interp_row_bilin_v_mid][c], interp_avx2_row_table[interp_row_bilin_v][c]);
        const int copied[6] = {5, 14, 6, 15, 7, 16};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(interp_avx2_row_table[interp_row_lines + i][c], interp_avx2_row_table[copied[i]][c]) << i;
    }
}

// The 16-bit saturating forms at the ends of the intermediate range, and the half-up average.
TEST(InterpAvx2, BiPredictionAtTheEndsOfTheRange) {
    if (!machine_has_avx2()) GTEST_SKIP() << "no AVX2";
    const auto t = table_of<uint16_t>(CPU_FLAG_AVX2, 2);
    struct case_t {
        const char* name;
        int slot;
        int32_t a, b, want;
    };
    const int16_t same = int16_t((700 << 4) - interp_mid_offset);
    const case_t cases[] = {
        {"avg 1 and 2", 18, 1, 2, 2},
        {"avg 0 and 1", 18, 0, 1, 1},
        {"avg 1023 and 1023", 18, 1023, 1023, 1023},
        {"pel/mid 1023 and the top", 19, 1023, 25055, 1023},
        {"pel/mid 0 and the bottom", 19, 0, -25072, 0},
        {"pel/mid of one sample", 19, 700, same, 700},
        {"mid/mid both at the top", 20, 25055, 25055, 1023},
        {"mid/mid both at the bottom", 20, -25072, -25072, 0},
        {"mid/mid of one sample", 20, same, same, 700},
    };
    for (const case_t& c : cases)
        for (int32_t log2_w = 2; log2_w <= 7; ++log2_w) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(1 << log2_w));
            const int32_t w = 1 << log2_w, h = 3;
            std::vector<uint16_t> pa(size_t(B) * h, uint16_t(c.a)), pb(size_t(B) * h, uint16_t(c.b));
            std::vector<int16_t> ma(size_t(B) * h, int16_t(c.a)), mb(size_t(B) * h, int16_t(c.b));
            std::vector<uint16_t> dst(size_t(B) * (h + 1), 0xbeef);
            if (c.slot == 18) t.pred_avg(dst.data(), pa.data(), pb.data(), B, log2_w, h);
            if (c.slot == 19) t.bipred_pel_mid(dst.data(), pa.data(), mb.data(), B, B, log2_w, h, 10);
            if (c.slot == 20) t.bipred_mid_mid(dst.data(), ma.data(), mb.data(), B, log2_w, h, 10);
            for (int32_t y = 0; y <= h; ++y)
                for (int32_t x = 0; x < B; ++x)
                    ASSERT_EQ(dst[size_t(y) * B + x], y < h && x < w ? c.want : 0xbeef) << x << "," << y;
        }
}

}  // namespace

namespace {

// Values the AVX2 forms must reach at the ends of their ranges: the saturating doubling of the motion-search planes
// clips a positive tap pattern to 1023 and its mirror to 0, with the intermediates at the ends of their range; the
// line conversions map the sample ends and clip beyond them; bilinear phase 8 of 0 and 1023 rounds up.
TEST(InterpAvx2, FormsReachTheEndsOfTheirRanges) {
    if (!machine_has_avx2()) GTEST_SKIP() << "no AVX2";
    const auto t = table_of<uint16_t>(CPU_FLAG_AVX2, 2);
    constexpr int32_t P = me_plane_stride;
    const int16_t h[8] = {-1, 4, -11, 40, 40, -11, 4, -1};
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror" : "taps");
        // A row for a 16 + 1 column plane, a column block for a 16-column vertical plane, and intermediates for a
        // 17-column diagonal plane.
        std::vector<uint16_t> row(17 + 7), col(8 * 16);
        for (size_t x = 0; x < row.size(); ++x) row[x] = uint16_t((h[x % 8] > 0) != mirror ? 1023 : 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) col[size_t(y) * 16 + x] = uint16_t((h[y] > 0) != mirror ? 1023 : 0);
        std::vector<int16_t> mids(size_t(P) * 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 17; ++x) mids[size_t(y) * P + x] = int16_t((h[y] > 0) != mirror ? 14314 : -14330);
        std::vector<uint16_t> plane(size_t(P), 0xbeef), vplane(size_t(P), 0xbeef), dplane(size_t(P), 0xbeef);
        std::vector<int16_t> mid(size_t(P), 0x5555);
        t.me_hpel_plane_h(plane.data(), mid.data(), row.data(), 17, 1, 0, 10);
        t.me_hpel_plane_v(vplane.data(), col.data(), 16, 1, 16, 10);
        t.me_hpel_plane_hv(dplane.data(), mids.data(), 17, 1, 10);
        const uint16_t want = mirror ? 0 : 1023;
        for (int x = 0; x < 17; ++x) EXPECT_EQ(dplane[size_t(x)], want) << x;
        // The pattern repeats every 8 columns, so outputs 0, 8 and 16 (vector and alone) see it at their taps.
        for (int x = 0; x <= 16; x += 8) {
            EXPECT_EQ(plane[size_t(x)], want) << x;
            EXPECT_EQ(mid[size_t(x)], mirror ? -14330 : 14314) << x;
        }
        EXPECT_EQ(plane[17], 0xbeef);
        EXPECT_EQ(dplane[17], 0xbeef);
        EXPECT_EQ(vplane[0], want);
        EXPECT_EQ(vplane[15], want);
        EXPECT_EQ(vplane[16], 0xbeef);
    }
    // Line conversions, one value in a vector block and one alone.
    struct conv_t {
        int16_t mid;
        uint16_t sample;
    };
    for (const conv_t& c : {conv_t{8176, 1023}, conv_t{-8192, 0}, conv_t{14314, 1023}, conv_t{32767, 1023},
                            conv_t{-32768, 0}, conv_t{0, 512}}) {
        SCOPED_TRACE(c.mid);
        std::vector<int16_t> src(17, c.mid), copy(18, 7);
        std::vector<uint16_t> pel(18, 7);
        t.luma_v_line[interp_both](pel.data(), copy.data(), src.data(), 0, 17, 10, 0, 0);
        EXPECT_EQ(pel[0], c.sample);
        EXPECT_EQ(pel[16], c.sample);
        EXPECT_EQ(copy[16], c.mid);
        EXPECT_EQ(pel[17], 7);
        EXPECT_EQ(copy[17], 7);
    }
    for (const auto& [s, m] : {std::pair<uint16_t, int16_t>{0, -8192}, {512, 0}, {1023, 8176}}) {
        const uint16_t src[3] = {s, s, s};
        int16_t dst[4] = {1, 1, 1, 1};
        t.luma_h_line[0](dst, src, 0, 3, 10, 1, 1, 0);
        EXPECT_EQ(dst[2], m) << s;
        EXPECT_EQ(dst[3], 1);
    }
    // Bilinear phase 8 between 0 and 1023, both vertical slots alike.
    std::vector<uint16_t> area(size_t(12) * 2), out0(12, 0), out1(12, 0);
    for (int x = 0; x < 12; ++x) area[size_t(x)] = 0, area[size_t(12 + x)] = 1023;
    t.bilin_v_from_mid(out0.data(), nullptr, area.data(), 12, 12, 3, 1, 8);
    t.bilin_v(out1.data(), nullptr, area.data(), 12, 12, 3, 1, 8, 10);
    EXPECT_EQ(out0, std::vector<uint16_t>(12, 512));
    EXPECT_EQ(out1, out0);
}

}  // namespace
