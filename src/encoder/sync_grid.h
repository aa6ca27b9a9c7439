// Per-picture grid of CTU cells through which later pictures learn which parts of a picture are final.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/coder_picture.h"
#include "common/coding_params.h"
#include "filters/postprocess_picture.h"
#include "runtime/allocator.h"
#include "runtime/os_thread.h"
#include "search/inter/ref_picture.h"

namespace lib_enc_vvc {

using lib_enc_vvc_common::coding_params_t;

class sync_grid_c : public CExtAllocator {
public:
    explicit sync_grid_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~sync_grid_c() override;
    sync_grid_c(const sync_grid_c&) = delete;
    sync_grid_c& operator=(const sync_grid_c&) = delete;

    // Layout from the layer's tile records; throws std::bad_alloc when an event cannot be made.
    int32_t init(const coding_params_t& params);
    void reset();
    void set_all();

    // The cell a reader of CTU (column, row) waits on, and the cell a writer finishing that CTU marks (-1: none).
    int32_t reader_cell(int32_t column) const;
    int32_t writer_cell(int32_t column) const;
    // Done byte first, then the event: the cell CTU (column, row) completes, if any; or one cell by its index.
    void mark(int32_t column, int32_t row);
    void mark_cell(int32_t cell, int32_t row);
    // A cell's CTUs final but for the CTU row's bottom `grid_lower_lines`; a full mark implies this one.
    void mark_upper_cell(int32_t cell, int32_t row);
    // The column grouping as the post-processing pipeline picks cells by it.
    lib_enc_vvc_common::grid_layout_t layout() const;
    bool done(int32_t cell, int32_t row) const;
    bool upper_done(int32_t cell, int32_t row) const;
    void wait(int32_t column, int32_t row) const;
    void wait_upper(int32_t column, int32_t row) const;

    int32_t group() const { return group_; }
    int32_t cell_columns() const { return cell_columns_; }
    int32_t rows() const { return rows_; }

    // The cells as the CTU coder reads and marks them (decisions of a lower layer); valid while the grid lives.
    lib_enc_vvc_common::sync_grid_c* coder_view() { return cells_ ? &view_ : nullptr; }

private:
    using cell_t = lib_enc_vvc_common::sync_grid_c::cell_t;
    cell_t& at(int32_t row, int32_t cell) const { return cells_[size_t(row) * size_t(cell_columns_) + size_t(cell)]; }
    cell_t& upper_at(int32_t row, int32_t cell) const {
        return upper_[size_t(row) * size_t(cell_columns_) + size_t(cell)];
    }
    void release();

    int32_t group_ = 1;
    int32_t tile_last_column_[4] = {};
    int32_t tile_columns_ = 1;
    int32_t cell_columns_ = 0;
    int32_t rows_ = 0;
    std::unique_ptr<cell_t[]> cells_;  // row by row
    std::unique_ptr<cell_t[]> upper_;  // the same cells, for the upper mark
    lib_enc_vvc_common::sync_grid_c view_{};
};

// A grid as the post-processing pipeline releases it, cell by cell, as its CTUs become final.
class grid_release_c final : public lib_enc_vvc_common::release_grid_i {
public:
    void bind(sync_grid_c* grid) {
        grid_ = grid;
        if (grid) layout_ = grid->layout();
    }
    const lib_enc_vvc_common::grid_layout_t& layout() const override { return layout_; }
    void mark(uint32_t ctu_row, uint32_t cell) override { grid_->mark_cell(int32_t(cell), int32_t(ctu_row)); }
    void mark_upper(uint32_t ctu_row, uint32_t cell) override {
        grid_->mark_upper_cell(int32_t(cell), int32_t(ctu_row));
    }
    void reset() override { grid_->reset(); }
    void set_all() override { grid_->set_all(); }

private:
    sync_grid_c* grid_ = nullptr;
    lib_enc_vvc_common::grid_layout_t layout_{};
};

// What a waiter needs of a picture: its recon grid, whether it is complete, and its geometry; and, for a picture
// whose coding is stopped, its abort flag and the event set once its coding task has ended.
struct grid_picture_view_t {
    const sync_grid_c* recon_grid;
    const std::atomic<uint8_t>* complete;
    int32_t ctu_size;
    int32_t width_ctus, height_ctus;
    int32_t chroma_format;
    const std::atomic<uint8_t>* abort = nullptr;
    korvane::thread::event_t coding_done = nullptr;
};

// Blocks until every CTU of the area (luma samples, or chroma samples when chroma is set) is final. A stopped
// picture releases its grid at once, while its rows may still be writing the CTUs they were on: then the wait
// lasts until its coding task has ended.
void wait_reference_area(const grid_picture_view_t& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         bool chroma);

using lib_enc_vvc_common::ref_scaling_t;

// Windows are passed bottom, right, top, left.
void compute_ref_scaling(ref_scaling_t& out, int32_t ref_width, int32_t ref_height, int32_t cur_width,
                         int32_t cur_height, const uint32_t ref_window[4], const uint32_t cur_window[4],
                         int32_t ctu_size, int32_t ref_width_ctus, int32_t ref_height_ctus);
int32_t ref_scaling_class(int32_t scale);

}  // namespace lib_enc_vvc
