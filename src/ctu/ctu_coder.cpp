#include "ctu/ctu_coder.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "common/bits.h"

namespace lib_enc_vvc_common {

namespace {

// Motion record of an empty history or merge entry.
void clear_motion(motion_record_t* r, int n) {
    for (int i = 0; i < n; ++i) r[i] = empty_motion_record;
}

}  // namespace

uint32_t cu_decision_pack_flags(const cu_decision_t& d, int pass) {
    uint32_t b1 = 0;
    if (pass != pass_chroma) {
        if (d.flags & dec_bdpcm_luma) b1 |= mode_bdpcm_luma | (d.bdpcm_dir_luma ? mode_bdpcm_luma_ver : 0);
    }
    if (pass != pass_luma) {
        if (d.flags & dec_bdpcm_chroma) b1 |= mode_bdpcm_chroma | (d.bdpcm_dir_chroma ? mode_bdpcm_chroma_ver : 0);
    }
    if (d.flags & dec_merge) b1 |= mode_merge;
    if (d.flags & dec_skip) b1 |= mode_skip;
    if (d.flags & dec_cclm) b1 |= mode_cclm;
    if (d.flags2 & 1) b1 |= mode_refined;
    return uint32_t((d.flags & dec_intra) ? 1 : 0) | (b1 << 8);
}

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
    : CExtAllocator(a), intra_candidates(StlAllocatorT<uint8_t>(a)), owner_(&a), creator_(creator), stats_(a),
      tree_(a) {
    clear_motion(hist, hmvp_size);
    clear_motion(merge_list, 6);
    dist_kernels_init(&dist, &cpu_features_plain);
    quant_kernels_init(&quant, &cpu_features_plain);
    xform_kernels_init(&xform, &cpu_features_plain);
    intra_candidates.reserve(9);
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

int ctu_coder_base_c::picture_kind_column() const {
    if (!picture_ || picture_->slice_type == 0) return 0;
    if (picture_->slice_type == 1) return 1;
    return picture_->referenced ? 2 : 3;
}

uint64_t ctu_coder_base_c::rd_lambda(const cu_node_t* n, int pass) const {
    const bool dual_i = picture_ && picture_->slice_type == 0 && params_->sps.sps_qtbtt_dual_tree_intra_flag;
    return pass == pass_chroma && dual_i ? n->chroma_lambda : n->luma_lambda;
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
    amvr_count = params_->sps.sps_amvr_enabled_flag ? 1 : 0;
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
    if (g.group_width <= 1) {
        g.signal(row, col);
        return;
    }
    // A grouped cell is complete only when the last of its columns in the picture is coded: every coding order
    // (tile by tile, row by row across tiles, wavefronts) codes that column's CTU of the row after the others.
    const uint32_t group = col / g.group_width;
    const uint32_t last = std::min((group + 1) * g.group_width, wc) - 1;
    if (col != last) return;
    g.signal(row, group);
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
            sync_grid_c::cell_t& c = g.cell(row, g.group_width > 1 ? col / g.group_width : col);
            while (!c.done.load(std::memory_order_acquire)) {
                if (ref_picture_->shared->abort.load()) return;
                if (c.event)
                    korvane::thread::event_wait(c.event, 0xFFFFFFFFu);
                else
                    std::this_thread::yield();
            }
        }
        if (ref_picture_->shared && ref_picture_->shared->abort.load()) return;
        finalize_tree(tree_.root(), nullptr, pass);
    } else {
        tree_.root()->qg_on_y = pass != pass_chroma;
        tree_.root()->qg_on_c = pass != pass_luma;
        tree_.root()->qg_delta_coded = 0;
        tree_.root()->qg_flag = 0;
        tree_.root()->qg_start = 0;
        search_node(tree_.root(), nullptr, pass);
    }
    finish_ctu(pass);
}

// ---- completion -----------------------------------------------------------------------------------------------

namespace {

template <typename T>
void fill_units(T* map, const cu_node_t* n, uint32_t per_row, const T& v) {
    for (int r = 0; r < n->units_h; ++r)
        for (int c = 0; c < n->units_w; ++c) map[n->unit_index + r * per_row + c] = v;
}

template <typename T>
void fill_tu_units(T* map, const tu_node_t* t, uint32_t per_row, const T& v, bool or_in) {
    for (int r = 0; r < t->units_h; ++r)
        for (int c = 0; c < t->units_w; ++c) {
            T& e = map[t->unit_index + r * per_row + c];
            e = or_in ? T(e | v) : v;
        }
}

struct tu_class_view {
    uint32_t cbf;
    uint8_t log2_coef_w, log2_coef_h, log2_coef_w_c, log2_coef_h_c;
};

tu_class_view tu_view(const tu_node_t& t) {
    return {t.coded_flags, t.log2_coded_width[0], t.log2_coded_height[0], t.log2_coded_width[1],
            t.log2_coded_height[1]};
}

}  // namespace

cu_node_t* ctu_coder_base_c::store_cu_maps(ctu_record_t& R, cu_node_t* n, int pass) {
    const uint32_t upr = params_->ctu_in_min_cbs;
    const bool luma_pass = pass != pass_chroma;
    if (n->split != split_none) {
        if (luma_pass) stats_.count_split_chosen(*n);
        cu_node_t* last = nullptr;
        for (cu_node_t* c : n->children(n->split)) {
            if (c->outside) continue;
            if (cu_node_t* l = store_cu_maps(R, c, pass)) last = l;
        }
        if (luma_pass && n->w == 8 && n->h == 8 && last && R.qp) {
            for (int r = 0; r < n->units_h; ++r)
                for (int c = 0; c < n->units_w; ++c) R.qp[n->unit_index + r * upr + c][2] = last->qp_chroma;
        }
        return last;
    }
    cu_decision_t* L = n->best;
    if (!L) return n;
    const bool coded = L->tu_root && (L->tu_root->coded_flags & 7);
    const uint16_t shape = shape_entry(n->qt_depth, n->mtt_depth, n->log2_w, n->log2_h, coded);
    fill_units(R.shape[luma_pass ? 0 : 1], n, upr, shape);

    // Depth map for later pictures.
    if (luma_pass && params_->fast_early_split_stop >= 2 && picture_->referenced && picture_->shared &&
        picture_->shared->depth) {
        picture_shared_t& s = *picture_->shared;
        const uint32_t sh = s.depth_shift;
        const uint32_t x0 = (ctu_px + n->x) >> sh, y0 = (ctu_py + n->y) >> sh;
        const uint32_t x1 = (ctu_px + n->x + n->w - 1) >> sh, y1 = (ctu_py + n->y + n->h - 1) >> sh;
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = x0; x <= x1; ++x) {
                const uint64_t i = uint64_t(y) * s.depth_stride + x;
                if (i < s.depth_size) s.depth[i] = uint8_t(n->depth());
            }
    }

    uint16_t path = 0;
    for (const cu_node_t* c = n; c->mtt_depth != 0 && c->parent; c = c->parent)
        path = uint16_t(path | ((c->parent->split - 2) << (2 * c->mtt_depth)));
    R.split_path[luma_pass ? 0 : 1][n->unit_index] = path;

    const uint32_t packed = cu_decision_pack_flags(*L, pass);
    const bool intra = L->flags & dec_intra;
    if (luma_pass) {
        uint8_t e[4] = {uint8_t(packed), uint8_t(packed >> 8), 0, 0};
        for (int r = 0; r < n->units_h; ++r)
            for (int c = 0; c < n->units_w; ++c) std::memcpy(R.mode[n->unit_index + r * upr + c], e, 4);
    } else {
        const uint8_t chroma_bits = uint8_t((packed >> 8) & (mode_bdpcm_chroma | mode_bdpcm_chroma_ver | mode_cclm));
        for (int r = 0; r < n->units_h; ++r)
            for (int c = 0; c < n->units_w; ++c) R.mode[n->unit_index + r * upr + c][1] |= chroma_bits;
    }

    const int lists = picture_->slice_type == 2 ? 2 : picture_->slice_type == 1 ? 1 : 0;
    if (intra) {
        if (luma_pass) {
            fill_units(R.luma_mode, n, upr, L->luma_mode);
            std::memcpy(R.mpm + 5 * n->unit_index, L->mpm, 5);
        }
        if (pass != pass_luma) fill_units(R.chroma_mode, n, upr, L->chroma_mode);
    } else {
        fill_units(R.amvr, n, upr, L->amvr_idx);
        if (L->flags & dec_merge) {
            fill_units(R.merge_idx, n, upr, L->merge_idx);
        } else {
            for (int k = 0; k < lists; ++k) {
                const coded_motion_t m = {L->mvd[k].x, L->mvd[k].y,
                                          uint32_t(L->ref_idx[k] & 31) | (L->mvp_flag[k] ? 32u : 0u)};
                fill_units(R.motion[k], n, upr, m);
            }
        }
    }

    // Picture motion maps.
    if (lists && picture_->shared) {
        for (int k = 0; k < lists; ++k) {
            const motion_entry_t e = intra ? motion_entry_t{{0, 0}, uint32_t(ref_idx_none)}
                                           : motion_entry_t{L->mv[k], uint32_t(L->ref_idx[k])};
            for (int mi = 0; mi < 2; ++mi) {
                const picture_shared_t::motion_map_t& mm = picture_->shared->motion[k][mi];
                if (!mm.base) continue;
                const uint32_t sh = mm.shift;
                const uint32_t x0 = (ctu_px + n->x) >> sh, y0 = (ctu_py + n->y) >> sh;
                const uint32_t x1 = (ctu_px + n->x + n->w - 1) >> sh, y1 = (ctu_py + n->y + n->h - 1) >> sh;
                for (uint32_t y = y0; y <= y1; ++y)
                    for (uint32_t x = x0; x <= x1; ++x) mm.base[uint64_t(y) * mm.stride + x] = e;
            }
            if (picture_->slice_type == 2 && !intra && (L->flags2 & 1)) {
                const picture_shared_t::motion_map_t& mm = picture_->shared->motion[k][1];
                if (!mm.base) continue;
                const int sw = std::min(16, int(n->w)), sh16 = std::min(16, int(n->h));
                const int per_row = n->w / sw;
                for (int sy = 0; sy < n->h / sh16; ++sy)
                    for (int sx = 0; sx < per_row; ++sx) {
                        const motion_entry_t r = {L->refined[k][sy * per_row + sx], uint32_t(L->ref_idx[k])};
                        const uint32_t x0 = (ctu_px + n->x + sx * sw) >> mm.shift;
                        const uint32_t y0 = (ctu_py + n->y + sy * sh16) >> mm.shift;
                        const uint32_t x1 = (ctu_px + n->x + sx * sw + sw - 1) >> mm.shift;
                        const uint32_t y1 = (ctu_py + n->y + sy * sh16 + sh16 - 1) >> mm.shift;
                        for (uint32_t y = y0; y <= y1; ++y)
                            for (uint32_t x = x0; x <= x1; ++x) mm.base[uint64_t(y) * mm.stride + x] = r;
                    }
            }
        }
    }

    if (L->tu_root) store_tu_maps(R, L->tu_root, pass, !intra);

    if (params_->pps.pps_cu_qp_delta_enabled_flag && R.qp) {
        for (int r = 0; r < n->units_h; ++r)
            for (int c = 0; c < n->units_w; ++c) {
                uint8_t* q = R.qp[n->unit_index + r * upr + c];
                if (luma_pass) {
                    q[0] = n->qp_pred;
                    q[1] = uint8_t(n->qp_luma);
                    q[2] = n->qp_chroma;
                    q[3] = n->qp_coded;
                } else {
                    q[2] = n->qp_chroma;
                }
            }
    }

    if (luma_pass) {
        const uint64_t area = uint64_t(n->w) * n->h;
        if (intra)
            picture_->intra_pixels.fetch_add(area, std::memory_order_relaxed);
        else if (L->flags & dec_skip)
            picture_->skip_pixels.fetch_add(area, std::memory_order_relaxed);
        else
            picture_->inter_pixels.fetch_add(area, std::memory_order_relaxed);
        stats_.count_chosen_cu(*n, !intra);
        if (!intra)
            stats_.count_chosen_inter(*n, chosen_inter_kind(L->flags & dec_skip, L->ref_idx[0], L->ref_idx[1]));
    }
    if (L->tu_root && L->tu_root->coeffs[0] && (L->tu_root->coded_flags & 7)) {
        const tu_class_view v = tu_view(*L->tu_root);
        const int first = pass == pass_chroma ? 1 : 0, last = pass == pass_luma ? 0 : 2;
        for (int c = first; c <= last; ++c) stats_.count_chosen_tu(v, c, !intra);
    }
    return n;
}

void ctu_coder_base_c::store_tu_maps(ctu_record_t& R, const tu_node_t* t, int pass, bool inter) {
    if (t->has_children && inter && (t->coded_flags & 7)) {
        for (const tu_node_t* k : t->children) store_tu_maps(R, k, pass, inter);
        return;
    }
    const uint32_t upr = params_->ctu_in_min_cbs;
    uint8_t v = uint8_t((t->transform_skip[1] ? 16 : 0) | (t->transform_skip[0] ? 8 : 0) | (t->coded_flags & 7));
    if (pass == pass_luma) v &= 0x09;
    if (pass == pass_chroma) v &= 0x16;
    if (pass != pass_chroma)
        fill_tu_units(R.tu_flags, t, upr, v, false);
    else if (v)
        fill_tu_units(R.tu_flags, t, upr, v, true);
    if (!t->coeffs[0] || !(t->coded_flags & 7)) return;
    const int first = pass == pass_chroma ? 1 : 0, last = pass == pass_luma ? 0 : 2;
    for (int c = first; c <= last; ++c) {
        if (!(t->coded_flags & (1u << c)) || !t->coeffs[c] || !R.coef[c]) continue;
        const int ch = c > 0;
        const int cw = t->coded_width[ch], chh = t->coded_height[ch];
        const int stride = ch ? int(params_->ctu_size) >> chroma_shift_x() : int(params_->ctu_size);
        const int px = ch ? t->x_c : t->x, py = ch ? t->y_c : t->y;
        for (int r = 0; r < chh; ++r)
            std::memcpy(R.coef[c] + (py + r) * stride + px, t->coeffs[c] + r * cw, size_t(cw) * sizeof(int16_t));
    }
}

namespace {

// [setting][picture kind column]
constexpr uint8_t pruning_table[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}};

}  // namespace

bool pruning_on(int setting, int kind) { return pruning_table[std::clamp(setting, 0, 3)][kind]; }

void ctu_coder_base_c::clear_hints_after_ctu() {
    const coding_params_t& k = *params_;
    const int kind = picture_kind_column();
    const bool mtt = max_mtt_of_slice() != 0;
    if ((mtt && k.fast_intra_pruning_on_pb_for_bt_tt) || pruning_on(k.fast_intra_pruning_on_pb_for_qt, kind))
        std::memset(intra_hints.cells, 0, sizeof(intra_hints.cells));
    if (mtt && k.fast_mvd_pruning_for_bt_tt) std::memset(merge_hints.cells, 0, sizeof(merge_hints.cells));
}

void ctu_coder_base_c::finish_ctu(int pass) {
    ctu_record_t& R = picture_->ctus[cur_ctu];
    cu_node_t* last = store_cu_maps(R, tree_.root(), pass);
    if (pass != pass_chroma && last) {
        prev_qp[0] = uint8_t(last->qp_luma);
        prev_qp[1] = last->qp_chroma;
    }
    if (!picture_->copy_picture) store_reconstruction(tree_.root(), pass);
    if (slice_is_inter() && last) {
        hist_count = last->hist_count;
        std::memcpy(hist, last->hist, sizeof(hist));
    }
    reset_subtree(tree_.root());
    if (slice_is_inter()) clear_hints_after_ctu();
}

bool ctu_coder_base_c::node_inside(const cu_node_t* n) const {
    return uint32_t(ctu_px + n->x + n->w) <= uint32_t(params_->coding_width) &&
           uint32_t(ctu_py + n->y + n->h) <= uint32_t(params_->coding_height);
}

bool ctu_coder_base_c::starts_outside(const cu_node_t* n) const {
    return uint32_t(ctu_px + n->x) >= uint32_t(params_->coding_width) ||
           uint32_t(ctu_py + n->y) >= uint32_t(params_->coding_height);
}

cu_node_t* ctu_coder_base_c::finalize_tree(cu_node_t* n, cu_node_t* prev, int pass) {
    setup_node(n, prev, pass);
    const ctu_record_t* ref = ref_layer_rec;
    const uint16_t e = ref ? ref->shape[pass == pass_chroma ? 1 : 0][n->unit_index] : 0;
    const int q = shape_qt_depth(e), m = shape_mtt_depth(e);
    const bool intra = ref && ref->mode[n->unit_index][0] == 1;
    const bool big_intra = intra && (n->w > 64 || n->h > 64);
    const bool inside = node_inside(n);
    // A node crossing the picture edge follows the stored path too: forcing a quad split there would rebuild a
    // different tree wherever the reference layer split the edge node by a binary split.
    uint32_t s = split_qt;
    if (ref && n->qt_depth >= q && !big_intra) {
        if (m == n->mtt_depth)
            s = inside ? split_none : split_qt;
        else
            s = ((ref->split_path[pass == pass_chroma ? 1 : 0][n->unit_index] >> (2 * (n->mtt_depth + 1))) & 3) + 2;
    }
    if (s != split_none && n->children(s).size() == 0) s = split_none;
    if (s == split_none) {
        fetch_split_neighbours(n, pass);
        n->split = split_none;
        if (md_) {
            if (intra)
                md_->recode_intra(*this, n, pass);
            else if (ref && (ref->mode[n->unit_index][1] & mode_merge))
                md_->recode_merge(*this, n, pass);
            else
                md_->recode_inter(*this, n, pass);
        }
        if (!intra && slice_is_inter()) update_hmvp(n);
        return n;
    }
    estimator_set_node(n, pass);
    n->split = s;
    cu_node_t* last = prev;
    for (cu_node_t* c : n->children(s)) {
        if (starts_outside(c)) {
            c->outside = 1;
            continue;
        }
        c->outside = 0;
        last = finalize_tree(c, last, pass);
    }
    return last;
}

// ---- node preparation -----------------------------------------------------------------------------------------

void ctu_coder_base_c::setup_node(cu_node_t* n, cu_node_t* prev, int pass) {
    n->pic_x = uint32_t(ctu_px + n->x);
    n->pic_y = uint32_t(ctu_py + n->y);
    n->pic_x_c = uint32_t(ctu_px_c + n->x_c);
    n->pic_y_c = uint32_t(ctu_py_c + n->y_c);
    const cu_node_t* e = n->parent ? n->parent : n;
    n->right_inside = uint32_t(ctu_px + e->x + e->w) <= uint32_t(params_->coding_width);
    n->bottom_inside = uint32_t(ctu_py + e->y + e->h) <= uint32_t(params_->coding_height);
    n->split = split_none;
    n->outside = 0;
    n->must_split = 0;

    const uint32_t wc = params_->width_in_ctus;
    const uint32_t row = uint32_t(cur_ctu) / wc, col = uint32_t(cur_ctu) % wc;
    const tile_rect_t& t = params_->tiles[tile];
    n->ctu_rec = &picture_->ctus[cur_ctu];
    n->left_rec = col != t.first_ctu % wc ? &picture_->ctus[cur_ctu - 1] : nullptr;
    n->above_rec = row != t.first_ctu / wc ? &picture_->ctus[cur_ctu - int(wc)] : nullptr;

    const int8_t sqp = int8_t(picture_->slice_qp);
    n->qp = n->qp_luma = sqp;
    n->qp_pred = n->qp_chroma = uint8_t(sqp);
    n->qp_coded = 0;
    const bool inside = node_inside(n);
    if (params_->pps.pps_cu_qp_delta_enabled_flag && inside) adaptive_qp(n, prev, pass);

    const int tl = std::clamp(picture_->temporal_layer, 0, 4);
    if (params_->pps.pps_cu_qp_delta_enabled_flag) {
        const int q = std::clamp<int>(n->qp, 0, 63);
        n->me_lambda = params_->sqrt_lambda[tl][q];
        n->luma_lambda = params_->lambda[tl][q];
        n->chroma_lambda = params_->chroma_lambda[tl][q];
    } else {
        n->me_lambda = lambdas[0];
        n->luma_lambda = lambdas[1];
        n->chroma_lambda = lambdas[2];
    }
    if (!n->parent) n->ctu_rec->root_qp = uint8_t(n->qp);

    alloc_decision_slots(n);

    // Quantiser QPs of the node's transform units.
    const bool small = (n->w == 8 && n->h == 4) || (n->w == 4 && n->h == 4) || (n->w == 4 && n->h == 8);
    const bool single_small = pass == pass_single && small && !n->chroma_deferred;
    int luma_qp = n->qp_luma, chroma_qp = n->qp_chroma;
    if (params_->pps.pps_cu_qp_delta_enabled_flag && inside && (single_small || pass != pass_chroma)) {
        if (!n->qg_delta_coded && !single_small) luma_qp = n->qp;
        chroma_qp = small ? n->qp_luma : luma_qp;
    }
    tu_ctx.qp_inputs.slice_type = picture_->slice_type;
    refresh_qp_cache(tu_ctx.caches, tu_ctx.qp_inputs, params_->bdpcm_intra,
                     int32_t(params_->sps.sps_log2_transform_skip_max_size_minus2), n->slots[0]->tu_root,
                     uint8_t(pass), uint8_t(std::clamp(luma_qp, 0, 63)), uint8_t(std::clamp(chroma_qp, 0, 63)));

    if (slice_is_inter()) {
        if (prev) {
            n->hist_count = prev->hist_count;
            std::memcpy(n->hist, prev->hist, sizeof(n->hist));
        } else {
            n->hist_count = hist_count;
            std::memcpy(n->hist, hist, sizeof(n->hist));
        }
    }
    estimator_set_node(n, pass);
}

void ctu_coder_base_c::adaptive_qp(cu_node_t* n, cu_node_t* prev, int pass) {
    if (pass == pass_chroma) {
        const ctu_record_t& R = *n->ctu_rec;
        const int lmc = params_->log2_min_cb;
        const int cx = (n->x + n->w / 2) >> lmc, cy = (n->y + n->h / 2) >> lmc;
        const int q = R.qp ? R.qp[cy * params_->ctu_in_min_cbs + cx][1] : picture_->slice_qp;
        n->qp_luma = int8_t(q);
        n->qp_chroma = uint8_t(q);
        n->qp_coded = 0;
        return;
    }
    const qp_map_t& m = picture_->qp_map;
    if (m.qp && m.stride) {
        const uint32_t sh = m.shift;
        const uint32_t x0 = n->pic_x >> sh, y0 = n->pic_y >> sh;
        const uint32_t x1 = std::max(x0, (n->pic_x + n->w - 1) >> sh), y1 = std::max(y0, (n->pic_y + n->h - 1) >> sh);
        int64_t sum = 0, count = 0;
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = x0; x <= x1; ++x) {
                const uint64_t i = uint64_t(y) * m.stride + x;
                if (x >= m.stride || i >= m.count) continue;
                sum += m.qp[i];
                ++count;
            }
        if (count) n->qp = int8_t((sum + count / 2) / count);
    }
    predict_qp(n, prev);
    n->qp_coded = 0;
}

void ctu_coder_base_c::predict_qp(cu_node_t* n, cu_node_t* prev) {
    const int prev_qp_luma = prev ? prev->qp_luma : prev_qp[0];
    int pred;
    const bool origin = n->x == 0 && n->y == 0;
    if (origin && !n->left_rec && !n->above_rec) {
        pred = picture_->slice_qp;
    } else if (origin && n->above_rec && !n->left_rec && n->above_rec->qp) {
        const uint32_t upr = params_->ctu_in_min_cbs;
        pred = n->above_rec->qp[(upr - 1) * upr][1];
    } else if (n->qg_start) {
        int left = prev_qp_luma, above = prev_qp_luma;
        if (n->x > 0)
            if (const cu_node_t* l = find_cu(tree_.root(), n->x - 1, n->y, false)) left = l->qp_luma;
        if (n->y > 0)
            if (const cu_node_t* a = find_cu(tree_.root(), n->x, n->y - 1, false)) above = a->qp_luma;
        pred = (left + 1 + above) >> 1;
        n->qg_start = 0;
    } else {
        pred = prev_qp_luma;
    }
    n->qp_pred = uint8_t(pred);
    n->qp_luma = int8_t(pred);
    n->qp_chroma = uint8_t(pred);
}

void ctu_coder_base_c::fetch_split_neighbours(cu_node_t* n, int pass) {
    const bool chroma = pass == pass_chroma;
    const bool inter = slice_is_inter();
    const uint32_t upr = params_->ctu_in_min_cbs;
    const int lmc = params_->log2_min_cb;
    const int tree_map = chroma ? 1 : 0;
    n->above_w = n->above_qt_depth = n->above_intra = n->above_skip = 0;
    n->left_h = n->left_qt_depth = n->left_intra = n->left_skip = 0;
    const int px = chroma ? n->x_c : n->x, py = chroma ? n->y_c : n->y;
    if (n->y > 0) {
        if (const cu_node_t* a = find_cu(tree_.root(), px, py - 1, chroma)) {
            n->above_w = a->w;
            n->above_qt_depth = uint8_t(a->qt_depth);
            if (inter && a->best) {
                n->above_intra = (a->best->flags & dec_intra) != 0;
                n->above_skip = (a->best->flags & dec_skip) != 0;
            }
        }
    } else if (n->above_rec && n->above_rec->shape[tree_map]) {
        const int u = int((upr - 1) * upr + (n->x >> lmc));
        const uint16_t e = n->above_rec->shape[tree_map][u];
        n->above_w = uint8_t(1 << shape_log2_w(e));
        n->above_qt_depth = uint8_t(shape_qt_depth(e));
        n->above_intra = n->above_rec->mode[u][0] == 1;
        n->above_skip = (n->above_rec->mode[u][1] & mode_skip) != 0;
    }
    if (n->x > 0) {
        if (const cu_node_t* l = find_cu(tree_.root(), px - 1, py, chroma)) {
            n->left_h = l->h;
            n->left_qt_depth = uint8_t(l->qt_depth);
            if (inter && l->best) {
                n->left_intra = (l->best->flags & dec_intra) != 0;
                n->left_skip = (l->best->flags & dec_skip) != 0;
            }
        }
    } else if (n->left_rec && n->left_rec->shape[tree_map]) {
        const int u = int((n->y >> lmc) * upr + upr - 1);
        const uint16_t e = n->left_rec->shape[tree_map][u];
        n->left_h = uint8_t(1 << shape_log2_h(e));
        n->left_qt_depth = uint8_t(shape_qt_depth(e));
        n->left_intra = n->left_rec->mode[u][0] == 1;
        n->left_skip = (n->left_rec->mode[u][1] & mode_skip) != 0;
    }
}

void ctu_coder_base_c::estimator_set_node(cu_node_t* n, int pass) {
    if (!estimator_) return;
    cabac_estimator_t& e = *estimator_;
    e.left_ctu = n->left_rec;
    e.above_ctu = n->above_rec;
    e.cur_ctu = n->ctu_rec;
    const uint32_t ctu = params_->ctu_size;
    e.ctu_x = (uint32_t(ctu_px) + n->x) / ctu * ctu;
    e.ctu_y = (uint32_t(ctu_py) + n->y) / ctu * ctu;
    e.neighbours = uint8_t(((n->x > 0 || n->left_rec) ? 1 : 0) | ((n->y > 0 || n->above_rec) ? 2 : 0));
    e.depth_offset = n->boundary_depth_offset();
    const uint32_t parent_split = n->parent ? n->parent->split : split_none;
    e.allowed_splits = allowed_split_mask(limits_, uint32_t(ctu_px) + n->x, uint32_t(ctu_py) + n->y, n->w, n->h,
                                          n->part_index, n->mtt_depth, pass, mode_type_all, parent_split,
                                          e.depth_offset);
}

void ctu_coder_base_c::update_hmvp(cu_node_t* n) {
    const int lvl = int(params_->sps.sps_log2_parallel_merge_level_minus2) + 2;
    if (((n->x + n->w) >> lvl) <= (n->x >> lvl) || ((n->y + n->h) >> lvl) <= (n->y >> lvl)) return;
    const cu_decision_t* L = n->best;
    if (!L) return;
    motion_record_t c = empty_motion_record;
    c.mv0 = L->mv[0];
    c.ref0 = L->ref_idx[0];
    if (picture_->slice_type == 2) {
        c.mv1 = L->mv[1];
        c.ref1 = L->ref_idx[1];
    }
    c.hpel_index = L->amvr_idx == 3 ? 1 : 0;
    int match = -1;
    for (int i = 0; i < n->hist_count; ++i) {
        const motion_record_t& h = n->hist[i];
        if (h.mv0.x == c.mv0.x && h.mv0.y == c.mv0.y && h.ref0 == c.ref0 && h.mv1.x == c.mv1.x &&
            h.mv1.y == c.mv1.y && h.ref1 == c.ref1) {
            match = i;
            break;
        }
    }
    if (match < 0 && n->hist_count == hmvp_size) match = 0;
    if (match >= 0) {
        for (int i = match; i + 1 < n->hist_count; ++i) n->hist[i] = n->hist[i + 1];
        n->hist[n->hist_count - 1] = c;
    } else {
        n->hist[n->hist_count++] = c;
    }
}

void ctu_coder_base_c::write_hint(hint_map_t& map, const cu_node_t* n, uint8_t v) {
    const int x0 = n->x >> 3, y0 = n->y >> 3;
    const int cw = std::max(1, n->w >> 3), chh = std::max(1, n->h >> 3);
    for (int y = y0; y < y0 + chh && y < map.per_row; ++y)
        for (int x = x0; x < x0 + cw && x < map.per_row; ++x) map.cells[y * map.per_row + x] = v;
}

bool ctu_coder_base_c::hint_sparse(const hint_map_t& map, const cu_node_t* n) const {
    const int x0 = n->x >> 3, y0 = n->y >> 3;
    const int cw = std::max(1, n->w >> 3), chh = std::max(1, n->h >> 3);
    int set = 0, total = 0;
    for (int y = y0; y < y0 + chh && y < map.per_row; ++y)
        for (int x = x0; x < x0 + cw && x < map.per_row; ++x) {
            set += map.cells[y * map.per_row + x] != 0;
            ++total;
        }
    const double limit = picture_->referenced ? 0.25 : 0.5;
    return total == 0 || double(set) / double(total) < limit;
}

void ctu_coder_base_c::record_intra_hint(cu_node_t* n) {
    if (!slice_is_inter() || picture_->layer_reference || !n->best) return;
    const coding_params_t& k = *params_;
    if ((max_mtt_of_slice() != 0 && k.fast_intra_pruning_on_pb_for_bt_tt) ||
        pruning_on(k.fast_intra_pruning_on_pb_for_qt, picture_kind_column()))
        write_hint(intra_hints, n, (n->best->flags & dec_intra) ? 1 : 0);
}

void ctu_coder_base_c::record_merge_hint(cu_node_t* n) {
    if (!slice_is_inter() || !n->best) return;
    if (max_mtt_of_slice() != 0 && params_->fast_mvd_pruning_for_bt_tt)
        write_hint(merge_hints, n, (n->best->flags & dec_merge) ? 1 : 0);
}

// ---- neighbour access ---------------------------------------------------------------------------------------

int ctu_coder_base_c::copy_recon_run(uint16_t* dst, int dst_stride, int x, int y, int count, int comp, int across,
                                     bool down) {
    const bool chroma = comp > 0;
    const int ctu = int(params_->ctu_size);
    const int edge = chroma ? ctu >> (down ? chroma_shift_y() : chroma_shift_x()) : ctu;
    int& at = down ? y : x;
    int done = 0;
    while (done < count && at < edge) {
        const cu_node_t* leaf = find_cu(tree_.root(), x, y, chroma);
        if (!leaf || !leaf->best || !leaf->best->recon[comp]) break;
        const int lx = chroma ? leaf->x_c : leaf->x, ly = chroma ? leaf->y_c : leaf->y;
        const int end = down ? ly + (chroma ? leaf->h_c : leaf->h) : lx + (chroma ? leaf->w_c : leaf->w);
        const int n = std::min({end - at, count - done, edge - at});
        if (dst) {
            const int rows = down ? n : across, len = down ? across : n;
            uint16_t* d = dst + (down ? done * dst_stride : done);
            const uint16_t* s = leaf->best->recon[comp] + (y - ly) * cu_plane_stride + (x - lx);
            for (int r = 0; r < rows; ++r)
                std::memcpy(d + r * dst_stride, s + r * cu_plane_stride, size_t(len) * sizeof(uint16_t));
        }
        done += n;
        at += n;
    }
    return done;
}

uint16_t* ctu_coder_base_c::recon_at(int x, int y, int comp) const {
    const bool chroma = comp > 0;
    const cu_node_t* leaf = find_cu(tree_.root(), x, y, chroma);
    if (!leaf || !leaf->best || !leaf->best->recon[comp]) return nullptr;
    const int lx = chroma ? leaf->x_c : leaf->x, ly = chroma ? leaf->y_c : leaf->y;
    return leaf->best->recon[comp] + (y - ly) * cu_plane_stride + (x - lx);
}

bool ctu_coder_base_c::above_in_tile(const cu_node_t* n, int comp) const {
    const tile_rect_t& t = params_->tiles[tile];
    return comp ? n->pic_y_c > (t.y0 >> chroma_shift_y()) : n->pic_y > t.y0;
}

bool ctu_coder_base_c::left_in_tile(const cu_node_t* n, int comp) const {
    const tile_rect_t& t = params_->tiles[tile];
    return comp ? n->pic_x_c > (t.x0 >> chroma_shift_x()) : n->pic_x > t.x0;
}

uint64_t ctu_coder_base_c::cu_distortion(const cu_decision_t& d, int comp) const {
    const cu_node_t* n = d.node;
    if (!n || !d.src[comp] || !d.recon[comp]) return 0;
    const int w = comp ? n->w_c : n->w, h = comp ? n->h_c : n->h;
    if (w >= 4 && dist.sse)
        return dist.sse[__builtin_ctz(uint32_t(w)) - 2](d.src[comp], d.recon[comp], uint32_t(h),
                                                         uint32_t(__builtin_ctz(uint32_t(w))));
    uint64_t sum = 0;  // two-sample-wide chroma of ternary side parts
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t e = int64_t(d.src[comp][y * cu_plane_stride + x]) - int64_t(d.recon[comp][y * cu_plane_stride + x]);
            sum += uint64_t(e * e);
        }
    return sum;
}

int ctu_coder_base_c::collect_intra_candidates(uint8_t* out, const cu_node_t* n, int mode_a, int mode_b) const {
    std::bitset<67> seen;
    int count = 0;
    auto add = [&](int m) {
        if (m < 0 || m > 66) throw std::out_of_range("invalid bitset position");
        if (seen[size_t(m)]) return;
        seen[size_t(m)] = true;
        out[count++] = uint8_t(m);
    };
    const analysis_grid_t& g = picture_->analysis;
    if (g.blocks && g.block_size && g.sub_size) {
        const uint32_t B = g.block_size, S = g.sub_size;
        const uint32_t nb = n->size / B;
        const uint32_t bx = n->pic_x / B, by = n->pic_y / B;
        const uint32_t W = uint32_t(params_->coding_width), H = uint32_t(params_->coding_height);
        auto mode_at = [&](uint32_t x, uint32_t y, int sx, int sy) {
            return int(g.blocks[64 * (uint64_t(y) * g.blocks_per_row + x) + 4 + sx + 2 * sy]);
        };
        if (nb > 0) {
            uint32_t px = n->pic_x;
            for (uint32_t i = 0; i < std::min(nb, g.blocks_per_row - std::min(bx, g.blocks_per_row)); ++i)
                for (int sx = 0; sx < 2; ++sx, px += S)
                    if (px + S <= W) add(mode_at(bx + i, by, sx, 0));
            uint32_t py = n->pic_y;
            for (uint32_t i = 0; i < std::min(nb, g.block_rows - std::min(by, g.block_rows)); ++i)
                for (int sy = 0; sy < 2; ++sy, py += S)
                    if (py + S <= H) add(mode_at(bx, by + i, 0, sy));
        } else if (bx < g.blocks_per_row && by < g.block_rows) {
            add(mode_at(bx, by, int((n->pic_x % B) / S), int((n->pic_y % B) / S)));
        }
    }
    add(mode_a);
    add(mode_b);
    add(1);
    add(0);
    return count;
}

// ---- sample-dependent parts -----------------------------------------------------------------------------------

template <typename Sample>
void ctu_coder_c<Sample>::load_ctu(int tile_index, int address) {
    load_ctu_common(tile_index, address);
}

template <typename Sample>
void ctu_coder_c<Sample>::copy_source() {
    const int ctu = int(params_->ctu_size);
    const int w = std::min(ctu, params_->coding_width - ctu_px), h = std::min(ctu, params_->coding_height - ctu_py);
    if (w <= 0 || h <= 0 || !src_pic[0]) return;
    const Sample* y = static_cast<const Sample*>(src_pic[0]) + uint64_t(ctu_py) * src_stride[0] + ctu_px;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) tree_.source_plane(0)[r * cu_plane_stride + c] = uint16_t(y[uint64_t(r) * src_stride[0] + c]);
    if constexpr (sizeof(Sample) == 1) {
        if (slice_is_inter() && tree_.source8())
            for (int r = 0; r < h; ++r) std::memcpy(tree_.source8() + r * cu_plane_stride, y + uint64_t(r) * src_stride[0], size_t(w));
    }
    const int sx = chroma_shift_x(), sy = chroma_shift_y();
    const int wc = (w + sx) >> sx, hc = (h + sy) >> sy;
    for (int c = 1; c < 3; ++c) {
        if (!src_pic[c]) continue;
        const Sample* p = static_cast<const Sample*>(src_pic[c]) + uint64_t(ctu_py_c) * src_stride[1] + ctu_px_c;
        for (int r = 0; r < hc; ++r)
            for (int k = 0; k < wc; ++k) tree_.source_plane(c)[r * cu_plane_stride + k] = uint16_t(p[uint64_t(r) * src_stride[1] + k]);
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
        for (int r = 0; r < n->h; ++r)
            for (int c = 0; c < n->w; ++c) dst[uint64_t(r) * rec_stride[0] + c] = Sample(d->recon[0][r * cu_plane_stride + c]);
    }
    if (pass == pass_luma || n->chroma_deferred) return;
    for (int k = 1; k < 3; ++k) {
        if (!d->recon[k] || !rec_pic[k]) continue;
        Sample* dst = static_cast<Sample*>(rec_pic[k]) + uint64_t(n->pic_y_c) * rec_stride[1] + n->pic_x_c;
        for (int r = 0; r < n->h_c; ++r)
            for (int c = 0; c < n->w_c; ++c) dst[uint64_t(r) * rec_stride[1] + c] = Sample(d->recon[k][r * cu_plane_stride + c]);
    }
}

template <typename Sample>
void ctu_coder_c<Sample>::code_tiles() {
    const uint32_t wc = params_->width_in_ctus;
    const uint32_t rows = params_->height_in_ctus;
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t t = 0; t < uint32_t(params_->num_tile_cols); ++t) {
            const uint32_t th = std::max<uint32_t>(1, params_->tiles[0].height);
            const uint32_t tile_row = std::min(row / th, uint32_t(params_->num_tile_rows) - 1);
            const uint32_t idx = tile_row * uint32_t(params_->num_tile_cols) + t;
            const tile_rect_t& ti = params_->tiles[idx];
            const uint32_t col0 = ti.first_ctu % wc;
            for (uint32_t c = 0; c < ti.width; ++c) {
                const int address = int(row * wc + col0 + c);
                load_ctu(int(idx), address);
                const bool dual = picture_->slice_type == 0 && params_->sps.sps_qtbtt_dual_tree_intra_flag;
                if (dual) {
                    code_tree(pass_luma);
                    code_tree(pass_chroma);
                } else {
                    code_tree(pass_single);
                }
                signal_sync_grid(address);
            }
        }
    }
}

template class ctu_coder_c<uint8_t>;
template class ctu_coder_c<uint16_t>;

}  // namespace lib_enc_vvc_common
