#include <gtest/gtest.h>

#include <cmath>

#include "validation/check_rows.h"

using namespace kr_test;

namespace {

#define RC(f) [](records& r) -> int64_t { return int64_t(r.l().rc.f); }

void hrd(records& r, __lib_rc__::rc_mode_t mode, int64_t bit_rate, int64_t hss_rate, int64_t cpb_size) {
    auto& rc = r.l().rc;
    rc.hrd_conformance = __lib_rc__::HRD_STRICT;
    rc.bit_rate_mode = mode;
    rc.bit_rate = bit_rate;
    rc.hss_rate = hss_rate;
    rc.cpb_size = cpb_size;
}

}  // namespace

TEST(RateControl, QpRowsAdjustAndReport) {
    const std::vector<check_row> rows = {
        {"min above max, then qp_i", [](records& r) {
             r.l().rc.min_qp = 40;
             r.l().rc.max_qp = 30;
             r.l().rc.qp_i = 22;
         },
         RC(qp_i), 30,
         {finding(166, "'min_qp' must be less or equal to 'max_qp'. The value was adjusted to 30."),
          finding(161, "'qp_i' must be equal to 30. The value was adjusted to 30.")}},
        {"max 60, min -1", [](records& r) {
             r.l().rc.min_qp = -1;
             r.l().rc.max_qp = 60;
         },
         [](records& r) -> int64_t { return r.l().rc.min_qp * 100 + r.l().rc.max_qp; }, 51,
         {finding(164, "'min_qp' must be in range [0, 51]. The value was adjusted to 0."),
          finding(165, "'max_qp' must be in range [0, 51]. The value was adjusted to 51.")}},
        {"qp_b below min", [](records& r) {
             r.l().rc.min_qp = 20;
             r.l().rc.qp_b = 10;
         },
         RC(qp_b), 20, {finding(163, "'qp_b' must be in range [20, 51]. The value was adjusted to 20.")}},
        {"rate factor 55.5", [](records& r) { r.l().rc.rate_factor = 55.5; },
         [](records& r) -> int64_t { return int64_t(r.l().rc.rate_factor * 10); }, 510,
         {finding(183, "'rate_factor' must be in range [0, 51]. The value was adjusted to 51.")}},
        {"rate factor not a number", [](records& r) { r.l().rc.rate_factor = std::nan(""); },
         [](records& r) -> int64_t { return int64_t(r.l().rc.rate_factor * 10); }, 0,
         {finding(183, "'rate_factor' must be in range [0, 51]. The value was adjusted to 0.")}},
        {"qp scheme -1", [](records& r) { r.l().rc.qp_scheme = __lib_rc__::qp_scheme_t(-1); }, RC(qp_scheme), 0,
         {finding(181, "'qp_scheme' must be in range [0, 2]. The value was adjusted to 0.")}},
        {"qp step 8", [](records& r) { r.l().rc.qp_step = 8; }, RC(qp_step), 7,
         {finding(180, "'qp_step' must be in range [0, 7]. The value was adjusted to 7.")}},
        {"pass 3", [](records& r) { r.l().rc.pass = 3; }, RC(pass), 2,
         {finding(173, "'pass' must be in range [0, 2]. The value was adjusted to 2.")}},
    };
    run_check_rows(rows);
}

TEST(RateControl, HrdRowsAdjustAndReport) {
    using namespace __lib_rc__;
    const std::vector<check_row> rows = {
        // 5,000,000 is then rounded down to the HRD's 64-bit unit.
        {"CBR hss above the rate", [](records& r) { hrd(r, RC_CBR, 5000000, 6000000, 4000000); }, RC(hss_rate), 4999936,
         {finding(511, "'hss_rate' must be equal to '5000000' because 'hss_rate' must be equal to 'bit_rate'. The value was "
                 "adjusted to 5000000.")}},
        {"VBR hss below the rate", [](records& r) { hrd(r, RC_VBR, 3000000, 2000000, 4000000); }, RC(hss_rate), 3000000,
         {finding(512, "'hss_rate' must be greater or equal to 'bit_rate'. The value was adjusted to 3000000.")}},
        {"fullness in ticks", [](records& r) {
             hrd(r, RC_VBR, 2000000, 2500000, 4000000);
             r.l().rc.cpb_fullness_units = CPB_UNITS_TIME;
             r.l().rc.cpb_fullness = 3600000;
         },
         RC(cpb_fullness), 144000,
         {finding(169, "'cpb_fullness' must be in range [3000, 144000]. The value was adjusted to 144000.")}},
        {"fullness in bits of a small buffer", [](records& r) {
             hrd(r, RC_VBR, 2000000, 2500000, 800);
             r.l().rc.cpb_fullness = 1000;
         },
         RC(cpb_fullness), 800, {finding(169, "'cpb_fullness' must be equal to 800. The value was adjusted to 800.")}},
        {"fullness in percent", [](records& r) {
             hrd(r, RC_VBR, 2000000, 2500000, 4000000);
             r.l().rc.cpb_fullness_units = CPB_UNITS_PERCENTS;
             r.l().rc.cpb_fullness = 0;
             r.l().rc.cpb_fullness_trg = 120;
         },
         [](records& r) -> int64_t { return r.l().rc.cpb_fullness * 1000 + r.l().rc.cpb_fullness_trg; }, 1100,
         {finding(169, "'cpb_fullness' must be in range [1, 100]. The value was adjusted to 1."),
          finding(170, "'cpb_fullness_trg' must be in range [0, 100]. The value was adjusted to 100.")}},
        {"fullness units 5", [](records& r) {
             hrd(r, RC_VBR, 2000000, 2500000, 4000000);
             r.l().rc.cpb_fullness_units = cpb_units_t(5);
             r.l().rc.cpb_fullness = 100000;
         },
         [](records& r) -> int64_t { return r.l().rc.cpb_fullness_units * 1000000 + r.l().rc.cpb_fullness; }, 2100000,
         {finding(171, "'cpb_fullness_units' must be in range [0, 2]. The value was adjusted to 2.")}},
    };
    run_check_rows(rows);
}

// A buffer model needs a rate and a size: HRD with either at or below zero is refused, in every rate mode.
TEST(RateControl, HrdWithoutRateOrSizeIsRefused) {
    using namespace __lib_rc__;
    const std::string rate = "'hss_rate' must be in range [1000, 880000000].";
    const std::string size = "'cpb_size' must be in range [200, 880000000].";
    run_refusal_rows({
        {"CBR without a rate", [](records& r) { hrd(r, RC_CBR, 2000000, 0, 4000000); }, finding(511, rate)},
        {"VBR with a negative rate", [](records& r) { hrd(r, RC_VBR, 2000000, -1, 4000000); }, finding(511, rate)},
        {"CBR without a buffer", [](records& r) { hrd(r, RC_CBR, 2000000, 2000000, 0); }, finding(513, size)},
        {"constant QP without a buffer", [](records& r) { hrd(r, RC_CONSTQ, 0, 2500000, -5); }, finding(513, size)},
        {"rate factor without a rate", [](records& r) { hrd(r, RC_CRF, 0, 0, 4000000); }, finding(511, rate)},
    });
}

TEST(RateControl, WithoutHrdTheHrdRowsAreSkipped) {
    records r;
    r.l().rc.hss_rate = 1000;  // below the rate, but HRD is off
    r.l().rc.cpb_fullness_units = __lib_rc__::cpb_units_t(9);
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    EXPECT_EQ(r.l().rc.hss_rate, 1000);
    EXPECT_EQ(r.l().rc.hrd_marker, 1u);
    EXPECT_EQ(r.l().rc.keep_qp, 100);
}

TEST(HrdScales, ScalesAndRoundedRates) {
    using namespace __lib_rc__;
    const struct {
        const char* name;
        int64_t bit_rate, hss_rate, cpb_size;
        int32_t rate_scale_in, size_scale_in;
        int32_t rate_scale, size_scale;
        int64_t hss_out, cpb_out, bit_rate_out;
    } rows[] = {
        {"2.5M / 4M", 2000000, 2500000, 4000000, 0, 0, 0, 2, 2499968, 4000000, 2000000},
        {"20M", 2000000, 20000000, 4000000, 0, 0, 3, 2, 19999744, 4000000, 2000000},
        {"host scale 3 stays", 2000000, 2500000, 4000000, 3, 0, 3, 2, 2500000 / 512 * 512, 4000000, 2000000},
        {"CBR rate follows the rounded hss", 2500000, 2500000, 4000000, 0, 0, 0, 2, 2499968, 4000000, 2499968},
        // A scale that leaves nothing of the rate falls back to the one the rate needs.
        {"host scale 15 on a small buffer", 2000000, 2500000, 100007, 0, 15, 0, 0, 2499968, 100000, 2000000},
    };
    for (const auto& e : rows) {
        SCOPED_TRACE(e.name);
        records r;
        hrd(r, e.bit_rate == e.hss_rate ? RC_CBR : RC_VBR, e.bit_rate, e.hss_rate, e.cpb_size);
        r.l().bit_rate_scale = e.rate_scale_in;
        r.l().cpb_size_scale = e.size_scale_in;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.l().bit_rate_scale, e.rate_scale);
        EXPECT_EQ(r.l().cpb_size_scale, e.size_scale);
        EXPECT_EQ(r.l().rc.hss_rate, e.hss_out);
        EXPECT_EQ(r.l().rc.cpb_size, e.cpb_out);
        EXPECT_EQ(r.l().rc.bit_rate, e.bit_rate_out);
        const sps_t& sps = r.l().sps;
        EXPECT_EQ(int64_t(sps.ols_hrd.nal[0].bit_rate_value_minus1 + 1) << (e.rate_scale + 6), e.hss_out);
    }
    records r;
    r.l().bit_rate_scale = 16;
    r.l().cpb_size_scale = -1;
    r.l().write_vps = 2;
    ASSERT_GE(r.check(), 0);
    EXPECT_TRUE(r.host.has_error("VVC validation error " +
                                 finding(514, "'bit_rate_scale' must be in range [0, 15]. The value was adjusted to 15.")));
    EXPECT_TRUE(r.host.has_error("VVC validation error " +
                                 finding(515, "'cpb_size_scale' must be in range [0, 15]. The value was adjusted to 0.")));
    EXPECT_TRUE(r.host.has_error("VVC validation error " +
                                 finding(250, "'write_vps' must be in range [0, 1]. The value was adjusted to 1.")));
}

TEST(HrdScales, ScaleForBits) {
    const struct {
        int64_t value;
        int32_t bits, shift, want;
    } rows[] = {
        {0, 32, 6, 0},         {2500000, 32, 6, 0}, {4000000, 32, 4, 2}, {20000000, 32, 6, 3},
        {65535, 32, 0, 0},     {65536, 32, 0, 1},   {1ll << 40, 32, 4, 21}, {5, 31, 0, 0},
        {(1ll << 20), 31, 0, 6},
    };
    for (const auto& e : rows) EXPECT_EQ(log2_scale_for_bits(e.value, e.bits, e.shift), e.want) << e.value;
}
