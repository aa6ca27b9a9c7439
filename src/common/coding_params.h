// The flat per-layer block the coding core works from, derived from the settings of the layer.
#pragma once

#include <cstdint>

#include "common/alf_params.h"
#include "common/param_sets.h"
#include "common/rc_settings.h"
#include "kr_enc_vvc.h"
#include "runtime/cpu_features.h"

namespace lib_enc_vvc_common {

struct deblock_kernel_table_t;
struct sao_kernel_table_t;
struct alf_kernel_table_t;

// One tile in luma and chroma samples, tile rows first.
struct tile_rect_t {
    uint32_t x0, x0_chroma, x1, x1_chroma;
    uint32_t y0, y0_chroma, y1, y1_chroma;
    uint32_t first_ctu;
    uint32_t width, height;  // CTUs
};
static_assert(sizeof(tile_rect_t) == 44);

constexpr int lambda_classes = 5;
constexpr int lambda_qps = 64;
constexpr int max_tiles = 16;

using sse_plane_fn = uint64_t (*)(const void* a, const void* b, int32_t stride_a, int32_t stride_b, int32_t width,
                                  int32_t height);

struct coding_params_t {
    coding_params_t() {
        collect_ctu_stats = 0;
        alf.luma_filter_count = 0;
    }

    // Layer identity
    int32_t layer_index = 0;
    int32_t size_group = 0;
    int32_t size_group_position = 0;
    int32_t size_group_count = 1;
    uint8_t snr_layer = 0;
    int32_t ref_layer_index = -1;
    int32_t generated_layer = 0;
    // The row of the layer's input frame that holds its source: layers with an input of their own read row 0,
    // layers sharing one input the row of their size.
    int32_t source_row = 0;

    // Picture geometry
    uint32_t width_in_ctus = 0, height_in_ctus = 0, ctu_count = 0;
    int32_t chroma_format = 1;
    uint8_t bit_depth_luma = 8, bit_depth_chroma = 8;
    uint16_t mid_value = 128, max_value = 255;
    int32_t width = 0, height = 0, coding_width = 0, coding_height = 0;
    int32_t luma_margin = 0, luma_stride = 0, luma_reserved = 0;
    int64_t luma_plane_size = 0;
    int32_t chroma_width = 0, chroma_height = 0, chroma_coding_width = 0, chroma_coding_height = 0;
    int32_t chroma_margin = 0, chroma_stride = 0, chroma_reserved = 0;
    int64_t chroma_plane_size = 0;
    uint8_t chroma_shift_x = 1, chroma_shift_y = 1;

    // Parameter sets
    vps_t vps{};
    sps_t sps{};
    pps_t pps{};
    vui_t vui{};

    // Stream
    uint8_t write_vps = 0;
    int32_t temporal_sub_layers = 1;
    int32_t time_scale = 30;
    int32_t num_units_in_tick = 1;

    // Partitioning
    int32_t dual_tree = 0, mtt_depth = 0, log2_max_cu_size = 6;
    int32_t partition_reserved = 0;
    int32_t log2_max_intra_size = 6;

    // Coding tools
    int32_t bdpcm_intra = 0, fixed_intra_mode = -1, chroma_intra_mode_search = 0, cclm = 0,
            motion_search_precision = 6, motion_search_pattern = 1, out_of_pic_mvs = 1, rpr = 0, rdo_quantization = 0,
            dependent_quantization = 0;

    // Block sizes
    int32_t ctu_in_min_cbs = 0, log2_min_cb = 3, log2_ctu = 6, ctu_size = 64, min_cb_size = 8, ctu_depth = 3,
            min_cbs_per_ctu = 64, ctu_size_b = 64, min_cb_size_b = 8;

    // Search speed-ups, in the order of the layer settings
    int32_t extra_full_rd_intra_cands = 0, skip_intra = 0, skip_split = 0, fast_early_split_stop = 0,
            fast_early_split_stop_accuracy = 0, fast_intra_pdpc = 0, fast_intra_search_1 = 0, fast_intra_search_2 = 0,
            fast_merge = 0, fast_dmvr = 0, inter_rdo_cand = 0, fast_intra_pruning_on_pb_for_qt = 0,
            fast_intra_pruning_on_pb_for_bt_tt = 0, fast_mvd_pruning_for_bt_tt = 0, skip_mtt_by_min_qt_depth = 0,
            fast_type_decision = 0, fast_skip_mvd_shift_threshold = 0, get_inq_mv_cands = 0, get_inq_intra_cands = 0,
            single_full_rd_intra_cand = 0;

    // Lagrange multipliers times 32768, by picture class (0 I, 1 P, 2..4 B levels) and QP
    uint64_t sqrt_lambda[lambda_classes][lambda_qps] = {};
    uint64_t lambda[lambda_classes][lambda_qps] = {};
    uint64_t chroma_lambda[lambda_classes][lambda_qps] = {};

    cpu_features_t cpu_features{};
    __lib_rc__::rc_settings_t rc{};

    // In-loop filters and scaling window
    int32_t deblocking_filter = 1, luma_beta_offset = 0, luma_tc_offset = 0, cb_beta_offset = 0, cb_tc_offset = 0,
            cr_beta_offset = 0, cr_tc_offset = 0, adaptive_deblocking = 0, sao_filter_luma = 0, sao_filter_chroma = 0,
            sao_on_ref_b_pics = 0, alf_filter = 0, ccalf_filter = 0;
    int32_t scaling_win_left = 0, scaling_win_right = 0, scaling_win_top = 0, scaling_win_bottom = 0;

    // GOP
    int32_t max_intra_period = 200, vscd_mode = 1, pyramid_b_pics = 1, max_num_b_pics = 7;
    int32_t quality_metric = 0;

    sse_plane_fn* sse_fn = nullptr;
    uint8_t collect_ctu_stats;

    // Adaptive QP and analysis
    int32_t aq_mode = 0, aq_range_ref_trace = 3, log2_dqp_size = 5, max_cb_subdiv = 4, weighted_refs = 0;
    uint8_t skip_frame_detection = 1;

    // Tiles and wavefront
    int32_t num_tile_cols = 1, num_tile_rows = 1;
    tile_rect_t tiles[max_tiles] = {};

    alf_params_t alf{};

    // Scaling towards the next layer
    int32_t scale_x = 0, scale_y = 0, ratio_class_x = 0, ratio_class_y = 0;
    int32_t upper_win_top = 0, upper_win_left = 0, win_top = 0, win_left = 0;
    int32_t ref_span_x = 0, ref_span_y = 0;

    const deblock_kernel_table_t* deblock_kernels = nullptr;
    const sao_kernel_table_t* sao_kernels = nullptr;
    const alf_kernel_table_t* alf_kernels = nullptr;
    const kr_display_metadata_t* mastering_display = nullptr;
    const kr_content_light_level_t* content_light_level = nullptr;

    // Threads
    uint32_t row_threads = 1;
    uint32_t row_tasks_per_tile = 1;

    uint8_t nuh_layer_id = 0;
};

// The block sizes that follow from the SPS copy, and the chroma subsampling of its chroma format.
inline void derive_block_sizes(coding_params_t& cp) {
    cp.log2_ctu = int32_t(cp.sps.sps_log2_ctu_size_minus5) + 5;
    cp.ctu_size = cp.ctu_size_b = 1 << cp.log2_ctu;
    cp.log2_min_cb = int32_t(cp.sps.sps_log2_min_luma_coding_block_size_minus2) + 2;
    cp.min_cb_size = cp.min_cb_size_b = 1 << cp.log2_min_cb;
    cp.ctu_depth = cp.log2_ctu - cp.log2_min_cb;
    cp.ctu_in_min_cbs = cp.ctu_size / cp.min_cb_size;
    cp.min_cbs_per_ctu = 1 << (2 * cp.ctu_depth);
    cp.chroma_shift_x = cp.sps.sps_chroma_format_idc < 3 ? 1 : 0;
    cp.chroma_shift_y = cp.sps.sps_chroma_format_idc < 2 ? 1 : 0;
}

}  // namespace lib_enc_vvc_common
