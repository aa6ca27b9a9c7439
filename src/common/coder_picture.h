// The coders' view of the picture being coded: what the CTU coder, the syntax writer and the in-loop filters read
// of it, its CTU synchronisation grid and the maps later pictures read. The pipeline fills it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "common/coding_params.h"
#include "common/ctu_record.h"
#include "common/param_sets.h"
#include "common/sao_params.h"
#include "runtime/os_thread.h"

namespace lib_enc_vvc_common {

class ctu_stat_data_c;

struct picture_size_t {
    int32_t x0, y0;
    int32_t width, height;  // luma samples
};

// Cells of a CTU synchronisation grid, one per CTU row and group of `group` CTU columns. Tile columns code their
// rows independently, so a group that a tile column ends inside is completed by that tile column alone; the later
// tile column's part of it reads, and completes, the next group. `tile_last` holds the last CTU column of each of
// the `tiles` tile columns.
inline uint32_t grid_tile_of(uint32_t col, const int32_t* tile_last, uint32_t tiles) {
    uint32_t t = 0;
    while (tile_last && t + 1 < tiles && int64_t(col) > tile_last[t]) ++t;
    return t;
}
inline bool grid_shares_group_with_previous_tile(uint32_t col, uint32_t group, const int32_t* tile_last,
                                                 uint32_t tiles) {
    const uint32_t t = grid_tile_of(col, tile_last, tiles);
    if (t == 0) return false;
    const int32_t prev_last = tile_last[t - 1];
    return prev_last >= 0 && uint32_t(prev_last) / group == col / group && uint32_t(prev_last) < col;
}
// The cell a reader of column `col` waits on, `cells` cells per row.
inline int32_t grid_reader_cell(uint32_t col, uint32_t group, const int32_t* tile_last, uint32_t tiles,
                                uint32_t cells) {
    if (group <= 1) return int32_t(col);
    const uint32_t g = col / group;
    return grid_shares_group_with_previous_tile(col, group, tile_last, tiles) ? int32_t(std::min(g + 1, cells - 1))
                                                                               : int32_t(g);
}
// The cell that coding column `col` completes, or -1.
inline int32_t grid_writer_cell(uint32_t col, uint32_t group, const int32_t* tile_last, uint32_t tiles) {
    if (group <= 1) return int32_t(col);
    if (grid_shares_group_with_previous_tile(col, group, tile_last, tiles)) return -1;
    const uint32_t t = grid_tile_of(col, tile_last, tiles);
    const bool tile_end = tile_last && t < tiles && int64_t(col) == tile_last[t];
    return col % group == group - 1 || tile_end ? int32_t(col / group) : -1;
}

// CTU synchronisation grid: one cell per CTU row and group of CTU columns.
class sync_grid_c {
public:
    struct cell_t {
        std::atomic<uint8_t> done{0};
        korvane::thread::event_t event = nullptr;
    };
    uint32_t rows = 0, groups_per_row = 0;
    uint32_t group_width = 1;
    const int32_t* tile_col_last = nullptr;  // last CTU column of each tile column
    uint32_t tile_col_count = 0;
    cell_t* cells = nullptr;

    cell_t& cell(uint32_t row, uint32_t group) { return cells[row * groups_per_row + group]; }
    int32_t reader_group(uint32_t col) const {
        return grid_reader_cell(col, group_width, tile_col_last, tile_col_count, groups_per_row);
    }
    int32_t writer_group(uint32_t col) const { return grid_writer_cell(col, group_width, tile_col_last, tile_col_count); }
    void signal(uint32_t row, uint32_t group) {
        cell_t& c = cell(row, group);
        c.done.store(1, std::memory_order_release);
        korvane::thread::event_set(c.event);
    }
};

// Shared per-picture record: synchronisation, maps for later pictures, planes.
struct picture_shared_t {
    sync_grid_c* grid = nullptr;
    std::atomic<uint8_t> abort{0};
    uint32_t depth_shift = 3, depth_stride = 0;
    uint64_t depth_size = 0;
    uint8_t* depth = nullptr;
    struct motion_map_t {
        uint32_t shift = 4, stride = 0;
        motion_entry_t* base = nullptr;
    } motion[2][2];
    void* src[3] = {};
    void* recon[3] = {};
    uint64_t src_stride[2] = {};    // luma, chroma (elements)
    uint64_t recon_stride[2] = {};
};

struct analysis_grid_t {
    uint32_t block_size = 16, sub_size = 8;
    uint32_t blocks_per_row = 0, block_rows = 0, block_count = 0;
    const uint8_t* blocks = nullptr;  // 64-byte records
};

struct qp_map_t {
    uint32_t shift = 4, stride = 0, count = 0;
    const int8_t* qp = nullptr;
};

// SAO parameters of one CTU, as the SAO decision writes them.
using sao_record_t = sao_params_t;

// ALF choices of one CTU: words 0-2 flags, 5 luma filter set (16 and up: the slice's APS list), 7-8 chroma
// alternatives, 11-12 CC-ALF.
struct ctu_alf_words_t {
    uint32_t w[16];
};

// What the CTU syntax reads of the picture's ALF parameters.
struct alf_picture_params_t {
    uint8_t luma_filtered = 0, chroma_filtered = 0;
    uint32_t chroma_alt_count = 1;
    uint32_t ccalf_count[2] = {0, 0};  // Cb, Cr
};

struct coder_picture_t {
    int32_t slice_type = 0;  // 0 I, 1 P, 2 B
    uint8_t referenced = 0;
    int32_t temporal_layer = 0;
    int32_t slice_qp = 32;
    uint8_t sh_cabac_init_flag = 0;
    uint8_t ph_sao_luma_enabled_flag = 0, ph_sao_chroma_enabled_flag = 0;
    uint8_t sh_sao_luma_used_flag = 0, sh_sao_chroma_used_flag = 0;
    uint8_t sh_alf_enabled_flag = 0, sh_num_alf_aps_ids_luma = 0;
    uint8_t sh_alf_cb_enabled_flag = 0, sh_alf_cr_enabled_flag = 0;
    uint8_t sh_alf_cc_cb_enabled_flag = 0, sh_alf_cc_cr_enabled_flag = 0;
    uint8_t sh_dep_quant_used_flag = 0, sh_sign_data_hiding_used_flag = 0;
    uint8_t sh_ts_residual_coding_disabled_flag = 0;
    uint32_t num_ref_idx_active[2] = {0, 0};
    const sps_t* sps = nullptr;
    const pps_t* pps = nullptr;
    uint32_t width_ctus = 1, height_ctus = 1;
    picture_size_t size = {0, 0, 128, 128};
    uint8_t copy_picture = 0;
    uint8_t copy_list = 0;
    uint8_t layer_reference = 0;
    uint32_t picture_kind = 0;
    ctu_record_t* ctus = nullptr;
    const tile_rect_t* tiles = nullptr;  // the layer's tile layout
    uint32_t tile_count = 1;
    coder_picture_t* refs[2][16] = {};
    // One token per distinct reference picture of each list entry (null: none), for comparisons by identity.
    const void* ref_tokens[2][16] = {};
    std::atomic<uint64_t> intra_pixels{0}, inter_pixels{0}, skip_pixels{0};
    ctu_stat_data_c* stats = nullptr;
    uint32_t cu_qp_delta_subdiv[2] = {0, 0};  // intra, inter slices
    picture_shared_t* shared = nullptr;
    analysis_grid_t analysis;
    qp_map_t qp_map;
    const sao_record_t* sao = nullptr;
    const ctu_alf_words_t* alf = nullptr;
    alf_picture_params_t alf_params;
};

}  // namespace lib_enc_vvc_common
