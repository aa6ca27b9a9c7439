// The row tasks of a slice: each codes its CTU row behind the row above, runs the in-loop pipeline behind its CTUs
// and writes its substream or tile once that is final.
#include <algorithm>

#include "ctu/cabac_contexts.h"
#include "encoder/picture_coder.h"
#include "filters/postprocess.h"

namespace lib_enc_vvc {

namespace {

// A picture of a layer with a layer above it also leaves its final luma scaled to that layer's size, through
// the scaling towards the next layer that the coding parameters carry.
template <typename Sample>
void bind_resampled_copy(const coding_params_t& cp, const dpb_picture_t& dpb,
                         lib_enc_vvc_common::postprocess_picture_t<Sample>& pp) {
    if (!dpb.has_next_layer || !dpb.next_layer_plane || !dpb.next_layer_buffers[0] || cp.scale_x <= 0 ||
        cp.scale_y <= 0)
        return;
    const dpb_plane_geometry_t& n = dpb.next_layer_geometry;
    pp.resample = 1;
    pp.resampled.plane = reinterpret_cast<Sample*>(dpb.next_layer_plane);
    pp.resampled.stride = n.stride;
    pp.resampled.width = n.coded_width;
    pp.resampled.height = n.coded_height;
    pp.resampled.margin = n.margin;
    pp.resampled.mid = reinterpret_cast<int16_t*>(dpb.next_layer_buffers[0]);
    lib_enc_vvc_common::resample_scaling_t& sc = pp.scaling;
    sc.scale_x = cp.scale_x;
    sc.scale_y = cp.scale_y;
    sc.filter_set_x = cp.ratio_class_x;
    sc.filter_set_y = cp.ratio_class_y;
    // The source origin in output samples: the upper window's corner less this window's corner, scaled up.
    sc.offset_x = cp.upper_win_left - int32_t((int64_t(cp.win_left) * 16384 + cp.scale_x / 2) / cp.scale_x);
    sc.offset_y = cp.upper_win_top - int32_t((int64_t(cp.win_top) * 16384 + cp.scale_y / 2) / cp.scale_y);
    if (cp.ref_span_x > 0) sc.block_w = cp.ref_span_x;
    if (cp.ref_span_y > 0) sc.block_h = cp.ref_span_y;
}

}  // namespace

template <typename Sample>
void slice_c<Sample>::begin_inter(row_coder_t& rc) {
    if (picture_->slice_type == 0 || picture_->copy_picture || !rc.decision) return;
    static_cast<lib_enc_vvc_common::inter_decision_c<Sample>*>(rc.decision)->begin_picture(inter_setup_);
}

template <typename Sample>
void slice_c<Sample>::fresh_estimator_contexts(row_coder_t& rc) const {
    const int st = int(sh_slice_type_of_picture(picture_->slice_type));
    lib_enc_vvc_common::cabac_init_slice_contexts<Sample>(rc.estimator->ctx_set, st, picture_->slice_qp,
                                                          picture_->sh_cabac_init_flag != 0);
}

// Every CTU row of every tile as a row task: on the pool, or one after the other on this thread.
template <typename Sample>
int32_t slice_c<Sample>::code_rows() {
    const bool stages = stages_in_rows_ && !picture_->copy_picture;
    for (uint32_t i = 0; i < row_coder_count_; ++i) {
        row_coder_t& rc = row_coders_[i];
        rc.coder->begin_picture(picture_, lower_);
        begin_inter(rc);
        if (!stages) continue;
        if (rc.filters) rc.filters->setup_picture(*picture_, filter_io_);
        rc.post->setup_picture(&post_picture_);
    }
    init_writers();
    const bool wpp = params_->sps.sps_entropy_coding_sync_enabled_flag != 0;
    const int32_t result = int32_t(tasks_->run_rows(pool_, params_->tiles, tile_count(), params_->width_in_ctus, wpp,
                                                    wpp ? &slice_c::wpp_row_task : &slice_c::row_task,
                                                    &picture_->dpb_picture->abort));
    for (uint32_t i = 0; i < row_coder_count_; ++i) row_coders_[i].coder->end_picture();
    return result;
}

template <typename Sample>
bool slice_c<Sample>::filters_run() const {
    const coder_picture_t& p = *picture_;
    return filters_ && !p.copy_picture &&
           (p.deblock_on || p.sh_sao_luma_used_flag || p.sh_sao_chroma_used_flag || p.sh_alf_enabled_flag);
}

// What the pipeline of every row task reads of this picture: deblocking, SAO and ALF when the picture uses them,
// border padding and the release of finished CTUs always, the PSNR sums when asked for.
template <typename Sample>
void slice_c<Sample>::setup_stages() {
    coder_picture_t& p = *picture_;
    dpb_picture_t& dpb = *p.dpb_picture;
    const bool wpp = params_->sps.sps_entropy_coding_sync_enabled_flag != 0;
    stages_in_rows_ = !(filters_run() && tile_count() > 1 && params_->pps.pps_loop_filter_across_tiles_enabled_flag);
    write_in_rows_ = stages_in_rows_;
    write_row_above_ = wpp && filters_run() && (p.sh_sao_luma_used_flag || p.sh_sao_chroma_used_flag ||
                                                p.sh_alf_enabled_flag);
    // A copied picture takes its reference's buffer, margins included.
    if (p.copy_picture) return;
    const auto* src = static_cast<const inque::src_picture_s<Sample>*>(p.source);
    lib_enc_vvc_common::loop_filter_picture_t<Sample>& io = filter_io_;
    lib_enc_vvc_common::postprocess_picture_t<Sample>& pp = post_picture_;
    io = {};
    pp = {};
    for (int c = 0; c < 3; ++c) {
        const int32_t stride = dpb.geometry[c ? 1 : 0].stride;
        const int32_t source_stride = src ? (c ? src->chroma.stride : src->luma.stride) : 0;
        io.planes[c] = pp.planes[c] = reinterpret_cast<Sample*>(dpb.planes[c]);
        pp.strides[c] = stride;
        io.source[c] = src ? src->planes[c] : nullptr;
        io.source_strides[c] = pp.source_strides[c] = source_stride;
        // Quality is measured against the picture as it came, before any input filter.
        pp.source[c] = src ? (src->input_planes[c] ? src->input_planes[c] : src->planes[c]) : nullptr;
        io.sao_input[c] = reinterpret_cast<Sample*>(dpb.sao_planes[c]);
        io.alf_input[c] = reinterpret_cast<Sample*>(dpb.alf_planes[c]);
    }
    io.sao = const_cast<lib_enc_vvc_common::sao_record_t*>(p.sao);
    if (p.sh_alf_enabled_flag) {
        io.alf = alf_records_.data();
        io.alf_class_map = alf_classes_.data();
        io.alf_words = const_cast<lib_enc_vvc_common::ctu_alf_words_t*>(p.alf);
        pp.alf_luma = 1;
    }
    pp.deblocking_enabled = filters_ ? 1 : 0;
    pp.deblocking_disabled = p.deblock_on ? 0 : 1;
    pp.sao_luma = filters_ ? p.sh_sao_luma_used_flag : 0;
    pp.sao_chroma = filters_ ? p.sh_sao_chroma_used_flag : 0;
    pp.psnr = src && params_->sse_fn ? 1 : 0;
    pp.sse = p.sse;
    bind_resampled_copy(*params_, dpb, pp);
    recon_release_.bind(dpb.recon_grid);
    pp.grid = dpb.recon_grid ? &recon_release_ : nullptr;
}

// Loop filtering across tiles reads the neighbouring tiles' CTUs: the whole coded picture in one raster pass.
template <typename Sample>
void slice_c<Sample>::filter_whole_picture() {
    row_coder_t& rc = row_coders_[0];
    if (rc.filters) rc.filters->setup_picture(*picture_, filter_io_);
    rc.post->setup_picture(&post_picture_);
    rc.post->setup_tile(lib_enc_vvc_common::whole_picture_area);
    for (uint32_t a = 0; a < params_->ctu_count; ++a) rc.post->process_ctu(a);
}

template <typename Sample>
void slice_c<Sample>::write_all() {
    const bool wpp = params_->sps.sps_entropy_coding_sync_enabled_flag != 0;
    const uint32_t tiles = tile_count();
    uint64_t sub = 0;
    for (uint32_t t = 0; t < tiles; ++t) {
        if (!wpp) {
            lib_enc_vvc_common::write_tile(writers_, *picture_, t);
            ++sub;
            continue;
        }
        const uint64_t base = sub;
        for (uint32_t r = 0; r < params_->tiles[t].height; ++r, ++sub)
            lib_enc_vvc_common::write_substream(writers_, *picture_, t, r, sub, r ? &row_stores_[base + r - 1] : nullptr,
                                                &row_stores_[base + r]);
    }
}

// Codes the CTUs of a row task's row behind the row above; the estimator starts from the contexts the row above
// saved (or fresh ones in a tile's first row) and saves its own after CTU save_at; the in-loop pipeline trails each
// CTU. False when the picture aborts.
template <typename Sample>
bool slice_c<Sample>::code_row(row_task_t& t, uint32_t save_at) {
    row_coder_t& rc = *static_cast<row_coder_t*>(t.user);
    const row_coder_t* above = row_above(t);
    const lib_enc_vvc_common::tile_rect_t& ti = params_->tiles[t.tile];
    const bool stages = stages_in_rows_ && !picture_->copy_picture;
    if (stages) rc.post->setup_tile(uint32_t(t.tile));
    for (uint32_t i = 0; i < ti.width; ++i) {
        t.wait_for_ctu(i);
        if (t.abort_flag->load(std::memory_order_acquire)) return false;
        if (i == 0) {
            if (above) rc.estimator->ctx_set = above->saved_estimator;
            else fresh_estimator_contexts(rc);
        }
        const uint32_t address = t.first_ctu + i;
        rc.coder->load_ctu(t.tile, int(address));
        rc.coder->code_ctu();
        if (ctu_coded_) ctu_coded_(ctu_coded_context_, *picture_, address);
        if (i == save_at) rc.saved_estimator = rc.estimator->ctx_set;
        // The stages of a CTU write a few samples into the next CTU of the row below (and, in the SAO input, the
        // first row below): they run only once the row above has run its stages one CTU further, as the lag
        // without wavefronts gives anyway. Progress counts the stages too.
        if (stages) {
            if (t.lag == 0) t.wait_above_by(1);
            if (!t.abort_flag->load(std::memory_order_acquire)) rc.post->process_ctu(address);
        }
        t.report_progress(int32_t(i));
    }
    return true;
}

template <typename Sample>
const typename slice_c<Sample>::row_coder_t* slice_c<Sample>::row_above(const row_task_t& t) {
    return t.above && t.above != &t && t.tile_row > 0 ? static_cast<const row_coder_t*>(t.above->user) : nullptr;
}

// One CTU row of a tile with wavefronts, then written as its own substream with the contexts the row above left
// after its first CTU.
template <typename Sample>
uint32_t slice_c<Sample>::wpp_row_task(void* task) {
    row_task_t& t = *static_cast<row_task_t*>(task);
    slice_c& sc = *static_cast<slice_c*>(t.owner);
    if (!sc.code_row(t, 0) || !sc.write_in_rows_) return 0;
    // The row above must be written before this row takes its contexts.
    t.wait_above();
    if (t.abort_flag->load(std::memory_order_acquire)) return 0;
    sc.write_wpp_rows(t);
    return 0;
}

// The row this task writes: its own, or, when the filter decisions of a row wait for the row below, the row above
// (and the tile's last row task its own as well). A substream's contexts after its first CTU are kept by substream:
// without a pool one row record codes the rows of every tile in turn.
template <typename Sample>
void slice_c<Sample>::write_wpp_rows(row_task_t& t) {
    const uint32_t height = params_->tiles[t.tile].height;
    // Once the written row's first contexts are stored the row below has all it waits for: this row is coded, its
    // stages have run, and the row it writes takes nothing more from this one.
    const auto release = [](void* task) { static_cast<row_task_t*>(task)->report_progress(row_progress_finished); };
    const auto write = [&](uint32_t row, uint32_t substream) {
        lib_enc_vvc_common::write_substream(writers_, *picture_, uint32_t(t.tile), row, substream,
                                            row > 0 ? &row_stores_[substream - 1] : nullptr, &row_stores_[substream],
                                            release, &t);
    };
    if (!write_row_above_ || height < 2) {
        write(t.tile_row, t.substream);
        return;
    }
    if (t.tile_row == 0) return;
    write(t.tile_row - 1, t.substream - 1);
    if (t.tile_row + 1 == height) write(t.tile_row, t.substream);
}

// One CTU row of a tile without wavefronts, one CTU behind the row above; the tile's last row writes the tile.
template <typename Sample>
uint32_t slice_c<Sample>::row_task(void* task) {
    row_task_t& t = *static_cast<row_task_t*>(task);
    slice_c& sc = *static_cast<slice_c*>(t.owner);
    const lib_enc_vvc_common::tile_rect_t& ti = sc.params_->tiles[t.tile];
    if (!sc.code_row(t, std::min<uint32_t>(1, ti.width - 1))) return 0;
    t.report_progress(row_progress_finished);
    if (sc.write_in_rows_ && t.tile_row + 1 == ti.height && !t.abort_flag->load(std::memory_order_acquire)) {
        // Its last CTU waited for the row above to finish, which waited for the one above it: the tile is complete.
        lib_enc_vvc_common::write_tile(sc.writers_, *sc.picture_, uint32_t(t.tile));
    }
    return 0;
}

template class slice_c<uint8_t>;
template class slice_c<uint16_t>;

}  // namespace lib_enc_vvc
