#include "encoder/inque_settings_fill.h"

#include <algorithm>
#include <cstring>

#include "settings/settings_views.h"

namespace lib_enc_vvc_common {

namespace {

int32_t round16(int32_t v) { return (v + 15) / 16 * 16; }
int32_t stride_for(int32_t padded, int32_t margin) { return (padded + 63 + 2 * margin) / 64 * 64; }

struct accuracy_row {
    int32_t radius, subpel, option;
};
constexpr accuracy_row accuracy[5] = {{2, 0, 0}, {2, 0, 1}, {2, 1, 0}, {2, 1, 1}, {4, 1, 1}};

// The 33 even angular modes 2..66 and DC, with the 8x8 predictor kind that serves each.
void intra_candidates(uint8_t* modes, uint8_t* kinds) {
    for (int i = 0; i < 33; ++i) {
        const int mode = 2 * i + 2;
        modes[i] = uint8_t(mode);
        kinds[i] = mode == 2 || mode == 66 ? 6 : mode == 34 ? 7 : mode == 18 ? 2 : mode == 50 ? 3 : mode < 34 ? 4 : 5;
    }
    modes[33] = 1;
    kinds[33] = 1;
}

}  // namespace

void fill_inque_settings(const settings_t& s, const layer_settings_t* layers, const coding_params_t* params,
                         inque::inque_settings_t* out, const inque_fill_build_t& build) {
    if (s.num_src_layers < 1) return;
    const int32_t inputs = std::min(s.num_src_layers, max_layers_supported);
    const int32_t mlc = s.multilayer_coding;
    const bool shared_input = mlc <= INFER_CODING || mlc == SCALABLE_MULTILAYER_CODING;
    const int32_t per_input = shared_input ? std::clamp(s.max_layers, 1, max_layers_supported) : 1;
    const int32_t depth = std::clamp(s.analysis_depth, 0, inque::max_rows - per_input);
    for (int32_t k = 0; k < inputs; ++k) {
        inque::inque_settings_t& q = out[k];
        copy_general_view<to_queue>(s, q);
        q.ref_queue_count = mlc == DEPENDENT_MULTILAYER_CODING ? 1 : 0;
        q.cpu_features = s.cpu_features;
        q.notify_fn = build.preview_fn;
        q.notify_context = build.preview_context;
        q.metadata_size = int32_t(sizeof(frame_metadata_t));
        const accuracy_row& a = accuracy[std::clamp(s.filter_accuracy, 0, 4)];
        q.tf_range = a.radius;
        q.tf_subpel_refine = a.subpel;
        q.tf_filter_b = a.option;
        q.intra_analysis_value = 4;
        q.level_qp_base = 10;
        q.skip_frame_detection = s.skip_frame_detection ? 1 : 0;
        const bool constant_qp = layers[k].rc.bit_rate_mode == __lib_rc__::RC_CONSTQ;
        q.inq_bi_pred = constant_qp ? 0 : s.inq_bi_pred;
        q.inq_b_intra = constant_qp ? 0 : s.inq_b_intra;
        q.multi_ref = std::max({s.max_num_ref_pics_p, s.max_num_ref_pics_b_l0, s.max_num_ref_pics_b_l1}) > 1 ? 1 : 0;
        q.intra_pred_table = build.intra_pred_table;
        intra_candidates(q.intra_mode_table_b, q.intra_mode_table_a);

        q.first_coded_row = depth;
        q.row_count = depth + per_input;
        const coding_params_t& own = params[k];
        for (int32_t j = 0; j < per_input; ++j) {
            const coding_params_t& cp = params[shared_input ? j : k];
            if (cp.size_group_position != 0) {
                --q.row_count;
                continue;
            }
            const int32_t r = cp.size_group + depth;
            if (r < 0 || r >= inque::max_rows) continue;
            inque::inque_layer_row_t& row = q.rows[r];
            row.kind = cp.snr_layer ? 0 : 2;
            row.layer_value = cp.size_group_count;
            const int32_t m = own.luma_margin;
            row.luma = {cp.width,  cp.height, round16(cp.coding_width), round16(cp.coding_height),
                        m,         0,         cp.luma_reserved,         0};
            row.luma.stride = stride_for(row.luma.padded_width, m);
            row.luma.plane_size = (row.luma.padded_height + 2 * m) * row.luma.stride * build.sample_bytes;
            const int32_t c = s.input_filtering != 0 ? cp.luma_margin : 8;
            row.chroma = {cp.chroma_width, cp.chroma_height, round16(cp.chroma_coding_width),
                          round16(cp.chroma_coding_height), c, 0, cp.chroma_reserved, 0};
            row.chroma.stride = stride_for(row.chroma.padded_width, c);
            row.chroma.plane_size = (row.chroma.padded_height + 2 * c) * row.chroma.stride * build.sample_bytes;
            row.search_mode = cp.motion_search_pattern;
            row.search_range = 512;
            row.padded = cp.out_of_pic_mvs;
            row.block_size = 16;
            row.ctu_size = 1 << cp.log2_dqp_size;
        }
        for (int32_t r = depth - 1; r >= 0; --r) {
            inque::inque_layer_row_t& row = q.rows[r];
            const inque::inque_layer_row_t& below = q.rows[r + 1];
            row = below;
            row.kind = 1;
            row.layer_value = 0;
            row.search_mode = 1;
            row.search_range = below.search_range >> 1;
            const int32_t align = below.block_size > 0 ? below.block_size : 16;
            row.luma.width = below.luma.width / 2;
            row.luma.height = below.luma.height / 2;
            row.luma.padded_width = (below.luma.padded_width / 2 + align - 1) / align * align;
            row.luma.padded_height = (below.luma.padded_height / 2 + align - 1) / align * align;
            row.luma.margin = row.padded ? align : 0;
            row.luma.stride = stride_for(row.luma.padded_width, row.luma.margin);
            row.luma.plane_size = (row.luma.padded_height + 2 * row.luma.margin) * row.luma.stride * build.sample_bytes;
            row.chroma.width = below.chroma.width / 2;
            row.chroma.height = below.chroma.height / 2;
            row.chroma.padded_width = row.chroma.padded_height = row.chroma.margin = 0;
            row.chroma.stride = row.chroma.plane_size = 0;
        }
        if (per_input > 1) {
            q.layer_parallel_pics = s.num_parallel_pics;
            q.multi_layer = 1;
        }
    }
}

}  // namespace lib_enc_vvc_common
