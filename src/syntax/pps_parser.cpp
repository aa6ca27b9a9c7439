// The PPS reader.
#include "syntax/parset_parser.h"
#include "syntax/parset_read.h"

namespace parset_parser {

using namespace __lib_enc_vvc_common__;
using namespace read;

void parse_pps(bs_reader_s& r, pps_t& p, const sps_t*) {
    try {
        p.pps_pic_parameter_set_id = u(r, 6);
        p.pps_seq_parameter_set_id = u(r, 4);
        p.pps_mixed_nalu_types_in_pic_flag = flag(r);
        p.pps_pic_width_in_luma_samples = ue(r);
        check(p.pps_pic_width_in_luma_samples <= 32768);
        p.pps_pic_height_in_luma_samples = ue(r);
        check(p.pps_pic_height_in_luma_samples <= 32768);
        p.pps_conformance_window_flag = flag(r);
        if (p.pps_conformance_window_flag)
            conformance_window(r, p.pps_pic_width_in_luma_samples, p.pps_pic_height_in_luma_samples,
                               p.pps_conf_win_left_offset, p.pps_conf_win_right_offset, p.pps_conf_win_top_offset,
                               p.pps_conf_win_bottom_offset);
        p.pps_scaling_window_explicit_signalling_flag = flag(r);
        if (p.pps_scaling_window_explicit_signalling_flag) {
            p.pps_scaling_win_left_offset = se(r);
            p.pps_scaling_win_right_offset = se(r);
            p.pps_scaling_win_top_offset = se(r);
            p.pps_scaling_win_bottom_offset = se(r);
        }
        p.pps_output_flag_present_flag = flag(r);
        p.pps_no_pic_partition_flag = flag(r);
        p.pps_subpic_id_mapping_present_flag = flag(r);
        if (p.pps_subpic_id_mapping_present_flag) {
            if (!p.pps_no_pic_partition_flag) p.pps_num_subpics_minus1 = ue(r);
            check(p.pps_num_subpics_minus1 < 64);
            p.pps_subpic_id_len_minus1 = ue(r);
            check(p.pps_subpic_id_len_minus1 <= 31);
            for (uint32_t i = 0; i <= p.pps_num_subpics_minus1; ++i)
                p.pps_subpic_id[i] = u(r, int(p.pps_subpic_id_len_minus1) + 1);
        }
        p.pps_rect_slice_flag = 1;
        p.pps_single_slice_per_subpic_flag = 1;
        p.pps_num_slices_in_pic_minus1 = 0;
        p.pps_slice_width_in_tiles_minus1[0] = p.pps_slice_height_in_tiles_minus1[0] = 0;
        p.pps_num_exp_slices_in_tile[0] = p.pps_exp_slice_height_in_ctus_minus1[0] = 0;
        p.pps_tile_idx_delta_val[0] = 0;
        if (!p.pps_no_pic_partition_flag) {
            p.pps_log2_ctu_size_minus5 = u(r, 2);
            check(p.pps_log2_ctu_size_minus5 <= 2);
            p.pps_num_exp_tile_columns_minus1 = ue(r);
            check(p.pps_num_exp_tile_columns_minus1 <= 3);
            p.pps_num_exp_tile_rows_minus1 = ue(r);
            check(p.pps_num_exp_tile_rows_minus1 <= 3);
            const uint32_t ctb = 1u << (p.pps_log2_ctu_size_minus5 + 5);
            const int64_t cols = (int64_t(p.pps_pic_width_in_luma_samples) + ctb - 1) / ctb;
            const int64_t rows = (int64_t(p.pps_pic_height_in_luma_samples) + ctb - 1) / ctb;
            int64_t left = cols;
            for (uint32_t i = 0; i <= p.pps_num_exp_tile_columns_minus1; ++i) {
                p.pps_tile_column_width_minus1[i] = ue(r);
                check(int64_t(p.pps_tile_column_width_minus1[i]) <= left - 1);
                left -= int64_t(p.pps_tile_column_width_minus1[i]) + 1;
            }
            int64_t up = rows;
            for (uint32_t i = 0; i <= p.pps_num_exp_tile_rows_minus1; ++i) {
                p.pps_tile_row_height_minus1[i] = ue(r);
                check(int64_t(p.pps_tile_row_height_minus1[i]) <= up - 1);
                up -= int64_t(p.pps_tile_row_height_minus1[i]) + 1;
            }
            const bool one_tile = p.pps_num_exp_tile_columns_minus1 == 0 && p.pps_num_exp_tile_rows_minus1 == 0 &&
                                  int64_t(p.pps_tile_column_width_minus1[0]) + 1 >= cols &&
                                  int64_t(p.pps_tile_row_height_minus1[0]) + 1 >= rows;
            if (one_tile) {
                p.pps_loop_filter_across_tiles_enabled_flag = 0;
                p.pps_rect_slice_flag = 1;
            } else {
                p.pps_loop_filter_across_tiles_enabled_flag = flag(r);
                p.pps_rect_slice_flag = flag(r);
            }
            p.pps_single_slice_per_subpic_flag = p.pps_rect_slice_flag ? flag(r) : 0;
            if (p.pps_rect_slice_flag && !p.pps_single_slice_per_subpic_flag) {
                p.pps_num_slices_in_pic_minus1 = ue(r);
                // The slice layout that follows is not read: a set with more than one slice ends here, unparsed,
                // rather than being read on from the wrong place.
                check(p.pps_num_slices_in_pic_minus1 == 0);
            }
            if (!p.pps_rect_slice_flag || p.pps_single_slice_per_subpic_flag || p.pps_num_slices_in_pic_minus1 > 0)
                p.pps_loop_filter_across_slices_enabled_flag = flag(r);
        }
        p.pps_cabac_init_present_flag = flag(r);
        for (int i = 0; i < 2; ++i) {
            p.pps_num_ref_idx_default_active_minus1[i] = ue(r);
            check(p.pps_num_ref_idx_default_active_minus1[i] <= 14);
        }
        p.pps_rpl1_idx_present_flag = flag(r);
        p.pps_weighted_pred_flag = flag(r);
        p.pps_weighted_bipred_flag = flag(r);
        p.pps_ref_wraparound_enabled_flag = flag(r);
        if (p.pps_ref_wraparound_enabled_flag) p.pps_pic_width_minus_wraparound_offset = ue(r);
        p.pps_init_qp_minus26 = se(r);
        p.pps_cu_qp_delta_enabled_flag = flag(r);
        p.pps_chroma_tool_offsets_present_flag = flag(r);
        p.pps_joint_cbcr_qp_offset_value = 0;
        if (p.pps_chroma_tool_offsets_present_flag) {
            p.pps_cb_qp_offset = se(r);
            p.pps_cr_qp_offset = se(r);
            p.pps_joint_cbcr_qp_offset_present_flag = flag(r);
            if (p.pps_joint_cbcr_qp_offset_present_flag) p.pps_joint_cbcr_qp_offset_value = se(r);
            p.pps_slice_chroma_qp_offsets_present_flag = flag(r);
            p.pps_cu_chroma_qp_offset_list_enabled_flag = flag(r);
            if (p.pps_cu_chroma_qp_offset_list_enabled_flag) {
                p.pps_chroma_qp_offset_list_len_minus1 = ue(r);
                check(p.pps_chroma_qp_offset_list_len_minus1 <= 5);
                for (uint32_t i = 0; i <= p.pps_chroma_qp_offset_list_len_minus1; ++i) {
                    p.pps_cb_qp_offset_list[i] = se(r);
                    p.pps_cr_qp_offset_list[i] = se(r);
                    if (p.pps_joint_cbcr_qp_offset_present_flag) p.pps_joint_cbcr_qp_offset_list[i] = se(r);
                }
            }
        }
        p.pps_deblocking_filter_control_present_flag = flag(r);
        if (p.pps_deblocking_filter_control_present_flag) {
            p.pps_deblocking_filter_override_enabled_flag = flag(r);
            p.pps_deblocking_filter_disabled_flag = flag(r);
            p.pps_dbf_info_in_ph_flag =
                (!p.pps_no_pic_partition_flag && p.pps_deblocking_filter_override_enabled_flag) ? flag(r) : 0;
            if (!p.pps_deblocking_filter_disabled_flag) {
                auto offset = [&](int32_t& f) {
                    f = se(r);
                    check(f >= -12 && f <= 12);
                };
                offset(p.pps_luma_beta_offset_div2);
                offset(p.pps_luma_tc_offset_div2);
                if (p.pps_chroma_tool_offsets_present_flag) {
                    offset(p.pps_cb_beta_offset_div2);
                    offset(p.pps_cb_tc_offset_div2);
                    offset(p.pps_cr_beta_offset_div2);
                    offset(p.pps_cr_tc_offset_div2);
                } else {
                    p.pps_cb_beta_offset_div2 = p.pps_cr_beta_offset_div2 = p.pps_luma_beta_offset_div2;
                    p.pps_cb_tc_offset_div2 = p.pps_cr_tc_offset_div2 = p.pps_luma_tc_offset_div2;
                }
            }
        }
        if (!p.pps_no_pic_partition_flag) {
            p.pps_rpl_info_in_ph_flag = flag(r);
            p.pps_sao_info_in_ph_flag = flag(r);
            p.pps_alf_info_in_ph_flag = flag(r);
            p.pps_wp_info_in_ph_flag =
                ((p.pps_weighted_pred_flag || p.pps_weighted_bipred_flag) && p.pps_rpl_info_in_ph_flag) ? flag(r) : 0;
            p.pps_qp_delta_info_in_ph_flag = flag(r);
        }
        p.pps_picture_header_extension_present_flag = flag(r);
        p.pps_slice_header_extension_present_flag = flag(r);
        p.pps_extension_flag = flag(r);
        if (p.pps_extension_flag)
            while (bs_reader_more_rbsp_data(r) && !bs_reader_past_end(r)) (void)flag(r);
        bs_reader_skip_alignment(r);
        p.parsed = 1;
    } catch (const range_error&) {
    }
}

}  // namespace parset_parser
