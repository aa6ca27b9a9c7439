// Node preparation of the CTU coder: QP and neighbour records of a node before its search, the history and hint
// maps after it.
#include <algorithm>
#include <bitset>
#include <cstring>
#include <stdexcept>

#include "common/bits.h"
#include "ctu/ctu_coder.h"
#include "ctu/ctu_recon_reader.h"

namespace lib_enc_vvc_common {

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
        inherit_history(n, prev);
    }
    estimator_set_node(n, pass);
}

void ctu_coder_base_c::inherit_history(cu_node_t* n, const cu_node_t* prev) {
    const int32_t count = prev ? prev->hist_count : hist_count;
    const motion_record_t* from = prev ? prev->hist : hist;
    n->hist_count = count;
    std::memcpy(n->hist, from, sizeof(n->hist));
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

}  // namespace lib_enc_vvc_common
