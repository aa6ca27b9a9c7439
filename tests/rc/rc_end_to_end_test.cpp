#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "rc_members_fixture.h"

namespace rc_test {
namespace {

// Two scenes, the second nearly twice as costly, with a deterministic jitter per picture.
rc_picture_info_t scene_picture(int64_t n) {
    uint32_t h = uint32_t(n) * 2654435761u;
    h ^= h >> 15;
    const double jitter = 0.9 + 0.2 * double(h % 1000) / 1000.0;
    const double c = 4.0e6 * (n >= 150 ? 1.8 : 1.0) * jitter;
    return gop_picture(n, 32, c);
}

double mean_rate(const run_result_t& r, size_t from, double frame_rate) {
    const int64_t sum = std::accumulate(r.bits.begin() + ptrdiff_t(from), r.bits.end(), int64_t(0));
    return double(sum) / double(r.bits.size() - from) * frame_rate;
}

void expect_qps_within(const run_result_t& r, const rc_settings_t& s) {
    for (size_t n = 0; n < r.qps.size(); ++n) {
        const int32_t q = r.qps[n];
        EXPECT_TRUE((q >= s.min_qp && q <= s.max_qp) || q == s.keep_qp) << "picture " << n << " qp " << q;
    }
}

class RcEndToEnd : public testing::Test {
protected:
    void SetUp() override { script = script_t{}; }
};

TEST_F(RcEndToEnd, ConstantQpCodesTheSettingsQps) {
    rc_settings_t s = base_settings();
    s.bit_rate_mode = RC_CONSTQ;
    live_t c(s);
    const run_result_t r = run_sequence(c, 300, s.lookahead, scene_picture, 1.0);
    EXPECT_FALSE(r.refused);
    const int32_t by_kind[5] = {s.qp_i, s.qp_p, s.qp_b, s.qp_b, s.qp_b};
    for (size_t n = 0; n < r.qps.size(); ++n) EXPECT_EQ(r.qps[n], by_kind[scene_picture(int64_t(n)).kind]) << n;
}

TEST_F(RcEndToEnd, RateModesConvergeToTheTarget) {
    struct {
        const char* name;
        uint32_t mode;
        int32_t lookahead;
        double scale;      // how expensive the content is
        double tolerance;  // of the rate in the second scene; AQP catches up over about a minute only
    } cases[] = {
        {"cbr", RC_CBR, 16, 1.0, 0.05},           {"cbr hard content", RC_CBR, 16, 4.0, 0.05},
        {"cbr low latency", RC_CBR, 4, 1.0, 0.1}, {"vbr", RC_VBR, 24, 1.0, 0.05},
        {"aqp", RC_AQP, 16, 1.0, 0.2},            {"aqp low latency", RC_AQP, 4, 0.5, 0.2},
    };
    for (const auto& k : cases) {
        rc_settings_t s = base_settings();
        s.bit_rate_mode = rc_mode_t(k.mode);
        s.lookahead = k.lookahead;
        live_t c(s);
        const run_result_t r = run_sequence(c, 300, s.lookahead, scene_picture, k.scale);
        EXPECT_FALSE(r.refused) << k.name;
        expect_qps_within(r, s);
        const double rate = mean_rate(r, 200, s.frame_rate);  // the second scene, once settled
        EXPECT_NEAR(rate, double(s.bit_rate), k.tolerance * double(s.bit_rate)) << k.name;
        // The costlier second scene is coded with higher QPs.
        const double before = std::accumulate(r.qps.begin() + 100, r.qps.begin() + 150, 0.0) / 50;
        const double after = std::accumulate(r.qps.begin() + 250, r.qps.end(), 0.0) / 50;
        EXPECT_GT(after, before + 1.0) << k.name;
    }
}

// An announced stream that ends inside the look-ahead: the pictures left have to make up what the earlier ones
// missed, so the whole stream meets the rate even when the content changes cost half way.
TEST_F(RcEndToEnd, ShortAnnouncedStreamMeetsTheRate) {
    struct {
        const char* name;
        uint32_t mode;
        int64_t pictures;
        int32_t lookahead;
        double scale;
        hrd_mode_t hrd = HRD_OFF;  // with a buffer, one that fills faster than the rate drains it
        double tolerance = 0.05;
    } cases[] = {
        {"vbr, look-ahead past the end", RC_VBR, 75, 110, 1.0},  {"cbr, look-ahead past the end", RC_CBR, 75, 110, 1.0},
        {"vbr, costly content", RC_VBR, 75, 110, 4.0},           {"vbr, cheap content", RC_VBR, 75, 110, 0.25},
        {"vbr, look-ahead ends at the end", RC_VBR, 120, 40, 1.0},
        {"vbr, strict buffer", RC_VBR, 75, 110, 1.0, HRD_STRICT},
        {"vbr, strict buffer, costly content", RC_VBR, 75, 110, 4.0, HRD_STRICT},
        // Cheap content is over-predicted for long, and the buffer reserves stop the last pictures from making
        // up all of it; without the whole budget at the end the stream stays more than a tenth short.
        {"vbr, strict buffer, cheap content", RC_VBR, 75, 110, 0.25, HRD_STRICT, 0.1},
    };
    for (const auto& k : cases) {
        rc_settings_t s = base_settings();
        s.bit_rate_mode = rc_mode_t(k.mode);
        s.lookahead = k.lookahead;
        s.total_pictures = k.pictures;
        s.hrd_conformance = k.hrd;
        if (k.hrd != HRD_OFF) {
            s.hss_rate = s.bit_rate * 3 / 2;
            s.hrd_marker = 2;
        }
        live_t c(s);
        // The second half costs twice the first, so a plan made on the first half alone falls short.
        const auto make = [&](int64_t n) { return gop_picture(n, 32, 4.0e6 * (2 * n >= k.pictures ? 2.0 : 1.0)); };
        const run_result_t r = run_sequence(c, k.pictures, s.lookahead, make, k.scale);
        EXPECT_FALSE(r.refused) << k.name;
        expect_qps_within(r, s);
        EXPECT_NEAR(mean_rate(r, 0, s.frame_rate), double(s.bit_rate), k.tolerance * double(s.bit_rate)) << k.name;
    }
}

// Short look-aheads plan from the pictures coded last: when the content turns costlier or cheaper, or costs far
// more or less than the size model's priors say, the stream still ends within a tenth of its rate after three
// seconds, with and without a strict buffer.
TEST_F(RcEndToEnd, ShortLookAheadMeetsTheRate) {
    struct content_t {
        const char* name;
        double second_half;  // cost of the second half against the first
        double scale;        // coded size against the cost curves
    } contents[] = {{"costlier", 2.0, 1.0}, {"cheaper", 0.5, 1.0}, {"costly", 1.0, 4.0}, {"cheap", 1.0, 0.25}};
    constexpr int64_t pictures = 75;
    for (const content_t& k : contents)
        for (uint32_t hrd : {HRD_OFF, HRD_STRICT})
            for (int32_t lookahead : {0, 2, 4, 8}) {
                SCOPED_TRACE(testing::Message() << k.name << (hrd ? ", strict buffer" : "") << ", look-ahead " << lookahead);
                rc_settings_t s = base_settings();
                s.lookahead = lookahead;
                s.total_pictures = pictures;
                s.hrd_conformance = hrd_mode_t(hrd);
                s.hrd_marker = hrd ? 2 : 1;
                live_t c(s);
                const auto make = [&](int64_t n) {
                    rc_picture_info_t p = gop_picture(n, 32, 4.0e6 * (2 * n >= pictures ? k.second_half : 1.0));
                    if (p.kind == 1) p.ref0 = n - 4;  // the P or I picture before, so a P picture's QP may fall by 2
                    return p;
                };
                const run_result_t r = run_sequence(c, pictures, s.lookahead, make, k.scale);
                EXPECT_FALSE(r.refused);
                expect_qps_within(r, s);
                EXPECT_NEAR(mean_rate(r, 0, s.frame_rate), double(s.bit_rate), 0.1 * double(s.bit_rate));
            }
}

TEST_F(RcEndToEnd, HrdRunsNeverUnderflow) {
    // Long look-ahead tuners keep the buffer mostly on their own; short look-ahead relies on the HRD filters.
    for (uint32_t mode : {RC_CBR, RC_VBR})
        for (uint32_t hrd : {HRD_STRICT, HRD_FAST})
            for (int32_t lookahead : {0, 4, 8, 16, 40}) {
                rc_settings_t s = base_settings();
                s.bit_rate_mode = rc_mode_t(mode);
                s.hrd_conformance = hrd_mode_t(hrd);
                s.hrd_marker = 2;
                s.cpb_fullness_units = CPB_UNITS_PERCENTS;
                s.lookahead = lookahead;
                for (double scale : {0.5, 2.0}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " hrd " << hrd << " look-ahead " << lookahead
                                                    << " scale " << scale);
                    live_t c(s);
                    ASSERT_EQ(c.env().settings.hrd_conformance, hrd_mode_t(hrd));
                    const run_result_t r = run_sequence(c, 300, s.lookahead, scene_picture, scale);
                    EXPECT_FALSE(r.refused);
                    EXPECT_FALSE(r.underflow);
                    expect_qps_within(r, s);
                }
            }
}

// The second pass reads the first pass's recording and plans every picture of it before it sees any; its plan
// keeps the buffer's reserves, and coding it keeps the buffer.
TEST_F(RcEndToEnd, SecondPassPlansTheWholeRecordingFirst) {
    rc_settings_t s = base_settings();
    s.hrd_conformance = HRD_STRICT;
    s.hrd_marker = 2;
    s.cpb_fullness_units = CPB_UNITS_PERCENTS;
    s.pass = 1;
    memory_writer out;
    {
        live_t first(s);
        first.rc->set_stat_writer(&out);
        ASSERT_FALSE(run_sequence(first, 300, s.lookahead, scene_picture, 2.0).refused);
    }
    s.pass = 2;
    live_t second(s);
    memory_reader in(out.bytes);
    second.rc->set_stat_reader(&in);
    const cpb_bucket_t& b = second.env().bucket;
    for (int64_t n = 0; n < 300; ++n) {
        const rc_frame_t& f = second.frame(n);
        ASSERT_EQ(f.info.number, n);
        ASSERT_FALSE(std::isnan(f.qp)) << n;
        EXPECT_TRUE((f.qp >= s.min_qp && f.qp <= s.max_qp) || f.qp == s.keep_qp) << n;
        EXPECT_EQ(b.underflow_bits(f, 0), 0) << n;
    }
    const run_result_t r = run_sequence(second, 300, s.lookahead, scene_picture, 2.0);
    EXPECT_FALSE(r.refused);
    EXPECT_FALSE(r.underflow);
    EXPECT_NEAR(mean_rate(r, 0, s.frame_rate), double(s.bit_rate), 0.05 * double(s.bit_rate));
}

TEST_F(RcEndToEnd, RateFactorHoldsTheQualityLevel) {
    rc_settings_t s = base_settings();
    s.bit_rate_mode = RC_CRF;
    s.rate_factor = 27.3;
    s.bit_rate = 0;
    live_t c(s);
    const run_result_t r = run_sequence(c, 300, s.lookahead, scene_picture, 1.0);
    EXPECT_FALSE(r.refused);
    expect_qps_within(r, s);
    // Fixed offsets around the rate factor, within the bounds that follow the references.
    for (size_t n = 0; n < r.qps.size(); ++n) {
        const rc_frame_t& f = c.frame(int64_t(n));
        EXPECT_EQ(f.search_qp, 27.3) << n;
    }
}

TEST_F(RcEndToEnd, FailedAllocationsOfTheMembersLeakNothing) {
    struct {
        uint32_t mode, pass;
        int32_t model_1d;
    } cases[] = {{RC_CBR, 0, 1}, {RC_CBR, 0, 0}, {RC_VBR, 2, 1}, {RC_CRF, 0, 1}, {RC_INTRA_ONLY, 0, 1}};
    for (const auto& k : cases) {
        rc_settings_t s = base_settings();
        s.bit_rate_mode = rc_mode_t(k.mode);
        s.pass = k.pass;
        s.size_model_1d = k.model_1d;
        int64_t needed = 0;
        {
            live_t probe(s);
            ASSERT_NE(probe.rc, nullptr);
            needed = probe.host.allocations;
        }
        for (int64_t at = 0; at < needed; ++at) {
            host_t host;
            host.fail_at = at;
            EXPECT_EQ(create_rate_control_with(&s, &host.cb, default_rc_member_factory()), nullptr) << k.mode;
            EXPECT_EQ(host.live, 0) << k.mode << " allocation " << at;
        }
    }
}

}  // namespace
}  // namespace rc_test
