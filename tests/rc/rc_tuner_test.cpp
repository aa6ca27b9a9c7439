#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <typeinfo>

#include "rc_members_fixture.h"

namespace rc_test {
namespace {

// Scripted predictor and scheme next to the production tuners.
struct tuner_script_t {
    std::map<int, int32_t> table;  // bits by QP when not empty
    double k = 100000;             // else k * 2^(-(qp - 30) / 6)
    int64_t predicts = 0;
    bool stretch = false;  // scheme: picture QP = 2 base - 30, bounds [min_qp, max_qp]
};
inline tuner_script_t ts;

struct table_predictor : rc_size_predictor_i {
    using rc_size_predictor_i::rc_size_predictor_i;
    int32_t predict(const rc_frame_t&, double qp) override {
        ++ts.predicts;
        if (qp == 100) return 200;
        if (!ts.table.empty()) {
            auto it = ts.table.find(int(qp));
            return it == ts.table.end() ? 1 : it->second;
        }
        return int32_t(std::min(ts.k * std::exp2(-(qp - 30) / 6), 2147483647.0));
    }
    int32_t update(rc_frame_t&) override { return 0; }
    void dump_forecast(int32_t) override {}
};

struct stretch_scheme : qp_scheme_i {
    using qp_scheme_i::qp_scheme_i;
    double picture_qp(const rc_frame_t&, double base) override { return 2 * base - 30; }
    double min_base_qp() override { return settings->min_qp_f; }
    double max_base_qp() override { return settings->max_qp_f; }
    double min_qp(const rc_frame_t&) override { return settings->min_qp_f; }
    double max_qp(const rc_frame_t&) override { return settings->max_qp_f; }
};

const rc_member_factory_t& tuner_factory() {
    static const rc_member_factory_t f{
        [](rc_env_c& e) -> rc_size_predictor_i* { return new (e.alloc) table_predictor(e, RC_MEMBER_PREDICTOR, 0); },
        [](rc_env_c& e, uint32_t id) -> qp_scheme_i* {
            if (ts.stretch) return new (e.alloc) stretch_scheme(e, RC_MEMBER_QP_SCHEME, id);
            return create_qp_scheme(e, id);
        },
        create_tuner,
        [](rc_env_c&, uint32_t) -> rc_filter_i* { return nullptr; },
    };
    return f;
}

class RcTuner : public testing::Test {
protected:
    void SetUp() override {
        script = script_t{};
        ts = tuner_script_t{};
    }
    static void add_pictures(live_t& c, int64_t count, uint32_t kind = 1) {
        for (int64_t n = 0; n < count; ++n) c.add(picture(n, n == 0 ? 0 : kind, 4000000));
    }
};

TEST_F(RcTuner, SoftLimitCurve) {
    const soft_limit_t low = soft_limit_t::make(0, 1000.0 / 3, 1000);
    const soft_limit_t high = soft_limit_t::make(4500, 3000, 1000);
    struct {
        const soft_limit_t* f;
        double x, y;
    } cases[] = {{&low, -5, 333.33}, {&low, 0, 333.33},   {&low, 500, 541.67},  {&low, 1000, 1000},
                 {&low, 2000, 2000}, {&high, 800, 800},   {&high, 2000, 1906.7}, {&high, 4500, 3000},
                 {&high, 6000, 3000}};
    for (const auto& k : cases) EXPECT_NEAR((*k.f)(k.x), k.y, 0.05) << k.x;
    const soft_limit_t flat = soft_limit_t::make(0, 0, 0);  // no budget at all
    EXPECT_EQ(flat(0), 0);
    EXPECT_EQ(flat(-1), -1);
}

TEST_F(RcTuner, SearchBaseQp) {
    ts.stretch = true;
    live_t c(base_settings(), tuner_factory());
    add_pictures(c, 8);
    auto& t = *dynamic_cast<rc_tuner_base_c*>(c.env().tuner);
    // Already on target: one plan, base untouched.
    double base = 27;
    const int64_t at27 = t.plan_pictures(0, 8, 27, false);
    ts.predicts = 0;
    EXPECT_EQ(t.search_base_qp(0, 8, 0.99 * double(at27), 1.01 * double(at27), base, true), at27);
    EXPECT_EQ(base, 27);
    EXPECT_EQ(ts.predicts, 8);

    // A target between two steps of the sizes: every halving is used, then the refinement.
    ts.table = {};
    for (int q = 1; q <= 51; ++q) ts.table[q] = q <= 30 ? 1000 : 500;
    ts.predicts = 0;
    base = 25;
    const int64_t total = t.search_base_qp(0, 8, 5700, 5710, base, true);
    EXPECT_GT(ts.predicts, 8 * 20);
    EXPECT_LE(ts.predicts, 8 * (1 + 25 + 1) + 2 * 8);
    EXPECT_LE(std::abs(total - 5700), 500);

    // Out of reach below: stops once every picture sits at its lowest QP.
    ts.table.clear();
    ts.predicts = 0;
    base = 25;
    t.search_base_qp(0, 8, 1e12, 1.1e12, base, true);
    EXPECT_LT(ts.predicts, 8 * 12);
    for (int64_t n = 0; n < 8; ++n) EXPECT_EQ(c.frame(n).qp, 1) << n;
}

TEST_F(RcTuner, AverageRateBaseSurvivesReconfigure) {
    rc_settings_t s = base_settings();
    live_t c(s, tuner_factory());
    auto* t = dynamic_cast<rc_abr_tuner_c*>(c.env().tuner);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->base_qp, 25.0);
    add_pictures(c, 17);
    c.rc->begin_picture(0);
    const double planned = t->base_qp;
    EXPECT_NE(planned, 25.0);
    s.bit_rate = 6000000;
    ASSERT_TRUE(c.rc->reconfigure(&s));
    EXPECT_EQ(c.env().tuner, t);
    EXPECT_EQ(t->base_qp, planned);
}

TEST_F(RcTuner, StartOfStreamReplan) {
    struct {
        int32_t reencodings;
        int64_t picture;
        int expected;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {1, 1, 0}};
    for (const auto& k : cases) {
        ts = tuner_script_t{};
        rc_settings_t s = base_settings();
        s.max_num_reencodings = k.reencodings;
        live_t c(s, tuner_factory());
        add_pictures(c, 20);
        int result = -1;
        for (int64_t n = 0; n <= k.picture; ++n) {
            c.rc->begin_picture(n);
            ts.k = n == k.picture ? 400000 : 100000;  // the coded picture shows the content four times dearer
            const rc_coded_picture_t coded_pic = coded(uint32_t(c.rc->quant_picture(n)), 400000);
            result = c.rc->check_picture(n, &coded_pic);
            if (n < k.picture) c.rc->end_picture(n, &coded_pic);
        }
        EXPECT_EQ(result, k.expected) << k.reencodings << " " << k.picture;
    }
}

TEST_F(RcTuner, RateFactorNudgeStaysWithinHalfAQp) {
    struct {
        double ratio;  // predicted bits per picture over the budget per picture
        double expected;
    } cases[] = {{1.2, 27.499}, {0.5, 26.501}, {1.02, 27.3 + 0.2 * 0.499}};
    for (const auto& k : cases) {
        ts = tuner_script_t{};
        rc_settings_t s = base_settings();
        s.bit_rate_mode = RC_CRF;
        s.rate_factor = 27.3;
        s.qp_scheme = QP_SCHEME_FLAT;
        live_t c(s, tuner_factory());
        ts.table.clear();
        for (int q = 1; q <= 51; ++q) ts.table[q] = int32_t(k.ratio * 200000);
        add_pictures(c, 10);
        c.rc->begin_picture(0);
        EXPECT_NEAR(c.frame(0).search_qp, k.expected, 1e-9) << k.ratio;
        EXPECT_EQ(dynamic_cast<rc_crf_tuner_c*>(c.env().tuner)->base_qp, 27.3);
    }
}

TEST_F(RcTuner, IntraTunerFitsTheSizeLimit) {
    rc_settings_t s = base_settings();
    s.bit_rate_mode = rc_mode_t(RC_INTRA_ONLY);
    s.max_size[0] = 100000;
    s.max_num_reencodings = 0;
    live_t c(s, tuner_factory());
    ASSERT_NE(dynamic_cast<rc_intra_tuner_c*>(c.env().tuner), nullptr);
    ts.k = 200000 * std::exp2(-10.0 / 6);  // 200000 bits at QP 20
    c.add(picture(0, 0, 4000000));
    // No history: half the limit with a 5 % margin, 47500 bits, first reached at QP 33.
    EXPECT_EQ(c.rc->begin_picture(0), 33);
    EXPECT_LE(ts.k * std::exp2(-3.0 / 6), 47500);
    EXPECT_GT(ts.k * std::exp2(-2.0 / 6), 47500);

    // Nothing fits even at the highest QP: the picture is kept as coded at max_qp when it still comes out large.
    ts.k = 1e9;
    c.add(picture(1, 0, 4000000));
    EXPECT_EQ(c.rc->begin_picture(1), 51);
    const rc_coded_picture_t big = coded(51, 300000);
    EXPECT_EQ(c.rc->check_picture(1, &big), 1);
    EXPECT_EQ(c.rc->quant_picture(1), 100);
}

TEST_F(RcTuner, LowLatencyFirstPlanAimsAtTheIntraShare) {
    struct {
        int32_t intra_period;
        double share;
        double k;
    } cases[] = {{32, 8, 3000000}, {32, 8, 300000}, {16, 4, 50000}, {2, 1, 1000000}, {2, 1, 30000}};
    for (const auto& t : cases) {
        ts = tuner_script_t{};
        ts.k = t.k;
        rc_settings_t s = base_settings();
        s.lookahead = 1;
        s.max_intra_period = t.intra_period;
        s.qp_scheme = QP_SCHEME_FLAT;
        live_t c(s, tuner_factory());
        ASSERT_NE(dynamic_cast<rc_low_lat_tuner_c*>(c.env().tuner), nullptr);
        c.add(picture(0, 0, 4000000));  // the stream's first plan sees the first picture alone
        c.rc->begin_picture(0);
        const double aim = t.share * c.env().settings.bits_per_picture;
        EXPECT_NEAR(double(c.frame(0).bits), aim, 0.1 * aim) << t.intra_period << " " << t.k;
    }
}

TEST_F(RcTuner, RaiseBaseQpStepsBackWhenNearer) {
    ts.stretch = true;  // base 30, 30.5, 31 give QPs 30, 31, 32
    ts.table = {{30, 1000}, {31, 900}, {32, 700}, {33, 600}};
    rc_settings_t s = base_settings();
    s.lookahead = 4;
    live_t c(s, tuner_factory());
    c.add(picture(0, 0));
    auto& t = *dynamic_cast<rc_low_lat_tuner_c*>(c.env().tuner);
    t.base_qp = 30;
    EXPECT_EQ(t.raise_base_qp(0, 0, 1, 850, 51), 900);
    EXPECT_EQ(t.base_qp, 30.5);
    t.base_qp = 31;  // 700 at 31, 600 at 31.5 against 950: the step down from 31 to 30.5 is nearer
    EXPECT_EQ(t.lower_base_qp(0, 0, 1, 950, 1), 900);
    EXPECT_EQ(t.base_qp, 30.5);
}

TEST_F(RcTuner, AqpBeforeWarmUpIsTheRateTuner) {
    for (int32_t lookahead : {4, 16}) {
        rc_settings_t s = base_settings();
        s.lookahead = lookahead;
        rc_settings_t a = s;
        a.bit_rate_mode = RC_AQP;
        live_t cbr(s), aqp(a);
        auto make = [](int64_t n) { return gop_picture(n, 32, 4.0e6 * (1 + 0.3 * ((n / 40) % 2))); };
        const run_result_t r1 = run_sequence(cbr, 101, lookahead, make, 1.0);
        const run_result_t r2 = run_sequence(aqp, 101, lookahead, make, 1.0);
        ASSERT_EQ(aqp.env().stat.ended, 101u);
        EXPECT_EQ(std::vector<int32_t>(r1.qps.begin(), r1.qps.begin() + 100),
                  std::vector<int32_t>(r2.qps.begin(), r2.qps.begin() + 100))
            << lookahead;
    }
}

// Each tuner kind builds its own tuner, not a relative of it; the average-rate family starts at base QP 25.
TEST_F(RcTuner, BuilderCoversEveryKind) {
    live_t c(base_settings());
    const struct {
        uint32_t kind;
        const std::type_info& type;
        double base_qp;  // NaN: not read at construction
    } rows[] = {
        {0, typeid(rc_abr_tuner_c), 25.0},     {1, typeid(rc_aqp_tuner_c), 25.0},
        {2, typeid(rc_crf_tuner_c), std::nan("")}, {3, typeid(rc_low_lat_tuner_c), 25.0},
        {4, typeid(rc_intra_tuner_c), 0.0},
    };
    for (const auto& r : rows) {
        rc_tuner_i* t = create_tuner(c.env(), r.kind);
        ASSERT_NE(t, nullptr) << r.kind;
        EXPECT_TRUE(typeid(*t) == r.type) << r.kind << ": " << typeid(*t).name();
        EXPECT_EQ(t->id, r.kind);
        if (!std::isnan(r.base_qp)) {
            EXPECT_EQ(static_cast<rc_tuner_base_c*>(t)->base_qp, r.base_qp) << r.kind;
        }
        delete t;
    }
    EXPECT_EQ(create_tuner(c.env(), 5), nullptr);
}

}  // namespace
}  // namespace rc_test
