// The slice coder of a layer: its buffers and row coders, the picture and slice header values, and the coding of
// one picture (through the row tasks, copied from its reference, or taken over from the host's unit).
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/bits.h"
#include "encoder/alf_aps.h"
#include "encoder/inter_setup.h"
#include "encoder/picture_coder.h"
#include "filters/postprocess.h"
#include "search/intra/intra_decision.h"

namespace lib_enc_vvc {

namespace hl = __lib_enc_vvc_common__;
using lib_enc_vvc_common::cabac_estimator_t;
using lib_enc_vvc_common::entropy_writer_c;

namespace {

// Starting length of chunk0_. Unlike the three slice buffers it does not depend on the picture
// size.
constexpr uint64_t chunk0_initial = 4096;

// Allows four bytes for each luma and chroma sample of the picture's CTUs. With log2_ctu 7 and
// chroma_format 1 a CTU has 16384 luma and 2 * 4096 chroma samples, which gives 98304 bytes. A
// chroma_format other than 1 or 2 is counted as full-size chroma.
uint64_t slice_buffer_size(const coding_params_t& p) {
    const uint64_t ctus = p.ctu_count;
    const uint64_t luma = uint64_t(1) << (2 * p.log2_ctu);
    const uint64_t chroma = p.chroma_format == 1 ? luma / 4 : p.chroma_format == 2 ? luma / 2 : luma;
    uint64_t s = (ctus * luma + 2 * ctus * chroma) * 4;
    // Constant bitrate under HRD conformance can ask for more than the samples suggest, so the
    // buffer also holds a whole cpb_size, divided by 8 to get bytes. A negative cpb_size counts as
    // zero.
    if (p.rc.hrd_conformance && p.rc.bit_rate_mode == __lib_rc__::RC_CBR)
        s = std::max<uint64_t>(s, uint64_t(std::max<int64_t>(p.rc.cpb_size, 0)) / 8);
    return s;
}

// Raising hi to at least 0 keeps the bounds in order, which std::clamp requires. So (5, 4) gives
// 4, (-1, 4) gives 0 and (3, -2) gives 0.
int32_t clamp_subdiv(int32_t v, int32_t hi) { return std::clamp(v, 0, std::max(hi, 0)); }

}  // namespace

// Sizes everything once per layer, from the coding parameters. The three aligned buffers throw
// std::bad_alloc on failure, while the later steps return an error code. In both cases what was
// already built stays in the members, and release() takes it down.
template <typename Sample>
int32_t slice_c<Sample>::init(coding_params_t* params, enc_callback_i* callback, IThreadPool* pool) {
    params_ = params;
    callback_ = callback;
    pool_ = pool;
    area_ = {0, 0, params->coding_width, params->coding_height};

    buffer_size_ = slice_buffer_size(*params);
    const bool wpp = params->sps.sps_entropy_coding_sync_enabled_flag != 0;
    const uint64_t tiles = uint64_t(std::max(params->num_tile_cols * params->num_tile_rows, 1));
    // With wavefronts a tile column has one substream per CTU row of the picture, however many
    // tile rows there are: 17 CTU rows and 2 tile columns give 34. Without them a tile is one
    // substream.
    substreams_ = wpp ? uint64_t(params->height_in_ctus) * uint64_t(std::max(params->num_tile_cols, 1)) : tiles;
    scratch_ = static_cast<uint8_t*>(aligned_alloc(buffer_size_, 64));
    chunk1_ = static_cast<uint8_t*>(aligned_alloc(buffer_size_, 64));
    substream_block_ = static_cast<uint8_t*>(aligned_alloc(buffer_size_, 64));
    if (!scratch_ || !chunk1_ || !substream_block_) throw std::bad_alloc();
    chunk0_.resize(chunk0_initial);
    hl::bs_init(bs_, scratch_, buffer_size_);
    writers_.resize(substreams_);
    // These hold the contexts a substream leaves after its first CTU for the substream of the row
    // below, so they are needed with wavefronts alone.
    row_stores_.resize(wpp ? substreams_ : 0);
    // Each writer gets an equal, fixed part of substream_block_, so row tasks can write at the
    // same time without touching each other's bytes. The division rounds down: 1000000 bytes over
    // 34 substreams give 29411 each and leave 26 unused.
    const uint64_t share = buffer_size_ / substreams_;
    for (uint64_t i = 0; i < substreams_; ++i) {
        entropy_writer_c& w = writers_[i];
        // The zeroing must come before the output pointer and capacity are set. Those two are set
        // here once, while the picture and contexts are renewed per picture by init_writers().
        std::memset(static_cast<void*>(&w), 0, sizeof(w));
        w.coder.out = substream_block_ + i * share;
        w.coder.capacity = share;
    }

    // Each row task runs the in-loop pipeline behind its CTUs; the padding stage runs whatever filters are on.
    filters_ = params->deblocking_filter || params->sao_filter_luma || params->sao_filter_chroma || params->alf_filter;
    if (params->alf_filter) {
        alf_records_.resize(params->ctu_count);
        // One entry per 4x4 luma block: with log2_ctu 7 a CTU takes 1 << 10 = 1024 entries, which
        // is 32 by 32 blocks.
        alf_classes_.resize(uint64_t(params->ctu_count) << (2 * (params->log2_ctu - 2)));
    }
    const uint32_t tile_count = uint32_t(tiles);
    // With a pool a tile has at least two row tasks, each with its own row coder, so that a row
    // can be coded while the row above is still in progress. 4 tiles with 3 tasks each need 12 row
    // coders; without a pool there is one in total.
    const int32_t per_tile = pool ? std::max<int32_t>(int32_t(params->row_tasks_per_tile), 2) : 1;
    row_coder_count_ = pool ? tile_count * uint32_t(per_tile) : 1;
    row_coders_ = static_cast<row_coder_t*>(alloc(sizeof(row_coder_t) * row_coder_count_));
    if (!row_coders_) {
        // release() walks the array by this count, so it must be zero when there is no array.
        row_coder_count_ = 0;
        return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    }
    // All entries are constructed before the first one is filled. If make_row_coder() fails
    // halfway, release() can then visit the whole array and finds empty entries after the failed
    // one.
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
            // code_row() casts this pointer back to its row coder. With a pool no two tasks share
            // one: at 2 tasks per tile, task 1 of tile 1 gets entry 3. Without a pool all tasks
            // point to entry 0, which works because the rows run one after the other.
            rt.user = &row_coders_[pool ? t * uint32_t(per_tile) + uint32_t(k) : 0];
        }
    return 0;
}

// Builds the parts in the order they depend on each other: the coder takes the estimator, the
// decision takes the coder, and the postprocessor takes the filters. A failure returns at once
// without undoing anything, since release_row_coder() copes with a partly filled record.
template <typename Sample>
int32_t slice_c<Sample>::make_row_coder(row_coder_t& rc) {
    rc.estimator = static_cast<cabac_estimator_t*>(alloc(sizeof(cabac_estimator_t)));
    if (!rc.estimator) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    // The estimator is raw memory with no constructor run, so it is cleared before its fields are
    // set. The two fallback pointers refer to the layer's parameters and to a member of this
    // slice, which must both outlive it.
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
    // Stored before init() runs, so that a decision whose init() fails is still found and deleted
    // on release.
    rc.decision = md;
    rc.coder->set_mode_decision(md);
    if (md->init() != 0) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    if (filters_) {
        rc.filters = kr_new<lib_enc_vvc_common::ctu_loop_filters_c<Sample>>(
            *this, static_cast<const CExtAllocator&>(*this), params_);
        if (!rc.filters) return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    }
    // Made even when no filter is configured, in which case rc.filters is passed on as null.
    rc.post = kr_new<lib_enc_vvc_common::postprocessor_c<Sample>>(*this, params_,
                                                                  static_cast<const CExtAllocator&>(*this), rc.filters);
    return rc.post ? 0 : lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
}

// Takes the parts down in the reverse order of make_row_coder(), so that nothing outlives a part
// it was built on. Missing parts are skipped, and the record is reset so that no stale pointer
// remains.
template <typename Sample>
void slice_c<Sample>::release_row_coder(row_coder_t& rc) noexcept {
    if (rc.post) kr_delete(*this, rc.post);
    if (rc.filters) kr_delete(*this, rc.filters);
    // The record keeps the decision under another type, so it is cast back to the type that
    // make_row_coder() created before it is deleted.
    if (rc.decision) kr_delete(*this, static_cast<lib_enc_vvc_common::inter_decision_c<Sample>*>(rc.decision));
    if (rc.coder) {
        rc.coder->release();
        kr_delete(*this, rc.coder);
    }
    free(rc.estimator);
    rc = row_coder_t{};
}

// The tasks go first because their row tasks hold pointers to this slice and to its row coders.
// Pointers and the row coder count are cleared along the way.
template <typename Sample>
void slice_c<Sample>::release() noexcept {
    if (tasks_) {
        kr_delete(*this, tasks_);
        tasks_ = nullptr;
    }
    for (uint32_t i = 0; i < row_coder_count_; ++i) {
        release_row_coder(row_coders_[i]);
        // The entries were built with placement new in plain memory, so their destructor has to be
        // called by hand before the array is freed.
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

// Fills the slice and picture header fields, then copies what the CTU coder and the filters read
// into the picture itself, so that both describe the same tools. It must run before anything that
// reads slice_type, slice_qp or the sh_ flags of the picture, and it may clear deblock_on.
template <typename Sample>
void slice_c<Sample>::set_header_values() {
    coder_picture_t& p = *picture_;
    hl::slice_header_t& h = *p.header;
    // Fields that no branch below sets are written as zero, so the header keeps nothing from an
    // earlier picture.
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
    // Keeps the low bits of the picture order count. An SPS value of 4 means 8 bits and a mask of
    // 255, so POC 300 becomes 44. The cast to unsigned makes a negative count wrap: -1 becomes
    // 255.
    const uint32_t lsb_mask = (1u << (sps.sps_log2_max_pic_order_cnt_lsb_minus4 + 4)) - 1;
    h.ph_pic_order_cnt_lsb = uint32_t(p.dpb_picture->poc) & lsb_mask;
    // The decoder adds 26, the PPS value and this delta to get the slice QP. A QP of 32 with a PPS
    // value of 2 gives a delta of 4.
    h.sh_qp_delta = p.rc.qp_clipped - int32_t(pps.pps_init_qp_minus26) - 26;
    const int32_t ctb = params_->log2_ctu, mincb = params_->log2_min_cb;
    // The limit is twice the number of splits from the CTB down to the smallest block plus the
    // multi-type tree depth. With sizes 7 and 2 and a depth of 3 that is 2 * (5 + 3) = 16.
    h.ph_cu_qp_delta_subdiv_intra_slice = uint32_t(clamp_subdiv(
        params_->max_cb_subdiv, 2 * (ctb - mincb + int32_t(sps.sps_max_mtt_hierarchy_depth_intra_slice_luma))));
    // Inter pictures use a coarser subdivision, by 1 for type 1 and by 2 for type 2. A setting of
    // 1 would give -1 for type 2, which clamp_subdiv() brings back to 0.
    const int32_t inter_sub = params_->max_cb_subdiv - (type == 2 ? 2 : type == 1 ? 1 : 0);
    h.ph_cu_qp_delta_subdiv_inter_slice = uint32_t(
        clamp_subdiv(inter_sub, 2 * (ctb - mincb + int32_t(sps.sps_max_mtt_hierarchy_depth_inter_slice))));

    // Reference lists as the decoded-picture storage laid them out.
    if (type != 0 || p.info.nal_kind != 4) {
        // An intra picture still carries its lists here unless its NAL kind is 4; in that case
        // these fields stay zero.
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
        // List 1 can be the source for type 2 alone; for other inter pictures the collocated
        // picture is looked up in list 0. An index beyond the list's count gives null, which turns
        // temporal motion prediction off below.
        const int list = type == 2 && !p.lists.col_from_l0 ? 1 : 0;
        const dpb_picture_t* col =
            p.lists.col_ref_idx < p.lists.ref_count[list] ? p.lists.ref_list[list][p.lists.col_ref_idx] : nullptr;
        // A collocated picture of intra type has no motion to offer, and a skip picture does
        // without temporal prediction too.
        h.ph_temporal_mvp_enabled_flag = col && col->slice_type != 0 && !p.dpb_picture->skip ? 1 : 0;
    }
    const uint32_t kind = p.info.picture_type + p.info.b_level;  // 0 I, 1 P, 2 B2, 3 B1, 4 B0
    // With the SPS flag on, a fast_dmvr of 1 still turns the tool off for kind 4, and a value of 2
    // for kinds 3 and 4.
    uint32_t dmvr_off = sps.sps_dmvr_enabled_flag ? 0 : 1;
    if ((kind == 4 && params_->fast_dmvr >= 1) || (kind == 3 && params_->fast_dmvr == 2)) dmvr_off = 1;
    h.ph_dmvr_disabled_flag = dmvr_off;
    h.ph_bdof_disabled_flag = sps.sps_bdof_enabled_flag ? 0 : 1;
    h.ph_prof_disabled_flag = sps.sps_affine_prof_enabled_flag ? 0 : 1;
    h.sh_deblocking_filter_disabled_flag = p.deblock_on ? 0 : 1;
    h.ph_deblocking_filter_disabled_flag = h.sh_deblocking_filter_disabled_flag;
    h.sh_dep_quant_used_flag = p.dep_quant && sps.sps_dep_quant_enabled_flag ? 1 : 0;
    // Sign data hiding and dependent quantization cannot be used together in a slice, so the
    // latter wins when both are possible.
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
    // Without parameters in the header a decoder follows the PPS switch, so the header fields take
    // its value. A PPS that disables deblocking also clears deblock_on, which the filter stages
    // consult later.
    if (!h.sh_deblocking_params_present_flag) {
        h.sh_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
        h.ph_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
        p.deblock_on = pps.pps_deblocking_filter_disabled_flag ? 0 : p.deblock_on;
    }
    h.ph_deblocking_params_present_flag = h.sh_deblocking_params_present_flag;
    if (h.sh_deblocking_params_present_flag && !h.sh_deblocking_filter_disabled_flag) {
        // The offsets the filter uses, adaptive luma beta offset of this picture kind included.
        int32_t beta = params_->luma_beta_offset;
        // The picture kind shifts the luma beta offset alone, and the sum is held to -6..6: a kind
        // offset of 2 on a setting of 5 gives 6 instead of 7.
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
    // When ALF is off these switches are all zero, so the header and picture fields derived from
    // them below are zero as well, without a test of their own.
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
    // The writers and the estimators both start their contexts from this flag and slice_qp, so
    // both values must be settled before either is initialised.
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
    // Stays at least 1 even when ALF supplies no chroma alternatives.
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

// Gives all writers the starting contexts for this slice type and QP. It reads values that
// set_header_values() stored in the picture, and code_rows() calls it before the first row task
// can write.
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

// Takes one picture from header values to finished output and returns 0, or the error of the step
// that failed. After an error the later steps are skipped, so the picture is not marked complete
// and no chunk is published. The object holds the current picture in its members, so it codes one
// picture at a time.
template <typename Sample>
int32_t slice_c<Sample>::code_picture(coder_picture_t* picture, coder_picture_t* lower) {
    picture_ = picture;
    lower_ = lower;
    // The squared error sums are gathered while the picture is processed, so they have to start
    // from zero, also for a picture the host supplied.
    for (auto& s : picture->sse) s.exchange(0);
    if (host_unit()) {
        take_external_picture();
        return 0;
    }
    set_header_values();
    dpb_picture_t& dpb = *picture->dpb_picture;
    bind_motion_maps(*picture);
    // Relies on the slice_type that set_header_values() has just stored.
    if (picture->slice_type != 0) fill_inter_setup(*picture, lower, *params_, inter_setup_, pa_motion_);

    picture->copy_picture = 0;
    if (dpb.skip) {
        // A picture copied from its first reference; without one there is nothing to copy, so it is coded.
        const int list = picture->lists.ref_count[0] > 0 ? 0 : 1;
        // List 0 is preferred and list 1 is the fallback; the copy uses entry 0 of the chosen
        // list.
        if (picture->lists.ref_count[list] > 0) {
            picture->copy_picture = 1;
            picture->copy_list = uint8_t(list);
        } else {
            // The header values were derived while skip was still set, so temporal motion
            // prediction and ALF stay off for this picture although it is now coded normally.
            dpb.skip = 0;
        }
    }
    // Needs the final copy_picture, and decides whether filtering and writing happen inside the
    // row tasks or in the separate steps below.
    setup_stages();
    int32_t result = code_rows();
    // The row tasks of a copied picture run no in-loop stages; its samples are fetched here
    // instead. An aborted reference ends the picture as not finished.
    if (result == 0 && picture->copy_picture && !code_skip_picture()) result = lib_enc_vvc_common::ENC_NOT_FINISHED;
    // Used when filters cross tile borders. Writing is then held back as well, because the filter
    // decisions are final only after this pass.
    if (result == 0 && !stages_in_rows_) filter_whole_picture();
    if (result == 0 && !write_in_rows_) write_all();
    if (result != 0) return result;
    // The row tasks have set every cell already, except after a copy or a whole-picture pass.
    dpb.decision_grid->set_all();
    dpb.recon_grid->set_all();
    // Stored last with release order, so a thread that reads it with acquire order also sees the
    // samples and grids. Other pictures can go on from here while the bitstream is still being put
    // together.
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
    // When no preview, quality metric or later picture uses the samples, both the wait for the
    // reference and the copy are saved.
    const bool needed = (callback_ && callback_->has_preview()) || params_->quality_metric || p.info.is_reference;
    if (!needed) return true;
    const dpb_picture_t& ref = *p.lists.ref_list[p.copy_list][0];
    const grid_picture_view_t view = ref.grid_view();
    const uint32_t tiles = tile_count();
    // Tiles finish independently, so the last sample of each one is waited for; the bottom right
    // corner of the picture alone would say nothing about the others. x1 and y1 lie one past the
    // tile, hence the -1.
    for (uint32_t t = 0; t < tiles; ++t) {
        const lib_enc_vvc_common::tile_rect_t& r = params_->tiles[t];
        wait_reference_area(view, int32_t(r.x1) - 1, int32_t(r.y1) - 1, int32_t(r.x1) - 1, int32_t(r.y1) - 1, false);
    }
    // Tested after the waits, so that an abort during them is noticed before any sample is copied.
    if (ref.abort.load(std::memory_order_acquire)) {
        dpb.abort.store(1, std::memory_order_release);
        return false;
    }
    // The three planes are copied as one block, so both buffers must lay them out alike. Chroma
    // counts twice because both chroma planes share one geometry.
    const uint64_t bytes = dpb.geometry[0].plane_bytes + 2 * dpb.geometry[1].plane_bytes;
    if (ref.buffer && dpb.buffer && ref.geometry[0].plane_bytes == dpb.geometry[0].plane_bytes)
        std::memcpy(dpb.buffer, ref.buffer, bytes);
    // The row stages that normally gather these sums do not run for a copied picture, so they are
    // measured here over whole planes. Without a source picture they stay zero.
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

// A picture whose coded unit the host supplied: its planes become the reconstruction, nothing is coded.
template <typename Sample>
void slice_c<Sample>::take_external_picture() {
    coder_picture_t& p = *picture_;
    dpb_picture_t& dpb = *p.dpb_picture;
    const auto* src = static_cast<const inque::src_picture_s<Sample>*>(p.source);
    const kr_ext_picture_unit_t* unit = host_unit();
    // The whole unit is booked as other bits, since no CTU is coded: 1500 bytes count as 12000
    // bits.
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
            // Copied row by row because the source and the reconstruction have their own strides.
            // These count samples, whereas memcpy needs the width in bytes.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(d + int64_t(y) * g.stride, from + int64_t(y) * ss, size_t(w) * sizeof(Sample));
        }
    // Must follow the copy, because the borders are padded from the samples just written.
    finish_all_ctus();
    dpb.decision_grid->set_all();
    dpb.recon_grid->set_all();
    dpb.complete.store(1, std::memory_order_release);
    dpb.external = 1;
    // Nothing was coded, so the sizes of an earlier picture must not linger.
    chunk0_size_ = chunk1_size_ = 0;
}

// Pads the borders of a reconstruction that no CTU loop produced and releases its CTUs.
template <typename Sample>
void slice_c<Sample>::finish_all_ctus() {
    dpb_picture_t& dpb = *picture_->dpb_picture;
    lib_enc_vvc_common::postprocess_picture_t<Sample>& pp = post_picture_;
    // Clearing the record leaves the filter, resampling and PSNR switches off, so that just the
    // planes and the grid set below matter.
    pp = {};
    for (int c = 0; c < 3; ++c) {
        pp.planes[c] = reinterpret_cast<Sample*>(dpb.planes[c]);
        pp.strides[c] = dpb.geometry[c ? 1 : 0].stride;
    }
    recon_release_.bind(dpb.recon_grid);
    pp.grid = dpb.recon_grid ? &recon_release_ : nullptr;
    // Borrowing the first row coder's postprocessor is fine here: this path starts no row tasks,
    // and init() makes at least one row coder.
    lib_enc_vvc_common::postprocessor_c<Sample>& post = *row_coders_[0].post;
    post.setup_picture(&pp);
    const uint32_t wc = params_->width_in_ctus;
    for (uint32_t t = 0; t < tile_count(); ++t) {
        const lib_enc_vvc_common::tile_rect_t& ti = params_->tiles[t];
        post.setup_tile(t);
        // CTU addresses run in raster order over the picture, so a tile row advances by the
        // picture's width, not the tile's. In a picture 20 CTUs wide, row 2 and column 3 of a tile
        // starting at 10 give 10 + 40 + 3 = 53.
        for (uint32_t r = 0; r < ti.height; ++r)
            for (uint32_t c = 0; c < ti.width; ++c) post.finish_ctu(ti.first_ctu + r * wc + c);
    }
}

// The member definitions live in source files rather than a header, so both sample types have to
// be instantiated explicitly.
template class slice_c<uint8_t>;
template class slice_c<uint16_t>;

}  // namespace lib_enc_vvc
