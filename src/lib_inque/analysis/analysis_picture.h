// What the layered pre-analysis reads and writes of the input queue's frames: the smallest layer and frame records
// the analysis bodies need. The queue's own frame and picture objects carry (or embed) these.
#pragma once

#include <cstdint>

#include "lib_inque/analysis/analysis_block.h"
#include "lib_inque/analysis/block_search.h"
#include "lib_inque/analysis/preanalysis.h"
#include "runtime/fiber.h"

namespace inque {

constexpr int32_t analysis_max_rows = 12;
constexpr int32_t analysis_max_refs = 16;

// The queue settings words the analysis reads.
struct analysis_settings_t {
    int32_t bit_depth_luma = 8;
    int32_t first_coded_row = 0;
    int32_t row_kind[analysis_max_rows] = {};          // 0 coded, not analysed; 1 analysis row; 2 analysed coded
    int32_t row_search_range[analysis_max_rows] = {};
    int32_t inq_bi_pred = 0;
    int32_t inq_zero_mv_skip = 0;
    int32_t inq_reverse_motion_search = 0;
    int32_t weighted_refs = 0;
    int32_t skip_frame_detection = 0;
    int32_t vscd_mode = 0;
    int32_t hadamard_shift = 4;  // shift parameter of the 16x16 Hadamard counts
    int32_t gpu_analysis = 0;
};

template <typename S>
struct basic_analysis_frame_t;

template <typename S>
struct basic_analysis_layer_t {
    uint64_t content_id = 0;
    int32_t index = 0;
    plane_desc_t desc{};
    const S* coded = nullptr;        // sample (0, 0) of a coded row's plane
    const uint8_t* plane8 = nullptr; // sample (0, 0) of an analysis row's plane
    int32_t width_blocks = 0;
    int32_t height_blocks = 0;
    int32_t block_count = 0;
    motion_vector_t* field[2][analysis_max_refs] = {};  // one entry per block, raster order
    int32_t intra_flag = 0;
    analysis_block_t* records = nullptr;  // coded rows only
    basic_analysis_frame_t<S>* frame = nullptr;
    int32_t search_bit_depth = 8;
    korvane::FiberDependency* rows_done = nullptr;  // one per block row
    uint32_t acc_min[8] = {};
    uint32_t acc_intra[8] = {};
    uint32_t acc_inter[8] = {};
    int32_t ref_count[2] = {};
    basic_analysis_layer_t* refs[2][analysis_max_refs] = {};
    // Picture numbers of refs, kept here: a reference frame may be recycled while this frame is still held.
    int64_t ref_numbers[2][analysis_max_refs] = {};
    korvane::FiberDependency* finalized = nullptr;  // completion of this layer's finalisation
};

template <typename S>
struct basic_analysis_frame_t {
    basic_analysis_frame_t* previous = nullptr;
    basic_analysis_layer_t<S>* layers = nullptr;  // index 0 the coarsest
    const analysis_settings_t* settings = nullptr;
    uint32_t weighted[2] = {};
    int32_t lowest_searched_layer = 0;
    int32_t lowest_is_grid_layer = 0;
    int32_t motion_class = -1;
    uint32_t intra_sum = 0;
    uint32_t inter_sum = 0;
    histogram_record_t histogram{};
    uint64_t content_id = 0;
    uint64_t repeat_of = 0;

    bool weighted_list_on(int32_t list) const { return settings->weighted_refs && weighted[list]; }
};

// Marks block row y of a layer complete and resumes whoever parked on it.
inline void complete_row(korvane::FiberDependency* rows, int32_t y) { korvane::FiberDependency::signal(&rows[y]); }
// Parks the current fiber until the row is complete (returns at once when it is).
inline void wait_row(korvane::FiberDependency* rows, int32_t y) {
    if (!rows[y].completed()) korvane::FiberTask::wait_for(&rows[y]);
}

}  // namespace inque
