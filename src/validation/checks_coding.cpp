// CU sizes and coding tools of one layer: every finding is corrected and reported, none refuses.
#include <algorithm>

#include "validation/profile_main.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

int32_t profile_main_c::check_cu_sizes(settings_t& s, layer_settings_t* l) {
    const int32_t top = std::min(l->log2_ctu_size, 6);
    int32_t sum = fit(setting_range::dual_tree, l->dual_tree);
    sum += fit(122, "log2_min_cu_size", l->log2_min_cu_size, 2, top);
    if (l->log2_max_cu_size == SETTING_AUTO) l->log2_max_cu_size = l->log2_ctu_size;
    sum += fit(123, "log2_max_cu_size", l->log2_max_cu_size, l->log2_min_cu_size, l->log2_ctu_size);
    clamp_split_sizes(s, l);
    l->log2_min_chroma_qt_size = std::clamp(l->log2_min_chroma_qt_size, l->log2_min_cu_size, top);
    sum += fit(130, "mtt_depth", l->mtt_depth, 0, std::min(2 * (l->log2_ctu_size - l->log2_min_cu_size), 4));
    return sum;
}

int32_t profile_main_c::clamp_split_sizes(settings_t&, layer_settings_t* l) {
    const int32_t lo = l->log2_min_cu_size;
    auto clamp = [lo](int32_t& v, int32_t hi) { v = v < lo ? lo : std::min(v, hi); };
    clamp(l->log2_max_bt_intra_size, std::min(l->log2_ctu_size, 6));
    clamp(l->log2_max_bt_inter_size, std::min(l->log2_ctu_size, 7));
    clamp(l->log2_max_tt_intra_size, std::min(l->log2_ctu_size, 6));
    clamp(l->log2_max_tt_inter_size, std::min(l->log2_ctu_size, 6));
    clamp(l->log2_max_intra_size, 6);
    return 0;
}

int32_t profile_main_c::check_coding_tools(settings_t& s, layer_settings_t* l) {
    const char* dq_on = "'dependent_quantization' is enabled";
    const bool dependent_layers =
        s.multilayer_coding == DEPENDENT_MULTILAYER_CODING || s.multilayer_coding == SCALABLE_MULTILAYER_CODING;
    int32_t sum = 0;
    sum += fit(setting_range::rdo_quantization, l->rdo_quantization);
    sum += fit(setting_range::sign_data_hiding, l->sign_data_hiding);
    sum += fit(setting_range::dependent_quantization, l->dependent_quantization);
    if (l->dependent_quantization) {
        sum += require(214, "rdo_quantization", l->rdo_quantization, 0, dq_on);
        sum += require(213, "sign_data_hiding", l->sign_data_hiding, 0, dq_on);
    }
    sum += fit(setting_range::bdpcm_intra, l->bdpcm_intra);
    if (l->dependent_quantization) sum += require(141, "intra_bdpcm", l->bdpcm_intra, 0, dq_on);
    sum += fit(setting_range::chroma_intra_mode_search, l->chroma_intra_mode_search);
    sum += fit(setting_range::cclm, l->cclm);
    sum += fit(setting_range::motion_search_precision, l->motion_search_precision);
    sum += fit(setting_range::motion_search_pattern, l->motion_search_pattern);
    sum += fit(setting_range::out_of_pic_mvs, l->out_of_pic_mvs);
    // The stream carries one to six merge candidates (sps_six_minus_max_num_merge_cand is at most 5).
    sum += fit(setting_range::max_num_merge_cand, l->max_num_merge_cand);
    sum += fit(setting_range::amvr_search, l->amvr_search);
    sum += fit(setting_range::temporal_mv_prediction, l->temporal_mv_prediction);
    if (dependent_layers)
        sum += require(156, "temporal_mv_prediction", l->temporal_mv_prediction, 0,
                       "'DEPENDENT_MULTILAYER_CODING' is enabled");
    sum += fit(setting_range::rpr, l->rpr);
    if (dependent_layers && l->layer_index != 0)
        sum += require(158, "rpr", l->rpr, 1, "'SCALABLE_MULTILAYER_CODING' is enabled");
    sum += fit(setting_range::dmvr, l->dmvr);
    if (l->rpr) sum += require(157, "dmvr", l->dmvr, 0, "'rpr' is enabled");

    sum += fit(setting_range::deblocking_filter, l->deblocking_filter);
    const struct {
        const setting_range_t& range;
        int32_t layer_settings_t::*word;
    } fixed_zero[] = {
        {setting_range::luma_beta_offset, &layer_settings_t::luma_beta_offset},
        {setting_range::luma_tc_offset, &layer_settings_t::luma_tc_offset},
        {setting_range::cb_beta_offset, &layer_settings_t::cb_beta_offset},
        {setting_range::cb_tc_offset, &layer_settings_t::cb_tc_offset},
        {setting_range::cr_beta_offset, &layer_settings_t::cr_beta_offset},
        {setting_range::cr_tc_offset, &layer_settings_t::cr_tc_offset},
        {setting_range::adaptive_deblocking, &layer_settings_t::adaptive_deblocking},
    };
    for (const auto& f : fixed_zero) sum += fit(f.range, l->*f.word);
    sum += fit(setting_range::sao_filter_luma, l->sao_filter_luma);
    sum += fit(setting_range::sao_filter_chroma, l->sao_filter_chroma);
    sum += fit(setting_range::sao_on_ref_b_pics, l->sao_on_ref_b_pics);
    sum += fit(setting_range::alf_filter, l->alf_filter);
    sum += fit(setting_range::ccalf_filter, l->ccalf_filter);

    const struct {
        const setting_range_t& range;
        int32_t layer_settings_t::*word;
    } speed_ups[] = {
        {setting_range::extra_full_rd_intra_cands, &layer_settings_t::extra_full_rd_intra_cands},
        {setting_range::skip_intra, &layer_settings_t::skip_intra},
        {setting_range::skip_split, &layer_settings_t::skip_split},
        {setting_range::fast_early_split_stop, &layer_settings_t::fast_early_split_stop},
        {setting_range::fast_skip_mvd_shift_threshold, &layer_settings_t::fast_skip_mvd_shift_threshold},
        {setting_range::get_inq_mv_cands, &layer_settings_t::get_inq_mv_cands},
        {setting_range::get_inq_intra_cands, &layer_settings_t::get_inq_intra_cands},
        {setting_range::single_full_rd_intra_cand, &layer_settings_t::single_full_rd_intra_cand},
        {setting_range::fast_early_split_stop_accuracy, &layer_settings_t::fast_early_split_stop_accuracy},
        {setting_range::fast_intra_pdpc, &layer_settings_t::fast_intra_pdpc},
        {setting_range::fast_intra_search_1, &layer_settings_t::fast_intra_search_1},
        {setting_range::fast_intra_search_2, &layer_settings_t::fast_intra_search_2},
        {setting_range::fast_merge, &layer_settings_t::fast_merge},
        {setting_range::fast_dmvr, &layer_settings_t::fast_dmvr},
        {setting_range::inter_rdo_cand, &layer_settings_t::inter_rdo_cand},
        {setting_range::fast_intra_pruning_on_pb_for_qt, &layer_settings_t::fast_intra_pruning_on_pb_for_qt},
        {setting_range::fast_intra_pruning_on_pb_for_bt_tt, &layer_settings_t::fast_intra_pruning_on_pb_for_bt_tt},
        {setting_range::fast_mvd_pruning_for_bt_tt, &layer_settings_t::fast_mvd_pruning_for_bt_tt},
        {setting_range::skip_mtt_by_min_qt_depth, &layer_settings_t::skip_mtt_by_min_qt_depth},
    };
    for (const auto& f : speed_ups) sum += fit(f.range, l->*f.word);
    sum += one_of(234, "fast_type_decision", l->fast_type_decision, {0, 2, 3}, 0);
    return sum;
}

}  // namespace __lib_enc_vvc_validation__
