#include "ctu/ctu_coder.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/bits.h"

namespace lib_enc_vvc_common {

namespace {

// Motion record of an empty history or merge entry.
void clear_motion(motion_record_t* r, int n) {
    for (int i = 0; i < n; ++i) r[i] = empty_motion_record;
}

}  // namespace

int cu_node_t::min_leaf_depth() const {
    if (split == split_none) return depth();
    int best = 0x7fffffff;
    for (cu_node_t* c : children(split)) {
        if (c->outside) continue;
        best = std::min(best, c->min_leaf_depth());
    }
    return best;
}

int cu_node_t::boundary_depth_offset() const {
    int off = 0;
    for (const cu_node_t* n = this; n && n->mtt_depth > 0; n = n->parent) {
        if (n->made_by == 1 && !n->bottom_inside) ++off;
        if (n->made_by == 2 && !n->right_inside) ++off;
    }
    return off;
}

ctu_coder_base_c::ctu_coder_base_c(const CExtAllocator& a, void* creator)
    : CExtAllocator(a), ctu_context_c(a), owner_(&a), creator_(creator) {
    clear_motion(hist, hmvp_size);
}

ctu_coder_base_c::~ctu_coder_base_c() {
    release();
    if (stats_.data) destroy_ctu_stat_data(allocator(), stats_.data);
    stats_.data = nullptr;
}

int ctu_coder_base_c::max_mtt_of_slice() const {
    const sps_t& s = params_->sps;
    return int(slice_is_inter() ? s.sps_max_mtt_hierarchy_depth_inter_slice
                                : s.sps_max_mtt_hierarchy_depth_intra_slice_luma);
}

// ---- life cycle -----------------------------------------------------------------------------------------------

int ctu_coder_base_c::init(const coding_params_t& params, void* writers, cabac_estimator_t* estimator,
                           const ctu_subobject_makers_t& makers) {
    params_ = &params;
    writers_ = writers;
    estimator_ = estimator;
    makers_ = makers;
    if (params_->fixed_intra_mode >= 0) {
        intra_candidates.clear();
        intra_candidates.push_back(uint8_t(params_->fixed_intra_mode));
    }
    if (const int r = tree_.init(params, wide_luma_copy())) return r;

    dist_kernels_init(&dist, &params_->cpu_features);
    quant_kernels_init(&quant, &params_->cpu_features);
    xform_kernels_init(&xform, &params_->cpu_features);

    const int cells = int(params_->ctu_size / 8);
    intra_hints.per_row = merge_hints.per_row = cells;
    intra_hints.count = merge_hints.count = cells * cells;

    if (params_->rdo_quantization && makers_.make_rdoq) {
        rdoq = makers_.make_rdoq(allocator(), *params_);
        if (!rdoq) return ENC_OUT_OF_MEMORY;
    }
    if (params_->cclm && makers_.make_cclm) {
        cclm = makers_.make_cclm(allocator(), *this);
        if (!cclm) return ENC_OUT_OF_MEMORY;
    }
    if (params_->dependent_quantization && makers_.make_dq) {
        dq = makers_.make_dq(allocator(), *params_);
        if (!dq) return ENC_OUT_OF_MEMORY;
    }
    // Only multi-type splits reach a block by two split paths.
    if (params_->mtt_depth != 0) {
        if (!rough_memo_) rough_memo_ = kr_new<block_memo_c>(allocator(), allocator());
        if (!rough_memo_ || !rough_memo_->init(uint64_t(params_->ctu_size) * params_->ctu_size * 32))
            return ENC_OUT_OF_MEMORY;
    }
    if (params_->collect_ctu_stats && !stats_.data) {
        stats_.data = create_ctu_stat_data(allocator());
        if (!stats_.data) return ENC_OUT_OF_MEMORY;
    }
    limits_ = split_limits_of(params_->sps, false, uint32_t(params_->coding_width), uint32_t(params_->coding_height));
    return 0;
}

void ctu_coder_base_c::release() {
    if (cclm && makers_.free_cclm) makers_.free_cclm(allocator(), cclm);
    cclm = nullptr;
    if (rdoq && makers_.free_rdoq) makers_.free_rdoq(allocator(), rdoq);
    rdoq = nullptr;
    if (dq && makers_.free_dq) makers_.free_dq(allocator(), dq);
    dq = nullptr;
    if (rough_memo_) kr_delete(allocator(), rough_memo_);
    rough_memo_ = nullptr;
    tree_.release();
}

void ctu_coder_base_c::begin_picture(coder_picture_t* picture, coder_picture_t* ref_layer_picture) {
    if (stats_.data) stats_.data->clear();
    picture_ = picture;
    ref_picture_ = ref_layer_picture;
    if (estimator_) estimator_->picture = picture;
    const int tl = std::clamp(picture->temporal_layer, 0, 4);
    const int qp = std::clamp(picture->slice_qp, 0, 63);
    lambdas[0] = params_->sqrt_lambda[tl][qp];
    lambdas[1] = params_->lambda[tl][qp];
    lambdas[2] = params_->chroma_lambda[tl][qp];
    if (picture->shared) {
        for (int c = 0; c < 3; ++c) {
            src_pic[c] = picture->shared->src[c];
            rec_pic[c] = picture->shared->recon[c];
        }
        for (int i = 0; i < 2; ++i) {
            src_stride[i] = picture->shared->src_stride[i];
            rec_stride[i] = picture->shared->recon_stride[i];
        }
    }
    // Quantiser inputs of the transform path; the node set-up builds its caches from them.
    qp_param_inputs_t& in = tu_ctx.qp_inputs;
    in.bit_depth_minus8 = int32_t(params_->sps.sps_bitdepth_minus8);
    in.chroma_qp_mapping = params_->sps.sps_qp_table_start_minus26[0];
    in.slice_type = picture->slice_type;
    in.dep_quant = uint8_t(picture->sh_dep_quant_used_flag && dq ? 1 : 0);
    // Dependent quantisation replaces the RDO quantiser where the picture uses it.
    in.has_rdo_quantizer = rdoq != nullptr && !in.dep_quant;
    limits_ = split_limits_of(params_->sps, picture->slice_type == 0, uint32_t(params_->coding_width),
                              uint32_t(params_->coding_height));
}

void ctu_coder_base_c::end_picture() {
    if (stats_.data && picture_ && picture_->stats) picture_->stats->add(*stats_.data);
}

void ctu_coder_base_c::load_ctu_common(int tile_index, int address) {
    ++ctu_serial_;
    if (rough_memo_) rough_memo_->reset();
    tree_.rewind_slots({});
    cur_ctu = address;
    tile = tile_index;
    const uint32_t wc = params_->width_in_ctus;
    const int row = int(address / wc), col = int(address % wc);
    if (slice_is_inter()) {
        const tile_rect_t& t = params_->tiles[tile_index];
        if (uint32_t(col) == t.first_ctu % wc) {
            hist_count = 0;
            clear_motion(hist, hmvp_size);
        }
    }
    ctu_px = col * int(params_->ctu_size);
    ctu_py = row * int(params_->ctu_size);
    ctu_px_c = ctu_px >> chroma_shift_x();
    ctu_py_c = ctu_py >> chroma_shift_y();
    if (!picture_->copy_picture) copy_source();
    ref_layer_rec = ref_picture_ && ref_picture_->ctus ? &ref_picture_->ctus[address] : nullptr;
}

void ctu_coder_base_c::signal_sync_grid(int address) {
    if (!picture_ || !picture_->shared || !picture_->shared->grid) return;
    sync_grid_c& g = *picture_->shared->grid;
    const uint32_t wc = params_->width_in_ctus;
    const uint32_t row = uint32_t(address) / wc, col = uint32_t(address) % wc;
    const int32_t group = g.writer_group(col);
    if (group >= 0) g.signal(row, uint32_t(group));
}

void ctu_coder_base_c::code_ctu() {
    const bool dual = picture_->slice_type == 0 && params_->sps.sps_qtbtt_dual_tree_intra_flag;
    if (dual) {
        code_tree(pass_luma);
        code_tree(pass_chroma);
    } else {
        code_tree(pass_single);
    }
    signal_sync_grid(cur_ctu);
}

void ctu_coder_base_c::code_tree(int pass) {
    if (ref_picture_) {
        const uint32_t wc = params_->width_in_ctus;
        if (ref_picture_->shared && ref_picture_->shared->grid) {
            sync_grid_c& g = *ref_picture_->shared->grid;
            const uint32_t row = uint32_t(cur_ctu) / wc, col = uint32_t(cur_ctu) % wc;
            sync_grid_c::cell_t& c = g.cell(row, uint32_t(g.reader_group(col)));
            while (!c.done.load(std::memory_order_acquire)) {
                if (ref_picture_->shared->abort.load()) return;
                if (c.event)
                    korvane::thread::event_wait(c.event, 0xFFFFFFFFu);
                else
                    std::this_thread::yield();
            }
        }
        if (ref_picture_->shared && ref_picture_->shared->abort.load()) return;
    }
    // The pass's quantisation-group start, for the stored tree as for the searched one.
    tree_.root()->qg_on_y = pass != pass_chroma;
    tree_.root()->qg_on_c = pass != pass_luma;
    tree_.root()->qg_delta_coded = 0;
    tree_.root()->qg_flag = 0;
    tree_.root()->qg_start = 0;
    if (ref_picture_)
        completion_.finalize_tree(tree_.root(), nullptr, pass);
    else
        search_.search_node(tree_.root(), nullptr, pass);
    completion_.finish_ctu(pass);
}

// ---- completion -----------------------------------------------------------------------------------------------

namespace {

// [setting][picture kind column]
constexpr uint8_t pruning_table[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}};

}  // namespace

bool pruning_on(int setting, int kind) { return pruning_table[std::clamp(setting, 0, 3)][kind]; }

bool ctu_coder_base_c::node_inside(const cu_node_t* n) const {
    return uint32_t(ctu_px + n->x + n->w) <= uint32_t(params_->coding_width) &&
           uint32_t(ctu_py + n->y + n->h) <= uint32_t(params_->coding_height);
}

bool ctu_coder_base_c::starts_outside(const cu_node_t* n) const {
    return uint32_t(ctu_px + n->x) >= uint32_t(params_->coding_width) ||
           uint32_t(ctu_py + n->y) >= uint32_t(params_->coding_height);
}

// ---- sample-dependent parts -----------------------------------------------------------------------------------

template <typename Sample>
void ctu_coder_c<Sample>::load_ctu(int tile_index, int address) {
    load_ctu_common(tile_index, address);
}

namespace {

// Rows of samples between the picture and the coder's 16-bit planes: block copies where the types agree.
template <typename D, typename S>
void copy_rows(D* dst, uint64_t dst_stride, const S* src, uint64_t src_stride, int w, int h) {
    for (int r = 0; r < h; ++r) {
        if constexpr (sizeof(D) == sizeof(S)) {
            std::memcpy(dst + uint64_t(r) * dst_stride, src + uint64_t(r) * src_stride, size_t(w) * sizeof(D));
        } else {
            for (int c = 0; c < w; ++c) dst[uint64_t(r) * dst_stride + c] = D(src[uint64_t(r) * src_stride + c]);
        }
    }
}

}  // namespace

template <typename Sample>
void ctu_coder_c<Sample>::copy_source() {
    const int ctu = int(params_->ctu_size);
    const int w = std::min(ctu, params_->coding_width - ctu_px), h = std::min(ctu, params_->coding_height - ctu_py);
    if (w <= 0 || h <= 0 || !src_pic[0]) return;
    const Sample* y = static_cast<const Sample*>(src_pic[0]) + uint64_t(ctu_py) * src_stride[0] + ctu_px;
    copy_rows(tree_.source_plane(0), cu_plane_stride, y, src_stride[0], w, h);
    if constexpr (sizeof(Sample) == 1) {
        if (uint8_t* const luma8 = tree_.source8(); luma8 && slice_is_inter())
            for (int r = 0; r < h; ++r) std::memcpy(luma8 + r * cu_plane_stride, y + uint64_t(r) * src_stride[0], size_t(w));
    }
    const int sx = chroma_shift_x(), sy = chroma_shift_y();
    const int wc = (w + sx) >> sx, hc = (h + sy) >> sy;
    for (int c = 1; c < 3; ++c) {
        if (!src_pic[c]) continue;
        const Sample* p = static_cast<const Sample*>(src_pic[c]) + uint64_t(ctu_py_c) * src_stride[1] + ctu_px_c;
        copy_rows(tree_.source_plane(c), cu_plane_stride, p, src_stride[1], wc, hc);
    }
}

template <typename Sample>
void ctu_coder_c<Sample>::store_reconstruction(cu_node_t* n, int pass) {
    if (n->split != split_none) {
        for (cu_node_t* c : n->children(n->split))
            if (!c->outside) store_reconstruction(c, pass);
        return;
    }
    const cu_decision_t* d = n->best;
    if (!d) return;
    if (pass != pass_chroma && d->recon[0] && rec_pic[0]) {
        Sample* dst = static_cast<Sample*>(rec_pic[0]) + uint64_t(n->pic_y) * rec_stride[0] + n->pic_x;
        copy_rows(dst, rec_stride[0], d->recon[0], cu_plane_stride, n->w, n->h);
    }
    if (pass == pass_luma || n->chroma_deferred) return;
    for (int k = 1; k < 3; ++k) {
        if (!d->recon[k] || !rec_pic[k]) continue;
        Sample* dst = static_cast<Sample*>(rec_pic[k]) + uint64_t(n->pic_y_c) * rec_stride[1] + n->pic_x_c;
        copy_rows(dst, rec_stride[1], d->recon[k], cu_plane_stride, n->w_c, n->h_c);
    }
}

template class ctu_coder_c<uint8_t>;
template class ctu_coder_c<uint16_t>;

}  // namespace lib_enc_vvc_common
