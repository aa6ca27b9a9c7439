// CU sizes and coding tools of one layer: every finding is corrected and reported, none refuses.
#include <algorithm>

#include "validation/profile_main.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

int32_t profile_main_c::check_cu_sizes(settings_t& s, layer_settings_t* l) {
    const int32_t top = std::min(l->log2_ctu_size, 6);
    int32_t sum = fit(120, "dual_tree", l->dual_tree, 0, 1);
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
    sum += fit(214, "rdo_quantization", l->rdo_quantization, 0, 1);
    sum += fit(213, "sign_data_hiding", l->sign_data_hiding, 0, 1);
    sum += fit(215, "dep_quant", l->dependent_quantization, 0, 1);
    if (l->dependent_quantization) {
        sum += require(214, "rdo_quantization", l->rdo_quantization, 0, dq_on);
        sum += require(213, "sign_data_hiding", l->sign_data_hiding, 0, dq_on);
    }
    sum += fit(141, "intra_bdpcm", l->bdpcm_intra, 0, 1);
    if (l->dependent_quantization) sum += require(141, "intra_bdpcm", l->bdpcm_intra, 0, dq_on);
    sum += fit(140, "chroma_mode_search", l->chroma_intra_mode_search, 0, 1);
    sum += fit(142, "cclm", l->cclm, 0, 1);
    sum += fit(150, "motion_search_precision", l->motion_search_precision, 0, 6);
    sum += fit(152, "motion_search_pattern", l->motion_search_pattern, 0, 3);
    sum += fit(153, "out_of_pic_mvs", l->out_of_pic_mvs, 0, 1);
    // The stream carries one to six merge candidates (sps_six_minus_max_num_merge_cand is at most 5).
    sum += fit(154, "max_num_merge_cand", l->max_num_merge_cand, 1, 6);
    sum += fit(155, "amvr_search", l->amvr_search, 0, 1);
    sum += fit(156, "temporal_mv_prediction", l->temporal_mv_prediction, 0, 1);
    if (dependent_layers)
        sum += require(156, "temporal_mv_prediction", l->temporal_mv_prediction, 0,
                       "'DEPENDENT_MULTILAYER_CODING' is enabled");
    sum += fit(158, "rpr", l->rpr, 0, 1);
    if (dependent_layers && l->layer_index != 0)
        sum += require(158, "rpr", l->rpr, 1, "'SCALABLE_MULTILAYER_CODING' is enabled");
    sum += fit(157, "dmvr", l->dmvr, 0, 1);
    if (l->rpr) sum += require(157, "dmvr", l->dmvr, 0, "'rpr' is enabled");

    sum += fit(200, "deblocking_filter", l->deblocking_filter, 0, 1);
    const struct {
        int32_t code;
        const char* key;
        int32_t layer_settings_t::*word;
    } fixed_zero[] = {
        {201, "luma_beta_offset", &layer_settings_t::luma_beta_offset},
        {202, "luma_tc_offset", &layer_settings_t::luma_tc_offset},
        {203, "cb_beta_offset", &layer_settings_t::cb_beta_offset},
        {204, "cb_tc_offset", &layer_settings_t::cb_tc_offset},
        {205, "cr_beta_offset", &layer_settings_t::cr_beta_offset},
        {206, "cr_tc_offset", &layer_settings_t::cr_tc_offset},
        {207, "adaptive_deblocking", &layer_settings_t::adaptive_deblocking},
    };
    for (const auto& f : fixed_zero) sum += fit(f.code, f.key, l->*f.word, 0, 0);
    sum += fit(208, "sao_filter_luma", l->sao_filter_luma, 0, 1);
    sum += fit(209, "sao_filter_chroma", l->sao_filter_chroma, 0, 1);
    sum += fit(210, "sao_on_ref_b_pics", l->sao_on_ref_b_pics, 0, 1);
    sum += fit(211, "alf_filter", l->alf_filter, 0, 1);
    sum += fit(212, "ccalf_filter", l->ccalf_filter, 0, 0);

    const struct {
        int32_t code;
        const char* key;
        int32_t layer_settings_t::*word;
        int32_t hi;
    } speed_ups[] = {
        {220, "extra_full_rd_intra_cands", &layer_settings_t::extra_full_rd_intra_cands, 5},
        {221, "skip_intra", &layer_settings_t::skip_intra, 4},
        {222, "skip_split", &layer_settings_t::skip_split, 4},
        {223, "fast_early_split_stop", &layer_settings_t::fast_early_split_stop, 4},
        {235, "fast_skip_mvd_shift_threshold", &layer_settings_t::fast_skip_mvd_shift_threshold, 4},
        {236, "get_inq_mv_cands", &layer_settings_t::get_inq_mv_cands, 1},
        {237, "get_inq_intra_cands", &layer_settings_t::get_inq_intra_cands, 1},
        {238, "single_full_rd_intra_cand", &layer_settings_t::single_full_rd_intra_cand, 1},
        {223, "fast_early_split_stop_accuracy", &layer_settings_t::fast_early_split_stop_accuracy, 3},
        {224, "fast_intra_pdpc", &layer_settings_t::fast_intra_pdpc, 2},
        {225, "use_linear_filter_for_rmd", &layer_settings_t::fast_intra_search_1, 1},
        {226, "use_3stage_search_for_rmd", &layer_settings_t::fast_intra_search_2, 1},
        {227, "fast_merge", &layer_settings_t::fast_merge, 1},
        {228, "fast_dmvr", &layer_settings_t::fast_dmvr, 2},
        {229, "inter_rdo_cand", &layer_settings_t::inter_rdo_cand, 3},
        {230, "fast_intra_pruning_on_pb_for_qt", &layer_settings_t::fast_intra_pruning_on_pb_for_qt, 3},
        {231, "fast_intra_pruning_on_pb_for_bt_tt", &layer_settings_t::fast_intra_pruning_on_pb_for_bt_tt, 1},
        {232, "fast_mvd_pruning_for_bt_tt", &layer_settings_t::fast_mvd_pruning_for_bt_tt, 1},
        {233, "skip_mtt_by_min_qt_depth", &layer_settings_t::skip_mtt_by_min_qt_depth, 4},
    };
    for (const auto& f : speed_ups) sum += fit(f.code, f.key, l->*f.word, 0, f.hi);
    sum += one_of(234, "fast_type_decision", l->fast_type_decision, {0, 2, 3}, 0);
    return sum;
}

}  // namespace __lib_enc_vvc_validation__
