// Level limits: the row a layer is held to, the picture, rate, tile and DPB limits it must keep, and the
// lowest level that fits when the host leaves the level to us.
#include <algorithm>
#include <cmath>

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

}  // namespace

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

}  // namespace __lib_enc_vvc_validation__
