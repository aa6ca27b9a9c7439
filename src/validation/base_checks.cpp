// Checks every preset shares: profile, bit depth, tiles, temporal sub-layers, scaling window, colour pairs (the
// level limits are in level_checks.cpp, the DPB check in dpb_checks.cpp, parameter-set adoption in parset_adopt.cpp).
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/bits.h"
#include "validation/levels.h"
#include "validation/profile_base.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

namespace {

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
