// Every setting, declared once: its key, the records that keep it, the reader and printer of its text, the range
// validation holds it to, and the blocks derived per layer that take it under its own name. The row tables of the
// copies between the records, of settings by name and of the configuration text (settings_rows.cpp), the bounds the
// range checks hold the settings to (settings_ranges.h; validation keeps the order of its checks) and the copies into
// the derived blocks (settings_views.h) all come from these two lists. Rows are in the order of the configuration
// text.
//
//   X(kind, field, io, range, views)     a setting whose key is the field's name
//   A(kind, "key", field, io)            a second key of a setting, or a key of a debug word; never printed
//
// kind   pub        the public and the internal record both keep `field`
//        internal   only the internal record keeps it
//        nested     a colour record of one layout in both; its own keys follow "field."
//        rc         public `field`, internal `rc.field`: the layer's rate-control block (a second key of
//                   this kind names only the internal word)
// range  R(code, lo, hi)             validation's finding code and the fixed bounds
//        R_AS(code, lo, hi, "name")  the same, the findings naming the setting by their older name
//        NO_RANGE                    bounds that depend on other settings, checked where those are known
// views  to_coding   the layer's coding parameters (coding_params_t)
//        to_queue    the input queue's settings (inque_settings_t)
//        to_rc       every layer's rate-control block (rc_settings_t); general settings only
//        Values the derivations compute, or take under another name, are theirs, not a view.
#pragma once

#include <cstdint>

namespace lib_enc_vvc_common {

enum setting_view_t : uint32_t { no_view = 0, to_coding = 1, to_queue = 2, to_rc = 4 };

}  // namespace lib_enc_vvc_common

// clang-format off
#define KR_GENERAL_SETTINGS(X, A)                                                                        \
    X(pub,      profile,                      profile_io,      NO_RANGE,             no_view)              \
    X(pub,      chroma_format,                int_io,          NO_RANGE,             to_coding | to_queue) \
    X(pub,      max_layers,                   int_io,          NO_RANGE,             no_view)              \
    X(pub,      temporal_sub_layers,          int_io,          NO_RANGE,             to_coding | to_queue) \
    X(pub,      max_dec_pic_buffering,        int_io,          NO_RANGE,             to_queue)             \
    X(pub,      max_src_pic_buffering,        int_io,          R(9, 0, 500),         to_queue)             \
    X(pub,      min_src_pic_buffering,        int_io,          R(10, 0, 500),        to_queue)             \
    X(pub,      bit_depth_luma,               int_io,          NO_RANGE,             to_queue)             \
    X(pub,      bit_depth_chroma,             int_io,          NO_RANGE,             to_queue)             \
    X(pub,      time_scale,                   int_io,          NO_RANGE,             to_coding)            \
    X(pub,      num_units_in_tick,            int_io,          NO_RANGE,             to_coding)            \
    X(pub,      log2_max_poc_lsb,             int_io,          NO_RANGE,             no_view)              \
    X(pub,      quality_metric,               int_io,          R(17, 0, 1),          to_coding)            \
    X(pub,      multilayer_coding,            multilayer_io,   R(37, 0, 3),          no_view)              \
    X(pub,      video_signal_type_present,    int_io,          R(280, -1, 1),        no_view)              \
    X(nested,   input_colorimetry,            colorimetry_record_io, NO_RANGE,       to_queue)             \
    X(nested,   output_colorimetry,           colorimetry_record_io, NO_RANGE,       to_queue)             \
    X(pub,      external_ptd,                 int_io,          R(58, 0, 1),          to_queue)             \
    X(internal, uni_directional_b_adjustment, int_io,          NO_RANGE,             to_queue)             \
    X(pub,      max_intra_period,             int_io,          NO_RANGE,             to_coding | to_queue | to_rc) \
    X(pub,      min_intra_period,             int_io,          NO_RANGE,             to_queue)             \
    X(pub,      fixed_intra_position,         int_io,          R(53, 0, 1),          to_queue)             \
    X(pub,      irap_period,                  int_io,          NO_RANGE,             to_queue)             \
    X(pub,      irap_period_type,             int_io,          R(55, 0, 1),          to_queue)             \
    X(pub,      vscd_mode,                    int_io,          R(56, 0, 1),          to_coding | to_queue) \
    X(pub,      scene_change_type,            int_io,          R(73, 0, 2),          to_queue)             \
    X(pub,      intra_period_type,            int_io,          R(74, 0, 2),          to_queue)             \
    X(pub,      pyramid_b_pics,               int_io,          R(57, 0, 1),          to_coding | to_queue) \
    X(pub,      max_num_b_pics,               int_io,          NO_RANGE,             to_coding | to_queue | to_rc) \
    X(pub,      adaptive_num_b_pics,          int_io,          R(60, 0, 1),          to_queue)             \
    X(pub,      max_num_ref_pics_p,           int_io,          R(61, 1, 16),         to_queue)             \
    X(pub,      max_num_ref_pics_b_l0,        int_io,          R(63, 1, 16),         to_queue)             \
    X(pub,      max_num_ref_pics_b_l1,        int_io,          R(65, 1, 16),         to_queue)             \
    X(pub,      wide_ref_pics_b,              int_io,          R(72, 0, 2),          to_queue)             \
    X(pub,      cpu_opt,                      cpu_opt_io,      R(18, 0, 4),          no_view)              \
    X(pub,      num_threads,                  int_io,          R(19, 0, 1024),       no_view)              \
    X(internal, num_pxm_threads,              int_io,          NO_RANGE,             to_queue)             \
    X(pub,      num_parallel_pics,            int_io,          R(20, 0, 16),         to_queue | to_rc)     \
    X(pub,      max_num_reencodings,          int_io,          R(24, 0, 10),         to_rc)                \
    X(pub,      min_encoding_fps,             int_io,          R(27, 0, 120),        no_view)              \
    X(pub,      performance_level,            int_io,          NO_RANGE,             no_view)              \
    X(pub,      deinterlace,                  int_io,          R(26, 0, 4),          to_queue)             \
    X(pub,      input_filtering,              input_filter_io, R(28, 0, 3),          to_queue)             \
    X(pub,      filter_low_delay_mode,        int_io,          R(35, 0, 1),          to_queue)             \
    X(pub,      filter_accuracy,              int_io,          R(36, 0, 4),          no_view)              \
    X(pub,      weighted_refs,                int_io,          R(2300, 0, 1),        to_coding | to_queue) \
    X(pub,      aq_mode,                      aq_mode_io,      NO_RANGE,             to_queue)             \
    X(internal, skip_frame_detection,         bool_io,         NO_RANGE,             no_view)              \
    X(internal, inq_disable_allocator,        int_io,          NO_RANGE,             no_view)              \
    X(internal, inq_reverse_motion_search,    int_io,          R(2306, 0, 1),        to_queue)             \
    X(internal, inq_b_intra,                  int_io,          R(2301, 0, 3),        no_view)              \
    X(internal, inq_bi_pred,                  int_io,          R(2302, 0, 1),        no_view)              \
    X(internal, inq_zero_mv_skip,             int_io,          R(2303, 0, 1),        to_queue)             \
    X(internal, inq_skip_me_layers,           int_io,          R(2304, 0, 1),        to_queue)             \
    X(internal, fast_pxm_scaling,             int_io,          R(2305, 0, 1),        to_queue)             \
    X(internal, forked_input,                 int_io,          NO_RANGE,             no_view)

#define KR_LAYER_SETTINGS(X, A)                                                                          \
    X(pub,      preset,                       preset_io,       NO_RANGE,             no_view)              \
    X(pub,      level,                        level_io,        NO_RANGE,             no_view)              \
    X(pub,      high_tier,                    int_io,          NO_RANGE,             no_view)              \
    X(pub,      width,                        int_io,          NO_RANGE,             to_coding)            \
    X(pub,      height,                       int_io,          NO_RANGE,             to_coding)            \
    X(pub,      write_vps,                    int_io,          R(250, 0, 1),         no_view)              \
    X(pub,      num_tile_cols,                int_io,          NO_RANGE,             to_coding)            \
    X(pub,      num_tile_rows,                int_io,          NO_RANGE,             to_coding)            \
    X(pub,      wavefront_processing,         int_io,          NO_RANGE,             no_view)              \
    X(pub,      dual_tree,                    int_io,          R(120, 0, 1),         to_coding)            \
    X(pub,      log2_ctu_size,                int_io,          NO_RANGE,             no_view)              \
    X(pub,      log2_min_cu_size,             int_io,          NO_RANGE,             no_view)              \
    X(pub,      log2_max_cu_size,             int_io,          NO_RANGE,             to_coding)            \
    X(pub,      mtt_depth,                    int_io,          NO_RANGE,             to_coding)            \
    X(internal, log2_max_bt_intra_size,       int_io,          NO_RANGE,             no_view)              \
    X(internal, log2_max_bt_inter_size,       int_io,          NO_RANGE,             no_view)              \
    X(internal, log2_max_tt_intra_size,       int_io,          NO_RANGE,             no_view)              \
    X(internal, log2_max_tt_inter_size,       int_io,          NO_RANGE,             no_view)              \
    X(internal, log2_max_intra_size,          int_io,          NO_RANGE,             to_coding)            \
    X(pub,      sign_data_hiding,             int_io,          R(213, 0, 1),         no_view)              \
    X(pub,      rdo_quantization,             int_io,          R(214, 0, 1),         to_coding)            \
    X(pub,      dependent_quantization,       int_io,          R_AS(215, 0, 1, "dep_quant"), to_coding)    \
    X(pub,      bdpcm_intra,                  int_io,          R_AS(141, 0, 1, "intra_bdpcm"), to_coding)  \
    X(internal, fixed_intra_mode,             int_io,          NO_RANGE,             to_coding)            \
    X(pub,      chroma_intra_mode_search,     int_io,          R_AS(140, 0, 1, "chroma_mode_search"), to_coding) \
    X(pub,      cclm,                         int_io,          R(142, 0, 1),         to_coding)            \
    X(pub,      max_num_merge_cand,           int_io,          R(154, 1, 6),         no_view)              \
    X(pub,      motion_search_precision,      int_io,          R(150, 0, 6),         to_coding)            \
    X(pub,      motion_search_pattern,        int_io,          R(152, 0, 3),         to_coding)            \
    X(pub,      out_of_pic_mvs,               int_io,          R(153, 0, 1),         to_coding)            \
    X(pub,      amvr_search,                  int_io,          R(155, 0, 1),         no_view)              \
    X(pub,      temporal_mv_prediction,       int_io,          R(156, 0, 1),         no_view)              \
    X(pub,      dmvr,                         int_io,          R(157, 0, 1),         no_view)              \
    X(internal, rpr,                          int_io,          R(158, 0, 1),         to_coding)            \
    X(internal, extra_full_rd_intra_cands,    int_io,          R(220, 0, 5),         to_coding)            \
    X(internal, skip_intra,                   int_io,          R(221, 0, 4),         to_coding)            \
    X(internal, skip_split,                   int_io,          R(222, 0, 4),         to_coding)            \
    X(internal, fast_early_split_stop,        int_io,          R(223, 0, 4),         to_coding)            \
    X(internal, fast_early_split_stop_accuracy, int_io,        R(223, 0, 3),         to_coding)            \
    X(internal, fast_intra_pdpc,              int_io,          R(224, 0, 2),         to_coding)            \
    X(internal, fast_intra_search_1,          int_io,          R_AS(225, 0, 1, "use_linear_filter_for_rmd"), to_coding) \
    X(internal, fast_intra_search_2,          int_io,          R_AS(226, 0, 1, "use_3stage_search_for_rmd"), to_coding) \
    X(internal, fast_merge,                   int_io,          R(227, 0, 1),         to_coding)            \
    X(internal, fast_dmvr,                    int_io,          R(228, 0, 2),         to_coding)            \
    X(internal, inter_rdo_cand,               int_io,          R(229, 0, 3),         to_coding)            \
    X(internal, fast_intra_pruning_on_pb_for_qt, int_io,       R(230, 0, 3),         to_coding)            \
    X(internal, fast_intra_pruning_on_pb_for_bt_tt, int_io,    R(231, 0, 1),         to_coding)            \
    X(internal, fast_mvd_pruning_for_bt_tt,   int_io,          R(232, 0, 1),         to_coding)            \
    X(internal, skip_mtt_by_min_qt_depth,     int_io,          R(233, 0, 4),         to_coding)            \
    X(internal, fast_type_decision,           int_io,          NO_RANGE,             to_coding)            \
    X(internal, fast_skip_mvd_shift_threshold, int_io,         R(235, 0, 4),         to_coding)            \
    X(internal, get_inq_mv_cands,             int_io,          R(236, 0, 1),         to_coding)            \
    X(internal, get_inq_intra_cands,          int_io,          R(237, 0, 1),         to_coding)            \
    X(internal, single_full_rd_intra_cand,    int_io,          R(238, 0, 1),         to_coding)            \
    X(rc,       bit_rate_mode,                rc_mode_io,      NO_RANGE,             no_view)              \
    X(rc,       qp_i,                         int_io,          NO_RANGE,             no_view)              \
    X(rc,       qp_p,                         int_io,          NO_RANGE,             no_view)              \
    X(rc,       qp_b,                         int_io,          NO_RANGE,             no_view)              \
    X(rc,       min_qp,                       int_io,          R(164, 0, 51),        no_view)              \
    X(rc,       max_qp,                       int_io,          R(165, 0, 51),        no_view)              \
    X(rc,       bit_rate,                     i64_io,          NO_RANGE,             no_view)              \
    X(rc,       hss_rate,                     i64_io,          NO_RANGE,             no_view)              \
    X(rc,       cpb_size,                     i64_io,          NO_RANGE,             no_view)              \
    X(rc,       hrd_conformance,              hrd_io,          R(167, 0, 2),         no_view)              \
    X(rc,       cpb_fullness,                 i64_io,          NO_RANGE,             no_view)              \
    X(rc,       cpb_fullness_trg,             i64_io,          NO_RANGE,             no_view)              \
    X(rc,       cpb_fullness_units,           cpb_units_io,    R(171, 0, 2),         no_view)              \
    X(pub,      bit_rate_scale,               int_io,          R(514, 0, 15),        no_view)              \
    X(pub,      cpb_size_scale,               int_io,          R(515, 0, 15),        no_view)              \
    X(rc,       qp_step,                      int_io,          R(180, 0, 7),         no_view)              \
    X(rc,       qp_scheme,                    qp_scheme_io,    R(181, 0, 2),         no_view)              \
    X(rc,       delta_qp_range,               int_io,          R(182, 0, 7),         no_view)              \
    X(rc,       rate_factor,                  double_io,       NO_RANGE,             no_view)              \
    X(pub,      deblocking_filter,            int_io,          R(200, 0, 1),         to_coding)            \
    X(pub,      luma_beta_offset,             int_io,          R(201, 0, 0),         to_coding)            \
    X(pub,      luma_tc_offset,               int_io,          R(202, 0, 0),         to_coding)            \
    X(pub,      cb_beta_offset,               int_io,          R(203, 0, 0),         to_coding)            \
    X(pub,      cb_tc_offset,                 int_io,          R(204, 0, 0),         to_coding)            \
    X(pub,      cr_beta_offset,               int_io,          R(205, 0, 0),         to_coding)            \
    X(pub,      cr_tc_offset,                 int_io,          R(206, 0, 0),         to_coding)            \
    X(pub,      adaptive_deblocking,          int_io,          R(207, 0, 0),         to_coding)            \
    X(pub,      scaling_win_left,             int_io,          NO_RANGE,             to_coding)            \
    X(pub,      scaling_win_right,            int_io,          NO_RANGE,             to_coding)            \
    X(pub,      scaling_win_top,              int_io,          NO_RANGE,             to_coding)            \
    X(pub,      scaling_win_bottom,           int_io,          NO_RANGE,             to_coding)            \
    X(internal, aq_range_ref_trace,           int_io,          NO_RANGE,             to_coding)            \
    X(internal, log2_dqp_size,                int_io,          NO_RANGE,             to_coding)            \
    X(internal, max_cb_subdiv,                int_io,          NO_RANGE,             to_coding)            \
    A(rc,       "rc",                         bit_rate_mode,   rc_mode_io)                                 \
    A(pub,      "crf",                        rate_factor,     double_io)                                  \
    A(rc,       "hrd",                        hrd_conformance, hrd_io)                                     \
    A(rc,       "dump_hrdstate",              dump_hrdstate,   int_io)                                     \
    A(rc,       "dump_forecast",              dump_forecast,   int_io)                                     \
    X(pub,      sao_filter_luma,              int_io,          R(208, 0, 1),         to_coding)            \
    X(pub,      sao_filter_chroma,            int_io,          R(209, 0, 1),         to_coding)            \
    X(pub,      sao_on_ref_b_pics,            int_io,          R(210, 0, 1),         to_coding)            \
    X(pub,      alf_filter,                   int_io,          R(211, 0, 1),         to_coding)            \
    X(pub,      ccalf_filter,                 int_io,          R(212, 0, 0),         to_coding)
// clang-format on
