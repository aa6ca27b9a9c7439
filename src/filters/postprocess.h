// The post-processing pipeline: runs the in-loop stages a fixed number of CTUs behind the CTU coder, pads the
// borders, releases finished CTU columns and adds up the squared errors for PSNR.
#pragma once

#include <cstdint>

#include "common/coding_params.h"
#include "dsp/interp/interp_table.h"
#include "filters/postprocess_picture.h"
#include "filters/tile_area.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

enum postprocess_stage : int32_t {
    stage_deblock = 0,
    stage_sao,
    stage_alf_copy,
    stage_alf_filter,
    stage_resample,
    stage_padding,
    stage_psnr,
    stage_count
};

constexpr uint32_t stage_bit(int32_t stage) { return 1u << stage; }

// Which stages run for a picture and how far each trails the coder (-1 = off).
struct stage_plan_t {
    uint32_t mask = 0;
    int32_t lags[stage_count] = {};
};

struct stage_switches_t {
    bool deblock, sao, alf, resample, psnr;
};

stage_plan_t make_stage_plan(const stage_switches_t& on);

// A tile as the stage driver walks it.
struct tile_walk_t {
    int32_t width_in_ctus;  // picture
    int32_t origin_col;     // tile's first CTU column
    int32_t first_row;      // tile's first CTU row
    int32_t end_row;        // exclusive
    int32_t width, height;  // tile, in CTUs
};

// CTUs a stage with `lag` works on right after CTU `a` has been coded; rows count from the tile's first row.
struct stage_span_t {
    int32_t first_row, rows;
    int32_t first_col, cols;
};

// False when the stage has nothing to do for this call.
bool stage_span(const tile_walk_t& tile, uint32_t a, int32_t lag, stage_span_t& span);

// The grid cell that CTU column `col` completes, or -1 when this column completes none.
int32_t release_cell(const grid_layout_t& layout, int32_t col);

// Deblocking, SAO and the two ALF stages, provided by their filter objects.
class loop_filter_stages_i {
public:
    virtual void setup_tile(uint32_t tile_index) = 0;
    // Once per stage and driver call, before its first CTU.
    virtual void begin_stage(int32_t stage) = 0;
    virtual void run(int32_t stage, uint32_t ctu) = 0;

protected:
    ~loop_filter_stages_i() = default;
};

// PSNR in dB of `sse` over `samples` samples, capped at 100 (also the value for a perfect match).
double compute_psnr(const void* context, int64_t samples, uint64_t sse, int32_t bit_depth);

inline uint64_t call_dist_kernel(const sse_plane_fn* slot, const void* a, const void* b, int32_t width,
                                 int32_t height, int32_t stride_a, int32_t stride_b) {
    return (*slot)(a, b, stride_a, stride_b, width, height);
}

// One per CTU-row context; used by one task at a time. The resampling stage runs on the luma line kernels of
// the pipeline's own interpolation table; a test may hand in a table to run instead.
template <typename T>
class postprocessor_c : public korvane::memory::CExtAllocator {
public:
    postprocessor_c(const coding_params_t* params, const korvane::memory::CExtAllocator& allocator,
                    loop_filter_stages_i* filters = nullptr, const interp_table_t<T>* interp = nullptr);

    void setup_picture(postprocess_picture_t<T>* picture);
    void setup_tile(uint32_t tile_index);
    void process_ctu(uint32_t a);
    // Copy path: pads CTU `a` and releases its column group.
    void finish_ctu(uint32_t a);

    void pad_ctu(uint32_t col, uint32_t row);
    void resample_stage(uint32_t a);
    void psnr_stage(uint32_t a);

    const stage_plan_t& plan() const { return plan_; }
    const interp_table_t<T>& interp() const { return interp_; }
    T* const* planes() const { return planes_; }

private:
    void release(uint32_t col, uint32_t row, bool upper);
    void release_padded(uint32_t col, uint32_t row);
    void run_stage(int32_t stage, uint32_t ctu);
    tile_walk_t walk() const;

    const coding_params_t* params_;
    loop_filter_stages_i* filters_;
    interp_table_t<T> interp_{};
    postprocess_picture_t<T>* picture_ = nullptr;
    tile_rect_t tile_{};
    uint32_t tile_index_ = 0;
    T* planes_[3] = {};
    stage_plan_t plan_{};
    int32_t strides_[3] = {};
    int32_t ctu_width_[2] = {};
    int32_t ctu_height_[2] = {};
    int32_t tile_origin_col_ = 0;
    int32_t tile_first_row_ = 0;
    int32_t tile_end_row_ = 0;
};

extern template class postprocessor_c<uint8_t>;
extern template class postprocessor_c<uint16_t>;

}  // namespace lib_enc_vvc_common
