// Checks every preset shares: profile, bit depth, tiles, level limits, temporal sub-layers (the DPB check is in
// dpb_checks.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/bits.h"
#include "validation/levels.h"
#include "validation/profile_base.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

namespace {

constexpr int32_t AUTO = SETTING_AUTO;

double frame_rate(const settings_t& s) {
    return s.num_units_in_tick ? double(s.time_scale) / double(s.num_units_in_tick) : 0.0;
}

uint64_t sample_rate(int64_t area, double fps) {
    const double r = double(area) * fps;
    if (!(r > 0)) return 0;
    return r >= 4294967295.0 ? 4294967295ull : uint64_t(r);
}

#define KR_RUN(expr)               \
    do {                           \
        const int32_t r_ = (expr); \
        if (r_ < 0) return r_;     \
        sum += r_;                 \
    } while (0)

}  // namespace

void profile_base_c::range_error(int32_t code, const char* key, int64_t lo, int64_t hi) const {
    if (lo == hi)
        error(code, "'%s' must be equal to %d.", key, int(lo));
    else
        error(code, "'%s' must be in range [%d, %d].", key, int(lo), int(hi));
}

const level_row_t& profile_base_c::level_row(const layer_settings_t* layer) const {
    const int32_t idc = std::min(layer->level, limits_.max_level);
    const level_row_t* row = find_level(layer->high_tier, idc);
    if (!row) row = find_level(layer->high_tier, limits_.max_level);
    return row ? *row : level_table(0)[level_rows - 1];
}

void profile_base_c::too_high_level(int32_t code, const layer_settings_t* layer, const char* subject,
                                    const char* suggestion) const {
    const level_row_t& row = level_row(layer);
    if (layer->level > 101)
        error(code, "'%s' is too high for level %s(%d). Adjust %s to avoid this error.", subject, row.name, row.idc,
              suggestion);
    else
        error(code,
              "'%s' is too high for level %s(%d). Adjust %s or adjust 'level' or set 'level' to AUTO to avoid this "
              "error.",
              subject, row.name, row.idc, suggestion);
}

void profile_base_c::too_high_rate(int32_t code, const layer_settings_t* layer, const char* subject,
                                   const char* key) const {
    const level_row_t& row = level_row(layer);
    if (layer->level >= limits_.max_level)
        error(code, "'%s' is too high for %s(%d). Adjust '%s' or set 'high_tier' = 1 to avoid this error.", subject,
              row.name, row.idc, key);
    else
        error(code, "'%s' is too high for %s(%d). Adjust '%s' or 'level' or set 'level' to AUTO to avoid this error.",
              subject, row.name, row.idc, key);
}

int32_t profile_base_c::check_general(settings_t& s, layer_settings_t* l, uint8_t) {
    if (!l) return VALIDATION_MISSING_RECORD;
    // A profile outside the table is refused like any profile the preset does not allow.
    const bool known = s.profile >= 0 && s.profile < 32;
    if (!known || !(preset_row_->allowed_profiles & (1u << s.profile)) || !profile_limits(s.profile)) {
        std::string list;
        for (size_t p = 0; p < 32; ++p)
            if (preset_row_->allowed_profiles & (1u << p)) {
                if (!list.empty()) list += ", ";
                char b[24];
                std::snprintf(b, sizeof b, "%zu", p);
                list += b;
            }
        error(500, "'profile' value must be from the list {%s}.", list.c_str());
        return VALIDATION_REFUSED;
    }
    const profile_limits_row_t& prof = *profile_limits(s.profile);
    if (s.bit_depth_luma < prof.min_bit_depth || s.bit_depth_luma > prof.max_bit_depth) {
        range_error(12, "bit_depth_luma", prof.min_bit_depth, prof.max_bit_depth);
        return VALIDATION_REFUSED;
    }
    if (s.bit_depth_chroma < prof.min_bit_depth || s.bit_depth_chroma > prof.max_bit_depth) {
        range_error(13, "bit_depth_chroma", prof.min_bit_depth, prof.max_bit_depth);
        return VALIDATION_REFUSED;
    }
    if (s.bit_depth_luma == 9) {
        error(12, "%s", "Encoder doesn't support 'bit_depth_luma' value equal to 9.");
        return VALIDATION_REFUSED;
    }
    if (s.bit_depth_chroma != s.bit_depth_luma) {
        error(21, "%s", "'bit_depth_chroma' value must be equal 'gen_set->bit_depth_luma'.");
        return VALIDATION_REFUSED;
    }
    if (s.chroma_format < prof.min_chroma_format || s.chroma_format > prof.max_chroma_format) {
        range_error(3, "chroma_format", prof.min_chroma_format, prof.max_chroma_format);
        return VALIDATION_REFUSED;
    }
    if (s.chroma_format == 0) {
        error(3, "%s", "Encoder doesn't support 'chroma_format' value equal to 0.");
        return VALIDATION_REFUSED;
    }
    if (s.temporal_sub_layers < 1 || s.temporal_sub_layers > 4) {
        range_error(2100, "temporal_sub_layers", 1, 4);
        return VALIDATION_REFUSED;
    }
    if (l->high_tier < 0 || l->high_tier > 1) {
        range_error(503, "high_tier", 0, 1);
        return VALIDATION_REFUSED;
    }
    if (l->high_tier == 1 && limits_.max_level <= 63) {
        error(527, "%s", "'high_tier' is not available and must be 0.");
        return VALIDATION_REFUSED;
    }
    if (l->log2_ctu_size < 5 || l->log2_ctu_size > 7) {
        range_error(121, "log2_ctu_size", 5, 7);
        return VALIDATION_REFUSED;
    }
    // A tile count that is valid but more than the picture has CTU columns or rows (the preset's default on a
    // narrow picture) is fitted to the picture; only a count no picture can have is refused.
    int32_t sum = 0;
    const int32_t ctu = 1 << l->log2_ctu_size;
    const int32_t max_cols = std::clamp(ceil_div(l->width, ctu), 1, 4);
    if (l->num_tile_cols < 1 || l->num_tile_cols > 4) {
        range_error(33, "num_tile_cols", 1, max_cols);
        return VALIDATION_REFUSED;
    }
    sum += fit(33, "num_tile_cols", l->num_tile_cols, 1, max_cols);
    const int32_t max_rows = std::clamp(ceil_div(l->height, ctu), 1, 4);
    if (l->num_tile_rows < 1 || l->num_tile_rows > 4) {
        range_error(34, "num_tile_rows", 1, max_rows);
        return VALIDATION_REFUSED;
    }
    sum += fit(34, "num_tile_rows", l->num_tile_rows, 1, max_rows);
    if (l->wavefront_processing < 0 || l->wavefront_processing > 1) {
        range_error(89, "wavefront_processing", 0, 1);
        return VALIDATION_REFUSED;
    }

    if (l->level != Level_Auto) {
        const level_row_t* row = find_level(l->high_tier, l->level);
        if (!row) {
            std::string list;
            const level_row_t* t = level_table(l->high_tier);
            for (int i = 0; i < level_rows && t[i].idc <= limits_.max_level; ++i) {
                if (!list.empty()) list += ", ";
                list += std::to_string(t[i].idc);
            }
            error(501, "'level' must be from the list {%s}.", list.c_str());
            return VALIDATION_REFUSED;
        }
        if (row->bit_rate < 0) {
            error(526, "'high_tier' is not available for %s(%d).", row->name, row->idc);
            return VALIDATION_REFUSED;
        }
        if (row->idc > limits_.max_level) {
            const level_row_t& top = level_row(l);
            error(502, "'level' doesn't the meet preset requirements. The value must be equal or less than Level %s(%d).",
                  top.name, top.idc);
            return VALIDATION_REFUSED;
        }
    }

    if (s.temporal_sub_layers != 1) KR_RUN(check_temporal_scalability(s));
    KR_RUN(check_temporal_gop(s));
    KR_RUN(check_picture_limits(s, l));
    KR_RUN(check_scaling_window(s, l));
    if (l->level == Level_Auto) KR_RUN(derive_level(s, l));
    return sum;
}

int32_t profile_base_c::check_temporal_scalability(settings_t& s) {
    int32_t sum = 0;
    if (s.temporal_sub_layers == 4 && s.max_num_b_pics != 7) {
        s.max_num_b_pics = 7;
        error(2101,
              "'max_num_b_pics' is must be equal to 7 in case of temporal scalable bitstream encoding. "
              "'max_num_b_pics' was adjusted to %d.",
              7);
        ++sum;
    }
    if (s.max_num_b_pics != 3 && s.max_num_b_pics != 7) {
        s.max_num_b_pics = 7;
        error(2101,
              "'max_num_b_pics' is allowed be equal to 3 or 7 in case of temporal scalable bitstream encoding. "
              "'max_num_b_pics' was adjusted to %d.",
              7);
        ++sum;
    }
    if (s.pyramid_b_pics != 1) {
        s.pyramid_b_pics = 1;
        error(2102,
              "'pyramid_b_pics' should be equal to 1 in case of temporal scalable bitstream encoding. "
              "'pyramid_b_pics' was adjusted to %d.",
              1);
        ++sum;
    }
    if (s.adaptive_num_b_pics != 0) {
        s.adaptive_num_b_pics = 0;
        error(2103,
              "'adaptive_num_b_pics' should be equal to 0 in case of temporal scalable bitstream encoding. "
              "'adaptive_num_b_pics' was adjusted to %d.",
              0);
        ++sum;
    }
    if (s.max_intra_period < s.max_num_b_pics + 1) {
        s.max_intra_period = s.max_num_b_pics + 1;
        error(2110,
              "'max_intra_period' should be more than 'max_num_b_pics' + 1 in case of temporal scalable bitstream "
              "encoding. 'max_intra_period' was adjusted to %d.",
              s.max_intra_period);
        ++sum;
    }
    const int32_t need = pyramid_dpb_size(s.max_num_b_pics);
    if (s.max_dec_pic_buffering != -1 && s.max_dec_pic_buffering < need) {
        s.max_dec_pic_buffering = need;
        error(2109, "'max_dec_pic_buffering' should be equal or greater than %d or set to -1 (AUTO).", need);
        return VALIDATION_REFUSED;
    }
    return sum;
}

int32_t profile_base_c::check_temporal_gop(settings_t& s) {
    if (s.temporal_sub_layers == 1) return 0;
    int32_t sum = 0;
    const int32_t n = s.max_num_b_pics + 1;
    if (n <= 0) return 0;
    const int32_t old_min = s.min_intra_period, old_max = s.max_intra_period;
    s.min_intra_period = std::max(s.min_intra_period / n * n, n);
    const int64_t max_up = (int64_t(s.max_intra_period) + n - 1) / n * n;
    s.max_intra_period = int32_t(std::max<int64_t>(s.min_intra_period, std::min<int64_t>(max_up, INT32_MAX)));
    if (s.irap_period_type == 0) {
        s.irap_period_type = 1;
        warning(2,
                "%s",
                "Temporal sub-layers require open GOP structure to keep correct interleaving between sub-layers. "
                "'irap_period_type' was adjusted to CRA.");
    }
    if (s.min_intra_period != old_min) {
        error(2104,
              "'min_intra_period' should be multiple of 'max_num_b_pics' + 1 in case of temporal scalable bitstream "
              "encoding. 'min_intra_period' was adjusted to %d.",
              s.min_intra_period);
        ++sum;
    }
    if (s.max_intra_period != old_max) {
        error(2105,
              "'max_intra_period' should be multiple of 'max_num_b_pics' + 1 in case of temporal scalable bitstream "
              "encoding. 'max_intra_period' was adjusted to %d.",
              s.max_intra_period);
        ++sum;
    }
    if (s.min_intra_period == n && s.irap_period == 1) {
        s.min_intra_period = 2 * n;
        error(2104,
              "'min_intra_period' should be equal to 2 * ('max_num_b_pics' + 1) in case of temporal scalable "
              "bitstream encoding and irap_period = 1. 'min_intra_period' was adjusted to %d.",
              s.min_intra_period);
        ++sum;
        if (s.max_intra_period < s.min_intra_period) {
            s.max_intra_period = s.min_intra_period;
            error(2105,
                  "'max_intra_period' should be equal or greater to 'min_intra_period'. 'max_intra_period' was "
                  "adjusted to %d.",
                  s.max_intra_period);
            ++sum;
        }
    }
    return sum;
}

int32_t profile_base_c::check_picture_limits(settings_t& s, layer_settings_t* l) {
    const level_row_t& row = level_row(l);
    const profile_limits_row_t* prof = profile_limits(s.profile);
    const int64_t nal = prof ? prof->cpb_nal_factor : 1100;
    if (s.time_scale < 1 || s.time_scale > 27000000) {
        range_error(14, "time_scale", 1, 27000000);
        return VALIDATION_REFUSED;
    }
    if (s.num_units_in_tick < 1 || s.num_units_in_tick > 1800000) {
        range_error(15, "num_units_in_tick", 1, 1800000);
        return VALIDATION_REFUSED;
    }
    const double f = frame_rate(s);
    const double lo = double(limits_.min_fps_num) / limits_.min_fps_den, hi = double(limits_.max_fps_num) / limits_.max_fps_den;
    if (f < lo - 0.0001 || f > hi + 0.0001) {
        error(517, "'time_scale/num_units_in_tick' must be in range [%g, %g].", lo, hi);
        return VALIDATION_REFUSED;
    }
    const int32_t ctu = 1 << l->log2_ctu_size;
    if (l->width < ctu) error(506, "'width' must be greater or equal to CTU size. The value was adjusted to %d.", l->width);
    if (l->height < ctu)
        error(507, "'height' must be greater or equal to CTU size. The value was adjusted to %d.", l->height);
    if (l->width < limits_.min_width || l->width > limits_.max_width) {
        range_error(504, "width", limits_.min_width, limits_.max_width);
        return VALIDATION_REFUSED;
    }
    if (l->height < limits_.min_height || l->height > limits_.max_height) {
        range_error(505, "height", limits_.min_height, limits_.max_height);
        return VALIDATION_REFUSED;
    }
    if (limits_.size_multiple > 0 && l->width % limits_.size_multiple) {
        error(508, "'width' must be multiple of %d luminance pixels.", limits_.size_multiple);
        return VALIDATION_REFUSED;
    }
    if (limits_.size_multiple > 0 && l->height % limits_.size_multiple) {
        error(509, "'height' must be multiple of %d luminance pixels.", limits_.size_multiple);
        return VALIDATION_REFUSED;
    }
    const int32_t unit = std::max(8, 1 << std::clamp(l->log2_min_cu_size, 0, 7));
    if (l->coding_width == AUTO) l->coding_width = ceil_div(l->width, unit) * unit;
    if (l->coding_height == AUTO) l->coding_height = ceil_div(l->height, unit) * unit;
    const int32_t side = int32_t(std::sqrt(8.0 * double(row.max_luma_ps)));
    if (l->coding_width > side) {
        too_high_level(528, l, "width", "width");
        return VALIDATION_REFUSED;
    }
    if (l->coding_height > side) {
        too_high_level(529, l, "height", "height");
        return VALIDATION_REFUSED;
    }
    if (l->coding_width != l->width || l->coding_height != l->height) {
        const int shift = s.chroma_format == 1 ? 1 : 0;
        l->conf_win_left = 0;
        l->conf_win_top = 0;
        l->conf_win_right = (l->coding_width - l->width) >> shift;
        l->conf_win_bottom = (l->coding_height - l->height) >> shift;
    }
    const int64_t area = int64_t(l->coding_width) * l->coding_height;
    if (area > row.max_luma_ps) {
        too_high_level(522, l, "Luma picture size", "the resolution");
        return VALIDATION_REFUSED;
    }
    const uint64_t sr = sample_rate(area, f);
    if (sr > limits_.max_luma_sample_rate) {
        too_high_level(516, l, "Luma sample rate", "the resolution or the frame rate or choose a more suitable preset");
        return VALIDATION_REFUSED;
    }
    if (sr > row.max_luma_sr) {
        too_high_level(523, l, "Luma sample rate", "the resolution or the frame rate");
        return VALIDATION_REFUSED;
    }
    if (l->num_tile_cols > row.max_tile_cols) {
        too_high_level(33, l, "Number of tile columns", "'num_tile_cols'");
        return VALIDATION_REFUSED;
    }
    if (l->num_tile_cols * l->num_tile_rows > row.max_tiles) {
        too_high_level(34, l, "Number of tiles", "'num_tile_cols' / 'num_tile_rows'");
        return VALIDATION_REFUSED;
    }
    const int64_t tile_w = int64_t(ceil_div(l->coding_width / ctu, l->num_tile_cols)) * ctu;
    if (tile_w > int64_t(std::sqrt(8.0 * double(std::max<int64_t>(row.max_luma_ps, 2228224))) * 0.5)) {
        too_high_level(33, l, "Tile width", "'num_tile_cols'");
        return VALIDATION_REFUSED;
    }
    auto& rc = l->rc;
    if (uint32_t(rc.bit_rate_mode) > 4) {
        range_error(160, "bit_rate_mode", 0, 4);
        return VALIDATION_REFUSED;
    }
    if (!rate_free(rc)) {
        if (rc.bit_rate < limits_.min_bit_rate || rc.bit_rate > nal * limits_.bit_rate_factor) {
            range_error(510, "bitrate", limits_.min_bit_rate, nal * limits_.bit_rate_factor);
            return VALIDATION_REFUSED;
        }
        if (rc.bit_rate > nal * row.bit_rate) {
            too_high_rate(519, l, "bitrate", "bitrate");
            return VALIDATION_REFUSED;
        }
    }
    if (uint32_t(rc.hrd_conformance) > 2) {
        range_error(167, "hrd_conformance", 0, 2);
        return VALIDATION_REFUSED;
    }
    if (rc.hrd_conformance != __lib_rc__::HRD_OFF) {
        if (rc.hss_rate < limits_.min_bit_rate || rc.hss_rate > nal * limits_.bit_rate_factor) {
            range_error(511, "hss_rate", limits_.min_bit_rate, nal * limits_.bit_rate_factor);
            return VALIDATION_REFUSED;
        }
        if (rc.hss_rate > nal * row.bit_rate) {
            too_high_rate(520, l, "hss_rate", "hss_rate");
            return VALIDATION_REFUSED;
        }
        if (rc.cpb_size < limits_.min_bit_rate * 2 / 10 || rc.cpb_size > nal * limits_.cpb_size_factor) {
            range_error(513, "cpb_size", limits_.min_bit_rate * 2 / 10, nal * limits_.cpb_size_factor);
            return VALIDATION_REFUSED;
        }
        if (rc.cpb_size > nal * row.cpb) {
            too_high_rate(521, l, "cpb_size", "cpb_size");
            return VALIDATION_REFUSED;
        }
    }
    if (s.max_dec_pic_buffering == -1) return 0;
    if (s.max_dec_pic_buffering < 1 || s.max_dec_pic_buffering > 16) {
        range_error(8, "max_dec_pic_buffering", 1, 16);
        return VALIDATION_REFUSED;
    }
    if (s.max_dec_pic_buffering * layers_sharing_dpb(s) > level_dpb_size(row, int64_t(l->width) * l->height)) {
        too_high_level(530, l, "max_dec_pic_buffering",
                       "'max_dec_pic_buffering' or set 'max_dec_pic_buffering'=-1");
        return VALIDATION_REFUSED;
    }
    return 0;
}

int32_t profile_base_c::check_scaling_window(settings_t&, layer_settings_t* l) {
    const int64_t left = l->scaling_win_left, right = l->scaling_win_right, top = l->scaling_win_top,
                  bottom = l->scaling_win_bottom;
    if (!left && !right && !top && !bottom) return 0;
    const int64_t sw = 2, sh = 2, w = l->width, h = l->height;
    struct test {
        bool fails;
        const char* text;
    } tests[] = {
        {sw * left < -15 * w,
         "The value of SubWidthC * pps_scaling_win_left_offset shall be greater than or equal to "
         "-pps_pic_width_in_luma_samples * 15"},
        {sw * left >= w, "The value of SubWidthC * pps_scaling_win_left_offset shall be less than pps_pic_width_in_luma_samples"},
        {sw * right < -15 * w,
         "The value of SubWidthC * pps_scaling_win_right_offset shall be greater than or equal to "
         "-pps_pic_width_in_luma_samples * 15"},
        {sw * right >= w,
         "The value of SubWidthC * pps_scaling_win_right_offset shall be less than pps_pic_width_in_luma_samples"},
        {sh * top < -15 * h,
         "The value of SubHeightC * pps_scaling_win_top_offset shall be greater than or equal to "
         "-pps_pic_height_in_luma_samples * 15"},
        {sh * top >= h, "The value of SubHeightC * pps_scaling_win_top_offset shall be less than pps_pic_height_in_luma_samples"},
        {sh * bottom < -15 * h,
         "The value of SubHeightC * pps_scaling_win_bottom_offset shall be greater than or equal to "
         "-pps_pic_height_in_luma_samples * 15"},
        {sh * bottom >= h,
         "The value of SubHeightC * pps_scaling_win_bottom_offset shall be less than pps_pic_height_in_luma_samples"},
    };
    for (const test& t : tests)
        if (t.fails) {
            error(158, "%s", t.text);
            return VALIDATION_REFUSED;
        }
    return 0;
}

int32_t profile_base_c::derive_level(settings_t& s, layer_settings_t* l) {
    const profile_limits_row_t* prof = profile_limits(s.profile);
    const int64_t nal = prof ? prof->cpb_nal_factor : 1100;
    const int32_t shared = layers_sharing_dpb(s);
    const int32_t d = s.max_dec_pic_buffering == -1 ? std::min(6, 16 / shared) : s.max_dec_pic_buffering;
    const int64_t p = int64_t(l->width) * l->height;
    const uint64_t r = sample_rate(p, frame_rate(s));
    const auto& rc = l->rc;
    int64_t b = rate_free(rc) ? 0 : rc.bit_rate;
    int64_t c = 0;
    if (rc.hrd_conformance != __lib_rc__::HRD_OFF) {
        c = rc.cpb_size;
        b = std::max(rc.hss_rate, b);
    }
    const level_row_t* t = level_table(l->high_tier);
    const int64_t tiles = int64_t(l->num_tile_cols) * l->num_tile_rows;
    for (int i = 0; i < level_rows && t[i].idc <= limits_.max_level; ++i) {
        const level_row_t& row = t[i];
        l->level = row.idc;
        const bool fits = c <= nal * row.cpb && b <= nal * row.bit_rate && p <= row.max_luma_ps &&
                          r <= row.max_luma_sr && d * shared <= level_dpb_size(row, p) && tiles <= row.max_tiles &&
                          l->num_tile_cols <= row.max_tile_cols;
        if (!fits) continue;
        if (s.max_dec_pic_buffering != -1 || row.idc == limits_.max_level) return 0;
        const int32_t g = gop_dpb_size(s);
        if (g <= d) return 0;
        for (int j = i; j < level_rows && t[j].idc <= limits_.max_level; ++j)
            if (level_dpb_size(t[j], p) >= g * shared) {
                l->level = t[j].idc;
                return 0;
            }
        warning(0, "%s", "Can not adjust 'level' to fully satisfy GOP settings.");
        l->level = row.idc;
        return 0;
    }
    error(6000, "%s", "Can not adjust 'level' due to an internal error.");
    return VALIDATION_REFUSED;
}

int32_t profile_base_c::check_colour_pair(int32_t& in, int32_t& out, const int32_t* convertible, int n_convertible,
                                          const int32_t* pass_through, int n_pass_through, const char* key,
                                          int32_t codes[3]) {
    auto in_list = [](int32_t v, const int32_t* list, int n) { return std::find(list, list + n, v) != list + n; };
    std::string listed;
    for (int i = 0; i < n_convertible; ++i) {
        if (i) listed += ", ";
        listed += std::to_string(convertible[i]);
    }
    int32_t found = 0;
    if (in == -1) in = 2;
    if (out == -1) out = in;
    if (!in_list(in, convertible, n_convertible) && !in_list(in, pass_through, n_pass_through)) {
        error(codes[0], "'%s%s' must be equal to any from {%s}. The value was adjusted to %d.", "", key, listed.c_str(), 2);
        in = 2;
        ++found;
    }
    if (!in_list(out, convertible, n_convertible) && !in_list(out, pass_through, n_pass_through)) {
        error(codes[1], "'%s%s' must be equal to any from {%s}. The value was adjusted to %d.", "output_", key,
              listed.c_str(), 2);
        out = 2;
        ++found;
    }
    if (in != out && (in_list(in, pass_through, n_pass_through) || in_list(out, pass_through, n_pass_through))) {
        error(codes[2], "Conversion of '%s' from %d to %d is not implemented. '%s' was adjusted to %d.", key, in, out,
              key, 2);
        in = out = 2;
        ++found;
    }
    return found;
}

}  // namespace __lib_enc_vvc_validation__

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
