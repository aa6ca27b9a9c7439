#include <gtest/gtest.h>

#include <cmath>

#include "rc_fakes.h"

namespace rc_test {
namespace {

class RcController : public testing::Test {
protected:
    void SetUp() override { script = script_t{}; }
};

TEST_F(RcController, CreationFailurePrintsAndReleasesEverything) {
    script.throw_on_build = true;
    host_t host;
    const rc_settings_t s = base_settings();
    EXPECT_EQ(create_rate_control_with(&s, &host.cb, fake_factory()), nullptr);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "Error while creating rate control: member refused");
    EXPECT_EQ(host.live, 0);
}

// A buffer without a rate or a size cannot be modelled: the controller is refused, and a reconfigure to one keeps
// the settings it had, each with the reason; neither codes on without the buffer the host asked for.
TEST_F(RcController, HrdWithoutRateOrSizeIsRefused) {
    const char* why = "HRD conformance needs a positive hss_rate and cpb_size";
    struct row_t {
        const char* name;
        uint32_t mode;
        int64_t hss_rate, cpb_size;
    } rows[] = {{"no rate", RC_CBR, 0, 1000000},
                {"negative rate", RC_VBR, -1, 1000000},
                {"no size", RC_CBR, 1000000, 0},
                {"constant QP, negative size", RC_CONSTQ, 1000000, -8}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        rc_settings_t s = base_settings();
        s.bit_rate_mode = rc_mode_t(r.mode);
        s.hrd_conformance = HRD_STRICT;
        s.hss_rate = r.hss_rate;
        s.cpb_size = r.cpb_size;
        {
            host_t host;
            EXPECT_EQ(create_rate_control_with(&s, &host.cb, fake_factory()), nullptr);
            ASSERT_EQ(host.errors.size(), 1u);
            EXPECT_EQ(host.errors[0], std::string("Error while creating rate control: ") + why);
            EXPECT_EQ(host.live, 0);
        }
        controller_t c(base_settings());
        EXPECT_FALSE(c.rc->reconfigure(&s));
        EXPECT_EQ(c.env().settings.hrd_conformance, HRD_OFF);
        EXPECT_EQ(c.env().settings.hss_rate, base_settings().hss_rate);
        ASSERT_EQ(c.host.errors.size(), 1u);
        EXPECT_EQ(c.host.errors[0], std::string("rate control reconfigure failed: ") + why);
    }
}

TEST_F(RcController, EveryAllocationFailureIsReportedWithoutLeaks) {
    for (uint32_t mode : {0u, 1u, 2u}) {  // plain, recording wrapper, replay wrapper
        for (uint32_t pass : {0u, 2u}) {
            rc_settings_t s = base_settings();
            s.pass = pass;
            s.rc_dump_mode = int32_t(mode);
            s.rc_dump_path = "/nonexistent-dir/rc_dump.txt";
            int64_t needed = 0;
            {
                host_t probe;
                rate_control_t* rc = create_rate_control_with(&s, &probe.cb, fake_factory());
                ASSERT_NE(rc, nullptr);
                needed = probe.allocations;
                destroy_rate_control(rc);
                EXPECT_EQ(probe.live, 0);
            }
            for (int64_t k = 0; k < needed; ++k) {
                host_t host;
                host.fail_at = k;
                EXPECT_EQ(create_rate_control_with(&s, &host.cb, fake_factory()), nullptr) << mode << pass << k;
                EXPECT_EQ(host.live, 0) << "allocation " << k;
                ASSERT_FALSE(host.errors.empty());
                EXPECT_EQ(host.errors.back().rfind("Error while creating rate control: ", 0), 0u);
            }
        }
    }
}

TEST_F(RcController, DefaultAllocatorAndMissingCallbacks) {
    const rc_settings_t s = base_settings();
    kr_callbacks_t lone{};
    lone.malloc = [](void*, uint64_t, int32_t) -> void* { return nullptr; };  // without free: ignored
    const kr_callbacks_t* choices[] = {nullptr, &lone};
    for (const kr_callbacks_t* cb : choices) {
        rate_control_t* rc = create_rate_control(&s, cb);
        ASSERT_NE(rc, nullptr);
        rc_picture_info_t p = picture(0, 0);
        EXPECT_EQ(rc->add_picture(&p), 0);
        destroy_rate_control(rc);
    }
    destroy_rate_control(nullptr);
}

TEST_F(RcController, FirstPassRefusesStatReader) {
    controller_t c(base_settings());
    try {
        c.rc->set_stat_reader(nullptr);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "1st pass rate control does not work with previous pass statistics");
    }
}

TEST_F(RcController, OutOfSequenceCallsChangeNothing) {
    controller_t c(base_settings());
    rc_picture_info_t p0 = picture(0, 0), p1 = picture(1), p2 = picture(2);
    EXPECT_EQ(c.rc->add_picture(&p1), -1);
    EXPECT_EQ(c.rc->add_picture(&p0), 0);
    EXPECT_EQ(c.rc->add_picture(&p2), -1);
    EXPECT_EQ(c.env().frames->next_number(), 1);
    EXPECT_EQ(c.rc->update_picture(&p1), -1);  // not entered yet, although its slot is zeroed
    EXPECT_EQ(c.rc->add_picture(&p1), 0);
    p1.kind = 2;
    EXPECT_EQ(c.rc->update_picture(&p1), 0);
    EXPECT_EQ(c.frame(1).info.kind, 2u);

    const rc_coded_picture_t k = coded(30, 5000);
    EXPECT_EQ(c.rc->end_picture(1, &k), -1);
    EXPECT_EQ(c.env().frames->first_unfinished(), 0);
    EXPECT_EQ(c.rc->end_picture(0, &k), 0);
    EXPECT_EQ(c.rc->end_picture(0, &k), -1);
    EXPECT_EQ(c.rc->end_picture(1, &k), 0);
    EXPECT_EQ(c.rc->end_picture(2, &k), -1);  // never entered
    EXPECT_EQ(c.env().frames->first_unfinished(), 2);
}

TEST_F(RcController, BeginPlansOnceAndCountsEveryAttempt) {
    controller_t c(base_settings());
    for (int n = 0; n < 4; ++n) {
        rc_picture_info_t p = picture(n, n == 0 ? 0 : 1);
        ASSERT_EQ(c.rc->add_picture(&p), 0);
    }
    EXPECT_EQ(c.rc->quant_picture(2), 0);  // never planned
    script.plan_qp = 30.5;
    EXPECT_EQ(c.rc->begin_picture(0), 30);
    EXPECT_EQ(script.plans, 1);
    EXPECT_EQ(c.frame(3).qp, 30.5);  // the plan reaches to the end of the look-ahead
    EXPECT_EQ(c.rc->begin_picture(1), 30);
    EXPECT_EQ(c.rc->begin_picture(1), 30);
    EXPECT_EQ(script.plans, 1);
    EXPECT_EQ(c.frame(1).attempts, 2u);
    EXPECT_EQ(c.frame(1).state, uint32_t(RC_FRAME_BEGUN));

    c.frame(2).qp = 31.5;
    EXPECT_EQ(c.rc->quant_picture(2), 32);
    c.frame(2).qp = 100;  // the keep value passes above max_qp
    EXPECT_EQ(c.rc->begin_picture(2), 100);
    EXPECT_EQ(c.rc->quant_picture(2), 100);
    EXPECT_EQ(c.frame(2).attempts, 1u);
}

TEST_F(RcController, CheckJudgesAndReplans) {
    controller_t c(base_settings());
    for (int n = 0; n < 5; ++n) {
        rc_picture_info_t p = picture(n, n == 0 ? 0 : 1);
        ASSERT_EQ(c.rc->add_picture(&p), 0);
    }
    ASSERT_EQ(c.rc->begin_picture(0), 30);
    ASSERT_EQ(c.rc->begin_picture(1), 30);
    const rc_coded_picture_t k = coded(30, 1000);

    // The predictor orders a second coding: nothing is re-planned.
    script.update_result = 2;
    EXPECT_EQ(c.rc->check_picture(0, &k), 2);
    EXPECT_EQ(c.frame(0).state, uint32_t(RC_FRAME_RECODE));
    EXPECT_EQ(script.plans, 1);
    script.update_result = 0;

    // Pictures 0 and 1 are in flight (num_parallel_pics 3 allows up to three), the tuner keeps them.
    script.plan_qp = 33;
    EXPECT_EQ(c.rc->check_picture(0, &k), 0);
    EXPECT_EQ(script.last_pending, 3);
    EXPECT_EQ(c.frame(0).state, uint32_t(RC_FRAME_ACCEPTED));
    EXPECT_EQ(c.frame(1).qp, 30);
    EXPECT_EQ(c.frame(4).qp, 33);
    EXPECT_EQ(c.frame(0).record_count, 1u);

    // A filter objecting to an in-flight QP makes the pass ask for re-quantisation.
    script.check_result = 1;
    rc_settings_t s = base_settings();
    s.hrd_conformance = HRD_STRICT;
    ASSERT_TRUE(c.rc->reconfigure(&s));
    EXPECT_EQ(c.rc->check_picture(1, &k), 1);
    EXPECT_GE(script.checks, 1);
    EXPECT_EQ(script.last_pending, 0);
    EXPECT_EQ(c.frame(1).state, uint32_t(RC_FRAME_ACCEPTED));

    script.check_result = 0;
    script.plan_result = 2;
    EXPECT_EQ(c.rc->check_picture(1, &k), 2);
    EXPECT_EQ(c.frame(1).state, uint32_t(RC_FRAME_RECODE));
}

TEST_F(RcController, EncodingRecordsKeepElevenNewestFirst) {
    controller_t c(base_settings());
    rc_picture_info_t p = picture(0, 0);
    ASSERT_EQ(c.rc->add_picture(&p), 0);
    rc_frame_t& f = c.frame(0);
    for (uint32_t q = 20; q < 32; ++q) c.env().record_encoding(f, coded(q, q * 100));  // twelve pairs
    ASSERT_EQ(f.record_count, 11u);
    EXPECT_EQ(f.records[0].coded.qp, 31u);
    EXPECT_EQ(f.records[10].coded.qp, 21u);  // qp 20 fell off
    // The pair of entry 5 (qp 26) again: it moves to the front with its new numbers, the rest keeps order.
    c.env().record_encoding(f, coded(26, 7777));
    EXPECT_EQ(f.record_count, 11u);
    const uint32_t want[11] = {26, 31, 30, 29, 28, 27, 25, 24, 23, 22, 21};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(f.records[i].coded.qp, want[i]) << i;
    EXPECT_EQ(f.records[0].coded.texture_bits, 7777u);
}

TEST_F(RcController, ReferenceQpFollowsTheLaterReference) {
    controller_t c(base_settings());
    for (int n = 0; n < 3; ++n) {
        rc_picture_info_t p = picture(n, n == 0 ? 0 : 1);
        ASSERT_EQ(c.rc->add_picture(&p), 0);
    }
    c.frame(0).qp = 27.5;
    c.frame(1).qp = 33.2;
    rc_frame_t& f = c.frame(2);
    f.info.ref0 = 0;
    f.info.ref1 = 1;
    EXPECT_EQ(c.env().reference_qp(f), 33);
    f.info.ref1 = -1;
    EXPECT_EQ(c.env().reference_qp(f), 28);
    f.info.ref0 = 128;  // its slot holds another picture
    EXPECT_EQ(c.env().reference_qp(f), 0);
    f.info.ref0 = -1;
    EXPECT_EQ(c.env().reference_qp(f), 0);
}

TEST_F(RcController, ReconfigureKeepsTargetAndPredictor) {
    controller_t c(base_settings());
    for (int n = 0; n < 10; ++n) {
        rc_picture_info_t p = picture(n, n == 0 ? 0 : 1);
        ASSERT_EQ(c.rc->add_picture(&p), 0);
    }
    const rc_coded_picture_t k = coded(30, 150000);
    for (int n = 0; n < 4; ++n) {
        c.rc->begin_picture(n);
        ASSERT_EQ(c.rc->end_picture(n, &k), 0);
    }
    rc_frame_sequence_i& seq = *c.env().frames;
    const double before = seq.target_bits(4);
    rc_size_predictor_i* predictor = c.env().predictor;
    qp_scheme_i* scheme = c.env().scheme;

    rc_settings_t s = base_settings();
    s.bit_rate = 8000000;
    s.qp_scheme = QP_SCHEME_FLAT;
    ASSERT_TRUE(c.rc->reconfigure(&s));
    EXPECT_NEAR(seq.target_bits(4), before, 1e-6);
    EXPECT_NEAR(seq.target_bits(5) - seq.target_bits(4), 320000.0, 1e-6);
    EXPECT_EQ(c.env().predictor, predictor);
    EXPECT_EQ(script.predictors_built, 1);
    EXPECT_NE(c.env().scheme, scheme);
    EXPECT_EQ(c.env().scheme->id, uint32_t(QP_SCHEME_FLAT));
    EXPECT_TRUE(c.host.errors.empty());

    // HRD on adds the underflow filter and, in CBR, the overflow filter.
    EXPECT_EQ(c.env().filters[RC_FILTER_HRD_UNDERFLOW], nullptr);
    s.hrd_conformance = HRD_STRICT;
    ASSERT_TRUE(c.rc->reconfigure(&s));
    EXPECT_NE(c.env().filters[RC_FILTER_HRD_UNDERFLOW], nullptr);
    EXPECT_NE(c.env().filters[RC_FILTER_HRD_OVERFLOW], nullptr);
    EXPECT_EQ(c.env().hrd.mode, HRD_STRICT);

    for (int which = 0; which < 2; ++which) {
        rc_settings_t r = s;
        if (which)
            r.cpb_fullness_units = CPB_UNITS_BITS;
        else
            r.pass = 1;
        EXPECT_FALSE(c.rc->reconfigure(&r));
        EXPECT_EQ(c.env().settings.bit_rate, 8000000);
        EXPECT_EQ(c.env().settings.pass, 0u);
        EXPECT_EQ(c.env().settings.cpb_fullness_units, CPB_UNITS_PERCENTS);
    }
    ASSERT_EQ(c.host.errors.size(), 2u);
    EXPECT_EQ(c.host.errors[0], "rate control reconfigure failed: restricted setting was changed");
}

TEST_F(RcController, SceneAnalysisTurnsCutsIntoIntraPictures) {
    rc_settings_t s = base_settings();
    s.scene_analysis = 1;
    s.scene_threshold = 100;
    auto make = [](int64_t n, uint32_t kind, int32_t inter, int32_t intra) {
        rc_picture_info_t p = picture(n, kind);
        p.inter_curve[0] = inter;
        p.intra_curve[0] = intra;
        for (int i = 0; i < rc_curve_points; ++i) p.cmplx_curve[i] = 1000 + i;
        return p;
    };
    struct row_t {
        uint32_t prev_kind;   // kind of picture 1; picture 2 is a B picture in between
        int32_t cut_inter;    // inter cost of picture 3 (a P picture, intra cost 1000)
        uint32_t want_kind;
        uint32_t want_class;
    };
    const row_t rows[] = {
        {1, 4001, 0, 3},   // > 2x own intra, > 4x previous P (1000)
        {1, 4000, 1, 1},   // not above 4x the previous P
        {0, 9000, 1, 1},   // previous non-B is an I picture
        {1, 1500, 1, 0},   // not above twice its intra cost
        {1, 50, 1, 2},     // below the scene threshold
    };
    for (const row_t& r : rows) {
        controller_t c(s);
        rc_picture_info_t p0 = make(0, 0, -1, 1000), p1 = make(1, r.prev_kind, 1000, 3000),
                          p2 = make(2, 2, 1000, 3000), p3 = make(3, 1, r.cut_inter, 1000);
        for (auto* p : {&p0, &p1, &p2, &p3}) ASSERT_EQ(c.rc->add_picture(p), 0);
        const rc_frame_t& f = c.frame(3);
        EXPECT_EQ(f.info.kind, r.want_kind) << r.cut_inter;
        EXPECT_EQ(f.info.scene_class, r.want_class) << r.cut_inter;
        if (r.want_kind == 0) {
            EXPECT_EQ(f.info.cmplx_curve[0], 1000);
            EXPECT_EQ(f.info.cmplx_curve[1], p3.intra_curve[1]);
            EXPECT_EQ(f.cmplx, 1000);
            EXPECT_EQ(c.env().frames->last_intra(), 0);  // follows the kind given to add_frame
        }
    }
}

TEST_F(RcController, StatusAndFillerWithHrd) {
    rc_settings_t s = base_settings();
    s.hrd_conformance = HRD_STRICT;
    s.hss_rate = s.bit_rate = 1000000;
    s.cpb_size = 1000000;
    s.cpb_fullness_units = CPB_UNITS_BITS;
    s.cpb_fullness = 990000;
    controller_t c(s);
    rc_status_t st;
    c.rc->get_status(&st);
    EXPECT_EQ(st.qp_min, 51);
    EXPECT_EQ(st.qp_max, 1);
    EXPECT_EQ(st.cpb_fullness, 0);
    rc_picture_info_t p0 = picture(0, 0), p1 = picture(1);
    ASSERT_EQ(c.rc->add_picture(&p0), 0);
    ASSERT_EQ(c.rc->add_picture(&p1), 0);
    EXPECT_EQ(c.rc->hrd_removal_delay(0), 89100u);  // 0.99 s of initial fullness at 1 Mbit/s
    EXPECT_EQ(c.rc->hrd_delay_offset(0), 900u);

    // A tiny first picture leaves more data than the buffer holds by the next removal; asking changes nothing.
    const hrd_state_t saved = c.env().hrd;
    EXPECT_EQ(c.rc->filler_bits(0, 100000), 0);
    const int64_t filler = c.rc->filler_bits(0, 8);
    EXPECT_EQ(filler, (1030000 - 8 - 1000000 + 167) / 8 * 8);
    EXPECT_EQ(std::memcmp(&saved, &c.env().hrd, sizeof(saved)), 0);

    const rc_coded_picture_t k = coded(30, 100000);
    c.rc->begin_picture(0);
    ASSERT_EQ(c.rc->end_picture(0, &k), 0);
    c.rc->get_status(&st);
    EXPECT_EQ(st.count[0], 1u);
    EXPECT_EQ(st.kind_qp_mean[0], 30.0);
    EXPECT_EQ(st.cpb_fullness, 990000);
    EXPECT_EQ(st.cpb_margin, 890000);
    EXPECT_EQ(c.frame(0).cpb_fullness, 990000);
    EXPECT_EQ(c.frame(1).bits_before, 100000);

    s.bit_rate_mode = RC_VBR;
    ASSERT_TRUE(c.rc->reconfigure(&s));
    EXPECT_EQ(c.rc->filler_bits(0, 8), 0);
}

}  // namespace
}  // namespace rc_test
