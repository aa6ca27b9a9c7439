#include "encoder/coding_params_derive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bits.h"
#include "settings/settings_io.h"
#include "settings/settings_views.h"

namespace lib_enc_vvc_common {

namespace {

const double seeds[2][2][5][6] = {
    {
        {{1623, 3247.023972, 15029.891018, 6607.614599, 30215.200042, 142770.120523},
         {15212, 2719.41836, 109689.074175, 12548.403074, 24816.149859, 852033.94903},
         {109507, 52559.855689, 639898.146905, 266853.605014, 388831.476738, 3838322.377212},
         {28495, 9720.485512, 178698.020158, 57208.241681, 78341.548454, 1145890.557782},
         {15105, 1533.619116, 94806.543187, 7760.115586, 11912.280415, 610366.86578}},
        {{20929, 231248.629904, 268814.777448, 2605895.798855, 3009958.469776, 3486235.744696},
         {164529, 1764381.140579, 2072365.631625, 19232682.512307, 22477990.992377, 26328055.5814},
         {600232, 5337145.38964, 6058207.697279, 49688171.840655, 55595297.032505, 62981317.709107},
         {299754, 2835955.705623, 3250828.229165, 27685380.403088, 31400205.252874, 35892184.315005},
         {146751, 1473852.629686, 1681417.0143, 15116110.51277, 17138980.959252, 19508920.923062}},
    },
    {
        {{91, 225.64269, 661.948181, 604.249268, 1644.529042, 4815.682887},
         {977, 238.314316, 5240.25554, 1110.851649, 1550.003715, 28756.094736},
         {2157, 4013.73902, 7244.775546, 25436.517936, 17581.175403, 30837.744036},
         {1031, 171.822719, 3954.688645, 856.556889, 1146.018692, 17970.940141},
         {296, 389.361661, 2293.933865, 2486.343227, 3487.100298, 17934.03186}},
        {{3161, 41630.32566, 41154.550526, 553764.082057, 546986.682698, 540734.291145},
         {52249, 654975.596528, 617265.267032, 8307728.07526, 7814786.041303, 7372512.794973},
         {102581, 1226493.637656, 1093367.324431, 14972831.553716, 13332573.751245, 11975497.918705},
         {49618, 605822.59524, 551437.592467, 7516924.587792, 6833763.756722, 6250779.192099},
         {54502, 665595.570231, 577501.140795, 8254645.411603, 7127663.732639, 6226845.40105}},
    },
};

// The log path lives as long as the process; one copy per distinct text.
const char* stable_log_path(const std::string& text) {
    static std::mutex m;
    static std::vector<std::unique_ptr<std::string>> kept;
    std::lock_guard<std::mutex> g(m);
    for (const auto& k : kept)
        if (*k == text) return k->c_str();
    kept.push_back(std::make_unique<std::string>(text));
    return kept.back()->c_str();
}

bool any_window(int32_t a, int32_t b, int32_t c, int32_t d) { return a || b || c || d; }

struct window_t {
    int32_t left, right, top, bottom;
};

window_t layer_window(const layer_settings_t& l) {
    if (any_window(l.scaling_win_left, l.scaling_win_right, l.scaling_win_top, l.scaling_win_bottom))
        return {l.scaling_win_left, l.scaling_win_right, l.scaling_win_top, l.scaling_win_bottom};
    if (any_window(l.conf_win_left, l.conf_win_right, l.conf_win_top, l.conf_win_bottom))
        return {l.conf_win_left, l.conf_win_right, l.conf_win_top, l.conf_win_bottom};
    return {0, 0, 0, 0};
}

int32_t ratio_class(int32_t scale) { return scale <= 20480 ? 0 : scale <= 28672 ? 1 : 2; }

// With INFER_CODING consecutive layers of one size form a group; otherwise every layer is its own.
void derive_size_group(const settings_t& s, const layer_settings_t* layers, coding_params_t* params, int32_t k) {
    coding_params_t& cp = params[k];
    if (s.multilayer_coding != INFER_CODING) {
        cp.size_group = s.multilayer_coding == SCALABLE_MULTILAYER_CODING ? k : 0;
        cp.size_group_position = 0;
        cp.size_group_count = 1;
    } else if (k > 0 && layers[k].width == layers[k - 1].width && layers[k].height == layers[k - 1].height) {
        const coding_params_t& prev = params[k - 1];
        cp.size_group = prev.size_group;
        cp.size_group_position = prev.size_group_position + 1;
        const int32_t count = prev.size_group_count + 1;
        for (int32_t j = k - cp.size_group_position; j <= k; ++j) params[j].size_group_count = count;
    } else {
        cp.size_group = k == 0 ? 0 : params[k - 1].size_group + 1;
        cp.size_group_position = 0;
        cp.size_group_count = 1;
    }
}

// CTU grid, margins, strides and plane sizes; the chroma words stay as they are without chroma.
void derive_geometry(coding_params_t& cp, const settings_t& s, const layer_settings_t& ls, int32_t sample_bytes) {
    const int32_t ctu = cp.ctu_size;
    cp.width_in_ctus = uint32_t(ceil_div(ls.coding_width, ctu));
    cp.height_in_ctus = uint32_t(ceil_div(ls.coding_height, ctu));
    cp.ctu_count = cp.width_in_ctus * cp.height_in_ctus;
    const bool snr_with_ref = ls.upper_layer && ls.ref_layer_index >= 0;
    const int32_t m = ls.out_of_pic_mvs == 0 ? 0 : snr_with_ref ? ctu : std::min(ctu, 32);
    const int32_t e = snr_with_ref ? 8 : 0;
    cp.luma_margin = m;
    cp.luma_stride = (ls.coding_width + 63 + 2 * m + e) / 64 * 64;
    cp.luma_plane_size = int64_t(ls.coding_height + 2 * m + e) * cp.luma_stride * sample_bytes;
    if (s.chroma_format <= 0) return;
    const int sx = cp.chroma_shift_x, sy = cp.chroma_shift_y;
    cp.chroma_width = ls.width >> sx;
    cp.chroma_height = ls.height >> sy;
    cp.chroma_coding_width = ls.coding_width >> sx;
    cp.chroma_coding_height = ls.coding_height >> sy;
    const int32_t cm = m >> sy;
    cp.chroma_margin = cm;
    cp.chroma_stride = (2 * cm + 63 + cp.chroma_coding_width + e / 2) / 64 * 64;
    cp.chroma_plane_size = int64_t(cp.chroma_coding_height + 2 * cm + e / 2) * cp.chroma_stride * sample_bytes;
}

// The layer's rate-control block completed with what the encoder knows.
void derive_rate_control(coding_params_t& cp, const settings_t& s, const layer_settings_t& ls,
                         const coding_params_build_t& build) {
    cp.rc = ls.rc;
    cp.rc.num_parallel_pics = s.num_parallel_pics;
    cp.rc.size_model_1d = 1;
    cp.rc.curve_first_qp = 10;
    const int64_t area = int64_t(ls.width) * ls.height;
    cp.rc.picture_area_100 = int32_t(area / 100);
    cp.rc.scene_threshold = int32_t(area / 1000);
    cp.rc.reencode_window = s.max_num_reencodings != 0 ? s.num_parallel_pics - 1 : 0;
    cp.rc.size_model_table_a = build.seed_a;
    cp.rc.size_model_table_b = build.seed_b;
}

// Scaling of layer i towards the layer above it.
void derive_inter_layer_scaling(const layer_settings_t& li, const layer_settings_t& lu, coding_params_t& cp) {
    const window_t wi = layer_window(li), wu = layer_window(lu);
    const int64_t wi_w = li.coding_width - 2 * (wi.left + wi.right);
    const int64_t wi_h = li.coding_height - 2 * (wi.top + wi.bottom);
    const int64_t wu_w = lu.coding_width - 2 * (wu.left + wu.right);
    const int64_t wu_h = lu.coding_height - 2 * (wu.top + wu.bottom);
    if (wu_w <= 0 || wu_h <= 0) return;
    cp.scale_x = int32_t(((wi_w << 14) + (wu_w >> 1)) / wu_w);
    cp.scale_y = int32_t(((wi_h << 14) + (wu_h >> 1)) / wu_h);
    cp.ratio_class_x = ratio_class(cp.scale_x);
    cp.ratio_class_y = ratio_class(cp.scale_y);
    cp.upper_win_top = 2 * wu.top;
    cp.upper_win_left = 2 * wu.left;
    cp.win_top = 2 * wi.top;
    cp.win_left = 2 * wi.left;
    const int64_t ctu = cp.ctu_size;
    cp.ref_span_x = cp.width_in_ctus ? int32_t((wu_w - 1 + ctu) / cp.width_in_ctus / 16 * 16) : 0;
    cp.ref_span_y = cp.height_in_ctus ? int32_t((wu_h - 1 + ctu) / cp.height_in_ctus / 16 * 16) : 0;
}

}  // namespace

__lib_rc__::rc_size_model_table_t size_seed_table(int build, int which) { return seeds[build ? 1 : 0][which ? 1 : 0]; }

void derive_tile_layout(coding_params_t& cp) {
    const int32_t tc = std::clamp(cp.num_tile_cols, 1, 4), tr = cp.num_tile_rows;
    if (tr < 1) return;
    const int32_t rows = std::min(tr, 4);
    const uint32_t W = cp.width_in_ctus, H = cp.height_in_ctus, ctu = uint32_t(cp.ctu_size);
    const uint32_t col_w = W / uint32_t(tc), row_h = H / uint32_t(rows);
    const bool half_x = cp.chroma_format < 3, half_y = cp.chroma_format < 2;
    // Tiles end where the coded picture ends: the filters work on the padded samples a decoder has too.
    const uint32_t pic_w = uint32_t(std::max(cp.coding_width, cp.width)), pic_h = uint32_t(std::max(cp.coding_height, cp.height));
    uint32_t cy = 0;
    for (int32_t r = 0; r < rows; ++r) {
        const uint32_t h = r < rows - 1 ? row_h : H - row_h * uint32_t(rows - 1);
        uint32_t cx = 0;
        for (int32_t c = 0; c < tc; ++c) {
            const uint32_t w = c < tc - 1 ? col_w : W - col_w * uint32_t(tc - 1);
            tile_rect_t& t = cp.tiles[r * tc + c];
            t.x0 = cx * ctu;
            t.x1 = std::min(pic_w, t.x0 + w * ctu);
            t.y0 = cy * ctu;
            t.y1 = std::min(pic_h, t.y0 + h * ctu);
            t.x0_chroma = half_x ? t.x0 >> 1 : t.x0;
            t.x1_chroma = half_x ? t.x1 >> 1 : t.x1;
            t.y0_chroma = half_y ? t.y0 >> 1 : t.y0;
            t.y1_chroma = half_y ? t.y1 >> 1 : t.y1;
            t.first_ctu = W * cy + cx;
            t.width = w;
            t.height = h;
            cx += w;
        }
        cy += h;
    }
}

void derive_row_threads(settings_t& s, coding_params_t& cp) {
    cp.row_tasks_per_tile = 1;
    const uint32_t w0 = cp.tiles[0].width, h0 = cp.tiles[0].height;
    uint32_t w = w0 < 2 ? 1 : std::min(h0, w0 >> 1);
    const int32_t parallel = std::max(s.num_parallel_pics, 1);
    if (s.num_threads == 0) {
        if (w0 >= 3 && h0 >= 2) w = std::max(w, 2u);
        cp.row_threads = uint32_t(cp.num_tile_cols * cp.num_tile_rows) * w;
        s.num_threads = int32_t(cp.row_threads) * parallel;
    } else {
        cp.row_threads = uint32_t(std::clamp(s.num_threads / parallel, 1, 1024));
    }
    if (cp.row_threads > 1) cp.row_tasks_per_tile = std::max(w, 2u) + 1;
}

void derive_lambda_tables(coding_params_t& cp) {
    static const int32_t level_limit[8] = {1, 1, 1, 2, 2, 2, 2, 3};
    static const double factor[lambda_classes] = {0.46, 0.65, 0.96, 0.96, 0.96};
    const int32_t b = std::clamp(cp.max_num_b_pics, 0, 7);
    const int32_t limit = cp.pyramid_b_pics ? level_limit[b] : 1;
    const double k = 1.0 - std::min(std::max(0.05 * cp.max_num_b_pics, 0.0), 0.5);
    const int32_t t = int32_t(cp.sps.sps_qp_table_start_minus26[0]);
    const int32_t depth = cp.bit_depth_luma - 8;
    for (int c = 0; c < lambda_classes; ++c)
        for (int qp = 0; qp < lambda_qps; ++qp) {
            double lambda = std::pow(2.0, double(6 * depth - 12 + qp) / 3.0) * factor[c];
            if (c == 1)
                lambda *= k;
            else if (c > limit)
                lambda *= std::min(std::max(double(qp - 12) / 12.0, 1.0), 2.0);
            cp.sqrt_lambda[c][qp] = uint64_t(std::sqrt(lambda) * 32768.0);
            cp.lambda[c][qp] = uint64_t(lambda * 32768.0);
            int32_t v = qp <= t + 26 ? qp : qp - 1;
            v = std::max(std::min(v, 51), 0);
            cp.chroma_lambda[c][qp] = uint64_t(lambda / std::pow(2.0, double(qp - v) / 3.0) * 32768.0);
        }
}

int32_t derive_coding_params(settings_t& s, layer_settings_t* layers, coding_params_t* params,
                             const coding_params_build_t& build) {
    if (s.num_parallel_pics == 0) s.num_parallel_pics = std::min(int32_t(std::max(s.cpu_features.cpu_count, 1u)), 8);
    s.num_parallel_pics = std::clamp(s.num_parallel_pics, 1, 16);
    const int32_t n_layers = std::clamp(s.max_layers, 1, max_layers_supported);
    std::string log_path;
    const bool has_log = get_extra_option("log_encodings", log_path);

    for (int32_t k = 0; k < n_layers; ++k) {
        layer_settings_t& ls = layers[k];
        coding_params_t& cp = params[k];
        derive_size_group(s, layers, params, k);
        copy_general_view<to_coding>(s, cp);
        copy_layer_view<to_coding>(ls, cp);
        cp.ref_layer_index = ls.ref_layer_index;
        cp.generated_layer = ls.generated_layer;
        cp.coding_width = ls.coding_width;
        cp.coding_height = ls.coding_height;

        cp.layer_index = k;
        cp.snr_layer = ls.upper_layer;
        const bool shared_input = s.multilayer_coding <= INFER_CODING || s.multilayer_coding == SCALABLE_MULTILAYER_CODING;
        cp.source_row = shared_input ? cp.size_group : 0;
        cp.cpu_features = s.cpu_features;
        cp.bit_depth_luma = uint8_t(s.bit_depth_luma);
        cp.bit_depth_chroma = uint8_t(s.bit_depth_chroma);
        cp.mid_value = uint16_t(1u << (s.bit_depth_luma - 1));
        cp.max_value = uint16_t((1u << s.bit_depth_luma) - 1);
        cp.write_vps = ls.write_vps != 0;
        cp.skip_frame_detection = s.skip_frame_detection;

        cp.nuh_layer_id = 0;
        if (s.multilayer_coding != INFER_CODING) {
            cp.nuh_layer_id = uint8_t(k);
            ls.sps.sps_seq_parameter_set_id = uint32_t(k);
            ls.pps.pps_pic_parameter_set_id = uint32_t(k);
            ls.pps.pps_seq_parameter_set_id = uint32_t(k);
        }
        cp.vps = ls.vps;
        cp.sps = ls.sps;
        cp.pps = ls.pps;
        cp.vui = ls.vui;
        derive_block_sizes(cp);
        derive_geometry(cp, s, ls, build.sample_bytes);
        derive_tile_layout(cp);

        ls.rc.log_path = has_log ? stable_log_path(log_path) : nullptr;
        derive_rate_control(cp, s, ls, build);
        derive_lambda_tables(cp);

        const bool snr_with_ref = ls.upper_layer && ls.ref_layer_index >= 0;
        cp.aq_mode = snr_with_ref ? 0 : s.aq_mode;
        std::memset(&cp.alf, 0, sizeof cp.alf);
        cp.alf.luma_enable = ls.alf_filter;
        cp.sse_fn = build.sse_slot;
        cp.deblock_kernels = build.deblock_kernels;
        cp.sao_kernels = build.sao_kernels;
        cp.alf_kernels = build.alf_kernels;
        cp.mastering_display = s.output_colorimetry.display_metadata_present ? &s.output_colorimetry.display_metadata : nullptr;
        cp.content_light_level =
            s.output_colorimetry.content_light_level_present ? &s.output_colorimetry.content_light_level : nullptr;
    }

    if ((s.multilayer_coding == DEPENDENT_MULTILAYER_CODING || s.multilayer_coding == SCALABLE_MULTILAYER_CODING) &&
        n_layers >= 2)
        for (int32_t i = 0; i + 1 < n_layers; ++i) derive_inter_layer_scaling(layers[i], layers[i + 1], params[i]);

    derive_row_threads(s, params[n_layers - 1]);
    for (int32_t k = 0; k + 1 < n_layers; ++k) derive_row_threads(s, params[k]);
    return 0;
}

}  // namespace lib_enc_vvc_common
