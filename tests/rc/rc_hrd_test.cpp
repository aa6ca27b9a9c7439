#include <gtest/gtest.h>

#include "rc_fakes.h"

namespace rc_test {
namespace {

struct hrd_fixture {
    rc_derived_settings_t s{};
    hrd_state_t hrd{};
    explicit hrd_fixture(uint32_t mode, int64_t fullness_bits = 900000, uint32_t initial_delay = 0) {
        rc_settings_t g = base_settings();
        g.bit_rate_mode = rc_mode_t(mode);
        g.hrd_conformance = HRD_STRICT;
        g.bit_rate = g.hss_rate = 1000000;
        g.cpb_size = 1000000;
        g.cpb_fullness_units = CPB_UNITS_BITS;
        g.cpb_fullness = fullness_bits;
        g.initial_delay = initial_delay;
        derive_rc_settings(s, g);
        hrd.init(s);
    }
    rc_frame_t pic(uint32_t time_index, uint32_t bp_start = 0) {
        rc_frame_t f{};
        f.info.time_index = time_index;
        f.info.bp_start = bp_start;
        return f;
    }
};

TEST(RcHrd, CbrStartAndFirstPicture) {
    hrd_fixture h(RC_CBR);
    EXPECT_EQ(h.hrd.initial_delay, 90000u);
    EXPECT_DOUBLE_EQ(h.hrd.bp_delay, 0.9);
    EXPECT_EQ(h.hrd.needs_reset, 1u);
    h.hrd.update(h.pic(0), 100000, 0);
    EXPECT_EQ(h.hrd.excess, 800000);
    EXPECT_EQ(h.hrd.underflow_bits, 0);
    EXPECT_EQ(h.hrd.filler_bits, 0);
    EXPECT_EQ(h.hrd.fullness(CPB_UNITS_BITS), 900000);
    EXPECT_EQ(h.hrd.fullness(CPB_UNITS_PERCENTS), 90);
    EXPECT_EQ(h.hrd.fullness(CPB_UNITS_TIME), 81000);
    EXPECT_EQ(h.hrd.margin(CPB_UNITS_BITS), 800000);
    EXPECT_EQ(h.hrd.fullness(7), 0);
}

TEST(RcHrd, CbrFillerIsWholeBytesAndAtLeastTenOfThem) {
    for (int64_t start : {999000, 995000, 960000}) {
        hrd_fixture h(RC_CBR, start);
        int64_t total_filler = 0;
        for (uint32_t t = 0; t < 50; ++t) {
            h.hrd.update(h.pic(t), 8, 0);
            if (h.hrd.filler_bits) {
                EXPECT_EQ(h.hrd.filler_bits % 8, 0);
                EXPECT_GE(h.hrd.filler_bits, 80);
                total_filler += h.hrd.filler_bits;
            }
            // The buffer never holds more than its size by the next removal.
            const double next = (1.0 / 25 + h.hrd.t_rn - h.hrd.t_af) * 1000000;
            EXPECT_LE(next, 1000000 - 160 + 8) << t;
            EXPECT_LE(h.hrd.fullness(CPB_UNITS_PERCENTS), 100);
            EXPECT_LE(h.hrd.fullness(CPB_UNITS_TIME), 90000);
        }
        EXPECT_GT(total_filler, 0);
    }
}

TEST(RcHrd, VbrNeverFillsAndWaitsForTheLatestArrival) {
    hrd_fixture h(RC_VBR, 500000);
    h.hrd.update(h.pic(0), 8, 0);
    EXPECT_EQ(h.hrd.filler_bits, 0);
    h.hrd.update(h.pic(1), 8, 0);
    EXPECT_EQ(h.hrd.filler_bits, 0);
    // The second picture's data starts no earlier than bp_delay + bp_offset before its removal.
    EXPECT_GE(h.hrd.t_ai, h.hrd.t_rn - h.hrd.bp_delay - h.hrd.bp_offset - 1e-12);
}

TEST(RcHrd, LatePictureUnderflows) {
    hrd_fixture h(RC_CBR, 100000);
    h.hrd.update(h.pic(0), 2000000, 0);  // twice the buffer
    EXPECT_GT(h.hrd.underflow_bits, 0);
    EXPECT_EQ(h.hrd.underflow_bits, 160 - h.hrd.excess);
    EXPECT_EQ(h.hrd.filler_bits, 0);
    EXPECT_LT(h.hrd.margin(CPB_UNITS_BITS), 0);
}

TEST(RcHrd, RemovalDelayStaysWithinOneTickAndTheInitialDelay) {
    hrd_fixture h(RC_CBR, 900000, 45000);
    h.hrd.reset(0);
    for (uint32_t t = 0; t < 30; ++t) {
        const uint32_t d = h.hrd.removal_delay(t);
        EXPECT_GE(d, 1u);
        EXPECT_LE(d, 45000u);
        EXPECT_EQ(h.hrd.delay_offset(t), 45000u - d);
        h.hrd.update(h.pic(t, t % 10 == 0), 30000, 0);
    }
    hrd_fixture off(RC_CBR);
    off.s.hrd_conformance = HRD_OFF;
    off.hrd.init(off.s);
    off.hrd.update(off.pic(3), 1 << 30, 0);
    EXPECT_EQ(off.hrd.removal_delay(3), 0u);
    EXPECT_EQ(off.hrd.underflow_bits, 0);
    EXPECT_EQ(off.hrd.fullness(CPB_UNITS_BITS), 0);
}

TEST(RcHrd, Projection) {
    rc_derived_settings_t s{};
    derive_rc_settings(s, base_settings());  // 5000000 bits, 200000 per picture
    cpb_bucket_t b{};
    b.init(s);
    rc_frame_t prev{}, cur{};
    prev.cpb_fullness = 4900000;
    prev.bits = 50000;
    b.propagate(cur, prev);
    EXPECT_EQ(cur.cpb_fullness, 5000000);  // capped
    cur.bits = 100000;
    EXPECT_EQ(b.overflow_bits(cur), 5000000 - 100000 + 200000 - 5000000 + 160);
    EXPECT_EQ(b.underflow_bits(cur, 0), 0);
    cur.bits = 5000000;
    EXPECT_EQ(b.underflow_bits(cur, 1000), 160 + 1000);
}

// Extreme times and rates end in saturated values, never in undefined conversions.
TEST(RcHrd, ExtremeValuesSaturate) {
    hrd_fixture h(RC_CBR);
    h.hrd.hss_rate = 1;
    h.hrd.update(h.pic(4000000000u), int64_t(1) << 62, 0);
    EXPECT_LT(h.hrd.excess, 0);
    EXPECT_EQ(h.hrd.removal_delay(4000000000u), 1u);
    EXPECT_LE(h.hrd.removal_delay(0), h.hrd.initial_delay);
    EXPECT_EQ(saturate_i64(1e300), INT64_MAX);
    EXPECT_EQ(saturate_i64(-1e300), INT64_MIN);
    EXPECT_EQ(saturate_i64(std::nan("")), 0);
}

}  // namespace
}  // namespace rc_test
