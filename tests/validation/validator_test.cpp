#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <functional>
#include <memory>
#include <string>

#include "validation/validator_fixture.h"

using namespace kr_test;

TEST(MainDefaults, PresetDefaultsWithLevel25) {
    records r;
    const settings_t& s = *r.s;
    const layer_settings_t& l = r.l();
    EXPECT_EQ(s.performance_level, 25);
    EXPECT_EQ(s.profile, 0);
    EXPECT_EQ(s.max_intra_period, 200);
    EXPECT_EQ(s.irap_period, 3);
    EXPECT_EQ(s.filter_accuracy, 3);
    EXPECT_EQ(s.input_filtering, 3);
    EXPECT_EQ(s.aq_mode, 2);
    EXPECT_EQ(s.max_dec_pic_buffering, -1);
    EXPECT_EQ(s.multilayer_coding, -1);
    EXPECT_EQ(s.bit_depth_luma, AUTO);
    EXPECT_EQ(s.input_colorimetry.color_primaries, 2);
    EXPECT_EQ(s.output_colorimetry.matrix_coefficients, -1);
    EXPECT_EQ(s.output_colorimetry.display_metadata.max_display_mastering_luminance, -1);
    EXPECT_EQ(l.level, 1000);
    EXPECT_EQ(l.width, AUTO);
    EXPECT_EQ(l.log2_ctu_size, 6);
    EXPECT_EQ(l.log2_min_cu_size, 3);
    EXPECT_EQ(l.mtt_depth, 0);
    EXPECT_EQ(l.chroma_intra_mode_search, 0);
    EXPECT_EQ(l.sao_filter_chroma, 0);
    EXPECT_EQ(l.motion_search_pattern, 1);
    EXPECT_EQ(l.num_tile_cols, 2);
    EXPECT_EQ(l.rc.bit_rate_mode, __lib_rc__::RC_VBR);
    EXPECT_EQ(l.rc.bit_rate, AUTO);
    EXPECT_EQ(l.rc.cpb_fullness_units, __lib_rc__::CPB_UNITS_BITS);
    EXPECT_DOUBLE_EQ(l.rc.rate_factor, 30.0);
    EXPECT_EQ(l.dmvr, 0);  // the level's choice
    EXPECT_EQ(l.rpr, AUTO);
    EXPECT_TRUE(all_words_unset(&l.sps, sizeof l.sps));
    EXPECT_TRUE(all_words_unset(&l.pps, sizeof l.pps));
}

TEST(MainDefaults, UnknownPresetMakesNoValidator) {
    records r({7});
    settings_t s;
    init_settings(s);
    s.max_layers = 1;
    EXPECT_EQ(r.v->apply_defaults(s, r.layers.get()), VALIDATION_NO_LAYER_VALIDATOR);
}

TEST(MainDefaults, PerLayerValidatorRefusesWholeDefaults) {
    test_host host;
    encoder_control_c control(&host.cb);
    profile_main_c v(control, 0, 0);
    settings_t s;
    layer_settings_t* l = new layer_settings_t;
    EXPECT_THROW(v.apply_defaults(s, l), const char*);
    delete l;
}

// Every cell of the performance table: each level, applied through the validator, sets each of the 48 settings to
// the value of the table's range for it; the two speed-ups the table leaves out keep their defaults.
TEST(PerformanceLevels, EveryCellOfTheTable) {
    struct table_row {
        const char* name;
        int32_t settings_t::*general;
        int32_t layer_settings_t::*layer;
        const char* ranges;  // "first-last: value; ..." or "level: value", levels 0 to 31 in order
    };
#define G(f) #f, &settings_t::f, nullptr
#define L(f) #f, nullptr, &layer_settings_t::f
    const table_row table[] = {
        {G(max_num_ref_pics_p), "0-3: 1; 4-15: 2; 16-31: 3"},
        {G(input_filtering), "0-5: 0; 6-31: 3"},
        {G(filter_accuracy), "0-20: 0; 21-23: 2; 24-25: 3; 26-31: 4"},
        {G(filter_low_delay_mode), "0-11: 1; 12-31: 0"},
        {G(aq_mode), "0-14: 0; 15-31: 2"},
        {G(weighted_refs), "0-17: 0; 18-31: 1"},
        {G(inq_b_intra), "0-11: 0; 12-17: 1; 18-21: 2; 22-31: 3"},
        {G(inq_zero_mv_skip), "0-12: 1; 13-31: 0"},
        {G(inq_skip_me_layers), "0-4: 1; 5-31: 0"},
        {G(inq_reverse_motion_search), "0-21: 0; 22-31: 1"},
        {L(dual_tree), "0-13: 0; 14-31: 1"},
        {L(log2_ctu_size), "0-8: 5; 9-26: 6; 27-31: 7"},
        {L(log2_min_cu_size), "0-24: 4; 25-29: 3; 30-31: 2"},
        {L(mtt_depth), "0-27: 0; 28-29: 1; 30-31: 2"},
        {L(chroma_intra_mode_search), "0-26: 0; 27-31: 1"},
        {L(cclm), "0-7: 0; 8-31: 1"},
        {L(max_num_merge_cand), "0: 1; 1-2: 2; 3: 3; 4-6: 4; 7-12: 5; 13-31: 6"},
        {L(motion_search_precision), "0-9: 0; 10: 1; 11-19: 2; 20: 4; 21: 5; 22-31: 6"},
        {L(motion_search_pattern), "0-14: 3; 15-31: 1"},
        {L(amvr_search), "0-4: 0; 5-31: 1"},
        {L(temporal_mv_prediction), "0-13: 0; 14-31: 1"},
        {L(dmvr), "0-25: 0; 26-31: 1"},
        {L(deblocking_filter), "0-1: 0; 2-31: 1"},
        {L(sao_filter_luma), "0-14: 0; 15-31: 1"},
        {L(sao_filter_chroma), "0-25: 0; 26-31: 1"},
        {L(alf_filter), "0-22: 0; 23-31: 1"},
        {L(sign_data_hiding), "0-4: 0; 5-31: 1"},
        {L(rdo_quantization), "0-16: 0; 17-31: 1"},
        {L(dependent_quantization), "0-31: 0"},
        {L(extra_full_rd_intra_cands), "0-29: 0; 30-31: 1"},
        {L(skip_intra), "0-15: 2; 16-21: 1; 22-31: 0"},
        {L(skip_split), "0-6: 2; 7: 1; 8-31: 0"},
        {L(fast_early_split_stop), "0-18: 4; 19-26: 3; 27-28: 2; 29-30: 1; 31: 0"},
        {L(fast_early_split_stop_accuracy), "0-18: 0; 19-26: 1; 27-31: 3"},
        {L(fast_intra_pdpc), "0-25: 2; 26-31: 0"},
        {L(fast_intra_search_1), "0-17: 1; 18-31: 0"},
        {L(fast_intra_search_2), "0-21: 1; 22-31: 0"},
        {L(fast_merge), "0-26: 1; 27-31: 0"},
        {L(fast_dmvr), "0-30: 2; 31: 0"},
        {L(inter_rdo_cand), "0-23: 1; 24-31: 2"},
        {L(fast_intra_pruning_on_pb_for_bt_tt), "0-29: 1; 30-31: 0"},
        {L(fast_mvd_pruning_for_bt_tt), "0-29: 1; 30-31: 0"},
        {L(fast_type_decision), "0-25: 3; 26-28: 2; 29-31: 0"},
        {L(wavefront_processing), "0: 1; 1-31: 0"},
        {L(fast_skip_mvd_shift_threshold), "0-4: 3; 5-7: 2; 8-12: 1; 13-31: 0"},
        {L(get_inq_mv_cands), "0-25: 0; 26-31: 1"},
        {L(get_inq_intra_cands), "0-19: 1; 20-31: 0"},
        {L(single_full_rd_intra_cand), "0-25: 1; 26-31: 0"},
    };
#undef G
#undef L
    ASSERT_EQ(std::size(table), size_t(performance_rows));
    int32_t want[std::size(table)][32];
    for (size_t i = 0; i < std::size(table); ++i) {
        int next = 0;
        for (const char* t = table[i].ranges; *t;) {
            int first = 0, last = 0, value = 0, used = 0;
            if (std::sscanf(t, "%d-%d: %d%n", &first, &last, &value, &used) != 3) {
                ASSERT_EQ(std::sscanf(t, "%d: %d%n", &first, &value, &used), 2) << table[i].name;
                last = first;
            }
            ASSERT_EQ(first, next) << table[i].name;
            for (int level = first; level <= last; ++level) want[i][level] = value;
            next = last + 1;
            t += used;
            while (*t == ';' || *t == ' ') ++t;
        }
        ASSERT_EQ(next, 32) << table[i].name;
    }
    for (int level = 0; level < 32; ++level) {
        records r({0}, 2, level);
        SCOPED_TRACE("level " + std::to_string(level));
        for (size_t i = 0; i < std::size(table); ++i) {
            const int32_t got = table[i].general ? (*r.s).*table[i].general : r.l().*table[i].layer;
            EXPECT_EQ(got, want[i][level]) << table[i].name;
        }
        EXPECT_EQ(r.s->performance_level, level);
        EXPECT_EQ(r.l().fast_intra_pruning_on_pb_for_qt, 3);
        EXPECT_EQ(r.l().skip_mtt_by_min_qt_depth, 4);
    }
}

TEST(Completion, AllAutoValues) {
    records r;
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    const settings_t& s = *r.s;
    const layer_settings_t& l = r.l();
    EXPECT_EQ(l.width, 1920);
    EXPECT_EQ(l.height, 1080);
    EXPECT_EQ(s.time_scale, 30);
    EXPECT_EQ(s.num_units_in_tick, 1);
    EXPECT_EQ(s.bit_depth_luma, 10);
    EXPECT_EQ(s.bit_depth_chroma, 10);
    EXPECT_EQ(s.chroma_format, 1);
    EXPECT_EQ(s.max_num_b_pics, 7);
    EXPECT_EQ(s.min_src_pic_buffering, 110);
    EXPECT_EQ(s.max_src_pic_buffering, 115);
    EXPECT_EQ(s.multilayer_coding, INFER_CODING);
    EXPECT_EQ(s.num_src_layers, 1);
    EXPECT_EQ(l.rc.bit_rate, 2000000);
    EXPECT_EQ(l.rc.hss_rate, 2500000);
    EXPECT_EQ(l.rc.cpb_size, 4000000);
    EXPECT_EQ(l.rc.cpb_fullness, 3600000);
    EXPECT_EQ(l.log2_max_cu_size, l.log2_ctu_size);
    EXPECT_EQ(l.rpr, 0);
    EXPECT_EQ(l.dmvr, 0);
    EXPECT_EQ(s.analysis_depth, 3);
}

TEST(Completion, DerivedValuesFollowTheirInputs) {
    {
        records r;
        r.l().rc.bit_rate_mode = __lib_rc__::RC_CRF;
        ASSERT_GE(r.check(), 0);
        EXPECT_EQ(r.l().rc.bit_rate, 0);
    }
    {
        records r;
        r.l().dmvr = AUTO;
        r.l().scaling_win_top = 2;
        ASSERT_GE(r.check(), 0);
        EXPECT_EQ(r.l().rpr, 1);
        EXPECT_EQ(r.l().dmvr, 0);
    }
    {
        records r;
        r.l().rpr = 0;
        r.l().dmvr = AUTO;
        ASSERT_GE(r.check(), 0);
        EXPECT_EQ(r.l().dmvr, 1);
    }
    const struct {
        int32_t dqp, min_cu, expect;
    } dqp[] = {{2, 3, 4}, {6, 3, 6}, {2, 5, 5}};
    for (const auto& d : dqp) {
        records r;
        r.l().log2_dqp_size = d.dqp;
        r.l().log2_min_cu_size = d.min_cu;
        ASSERT_GE(r.check(), 0);
        EXPECT_EQ(r.l().log2_dqp_size, d.expect);
    }
    {
        records r;
        r.l().width = 192;
        r.l().height = 128;
        ASSERT_GE(r.check(), 0);
        EXPECT_EQ(r.s->analysis_depth, 1);  // 10-bit needs at least one halving
    }
    {
        records r;
        r.l().width = 192;
        r.l().height = 128;
        r.s->bit_depth_luma = r.s->bit_depth_chroma = 8;
        ASSERT_GE(r.check(), 0);
        EXPECT_EQ(r.s->analysis_depth, 0);
    }
}

// Rate control reads the picture rate and the GOP words from its own block; without them its budget is zero.
TEST(Completion, RateControlWordsFollowTheSettings) {
    records r;
    r.s->time_scale = 30000;
    r.s->num_units_in_tick = 1001;
    r.s->expected_frames = 77;
    r.l().rc.qp_i = 60;
    r.l().rc.hrd_conformance = __lib_rc__::HRD_OFF;
    ASSERT_GE(r.check(), 0);
    const auto& rc = r.l().rc;
    EXPECT_DOUBLE_EQ(rc.frame_rate, 30000.0 / 1001.0);
    EXPECT_EQ(rc.picture_area, r.l().width * r.l().height);
    EXPECT_EQ(rc.keep_qp, 100);
    EXPECT_EQ(rc.hrd_marker, 1u);
    EXPECT_EQ(rc.qp_i, rc.max_qp);
    EXPECT_EQ(rc.total_pictures, 77);
    EXPECT_EQ(rc.lookahead, r.s->min_src_pic_buffering);
    EXPECT_EQ(rc.max_num_b_pics, r.s->max_num_b_pics);
}

TEST(Reports, FormsAndCutting) {
    test_host host;
    encoder_control_c control(&host.cb);
    report_validation_error(control, false, 12, -1, -1, "'%s' bad.", "x");
    report_validation_error(control, false, 12, 1, 1, "%s", "text");
    report_validation_warning(control, 7, 0, -1, "%s", "careful");
    report_validation_warning(control, 7, 0, 2, "%s", "careful");
    report_validation_error(control, true, 3, 0, 0, "%s",
                            "'max_dec_pic_buffering' should be equal or greater than 3 for B-frames. "
                            "'max_num_b_pics' was adjusted to 0.");
    report_validation_error(control, true, 3, 0, 0, "%s", "value adjusted to 4");
    report_validation_error(control, true, 3, 0, 0, "%s", "nothing to cut. Kept.");
    report_validation_error(control, false, -6, 0, 0, "%s", "Got invalid SPS/PPS. Exiting...");
    ASSERT_EQ(host.errors.size(), 6u);
    EXPECT_EQ(host.errors[0], "VVC validation error E0012: (QELTA): 'x' bad.");
    EXPECT_EQ(host.errors[1], "VVC validation error E0012: Layer 1 (Fast UHD): text");
    EXPECT_EQ(host.errors[2],
              "VVC validation error E0003: Layer 0 (Main 10): 'max_dec_pic_buffering' should be equal or greater "
              "than 3 for B-frames.");
    EXPECT_EQ(host.errors[3], "VVC validation error E0003: Layer 0 (Main 10): suppressed");
    EXPECT_EQ(host.errors[4], "VVC validation error E0003: Layer 0 (Main 10): nothing to cut. Kept.");
    EXPECT_EQ(host.errors[5], "VVC validation error E-006: Layer 0 (Main 10): Got invalid SPS/PPS. Exiting...");
    ASSERT_EQ(host.warnings.size(), 2u);
    EXPECT_EQ(host.warnings[0], "VVC validation warning W0007: (Main 10): careful");
    EXPECT_EQ(host.warnings[1], "VVC validation warning W0007: Layer 2 (Main 10): careful");

    const std::string long_text(3000, 'a');
    host.errors.clear();
    report_validation_error(control, false, 1, -1, -1, "%s", long_text.c_str());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "VVC validation error E0001: (QELTA): " + std::string(2047, 'a'));

    test_host mute(true, false);
    encoder_control_c silent(&mute.cb);
    report_validation_error(silent, false, 1, -1, -1, "%s", "x");
    EXPECT_TRUE(mute.errors.empty());
}

TEST(MultiLayer, RefusalsBetweenLayers) {
    struct row {
        const char* name;
        std::function<void(records&)> setup;
        std::initializer_list<int32_t> presets;
        const char* message;
    };
    const row rows[] = {
        {"max_layers 5", [](records& r) { r.s->max_layers = 5; }, {0},
         "VVC validation error E0004: (QELTA): 'max_layers' must be in range [1, 4]."},
        {"mixed presets", [](records& r) { r.l(1).preset = 1; }, {0, 0},
         "VVC validation error E0090: Layer 1 (Fast UHD): Preset can not be mixed with 'Main 10' in QELTA mode."},
        {"bad preset", [](records& r) { r.l(1).preset = 7; }, {0, 0},
         "VVC validation error E0088: Layer 1 (Unknown): Invalid preset value."},
        {"multilayer profile one layer", [](records& r) { r.s->profile = 1; }, {0},
         "VVC validation error E0500: (QELTA): max_layers: value 1 is not supported for the 'Multilayer Main 10'."},
        {"snr layer differs", [](records& r) {
             r.s->multilayer_coding = SCALABLE_MULTILAYER_CODING;
             r.l(1).sao_filter_luma = 0;
         },
         {0, 0}, "VVC validation error E0083: Layer 1 (Main 10): SNR layer has different settings with it's spatial layer."},
        {"shrinking layer", [](records& r) {
             r.l(0).width = 1280;
             r.l(0).height = 720;
             r.l(1).width = 640;
             r.l(1).height = 360;
         },
         {0, 0}, "VVC validation error E0080: Layer 1 (Main 10): 'width' must be greater or equal to previous layer width."},
        {"dependent sizes", [](records& r) {
             r.s->multilayer_coding = DEPENDENT_MULTILAYER_CODING;
             r.l(1).width = 960;
         },
         {0, 0}, "VVC validation error E0080: Layer 1 (Main 10): 'width' must be equal to previous layer width."},
    };
    for (const auto& e : rows) {
        SCOPED_TRACE(e.name);
        records r(e.presets);
        e.setup(r);
        EXPECT_EQ(r.check(), VALIDATION_REFUSED);
        EXPECT_TRUE(r.host.has_error(e.message)) << r.host.all_errors();
    }
}

// A quality layer that repeats its spatial layer passes, though resampling (and DMVR with it) is on above layer 0.
TEST(MultiLayer, CopiedSnrLayerPasses) {
    for (int32_t mlc : {INFER_CODING, SCALABLE_MULTILAYER_CODING}) {
        SCOPED_TRACE(mlc);
        records r({0, 0});
        r.s->profile = mlc == INFER_CODING ? 0 : 1;
        r.s->multilayer_coding = mlc;
        EXPECT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.host.all_errors().find("E0083"), std::string::npos) << r.host.all_errors();
        if (mlc == SCALABLE_MULTILAYER_CODING) {
            EXPECT_EQ(r.l(0).rpr, 0);
            EXPECT_EQ(r.l(1).rpr, 1);
        }
    }
}

// The host's check looks at each layer once more on its own; accepted layers with a source each report nothing
// about their source count there.
TEST(MultiLayer, LayerLookAloneKeepsQuietOnSourceCount) {
    for (int32_t mlc : {INDEPENDENT_MULTILAYER_CODING, DEPENDENT_MULTILAYER_CODING}) {
        SCOPED_TRACE(mlc);
        records r({0, 0}, 1);
        r.s->profile = 1;
        r.s->multilayer_coding = mlc;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.s->num_src_layers, 2);
        EXPECT_EQ(r.host.all_errors().find("num_src_layers"), std::string::npos) << r.host.all_errors();
    }
}

TEST(MultiLayer, InterLayerReferenceNeedsMatchingTools) {
    for (int cclm : {0, 1}) {
        records r({0, 0});
        for (int i = 0; i < 2; ++i) {
            layer_settings_t& l = r.l(i);
            l.dual_tree = l.mtt_depth = l.bdpcm_intra = 0;
            l.cclm = i == 1 ? cclm : 0;
            l.dmvr = 0;
            l.rpr = 0;
        }
        r.l(0).width = 960;
        r.l(0).height = 540;
        r.l(0).log2_ctu_size = 5;
        r.l(0).log2_min_cu_size = 3;
        r.l(0).log2_max_cu_size = 5;
        r.l(1).width = 1920;
        r.l(1).height = 1080;
        r.l(1).log2_ctu_size = 6;
        r.l(1).log2_min_cu_size = 4;
        r.l(1).log2_max_cu_size = 6;
        ASSERT_GE(r.check(), 0) << r.host.all_errors();
        EXPECT_EQ(r.l(1).upper_layer, cclm ? 0 : 1);
        EXPECT_EQ(r.l(1).ref_layer_index, cclm ? -1 : 0);
        EXPECT_EQ(r.l(0).upper_layer, 0);
    }
}

// A multi-layer OLS whose picture buffers are smaller than its layers' pictures makes a stream no decoder has
// to accept.
TEST(MultiLayer, OutputLayerSetBuffersHoldEveryLayer) {
    const std::initializer_list<int32_t> presets[] = {{0, 0}, {0, 0, 0}, {0, 0, 0, 0}};
    for (const auto& p : presets) {
        const int n = int(p.size());
        records r(p);
        r.s->profile = 1;
        ASSERT_GE(r.check(), 0) << n << r.host.all_errors();
        const vps_t& vps = r.l(0).vps;
        ASSERT_EQ(vps.vps_each_layer_is_an_ols_flag, 0u);
        // The shared DPB count stays inside the sixteen pictures a DPB can hold.
        const auto& dpb = vps.dpb.sublayer[vps.vps_max_sublayers_minus1];
        EXPECT_LE(dpb.dpb_max_dec_pic_buffering_minus1, 15u) << n;
        EXPECT_LE(dpb.dpb_max_num_reorder_pics, dpb.dpb_max_dec_pic_buffering_minus1) << n;
        // And it holds the pictures every layer keeps: else a decoder outputs pictures early, out of order.
        const auto& own = r.l(0).sps.dpb.sublayer[r.l(0).sps.sps_max_sublayers_minus1];
        EXPECT_GE(dpb.dpb_max_dec_pic_buffering_minus1 + 1, uint32_t(n) * (own.dpb_max_dec_pic_buffering_minus1 + 1)) << n;
        EXPECT_EQ(r.s->max_dec_pic_buffering, int32_t(own.dpb_max_dec_pic_buffering_minus1 + 1)) << n;
        for (int k = 0; k + 1 < n; ++k) {
            SCOPED_TRACE(k);
            for (int j = 0; j <= k + 1; ++j) {
                const sps_t& sps = r.l(j).sps;
                EXPECT_GE(vps.vps_ols_dpb_pic_width[k], sps.sps_pic_width_max_in_luma_samples);
                EXPECT_GE(vps.vps_ols_dpb_pic_height[k], sps.sps_pic_height_max_in_luma_samples);
                EXPECT_GE(vps.vps_ols_dpb_chroma_format[k], sps.sps_chroma_format_idc);
                EXPECT_GE(vps.vps_ols_dpb_bitdepth_minus8[k], sps.sps_bitdepth_minus8);
            }
        }
    }
}

// A picture buffer size the host sets is refused when the layers together need more than the level gives.
TEST(MultiLayer, SharedBufferSizeFromTheHostFitsTheLevel) {
    for (int32_t dpb : {4, 5}) {
        records r({0, 0, 0, 0});
        r.s->profile = 1;
        r.s->max_dec_pic_buffering = dpb;
        EXPECT_EQ(r.check() >= 0, dpb == 4) << dpb << r.host.all_errors();
        EXPECT_EQ(r.host.all_errors().find("'max_dec_pic_buffering' is too high") == std::string::npos, dpb == 4)
            << r.host.all_errors();
    }
}

TEST(MultiLayer, ModesRunTheChecksTheyPromise) {
    for (int mode : {0, 1, 2}) {
        records r({0, 0}, mode);
        r.s->profile = 1;
        ASSERT_GE(r.check(), 0) << mode << r.host.all_errors();
        EXPECT_EQ(r.l(0).write_vps, 1);
        EXPECT_EQ(r.l(1).write_vps, 0);
        EXPECT_EQ(r.s->multilayer_coding, DEPENDENT_MULTILAYER_CODING);
        EXPECT_EQ(r.s->num_src_layers, 2);
    }
}
