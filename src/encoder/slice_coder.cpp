#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/bits.h"
#include "ctu/cabac_contexts.h"
#include "encoder/alf_aps.h"
#include "encoder/external_unit.h"
#include "encoder/inter_setup.h"
#include "encoder/picture_coder.h"
#include "filters/deblock_filter.h"
#include "filters/postprocess.h"
#include "search/intra/intra_decision.h"
#include "syntax/aps_writer.h"
#include "syntax/param_writers.h"
#include "syntax/sei_writer.h"

namespace lib_enc_vvc {

namespace hl = __lib_enc_vvc_common__;
using lib_enc_vvc_common::cabac_estimator_t;
using lib_enc_vvc_common::entropy_writer_c;

namespace {

constexpr uint64_t chunk0_initial = 4096;

uint64_t slice_buffer_size(const coding_params_t& p) {
    const uint64_t ctus = p.ctu_count;
    const uint64_t luma = uint64_t(1) << (2 * p.log2_ctu);
    const uint64_t chroma = p.chroma_format == 1 ? luma / 4 : p.chroma_format == 2 ? luma / 2 : luma;
    uint64_t s = (ctus * luma + 2 * ctus * chroma) * 4;
    if (p.rc.hrd_conformance && p.rc.bit_rate_mode == __lib_rc__::RC_CBR)
        s = std::max<uint64_t>(s, uint64_t(std::max<int64_t>(p.rc.cpb_size, 0)) / 8);
    return s;
}

int32_t clamp_subdiv(int32_t v, int32_t hi) { return std::clamp(v, 0, std::max(hi, 0)); }

// The coded unit the host supplied for this picture, or null.
const kr_ext_picture_unit_t* host_unit_of(const coder_picture_t& p) {
    const auto* m = static_cast<const lib_enc_vvc_common::frame_metadata_t*>(p.info.metadata);
    return is_external_unit(m) ? lib_enc_vvc_common::frame_metadata_unit(m) : nullptr;
}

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
int32_t slice_c<Sample>::init(coding_params_t* params, enc_callback_i* callback, IThreadPool* pool) {
    params_ = params;
    callback_ = callback;
    pool_ = pool;
    area_ = {0, 0, params->coding_width, params->coding_height};

    buffer_size_ = slice_buffer_size(*params);
    const bool wpp = params->sps.sps_entropy_coding_sync_enabled_flag != 0;
    const uint64_t tiles = uint64_t(std::max(params->num_tile_cols * params->num_tile_rows, 1));
    substreams_ = wpp ? uint64_t(params->height_in_ctus) * uint64_t(std::max(params->num_tile_cols, 1)) : tiles;
    scratch_ = static_cast<uint8_t*>(aligned_alloc(buffer_size_, 64));
    chunk1_ = static_cast<uint8_t*>(aligned_alloc(buffer_size_, 64));
    substream_block_ = static_cast<uint8_t*>(aligned_alloc(buffer_size_, 64));
    if (!scratch_ || !chunk1_ || !substream_block_) throw std::bad_alloc();
    chunk0_.resize(chunk0_initial);
    hl::bs_init(bs_, scratch_, buffer_size_);
    writers_.resize(substreams_);
    row_stores_.resize(wpp ? substreams_ : 0);
    const uint64_t share = buffer_size_ / substreams_;
    for (uint64_t i = 0; i < substreams_; ++i) {
        entropy_writer_c& w = writers_[i];
        std::memset(static_cast<void*>(&w), 0, sizeof(w));
        w.coder.out = substream_block_ + i * share;
        w.coder.capacity = share;
    }

    // Each row task runs the in-loop pipeline behind its CTUs; the padding stage runs whatever filters are on.
    filters_ = params->deblocking_filter || params->sao_filter_luma || params->sao_filter_chroma || params->alf_filter;
    if (params->alf_filter) {
        alf_records_.resize(params->ctu_count);
        alf_classes_.resize(uint64_t(params->ctu_count) << (2 * (params->log2_ctu - 2)));
    }
    const uint32_t tile_count = uint32_t(tiles);
    const int32_t per_tile = pool ? std::max<int32_t>(int32_t(params->row_tasks_per_tile), 2) : 1;
    row_coder_count_ = pool ? tile_count * uint32_t(per_tile) : 1;
    row_coders_ = static_cast<row_coder_t*>(alloc(sizeof(row_coder_t) * row_coder_count_));
    if (!row_coders_) {
        row_coder_count_ = 0;
        return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    }
    for (uint32_t i = 0; i < row_coder_count_; ++i) new (row_coders_ + i) row_coder_t();
    for (uint32_t i = 0; i < row_coder_count_; ++i)
        if (const int32_t r = make_row_coder(row_coders_[i])) return r;
    // Without a pool one row task per tile runs inline, every row through the one row coder.
    tasks_ = kr_new<task_pool_c>(*this, static_cast<const CExtAllocator&>(*this));
    if (!tasks_) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    if (const int32_t r = tasks_->create_rows(tile_count, per_tile, wpp ? 0 : 1)) return r;
    for (uint32_t t = 0; t < tile_count; ++t)
        for (int32_t k = 0; k < per_tile; ++k) {
            row_task_t& rt = tasks_->rows[t][k];
            rt.owner = this;
            rt.user = &row_coders_[pool ? t * uint32_t(per_tile) + uint32_t(k) : 0];
        }
    return 0;
}

template <typename Sample>
int32_t slice_c<Sample>::make_row_coder(row_coder_t& rc) {
    rc.estimator = static_cast<cabac_estimator_t*>(alloc(sizeof(cabac_estimator_t)));
    if (!rc.estimator) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    std::memset(static_cast<void*>(rc.estimator), 0, sizeof(cabac_estimator_t));
    rc.estimator->sps_fallback = &params_->sps;
    rc.estimator->size_fallback = &area_;
    rc.coder = kr_new<lib_enc_vvc_common::ctu_coder_c<Sample>>(*this, static_cast<const CExtAllocator&>(*this),
                                                                nullptr);
    if (!rc.coder) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    const int r = rc.coder->init(*params_, &writers_, rc.estimator, lib_enc_vvc_common::intra_subobject_makers());
    if (r != 0) return r;
    auto* md = kr_new<lib_enc_vvc_common::inter_decision_c<Sample>>(*this, static_cast<const CExtAllocator&>(*this),
                                                                      *rc.coder);
    if (!md) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    rc.decision = md;
    rc.coder->set_mode_decision(md);
    if (md->init() != 0) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    if (filters_) {
        rc.filters = kr_new<lib_enc_vvc_common::ctu_loop_filters_c<Sample>>(
            *this, static_cast<const CExtAllocator&>(*this), params_);
        if (!rc.filters) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    }
    rc.post = kr_new<lib_enc_vvc_common::postprocessor_c<Sample>>(*this, params_,
                                                                  static_cast<const CExtAllocator&>(*this), rc.filters);
    return rc.post ? 0 : lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
}

template <typename Sample>
void slice_c<Sample>::release_row_coder(row_coder_t& rc) noexcept {
    if (rc.post) kr_delete(*this, rc.post);
    if (rc.filters) kr_delete(*this, rc.filters);
    if (rc.decision) kr_delete(*this, static_cast<lib_enc_vvc_common::inter_decision_c<Sample>*>(rc.decision));
    if (rc.coder) {
        rc.coder->release();
        kr_delete(*this, rc.coder);
    }
    free(rc.estimator);
    rc = row_coder_t{};
}

template <typename Sample>
void slice_c<Sample>::release() noexcept {
    if (tasks_) {
        kr_delete(*this, tasks_);
        tasks_ = nullptr;
    }
    for (uint32_t i = 0; i < row_coder_count_; ++i) {
        release_row_coder(row_coders_[i]);
        row_coders_[i].~row_coder_t();
    }
    free(row_coders_);
    row_coders_ = nullptr;
    row_coder_count_ = 0;
    aligned_free(scratch_);
    aligned_free(chunk1_);
    aligned_free(substream_block_);
    scratch_ = chunk1_ = substream_block_ = nullptr;
    writers_.clear();
    writers_.shrink_to_fit();
}

template <typename Sample>
void slice_c<Sample>::set_header_values() {
    coder_picture_t& p = *picture_;
    hl::slice_header_t& h = *p.header;
    std::memset(static_cast<void*>(&h), 0, sizeof(h));
    const sps_t& sps = params_->sps;
    const pps_t& pps = params_->pps;
    const int32_t type = int32_t(p.info.picture_type);
    h.sps = &sps;
    h.pps = &pps;
    h.sh_picture_header_in_slice_header_flag = 1;
    h.sh_slice_type = sh_slice_type_of_picture(type);
    h.ph_pic_parameter_set_id = pps.pps_pic_parameter_set_id;
    h.ph_gdr_or_irap_pic_flag = p.info.nal_kind >= 3 ? 1 : 0;
    h.ph_intra_slice_allowed_flag = type == 0 ? 1 : 0;
    h.ph_inter_slice_allowed_flag = type != 0 ? 1 : 0;
    const uint32_t lsb_mask = (1u << (sps.sps_log2_max_pic_order_cnt_lsb_minus4 + 4)) - 1;
    h.ph_pic_order_cnt_lsb = uint32_t(p.dpb_picture->poc) & lsb_mask;
    h.sh_qp_delta = p.rc.qp_clipped - int32_t(pps.pps_init_qp_minus26) - 26;
    const int32_t ctb = params_->log2_ctu, mincb = params_->log2_min_cb;
    h.ph_cu_qp_delta_subdiv_intra_slice = uint32_t(clamp_subdiv(
        params_->max_cb_subdiv, 2 * (ctb - mincb + int32_t(sps.sps_max_mtt_hierarchy_depth_intra_slice_luma))));
    const int32_t inter_sub = params_->max_cb_subdiv - (type == 2 ? 2 : type == 1 ? 1 : 0);
    h.ph_cu_qp_delta_subdiv_inter_slice = uint32_t(
        clamp_subdiv(inter_sub, 2 * (ctb - mincb + int32_t(sps.sps_max_mtt_hierarchy_depth_inter_slice))));

    // Reference lists as the decoded-picture storage laid them out.
    if (type != 0 || p.info.nal_kind != 4) {
        h.rpl = p.lists.rpl;
        h.sh_num_ref_idx_active_override_flag = p.lists.sh_num_ref_idx_active_override_flag;
        h.sh_num_ref_idx_active_minus1[0] = p.lists.sh_num_ref_idx_active_minus1[0];
        h.sh_num_ref_idx_active_minus1[1] = p.lists.sh_num_ref_idx_active_minus1[1];
    }
    if (sps.sps_temporal_mvp_enabled_flag && type != 0) {
        h.sh_collocated_from_l0_flag = uint32_t(p.lists.col_from_l0);
        h.sh_collocated_ref_idx = uint32_t(p.lists.col_ref_idx);
        h.ph_collocated_from_l0_flag = h.sh_collocated_from_l0_flag;
        h.ph_collocated_ref_idx = h.sh_collocated_ref_idx;
        const int list = type == 2 && !p.lists.col_from_l0 ? 1 : 0;
        const dpb_picture_t* col =
            p.lists.col_ref_idx < p.lists.ref_count[list] ? p.lists.ref_list[list][p.lists.col_ref_idx] : nullptr;
        h.ph_temporal_mvp_enabled_flag = col && col->slice_type != 0 && !p.dpb_picture->skip ? 1 : 0;
    }
    const uint32_t kind = p.info.picture_type + p.info.b_level;  // 0 I, 1 P, 2 B2, 3 B1, 4 B0
    uint32_t dmvr_off = sps.sps_dmvr_enabled_flag ? 0 : 1;
    if ((kind == 4 && params_->fast_dmvr >= 1) || (kind == 3 && params_->fast_dmvr == 2)) dmvr_off = 1;
    h.ph_dmvr_disabled_flag = dmvr_off;
    h.ph_bdof_disabled_flag = sps.sps_bdof_enabled_flag ? 0 : 1;
    h.ph_prof_disabled_flag = sps.sps_affine_prof_enabled_flag ? 0 : 1;
    h.sh_deblocking_filter_disabled_flag = p.deblock_on ? 0 : 1;
    h.ph_deblocking_filter_disabled_flag = h.sh_deblocking_filter_disabled_flag;
    h.sh_dep_quant_used_flag = p.dep_quant && sps.sps_dep_quant_enabled_flag ? 1 : 0;
    h.sh_sign_data_hiding_used_flag = sps.sps_sign_data_hiding_enabled_flag && !h.sh_dep_quant_used_flag ? 1 : 0;
    h.sh_sao_luma_used_flag = uint32_t(p.sao_luma && sps.sps_sao_enabled_flag);
    h.sh_sao_chroma_used_flag = uint32_t(p.sao_chroma && sps.sps_sao_enabled_flag);
    h.ph_sao_luma_enabled_flag = h.sh_sao_luma_used_flag;
    h.ph_sao_chroma_enabled_flag = h.sh_sao_chroma_used_flag;
    h.ph_pic_output_flag = 1;
    // Each picture carries its own deblocking switch when it differs from the PPS or is on.
    h.sh_deblocking_params_present_flag =
        pps.pps_deblocking_filter_override_enabled_flag &&
                (h.sh_deblocking_filter_disabled_flag != pps.pps_deblocking_filter_disabled_flag ||
                 h.sh_deblocking_filter_disabled_flag == 0)
            ? 1
            : 0;
    if (!h.sh_deblocking_params_present_flag) {
        h.sh_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
        h.ph_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
        p.deblock_on = pps.pps_deblocking_filter_disabled_flag ? 0 : p.deblock_on;
    }
    h.ph_deblocking_params_present_flag = h.sh_deblocking_params_present_flag;
    if (h.sh_deblocking_params_present_flag && !h.sh_deblocking_filter_disabled_flag) {
        // The offsets the filter uses, adaptive luma beta offset of this picture kind included.
        int32_t beta = params_->luma_beta_offset;
        if (params_->adaptive_deblocking)
            beta = std::clamp(lib_enc_vvc_common::deblock_kind_offsets[std::min<uint32_t>(kind, 4)] + beta, -6, 6);
        h.sh_luma_beta_offset_div2 = h.ph_luma_beta_offset_div2 = beta;
        h.sh_luma_tc_offset_div2 = h.ph_luma_tc_offset_div2 = params_->luma_tc_offset;
        h.sh_cb_beta_offset_div2 = h.ph_cb_beta_offset_div2 = params_->cb_beta_offset;
        h.sh_cb_tc_offset_div2 = h.ph_cb_tc_offset_div2 = params_->cb_tc_offset;
        h.sh_cr_beta_offset_div2 = h.ph_cr_beta_offset_div2 = params_->cr_beta_offset;
        h.sh_cr_tc_offset_div2 = h.ph_cr_tc_offset_div2 = params_->cr_tc_offset;
    }
    // Luma ALF with the fixed filter sets, and whatever the layer's APS carries: every part names APS 0.
    const bool alf = sps.sps_alf_enabled_flag && p.alf_on && filters_ && params_->alf_filter && !p.dpb_picture->skip;
    const alf_slice_switches_t sw = alf ? alf_slice_switches(params_->alf, sps) : alf_slice_switches_t{};
    h.sh_alf_enabled_flag = h.ph_alf_enabled_flag = alf ? 1 : 0;
    h.sh_num_alf_aps_ids_luma = h.ph_num_alf_aps_ids_luma = sw.luma_aps;
    h.sh_alf_cb_enabled_flag = h.ph_alf_cb_enabled_flag = sw.cb;
    h.sh_alf_cr_enabled_flag = h.ph_alf_cr_enabled_flag = sw.cr;
    h.sh_alf_cc_cb_enabled_flag = h.ph_alf_cc_cb_enabled_flag = sw.cc_count[0] ? 1 : 0;
    h.sh_alf_cc_cr_enabled_flag = h.ph_alf_cc_cr_enabled_flag = sw.cc_count[1] ? 1 : 0;

    // The CTU coder's view of the same picture.
    p.slice_type = type;
    p.referenced = uint8_t(p.info.is_reference ? 1 : 0);
    p.temporal_layer = int32_t(std::min<uint32_t>(kind, 4));
    p.slice_qp = p.rc.qp_clipped;
    p.sh_cabac_init_flag = 0;
    p.ph_sao_luma_enabled_flag = uint8_t(h.ph_sao_luma_enabled_flag);
    p.ph_sao_chroma_enabled_flag = uint8_t(h.ph_sao_chroma_enabled_flag);
    p.sh_sao_luma_used_flag = uint8_t(h.sh_sao_luma_used_flag);
    p.sh_sao_chroma_used_flag = uint8_t(h.sh_sao_chroma_used_flag);
    p.sh_alf_enabled_flag = uint8_t(h.sh_alf_enabled_flag);
    p.sh_num_alf_aps_ids_luma = uint8_t(sw.luma_aps);
    p.sh_alf_cb_enabled_flag = uint8_t(sw.cb);
    p.sh_alf_cr_enabled_flag = uint8_t(sw.cr);
    p.sh_alf_cc_cb_enabled_flag = uint8_t(h.sh_alf_cc_cb_enabled_flag);
    p.sh_alf_cc_cr_enabled_flag = uint8_t(h.sh_alf_cc_cr_enabled_flag);
    p.alf_params = {};
    p.alf_params.luma_filtered = uint8_t(h.sh_alf_enabled_flag);
    p.alf_params.chroma_filtered = uint8_t(sw.cb || sw.cr);
    p.alf_params.chroma_alt_count = std::max<uint32_t>(sw.chroma_alts, 1);
    p.alf_params.ccalf_count[0] = sw.cc_count[0];
    p.alf_params.ccalf_count[1] = sw.cc_count[1];
    p.sh_dep_quant_used_flag = uint8_t(h.sh_dep_quant_used_flag);
    p.sh_sign_data_hiding_used_flag = uint8_t(h.sh_sign_data_hiding_used_flag);
    p.num_ref_idx_active[0] = uint32_t(p.lists.ref_count[0]);
    p.num_ref_idx_active[1] = uint32_t(p.lists.ref_count[1]);
    p.sps = &params_->sps;
    p.pps = &params_->pps;
    p.size = area_;
    p.tiles = params_->tiles;
    p.tile_count = tile_count();
    p.picture_kind = kind;
    p.cu_qp_delta_subdiv[0] = h.ph_cu_qp_delta_subdiv_intra_slice;
    p.cu_qp_delta_subdiv[1] = h.ph_cu_qp_delta_subdiv_inter_slice;
    p.shared_view.abort.store(0);
}

template <typename Sample>
void slice_c<Sample>::init_writers() {
    const int st = int(sh_slice_type_of_picture(picture_->slice_type));
    for (entropy_writer_c& w : writers_) {
        w.picture = picture_;
        lib_enc_vvc_common::cabac_init_slice_contexts<uint8_t>(w.ctx_set, st, picture_->slice_qp,
                                                               picture_->sh_cabac_init_flag != 0);
        w.coder.reset();
    }
}

template <typename Sample>
int32_t slice_c<Sample>::code_picture(coder_picture_t* picture, coder_picture_t* lower) {
    picture_ = picture;
    lower_ = lower;
    for (auto& s : picture->sse) s.exchange(0);
    if (host_unit_of(*picture)) {
        take_external_picture();
        return 0;
    }
    set_header_values();
    dpb_picture_t& dpb = *picture->dpb_picture;
    bind_motion_maps(*picture);
    if (picture->slice_type != 0) fill_inter_setup(*picture, lower, *params_, inter_setup_, pa_motion_);

    picture->copy_picture = 0;
    if (dpb.skip) {
        // A picture copied from its first reference; without one there is nothing to copy, so it is coded.
        const int list = picture->lists.ref_count[0] > 0 ? 0 : 1;
        if (picture->lists.ref_count[list] > 0) {
            picture->copy_picture = 1;
            picture->copy_list = uint8_t(list);
        } else {
            dpb.skip = 0;
        }
    }
    setup_stages();
    int32_t result = code_rows();
    if (result == 0 && picture->copy_picture && !code_skip_picture()) result = lib_enc_vvc_common::ENC_NOT_FINISHED;
    if (result == 0 && !stages_in_rows_) filter_whole_picture();
    if (result == 0 && !write_in_rows_) write_all();
    if (result != 0) return result;
    // The row tasks have set every cell already, except after a copy or a whole-picture pass.
    dpb.decision_grid->set_all();
    dpb.recon_grid->set_all();
    dpb.complete.store(1, std::memory_order_release);

    write_access_unit();
    write_slices();
    publish_chunks(chunk1_, chunk1_size_);
    return 0;
}

// The reconstruction of a skip picture is its reference's, once that is final; false when the reference was
// aborted, which aborts this picture too.
template <typename Sample>
bool slice_c<Sample>::code_skip_picture() {
    coder_picture_t& p = *picture_;
    dpb_picture_t& dpb = *p.dpb_picture;
    const bool needed = (callback_ && callback_->has_preview()) || params_->quality_metric || p.info.is_reference;
    if (!needed) return true;
    const dpb_picture_t& ref = *p.lists.ref_list[p.copy_list][0];
    const grid_picture_view_t view = ref.grid_view();
    const uint32_t tiles = tile_count();
    for (uint32_t t = 0; t < tiles; ++t) {
        const lib_enc_vvc_common::tile_rect_t& r = params_->tiles[t];
        wait_reference_area(view, int32_t(r.x1) - 1, int32_t(r.y1) - 1, int32_t(r.x1) - 1, int32_t(r.y1) - 1, false);
    }
    if (ref.abort.load(std::memory_order_acquire)) {
        dpb.abort.store(1, std::memory_order_release);
        return false;
    }
    const uint64_t bytes = dpb.geometry[0].plane_bytes + 2 * dpb.geometry[1].plane_bytes;
    if (ref.buffer && dpb.buffer && ref.geometry[0].plane_bytes == dpb.geometry[0].plane_bytes)
        std::memcpy(dpb.buffer, ref.buffer, bytes);
    if (params_->quality_metric == 1 && params_->sse_fn) {
        const auto* src = static_cast<const inque::src_picture_s<Sample>*>(p.source);
        for (int c = 0; c < 3 && src; ++c) {
            const int32_t w = c ? params_->chroma_width : params_->width, h = c ? params_->chroma_height : params_->height;
            const Sample* input = src->input_planes[c] ? src->input_planes[c] : src->planes[c];
            p.sse[c].exchange(lib_enc_vvc_common::call_dist_kernel(params_->sse_fn, input, dpb.planes[c], w, h,
                                                                   c ? src->chroma.stride : src->luma.stride,
                                                                   dpb.geometry[c ? 1 : 0].stride));
        }
    }
    return true;
}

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
        t.wait_above();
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

template <typename Sample>
void slice_c<Sample>::emit_nal(bool to_chunk0, uint32_t type, uint32_t count, const uint8_t* const* chunks,
                               const uint64_t* sizes) {
    hl::nal_header_s h{};
    h.temporal_id_plus1 = picture_->dpb_picture->temporal_id + 1;
    h.nal_unit_type = type;
    h.nuh_layer_id = params_->nuh_layer_id;
    h.emit_start_code = 1;
    if (to_chunk0) {
        uint64_t need = 6 + hl::bs_byte_count(bs_);
        for (uint32_t i = 0; i < count; ++i) need += sizes[i];
        if (chunk0_size_ + need > chunk0_.size())
            chunk0_.resize(std::max<uint64_t>(chunk0_size_ + need, 2 * chunk0_.size()));
        chunk0_size_ += hl::write_nal_unit(chunk0_.data() + chunk0_size_, size_t(chunk0_.size() - chunk0_size_), bs_, h,
                                           count, chunks, sizes);
    } else {
        chunk1_size_ += hl::write_nal_unit(chunk1_ + chunk1_size_, size_t(buffer_size_ - chunk1_size_), bs_, h, count,
                                           chunks, sizes);
    }
    hl::bs_init(bs_, scratch_, buffer_size_);
}

template <typename Sample>
template <typename Write>
void slice_c<Sample>::put_unit(uint32_t type, Write&& write) {
    hl::bs_init(bs_, scratch_, buffer_size_);
    write(bs_);
    emit_nal(true, type, 0, nullptr, nullptr);
}

template <typename Sample>
void slice_c<Sample>::write_parameter_sets(const sps_t& sps, const vui_t& vui) {
    coder_picture_t& p = *picture_;
    if (!p.repeat_sps) return;
    if (p.repeat_vps) {
        if (params_->vps.vps_max_layers_minus1 != 0 && params_->nuh_layer_id == 0)
            put_unit(hl::AUD_NUT, [](hl::bs_s& bs) { hl::write_aud(bs); });
        put_unit(hl::VPS_NUT, [this](hl::bs_s& bs) { hl::write_vps(bs, params_->vps); });
    }
    put_unit(hl::SPS_NUT, [&](hl::bs_s& bs) { hl::write_sps(bs, sps, vui); });
}

template <typename Sample>
void slice_c<Sample>::write_pps(const pps_t& pps) {
    if (picture_->repeat_pps) put_unit(hl::PPS_NUT, [&](hl::bs_s& bs) { hl::write_pps(bs, pps); });
}

template <typename Sample>
void slice_c<Sample>::publish_chunks(uint8_t* data1, uint64_t size1) {
    picture_->chunk_data[0] = chunk0_.data();
    picture_->chunk_size[0] = chunk0_size_;
    picture_->chunk_data[1] = data1;
    picture_->chunk_size[1] = size1;
}

template <typename Sample>
void slice_c<Sample>::write_access_unit() {
    chunk0_size_ = 0;
    write_parameter_sets(params_->sps, params_->vui);
    write_pps(params_->pps);
    if (picture_->alf_aps_pending) {
        lib_enc_vvc_common::aps_header_t aps;
        lib_enc_vvc_common::alf_aps_t alf;
        map_alf_aps(params_->alf, params_->sps, aps, alf);
        put_unit(hl::PREFIX_APS_NUT, [&](hl::bs_s& bs) { hl::write_aps(bs, aps, alf); });
    }
    write_sei();
}

template <typename Sample>
void slice_c<Sample>::write_sei() {
    coder_picture_t& p = *picture_;
    uint32_t mask = 0;
    if (p.repeat_sps) {
        if (params_->mastering_display) mask |= hl::SEI_MASK_MASTERING_DISPLAY;
        if (params_->content_light_level) mask |= hl::SEI_MASK_CONTENT_LIGHT_LEVEL;
    }
    if (params_->rc.hrd_conformance != __lib_rc__::HRD_OFF) {
        if (p.repeat_sps) mask |= hl::SEI_MASK_BUFFERING_PERIOD;
        mask |= hl::SEI_MASK_PIC_TIMING;
    }
    // The host's user data of this picture, registered and unregistered records only.
    hl::sei_user_data_list user;
    for (void* l : p.info.user_data)
        if (const auto* list = static_cast<const lib_enc_vvc_common::user_data_list_t*>(l))
            for (const kr_user_data_t* u : list->records)
                if (u && (u->type == 1 || u->type == 2)) user.push_back(u);
    if (!user.empty()) mask |= hl::SEI_MASK_USER_DATA_REGISTERED | hl::SEI_MASK_USER_DATA_UNREGISTERED;
    if (!mask) return;
    hl::sei_ctx_t ctx{};
    ctx.user_data = user.empty() ? nullptr : &user;
    ctx.sps = &params_->sps;
    ctx.bp_initial_cpb_removal_delay = p.rc.bp_values[0];
    ctx.bp_initial_cpb_removal_offset = p.rc.bp_values[1];
    ctx.pt_cpb_removal_delay = p.pt_values[0];
    ctx.pt_dpb_output_delay = p.pt_values[1];
    ctx.temporal_id = p.dpb_picture->temporal_id;
    ctx.bp_template = &params_->vui.hrd;
    ctx.display_metadata = params_->mastering_display;
    ctx.content_light_level = params_->content_light_level;
    ctx.emit = [this](hl::bs_s&) { emit_nal(true, hl::PREFIX_SEI_NUT, 0, nullptr, nullptr); };
    // The host handed these records in and expects them in the stream: each one left out is named.
    if (messages_ && report_drops_)
        ctx.dropped = [&](const char* kind, uint64_t size) {
            messages_->errorf("H.266/VVC Error: user data of picture %lld left out of the stream: %s (%llu bytes)",
                              static_cast<long long>(p.info.picture_number), kind,
                              static_cast<unsigned long long>(size));
        };
    hl::bs_init(bs_, scratch_, buffer_size_);
    hl::write_sei_messages(bs_, ctx, mask);
    hl::bs_init(bs_, scratch_, buffer_size_);
}

// A picture whose coded unit the host supplied: its planes become the reconstruction, nothing is coded.
template <typename Sample>
void slice_c<Sample>::take_external_picture() {
    coder_picture_t& p = *picture_;
    dpb_picture_t& dpb = *p.dpb_picture;
    const auto* src = static_cast<const inque::src_picture_s<Sample>*>(p.source);
    const kr_ext_picture_unit_t* unit = host_unit_of(p);
    p.rc.rc_stats.misc_bits = unit ? unit->size * 8u : 0;
    if (src)
        for (int c = 0; c < 3; ++c) {
            const dpb_plane_geometry_t& g = dpb.geometry[c ? 1 : 0];
            const int32_t w = c ? params_->chroma_width : params_->width;
            const int32_t h = c ? params_->chroma_height : params_->height;
            const int32_t ss = c ? src->chroma.stride : src->luma.stride;
            // The host's picture as it came, before any input filter: that is what its unit decodes to.
            const Sample* from = src->input_planes[c] ? src->input_planes[c] : src->planes[c];
            if (!from || !dpb.planes[c]) continue;
            auto* d = reinterpret_cast<Sample*>(dpb.planes[c]);
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(d + int64_t(y) * g.stride, from + int64_t(y) * ss, size_t(w) * sizeof(Sample));
        }
    finish_all_ctus();
    dpb.decision_grid->set_all();
    dpb.recon_grid->set_all();
    dpb.complete.store(1, std::memory_order_release);
    dpb.external = 1;
    chunk0_size_ = chunk1_size_ = 0;
}

// Pads the borders of a reconstruction that no CTU loop produced and releases its CTUs.
template <typename Sample>
void slice_c<Sample>::finish_all_ctus() {
    dpb_picture_t& dpb = *picture_->dpb_picture;
    lib_enc_vvc_common::postprocess_picture_t<Sample>& pp = post_picture_;
    pp = {};
    for (int c = 0; c < 3; ++c) {
        pp.planes[c] = reinterpret_cast<Sample*>(dpb.planes[c]);
        pp.strides[c] = dpb.geometry[c ? 1 : 0].stride;
    }
    recon_release_.bind(dpb.recon_grid);
    pp.grid = dpb.recon_grid ? &recon_release_ : nullptr;
    lib_enc_vvc_common::postprocessor_c<Sample>& post = *row_coders_[0].post;
    post.setup_picture(&pp);
    const uint32_t wc = params_->width_in_ctus;
    for (uint32_t t = 0; t < tile_count(); ++t) {
        const lib_enc_vvc_common::tile_rect_t& ti = params_->tiles[t];
        post.setup_tile(t);
        for (uint32_t r = 0; r < ti.height; ++r)
            for (uint32_t c = 0; c < ti.width; ++c) post.finish_ctu(ti.first_ctu + r * wc + c);
    }
}

template <typename Sample>
void slice_c<Sample>::emit_external_unit() {
    coder_picture_t& p = *picture_;
    const kr_ext_picture_unit_t* unit = host_unit_of(p);
    const external_unit_t parsed = parse_external_unit(*this, unit->data, unit->size);
    chunk0_size_ = 0;
    uint8_t* data = unit->data;
    uint64_t size = unit->size;
    if (parsed.has_parameter_sets) {
        if (!external_sps_) {
            external_sps_.reset(*this, 1);
            external_pps_.reset(*this, 1);
            external_vui_.reset(*this, 1);
        }
        *external_sps_ = parsed.sps;
        *external_pps_ = parsed.pps;
        *external_vui_ = parsed.vui;
        // The host's SPS names this encoder's VPS when one is written; naming one that is absent breaks the stream.
        external_sps_->sps_video_parameter_set_id = params_->write_vps ? params_->vps.vps_video_parameter_set_id : 0;
        external_sps_->general_hrd = params_->sps.general_hrd;
        external_sps_->ols_hrd = params_->sps.ols_hrd;
        external_sps_->sps_timing_hrd_params_present_flag = params_->sps.sps_timing_hrd_params_present_flag;
        write_parameter_sets(*external_sps_, *external_vui_);
        write_pps(*external_pps_);
        data += parsed.data_offset;
        size -= parsed.data_offset;
    }
    publish_chunks(data, size);
}

template <typename Sample>
void slice_c<Sample>::write_slices() {
    coder_picture_t& p = *picture_;
    hl::slice_header_t& h = *p.header;
    const uint64_t n = substreams_;
    const uint8_t* chunks[hl::max_entry_points + 1];
    uint64_t sizes[hl::max_entry_points + 1];
    uint64_t largest = 0;
    const bool entry_points = params_->sps.sps_entry_point_offsets_present_flag != 0;
    for (uint64_t i = 0; i < n; ++i) {
        chunks[i] = writers_[i].coder.out;
        sizes[i] = writers_[i].coder.pos;
        if (entry_points && i + 1 < n) {
            h.sh_entry_point_offset_minus1[i] = uint32_t(sizes[i] - 1);
            largest = std::max<uint64_t>(largest, sizes[i] - 1);
        }
    }
    h.sh_entry_offset_len_minus1 = largest ? uint32_t(lib_enc_vvc_common::floor_log2(largest)) : 0;
    hl::nal_header_s nal{};
    nal.temporal_id_plus1 = p.dpb_picture->temporal_id + 1;
    nal.nal_unit_type = slice_nal_type(p.info.nal_kind);
    nal.nuh_layer_id = params_->nuh_layer_id;
    hl::bs_init(bs_, scratch_, buffer_size_);
    hl::write_slice_header(bs_, h, nal);
    chunk1_size_ = 0;
    emit_nal(false, nal.nal_unit_type, uint32_t(n), chunks, sizes);
}

template <typename Sample>
void slice_c<Sample>::emit_picture_unit() {
    if (host_unit_of(*picture_)) {
        emit_external_unit();
        return;
    }
    // The access unit as it goes out: what it leaves out is reported now, once, not at every attempt.
    report_drops_ = true;
    write_access_unit();
    report_drops_ = false;
    publish_chunks(chunk1_, chunk1_size_);
}

template <typename Sample>
void slice_c<Sample>::write_filler(int64_t bytes) {
    // A host-supplied unit goes out as the host made it.
    if (host_unit_of(*picture_)) return;
    if (bytes >= 6 && uint64_t(bytes) <= buffer_size_ - chunk1_size_) {
        hl::bs_init(bs_, scratch_, buffer_size_);
        if (hl::write_filler_data(bs_, bytes, true) > 0) emit_nal(false, hl::FD_NUT, 0, nullptr, nullptr);
        hl::bs_init(bs_, scratch_, buffer_size_);
    }
    publish_chunks(chunk1_, chunk1_size_);
}

template class slice_c<uint8_t>;
template class slice_c<uint16_t>;

}  // namespace lib_enc_vvc
