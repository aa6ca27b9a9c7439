#include <gtest/gtest.h>

#include "validation/check_rows.h"

using namespace kr_test;

namespace {

#define LAYER(f) [](records& r) -> int64_t { return r.l().f; }

}  // namespace

TEST(CuSizes, RowsAdjustAndReport) {
    const std::vector<check_row> rows = {
        {"dual_tree 3", [](records& r) { r.l().dual_tree = 3; }, LAYER(dual_tree), 1,
         {finding(120, "'dual_tree' must be in range [0, 1]. The value was adjusted to 1.")}},
        {"min cu 1", [](records& r) { r.l().log2_min_cu_size = 1; }, LAYER(log2_min_cu_size), 2,
         {finding(122, "'log2_min_cu_size' must be in range [2, 6]. The value was adjusted to 2.")}},
        {"min cu 7 at ctu 7", [](records& r) {
             r.l().log2_ctu_size = 7;
             r.l().log2_min_cu_size = 7;
         },
         LAYER(log2_min_cu_size), 6, {finding(122, "'log2_min_cu_size' must be in range [2, 6]. The value was adjusted to 6.")}},
        {"ctu 5, min cu 6, then mtt 1", [](records& r) {
             r.l().log2_ctu_size = 5;
             r.l().log2_min_cu_size = 6;
             r.l().mtt_depth = 1;
         },
         LAYER(mtt_depth), 0,
         {finding(122, "'log2_min_cu_size' must be in range [2, 5]. The value was adjusted to 5."),
          finding(130, "'mtt_depth' must be equal to 0. The value was adjusted to 0.")}},
        {"ctu 7, min cu 2, mtt 5", [](records& r) {
             r.l().log2_ctu_size = 7;
             r.l().log2_min_cu_size = 2;
             r.l().mtt_depth = 5;
         },
         LAYER(mtt_depth), 4, {finding(130, "'mtt_depth' must be in range [0, 4]. The value was adjusted to 4.")}},
        {"mtt 9 at level 25", [](records& r) { r.l().mtt_depth = 9; }, LAYER(mtt_depth), 4,
         {finding(130, "'mtt_depth' must be in range [0, 4]. The value was adjusted to 4.")}},
        {"max cu above ctu", [](records& r) { r.l().log2_max_cu_size = 7; }, LAYER(log2_max_cu_size), 6,
         {finding(123, "'log2_max_cu_size' must be in range [3, 6]. The value was adjusted to 6.")}},
        {"max cu below min cu", [](records& r) {
             r.l().log2_ctu_size = 5;
             r.l().log2_min_cu_size = 5;
             r.l().log2_max_cu_size = 4;
         },
         LAYER(log2_max_cu_size), 5, {finding(123, "'log2_max_cu_size' must be equal to 5. The value was adjusted to 5.")}},
        {"chroma qt below min cu", [](records& r) { r.l().log2_min_chroma_qt_size = 1; }, LAYER(log2_min_chroma_qt_size),
         3, {}},
        {"chroma qt above 64", [](records& r) { r.l().log2_min_chroma_qt_size = 9; }, LAYER(log2_min_chroma_qt_size), 6, {}},
    };
    run_check_rows(rows);
}

TEST(CuSizes, AutomaticMaximumAndSilentSplitSizes) {
    records r;
    r.l().log2_max_cu_size = AUTO;
    profile_main_c v(r.control, 0, 0);
    EXPECT_EQ(v.check_cu_sizes(*r.s, &r.l()), 0);
    EXPECT_EQ(r.l().log2_max_cu_size, r.l().log2_ctu_size);
    EXPECT_TRUE(r.host.errors.empty()) << r.host.all_errors();

    const struct {
        int32_t ctu, min_cu, given;
        int32_t bt_intra, bt_inter, tt_intra, tt_inter, max_intra;
    } sizes[] = {
        {7, 2, 7, 6, 7, 6, 6, 6},
        {6, 2, 7, 6, 6, 6, 6, 6},
        {5, 4, 2, 4, 4, 4, 4, 4},
    };
    for (const auto& e : sizes) {
        SCOPED_TRACE(testing::Message() << "ctu " << e.ctu << " given " << e.given);
        layer_settings_t& l = r.l();
        l.log2_ctu_size = e.ctu;
        l.log2_min_cu_size = e.min_cu;
        l.log2_max_bt_intra_size = l.log2_max_bt_inter_size = l.log2_max_tt_intra_size = l.log2_max_tt_inter_size =
            l.log2_max_intra_size = e.given;
        r.host.errors.clear();
        EXPECT_EQ(v.clamp_split_sizes(*r.s, &l), 0);
        EXPECT_EQ(l.log2_max_bt_intra_size, e.bt_intra);
        EXPECT_EQ(l.log2_max_bt_inter_size, e.bt_inter);
        EXPECT_EQ(l.log2_max_tt_intra_size, e.tt_intra);
        EXPECT_EQ(l.log2_max_tt_inter_size, e.tt_inter);
        EXPECT_EQ(l.log2_max_intra_size, e.max_intra);
        EXPECT_TRUE(r.host.errors.empty());
    }
}

TEST(CodingTools, RowsAdjustAndReport) {
    const char* dq = "because 'dependent_quantization' is enabled. The value was adjusted to 0.";
    const std::vector<check_row> rows = {
        {"dep_quant 5, then the quantisers it excludes", [](records& r) {
             r.l().dependent_quantization = 5;
             r.l().bdpcm_intra = 1;
         },
         [](records& r) -> int64_t {
             const auto& l = r.l();
             return l.dependent_quantization * 1000 + l.rdo_quantization * 100 + l.sign_data_hiding * 10 + l.bdpcm_intra;
         },
         1000,
         {finding(215, "'dep_quant' must be in range [0, 1]. The value was adjusted to 1."),
          finding(214, std::string("'rdo_quantization' must be equal to '0' ") + dq),
          finding(213, std::string("'sign_data_hiding' must be equal to '0' ") + dq),
          finding(141, std::string("'intra_bdpcm' must be equal to '0' ") + dq)}},
        {"sign_data_hiding 2", [](records& r) { r.l().sign_data_hiding = 2; }, LAYER(sign_data_hiding), 1,
         {finding(213, "'sign_data_hiding' must be in range [0, 1]. The value was adjusted to 1.")}},
        {"rdoq -4", [](records& r) { r.l().rdo_quantization = -4; }, LAYER(rdo_quantization), 0,
         {finding(214, "'rdo_quantization' must be in range [0, 1]. The value was adjusted to 0.")}},
        {"bdpcm 3", [](records& r) { r.l().bdpcm_intra = 3; }, LAYER(bdpcm_intra), 1,
         {finding(141, "'intra_bdpcm' must be in range [0, 1]. The value was adjusted to 1.")}},
        {"chroma search 2", [](records& r) { r.l().chroma_intra_mode_search = 2; }, LAYER(chroma_intra_mode_search), 1,
         {finding(140, "'chroma_mode_search' must be in range [0, 1]. The value was adjusted to 1.")}},
        {"cclm 4", [](records& r) { r.l().cclm = 4; }, LAYER(cclm), 1,
         {finding(142, "'cclm' must be in range [0, 1]. The value was adjusted to 1.")}},
        {"search precision 40", [](records& r) { r.l().motion_search_precision = 40; }, LAYER(motion_search_precision),
         6, {finding(150, "'motion_search_precision' must be in range [0, 6]. The value was adjusted to 6.")}},
        {"merge candidates 7", [](records& r) { r.l().max_num_merge_cand = 7; }, LAYER(max_num_merge_cand), 6,
         {finding(154, "'max_num_merge_cand' must be in range [1, 6]. The value was adjusted to 6.")}},
        // The stream cannot say "no merge candidate".
        {"merge candidates 0", [](records& r) { r.l().max_num_merge_cand = 0; }, LAYER(max_num_merge_cand), 1,
         {finding(154, "'max_num_merge_cand' must be in range [1, 6]. The value was adjusted to 1.")}},
        {"rpr 1 turns dmvr off", [](records& r) {
             r.l().rpr = 1;
             r.l().dmvr = 1;
         },
         LAYER(dmvr), 0, {finding(157, "'dmvr' must be equal to '0' because 'rpr' is enabled. The value was adjusted to 0.")}},
        {"luma beta 5", [](records& r) { r.l().luma_beta_offset = 5; }, LAYER(luma_beta_offset), 0,
         {finding(201, "'luma_beta_offset' must be equal to 0. The value was adjusted to 0.")}},
        {"cr tc -2", [](records& r) { r.l().cr_tc_offset = -2; }, LAYER(cr_tc_offset), 0,
         {finding(206, "'cr_tc_offset' must be equal to 0. The value was adjusted to 0.")}},
        {"adaptive deblocking", [](records& r) { r.l().adaptive_deblocking = 1; }, LAYER(adaptive_deblocking), 0,
         {finding(207, "'adaptive_deblocking' must be equal to 0. The value was adjusted to 0.")}},
        {"alf 2", [](records& r) { r.l().alf_filter = 2; }, LAYER(alf_filter), 1,
         {finding(211, "'alf_filter' must be in range [0, 1]. The value was adjusted to 1.")}},
        {"ccalf 1", [](records& r) { r.l().ccalf_filter = 1; }, LAYER(ccalf_filter), 0,
         {finding(212, "'ccalf_filter' must be equal to 0. The value was adjusted to 0.")}},
        {"skip_split -1", [](records& r) { r.l().skip_split = -1; }, LAYER(skip_split), 0,
         {finding(222, "'skip_split' must be in range [0, 4]. The value was adjusted to 0.")}},
        {"skip_split 9", [](records& r) { r.l().skip_split = 9; }, LAYER(skip_split), 4,
         {finding(222, "'skip_split' must be in range [0, 4]. The value was adjusted to 4.")}},
        {"one code for both early-stop keys", [](records& r) {
             r.l().fast_early_split_stop = 7;
             r.l().fast_early_split_stop_accuracy = 9;
         },
         [](records& r) -> int64_t { return r.l().fast_early_split_stop * 10 + r.l().fast_early_split_stop_accuracy; },
         43,
         {finding(223, "'fast_early_split_stop' must be in range [0, 4]. The value was adjusted to 4."),
          finding(223, "'fast_early_split_stop_accuracy' must be in range [0, 3]. The value was adjusted to 3.")}},
        {"rmd search names", [](records& r) {
             r.l().fast_intra_search_1 = 2;
             r.l().fast_intra_search_2 = -1;
         },
         [](records& r) -> int64_t { return r.l().fast_intra_search_1 * 10 + r.l().fast_intra_search_2; }, 10,
         {finding(225, "'use_linear_filter_for_rmd' must be in range [0, 1]. The value was adjusted to 1."),
          finding(226, "'use_3stage_search_for_rmd' must be in range [0, 1]. The value was adjusted to 0.")}},
        {"type decision 1", [](records& r) { r.l().fast_type_decision = 1; }, LAYER(fast_type_decision), 0,
         {finding(234, "'fast_type_decision' must be equal to any from {0, 2, 3}. The value was adjusted to 0.")}},
        {"type decision 3 stays", [](records& r) { r.l().fast_type_decision = 3; }, LAYER(fast_type_decision), 3, {}},
        {"pruning on qt 8", [](records& r) { r.l().fast_intra_pruning_on_pb_for_qt = 8; },
         LAYER(fast_intra_pruning_on_pb_for_qt), 3,
         {finding(230, "'fast_intra_pruning_on_pb_for_qt' must be in range [0, 3]. The value was adjusted to 3.")}},
    };
    run_check_rows(rows);
}

TEST(CodingTools, CountsOneForEveryReportedChange) {
    records r;
    r.l().dependent_quantization = 1;
    r.l().rdo_quantization = r.l().sign_data_hiding = 1;
    r.l().rpr = 0;
    profile_main_c v(r.control, 0, 0);
    EXPECT_EQ(v.check_coding_tools(*r.s, &r.l()), 2);
    EXPECT_EQ(r.host.errors.size(), 2u) << r.host.all_errors();
    EXPECT_EQ(v.check_coding_tools(*r.s, &r.l()), 0) << "a checked layer passes again unchanged";
}

// Dependent and scalable layers code without temporal MV prediction; an upper layer of a scalable pair needs
// reference picture resampling, which excludes DMVR.
TEST(CodingTools, DependentLayers) {
    for (int32_t mlc : {DEPENDENT_MULTILAYER_CODING, SCALABLE_MULTILAYER_CODING}) {
        SCOPED_TRACE(mlc);
        records r({0, 0});
        r.s->profile = 1;
        r.s->multilayer_coding = mlc;
        for (int i = 0; i < 2; ++i) {
            r.l(i).temporal_mv_prediction = 1;
            r.l(i).rpr = 0;
            r.l(i).dmvr = 1;
        }
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.l(0).temporal_mv_prediction, 0);
        EXPECT_EQ(r.l(0).rpr, 0);
        EXPECT_EQ(r.l(0).dmvr, 1);
        EXPECT_EQ(r.l(1).temporal_mv_prediction, 0);
        EXPECT_EQ(r.l(1).rpr, 1);
        EXPECT_EQ(r.l(1).dmvr, 0);
        EXPECT_TRUE(r.host.has_error("VVC validation error E0156: Layer 0 (Main 10): 'temporal_mv_prediction' must be "
                                     "equal to '0' because 'DEPENDENT_MULTILAYER_CODING' is enabled. The value was "
                                     "adjusted to 0."));
        EXPECT_TRUE(r.host.has_error("VVC validation error E0158: Layer 1 (Main 10): 'rpr' must be equal to '1' because "
                                     "'SCALABLE_MULTILAYER_CODING' is enabled. The value was adjusted to 1."))
            << r.host.all_errors();
        EXPECT_TRUE(r.host.has_error("VVC validation error E0157: Layer 1 (Main 10): 'dmvr' must be equal to '0' "
                                     "because 'rpr' is enabled. The value was adjusted to 0."));
        EXPECT_FALSE(r.host.has_error("VVC validation error E0158: Layer 0 (Main 10): 'rpr' must be equal to '1' "
                                      "because 'SCALABLE_MULTILAYER_CODING' is enabled. The value was adjusted to 1."));
    }
}
