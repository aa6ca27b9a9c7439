#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rc/rc_frame_sequence.h"
#include "rc_fakes.h"

namespace rc_test {
namespace {

TEST(RcSettings, DeriveChoosesTunerSchemeAndFilters) {
    struct row_t {
        uint32_t mode;
        uint32_t pass;
        int32_t lookahead;
        uint32_t scheme;
        uint32_t hrd;
        uint32_t want_tuner;
        uint32_t want_scheme;
        uint8_t want_filters[5];
    };
    const row_t rows[] = {
        {RC_CBR, 0, 8, QP_SCHEME_FIXED, HRD_OFF, RC_TUNER_LOW_LATENCY, QP_SCHEME_FIXED, {0, 0, 0, 0, 0}},
        {RC_CBR, 0, 9, QP_SCHEME_FIXED, HRD_OFF, RC_TUNER_ABR, QP_SCHEME_FIXED, {0, 0, 0, 0, 0}},
        {RC_CBR, 2, 4, QP_SCHEME_FIXED, HRD_STRICT, RC_TUNER_ABR, QP_SCHEME_FIXED, {0, 0, 1, 1, 1}},
        {RC_CBR, 0, 20, QP_SCHEME_FIXED, HRD_STRICT, RC_TUNER_ABR, QP_SCHEME_FIXED, {0, 0, 1, 1, 1}},
        {RC_CBR, 0, 19, QP_SCHEME_FIXED, HRD_FAST, RC_TUNER_ABR, QP_SCHEME_FIXED, {0, 0, 1, 1, 0}},
        {RC_VBR, 0, 20, QP_SCHEME_FIXED, HRD_STRICT, RC_TUNER_ABR, QP_SCHEME_FIXED, {0, 0, 1, 0, 1}},
        {RC_VBR, 1, 8, QP_SCHEME_FIXED, HRD_STRICT, RC_TUNER_LOW_LATENCY, QP_SCHEME_FIXED, {0, 0, 1, 0, 0}},
        {RC_AQP, 2, 40, QP_SCHEME_FIXED, HRD_STRICT, RC_TUNER_AQP, QP_SCHEME_FIXED, {0, 0, 1, 0, 0}},
        {RC_CRF, 0, 40, QP_SCHEME_FLAT, HRD_STRICT, RC_TUNER_CRF, QP_SCHEME_FLAT, {0, 0, 1, 0, 0}},
        {RC_CONSTQ, 0, 40, QP_SCHEME_ADAPTIVE, HRD_OFF, RC_TUNER_CRF, QP_SCHEME_CONST, {0, 0, 0, 0, 0}},
        {RC_INTRA_ONLY, 0, 40, QP_SCHEME_FIXED, HRD_OFF, RC_TUNER_INTRA, QP_SCHEME_FIXED, {0, 0, 0, 0, 0}},
        // Adaptive needs more look-ahead than one B run.
        {RC_CRF, 0, 4, QP_SCHEME_ADAPTIVE, HRD_OFF, RC_TUNER_CRF, QP_SCHEME_FIXED, {0, 0, 0, 0, 0}},
        {RC_CRF, 0, 7, QP_SCHEME_ADAPTIVE, HRD_OFF, RC_TUNER_CRF, QP_SCHEME_FIXED, {0, 0, 0, 0, 0}},
        {RC_CRF, 0, 16, QP_SCHEME_ADAPTIVE, HRD_OFF, RC_TUNER_CRF, QP_SCHEME_ADAPTIVE, {0, 0, 0, 0, 0}},
    };
    for (const row_t& r : rows) {
        rc_settings_t s = base_settings();
        s.bit_rate_mode = rc_mode_t(r.mode);
        s.pass = r.pass;
        s.lookahead = r.lookahead;
        s.qp_scheme = qp_scheme_t(r.scheme);
        s.hrd_conformance = hrd_mode_t(r.hrd);
        rc_derived_settings_t d{};
        derive_rc_settings(d, s);
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " pass " << r.pass << " lookahead " << r.lookahead);
        EXPECT_EQ(d.tuner_kind, r.want_tuner);
        EXPECT_EQ(uint32_t(d.qp_scheme), r.want_scheme);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d.filter_on[i], r.want_filters[i]) << "filter " << i;
        if (r.mode == RC_CONSTQ) {
            EXPECT_EQ(d.bit_rate, 0);
            EXPECT_EQ(d.bits_per_picture, 0.0);
        }
    }
}

TEST(RcSettings, DeriveWorkingFields) {
    rc_settings_t s = base_settings();
    s.qp_scheme = QP_SCHEME_FLAT;
    s.qp_step = 0;
    s.max_size[3] = 4000;
    s.oversize_filter = 0x100;  // only the low byte counts
    rc_derived_settings_t d{};
    derive_rc_settings(d, s);
    EXPECT_EQ(d.qp_step, 1);
    EXPECT_EQ(d.history_pictures, 50u);
    EXPECT_EQ(d.hss_bits_per_picture, 200000);
    EXPECT_EQ(d.cpb_initial_bits, 4500000);
    EXPECT_EQ(d.cpb_target_bits, 2500000);
    EXPECT_DOUBLE_EQ(d.bits_per_picture, 200000.0);
    EXPECT_DOUBLE_EQ(d.bits_per_sample, 200000.0 / (1920 * 1080));
    EXPECT_EQ(d.raw_picture_bits, 1920u * 1080u * 10u);
    EXPECT_EQ(d.filter_on[RC_FILTER_MAX_SIZE], 1);
    EXPECT_EQ(d.filter_on[RC_FILTER_OVERSIZE], 0);

    s.picture_area = 7680 * 4320;
    derive_rc_settings(d, s);
    EXPECT_EQ(d.raw_picture_bits, 331776000u);
    s.picture_area = 16384 * 16384;
    s.bit_depth = 10;
    derive_rc_settings(d, s);
    EXPECT_EQ(d.raw_picture_bits, 2147483647u);

    // The intra tuner never gets the max-size filter.
    s.bit_rate_mode = rc_mode_t(RC_INTRA_ONLY);
    derive_rc_settings(d, s);
    EXPECT_EQ(d.filter_on[RC_FILTER_MAX_SIZE], 0);
}

TEST(RcSettings, ZeroFrameRateReachesNoDivision) {
    rc_settings_t s = base_settings();
    s.hrd_conformance = HRD_STRICT;
    s.frame_rate = 0;
    rc_derived_settings_t d{};
    derive_rc_settings(d, s);
    EXPECT_EQ(d.hrd_conformance, HRD_STRICT);
    EXPECT_EQ(d.hss_bits_per_picture, 0);
    EXPECT_EQ(d.bits_per_picture, 0.0);
}

TEST(RcSettings, CpbFullnessToBits) {
    struct row_t {
        uint32_t units;
        int64_t cpb, hss, value, want;
    };
    const row_t rows[] = {
        {CPB_UNITS_PERCENTS, 1000000, 2000000, 50, 500000},
        {CPB_UNITS_PERCENTS, 1000000, 2000000, 150, 1000000},
        {CPB_UNITS_BITS, 1000000, 2000000, -5, 0},
        {CPB_UNITS_BITS, 1000000, 2000000, 1234, 1234},
        {CPB_UNITS_TIME, 5000000, 2000000, 45000, 1000000},
        {CPB_UNITS_TIME, 800000, 2000000, 45000, 800000},
        {CPB_UNITS_PERCENTS, 1000000, 0, std::numeric_limits<int64_t>::max(), 1000000},
    };
    for (const row_t& r : rows) {
        rc_settings_t s{};
        s.cpb_fullness_units = cpb_units_t(r.units);
        s.cpb_size = r.cpb;
        s.hss_rate = r.hss;
        EXPECT_EQ(cpb_fullness_to_bits(s, r.value), r.want) << r.units << " " << r.value;
    }
}

TEST(RcSettings, QpRoundings) {
    rc_derived_settings_t s{};
    derive_rc_settings(s, base_settings());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row_t {
        double qp;
        int32_t hand_out;
        double bound;
    };
    const row_t rows[] = {
        {30.5, 30, 31}, {31.5, 32, 32}, {30.49, 30, 30}, {100, 100, 100}, {99.5, 51, 51},
        {60, 51, 51},   {-3, 1, 1},     {0.5, 1, 1},     {inf, 0, 51},
    };
    for (const row_t& r : rows) {
        EXPECT_EQ(hand_out_qp(s, r.qp), r.hand_out) << r.qp;
        EXPECT_EQ(bound_qp(s, r.qp), r.bound) << r.qp;
    }
    EXPECT_EQ(hand_out_qp(s, nan), 0);
    EXPECT_TRUE(std::isnan(bound_qp(s, nan)));
}

TEST(RcSettings, MaskSeparatesRestrictedFields) {
    const rc_settings_t a = base_settings();
    auto same = [&](const rc_settings_t& b) {
        const rc_settings_t ma = mask_changeable_settings(a), mb = mask_changeable_settings(b);
        return std::memcmp(&ma, &mb, sizeof(ma)) == 0;
    };
    rc_settings_t b = a;
    b.bit_rate = 1;
    b.bit_rate_mode = RC_VBR;
    b.hrd_conformance = HRD_STRICT;
    b.qp_scheme = QP_SCHEME_FLAT;
    b.frame_rate = 50;
    b.max_size[4] = 7;
    b.log_path = "x";
    EXPECT_TRUE(same(b));
    b = a, b.pass = 1;
    EXPECT_FALSE(same(b));
    b = a, b.cpb_fullness_units = CPB_UNITS_BITS;
    EXPECT_FALSE(same(b));
    b = a, b.cpb_fullness = 1;
    EXPECT_FALSE(same(b));
    b = a, b.lookahead = 1;
    EXPECT_FALSE(same(b));
    b = a, b.rc_dump_path = "y";
    EXPECT_FALSE(same(b));
}

TEST(RcSettings, WindowSize) {
    const std::pair<int64_t, uint64_t> rows[] = {{69, 128}, {64, 128}, {63, 64}, {1, 2}, {0, 1}, {-5, 1}};
    for (auto [sum, want] : rows) EXPECT_EQ(rc_window_size(sum), want) << sum;
}

}  // namespace
}  // namespace rc_test
