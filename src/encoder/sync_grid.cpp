#include "encoder/sync_grid.h"

#include <algorithm>
#include <new>

namespace lib_enc_vvc {

namespace {

using cell_t = lib_enc_vvc_common::sync_grid_c::cell_t;

// Done byte first, then the event, so a reader woken by the event sees what was written before the mark.
void set_cell(cell_t& c) {
    c.done.store(1, std::memory_order_release);
    korvane::event_set(c.event);
}

void wait_cell(const cell_t& c) {
    if (c.done.load(std::memory_order_acquire)) return;
    korvane::event_wait(c.event, korvane::thread::INFINITE_WAIT);
}

}  // namespace

sync_grid_c::~sync_grid_c() { release(); }

void sync_grid_c::release() {
    if (!cells_) return;
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < cell_columns_; ++c) {
            korvane::event_close(&at(r, c).event);
            korvane::event_close(&upper_at(r, c).event);
        }
    cells_.reset();
    upper_.reset();
}

int32_t sync_grid_c::init(const coding_params_t& p) {
    release();
    const int32_t g = p.ctu_size <= 32 ? 16 : p.ctu_size <= 64 ? 4 : 1;
    tile_columns_ = std::clamp(p.num_tile_cols, 1, 4);
    group_ = std::max(1, std::min(g, std::max<int32_t>(1, int32_t(p.tiles[0].width))));
    int32_t last = -1;
    for (int32_t t = 0; t < tile_columns_; ++t) {
        last += int32_t(p.tiles[t].width);
        tile_last_column_[t] = last;
    }
    const int32_t width = int32_t(p.width_in_ctus);
    cell_columns_ = (width + group_ - 1) / group_;
    rows_ = int32_t(p.height_in_ctus);
    cells_ = std::make_unique<cell_t[]>(size_t(rows_) * size_t(cell_columns_));
    upper_ = std::make_unique<cell_t[]>(size_t(rows_) * size_t(cell_columns_));
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < cell_columns_; ++c)
            if (korvane::event_create(&at(r, c).event, true, false) != 0 ||
                korvane::event_create(&upper_at(r, c).event, true, false) != 0)
                throw std::bad_alloc();
    view_ = {};
    view_.rows = uint32_t(rows_);
    view_.groups_per_row = uint32_t(cell_columns_);
    view_.group_width = uint32_t(group_);
    view_.tile_col_last = tile_last_column_;
    view_.tile_col_count = uint32_t(tile_columns_);
    view_.cells = cells_.get();
    return 0;
}

void sync_grid_c::reset() {
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < cell_columns_; ++c)
            for (cell_t* cell : {&at(r, c), &upper_at(r, c)}) {
                cell->done.store(0, std::memory_order_relaxed);
                korvane::event_reset(cell->event);
            }
}

void sync_grid_c::set_all() {
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < cell_columns_; ++c) {
            set_cell(upper_at(r, c));
            set_cell(at(r, c));
        }
}

int32_t sync_grid_c::reader_cell(int32_t column) const { return view_.reader_group(uint32_t(column)); }

int32_t sync_grid_c::writer_cell(int32_t column) const { return view_.writer_group(uint32_t(column)); }

void sync_grid_c::mark(int32_t column, int32_t row) { mark_cell(writer_cell(column), row); }

void sync_grid_c::mark_cell(int32_t cell, int32_t row) {
    if (cell < 0 || cell >= cell_columns_ || row < 0 || row >= rows_) return;
    set_cell(upper_at(row, cell));
    set_cell(at(row, cell));
}

void sync_grid_c::mark_upper_cell(int32_t cell, int32_t row) {
    if (cell < 0 || cell >= cell_columns_ || row < 0 || row >= rows_) return;
    set_cell(upper_at(row, cell));
}

lib_enc_vvc_common::grid_layout_t sync_grid_c::layout() const {
    lib_enc_vvc_common::grid_layout_t g;
    g.group_width = group_;
    g.tile_col_count = tile_columns_;
    for (int32_t t = 0; t < lib_enc_vvc_common::grid_max_tile_cols; ++t) g.tile_col_last[t] = tile_last_column_[t];
    return g;
}

bool sync_grid_c::done(int32_t cell, int32_t row) const {
    return at(row, cell).done.load(std::memory_order_acquire) != 0;
}

bool sync_grid_c::upper_done(int32_t cell, int32_t row) const {
    return upper_at(row, cell).done.load(std::memory_order_acquire) != 0;
}

void sync_grid_c::wait(int32_t column, int32_t row) const { wait_cell(at(row, reader_cell(column))); }

void sync_grid_c::wait_upper(int32_t column, int32_t row) const { wait_cell(upper_at(row, reader_cell(column))); }

void wait_reference_area(const grid_picture_view_t& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool chroma) {
    if (!p.recon_grid || (p.complete && p.complete->load(std::memory_order_acquire))) return;
    if (chroma) {
        if (p.chroma_format < 3) {
            x0 *= 2;
            x1 *= 2;
        }
        if (p.chroma_format < 2) {
            y0 *= 2;
            y1 *= 2;
        }
    }
    const int32_t s = std::max(p.ctu_size, 1);
    auto clamp_div = [s](int32_t v, int32_t n) { return std::clamp(v < 0 ? -1 : v / s, 0, std::max(n - 1, 0)); };
    const int32_t c0 = clamp_div(x0, p.width_ctus), c1 = clamp_div(x1, p.width_ctus);
    const int32_t r0 = clamp_div(y0, p.height_ctus), r1 = clamp_div(y1, p.height_ctus);
    if (r0 > r1) return;
    // An area ending above the bottom lines of its last CTU row needs only that row's upper mark.
    const bool upper = y1 >= 0 && y1 / s == r1 && y1 % s < s - lib_enc_vvc_common::grid_lower_lines;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            if (r == r1 && upper)
                p.recon_grid->wait_upper(c, r);
            else
                p.recon_grid->wait(c, r);
        }
    if (p.abort && p.coding_done && p.abort->load(std::memory_order_acquire))
        korvane::event_wait(p.coding_done, korvane::thread::INFINITE_WAIT);
}

int32_t ref_scaling_class(int32_t scale) { return scale <= 20480 ? 0 : scale <= 28672 ? 1 : 2; }

void compute_ref_scaling(ref_scaling_t& out, int32_t ref_width, int32_t ref_height, int32_t cur_width,
                         int32_t cur_height, const uint32_t ref_window[4], const uint32_t cur_window[4],
                         int32_t ctu_size, int32_t ref_width_ctus, int32_t ref_height_ctus) {
    // Windows arrive bottom, right, top, left.
    const int64_t cur_w = int64_t(cur_width) - 2 * (int64_t(cur_window[3]) + cur_window[1]);
    const int64_t cur_h = int64_t(cur_height) - 2 * (int64_t(cur_window[2]) + cur_window[0]);
    const int64_t ref_w = int64_t(ref_width) - 2 * (int64_t(ref_window[3]) + ref_window[1]);
    const int64_t ref_h = int64_t(ref_height) - 2 * (int64_t(ref_window[2]) + ref_window[0]);
    out = {};
    if (cur_w <= 0 || cur_h <= 0) return;
    out.scale_x = int32_t(((ref_w << 14) + cur_w / 2) / cur_w);
    out.scale_y = int32_t(((ref_h << 14) + cur_h / 2) / cur_h);
    out.class_x = ref_scaling_class(out.scale_x);
    out.class_y = ref_scaling_class(out.scale_y);
    out.cur_top2 = int32_t(2 * cur_window[2]);
    out.cur_left2 = int32_t(2 * cur_window[3]);
    out.ref_top2 = int32_t(2 * ref_window[2]);
    out.ref_left2 = int32_t(2 * ref_window[3]);
    if (ref_width_ctus > 0) out.width_step = int32_t((ctu_size - 1 + cur_w) / ref_width_ctus / 16 * 16);
    if (ref_height_ctus > 0) out.height_step = int32_t((ctu_size - 1 + cur_h) / ref_height_ctus / 16 * 16);
}

}  // namespace lib_enc_vvc
