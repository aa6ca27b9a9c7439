#include "filters/ctu_loop_filters.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace lib_enc_vvc_common {

namespace {

// The size maps are read through the high byte of the CTU coder's 16-bit shape entries.
static_assert(std::endian::native == std::endian::little);

template <class X, class... A>
X* make_in(const korvane::memory::CExtAllocator& a, A&&... args) {
    void* m = a.alloc(sizeof(X));
    if (!m) throw std::bad_alloc();
    return new (m) X(static_cast<A&&>(args)...);
}

template <class X>
void drop_in(const korvane::memory::CExtAllocator& a, X*& p) {
    if (!p) return;
    p->~X();
    a.free(p);
    p = nullptr;
}

// Picture ids for the boundary-strength reference comparisons: the same picture gets the same id in both lists.
void reference_ids(const coder_picture_t& picture, int32_t ids[2][16]) {
    const void* seen[32] = {};
    int32_t count = 0;
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < 16; ++i) {
            const void* r = picture.ref_tokens[l][i] ? picture.ref_tokens[l][i] : picture.refs[l][i];
            if (!r) {
                ids[l][i] = deblock_no_picture;
                continue;
            }
            int32_t k = 0;
            while (k < count && seen[k] != r) ++k;
            if (k == count) seen[count++] = r;
            ids[l][i] = k;
        }
}

}  // namespace

template <typename T>
ctu_loop_filters_c<T>::ctu_loop_filters_c(const korvane::memory::CExtAllocator& allocator,
                                          const coding_params_t* params)
    : korvane::memory::CExtAllocator(allocator), params_(params) {
    try {
        if (params->deblocking_filter) deblock_ = make_in<deblock_filter_t<T>>(*this, params);
        if (params->sao_filter_luma || params->sao_filter_chroma) sao_ = make_in<sao_enc_c<T>>(*this, params);
        if (params->alf_filter) alf_ = alf_enc_create(*this, params);
    } catch (...) {
        drop_in(*this, deblock_);
        drop_in(*this, sao_);
        throw;
    }
}

template <typename T>
ctu_loop_filters_c<T>::~ctu_loop_filters_c() {
    drop_in(*this, deblock_);
    drop_in(*this, sao_);
    alf_enc_destroy(*this, alf_);
    free(maps_);
    free(ctu_qp_);
}

template <typename T>
void ctu_loop_filters_c<T>::setup_picture(const coder_picture_t& picture, const loop_filter_picture_t<T>& io) {
    io_ = io;
    const uint32_t count = picture.width_ctus * picture.height_ctus;
    if (count > capacity_) {
        free(maps_);
        free(ctu_qp_);
        maps_ = static_cast<deblock_ctu_maps_t*>(alloc(sizeof(deblock_ctu_maps_t) * count));
        ctu_qp_ = static_cast<int8_t*>(alloc(count));
        capacity_ = maps_ && ctu_qp_ ? count : 0;
        if (!capacity_) throw std::bad_alloc();
    }
    // The filters read the coder's maps where they are: only the QPs need the sequence to vary them.
    const bool per_block_qp = picture.pps && picture.pps->pps_cu_qp_delta_enabled_flag;
    // The decisions' lambda is the QP of each CTU's root, known once the CTU is coded (see take_ctu_qp).
    picture_ = &picture;
    per_block_qp_ = per_block_qp;
    if (deblock_) {
        for (uint32_t a = 0; a < count; ++a) {
            const ctu_record_t& r = picture.ctus[a];
            maps_[a] = {reinterpret_cast<const uint8_t(*)[2]>(r.shape[0]),
                        reinterpret_cast<const uint8_t(*)[2]>(r.shape[1]),
                        r.mode,
                        r.tu_flags,
                        per_block_qp ? reinterpret_cast<const int8_t(*)[4]>(r.qp) : nullptr};
        }
        deblock_picture_t& d = deblock_picture_;
        d = {};
        d.ctus = maps_;
        const picture_shared_t* shared = picture.shared;
        const int lists = picture.slice_type == 2 ? 2 : picture.slice_type == 1 ? 1 : 0;
        for (int l = 0; l < lists && shared; ++l) {
            // A decoder deblocks with the motion before decoder-side refinement.
            const picture_shared_t::motion_map_t& m = shared->motion[l][0].base ? shared->motion[l][0] : shared->motion[l][1];
            if (!m.base) continue;
            const uint32_t rows = (uint32_t(picture.size.height) + (1u << m.shift) - 1) >> m.shift;
            d.motion[l] = {m.stride, uint8_t(m.shift), uint64_t(rows) * m.stride,
                           reinterpret_cast<const deblock_motion_t*>(m.base)};
        }
        static_assert(sizeof(motion_entry_t) == sizeof(deblock_motion_t));
        reference_ids(picture, d.ref_ids);
        d.kind = uint8_t(std::min<uint32_t>(picture.picture_kind, 4));
        d.slice_type = uint8_t(picture.slice_type);
        d.slice_qp = int8_t(picture.slice_qp);
        d.split_above_max_tb = 1;
        d.per_block_qp = per_block_qp;
    }
    if (sao_) {
        sao_picture_t<T>& s = sao_picture_;
        s = {};
        for (int c = 0; c < 3; ++c) {
            s.src[c] = io.source[c];
            s.src_stride[c] = io.source_strides[c];
            s.rec[c] = io.planes[c];
            s.input[c] = io.sao_input[c];
            s.rec_stride[c] = c ? params_->chroma_stride : params_->luma_stride;
        }
        s.params = io.sao;
        s.ctu_qp = ctu_qp_;
        s.kind = uint8_t(std::min<uint32_t>(picture.picture_kind, 4));
        s.slice_type = uint8_t(picture.slice_type);
        s.slice_qp = int8_t(picture.slice_qp);
        s.cabac_init_flag = picture.sh_cabac_init_flag;
        s.sao_luma = picture.sh_sao_luma_used_flag;
        s.sao_chroma = picture.sh_sao_chroma_used_flag;
    }
    if (alf_) {
        alf_picture_t& a = alf_picture_;
        a = {};
        for (int c = 0; c < 3; ++c) {
            a.source[c] = io.source[c];
            a.source_stride[c] = io.source_strides[c];
            a.recon[c] = io.planes[c];
            a.alf_input[c] = io.alf_input[c];
        }
        a.records = io.alf;
        a.class_map = io.alf_class_map;
        a.ctu_qp = ctu_qp_;
        a.picture_kind = std::min<uint32_t>(picture.picture_kind, 4);
        a.luma_aps = picture.sh_num_alf_aps_ids_luma > 0 ? 1 : 0;
        a.cb = picture.sh_alf_cb_enabled_flag;
        a.cr = picture.sh_alf_cr_enabled_flag;
        a.chroma_alts = std::max<uint32_t>(picture.alf_params.chroma_alt_count, 1);
        a.cc_count[0] = picture.sh_alf_cc_cb_enabled_flag ? picture.alf_params.ccalf_count[0] : 0;
        a.cc_count[1] = picture.sh_alf_cc_cr_enabled_flag ? picture.alf_params.ccalf_count[1] : 0;
        a.chroma_alf = a.cb || a.cr || a.cc_count[0] || a.cc_count[1] ? 1 : 0;
    }
}

template <typename T>
void ctu_loop_filters_c<T>::take_ctu_qp(uint32_t ctu) {
    ctu_qp_[ctu] = int8_t(per_block_qp_ ? int8_t(picture_->ctus[ctu].root_qp & 0xff) : picture_->slice_qp);
}

template <typename T>
void ctu_loop_filters_c<T>::setup_tile(uint32_t tile_index) {
    area_ = filter_area(*params_, tile_index);
    if (deblock_) deblock_->setup_tile(&deblock_picture_, tile_index);
    if (sao_ && io_.sao) sao_->setup_tile(&sao_picture_, tile_index);
    if (alf_ && io_.alf) alf_->setup_tile(&alf_picture_, int32_t(tile_index));
}

template <typename T>
void ctu_loop_filters_c<T>::begin_stage(int32_t stage) {
    if (stage == stage_sao && sao_ && io_.sao) sao_->begin_ctus();
}

template <typename T>
void ctu_loop_filters_c<T>::run(int32_t stage, uint32_t ctu) {
    switch (stage) {
        case stage_deblock:
            if (!deblock_) return;
            deblock_->filter_ctu_ver_edges(io_.planes, ctu);
            deblock_->filter_ctu_hor_edges(io_.planes, ctu);
            return;
        case stage_sao: {
            if (!sao_ || !io_.sao) return;
            take_ctu_qp(ctu);
            sao_copy_input<T>(*params_, area_, io_.sao_input, io_.planes, ctu);
            sao_params_t& p = io_.sao[ctu];
            sao_->decide_ctu(&p, ctu);
            if (sao_picture_.sao_luma) sao_->apply_component(0, ctu, p);
            if (sao_picture_.sao_chroma) {
                sao_->apply_component(1, ctu, p);
                sao_->apply_component(2, ctu, p);
            }
            return;
        }
        case stage_alf_copy:
            if (!alf_ || !io_.alf) return;
            alf_->copy_ctu(ctu);
            alf_->pad_ctu(ctu);
            return;
        case stage_alf_filter: {
            if (!alf_ || !io_.alf) return;
            alf_ctb_record_t& r = io_.alf[ctu];
            take_ctu_qp(ctu);
            alf_->analyse_ctu(&r, ctu);
            alf_->decide_ctu(&r, ctu);
            alf_->filter_ctu(&r, ctu);
            // The writer's words are the record's first words.
            static_assert(sizeof(ctu_alf_words_t) == sizeof(alf_ctb_record_t));
            if (io_.alf_words) std::memcpy(&io_.alf_words[ctu], &r, sizeof(r));
            return;
        }
        default: return;
    }
}

template class ctu_loop_filters_c<uint8_t>;
template class ctu_loop_filters_c<uint16_t>;

}  // namespace lib_enc_vvc_common
