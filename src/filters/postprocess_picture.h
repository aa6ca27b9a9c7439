// What the post-processing pipeline needs of the picture it finishes: a small view the picture coder fills from its
// own records, plus the release grid as an interface, so the pipeline does not depend on how pictures are stored.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/os_thread.h"

namespace lib_enc_vvc_common {

constexpr int32_t grid_max_tile_cols = 4;

// Column grouping of a picture's final-reconstruction grid.
struct grid_layout_t {
    int32_t group_width = 1;     // CTU columns per cell
    int32_t tile_col_count = 1;
    int32_t tile_col_last[grid_max_tile_cols] = {};  // last CTU column of each tile column
};

// Luma lines at the bottom of a CTU row that an upper mark leaves out: with ALF they are filtered, and their
// margins padded, only with the row below (4 luma lines, and 4 chroma lines, which 4:2:0 doubles).
constexpr int32_t grid_lower_lines = 8;

// Cells that other pictures wait on before reading this picture as a reference.
class release_grid_i {
public:
    virtual const grid_layout_t& layout() const = 0;
    // Marks one cell final: its done byte first, then its event; called once per cell by one task.
    virtual void mark(uint32_t ctu_row, uint32_t cell) = 0;
    // Marks the cell's CTUs final but for the bottom lines that wait on the CTU row below.
    virtual void mark_upper(uint32_t ctu_row, uint32_t cell) = 0;
    virtual void reset() = 0;
    virtual void set_all() = 0;

protected:
    ~release_grid_i() = default;
};

// Done byte with release ordering before the event, so a reader woken by the event (or polling the byte) sees
// every sample written before the mark.
inline void mark_grid_cell(uint8_t& done, korvane::thread::event_t event) {
    std::atomic_ref<uint8_t>(done).store(1, std::memory_order_release);
    korvane::thread::event_set(event);
}

inline bool grid_cell_done(uint8_t& done) {
    return std::atomic_ref<uint8_t>(done).load(std::memory_order_acquire) != 0;
}

// Scaling towards the resampled luma copy, computed at picture start.
struct resample_scaling_t {
    int32_t scale_x = 16384, scale_y = 16384;  // source samples per output sample, 14 fractional bits
    int32_t filter_set_x = 0, filter_set_y = 0;
    int32_t offset_y = 0, offset_x = 0;  // source origin in output samples
    int32_t block_w = 16, block_h = 16;  // output block granularity
};

template <typename T>
struct resample_target_t {
    T* plane = nullptr;  // output sample (0, 0)
    int32_t stride = 0, width = 0, height = 0, margin = 0;
    int16_t* mid = nullptr;  // one row of `width` values per source luma row
};

template <typename T>
struct postprocess_picture_t {
    // Reconstruction: sample (0, 0) of Y, Cb, Cr; margins around it as the coding parameters give them.
    T* planes[3] = {};
    int32_t strides[3] = {};
    // Source planes kept for quality measurement.
    const T* source[3] = {};
    int32_t source_strides[3] = {};

    // Picture switches that select the stages.
    uint8_t deblocking_enabled = 0, deblocking_disabled = 0;
    int32_t sao_luma = 0, sao_chroma = 0;
    int32_t alf_luma = 0, alf_chroma = 0;
    uint8_t psnr = 0;
    uint8_t resample = 0;
    uint8_t extended_border = 0;  // planes carry 8 luma (4 chroma) extra samples on each side
    uint8_t alf_used = 0;         // written by the pipeline's picture set-up

    // Y, Cb, Cr squared-error sums, zeroed by the picture coder; added to only atomically.
    std::atomic<uint64_t>* sse = nullptr;

    release_grid_i* grid = nullptr;  // final reconstruction; may be null

    resample_scaling_t scaling{};
    resample_target_t<T> resampled{};
};

}  // namespace lib_enc_vvc_common
