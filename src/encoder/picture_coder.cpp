#include "encoder/picture_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ctu/ctu_stats.h"
#include "encoder/alf_aps.h"
#include "filters/postprocess.h"
#include "runtime/clock.h"

namespace lib_enc_vvc {

uint32_t slice_nal_type(uint32_t nal_kind) {
    switch (nal_kind) {
        case 2: return __lib_enc_vvc_common__::RASL_NUT;
        case 3: return __lib_enc_vvc_common__::CRA_NUT;
        case 4: return __lib_enc_vvc_common__::IDR_N_LP;
        default: return __lib_enc_vvc_common__::TRAIL_NUT;
    }
}

uint32_t sh_slice_type_of_picture(int32_t slice_type) { return slice_type == 0 ? 2 : slice_type == 1 ? 1 : 0; }

template <typename Sample>
int32_t coder_c<Sample>::init(const coding_params_t& params, enc_callback_i* callback, stat_c* stat,
                              rc_stream_c* rc, uint32_t layer) {
    callback_ = callback;
    params_ = params;
    picture_.layer = layer;
    if (params_.row_threads > 1) {
        row_pool_ = kr_new<SharedThreadPool>(*this, static_cast<const CExtAllocator&>(*this), 0u,
                                             int32_t(params_.row_threads), params_.cpu_features.cpu_count,
                                             "Coder pool");
        if (!row_pool_) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    }
    const int32_t r = slice_.init(&params_, callback, row_pool_);
    if (r != 0) return r;
    picture_.chunk_count = 2;

    if (params_.collect_ctu_stats) {
        picture_.ctu_stat = lib_enc_vvc_common::create_ctu_stat_data(*this);
        if (!picture_.ctu_stat) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
        picture_.stats = picture_.ctu_stat;
    }

    // Arena: the record array, then every CTU's buffers; a sizing pass, one allocation, a carving pass.
    const uint64_t ctus = params_.ctu_count;
    const int log2_qt = params_.log2_min_cb + int(params_.sps.sps_log2_diff_min_qt_min_cb_intra_slice_luma);
    const lib_enc_vvc_common::ctu_slot_sizes_t sizes =
        lib_enc_vvc_common::ctu_slot_sizes(params_.log2_ctu, params_.log2_min_cb, log2_qt, params_.chroma_format);
    lib_enc_vvc_common::allocator_helper_c arena(*this);
    const uint64_t head = ctus * sizeof(ctu_record_t);
    arena.begin_sizing(head + 63, std::min<uint64_t>(lib_enc_vvc_common::lowest_set_bit(head ? head : 64), 64));
    ctu_record_t scratch{};
    for (uint64_t i = 0; i < ctus; ++i) lib_enc_vvc_common::layout_ctu_record(arena, sizes, scratch);
    arena_bytes_ = arena.total;
    arena_ = static_cast<uint8_t*>(alloc_zeroed(arena_bytes_));
    if (!arena_) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    uint8_t* base = reinterpret_cast<uint8_t*>((uintptr_t(arena_) + 63) & ~uintptr_t(63));
    records_ = reinterpret_cast<ctu_record_t*>(base);
    arena.begin_carving(base, arena_bytes_ - uint64_t(base - arena_), head);
    for (uint64_t i = 0; i < ctus; ++i) lib_enc_vvc_common::layout_ctu_record(arena, sizes, records_[i]);

    sao_ = static_cast<lib_enc_vvc_common::sao_record_t*>(alloc(ctus * 32 + 1));
    alf_ = static_cast<lib_enc_vvc_common::ctu_alf_words_t*>(alloc(ctus * 64 + 1));
    const uint64_t classes = ctus << (2 * (params_.log2_ctu - 2));
    alf_class_ = static_cast<uint16_t*>(alloc(classes * 2 + 1));
    if (!sao_ || !alf_ || !alf_class_) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    std::memset(static_cast<void*>(sao_), 0, ctus * 32);
    std::memset(static_cast<void*>(alf_), 0, ctus * 64);
    std::memset(alf_class_, 0, classes * 2);
    static_assert(sizeof(lib_enc_vvc_common::sao_record_t) <= 32 && sizeof(lib_enc_vvc_common::ctu_alf_words_t) == 64);

    if (params_.aq_mode) {
        picture_.qp_map.create(*this, uint32_t(params_.coding_width), uint32_t(params_.coding_height),
                               uint32_t(params_.log2_dqp_size));
        // The CTU coder reads the map through its own view of the picture, which the map above hides.
        lib_enc_vvc_common::qp_map_t& view = static_cast<lib_enc_vvc_common::coder_picture_t&>(picture_).qp_map;
        view.shift = picture_.qp_map.log2_size;
        view.stride = picture_.qp_map.width;
        view.count = uint32_t(picture_.qp_map.count);
        view.qp = picture_.qp_map.data;
    }

    picture_.ctus = records_;
    picture_.sao = sao_;
    picture_.alf = alf_;
    picture_.width_ctus = params_.width_in_ctus;
    picture_.height_ctus = params_.height_in_ctus;
    picture_.tile_count = uint32_t(std::max(params_.num_tile_cols * params_.num_tile_rows, 1));
    picture_.rc = {};
    rc_ = rc;
    picture_.stat = stat;
    if (stat) {
        std::lock_guard<stat_c> g(*stat);
        stat->temporal_sub_layers = uint32_t(std::max(params_.temporal_sub_layers, 1));
    }
    picture_.header.reset(*this, 1);
    std::memset(static_cast<void*>(picture_.header.get()), 0, sizeof(*picture_.header));
    initialised_ = true;
    return 0;
}

template <typename Sample>
void coder_c<Sample>::close() noexcept {
    slice_.release();
    if (picture_.ctu_stat) {
        lib_enc_vvc_common::destroy_ctu_stat_data(*this, picture_.ctu_stat);
        picture_.ctu_stat = nullptr;
        picture_.stats = nullptr;
    }
    free_zeroed(arena_, arena_bytes_);
    free(sao_);
    free(alf_);
    free(alf_class_);
    arena_ = nullptr;
    sao_ = nullptr;
    alf_ = nullptr;
    alf_class_ = nullptr;
    records_ = nullptr;
    picture_.qp_map.destroy();
    static_cast<lib_enc_vvc_common::coder_picture_t&>(picture_).qp_map = {};
    if (row_pool_) {
        kr_delete(*this, static_cast<SharedThreadPool*>(row_pool_));
        row_pool_ = nullptr;
    }
    views_.reset();
    initialised_ = false;
}

template <typename Sample>
void coder_c<Sample>::use_views(lib_enc_vvc_common::layer_views_ref views) {
    if (!views || views == views_) return;
    views_ = std::move(views);
    params_ = views_->params[picture_.layer];
}

template <typename Sample>
coder_picture_t* coder_c<Sample>::begin_picture(inque::src_frame_i* frame, dpb_picture_t* dpb) {
    coder_picture_t& p = picture_;
    const int32_t layer = params_.source_row;
    if constexpr (sizeof(Sample) == 1) {
        inque::src_picture_s<uint8_t>* s = nullptr;
        frame->picture8(layer, &s);
        p.source = s;
    } else {
        inque::src_picture_s<uint16_t>* s = nullptr;
        frame->picture16(layer, &s);
        p.source = s;
    }
    p.info = *frame->info();
    if (!frame->layer_analysis(layer, &p.layer_analysis)) p.layer_analysis = inque::layer_analysis_t{};
    // The block records the intra candidates and the inter/intra type decision read.
    const inque::layer_analysis_t& a = p.layer_analysis;
    p.analysis = {};
    if (a.blocks) {
        p.analysis.block_size = 1u << a.log2_block;
        p.analysis.sub_size = p.analysis.block_size / 2;
        p.analysis.blocks_per_row = uint32_t(a.width);
        p.analysis.block_rows = uint32_t(a.height);
        p.analysis.block_count = uint32_t(a.width * a.height);
        p.analysis.blocks = a.blocks;
    }
    p.repeat_vps = params_.write_vps;
    p.repeat_sps = p.repeat_pps = p.info.nal_kind >= 3 ? 1 : 0;
    p.alf_aps_pending = alf_slice_switches(params_.alf, params_.sps).needs_aps() ? 1 : 0;
    p.attempts = 0;
    p.rc.qp = 0;
    p.rc.picture_id = uint64_t(p.info.picture_number);
    p.rc.coding_number = p.info.coding_number;
    p.dpb_picture = dpb;
    // What a layer above reads of this picture; set here, before any layer task of the slot runs. The CTU coder
    // marks the decisions grid as it finishes CTUs.
    p.shared = &p.shared_view;
    const auto* src = static_cast<const inque::src_picture_s<Sample>*>(p.source);
    for (int c = 0; c < 3; ++c) {
        p.shared_view.src[c] = src ? src->planes[c] : nullptr;
        p.shared_view.recon[c] = dpb->planes[c];
    }
    p.shared_view.src_stride[0] = src ? uint64_t(src->luma.stride) : 0;
    p.shared_view.src_stride[1] = src ? uint64_t(src->chroma.stride) : 0;
    p.shared_view.recon_stride[0] = uint64_t(dpb->geometry[0].stride);
    p.shared_view.recon_stride[1] = uint64_t(dpb->geometry[1].stride);
    p.shared_view.grid = dpb->decision_grid ? dpb->decision_grid->coder_view() : nullptr;
    dpb->skip = p.info.scene_class == 3 ? 1 : 0;
    p.deblock_on = params_.deblocking_filter && !dpb->skip ? 1 : 0;
    const bool preview = callback_ && callback_->has_preview();
    p.recon_not_needed = !(p.info.is_reference || params_.quality_metric || preview) ? 1 : 0;
    if (p.ctu_stat) p.ctu_stat->clear();
    return &p;
}

template <typename Sample>
void coder_c<Sample>::set_scaling_window(const uint32_t window[4]) {
    params_.scaling_win_left = int32_t(window[0]);
    params_.scaling_win_right = int32_t(window[1]);
    params_.scaling_win_top = int32_t(window[2]);
    params_.scaling_win_bottom = int32_t(window[3]);
    pps_t& pps = params_.pps;
    pps.pps_scaling_window_explicit_signalling_flag = 1;
    pps.pps_scaling_win_left_offset = int32_t(window[0]);
    pps.pps_scaling_win_right_offset = int32_t(window[1]);
    pps.pps_scaling_win_top_offset = int32_t(window[2]);
    pps.pps_scaling_win_bottom_offset = int32_t(window[3]);
    picture_.repeat_pps = 1;
}

template <typename Sample>
void coder_c<Sample>::default_scaling_window(uint32_t window[4]) const {
    window[0] = uint32_t(params_.scaling_win_left);
    window[1] = uint32_t(params_.scaling_win_right);
    window[2] = uint32_t(params_.scaling_win_top);
    window[3] = uint32_t(params_.scaling_win_bottom);
}

template <typename Sample>
int64_t coder_c<Sample>::stamp_start() {
    start_ms_ = int64_t(ms_clock(1000));
    return start_ms_;
}

template <typename Sample>
void coder_c<Sample>::launch(inque::src_frame_i* frame, uint32_t launch_delay) {
    coder_picture_t& p = picture_;
    p.launch_delay = int32_t(launch_delay);
    if (p.info.pics_since_idr == 0 || p.info.nal_kind == 3) rc_->hrd_timing(p.rc);
    rc_->begin_picture(p.rc);
    if (p.rc.qp == 100) p.dpb_picture->skip = 1;
    p.qp_mean = p.rc.qp_clipped;
    p.rc.qp_clipped = int32_t(std::clamp(p.qp_mean, 0.0, 51.0));
    if (params_.aq_mode && p.qp_map.data) {
        const int32_t range = params_.aq_range_ref_trace ? params_.aq_range_ref_trace : 3;
        // A frame without a traced map may write fewer entries; the rest must not keep the last picture's.
        std::fill_n(p.qp_map.data, p.qp_map.count, int8_t(p.rc.qp_clipped));
        frame->get_qp_map(params_.source_row, p.rc.qp_clipped, uint64_t(range), 0, 51,
                          reinterpret_cast<uint8_t*>(p.qp_map.data));
        int64_t sum = 0;
        for (uint64_t i = 0; i < p.qp_map.count; ++i) sum += p.qp_map.data[i];
        if (p.qp_map.count) p.qp_mean = double(sum) / double(p.qp_map.count);
        p.rc.qp_clipped = int32_t(std::clamp(p.qp_mean, 0.0, 51.0));
    }
    p.rc.rc_stats = {};
    const bool skip = p.dpb_picture->skip != 0;
    const bool b = p.info.picture_type == 2;
    const bool ref = p.info.is_reference != 0;
    p.sao_luma = !skip && params_.sao_filter_luma && (!b || (ref && params_.sao_on_ref_b_pics)) ? 1 : 0;
    p.sao_chroma = !skip && params_.sao_filter_chroma && (!b || (ref && params_.sao_on_ref_b_pics)) ? 1 : 0;
    p.alf_on = !skip && params_.alf_filter && (!b || ref) ? 1 : 0;
    p.alf_chroma = !skip && params_.alf_filter == 2 && !b ? 1 : 0;
    p.dep_quant = params_.dependent_quantization != 0 ? 1 : 0;
    p.dpb_picture->decision_grid->reset();
    p.dpb_picture->recon_grid->reset();
}

template <typename Sample>
int32_t coder_c<Sample>::encode() {
    const int64_t t0 = int64_t(ms_clock(1000));
    coder_picture_t& p = picture_;
    p.attempts += 1;
    p.intra_pixels.exchange(0);
    p.inter_pixels.exchange(0);
    p.skip_pixels.exchange(0);
    const int32_t r = slice_.code_picture(&p, ref_layer_picture);
    if (r == lib_enc_vvc_common::ENC_OUT_OF_MEMORY) return r;
    const int64_t t1 = int64_t(ms_clock(1000));
    coding_ms_ += t1 - t0;
    if (p.stat) p.stat->add_coding_pass(lib_enc_vvc_common::stat_class_of(p.info.picture_type, p.info.b_level),
                                        start_ms_, t0, t1);
    return 0;
}

template <typename Sample>
void coder_c<Sample>::fill_rc_statistics() {
    coder_picture_t& p = picture_;
    p.rc.rc_stats.qp = uint32_t(p.rc.qp);
    p.rc.rc_stats.intra_pixels = uint32_t(p.intra_pixels.load());
    p.rc.rc_stats.inter_pixels = uint32_t(p.inter_pixels.load());
    p.rc.rc_stats.skip_pixels = uint32_t(p.skip_pixels.load());
    const uint64_t bits = p.total_bits();
    const uint64_t known = uint64_t(p.rc.rc_stats.texture_bits) + p.rc.rc_stats.header_bits;
    p.rc.rc_stats.misc_bits = uint32_t(bits > known ? bits - known : 0);
}

template <typename Sample>
void coder_c<Sample>::emit_picture() {
    coder_picture_t& p = picture_;
    if (p.info.pics_since_idr == 0 || p.info.nal_kind == 3) rc_->hrd_timing(p.rc);
    p.chunk_data[0] = p.chunk_data[1] = nullptr;
    p.chunk_size[0] = p.chunk_size[1] = 0;
    slice_.emit_picture_unit();
    rc_->filler_size(p.rc, p.total_bits());
    if (p.rc.filler_bytes > 0) slice_.write_filler(p.rc.filler_bytes);
    fill_rc_statistics();
    rc_->end_picture(p.rc);
    account_statistics();
    if (params_.quality_metric) account_psnr();
}

template <typename Sample>
void coder_c<Sample>::account_statistics() {
    coder_picture_t& p = picture_;
    if (!p.stat) return;
    __lib_rc__::rc_status_t status{};
    lib_enc_vvc_common::picture_account_t a;
    a.picture_id = uint64_t(p.info.picture_number);
    a.arrival_ms = p.info.arrival_ms;
    a.unit_count = p.info.constant_one;
    a.time_scale = params_.time_scale;
    a.num_units_in_tick = params_.num_units_in_tick;
    a.total_bits = p.total_bits();
    if (rc_ && rc_->controller()) {
        rc_->get_status(&status);
        a.status = &status;
    }
    a.attempts = p.attempts;
    a.skipped = p.dpb_picture && p.dpb_picture->skip;
    a.scene_class = p.info.scene_class;
    a.vscd = params_.vscd_mode != 0;
    a.launch_delay = p.launch_delay;
    p.stat->account_picture(a);
}

template <typename Sample>
void coder_c<Sample>::account_psnr() {
    coder_picture_t& p = picture_;
    lib_enc_vvc_common::psnr_account_t a;
    a.luma_samples = uint64_t(params_.width) * uint64_t(params_.height);
    a.chroma = params_.chroma_format != 0;
    a.chroma_samples = a.chroma ? uint64_t(params_.chroma_width) * uint64_t(params_.chroma_height) : 0;
    a.bit_depth_luma = params_.bit_depth_luma;
    a.bit_depth_chroma = params_.bit_depth_chroma;
    for (int c = 0; c < 3; ++c) a.sse[c] = p.sse[c].load();
    if (p.stat) p.stat->account_psnr(a, p.psnr, p.psnr_overall);
}

template <typename Sample>
void coder_c<Sample>::print_statistics(uint64_t value) {
    if (!picture_.stat || !callback_) return;
    std::lock_guard<stat_c> g(*picture_.stat);
    picture_.stat->pure_coding_ms = value;
    callback_->print_statistics(picture_.stat, int32_t(picture_.layer));
}

template class coder_c<uint8_t>;
template class coder_c<uint16_t>;

}  // namespace lib_enc_vvc
