// The SPS reader, with the structures only the SPS carries: profile, tier and level, the HRD timing, the
// reference picture list structures and the VUI.
#include <cstdio>
#include <cstring>

#include "syntax/parset_parser.h"
#include "syntax/parset_read.h"

namespace parset_parser {

using namespace __lib_enc_vvc_common__;
using lib_enc_vvc_common::general_hrd_t;
using lib_enc_vvc_common::ols_hrd_t;
using lib_enc_vvc_common::ptl_t;
using lib_enc_vvc_common::rpl_struct_t;
using lib_enc_vvc_common::sublayer_hrd_t;
using namespace read;

namespace {

void debug_print(const char* text) { std::printf("%s", text); }

void parse_general_constraints_info(ptl_t& ptl, bs_reader_s& r) {
    uint32_t* v = &ptl.gci_intra_only_constraint_flag;
    for (int i = 0; i < 66; ++i) {
        const int bits = i == 3 ? 4 : (i == 4 || i == 21) ? 2 : 1;
        v[i] = u(r, bits);
    }
    const uint32_t reserved = u(r, 8);
    for (uint32_t i = 0; i < reserved; ++i) (void)flag(r);
}

void parse_profile_tier_level(bs_reader_s& r, ptl_t& ptl, bool profile_present, uint32_t max_sub) {
    if (profile_present) {
        ptl.general_profile_idc = u(r, 7);
        ptl.general_tier_flag = flag(r);
    }
    ptl.general_level_idc = u(r, 8);
    ptl.ptl_frame_only_constraint_flag = flag(r);
    ptl.ptl_multilayer_enabled_flag = flag(r);
    if (profile_present) {
        ptl.gci_present_flag = flag(r);
        if (ptl.gci_present_flag) parse_general_constraints_info(ptl, r);
        bs_reader_byte_align(r);
    }
    for (int i = int(max_sub) - 1; i >= 0; --i) ptl.ptl_sublayer_level_present_flag[i] = flag(r);
    bs_reader_byte_align(r);
    for (int i = int(max_sub) - 1; i >= 0; --i)
        if (ptl.ptl_sublayer_level_present_flag[i]) ptl.sublayer_level_idc[i] = u(r, 8);
    if (profile_present) {
        ptl.ptl_num_sub_profiles = u(r, 8);
        check(ptl.ptl_num_sub_profiles <= 4);
        for (uint32_t i = 0; i < ptl.ptl_num_sub_profiles; ++i) ptl.general_sub_profile_idc[i] = u(r, 32);
    }
}

void parse_sublayer_hrd(bs_reader_s& r, sublayer_hrd_t* first, uint32_t count, bool du) {
    for (uint32_t j = 0; j < count; ++j) {
        sublayer_hrd_t& e = first[j];
        e.bit_rate_value_minus1 = ue(r);
        e.cpb_size_value_minus1 = ue(r);
        if (du) {
            e.cpb_size_du_value_minus1 = ue(r);
            e.bit_rate_du_value_minus1 = ue(r);
        }
        e.cbr_flag = flag(r);
    }
}

void parse_general_timing_hrd(bs_reader_s& r, general_hrd_t& h) {
    h.num_units_in_tick = u(r, 32);
    h.time_scale = u(r, 32);
    h.general_nal_hrd_params_present_flag = flag(r);
    h.general_vcl_hrd_params_present_flag = flag(r);
    if (h.general_nal_hrd_params_present_flag || h.general_vcl_hrd_params_present_flag) {
        h.general_same_pic_timing_in_all_ols_flag = flag(r);
        h.general_du_hrd_params_present_flag = flag(r);
        h.tick_divisor_minus2 = h.general_du_hrd_params_present_flag ? u(r, 8) : 1;
        h.bit_rate_scale = u(r, 4);
        h.cpb_size_scale = u(r, 4);
        if (h.general_du_hrd_params_present_flag) h.cpb_size_du_scale = u(r, 4);
        h.hrd_cpb_cnt_minus1 = ue(r);
        // One CPB per sublayer is all the record holds.
        check(h.hrd_cpb_cnt_minus1 == 0);
    } else {
        h.general_du_hrd_params_present_flag = 0;
        h.tick_divisor_minus2 = 1;
    }
}

void parse_ols_timing_hrd(bs_reader_s& r, general_hrd_t& h, ols_hrd_t& o, uint32_t first, uint32_t end) {
    check(end <= 4);
    const bool any = h.general_nal_hrd_params_present_flag || h.general_vcl_hrd_params_present_flag;
    for (uint32_t i = first; i < end; ++i) {
        o.fixed_pic_rate_general_flag[i] = flag(r);
        if (o.fixed_pic_rate_general_flag[i]) {
            o.fixed_pic_rate_within_cvs_flag[i] = 1;
        } else {
            o.fixed_pic_rate_within_cvs_flag[i] = flag(r);
        }
        if (o.fixed_pic_rate_within_cvs_flag[i]) {
            o.elemental_duration_in_tc_minus1[i] = ue(r);
            check(o.elemental_duration_in_tc_minus1[i] <= 2047);
        } else if (h.hrd_cpb_cnt_minus1 == 0 && any) {
            o.low_delay_hrd_flag[i] = flag(r);
        }
        const uint32_t count = h.hrd_cpb_cnt_minus1 + 1;
        check(i + count <= 4);
        if (h.general_nal_hrd_params_present_flag)
            parse_sublayer_hrd(r, &o.nal[i], count, h.general_du_hrd_params_present_flag);
        if (h.general_vcl_hrd_params_present_flag)
            parse_sublayer_hrd(r, &o.vcl[i], count, h.general_du_hrd_params_present_flag);
    }
}

void parse_ref_pic_list_struct(bs_reader_s& r, rpl_struct_t& rpl, const sps_t& s, int list, uint32_t idx) {
    const uint32_t n = ue(r);
    check(n <= 16);
    rpl.num_ref_entries[list] = int32_t(n);
    rpl.ltrp_in_header_flag[list] =
        (s.sps_long_term_ref_pics_flag && idx < s.sps_num_ref_pic_lists[list] && n > 0) ? flag(r) : 1;
    uint32_t lt = 0;
    const bool weighted = s.sps_weighted_pred_flag || s.sps_weighted_bipred_flag;
    for (uint32_t i = 0; i < n; ++i) {
        auto& e = rpl.entries[list][i];
        e.inter_layer_ref_pic_flag = s.sps_inter_layer_prediction_enabled_flag ? flag(r) : 0;
        if (!e.inter_layer_ref_pic_flag) {
            e.st_ref_pic_flag = s.sps_long_term_ref_pics_flag ? flag(r) : 1;
            if (e.st_ref_pic_flag) {
                e.abs_delta_poc_st = ue(r);
                // Weighted prediction lets a later entry repeat a picture (delta 0); the first entry never can.
                e.AbsDeltaPocSt = (weighted && i != 0) ? e.abs_delta_poc_st : e.abs_delta_poc_st + 1;
                if (e.AbsDeltaPocSt > 0) e.strp_entry_sign_flag = flag(r);
            } else if (!rpl.ltrp_in_header_flag[list]) {
                rpl.entries[list][lt++].rpls_poc_lsb_lt = u(r, int(s.sps_log2_max_pic_order_cnt_lsb_minus4) + 4);
            }
        } else {
            e.ilrp_idx = ue(r);
        }
    }
}

void parse_vui(bs_reader_s& r, vui_t& v) {
    v.vui_sar_width = v.vui_sar_height = 0;
    v.vui_progressive_source_flag = flag(r);
    v.vui_interlaced_source_flag = flag(r);
    v.vui_non_packed_constraint_flag = flag(r);
    v.vui_non_projected_constraint_flag = flag(r);
    v.vui_aspect_ratio_info_present_flag = flag(r);
    if (v.vui_aspect_ratio_info_present_flag) {
        v.vui_aspect_ratio_constant_flag = flag(r);
        v.vui_aspect_ratio_idc = u(r, 8);
        if (v.vui_aspect_ratio_idc == 255) {
            v.vui_sar_width = u(r, 16);
            v.vui_sar_height = u(r, 16);
        }
    }
    v.vui_overscan_info_present_flag = flag(r);
    if (v.vui_overscan_info_present_flag) v.vui_overscan_appropriate_flag = flag(r);
    v.vui_colour_description_present_flag = flag(r);
    if (v.vui_colour_description_present_flag) {
        v.vui_colour_primaries = u(r, 8);
        v.vui_transfer_characteristics = u(r, 8);
        v.vui_matrix_coeffs = u(r, 8);
        v.vui_full_range_flag = flag(r);
    }
    v.vui_chroma_loc_info_present_flag = flag(r);
    if (v.vui_chroma_loc_info_present_flag) {
        if (v.vui_progressive_source_flag && !v.vui_interlaced_source_flag) {
            v.vui_chroma_sample_loc_type_frame = ue(r);
        } else {
            v.vui_chroma_sample_loc_type_top_field = ue(r);
            v.vui_chroma_sample_loc_type_bottom_field = ue(r);
        }
    }
    bs_reader_skip_alignment(r);
}

// Reads 8 x bytes flags and keeps the count of ones in the first flag's field.
void read_extra_bits(bs_reader_s& r, uint32_t bytes, uint32_t* first) {
    uint32_t ones = 0;
    for (uint32_t i = 0; i < 8 * bytes; ++i) ones += flag(r);
    first[0] = ones;
}

}  // namespace

void parse_sps(bs_reader_s& r, sps_t& s, vui_t& vui) {
    try {
        s.sps_seq_parameter_set_id = u(r, 4);
        s.sps_video_parameter_set_id = u(r, 4);
        s.sps_max_sublayers_minus1 = u(r, 3);
        check(s.sps_max_sublayers_minus1 <= 3);
        const uint32_t max_sub = s.sps_max_sublayers_minus1;
        s.sps_chroma_format_idc = u(r, 2);
        const uint32_t chroma = s.sps_chroma_format_idc;
        s.sps_log2_ctu_size_minus5 = u(r, 2);
        check(s.sps_log2_ctu_size_minus5 <= 2);
        s.sps_ptl_dpb_hrd_params_present_flag = flag(r);
        if (s.sps_ptl_dpb_hrd_params_present_flag) parse_profile_tier_level(r, s.ptl, true, max_sub);
        s.sps_gdr_enabled_flag = flag(r);
        s.sps_ref_pic_resampling_enabled_flag = flag(r);
        if (s.sps_ref_pic_resampling_enabled_flag) s.sps_res_change_in_clvs_allowed_flag = flag(r);
        s.sps_pic_width_max_in_luma_samples = ue(r);
        check(s.sps_pic_width_max_in_luma_samples >= 8 && s.sps_pic_width_max_in_luma_samples <= 32768);
        s.sps_pic_height_max_in_luma_samples = ue(r);
        check(s.sps_pic_height_max_in_luma_samples >= 8 && s.sps_pic_height_max_in_luma_samples <= 32768);
        s.sps_conformance_window_flag = flag(r);
        if (s.sps_conformance_window_flag)
            conformance_window(r, s.sps_pic_width_max_in_luma_samples, s.sps_pic_height_max_in_luma_samples,
                               s.sps_conf_win_left_offset, s.sps_conf_win_right_offset, s.sps_conf_win_top_offset,
                               s.sps_conf_win_bottom_offset);
        s.sps_subpic_info_present_flag = flag(r);
        if (s.sps_subpic_info_present_flag) {
            // Nothing after the unread layout can be trusted: the set stays unparsed.
            debug_print("Parser error: Subpic info is not supported.");
            throw range_error();
        }
        s.sps_bitdepth_minus8 = ue(r);
        check(s.sps_bitdepth_minus8 <= 2);
        s.sps_entropy_coding_sync_enabled_flag = flag(r);
        s.sps_entry_point_offsets_present_flag = flag(r);
        s.sps_log2_max_pic_order_cnt_lsb_minus4 = u(r, 4);
        check(s.sps_log2_max_pic_order_cnt_lsb_minus4 <= 12);
        s.sps_poc_msb_cycle_flag = flag(r);
        if (s.sps_poc_msb_cycle_flag) {
            s.sps_poc_msb_cycle_len_minus1 = ue(r);
            check(s.sps_poc_msb_cycle_len_minus1 <= 27 - s.sps_log2_max_pic_order_cnt_lsb_minus4);
        }
        s.sps_num_extra_ph_bytes = u(r, 2);
        check(s.sps_num_extra_ph_bytes <= 2);
        read_extra_bits(r, s.sps_num_extra_ph_bytes, s.sps_extra_ph_bit_present_flag);
        s.sps_num_extra_sh_bytes = u(r, 2);
        check(s.sps_num_extra_sh_bytes <= 2);
        read_extra_bits(r, s.sps_num_extra_sh_bytes, s.sps_extra_sh_bit_present_flag);
        // Extra header bits are kept only as counts, which could not be written back as read.
        check(s.sps_num_extra_ph_bytes == 0 && s.sps_num_extra_sh_bytes == 0);
        if (s.sps_ptl_dpb_hrd_params_present_flag) {
            s.sps_sublayer_dpb_params_flag = max_sub > 0 ? flag(r) : 0;
            for (uint32_t i = s.sps_sublayer_dpb_params_flag ? 0 : max_sub; i <= max_sub; ++i) {
                auto& d = s.dpb.sublayer[i];
                d.dpb_max_dec_pic_buffering_minus1 = ue(r);
                d.dpb_max_num_reorder_pics = ue(r);
                d.dpb_max_latency_increase_plus1 = ue(r);
            }
            if (!s.sps_sublayer_dpb_params_flag) {
                const auto top = s.dpb.sublayer[max_sub];
                for (uint32_t i = 0; i <= max_sub; ++i) {
                    s.dpb.sublayer[i].dpb_max_dec_pic_buffering_minus1 = top.dpb_max_dec_pic_buffering_minus1 & 0xFF;
                    s.dpb.sublayer[i].dpb_max_num_reorder_pics = top.dpb_max_num_reorder_pics & 0xFF;
                    s.dpb.sublayer[i].dpb_max_latency_increase_plus1 = top.dpb_max_latency_increase_plus1 & 0xFF;
                }
            }
        }
        s.sps_log2_min_luma_coding_block_size_minus2 = ue(r);
        check(s.sps_log2_min_luma_coding_block_size_minus2 <= s.sps_log2_ctu_size_minus5 + 3);
        s.sps_partition_constraints_override_enabled_flag = flag(r);
        s.sps_log2_diff_min_qt_min_cb_intra_slice_luma = ue(r);
        s.sps_max_mtt_hierarchy_depth_intra_slice_luma = ue(r);
        if (s.sps_max_mtt_hierarchy_depth_intra_slice_luma) {
            s.sps_log2_diff_max_bt_min_qt_intra_slice_luma = ue(r);
            s.sps_log2_diff_max_tt_min_qt_intra_slice_luma = ue(r);
        }
        if (chroma != 0) s.sps_qtbtt_dual_tree_intra_flag = flag(r);
        if (s.sps_qtbtt_dual_tree_intra_flag) {
            s.sps_log2_diff_min_qt_min_cb_intra_slice_chroma = ue(r);
            s.sps_max_mtt_hierarchy_depth_intra_slice_chroma = ue(r);
            if (s.sps_max_mtt_hierarchy_depth_intra_slice_chroma) {
                s.sps_log2_diff_max_bt_min_qt_intra_slice_chroma = ue(r);
                s.sps_log2_diff_max_tt_min_qt_intra_slice_chroma = ue(r);
            }
        }
        s.sps_log2_diff_min_qt_min_cb_inter_slice = ue(r);
        s.sps_max_mtt_hierarchy_depth_inter_slice = ue(r);
        if (s.sps_max_mtt_hierarchy_depth_inter_slice) {
            s.sps_log2_diff_max_bt_min_qt_inter_slice = ue(r);
            s.sps_log2_diff_max_tt_min_qt_inter_slice = ue(r);
        }
        s.sps_max_luma_transform_size_64_flag = s.sps_log2_ctu_size_minus5 > 0 ? flag(r) : 0;
        s.sps_transform_skip_enabled_flag = flag(r);
        if (s.sps_transform_skip_enabled_flag) {
            s.sps_log2_transform_skip_max_size_minus2 = ue(r);
            check(s.sps_log2_transform_skip_max_size_minus2 <= 3);
            s.sps_bdpcm_enabled_flag = flag(r);
        }
        s.sps_mts_enabled_flag = flag(r);
        if (s.sps_mts_enabled_flag) {
            s.sps_explicit_mts_intra_enabled_flag = flag(r);
            s.sps_explicit_mts_inter_enabled_flag = flag(r);
        }
        s.sps_lfnst_enabled_flag = flag(r);
        if (chroma != 0) {
            s.sps_joint_cbcr_enabled_flag = flag(r);
            s.sps_same_qp_table_for_chroma_flag = flag(r);
            const int tables = s.sps_same_qp_table_for_chroma_flag ? 1 : s.sps_joint_cbcr_enabled_flag ? 3 : 2;
            for (int i = 0; i < tables; ++i) {
                s.sps_qp_table_start_minus26[i] = se(r);
                check(s.sps_qp_table_start_minus26[i] >= -26 - 6 * int32_t(s.sps_bitdepth_minus8) &&
                      s.sps_qp_table_start_minus26[i] <= 36);
                s.sps_num_points_in_qp_table_minus1[i] = ue(r);
                check(int64_t(s.sps_num_points_in_qp_table_minus1[i]) <= 88 - s.sps_qp_table_start_minus26[i]);
                check(s.sps_num_points_in_qp_table_minus1[i] < 64);
                for (uint32_t j = 0; j <= s.sps_num_points_in_qp_table_minus1[i]; ++j) {
                    s.sps_delta_qp_in_val_minus1[i][j] = ue(r) & 0xFF;
                    s.sps_delta_qp_diff_val[i][j] = ue(r);
                }
            }
        }
        s.sps_sao_enabled_flag = flag(r);
        s.sps_alf_enabled_flag = flag(r);
        s.sps_ccalf_enabled_flag = (s.sps_alf_enabled_flag && chroma != 0) ? flag(r) : 0;
        s.sps_lmcs_enabled_flag = flag(r);
        s.sps_weighted_pred_flag = flag(r);
        s.sps_weighted_bipred_flag = flag(r);
        s.sps_long_term_ref_pics_flag = flag(r);
        s.sps_inter_layer_prediction_enabled_flag = s.sps_video_parameter_set_id != 0 ? flag(r) : 0;
        s.sps_idr_rpl_present_flag = flag(r);
        s.sps_rpl1_same_as_rpl0_flag = flag(r);
        for (int i = 0; i < (s.sps_rpl1_same_as_rpl0_flag ? 1 : 2); ++i) {
            s.sps_num_ref_pic_lists[i] = ue(r);
            check(s.sps_num_ref_pic_lists[i] <= 64);
            for (uint32_t j = 0; j < s.sps_num_ref_pic_lists[i]; ++j) parse_ref_pic_list_struct(r, s.rpl[j], s, i, j);
        }
        if (s.sps_rpl1_same_as_rpl0_flag) {
            // List 1 repeats list 0: the slice header reads its presence conditions from list 1's count.
            s.sps_num_ref_pic_lists[1] = s.sps_num_ref_pic_lists[0];
            for (uint32_t j = 0; j < s.sps_num_ref_pic_lists[0]; ++j) {
                rpl_struct_t& x = s.rpl[j];
                x.num_ref_entries[1] = x.num_ref_entries[0];
                x.ltrp_in_header_flag[1] = x.ltrp_in_header_flag[0];
                std::memcpy(x.entries[1], x.entries[0], sizeof x.entries[0]);
            }
        }
        s.sps_ref_wraparound_enabled_flag = flag(r);
        s.sps_temporal_mvp_enabled_flag = flag(r);
        s.sps_sbtmvp_enabled_flag = s.sps_temporal_mvp_enabled_flag ? flag(r) : 0;
        s.sps_amvr_enabled_flag = flag(r);
        s.sps_bdof_enabled_flag = flag(r);
        s.sps_bdof_control_present_in_ph_flag = s.sps_bdof_enabled_flag ? flag(r) : 0;
        s.sps_smvd_enabled_flag = flag(r);
        s.sps_dmvr_enabled_flag = flag(r);
        s.sps_dmvr_control_present_in_ph_flag = s.sps_dmvr_enabled_flag ? flag(r) : 0;
        s.sps_mmvd_enabled_flag = flag(r);
        s.sps_mmvd_fullpel_only_enabled_flag = s.sps_mmvd_enabled_flag ? flag(r) : 0;
        s.sps_six_minus_max_num_merge_cand = ue(r);
        check(s.sps_six_minus_max_num_merge_cand <= 5);
        s.sps_sbt_enabled_flag = flag(r);
        s.sps_affine_enabled_flag = flag(r);
        if (s.sps_affine_enabled_flag) {
            s.sps_five_minus_max_num_subblock_merge_cand = ue(r);
            check(s.sps_five_minus_max_num_subblock_merge_cand <= 5 - s.sps_sbtmvp_enabled_flag);
            s.sps_6param_affine_enabled_flag = flag(r);
            s.sps_affine_amvr_enabled_flag = s.sps_amvr_enabled_flag ? flag(r) : 0;
            s.sps_affine_prof_enabled_flag = flag(r);
            s.sps_prof_control_present_in_ph_flag = s.sps_affine_prof_enabled_flag ? flag(r) : 0;
        } else {
            s.sps_6param_affine_enabled_flag = s.sps_affine_amvr_enabled_flag = 0;
            s.sps_affine_prof_enabled_flag = s.sps_prof_control_present_in_ph_flag = 0;
        }
        s.sps_bcw_enabled_flag = flag(r);
        s.sps_ciip_enabled_flag = flag(r);
        const uint32_t max_merge = 6 - s.sps_six_minus_max_num_merge_cand;
        s.sps_gpm_enabled_flag = max_merge >= 2 ? flag(r) : 0;
        if (s.sps_gpm_enabled_flag && max_merge >= 3) {
            s.sps_max_num_merge_cand_minus_max_num_gpm_cand = ue(r);
            check(s.sps_max_num_merge_cand_minus_max_num_gpm_cand <= max_merge - 2);
        } else {
            s.sps_max_num_merge_cand_minus_max_num_gpm_cand = 0;
        }
        s.sps_log2_parallel_merge_level_minus2 = ue(r);
        check(s.sps_log2_parallel_merge_level_minus2 <= s.sps_log2_ctu_size_minus5 + 3);
        s.sps_isp_enabled_flag = flag(r);
        s.sps_mrl_enabled_flag = flag(r);
        s.sps_mip_enabled_flag = flag(r);
        if (chroma != 0) s.sps_cclm_enabled_flag = flag(r);
        if (chroma == 1) {
            s.sps_chroma_horizontal_collocated_flag = flag(r);
            s.sps_chroma_vertical_collocated_flag = flag(r);
        } else {
            s.sps_chroma_horizontal_collocated_flag = s.sps_chroma_vertical_collocated_flag = 1;
        }
        s.sps_palette_enabled_flag = flag(r);
        s.sps_act_enabled_flag = (chroma == 3 && !s.sps_max_luma_transform_size_64_flag) ? flag(r) : 0;
        if (s.sps_transform_skip_enabled_flag || s.sps_palette_enabled_flag) {
            s.sps_min_qp_prime_ts = ue(r);
            check(s.sps_min_qp_prime_ts <= 8);
        }
        s.sps_ibc_enabled_flag = flag(r);
        if (s.sps_ibc_enabled_flag) {
            s.sps_six_minus_max_num_ibc_merge_cand = ue(r);
            check(s.sps_six_minus_max_num_ibc_merge_cand <= 5);
        } else {
            s.sps_six_minus_max_num_ibc_merge_cand = 0;
        }
        s.sps_ladf_enabled_flag = flag(r);
        if (s.sps_ladf_enabled_flag) {
            s.sps_num_ladf_intervals_minus2 = u(r, 2);
            s.sps_ladf_lowest_interval_qp_offset = se(r);
            check(s.sps_ladf_lowest_interval_qp_offset >= -63 && s.sps_ladf_lowest_interval_qp_offset <= 63);
            const int64_t limit = (int64_t(1) << (s.sps_bitdepth_minus8 + 8)) - 3;
            for (uint32_t i = 0; i < s.sps_num_ladf_intervals_minus2 + 1; ++i) {
                s.sps_ladf_qp_offset[i] = se(r);
                check(s.sps_ladf_qp_offset[i] >= -63 && s.sps_ladf_qp_offset[i] <= 63);
                s.sps_ladf_delta_threshold_minus1[i] = ue(r);
                check(int64_t(s.sps_ladf_delta_threshold_minus1[i]) <= limit);
            }
        }
        s.sps_explicit_scaling_list_enabled_flag = flag(r);
        s.sps_scaling_matrix_for_lfnst_disabled_flag =
            (s.sps_lfnst_enabled_flag && s.sps_explicit_scaling_list_enabled_flag) ? flag(r) : 0;
        if (s.sps_act_enabled_flag && s.sps_explicit_scaling_list_enabled_flag) {
            s.sps_scaling_matrix_for_alternative_colour_space_disabled_flag = flag(r);
            if (s.sps_scaling_matrix_for_alternative_colour_space_disabled_flag)
                s.sps_scaling_matrix_designated_colour_space_flag = flag(r);
        } else {
            s.sps_scaling_matrix_for_alternative_colour_space_disabled_flag = 0;
        }
        s.sps_dep_quant_enabled_flag = flag(r);
        s.sps_sign_data_hiding_enabled_flag = flag(r);
        s.sps_virtual_boundaries_enabled_flag = flag(r);
        if (s.sps_virtual_boundaries_enabled_flag) {
            s.sps_virtual_boundaries_present_flag = flag(r);
            if (s.sps_virtual_boundaries_present_flag) {
                s.sps_num_ver_virtual_boundaries = ue(r);
                check(s.sps_num_ver_virtual_boundaries <= 3);
                for (uint32_t i = 0; i < s.sps_num_ver_virtual_boundaries; ++i) {
                    s.sps_virtual_boundary_pos_x_minus1[i] = ue(r);
                    check(s.sps_virtual_boundary_pos_x_minus1[i] <= (s.sps_pic_width_max_in_luma_samples + 7) / 8 - 2);
                }
                s.sps_num_hor_virtual_boundaries = ue(r);
                check(s.sps_num_hor_virtual_boundaries <= 3);
                for (uint32_t i = 0; i < s.sps_num_hor_virtual_boundaries; ++i) {
                    s.sps_virtual_boundary_pos_y_minus1[i] = ue(r);
                    check(s.sps_virtual_boundary_pos_y_minus1[i] <= (s.sps_pic_height_max_in_luma_samples + 7) / 8 - 2);
                }
            }
        }
        if (s.sps_ptl_dpb_hrd_params_present_flag) {
            s.sps_timing_hrd_params_present_flag = flag(r);
            if (s.sps_timing_hrd_params_present_flag) {
                parse_general_timing_hrd(r, s.general_hrd);
                s.sps_sublayer_cpb_params_present_flag = max_sub > 0 ? flag(r) : 0;
                const uint32_t first = s.sps_sublayer_cpb_params_present_flag ? 0 : max_sub;
                parse_ols_timing_hrd(r, s.general_hrd, s.ols_hrd, first, max_sub + 1);
            }
        }
        s.sps_field_seq_flag = flag(r);
        s.sps_vui_parameters_present_flag = flag(r);
        if (s.sps_vui_parameters_present_flag) {
            s.sps_vui_payload_size_minus1 = ue(r);
            check(s.sps_vui_payload_size_minus1 <= 1023);
            bs_reader_byte_align(r);
            parse_vui(r, vui);
        }
        s.sps_extension_flag = flag(r);
        if (s.sps_extension_flag)
            while (bs_reader_more_rbsp_data(r) && !bs_reader_past_end(r)) (void)flag(r);
        bs_reader_skip_alignment(r);
        s.parsed = 1;
    } catch (const range_error&) {
    }
}

}  // namespace parset_parser
