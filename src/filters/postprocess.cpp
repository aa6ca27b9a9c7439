#include "filters/postprocess.h"

#include <algorithm>
#include <atomic>

#include "common/coder_picture.h"

namespace lib_enc_vvc_common {

stage_plan_t make_stage_plan(const stage_switches_t& on) {
    stage_plan_t p;
    // Later stages never trail less than earlier ones, so no stage reaches a CTU before its predecessors.
    int32_t lag = on.deblock ? 1 : 0;
    p.lags[stage_deblock] = on.deblock ? 1 : -1;
    if (on.sao) {
        p.lags[stage_sao] = 1;
        lag = 1;
    } else {
        p.lags[stage_sao] = -1;
    }
    p.lags[stage_alf_copy] = on.alf ? lag : -1;
    if (on.alf) {
        p.lags[stage_alf_filter] = lag + 1;
        lag += 1;
    } else {
        p.lags[stage_alf_filter] = -1;
    }
    if (on.resample) {
        lag = std::max(lag, 1);
        p.lags[stage_resample] = lag;
    } else {
        p.lags[stage_resample] = -1;
    }
    p.lags[stage_padding] = lag;
    p.lags[stage_psnr] = on.psnr ? lag : -1;

    p.mask = stage_bit(stage_padding);
    if (on.deblock) p.mask |= stage_bit(stage_deblock);
    if (on.sao) p.mask |= stage_bit(stage_sao);
    if (on.alf) p.mask |= stage_bit(stage_alf_copy) | stage_bit(stage_alf_filter);
    if (on.resample) p.mask |= stage_bit(stage_resample);
    if (on.psnr) p.mask |= stage_bit(stage_psnr);
    return p;
}

bool stage_span(const tile_walk_t& t, uint32_t a, int32_t lag, stage_span_t& span) {
    const int32_t w = t.width_in_ctus;
    const int32_t y = static_cast<int32_t>(a) / w;
    const int32_t r = y - t.first_row;
    const bool last_row = y == t.end_row - 1;
    const int64_t row_start = static_cast<int64_t>(t.first_row + r) * w + t.origin_col;
    const int64_t row_end = row_start + t.width - 1;
    if (r < 1 && !last_row) return false;
    if (static_cast<int64_t>(a) - lag < row_start && static_cast<int64_t>(a) != row_end) return false;
    span.first_row = std::max(r - 1, 0);
    span.rows = std::min(last_row ? 2 : 1, t.height);
    span.first_col = std::max(static_cast<int32_t>(a) % w - lag, t.origin_col);
    span.cols = static_cast<int64_t>(a) == row_end ? std::min(lag + 1, t.width) : 1;
    return true;
}

int32_t release_cell(const grid_layout_t& g, int32_t col) {
    return grid_writer_cell(uint32_t(col), uint32_t(std::max(g.group_width, 1)), g.tile_col_last,
                            uint32_t(std::clamp(g.tile_col_count, 1, grid_max_tile_cols)));
}

template <typename T>
postprocessor_c<T>::postprocessor_c(const coding_params_t* params, const korvane::memory::CExtAllocator& allocator,
                                    loop_filter_stages_i* filters, const interp_table_t<T>* interp)
    : korvane::memory::CExtAllocator(allocator), params_(params), filters_(filters) {
    if (interp) {
        interp_ = *interp;
        return;
    }
    interp_kernels_init(&interp_, &params->cpu_features, params->bit_depth_luma - 8);
}

template <typename T>
void postprocessor_c<T>::setup_picture(postprocess_picture_t<T>* picture) {
    picture_ = picture;
    const stage_switches_t on{
        picture->deblocking_enabled != 0 && picture->deblocking_disabled == 0,
        picture->sao_luma != 0 || picture->sao_chroma != 0,
        picture->alf_luma != 0 || picture->alf_chroma != 0,
        picture->resample != 0,
        params_->quality_metric == 1 && picture->psnr != 0,
    };
    // Every CTU-row task sets up the same picture; they all store the same value.
    std::atomic_ref<uint8_t>(picture->alf_used).store(on.alf ? 1 : 0, std::memory_order_relaxed);
    plan_ = make_stage_plan(on);

    strides_[0] = params_->luma_stride;
    strides_[1] = strides_[2] = params_->chroma_stride;
    const int32_t s = params_->ctu_size;
    ctu_width_[0] = ctu_height_[0] = s;
    ctu_width_[1] = params_->chroma_format < 3 ? s >> 1 : s;
    ctu_height_[1] = params_->chroma_format < 2 ? s >> 1 : s;
}

template <typename T>
void postprocessor_c<T>::setup_tile(uint32_t tile_index) {
    tile_index_ = tile_index;
    tile_ = filter_area(*params_, tile_index);
    const uint32_t w = params_->width_in_ctus;
    tile_first_row_ = static_cast<int32_t>(tile_.first_ctu / w);
    tile_end_row_ = tile_first_row_ + static_cast<int32_t>(tile_.height);
    tile_origin_col_ = static_cast<int32_t>(tile_.first_ctu % w);
    for (int c = 0; c < 3; ++c) planes_[c] = picture_->planes[c];
    if (filters_) filters_->setup_tile(tile_index);
}

template <typename T>
tile_walk_t postprocessor_c<T>::walk() const {
    return {static_cast<int32_t>(params_->width_in_ctus),
            tile_origin_col_,
            tile_first_row_,
            tile_end_row_,
            static_cast<int32_t>(tile_.width),
            static_cast<int32_t>(tile_.height)};
}

template <typename T>
void postprocessor_c<T>::run_stage(int32_t stage, uint32_t c) {
    const uint32_t w = params_->width_in_ctus;
    switch (stage) {
        case stage_resample: resample_stage(c); break;
        case stage_padding:
            pad_ctu(c % w, c / w);
            release_padded(c % w, c / w);
            break;
        case stage_psnr: psnr_stage(c); break;
        default:
            if (filters_) filters_->run(stage, c);
            break;
    }
}

template <typename T>
void postprocessor_c<T>::process_ctu(uint32_t a) {
    const tile_walk_t t = walk();
    for (int32_t stage = 0; stage < stage_count; ++stage) {
        if (!(plan_.mask & stage_bit(stage))) continue;
        stage_span_t span;
        if (!stage_span(t, a, plan_.lags[stage], span)) continue;
        if (stage < stage_resample && filters_) filters_->begin_stage(stage);
        for (int32_t row = span.first_row; row < span.first_row + span.rows; ++row) {
            const uint32_t base = static_cast<uint32_t>(t.first_row + row) * params_->width_in_ctus;
            for (int32_t col = span.first_col; col < span.first_col + span.cols; ++col)
                run_stage(stage, base + static_cast<uint32_t>(col));
        }
    }
}

template <typename T>
void postprocessor_c<T>::finish_ctu(uint32_t a) {
    const uint32_t w = params_->width_in_ctus;
    pad_ctu(a % w, a / w);
    release_padded(a % w, a / w);
}

// With luma ALF the bottom 4 rows of a CTU are filtered, and padded, with the CTU below: a CTU is final only once
// the CTU below it has been padded, except on the tile's last row. Its lines above them are final already, which
// readers of the lines just below their own CTU row wait for; the resampled copy keeps to whole rows.
template <typename T>
void postprocessor_c<T>::release_padded(uint32_t col, uint32_t row) {
    if (!params_->alf.luma_enable) {
        release(col, row, false);
        return;
    }
    if (static_cast<int32_t>(row) > tile_first_row_) release(col, row - 1, false);
    if (static_cast<int32_t>(row) == tile_end_row_ - 1)
        release(col, row, false);
    else if (!(plan_.mask & stage_bit(stage_resample)))
        release(col, row, true);
}

template <typename T>
void postprocessor_c<T>::release(uint32_t col, uint32_t row, bool upper) {
    release_grid_i* grid = picture_->grid;
    if (!grid) return;
    const int32_t cell = release_cell(grid->layout(), static_cast<int32_t>(col));
    if (cell < 0) return;
    if (upper)
        grid->mark_upper(row, static_cast<uint32_t>(cell));
    else
        grid->mark(row, static_cast<uint32_t>(cell));
}

template class postprocessor_c<uint8_t>;
template class postprocessor_c<uint16_t>;

}  // namespace lib_enc_vvc_common
