// Settings taken from parameter sets the host supplied; a setting the host chose differently is reported.
#include <algorithm>

#include "validation/profile_base.h"

namespace __lib_enc_vvc_validation__ {

namespace {

struct adopt_ctx {
    profile_base_c* v;
    int32_t count = 0;
    // Takes a value from the SPS into a setting; a setting the host chose differently is reported.
    void take(int32_t code, int32_t& setting, int64_t value, const char* key, const char* name, int32_t offset) {
        const int32_t val = int32_t(value);
        if (setting == SETTING_AUTO) {
            setting = val;
            return;
        }
        if (setting == val) return;
        setting = val;
        ++count;
        if (offset > 0)
            v->error(code, "'%s' was set to %d (%s + %d).", key, val, name, offset);
        else if (offset < 0)
            v->error(code, "'%s' was set to %d (%s - %d).", key, val, name, -offset);
        else
            v->error(code, "'%s' was set to %d (%s).", key, val, name);
    }
};

bool set_word(uint32_t w) { return w != PARAM_UNSET_WORD; }

}  // namespace

int32_t profile_base_c::adopt_parameter_sets(settings_t& s, layer_settings_t* l) {
    const sps_t& sps = l->sps;
    adopt_ctx a{this};
    if (set_word(sps.sps_max_sublayers_minus1))
        a.take(2100, s.temporal_sub_layers, int64_t(sps.sps_max_sublayers_minus1) + 1, "temporal_sub_layers",
               "sps.sps_max_sublayers_minus1", 1);
    if (set_word(sps.ptl.general_profile_idc)) {
        const profile_limits_row_t* p = profile_limits(s.profile);
        if (!p || uint32_t(p->general_profile_idc) != sps.ptl.general_profile_idc) {
            error(500, "general_profile_idc: value %d is not supported for this profile_t", int(sps.ptl.general_profile_idc));
            return VALIDATION_REFUSED;
        }
    }
    if (set_word(sps.ptl.general_level_idc))
        a.take(501, l->level, sps.ptl.general_level_idc, "level", "sps.profile_tier_level.general_level_idc", 0);
    if (set_word(sps.ptl.general_tier_flag))
        a.take(503, l->high_tier, sps.ptl.general_tier_flag, "high_tier", "sps.profile_tier_level.general_tier_flag", 0);
    if (set_word(sps.sps_chroma_format_idc))
        a.take(3, s.chroma_format, sps.sps_chroma_format_idc, "chroma_format", "sps.sps_chroma_format_idc", 0);
    const bool window = set_word(sps.sps_conformance_window_flag) && sps.sps_conformance_window_flag == 1;
    if (set_word(sps.sps_pic_width_max_in_luma_samples)) {
        const int64_t w = sps.sps_pic_width_max_in_luma_samples;
        a.take(508, l->coding_width, w, "coding_width", "sps.sps_pic_width_max_in_luma_samples", 0);
        const int64_t cut = window && set_word(sps.sps_conf_win_right_offset) ? 2 * int64_t(sps.sps_conf_win_right_offset) : 0;
        a.take(504, l->width, w - cut, "width", "sps.sps_pic_width_max_in_luma_samples", -int32_t(cut));
    }
    if (set_word(sps.sps_pic_height_max_in_luma_samples)) {
        const int64_t h = sps.sps_pic_height_max_in_luma_samples;
        a.take(509, l->coding_height, h, "coding_height", "sps.sps_pic_height_max_in_luma_samples", 0);
        const int64_t cut = window && set_word(sps.sps_conf_win_bottom_offset) ? 2 * int64_t(sps.sps_conf_win_bottom_offset) : 0;
        a.take(505, l->height, h - cut, "height", "sps.sps_pic_height_max_in_luma_samples", -int32_t(cut));
    }
    if (set_word(sps.sps_bitdepth_minus8)) {
        a.take(12, s.bit_depth_luma, int64_t(sps.sps_bitdepth_minus8) + 8, "bit_depth_luma", "sps.bit_depth()", 0);
        a.take(13, s.bit_depth_chroma, int64_t(sps.sps_bitdepth_minus8) + 8, "bit_depth_chroma", "sps.bit_depth()", 0);
    }
    if (set_word(sps.sps_log2_max_pic_order_cnt_lsb_minus4))
        a.take(16, s.log2_max_poc_lsb, int64_t(sps.sps_log2_max_pic_order_cnt_lsb_minus4) + 4, "log2_max_poc_lsb",
               "sps.sps_log2_max_pic_order_cnt_lsb_minus4", 4);
    const uint32_t top = set_word(sps.sps_max_sublayers_minus1) ? sps.sps_max_sublayers_minus1
                                                                 : uint32_t(std::max(s.temporal_sub_layers - 1, 0));
    if (top < 4) {
        const auto& d = sps.dpb.sublayer[top];
        if (set_word(d.dpb_max_dec_pic_buffering_minus1))
            a.take(8, s.max_dec_pic_buffering, int64_t(d.dpb_max_dec_pic_buffering_minus1) + 1, "max_dec_pic_buffering",
                   "dpb_tid.dpb_max_dec_pic_buffering_minus1", 1);
        if (set_word(d.dpb_max_num_reorder_pics))
            a.take(31, s.required_reorder_depth, d.dpb_max_num_reorder_pics, "max_num_reorder_pics",
                   "dpb_tid.dpb_max_num_reorder_pics", 0);
    }
    if (set_word(sps.sps_temporal_mvp_enabled_flag) && sps.sps_temporal_mvp_enabled_flag == 0 &&
        l->temporal_mv_prediction != 0) {
        l->temporal_mv_prediction = 0;
        ++a.count;
        error(156, "'%s' was set to 0 (%s)", "temporal_mv_prediction", "sps.sps_temporal_mvp_enabled_flag");
    }
    return a.count;
}

}  // namespace __lib_enc_vvc_validation__
