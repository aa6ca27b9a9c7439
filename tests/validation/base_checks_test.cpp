#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "validation/check_rows.h"

using namespace kr_test;

TEST(BaseChecks, Refusals) {
    struct row {
        const char* name;
        std::function<void(records&)> setup;
        const char* message;
    };
    const row rows[] = {
        {"bit depth 9", [](records& r) { r.s->bit_depth_luma = r.s->bit_depth_chroma = 9; },
         "VVC validation error E0012: Layer 0 (Main 10): Encoder doesn't support 'bit_depth_luma' value equal to 9."},
        {"bit depth 12", [](records& r) { r.s->bit_depth_luma = 12; },
         "VVC validation error E0012: Layer 0 (Main 10): 'bit_depth_luma' must be in range [8, 10]."},
        {"chroma depth differs", [](records& r) { r.s->bit_depth_luma = 8; },
         "VVC validation error E0021: Layer 0 (Main 10): 'bit_depth_chroma' value must be equal "
         "'gen_set->bit_depth_luma'."},
        {"monochrome", [](records& r) { r.s->chroma_format = 0; },
         "VVC validation error E0003: Layer 0 (Main 10): Encoder doesn't support 'chroma_format' value equal to 0."},
        {"4:2:2", [](records& r) { r.s->chroma_format = 2; },
         "VVC validation error E0003: Layer 0 (Main 10): 'chroma_format' must be in range [0, 1]."},
        {"profile out of table", [](records& r) { r.s->profile = 7; },
         "VVC validation error E0500: Layer 0 (Main 10): 'profile' value must be from the list {0, 1}."},
        {"five tile columns", [](records& r) {
             r.l().width = 300;
             r.l().log2_ctu_size = 7;
             r.l().num_tile_cols = 5;
         },
         "VVC validation error E0033: Layer 0 (Main 10): 'num_tile_cols' must be in range [1, 3]."},
        {"no tile row", [](records& r) {
             r.l().height = 64;
             r.l().num_tile_rows = 0;
         },
         "VVC validation error E0034: Layer 0 (Main 10): 'num_tile_rows' must be equal to 1."},
        {"unknown level", [](records& r) { r.l().level = 50; },
         "VVC validation error E0501: Layer 0 (Main 10): 'level' must be from the list {16, 32, 35, 48, 51, 64, 67, "
         "80, 83, 86, 96, 99, 102, 105}."},
        {"high tier below level 4", [](records& r) {
             r.l().level = 32;
             r.l().high_tier = 1;
         },
         "VVC validation error E0526: Layer 0 (Main 10): 'high_tier' is not available for Level 2(32)."},
        {"picture too large for level", [](records& r) {
             r.l().level = 64;
             r.l().width = 3840;
             r.l().height = 2160;
         },
         "VVC validation error E0522: Layer 0 (Main 10): 'Luma picture size' is too high for level Level 4(64). "
         "Adjust the resolution or adjust 'level' or set 'level' to AUTO to avoid this error."},
        {"picture too large for level 6.2", [](records& r) {
             r.l().level = 102;
             r.l().width = 8192;
             r.l().height = 8192;
         },
         "VVC validation error E0522: Layer 0 (Main 10): 'Luma picture size' is too high for level Level 6.2(102). "
         "Adjust the resolution to avoid this error."},
        {"rate too high for level", [](records& r) {
             r.l().level = 64;
             r.l().rc.bit_rate = 20000000;
         },
         "VVC validation error E0519: Layer 0 (Main 10): 'bitrate' is too high for Level 4(64). Adjust 'bitrate' or "
         "'level' or set 'level' to AUTO to avoid this error."},
        {"rate too high for the top level", [](records& r) {
             r.l().level = 105;
             r.l().rc.bit_rate = 400000000;
         },
         "VVC validation error E0519: Layer 0 (Main 10): 'bitrate' is too high for Level 6.3(105). Adjust 'bitrate' "
         "or set 'high_tier' = 1 to avoid this error."},
        {"frame rate", [](records& r) { r.s->time_scale = 600; },
         "VVC validation error E0517: Layer 0 (Main 10): 'time_scale/num_units_in_tick' must be in range [1, 300]."},
        {"odd width", [](records& r) { r.l().width = 1919; },
         "VVC validation error E0508: Layer 0 (Main 10): 'width' must be multiple of 2 luminance pixels."},
        {"host SPS reorder below need", [](records& r) { r.l().sps.dpb.sublayer[0].dpb_max_num_reorder_pics = 1; },
         "VVC validation error E0031: Layer 0 (Main 10): SPS sets max_num_reorder_pics = 1, while settings require "
         "at least 3. Consider revising 'max_num_b_pics', 'pyramid_b_pics', 'max_intra_period'"},
        {"scaling window", [](records& r) { r.l().scaling_win_left = 960; },
         "VVC validation error E0158: Layer 0 (Main 10): The value of SubWidthC * pps_scaling_win_left_offset shall "
         "be less than pps_pic_width_in_luma_samples"},
    };
    for (const auto& e : rows) {
        SCOPED_TRACE(e.name);
        records r;
        e.setup(r);
        EXPECT_EQ(r.check(), VALIDATION_REFUSED);
        EXPECT_TRUE(r.host.has_error(e.message)) << r.host.all_errors();
    }
}

// The preset's two tile columns (or any count up to four) are fitted to a picture with fewer CTU columns.
TEST(BaseChecks, TileCountsFitThePicture) {
    const struct {
        int32_t width, height, ctu, cols, rows;
        int32_t want_cols, want_rows;
        const char* message;  // null: nothing to fit
    } rows[] = {
        {64, 64, 6, 2, 1, 1, 1, "E0033: Layer 0 (Main 10): 'num_tile_cols' must be equal to 1. The value was adjusted to 1."},
        {300, 256, 7, 4, 1, 3, 1,
         "E0033: Layer 0 (Main 10): 'num_tile_cols' must be in range [1, 3]. The value was adjusted to 3."},
        {256, 100, 6, 2, 4, 2, 2,
         "E0034: Layer 0 (Main 10): 'num_tile_rows' must be in range [1, 2]. The value was adjusted to 2."},
        {256, 256, 6, 4, 4, 4, 4, nullptr},
    };
    for (const auto& e : rows) {
        SCOPED_TRACE(testing::Message() << e.width << "x" << e.height);
        records r;
        r.l().width = e.width;
        r.l().height = e.height;
        r.l().log2_ctu_size = e.ctu;
        r.l().num_tile_cols = e.cols;
        r.l().num_tile_rows = e.rows;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.l().num_tile_cols, e.want_cols);
        EXPECT_EQ(r.l().num_tile_rows, e.want_rows);
        if (e.message) EXPECT_TRUE(r.host.has_error(std::string("VVC validation error ") + e.message)) << r.host.all_errors();
        else EXPECT_EQ(r.host.all_errors().find("E003"), std::string::npos) << r.host.all_errors();
        // The parameter sets describe the fitted layout.
        EXPECT_EQ(r.l().pps.pps_no_pic_partition_flag, e.want_cols * e.want_rows == 1 ? 1u : 0u);
    }
}

TEST(BaseChecks, AutomaticLevel) {
    const struct {
        int32_t fps;
        int32_t level;
    } rows[] = {{30, 64}, {60, 67}};
    for (const auto& e : rows) {
        records r;
        r.s->time_scale = e.fps;
        r.l().rc.bit_rate = 10000000;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.l().level, e.level) << e.fps;
        EXPECT_EQ(r.l().sps.ptl.general_level_idc, uint32_t(e.level));
    }
    // Nothing fits: a rate above every level's limit.
    records r;
    r.l().width = 1920;
    r.l().height = 1080;
    r.l().rc.bit_rate = 500000000;
    r.l().level = 1000;
    r.s->time_scale = 30;
    r.s->num_units_in_tick = 1;
    profile_main_c v(r.control, 0, 0);
    EXPECT_EQ(v.derive_level(*r.s, &r.l()), VALIDATION_REFUSED);
    EXPECT_TRUE(r.host.has_error("VVC validation error E6000: Layer 0 (Main 10): Can not adjust 'level' due to an internal error."));
}

TEST(BaseChecks, CodingSizeAndConformanceWindow) {
    const struct {
        int32_t min_cu, coding_height, bottom;
    } rows[] = {{4, 1088, 4}, {3, 1080, 0}};
    for (const auto& e : rows) {
        records r;
        r.l().log2_min_cu_size = e.min_cu;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.l().coding_height, e.coding_height);
        EXPECT_EQ(r.l().conf_win_bottom, e.bottom);
        EXPECT_EQ(r.l().sps.sps_conformance_window_flag, e.bottom ? 1u : 0u);
        EXPECT_EQ(r.l().sps.sps_conf_win_bottom_offset, uint32_t(e.bottom));
    }
}

TEST(BaseChecks, DpbAndTemporalLayers) {
    {
        records r;
        r.s->max_dec_pic_buffering = 2;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.s->max_num_b_pics, 0);
        EXPECT_EQ(r.s->required_reorder_depth, 0);
        EXPECT_TRUE(r.host.has_error("VVC validation error E0068: Layer 0 (Main 10): 'max_dec_pic_buffering' should be "
                                     "equal or greater than 3 for B-frames. 'max_num_b_pics' was adjusted to 0."));
    }
    {
        records r;
        r.s->temporal_sub_layers = 4;
        r.s->max_num_b_pics = 3;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.s->max_num_b_pics, 7);
        int e2101 = 0;
        for (const auto& m : r.host.errors) e2101 += m.find("E2101") != std::string::npos;
        EXPECT_EQ(e2101, 1);
        EXPECT_EQ(r.s->irap_period_type, 1);
        ASSERT_FALSE(r.host.warnings.empty());
        EXPECT_NE(r.host.warnings[0].find("W0002"), std::string::npos);
        EXPECT_EQ(r.s->max_intra_period % 8, 0);
        EXPECT_EQ(r.l().sps.sps_max_sublayers_minus1, 3u);
    }
    {
        records r;
        ASSERT_GE(r.check(), 0);
        EXPECT_EQ(r.s->max_dec_pic_buffering, 5);  // pyramid of 7 B pictures
        EXPECT_EQ(r.s->required_reorder_depth, 3);
        EXPECT_EQ(r.l().sps.dpb.sublayer[0].dpb_max_dec_pic_buffering_minus1, 4u);
    }
    {
        // A given DPB of 4: P keeps one picture beside its references, B two, in either list.
        records r;
        r.s->max_dec_pic_buffering = 4;
        r.s->max_num_ref_pics_p = 3;
        r.s->max_num_ref_pics_b_l0 = r.s->max_num_ref_pics_b_l1 = 3;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.s->max_num_ref_pics_p, 3);
        EXPECT_EQ(r.s->max_num_ref_pics_b_l0, 2);
        EXPECT_EQ(r.s->max_num_ref_pics_b_l1, 2);
        for (const std::string& f :
             {finding(64, "'max_dec_pic_buffering' should be equal or greater than 5 for 'max_num_ref_pics_b_l0' = 3. "
                          "'max_num_ref_pics_b_l0' was adjusted to 2."),
              finding(66, "'max_dec_pic_buffering' should be equal or greater than 5 for 'max_num_ref_pics_b_l1' = 3. "
                          "'max_num_ref_pics_b_l1' was adjusted to 2.")})
            EXPECT_TRUE(r.host.has_error("VVC validation error " + f)) << f << "\n" << r.host.all_errors();
        EXPECT_EQ(r.host.all_errors().find("E0062"), std::string::npos) << r.host.all_errors();
    }
}

// Reference counts whose DPB no level holds: the automatic level keeps the first one that fits the rest, and the
// DPB and the counts shrink to its size, so that the parameter sets stay within H.266's limit.
TEST(BaseChecks, DpbTheGopAsksForIsCutToTheLevel) {
    const struct {
        const char* name;
        int32_t width, height, b_pics, refs_b;
        int32_t dpb, refs_p_after, refs_b_after;  // -1: not looked at
        std::vector<std::string> findings;
    } rows[] = {
        {"small picture, P references", 176, 144, 0, 1, 16, 15, -1,
         {finding(8, "'max_dec_pic_buffering' 17 needed by the GOP settings is too high for Level 3(48). The value was "
                     "adjusted to 16."),
          finding(62, "'max_dec_pic_buffering' should be equal or greater than 17 for 'max_num_ref_pics_p' = 16. "
                      "'max_num_ref_pics_p' was adjusted to 15.")}},
        {"small picture, B references", 176, 144, 7, 16, 16, 15, 14,
         {finding(8, "'max_dec_pic_buffering' 18 needed by the GOP settings is too high for Level 3(48). The value was "
                     "adjusted to 16."),
          finding(64, "'max_dec_pic_buffering' should be equal or greater than 18 for 'max_num_ref_pics_b_l0' = 16. "
                      "'max_num_ref_pics_b_l0' was adjusted to 14.")}},
        {"1080p", 1920, 1080, 0, 1, 6, 5, -1, {}},
    };
    for (const auto& e : rows) {
        SCOPED_TRACE(e.name);
        records r;
        r.l().width = e.width;
        r.l().height = e.height;
        r.l().level = 1000;
        r.s->max_num_b_pics = e.b_pics;
        r.s->pyramid_b_pics = e.b_pics ? 1 : 0;
        r.s->max_num_ref_pics_p = 16;
        r.s->max_num_ref_pics_b_l0 = e.refs_b;
        r.s->max_dec_pic_buffering = -1;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.s->max_dec_pic_buffering, e.dpb);
        EXPECT_EQ(r.l().sps.dpb.sublayer[0].dpb_max_dec_pic_buffering_minus1, uint32_t(e.dpb - 1));
        EXPECT_EQ(r.s->max_num_ref_pics_p, e.refs_p_after);
        if (e.refs_b_after >= 0) {
            EXPECT_EQ(r.s->max_num_ref_pics_b_l0, e.refs_b_after);
        }
        for (const std::string& f : e.findings)
            EXPECT_TRUE(r.host.has_error("VVC validation error " + f)) << f << "\n" << r.host.all_errors();
    }
}

TEST(ParameterSets, DerivedWordsKeepHostWords) {
    records r;
    r.l().sps.ptl.general_level_idc = 83;
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    const sps_t& sps = r.l().sps;
    EXPECT_EQ(sps.ptl.general_level_idc, 83u);
    EXPECT_EQ(sps.parsed, 1u);
    EXPECT_EQ(sps.sps_pic_width_max_in_luma_samples, 1920u);
    EXPECT_EQ(sps.sps_log2_ctu_size_minus5, 1u);
    EXPECT_EQ(sps.sps_bitdepth_minus8, 2u);
    EXPECT_EQ(sps.ptl.general_profile_idc, 1u);
    EXPECT_TRUE(!all_words_unset(&sps, sizeof sps));
    // Nothing of the derived records is left unset.
    const auto* w = reinterpret_cast<const uint32_t*>(&sps);
    for (size_t i = 0; i < sizeof sps / 4; ++i) ASSERT_NE(w[i], PARAM_UNSET_WORD) << i;
    EXPECT_EQ(r.l().vps.parsed, 0u);  // no VPS for a single layer without write_vps
    EXPECT_EQ(r.l().pps.pps_no_pic_partition_flag, 0u);
}

TEST(ParameterSets, TileColumnsAndHrdValues) {
    const struct {
        int32_t width, height;
        uint32_t cols[4];
    } rows[] = {{3840, 2160, {14, 14, 14, 14}}, {1920, 1080, {6, 6, 6, 8}}};
    for (const auto& e : rows) {
        records r;
        r.l().width = e.width;
        r.l().height = e.height;
        r.l().num_tile_cols = 4;
        r.l().rc.hss_rate = 10000000;
        r.l().rc.hrd_conformance = __lib_rc__::HRD_STRICT;
        r.l().rc.bit_rate = 8000000;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        const pps_t& pps = r.l().pps;
        EXPECT_EQ(pps.pps_num_exp_tile_columns_minus1, 3u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pps.pps_tile_column_width_minus1[i], e.cols[i]) << i;
        EXPECT_EQ(pps.pps_rect_slice_flag, 1u);
        const sps_t& sps = r.l().sps;
        // 10,000,000 needs two more bits of scale to fit 16 bits: 10,000,000 >> 8 = 39,062.
        EXPECT_EQ(r.l().bit_rate_scale, 2);
        EXPECT_EQ(sps.ols_hrd.nal[0].bit_rate_value_minus1, 39061u);
        EXPECT_EQ(sps.general_hrd.general_nal_hrd_params_present_flag, 1u);
        EXPECT_EQ(r.l().vui.hrd.bp_cpb_initial_removal_delay_length_minus1, 31u);
    }
}

// Split sizes from the settings never announce more than the CTU allows, whatever the CTU size.
TEST(ParameterSets, SplitSizesStayInsideTheCtu) {
    for (int32_t ctb : {5, 6, 7})
        for (int32_t min_cb : {2, 3, 4})
            for (int32_t dual : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "ctu " << ctb << " min cu " << min_cb << " dual " << dual);
                records r;
                layer_settings_t& l = r.l();
                l.log2_ctu_size = ctb;
                l.log2_min_cu_size = min_cb;
                l.dual_tree = dual;
                l.mtt_depth = 3;
                l.log2_max_bt_intra_size = l.log2_max_tt_intra_size = 7;
                l.log2_max_bt_inter_size = l.log2_max_tt_inter_size = 7;
                r.s->max_intra_period = 32;
                ASSERT_GE(r.check(), 0) << r.host.all_errors();
                const sps_t& sps = l.sps;
                const uint32_t cb = sps.sps_log2_min_luma_coding_block_size_minus2 + 2, ctu = sps.sps_log2_ctu_size_minus5 + 5;
                const uint32_t tt_top = std::min(ctu, 6u);
                const uint32_t qt_y = cb + sps.sps_log2_diff_min_qt_min_cb_intra_slice_luma;
                const uint32_t qt_inter = cb + sps.sps_log2_diff_min_qt_min_cb_inter_slice;
                ASSERT_GT(sps.sps_max_mtt_hierarchy_depth_intra_slice_luma, 0u);
                EXPECT_EQ(sps.sps_max_luma_transform_size_64_flag, ctu > 5 ? 1u : 0u) << "as the decoder infers it";
                for (uint32_t d : {sps.sps_max_mtt_hierarchy_depth_intra_slice_luma, sps.sps_max_mtt_hierarchy_depth_inter_slice,
                                   sps.sps_max_mtt_hierarchy_depth_intra_slice_chroma})
                    EXPECT_LE(d, 2 * (ctu - cb));
                EXPECT_LE(qt_y + sps.sps_log2_diff_max_bt_min_qt_intra_slice_luma, ctu);
                EXPECT_LE(qt_y + sps.sps_log2_diff_max_tt_min_qt_intra_slice_luma, tt_top);
                EXPECT_LE(qt_inter + sps.sps_log2_diff_max_bt_min_qt_inter_slice, ctu);
                EXPECT_LE(qt_inter + sps.sps_log2_diff_max_tt_min_qt_inter_slice, tt_top);
                if (sps.sps_qtbtt_dual_tree_intra_flag) {
                    const uint32_t qt_c = cb + sps.sps_log2_diff_min_qt_min_cb_intra_slice_chroma;
                    EXPECT_LE(qt_c, tt_top);
                    EXPECT_LE(qt_c + sps.sps_log2_diff_max_bt_min_qt_intra_slice_chroma, tt_top);
                    EXPECT_LE(qt_c + sps.sps_log2_diff_max_tt_min_qt_intra_slice_chroma, tt_top);
                }
            }
}

// A layer whose pictures are smaller than its SPS maximum must announce the size change where a decoder reads it.
TEST(ParameterSets, DependentUpperLayerAnnouncesItsSizeChange) {
    records r({0, 0});
    r.s->profile = 1;
    r.s->multilayer_coding = DEPENDENT_MULTILAYER_CODING;
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const sps_t& sps = r.l(i).sps;
        const pps_t& pps = r.l(i).pps;
        const bool smaller = pps.pps_pic_width_in_luma_samples != sps.sps_pic_width_max_in_luma_samples ||
                             pps.pps_pic_height_in_luma_samples != sps.sps_pic_height_max_in_luma_samples;
        // The change flag is read only behind the resampling flag.
        const uint32_t change = sps.sps_ref_pic_resampling_enabled_flag ? sps.sps_res_change_in_clvs_allowed_flag : 0;
        EXPECT_EQ(change, sps.sps_res_change_in_clvs_allowed_flag);
        if (smaller) {
            EXPECT_EQ(change, 1u);
        }
    }
}

TEST(ParameterSets, ScalableLayersShareOneVps) {
    records r({0, 0});
    r.s->profile = 1;
    r.s->multilayer_coding = SCALABLE_MULTILAYER_CODING;
    r.l(0).rpr = r.l(1).rpr = 1;  // a quality layer repeats its base layer's tools
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    const vps_t& vps = r.l(0).vps;
    EXPECT_EQ(vps.parsed, 1u);
    EXPECT_EQ(vps.vps_max_layers_minus1, 1u);
    EXPECT_EQ(vps.vps_num_output_layer_sets_minus2, 0u);
    EXPECT_EQ(vps.vps_direct_ref_layer_flag[1][0], 1u);
    EXPECT_EQ(vps.vps_all_independent_layers_flag, 0u);
    const auto& sps_dpb = r.l(0).sps.dpb.sublayer[0];
    EXPECT_EQ(vps.dpb.sublayer[0].dpb_max_dec_pic_buffering_minus1, (sps_dpb.dpb_max_dec_pic_buffering_minus1 + 1) * 2 - 1);
    EXPECT_EQ(r.l(1).vps.parsed, 0u);
}

TEST(ParameterSets, HostWordsTheEncoderCannotHonour) {
    records r;
    r.l().sps.sps_seq_parameter_set_id = 1;
    EXPECT_EQ(r.check(), VALIDATION_REFUSED);
    ASSERT_GE(r.host.errors.size(), 3u);
    EXPECT_EQ(r.host.errors[0], "VVC validation error E-005: parameter 'sps_seq_parameter_set_id' has unexpected value 1");
    EXPECT_EQ(r.host.errors[1], "    expected value: 0");
    EXPECT_EQ(r.host.errors[2], "VVC validation error E-006: Layer 0 (Main 10): Got invalid SPS/PPS. Exiting...");

    records q;
    q.l().sps.sps_conformance_window_flag = 1;
    q.l().sps.sps_conf_win_bottom_offset = 9000;
    EXPECT_EQ(q.check(), VALIDATION_REFUSED);
    EXPECT_EQ(q.host.errors[0], "VVC validation error E-006: parameter 'sps_conf_win_bottom_offset' has invalid value 9000");
    EXPECT_EQ(q.host.errors[1], "    valid range: 0...8416");
}

TEST(ParameterSets, AdoptingAGivenSps) {
    records r;
    ASSERT_GE(r.check(), 0);
    // Settings that disagree with the SPS follow it and say so.
    r.s->bit_depth_luma = r.s->bit_depth_chroma = 8;
    r.l().width = 1280;
    profile_main_c v(r.control, 0, 0);
    r.host.errors.clear();
    EXPECT_EQ(v.adopt_parameter_sets(*r.s, &r.l()), 3);
    EXPECT_EQ(r.s->bit_depth_luma, 10);
    EXPECT_EQ(r.l().width, 1920);
    EXPECT_TRUE(r.host.has_error("VVC validation error E0504: Layer 0 (Main 10): 'width' was set to 1920 "
                                 "(sps.sps_pic_width_max_in_luma_samples)."));
}
