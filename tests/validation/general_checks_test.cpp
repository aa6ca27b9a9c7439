#include <gtest/gtest.h>

#include "validation/check_rows.h"

using namespace kr_test;

namespace {

#define GENERAL(f) [](records& r) -> int64_t { return r.s->f; }

}  // namespace

TEST(LayersThreadsCpu, RowsAdjustAndReport) {
    const std::vector<check_row> rows = {
        {"poc lsb 4 with 7 B pictures", [](records& r) { r.s->log2_max_poc_lsb = 4; }, GENERAL(log2_max_poc_lsb), 5,
         {finding(16, "'log2_max_poc_lsb' must be in range [5, 16]. The value was adjusted to 5.")}},
        {"poc lsb 2 with 3 B pictures", [](records& r) {
             r.s->log2_max_poc_lsb = 2;
             r.s->max_num_b_pics = 3;
         },
         GENERAL(log2_max_poc_lsb), 4, {finding(16, "'log2_max_poc_lsb' must be in range [4, 16]. The value was adjusted to 4.")}},
        {"poc lsb 40", [](records& r) { r.s->log2_max_poc_lsb = 40; }, GENERAL(log2_max_poc_lsb), 16,
         {finding(16, "'log2_max_poc_lsb' must be in range [5, 16]. The value was adjusted to 16.")}},
        {"num_threads -3", [](records& r) { r.s->num_threads = -3; }, GENERAL(num_threads), 0,
         {finding(19, "'num_threads' must be in range [0, 1024]. The value was adjusted to 0.")}},
        {"num_threads 5000", [](records& r) { r.s->num_threads = 5000; }, GENERAL(num_threads), 1024,
         {finding(19, "'num_threads' must be in range [0, 1024]. The value was adjusted to 1024.")}},
        {"cpu_opt 9", [](records& r) { r.s->cpu_opt = 9; }, GENERAL(cpu_opt), 4,
         {finding(18, "'cpu_opt' must be in range [0, 4]. The value was adjusted to 4.")}},
        {"parallel pictures 17", [](records& r) { r.s->num_parallel_pics = 17; }, GENERAL(num_parallel_pics), 16,
         {finding(20, "'num_parallel_pics' must be in range [0, 16]. The value was adjusted to 16.")}},
        {"performance_level 99", [](records& r) { r.s->performance_level = 99; }, GENERAL(performance_level), 31,
         {finding(25, "'performance_level' must be in range [0, 31]. The value was adjusted to 31.")}},
        {"performance_level 20 at a minimum rate", [](records& r) {
             r.s->performance_level = 20;
             r.s->min_encoding_fps = 30;
         },
         GENERAL(performance_level), 0,
         {finding(25, "'performance_level' must be less or equal than 15 for multicore perf table. 'performance_level' was "
                "adjusted to 0.")}},
        {"performance_level automatic", [](records& r) {
             r.s->performance_level = AUTO;
             r.s->min_encoding_fps = 30;
         },
         GENERAL(performance_level), AUTO, {}},
        {"video signal -2", [](records& r) { r.s->video_signal_type_present = -2; }, GENERAL(video_signal_type_present), -1,
         {finding(280, "'video_signal_type_present' must be in range [-1, 1]. The value was adjusted to -1.")}},
        {"buffering 600 / 200", [](records& r) {
             r.s->min_src_pic_buffering = 600;
             r.s->max_src_pic_buffering = 200;
         },
         GENERAL(min_src_pic_buffering), 200,
         {finding(10, "'min_src_pic_buffering' must be in range [0, 500]. The value was adjusted to 500."),
          finding(11, "'min_src_pic_buffering' must be less or equal to 'max_src_pic_buffering'. The value was adjusted to 200.")}},
        {"input_filtering 9", [](records& r) { r.s->input_filtering = 9; }, GENERAL(input_filtering), 3,
         {finding(28, "'input_filtering' must be in range [0, 3]. The value was adjusted to 3.")}},
        {"aq_mode 1", [](records& r) { r.s->aq_mode = 1; }, GENERAL(aq_mode), 2,
         {finding(700, "'aq_mode' must be equal to any from {0, 2}. The value was adjusted to 2.")}},
        {"aq_mode 1 with one picture of look-ahead", [](records& r) {
             r.s->aq_mode = 1;
             r.s->min_src_pic_buffering = 1;
         },
         GENERAL(aq_mode), 0,
         {finding(700, "'aq_mode' must be equal to any from {0, 2}. The value was adjusted to 2."),
          finding(701, "'min_src_pic_buffering' is too small for 'aq_mode' as 'AQ_MODE_REF_TRACE'. 'aq_mode' was adjusted to 0.")}},
        {"weighted refs 2", [](records& r) { r.s->weighted_refs = 2; }, GENERAL(weighted_refs), 1,
         {finding(2300, "'weighted_refs' must be in range [0, 1]. The value was adjusted to 1.")}},
    };
    run_check_rows(rows);
}

TEST(LayersThreadsCpu, BufferingCountsBothSteps) {
    records r;
    ASSERT_GE(r.check(), 0);
    r.host.errors.clear();
    r.s->min_src_pic_buffering = 600;
    r.s->max_src_pic_buffering = 200;
    profile_main_c v(r.control, 0, 0);
    EXPECT_EQ(v.check_layers_threads_cpu(*r.s, &r.l()), 2) << r.host.all_errors();
}

TEST(LayersThreadsCpu, Refusals) {
    run_refusal_rows({
        {"Main 10 with dependent layers", [](records& r) { r.s->multilayer_coding = 2; },
         finding(37, "'multilayer_coding' must be less or equal than 0 for profile 'Main 10'.")},
        {"multilayer_coding 7 first clamped", [](records& r) { r.s->multilayer_coding = 7; },
         finding(37, "'multilayer_coding' must be in range [0, 3]. The value was adjusted to 3.")},
        {"one layer, two sources", [](records& r) { r.s->num_src_layers = 2; }, finding(5, "'num_src_layers' must be equal to 1.")},
    });
    run_refusal_rows(
        {
            {"multilayer profile without multilayer coding", [](records& r) {
                 r.s->profile = 1;
                 r.s->multilayer_coding = 0;
             },
             finding(37, "'multilayer_coding' must be greater or equal than 1 for profile 'Multilayer Main 10'.")},
            {"three layers, no source", [](records& r) { r.s->num_src_layers = 0; },
             finding(5, "'num_src_layers' must be in range [1, 3].")},
        },
        {0, 0, 0});
    // The clamp of row 1 is also reported when row 2 then refuses.
    records r;
    r.s->multilayer_coding = 7;
    EXPECT_EQ(r.check(), VALIDATION_REFUSED);
    EXPECT_TRUE(r.host.has_error("VVC validation error " +
                                 finding(37, "'multilayer_coding' must be less or equal than 0 for profile 'Main 10'.")));
}

TEST(LayersThreadsCpu, SourceLayersFollowTheMultilayerMode) {
    records r({0, 0, 0});
    r.s->profile = 1;
    r.s->multilayer_coding = SCALABLE_MULTILAYER_CODING;
    r.s->num_src_layers = 3;
    for (int i = 0; i < 3; ++i) {
        r.l(i).width = 480 << i;
        r.l(i).height = 272 << i;
    }
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    EXPECT_EQ(r.s->num_src_layers, 1);
    EXPECT_TRUE(r.host.has_error("VVC validation error " +
                                 finding(5, "'num_src_layers' must be equal to '1' because 'multilayer_coding' is scalable. The "
                                      "value was adjusted to 1.")))
        << r.host.all_errors();
}

TEST(LayersThreadsCpu, TemporalFilterNeedsOneLayer) {
    records r({0, 0});
    r.s->input_filtering = 3;
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    EXPECT_EQ(r.s->input_filtering, 0);
    EXPECT_TRUE(r.host.has_error(
        "VVC validation error " + finding(28, "'input_filtering' must be not 3 in QELTA mode. 'input_filtering' was adjusted to 0.")));
}

TEST(Gop, RowsAdjustAndReport) {
    const std::vector<check_row> rows = {
        {"intra period -5, B pictures then none", [](records& r) {
             r.s->max_intra_period = -5;
             r.s->max_num_b_pics = 3;
         },
         GENERAL(max_num_b_pics), 0,
         {finding(50, "'max_intra_period' must be greater or equal to '1'. The value was adjusted to 1."),
          finding(59, "'max_num_b_pics' must be equal to 0. The value was adjusted to 0.")}},
        {"intra period 4 allows 3 B pictures", [](records& r) {
             r.s->max_intra_period = 4;
             r.s->max_num_b_pics = 7;
         },
         GENERAL(max_num_b_pics), 3, {finding(59, "'max_num_b_pics' must be in range [0, 3]. The value was adjusted to 3.")}},
        {"min above max intra period", [](records& r) {
             r.s->min_intra_period = 300;
             r.s->max_intra_period = 200;
         },
         GENERAL(min_intra_period), 200,
         {finding(52, "'min_intra_period' must be less or equal to 'max_intra_period'. The value was adjusted to 200.")}},
        {"min intra period 0", [](records& r) { r.s->min_intra_period = 0; }, GENERAL(min_intra_period), 1,
         {finding(51, "'min_intra_period' must be greater or equal to '1'. The value was adjusted to 1.")}},
        {"irap period -1", [](records& r) { r.s->irap_period = -1; }, GENERAL(irap_period), 0,
         {finding(54, "'irap_period' must be greater or equal to '0'. The value was adjusted to 0.")}},
        {"scene change type 5", [](records& r) { r.s->scene_change_type = 5; }, GENERAL(scene_change_type), 2,
         {finding(73, "'scene_change_type' must be in range [0, 2]. The value was adjusted to 2.")}},
        {"P references 0, then B references", [](records& r) {
             r.s->max_num_ref_pics_p = 0;
             r.s->max_num_ref_pics_b_l0 = 2;
         },
         GENERAL(max_num_ref_pics_b_l0), 1,
         {finding(61, "'max_num_ref_pics_p' must be in range [1, 16]. The value was adjusted to 1."),
          finding(70, "'max_num_ref_pics_b_l0' must be less or equal to 'max_num_ref_pics_p'. The value was adjusted to 1.")}},
        {"B references 17", [](records& r) { r.s->max_num_ref_pics_b_l1 = 17; }, GENERAL(max_num_ref_pics_b_l1), 3,
         {finding(65, "'max_num_ref_pics_b_l1' must be in range [1, 16]. The value was adjusted to 16."),
          finding(71, "'max_num_ref_pics_b_l1' must be less or equal to 'max_num_ref_pics_p'. The value was adjusted to 3.")}},
        {"wide refs 3", [](records& r) { r.s->wide_ref_pics_b = 3; }, GENERAL(wide_ref_pics_b), 2,
         {finding(72, "'wide_ref_pics_b' must be in range [0, 2]. The value was adjusted to 2.")}},
        {"external picture types 1007", [](records& r) { r.s->external_ptd = 1007; }, GENERAL(external_ptd), 1,
         {finding(58, "'external_ptd' must be in range [0, 1]. The value was adjusted to 1.")}},
        {"external picture types -6", [](records& r) { r.s->external_ptd = -6; }, GENERAL(external_ptd), 0,
         {finding(58, "'external_ptd' must be in range [0, 1]. The value was adjusted to 0.")}},
    };
    run_check_rows(rows);
}

TEST(Gop, ZeroIntraPeriodMeansInfinite) {
    records r;
    r.s->max_intra_period = 0;
    r.s->max_num_b_pics = 7;
    profile_main_c v(r.control, 0, 0);
    EXPECT_EQ(v.check_temporal_gop(*r.s), 0) << r.host.all_errors();
    EXPECT_EQ(r.s->max_intra_period, 2147483647);
    EXPECT_EQ(r.s->max_num_b_pics, 7);
    ASSERT_EQ(r.host.warnings.size(), 1u);
    EXPECT_EQ(r.host.warnings[0],
              "VVC validation warning W0001: Layer 0 (Main 10): Infinite GOP was detected with 'max_intra_period' equal "
              "0. 'max_intra_period' was adjusted to VVC_INFINITE_GOP.");
    EXPECT_TRUE(r.host.errors.empty()) << r.host.all_errors();
}

TEST(Gop, MultilayerCodingSwitchesOffSceneCutsAndAdaptiveB) {
    records r({0, 0});
    r.s->profile = 1;
    r.s->multilayer_coding = DEPENDENT_MULTILAYER_CODING;
    r.s->vscd_mode = 1;
    r.s->adaptive_num_b_pics = 1;
    r.s->min_intra_period = 1;
    r.s->max_num_b_pics = 7;
    profile_main_c v(r.control, 0, 0);
    EXPECT_EQ(v.check_temporal_gop(*r.s), 2);
    EXPECT_EQ(r.s->vscd_mode, 0);
    EXPECT_EQ(r.s->adaptive_num_b_pics, 0);
    EXPECT_TRUE(r.host.has_error("VVC validation error " +
                                 finding(56, "'vscd_mode' must be equal to '0' because 'MULTILAYER_CODING' is enabled. The "
                                       "value was adjusted to 0.")));
}

TEST(InputQueueKeys, EachKeyItsRange) {
    const struct {
        int32_t settings_t::*key;
        const char* name;
        int32_t code, given, want;
    } rows[] = {
        {&settings_t::inq_b_intra, "inq_b_intra", 2301, 4, 3},
        {&settings_t::inq_bi_pred, "inq_bi_pred", 2302, -1, 0},
        {&settings_t::inq_zero_mv_skip, "inq_zero_mv_skip", 2303, 2, 1},
        {&settings_t::inq_skip_me_layers, "inq_skip_me_layers", 2304, 7, 1},
        {&settings_t::fast_pxm_scaling, "fast_pxm_scaling", 2305, 2, 1},
        {&settings_t::inq_reverse_motion_search, "inq_reverse_motion_search", 2306, 9, 1},
    };
    records r;
    profile_main_c v(r.control, 0, 0);
    for (const auto& e : rows) {
        SCOPED_TRACE(e.name);
        r.host.errors.clear();
        (*r.s).*e.key = e.given;
        EXPECT_EQ(v.check_input_queue_keys(*r.s, &r.l()), 1);
        EXPECT_EQ((*r.s).*e.key, e.want);
        char text[200];
        std::snprintf(text, sizeof text, "'%s' must be in range [0, %d]. The value was adjusted to %d.", e.name,
                      e.code == 2301 ? 3 : 1, e.want);
        EXPECT_TRUE(r.host.has_error("VVC validation error " + finding(e.code, text))) << r.host.all_errors();
        EXPECT_EQ(v.check_input_queue_keys(*r.s, &r.l()), 0);
    }
}
