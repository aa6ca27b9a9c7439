// General keys of one layer's check: multi-layer mode, threads and CPU, VUI signal, source buffering, pre-filters,
// adaptive quantisation, the GOP shape and the input queue's tuning keys.
#include <algorithm>

#include "validation/profile_main.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

namespace {

// A finding of the colour and HDR checks is fatal even though the value has been reset.
int32_t fatal_findings(int32_t r) { return r < 0 ? r : r > 0 ? VALIDATION_REFUSED : 0; }

}  // namespace

// Adds up the adjustments made to one layer's general keys and returns early with
// VALIDATION_REFUSED where no adjustment is offered. Later tests read values that earlier ones
// have corrected, so the order matters.
int32_t profile_main_c::check_layers_threads_cpu(settings_t& s, layer_settings_t* l) {
    int32_t sum = fit(setting_range::multilayer_coding, s.multilayer_coding);
    // Profile and multi-layer mode must agree: Main 10 needs 0 and Multilayer Main 10 at least 1.
    // A mismatch is refused, since neither key is changed to suit the other.
    if (s.profile == profile_main_10 && s.multilayer_coding != 0) {
        error(37, "'multilayer_coding' must be less or equal than %d for profile 'Main 10'.", 0);
        return VALIDATION_REFUSED;
    }
    if (s.profile == profile_multilayer_main_10 && s.multilayer_coding < 1) {
        error(37, "'multilayer_coding' must be greater or equal than %d for profile 'Multilayer Main 10'.", 1);
        return VALIDATION_REFUSED;
    }
    if (s.num_src_layers < 1 || s.num_src_layers > s.max_layers) {
        range_error(5, "num_src_layers", 1, s.max_layers);
        return VALIDATION_REFUSED;
    }
    // The range test above allows up to max_layers source layers; these two modes narrow that to
    // exactly one.
    if (s.multilayer_coding == INFER_CODING)
        sum += require(5, "num_src_layers", s.num_src_layers, 1, "'multilayer_coding' is disabled");
    if (s.multilayer_coding == SCALABLE_MULTILAYER_CODING)
        sum += require(5, "num_src_layers", s.num_src_layers, 1, "'multilayer_coding' is scalable");
    // The lower bound depends on the B-frame count as it stands at this point: 7 B-frames need at
    // least 5, while 6 accept 4.
    sum += fit(16, "log2_max_poc_lsb", s.log2_max_poc_lsb, s.max_num_b_pics >= 7 ? 5 : 4, 16);
    sum += fit(setting_range::quality_metric, s.quality_metric);
    sum += fit(setting_range::cpu_opt, s.cpu_opt);
    sum += fit(setting_range::num_threads, s.num_threads);
    sum += fit(setting_range::num_parallel_pics, s.num_parallel_pics);
    sum += fit(setting_range::max_num_reencodings, s.max_num_reencodings);
    sum += fit(setting_range::min_encoding_fps, s.min_encoding_fps);
    // SETTING_AUTO skips the whole block, so neither the range nor the preset rule is applied to
    // it.
    if (s.performance_level != SETTING_AUTO) {
        sum += fit(25, "performance_level", s.performance_level, 0, performance_levels - 1);
        // Levels above 15 fall back to 0 and not to 15. This happens before the preset test, so a
        // level reset here no longer causes a refusal for Fast UHD; a level of 1 to 15 still does.
        if (s.min_encoding_fps != 0 && s.performance_level > 15) {
            s.performance_level = 0;
            error(25,
                  "'performance_level' must be less or equal than %d for multicore perf table. 'performance_level' "
                  "was adjusted to %d.",
                  15, 0);
            ++sum;
        }
        if (l->preset == preset_fast_uhd && s.performance_level != 0) {
            error(25, "%s", "'performance_level' must be equal to 0 for Fast UHD preset.");
            return VALIDATION_REFUSED;
        }
    }
    sum += fit(setting_range::video_signal_type_present, s.video_signal_type_present);
    sum += fit(281, "video_format", s.video_format, 0, 5);
    sum += fit(setting_range::max_src_pic_buffering, s.max_src_pic_buffering);
    sum += fit(setting_range::min_src_pic_buffering, s.min_src_pic_buffering);
    // Both limits have been through their own range checks first, so the minimum is compared with
    // a maximum that is already corrected.
    sum += at_most(11, "min_src_pic_buffering", s.min_src_pic_buffering, s.max_src_pic_buffering,
                   "max_src_pic_buffering");
    sum += fit(setting_range::deinterlace, s.deinterlace);
    sum += fit(setting_range::input_filtering, s.input_filtering);
    // Once this resets the mode to 0, the Fast UHD test below cannot match, so the same setting is
    // not reported twice.
    if (s.input_filtering == 3 && s.max_layers > 1) {
        s.input_filtering = 0;
        error(28, "'input_filtering' must be not 3 in QELTA mode. 'input_filtering' was adjusted to %d.", 0);
        ++sum;
    }
    if (s.input_filtering == 3 && l->preset == preset_fast_uhd) {
        s.input_filtering = 0;
        error(28, "'input_filtering' must be not 3 for Fast UHD preset. 'input_filtering' was adjusted to %d.", 0);
        ++sum;
    }
    sum += fit(setting_range::filter_low_delay_mode, s.filter_low_delay_mode);
    sum += fit(setting_range::filter_accuracy, s.filter_accuracy);
    sum += one_of(700, "aq_mode", s.aq_mode, {0, 2}, 2);
    // Needs the final min_src_pic_buffering, which is why it follows the buffering checks. A
    // minimum of 1 turns mode 2 into 0, while a minimum of 2 keeps it.
    if (s.aq_mode == 2 && s.min_src_pic_buffering < 2) {
        s.aq_mode = 0;
        error(701, "%s",
              "'min_src_pic_buffering' is too small for 'aq_mode' as 'AQ_MODE_REF_TRACE'. 'aq_mode' was adjusted to "
              "0.");
        ++sum;
    }
    sum += fit(setting_range::weighted_refs, s.weighted_refs);

    // The checks return a count of findings, and fatal_findings turns a positive count into
    // VALIDATION_REFUSED. The tests for r below zero rely on that constant being negative.
    int32_t r = fatal_findings(check_mastering_display(s, l));
    if (r < 0) return r;
    r = fatal_findings(check_content_light_level(s, l));
    if (r < 0) return r;
    // Colour codes are examined only when the signal type is to be written, whereas both metadata
    // checks above run regardless.
    if (s.video_signal_type_present != 0) {
        r = fatal_findings(check_colour_description(s, l));
        if (r < 0) return r;
    }
    // r is not added: by now it can only be 0, because anything else has returned.
    return sum;
}

// Corrects the GOP keys from the outside in: intra periods first, then the B-frame count that
// depends on them, then the reference counts.
int32_t profile_main_c::check_temporal_gop(settings_t& s) {
    // Zero has to be translated before the lower bound of 1 is applied below, or it would be
    // handled as a value that is too small. It gives a warning and is not counted in the sum.
    if (s.max_intra_period == 0) {
        s.max_intra_period = VVC_INFINITE_GOP;
        warning(1, "%s",
                "Infinite GOP was detected with 'max_intra_period' equal 0. 'max_intra_period' was adjusted to "
                "VVC_INFINITE_GOP.");
    }
    const char* multilayer_on = "'MULTILAYER_CODING' is enabled";
    // A switch: any other value would reach the input queue as "on" without a word.
    int32_t sum = fit(setting_range::external_ptd, s.external_ptd);
    sum += at_least(50, "max_intra_period", s.max_intra_period, 1, "1");
    sum += at_least(51, "min_intra_period", s.min_intra_period, 1, "1");
    // Compared only after both periods have been held to at least 1.
    sum += at_most(52, "min_intra_period", s.min_intra_period, s.max_intra_period, "max_intra_period");
    sum += fit(setting_range::fixed_intra_position, s.fixed_intra_position);
    sum += at_least(54, "irap_period", s.irap_period, 0, "0");
    sum += fit(setting_range::irap_period_type, s.irap_period_type);
    sum += fit(setting_range::vscd_mode, s.vscd_mode);
    if (s.multilayer_coding > 0) sum += require(56, "vscd_mode", s.vscd_mode, 0, multilayer_on);
    sum += fit(setting_range::scene_change_type, s.scene_change_type);
    sum += fit(setting_range::intra_period_type, s.intra_period_type);
    sum += fit(setting_range::pyramid_b_pics, s.pyramid_b_pics);
    // B-frames must fit between two intra pictures: a period of 4 allows 3, a period of 30 allows
    // 7 and a period of 1 allows none. The lower bound of 1 on the period keeps this limit from
    // going negative.
    sum += fit(59, "max_num_b_pics", s.max_num_b_pics, 0, std::min(s.max_intra_period - 1, 7));
    sum += fit(setting_range::adaptive_num_b_pics, s.adaptive_num_b_pics);
    if (s.multilayer_coding > 0) sum += require(60, "adaptive_num_b_pics", s.adaptive_num_b_pics, 0, multilayer_on);
    sum += fit(setting_range::max_num_ref_pics_p, s.max_num_ref_pics_p);
    sum += fit(setting_range::max_num_ref_pics_b_l0, s.max_num_ref_pics_b_l0);
    sum += fit(setting_range::max_num_ref_pics_b_l1, s.max_num_ref_pics_b_l1);
    // The B lists may not ask for more references than P-frames use, so max_num_ref_pics_p must
    // already have its final value for this stage.
    sum += at_most(70, "max_num_ref_pics_b_l0", s.max_num_ref_pics_b_l0, s.max_num_ref_pics_p, "max_num_ref_pics_p");
    sum += at_most(71, "max_num_ref_pics_b_l1", s.max_num_ref_pics_b_l1, s.max_num_ref_pics_p, "max_num_ref_pics_p");
    sum += fit(setting_range::wide_ref_pics_b, s.wide_ref_pics_b);
    // The shared check works on the keys as corrected above. A negative result replaces the sum,
    // so a refusal is not hidden by the number of adjustments.
    const int32_t r = profile_base_c::check_temporal_gop(s);
    return r < 0 ? r : sum + r;
}

// Each key is held to its own range and none depends on another, so the order is free; the layer
// is not used.
int32_t profile_main_c::check_input_queue_keys(settings_t& s, layer_settings_t*) {
    int32_t sum = fit(setting_range::inq_b_intra, s.inq_b_intra);
    sum += fit(setting_range::inq_bi_pred, s.inq_bi_pred);
    sum += fit(setting_range::inq_zero_mv_skip, s.inq_zero_mv_skip);
    sum += fit(setting_range::inq_skip_me_layers, s.inq_skip_me_layers);
    sum += fit(setting_range::fast_pxm_scaling, s.fast_pxm_scaling);
    sum += fit(setting_range::inq_reverse_motion_search, s.inq_reverse_motion_search);
    return sum;
}

}  // namespace __lib_enc_vvc_validation__
