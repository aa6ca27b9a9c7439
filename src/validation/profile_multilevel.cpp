#include "validation/profile_multilevel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "validation/preset_fast_uhd.h"
#include "validation/profile_main.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;

namespace {

int layer_count(const settings_t& s) { return std::clamp(s.max_layers, 0, max_layers_supported); }

struct layer_validator_deleter {
    void operator()(profile_base_c* v) const { destroy_validator(v); }
};
using fresh_validator = std::unique_ptr<profile_base_c, layer_validator_deleter>;

// Contiguous runs of int32 settings, compared word for word.
template <typename T>
bool same_range(const T& a, const T& b, size_t first, size_t last_end) {
    return std::memcmp(reinterpret_cast<const char*>(&a) + first, reinterpret_cast<const char*>(&b) + first,
                       last_end - first) == 0;
}
#define RANGE(first, last) offsetof(layer_settings_t, first), offsetof(layer_settings_t, last) + sizeof(int32_t)

// `rpr` and `dmvr` are left out: under scalable coding every layer above the first turns resampling on by itself
// (and DMVR off with it), so comparing them would refuse every SNR layer.
bool snr_settings_match(const layer_settings_t& a, const layer_settings_t& b) {
    return a.num_tile_cols == b.num_tile_cols && a.num_tile_rows == b.num_tile_rows &&
           same_range(a, b, RANGE(log2_ctu_size, temporal_mv_prediction)) &&
           same_range(a, b, RANGE(sign_data_hiding, dependent_quantization)) &&
           same_range(a, b, RANGE(extra_full_rd_intra_cands, single_full_rd_intra_cand)) &&
           same_range(a, b, RANGE(deblocking_filter, ccalf_filter));
}

bool can_code_on_top(const layer_settings_t& i, const layer_settings_t& j) {
    for (int k = 0; k <= 2; ++k) {
        const int r = 1 << k;
        if (i.width != j.width * r || i.height != j.height * r) continue;
        return i.log2_ctu_size == j.log2_ctu_size + k && i.log2_min_cu_size == j.log2_min_cu_size + k &&
               i.log2_max_cu_size == j.log2_max_cu_size + k && i.num_tile_cols == j.num_tile_cols &&
               i.num_tile_rows == j.num_tile_rows && same_range(i, j, RANGE(max_num_merge_cand, rpr)) &&
               i.dual_tree == 0 && j.dual_tree == 0 && i.mtt_depth == 0 && j.mtt_depth == 0 && i.bdpcm_intra == 0 &&
               j.bdpcm_intra == 0 && i.cclm == 0 && j.cclm == 0 && i.dmvr == 0;
    }
    return false;
}
#undef RANGE

// The window a decoder scales a layer's pictures by, from the layer's parameter sets: the PPS's scaling window,
// else its conformance window.
struct scaled_window {
    int64_t width, height;
    int64_t max_width, max_height;  // the SPS's largest picture
    int64_t pic_width, pic_height;  // the PPS's picture
    int64_t min_cb;
};

scaled_window scaling_window(const settings_t& s, const layer_settings_t& l) {
    const int64_t sub_w = s.chroma_format == 1 || s.chroma_format == 2 ? 2 : 1, sub_h = s.chroma_format == 1 ? 2 : 1;
    const pps_t& pps = l.pps;
    int64_t left = l.conf_win_left, right = l.conf_win_right, top = l.conf_win_top, bottom = l.conf_win_bottom;
    if (pps.pps_scaling_window_explicit_signalling_flag) {
        left = pps.pps_scaling_win_left_offset;
        right = pps.pps_scaling_win_right_offset;
        top = pps.pps_scaling_win_top_offset;
        bottom = pps.pps_scaling_win_bottom_offset;
    }
    scaled_window w;
    w.pic_width = pps.pps_pic_width_in_luma_samples;
    w.pic_height = pps.pps_pic_height_in_luma_samples;
    w.width = w.pic_width - sub_w * (left + right);
    w.height = w.pic_height - sub_h * (top + bottom);
    w.max_width = l.sps.sps_pic_width_max_in_luma_samples;
    w.max_height = l.sps.sps_pic_height_max_in_luma_samples;
    w.min_cb = int64_t(1) << (l.sps.sps_log2_min_luma_coding_block_size_minus2 + 2);
    return w;
}

// H.266's limits on a reference's scaling window (ref) against the current picture's (cur), in one direction: at
// most twice as large, at least an eighth, and no smaller than the picture less a coding block allows.
bool window_ratio_holds(int64_t cur, int64_t ref, int64_t cur_max, int64_t cur_pic, int64_t min_cb) {
    return cur > 0 && ref > 0 && cur * 2 >= ref && cur <= ref * 8 &&
           cur * cur_max >= ref * (cur_pic - std::max<int64_t>(8, min_cb));
}

bool mlc_compares_windows(int32_t mlc) { return mlc == DEPENDENT_MULTILAYER_CODING || mlc == SCALABLE_MULTILAYER_CODING; }

}  // namespace

profile_base_c* create_layer_validator(const encoder_control_c& control, int32_t preset, int32_t layer_index) {
    switch (preset) {
        case preset_main_10: return kr_new<profile_main_c>(control, control, preset, layer_index);
        case preset_fast_uhd: return kr_new<preset_fast_uhd_c>(control, control, preset, layer_index);
        default: return nullptr;
    }
}

profile_multilevel_c::profile_multilevel_c(const encoder_control_c& control, int32_t mode)
    : profile_base_c(control, -1, -1), mode_(mode) {}

profile_multilevel_c::~profile_multilevel_c() {
    for (auto*& v : layers_) {
        destroy_validator(v);
        v = nullptr;
    }
}

int32_t profile_multilevel_c::create_layer_validators(settings_t& s, layer_settings_t* layers) {
    if (s.max_layers < 1 || s.max_layers > max_layers_supported) {
        error(4, "'%s' must be in range [%d, %d].", "max_layers", 1, max_layers_supported);
        return VALIDATION_REFUSED;
    }
    if (s.profile == profile_multilayer_main_10 && s.max_layers == 1) {
        error(500, "max_layers: value %d is not supported for the 'Multilayer Main 10'.", s.max_layers);
        return VALIDATION_REFUSED;
    }
    for (int i = 1; i < s.max_layers; ++i) {
        const layer_settings_t& l = layers[i];
        if (uint32_t(l.preset) > 1) {
            report_validation_error(*control_, message_cut(), 88, l.preset, i, "%s", "Invalid preset value.");
            return VALIDATION_REFUSED;
        }
        if (l.preset != layers[i - 1].preset) {
            report_validation_error(*control_, message_cut(), 90, l.preset, i,
                                    "Preset can not be mixed with '%s' in QELTA mode.",
                                    preset_name(layers[i - 1].preset));
            return VALIDATION_REFUSED;
        }
    }
    for (int i = 0; i < s.max_layers; ++i) {
        if (layers_[i] && layers_[i]->preset() == layers[i].preset) continue;
        destroy_validator(layers_[i]);
        layers_[i] = create_layer_validator(*control_, layers[i].preset, i);
        if (!layers_[i]) return VALIDATION_NO_LAYER_VALIDATOR;
    }
    return 0;
}

int32_t profile_multilevel_c::apply_defaults(settings_t& s, layer_settings_t* layers) {
    if (!layers) return VALIDATION_MISSING_RECORD;
    int32_t sum = create_layer_validators(s, layers);
    if (sum < 0) return sum;
    int32_t r = layers_[0]->apply_general_defaults(s);
    if (r < 0) return r;
    sum += r;
    for (int i = 0; i < layer_count(s); ++i) {
        r = layers_[i]->apply_layer_defaults(&layers[i]);
        if (r < 0) return r;
        sum += r;
    }
    return sum;
}

int32_t profile_multilevel_c::apply_performance_level(settings_t& s, layer_settings_t* layers, int32_t level) {
    int32_t sum = 0;
    for (int i = 0; i < layer_count(s); ++i) {
        if (!layers_[i]) return VALIDATION_NO_LAYER_VALIDATOR;
        const int32_t r = layers_[i]->apply_performance_level(s, &layers[i], level);
        if (r < 0) return r;
        sum += r;
    }
    return sum;
}

int32_t profile_multilevel_c::complete_layer(settings_t& s, layer_settings_t* layers) {
    int32_t sum = 0;
    for (int i = 0; i < layer_count(s); ++i) {
        if (!layers_[i]) return VALIDATION_NO_LAYER_VALIDATOR;
        const int32_t r = layers_[i]->complete_layer(s, &layers[i]);
        if (r < 0) return r;
        sum += r;
    }
    return sum;
}

int32_t profile_multilevel_c::check_layer_relations(settings_t& s, layer_settings_t* layers) {
    const int n_layers = layer_count(s);
    const int32_t mlc = s.multilayer_coding;
    if (s.profile == profile_multilayer_main_10)
        for (int i = 0; i < n_layers; ++i) layers[i].write_vps = i == 0 ? 1 : 0;

    // Runs of equal picture size: a layer of the previous layer's size is a quality layer of that run.
    int run_start[max_layers_supported] = {};
    int runs = n_layers > 0 ? 1 : 0;
    for (int i = 1; i < n_layers; ++i) {
        const layer_settings_t& l = layers[i];
        const layer_settings_t& prev = layers[i - 1];
        run_start[i] = i;
        if (mlc == DEPENDENT_MULTILAYER_CODING) {
            if (l.height != prev.height) {
                report_validation_error(*control_, message_cut(), 81, l.preset, i, "%s",
                                        "'height' must be equal to previous layer height.");
                return VALIDATION_REFUSED;
            }
            if (l.width != prev.width) {
                report_validation_error(*control_, message_cut(), 80, l.preset, i, "%s",
                                        "'width' must be equal to previous layer width.");
                return VALIDATION_REFUSED;
            }
            ++runs;
        } else if (mlc == INFER_CODING || mlc == SCALABLE_MULTILAYER_CODING) {
            if (l.width < prev.width) {
                report_validation_error(*control_, message_cut(), 80, l.preset, i, "%s",
                                        "'width' must be greater or equal to previous layer width.");
                return VALIDATION_REFUSED;
            }
            if (l.height < prev.height) {
                report_validation_error(*control_, message_cut(), 81, l.preset, i, "%s",
                                        "'height' must be greater or equal to previous layer height.");
                return VALIDATION_REFUSED;
            }
            if (l.width == prev.width && l.height == prev.height)
                run_start[i] = run_start[i - 1];
            else
                ++runs;
        } else {
            ++runs;
        }
    }

    if (mlc == INFER_CODING) {
        for (int i = n_layers - 1; i >= 1; --i)
            for (int j = i - 1; j >= 0; --j)
                if (can_code_on_top(layers[i], layers[j])) {
                    layers[i].upper_layer = 1;
                    layers[i].ref_layer_index = j;
                    break;
                }
    }

    if (mlc == INFER_CODING || mlc == SCALABLE_MULTILAYER_CODING) {
        for (int i = 1; i < n_layers; ++i) {
            if (run_start[i] == i) continue;
            if (!snr_settings_match(layers[i], layers[run_start[i]])) {
                report_validation_error(*control_, message_cut(), 83, layers[i].preset, i, "%s",
                                        "SNR layer has different settings with it's spatial layer.");
                return VALIDATION_REFUSED;
            }
        }
    }

    const int n = (mlc == INFER_CODING || mlc == -1) ? runs : (n_layers > 0 ? 1 : 0);
    int32_t smallest = 0;
    for (int i = 0; i < n_layers; ++i) {
        const int32_t m = std::min(layers[i].width, layers[i].height);
        smallest = i == 0 ? m : std::min(smallest, m);
    }
    int32_t d = smallest / 2;
    s.analysis_depth = 0;
    for (int budget = 12 - n; budget > 0 && d >= 100; --budget) {
        ++s.analysis_depth;
        d /= 2;
    }
    if ((s.bit_depth_luma != 8 || s.bit_depth_chroma != 8) && s.analysis_depth == 0) {
        if (n > 11) {
            error(84,
                  "maximum number of consequent layers with different resolutions for 10bits encoding must be lower "
                  "or equal to %d.",
                  11);
            return VALIDATION_REFUSED;
        }
        s.analysis_depth = 1;
    }
    return 0;
}

int32_t profile_multilevel_c::build_parameter_sets(settings_t& s, layer_settings_t* layers, int32_t layer) {
    parset_.build(s, layers[layer], layer);
    return 0;
}

int32_t profile_multilevel_c::check(settings_t& s, layer_settings_t* layers, uint8_t strict) {
    if (!layers) return VALIDATION_MISSING_RECORD;
    int32_t sum = create_layer_validators(s, layers);
    if (sum < 0) return sum;
    int32_t r = complete_layer(s, layers);
    if (r < 0) return r;
    sum += r;
    r = check_layer_relations(s, layers);
    if (r < 0) return r;
    sum += r;

    const int n_layers = layer_count(s);
    for (int i = 0; i < n_layers; ++i) {
        if (mode_ == 2) {
            layers_[i]->set_message_cut(false);
            r = layers_[i]->check(s, &layers[i], strict);
            if (r < 0) return r;
            sum += r;
            continue;
        }
        fresh_validator v(create_layer_validator(*control_, layers[i].preset, i));
        if (!v) continue;
        r = v->complete_layer(s, &layers[i]);
        if (r < 0) return r;
        sum += r;
        r = v->check(s, &layers[i], strict);
        if (r < 0) return r;
        sum += r;
        if (mode_ == 1) {
            // A second look at the layer alone, with short messages; what it changes is thrown away. It never
            // expands a layer: its copy holds one layer record.
            v->set_message_cut(true);
            auto s_copy = std::make_unique<settings_t>(s);
            auto l_copy = std::make_unique<layer_settings_t>(layers[i]);
            // One layer has one source: else the look reports a refusal of the source count that never happens.
            s_copy->max_layers = 1;
            s_copy->num_src_layers = 1;
            s_copy->analysis_depth = 0;
            l_copy->layer_index = layers[i].layer_index;
            (void)v->check(*s_copy, l_copy.get(), 0);
        }
    }

    for (int i = 0; i < layer_count(s); ++i) {
        r = build_parameter_sets(s, layers, i);
        if (r < 0) return r;
    }
    // Each layer predicts from the one below it through the two pictures' scaling windows, as the parameter sets
    // carry them; a ratio outside H.266's limits makes a stream no decoder takes.
    if (mlc_compares_windows(s.multilayer_coding)) {
        for (int i = 1; i < layer_count(s); ++i) {
            const scaled_window cur = scaling_window(s, layers[i]), ref = scaling_window(s, layers[i - 1]);
            if (!window_ratio_holds(cur.width, ref.width, cur.max_width, cur.pic_width, cur.min_cb)) {
                report_validation_error(*control_, message_cut(), 502, layers[i].preset, i, "%s",
                                        "cur_scal_win_width should be in range [2 * ref_scal_win_width, 8 * "
                                        "ref_scal_win_width]");
                return VALIDATION_REFUSED;
            }
            if (!window_ratio_holds(cur.height, ref.height, cur.max_height, cur.pic_height, cur.min_cb)) {
                report_validation_error(*control_, message_cut(), 502, layers[i].preset, i, "%s",
                                        "cur_scal_win_height should be in range [2 * ref_scal_win_height, 8 * "
                                        "ref_scal_win_height]");
                return VALIDATION_REFUSED;
            }
        }
    }
    // The picture buffers of each multi-layer OLS must hold the largest picture of its layers. In the layer chain
    // the VPS describes, multi-layer OLS k holds layers 0 to k + 1.
    vps_t& vps = layers[0].vps;
    // The VPS's one profile-tier-level serves every output layer set: its level is the highest a layer needs.
    if (layers[0].write_vps && vps.parsed == 1)
        for (int j = 1; j < layer_count(s); ++j) {
            const ptl_t& own = layers[j].sps.ptl;
            vps.ptl.general_level_idc = std::max(vps.ptl.general_level_idc, own.general_level_idc);
            vps.ptl.general_tier_flag = std::max(vps.ptl.general_tier_flag, own.general_tier_flag);
        }
    if (layers[0].write_vps && vps.parsed == 1 && !vps.vps_each_layer_is_an_ols_flag) {
        for (int k = 0; k + 1 < layer_count(s); ++k) {
            uint32_t w = 0, h = 0, chroma = 0, depth = 0;
            for (int j = 0; j <= k + 1; ++j) {
                const sps_t& sps = layers[j].sps;
                w = std::max(w, sps.sps_pic_width_max_in_luma_samples);
                h = std::max(h, sps.sps_pic_height_max_in_luma_samples);
                chroma = std::max(chroma, sps.sps_chroma_format_idc);
                depth = std::max(depth, sps.sps_bitdepth_minus8);
            }
            vps.vps_ols_dpb_pic_width[k] = w;
            vps.vps_ols_dpb_pic_height[k] = h;
            vps.vps_ols_dpb_chroma_format[k] = chroma;
            vps.vps_ols_dpb_bitdepth_minus8[k] = depth;
        }
    }
    return sum;
}

}  // namespace __lib_enc_vvc_validation__
