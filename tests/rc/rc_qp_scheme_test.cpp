#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>

#include "rc/rc_curve.h"
#include "rc_members_fixture.h"

namespace rc_test {
namespace {

TEST(RcCurve, SamplesInterpolateAndExtendTheEndSegments) {
    const int32_t c[8] = {1000, 800, 600, 400, 300, 200, 400, 100};  // QP 10, 16, ..., 46, 52
    struct {
        double qp, expected;
    } cases[] = {
        {10, 1000}, {13, 900}, {49, 250}, {52, 100},
        {58, 0},     // 100 - 300 floored
        {55, 0},     // 250 - 300 below zero too
        {4, 1200},   // the first segment extended downwards
    };
    for (const auto& k : cases) EXPECT_DOUBLE_EQ(sample_curve(c, k.qp, 10), k.expected) << k.qp;
    const double nan_curve[8] = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    EXPECT_TRUE(std::isnan(sample_curve(nan_curve, 30, 10)));
}

class RcQpScheme : public testing::Test {
protected:
    void SetUp() override { script = script_t{}; }
    static rc_settings_t settings(uint32_t scheme) {
        rc_settings_t s = base_settings();
        s.qp_scheme = qp_scheme_t(scheme);
        s.min_qp = 4;
        s.max_qp = 48;
        return s;
    }
};

TEST_F(RcQpScheme, FixedOffsetsAndBaseRange) {
    live_t c(settings(QP_SCHEME_FIXED));
    qp_scheme_i& q = *c.env().scheme;
    const double expected[5] = {27.2, 30.0, 32.32, 31.24, 30.0};
    for (uint32_t k = 0; k < 5; ++k) {
        rc_frame_t f{};
        f.info.kind = k;
        EXPECT_NEAR(q.picture_qp(f, 30.0), expected[k], 1e-12) << k;
    }
    EXPECT_NEAR(q.min_base_qp(), 4 - 2.32, 1e-12);
    EXPECT_NEAR(q.max_base_qp(), 48 + 2.8, 1e-12);
}

TEST_F(RcQpScheme, ConstGivesTheSettingsQpsAtTheRateFactor) {
    rc_settings_t s = settings(QP_SCHEME_FIXED);
    s.bit_rate_mode = RC_CONSTQ;  // turns the scheme into const
    live_t c(s);
    auto* q = dynamic_cast<qp_scheme_const_c*>(c.env().scheme);
    ASSERT_NE(q, nullptr);
    const double offsets[5] = {-3, 0, 2, 2, 2};
    const int32_t qps[5] = {22, 25, 27, 27, 27};
    for (uint32_t k = 0; k < 5; ++k) {
        rc_frame_t f{};
        f.info.kind = k;
        EXPECT_EQ(q->offset[k], offsets[k]);
        EXPECT_EQ(q->picture_qp(f, 25.0), double(qps[k]));
    }
    EXPECT_EQ(q->min_base_qp(), 4 - 2.0);
    EXPECT_EQ(q->max_base_qp(), 48 + 3.0);
}

TEST_F(RcQpScheme, FlatBoundsFollowThePreviousPicture) {
    live_t c(settings(QP_SCHEME_FLAT));
    for (int64_t n = 0; n < 4; ++n) c.add(picture(n, n == 2 ? 2 : 1));
    qp_scheme_i& q = *c.env().scheme;
    c.frame(0).qp = 30;
    EXPECT_EQ(q.min_qp(c.frame(1)), 28);
    EXPECT_EQ(q.max_qp(c.frame(1)), 32);
    c.frame(0).qp = 5;  // clipped to the settings' range
    EXPECT_EQ(q.min_qp(c.frame(1)), 4);
    c.frame(2).qp_lower = 23;  // after a B picture: its own bounds
    c.frame(2).qp_upper = 37;
    EXPECT_EQ(q.min_qp(c.frame(3)), 23);
    EXPECT_EQ(q.max_qp(c.frame(3)), 37);
    EXPECT_EQ(q.min_qp(c.frame(0)), 4);  // the stream's first picture
    EXPECT_EQ(q.max_qp(c.frame(0)), 48);
}

TEST_F(RcQpScheme, LowerBoundFollowsTheReference) {
    live_t c(settings(QP_SCHEME_FIXED));
    for (int64_t n = 0; n < 6; ++n) c.add(picture(n, n == 0 ? 0 : n == 3 ? 2 : 1));
    qp_scheme_i& q = *c.env().scheme;
    for (int64_t n = 0; n < 6; ++n) c.frame(n).qp = 30;
    c.frame(1).info.id = 5;  // P five pictures after its reference: 30 - 2.5
    EXPECT_DOUBLE_EQ(q.min_qp(c.frame(1)), 27.5);
    EXPECT_DOUBLE_EQ(q.min_qp(c.frame(2)), 29);  // a step of at least 1 (id distance 1 - 5 wraps negative)
    EXPECT_DOUBLE_EQ(q.min_qp(c.frame(3)), 30);  // B: not below its reference
    c.frame(4).cmplx = 10;                       // nearly empty: not below the first curve QP
    c.frame(4).info.bp_start = 1;
    EXPECT_DOUBLE_EQ(q.min_qp(c.frame(4)), 10);
    c.frame(5).info.ref0 = -1;  // no reference at all: the stored bound stays
    c.frame(5).qp_lower = 17;
    EXPECT_DOUBLE_EQ(q.min_qp(c.frame(5)), 17);
}

TEST_F(RcQpScheme, AdaptiveRule) {
    rc_settings_t s = settings(QP_SCHEME_ADAPTIVE);
    s.delta_qp_range = 4;
    live_t c(s);
    ASSERT_NE(dynamic_cast<qp_scheme_adaptive_c*>(c.env().scheme), nullptr);
    c.add(picture(0, 0));
    qp_scheme_i& q = *c.env().scheme;
    EXPECT_EQ(q.picture_qp(c.frame(0), 30), 30);  // nothing follows yet
    const uint32_t kinds[] = {2, 4, 2, 1, 2, 4, 2};
    for (int64_t n = 1; n <= 7; ++n) c.add(picture(n, kinds[n - 1]));
    const double r = 4;
    EXPECT_EQ(q.picture_qp(c.frame(1), 30), 30);  // B0: nothing is less important
    const double i_qp = q.picture_qp(c.frame(0), 30);
    EXPECT_LT(i_qp, 30);
    EXPECT_GE(i_qp, 30 - 2 * r);
    EXPECT_EQ(q.picture_qp(c.frame(0), 48 + r + 0.5), 48);  // far above max: exactly max
    EXPECT_LT(q.picture_qp(c.frame(0), 48 + r - 1.0), 48);
}

TEST_F(RcQpScheme, AdaptiveRangeAndZeroPeriod) {
    struct {
        int64_t bit_rate;
        double expected;
    } cases[] = {{10000 * 25 * 4 / 100, -3}, {9975, -4}};  // 0.04 and 0.0399 bits per sample
    for (const auto& k : cases) {
        rc_settings_t s = settings(QP_SCHEME_ADAPTIVE);
        s.picture_area = 10000;
        s.bit_rate = k.bit_rate;
        s.delta_qp_range = 3;
        live_t c(s);
        EXPECT_EQ(dynamic_cast<qp_scheme_base_c*>(c.env().scheme)->min_offset, k.expected) << k.bit_rate;
    }
    rc_settings_t s = settings(QP_SCHEME_ADAPTIVE);
    s.max_intra_period = 0;  // no period: the run stands in for it
    live_t c(s);
    c.add(picture(0, 0));
    c.add(picture(1, 1));
    const double qp = c.env().scheme->picture_qp(c.frame(0), 30);
    EXPECT_TRUE(std::isfinite(qp));
    EXPECT_LE(qp, 30);
}

TEST_F(RcQpScheme, ExternalUsesTheShiftCurve) {
    rc_settings_t s = settings(QP_SCHEME_EXTERNAL);
    s.delta_qp_range = 3;
    live_t c(s);
    for (int64_t n = 0; n < 4; ++n) c.add(picture(n, n == 0 ? 0 : 1));
    qp_scheme_i& q = *c.env().scheme;
    EXPECT_EQ(q.picture_qp(c.frame(0), 31), 31);  // zero shifts, as the encoder passes them
    for (double& v : c.frame(0).info.qp_shift_curve) v = std::numeric_limits<double>::quiet_NaN();
    EXPECT_LT(q.picture_qp(c.frame(0), 31), 31);  // no external data: the adaptive rule
}

// Each qp_scheme value builds its own scheme, not a relative of it.
TEST_F(RcQpScheme, BuilderCoversEveryValue) {
    live_t c(settings(QP_SCHEME_FIXED));
    const struct {
        uint32_t value;
        const std::type_info& type;
    } rows[] = {
        {0, typeid(qp_scheme_adaptive_c)}, {1, typeid(qp_scheme_flat_c)}, {2, typeid(qp_scheme_fixed_c)},
        {3, typeid(qp_scheme_external_c)}, {4, typeid(qp_scheme_const_c)},
    };
    for (const auto& r : rows) {
        qp_scheme_i* q = create_qp_scheme(c.env(), r.value);
        ASSERT_NE(q, nullptr) << r.value;
        EXPECT_TRUE(typeid(*q) == r.type) << r.value << ": " << typeid(*q).name();
        EXPECT_EQ(q->id, r.value);
        EXPECT_EQ(q->kind, uint32_t(RC_MEMBER_QP_SCHEME));
        delete q;
    }
    EXPECT_EQ(create_qp_scheme(c.env(), 5), nullptr);
}

}  // namespace
}  // namespace rc_test
