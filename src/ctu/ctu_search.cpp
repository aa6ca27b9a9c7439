#include <algorithm>
#include <cmath>
#include <cstring>

#include "ctu/ctu_search.h"

namespace lib_enc_vvc_common {

namespace {

// [fast_early_split_stop_accuracy][QP band], 1/32768.
constexpr uint64_t split_stop_factor[4][4] = {
    {31659, 31875, 31207, 31207},
    {31237, 31659, 31207, 30942},
    {30481, 31059, 31059, 30397},
    {30481, 30481, 29789, 29789},
};

// [skip_mtt_by_min_qt_depth][picture kind column]
constexpr uint8_t skip_mtt_table[5][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1},
};

int qp_band(int qp) { return qp < 20 ? 0 : qp < 30 ? 1 : qp < 40 ? 2 : 3; }

uint64_t lambda_cost(uint64_t lambda, uint64_t bits) { return (lambda * bits + 16384) >> 15; }

bool has_coded_flag(const cu_decision_t* d) { return d && d->tu_root && (d->tu_root->coded_flags & 7); }

}  // namespace

uint64_t ctu_search_c::split_syntax_bits(cu_node_t* n) {
    if (!x_.estimator()) return 0;
    cabac_estimator_t& e = *x_.estimator();
    uint64_t b = 0;
    const bool dual_i = x_.picture()->slice_type == 0 && x_.params().sps.sps_qtbtt_dual_tree_intra_flag;
    if (s_.node_inside(n) && e.allowed_splits && !(dual_i && n->w > 64)) {
        const uint64_t keep = e.bits;
        e.bits = 0;
        int q = n->qt_depth, m = n->mtt_depth;
        e.split_bits(n->split, n->x, n->y, n->w, n->h, &q, &m, n->left_h, n->above_w, n->left_qt_depth,
                     n->above_qt_depth);
        b = e.bits;
        e.bits = keep;
    }
    e.left_ctu = e.above_ctu = nullptr;
    return b;
}

void ctu_search_c::add_no_split_cost(cu_decision_t* d, int pass) {
    cu_node_t* n = d->node;
    if (!x_.estimator()) return;
    const uint32_t keep_split = n->split;
    n->split = split_none;
    x_.estimator()->ctx_set = d->contexts;
    s_.estimator_set_node(n, pass);
    const uint64_t b = split_syntax_bits(n);
    d->bits += b;
    d->cost += lambda_cost(x_.rd_lambda(n, pass), b);
    d->contexts = x_.estimator()->ctx_set;
    n->split = keep_split;
}

bool ctu_search_c::skip_intra(cu_node_t* n, bool leaf_eval) {
    const coding_params_t& k = x_.params();
    if (n->w > (1 << k.log2_max_intra_size) || n->h > (1 << k.log2_max_intra_size)) return true;
    const cu_decision_t* d = n->best;
    if (!d || !(d->flags & dec_coded)) return false;
    if (x_.picture()->layer_reference) return false;
    if (x_.picture()->temporal_layer + k.skip_intra >= 5) return true;
    const int W = std::max<int>(16, int(x_.params().min_cb_size));
    if (!leaf_eval && n->quad_made() && n->w > W && s_.hint_sparse(x_.intra_hint_map(), n)) return true;
    if (x_.slice_is_inter()) {
        if (pruning_on(k.fast_intra_pruning_on_pb_for_qt, x_.picture_kind_column()) && leaf_eval && n->quad_made() &&
            n->w > W)
            return true;
        if (k.fast_intra_pruning_on_pb_for_bt_tt && s_.max_mtt_of_slice() != 0) {
            const cu_node_t* r = x_.root();
            const uint32_t T = (r->right_inside && r->bottom_inside) ? 0 : 2;
            if (n->made_by > T && s_.hint_sparse(x_.intra_hint_map(), n)) return true;
        }
    }
    if (!k.fast_type_decision || x_.picture()->slice_type == 0 || n->w < 16 || n->h < 16) return false;
    const analysis_grid_t& g = x_.picture()->analysis;
    if (!g.blocks || !g.blocks_per_row) return false;
    uint64_t A = 0, B = 0;
    const uint32_t bx0 = n->pic_x / 16, by0 = n->pic_y / 16;
    for (uint32_t by = by0; by < by0 + n->h / 16u && by < g.block_rows; ++by)
        for (uint32_t bx = bx0; bx < bx0 + n->w / 16u && bx < g.blocks_per_row; ++bx) {
            const uint8_t* rec = g.blocks + 64 * (uint64_t(by) * g.blocks_per_row + bx);
            uint16_t ic, pc;
            std::memcpy(&ic, rec + 16, 2);
            std::memcpy(&pc, rec + 32, 2);
            A += ic;
            B += pc;
        }
    return uint64_t(double(A) * 0.85) >= B;
}

float ctu_search_c::colocated_depth(const cu_decision_t& d, int list) const {
    const cu_node_t* n = d.node;
    const int ref = d.ref_idx[list];
    if (ref < 0 || ref >= 16) return NAN;
    const coder_picture_t* rp = x_.picture()->refs[list][ref];
    if (!rp || !rp->shared || !rp->shared->depth) return NAN;
    const picture_shared_t& s = *rp->shared;
    const int W = x_.params().coding_width, H = x_.params().coding_height;
    int x0 = int(n->pic_x) + (d.mv[list].x >> 4), y0 = int(n->pic_y) + (d.mv[list].y >> 4);
    int x1 = x0 + n->w - 1, y1 = y0 + n->h - 1;
    x0 = std::clamp(x0, 0, W - 1);
    x1 = std::clamp(x1, 0, W - 1);
    y0 = std::clamp(y0, 0, H - 1);
    y1 = std::clamp(y1, 0, H - 1);
    if (x1 < x0 || y1 < y0) return NAN;
    const int sh = std::max(3, x_.params().log2_min_cb);
    float sum = 0, area = 0;
    for (int uy = y0 >> sh; uy <= y1 >> sh; ++uy)
        for (int ux = x0 >> sh; ux <= x1 >> sh; ++ux) {
            const int ox = std::min(x1, ((ux + 1) << sh) - 1) - std::max(x0, ux << sh) + 1;
            const int oy = std::min(y1, ((uy + 1) << sh) - 1) - std::max(y0, uy << sh) + 1;
            const uint64_t i = uint64_t(uy) * s.depth_stride + uint64_t(ux);
            if (i >= s.depth_size) continue;
            sum += float(s.depth[i]) * float(ox * oy);
            area += float(ox * oy);
        }
    return area > 0 ? sum / area : NAN;
}

int ctu_search_c::split_candidates(const cu_node_t* n, int pass, bool defer_qt, uint32_t* out) const {
    const uint8_t M = x_.estimator() ? x_.estimator()->allowed_splits : 0;
    int count = 0;
    const bool has_qt = (M & allow_qt) && n->qt_children[0];
    const bool qt_first = has_qt && n->right_inside && n->bottom_inside && !defer_qt;
    if (qt_first) out[count++] = split_qt;
    if (n->w != 4 && n->h != 4) {
        if ((M & allow_bt_h) && n->bth_children[0] &&
            (pass == pass_single ? !(n->w >= 9 && n->h == 8) : pass == pass_luma ? true : n->h_c >= 5))
            out[count++] = split_bt_h;
        if ((M & allow_bt_v) && n->btv_children[0] &&
            (pass == pass_single ? !(n->h >= 9 && n->w == 8) : pass == pass_luma ? true : n->w_c >= 5))
            out[count++] = split_bt_v;
    }
    if (has_qt && !qt_first) out[count++] = split_qt;
    if ((M & allow_tt_h) && n->tth_children[0] && (pass == pass_luma || n->tth_children[0]->h_c >= 4))
        out[count++] = split_tt_h;
    if ((M & allow_tt_v) && n->ttv_children[0] && (pass == pass_luma || n->ttv_children[0]->w_c >= 4))
        out[count++] = split_tt_v;
    return count;
}

cost_record_t ctu_search_c::evaluate_leaf(cu_node_t* n, cu_node_t* prev, int pass) {
    s_.setup_node(n, prev, pass);
    s_.fetch_split_neighbours(n, pass);
    const coding_params_t& k = x_.params();
    int limit = x_.picture()->copy_picture ? k.log2_ctu : std::min(k.log2_max_cu_size, k.log2_ctu);
    if (pass == pass_chroma && x_.chroma_shift_x()) --limit;
    limit = std::max(limit, k.log2_min_cb);
    const int w = pass == pass_chroma ? n->w_c : n->w, h = pass == pass_chroma ? n->h_c : n->h;
    n->must_split = !s_.node_inside(n) || w > (1 << limit) || h > (1 << limit);
    const uint64_t bound = area_bound(x_.params().log2_ctu, n->log2_w, n->log2_h);
    cost_record_t r = {0, 0, bound, bound, nullptr};
    if (n->must_split) return r;
    if (x_.picture()->copy_picture) {
        cu_decision_t* d = x_.acquire_cu_decision(n);
        if (!d) return r;
        d->flags = dec_coded;
        d->bits = d->dist = d->cost = 0;
        const tile_rect_t& t = x_.params().tiles[x_.tile_index()];
        if (uint32_t(x_.ctu_address()) != t.first_ctu) {
            d->flags |= dec_skip | dec_merge;
            d->merge_idx = 0;
        } else {
            const int l = x_.picture()->copy_list & 1;
            d->mv[l] = {0, 0};
            d->ref_idx[l] = 0;
            d->ref_idx[l ^ 1] = ref_idx_none;
            d->mvd[l] = {0, 0};
        }
        n->best = d;
        return {0, 0, 0, bound, nullptr};
    }
    if (x_.slice_is_inter() && n->w >= 8 && n->h >= 8 && md_) md_->inter_decide(x_, n, pass);
    if (!skip_intra(n, true) && md_) {
        n->intra_done = 1;
        md_->intra_decide(x_, n, pass, n->best ? n->best->cost : bound);
    }
    cu_decision_t* d = n->best;
    if (d && (d->flags & dec_coded)) {
        if (x_.slice_is_inter() && !(d->flags & dec_intra)) s_.update_hmvp(n);
        if (n->quad_made()) s_.record_merge_hint(n);
        add_no_split_cost(d, pass);
        r = {d->bits, d->dist, d->cost, d->bound, n};
    }
    return r;
}

cost_record_t ctu_search_c::evaluate_split(cost_record_t B, cu_node_t* n, cu_node_t* prev, uint32_t s, int pass,
                                               const cabac_ctx_set_t& saved, group_state_t& group) {
    const sps_t& sps = x_.params().sps;
    int log2_min_qt = x_.params().log2_min_cb + int(x_.slice_is_inter() ? sps.sps_log2_diff_min_qt_min_cb_inter_slice
                                                                 : sps.sps_log2_diff_min_qt_min_cb_intra_slice_luma);
    if (pass == pass_chroma) log2_min_qt += int(sps.sps_log2_diff_min_qt_min_cb_intra_slice_chroma);
    const int min_qt = 1 << log2_min_qt;
    if (min_qt >= n->size || (s == split_bt_v && min_qt >= n->w) || (s == split_bt_h && min_qt >= n->h)) return B;

    s_.estimator_set_node(n, pass);
    const uint32_t prev_split = n->split;
    n->split = s;
    if (x_.estimator()) x_.estimator()->ctx_set = saved;
    const uint64_t SB = split_syntax_bits(n);
    const coding_params_t& k = x_.params();
    const uint64_t f = split_stop_factor[std::clamp(k.fast_early_split_stop_accuracy, 0, 3)][qp_band(n->qp)];
    const uint64_t lambda = x_.rd_lambda(n, pass);
    bool skip = false;
    if (k.fast_early_split_stop >= 1 && B.cost < B.bound)
        skip = ((B.cost * f + 16384 + lambda * SB) >> 15) > B.cost;
    cu_decision_t* L = n->best;
    if (!skip && x_.slice_is_inter() && k.fast_early_split_stop >= 3 && L) {
        skip = x_.picture()->temporal_layer + k.skip_split >= 5;
        if (!has_coded_flag(L)) {
            if (k.fast_early_split_stop >= 4) skip = true;
            const uint64_t area = uint64_t(n->w) * n->h + 2ull * n->w_c * n->h_c;
            skip = skip || L->dist < (area << (sps.sps_bitdepth_minus8 + 4));
        }
    }
    bool won = false;
    cost_record_t result = B;
    const slot_mark_t mark = s_.slot_mark();
    if (skip) {
        n->split = prev_split;
    } else {
        if (pass != pass_chroma) x_.stats().count_split_tried(*n);
        uint8_t child_qg_on_y = group.qg_on_y;
        if (x_.params().pps.pps_cu_qp_delta_enabled_flag && (s == split_tt_h || s == split_tt_v))
            child_qg_on_y =
                group.qg_on_y && (n->cb_subdiv + 2 <= x_.picture()->cu_qp_delta_subdiv[x_.slice_is_inter()]);
        uint64_t bits = 0, dist = 0, cost = 0;
        cu_node_t* last = prev;
        bool complete = true;
        for (cu_node_t* c : n->children(s)) {
            if (s_.starts_outside(c)) {
                c->outside = 1;
                continue;
            }
            c->outside = 0;
            c->qg_on_y = child_qg_on_y;
            c->qg_on_c = group.qg_on_c;
            c->qg_delta_coded = group.delta_coded;
            c->qg_flag = group.flag;
            c->qg_start = group.start;
            cost_record_t R = search_node(c, last, pass);
            if (R.cost < R.bound) {
                if (c->part_index == 0) {
                    R.bits += SB;
                    R.cost += lambda_cost(lambda, SB);
                }
                bits += R.bits;
                dist += R.dist;
                cost += R.cost;
                if (R.leaf) {
                    last = R.leaf;
                    group.delta_coded |= R.leaf->qg_delta_coded;
                    group.start = R.leaf->qg_start;
                }
            }
            if (R.cost >= R.bound || cost >= B.cost) {
                complete = false;
                break;
            }
        }
        if (complete) {
            won = true;
            result = {bits, dist, cost, area_bound(x_.params().log2_ctu, n->log2_w, n->log2_h), last};
        } else {
            n->split = prev_split;
        }
        if (won && s == split_qt && prev_split == split_none) result = recheck_intra_after_qt(result, n, prev, saved);
    }
    if (n->split != s) {
        for (cu_node_t* c : n->children(s)) {
            c->ctu_rec = c->left_rec = c->above_rec = nullptr;
            c->intra_done = 0;
            s_.reset_subtree(c);
        }
        // Every slot taken since the mark belongs to the dropped children's subtrees (none when skipped).
        s_.rewind_slots(mark);
        n->split = prev_split;
        if (s == split_qt && prev_split == split_none) s_.record_intra_hint(n);
        if (x_.slice_is_inter() && s_.max_mtt_of_slice() != 0 && k.fast_mvd_pruning_for_bt_tt && n->best)
            s_.record_merge_hint(n);
    } else if (won) {
        if (prev_split != split_none) {
            for (cu_node_t* c : n->children(prev_split)) s_.reset_subtree(c);
        } else if (n->best) {
            for (cu_decision_t* sl : n->slots)
                if (sl->in_use) {
                    cu_decision_t* ref = sl;
                    x_.release_cu_decision(ref);
                }
            n->best = nullptr;
        }
    }
    return result;
}

cost_record_t ctu_search_c::recheck_intra_after_qt(cost_record_t B, cu_node_t* n, cu_node_t* prev,
                                                       const cabac_ctx_set_t& saved) {
    if (!pruning_on(x_.params().fast_intra_pruning_on_pb_for_qt, x_.picture_kind_column()) || n->must_split ||
        !n->fits_64 || n->intra_done || skip_intra(n, false) || !md_)
        return B;
    const uint32_t keep = n->split;
    n->split = split_none;
    s_.estimator_set_node(n, pass_single);
    if (x_.estimator()) x_.estimator()->ctx_set = saved;
    md_->intra_decide(x_, n, pass_single, B.cost);
    if (n->best && (n->best->flags & dec_coded) && n->best->cost < B.cost) {
        s_.inherit_history(n, prev);
        return {n->best->bits, n->best->dist, n->best->cost, n->best->bound, n};
    }
    n->split = keep;
    return B;
}

cost_record_t ctu_search_c::search_node(cu_node_t* n, cu_node_t* prev, int pass) {
    cabac_ctx_set_t saved;
    if (x_.estimator()) saved = x_.estimator()->ctx_set;
    if (x_.params().pps.pps_cu_qp_delta_enabled_flag && n->qg_on_y && n->cb_subdiv <= x_.picture()->cu_qp_delta_subdiv[x_.slice_is_inter()]) {
        n->qg_delta_coded = 0;
        n->qg_start = 1;
    }
    group_state_t group = {n->qg_on_y, n->qg_on_c, n->qg_delta_coded, n->qg_flag, n->qg_start};
    cost_record_t best = evaluate_leaf(n, prev, pass);
    const cu_decision_t* L = n->best;
    const bool V = L && (L->flags & dec_coded) && !(L->flags & dec_intra) && L->cost < L->bound;
    bool try_splits = !(x_.picture()->copy_picture && V);
    bool defer_qt = false;
    const coding_params_t& k = x_.params();
    if (try_splits && V && k.fast_early_split_stop >= 2 && !k.rpr) {
        const int lists = x_.picture()->slice_type == 2 ? 2 : 1;
        float sum = 0;
        int count = 0;
        for (int l = 0; l < lists; ++l) {
            if (L->ref_idx[l] == ref_idx_none) continue;
            const float d = colocated_depth(*L, l);
            sum += d;
            ++count;
        }
        const float D = count ? float(n->depth()) - sum / float(count) : NAN;
        const bool skip_leaf = L->flags & dec_skip;
        if (skip_leaf && D >= 0) try_splits = false;
        if (skip_leaf && D >= -1 && D < 0 && x_.estimator() && (x_.estimator()->allowed_splits & (allow_bt_v | allow_bt_h)))
            defer_qt = true;
    }
    if (try_splits) {
        uint32_t cands[6];
        const int nc = split_candidates(n, pass, defer_qt, cands);
        const cu_node_t* r = x_.root();
        for (int i = 0; i < nc; ++i) {
            // Each candidate starts from the group as the node found it: one candidate's coded delta is not the next's.
            group_state_t candidate_group = group;
            best = evaluate_split(best, n, prev, cands[i], pass, saved, candidate_group);
            if (skip_mtt_table[std::clamp(k.skip_mtt_by_min_qt_depth, 0, 4)][x_.picture_kind_column()] &&
                n->split == split_qt && r->right_inside && r->bottom_inside &&
                n->min_leaf_depth() > s_.max_mtt_of_slice() + n->depth())
                break;
            if (defer_qt && cands[i] == split_bt_v && n->split == split_none) break;
        }
    }
    if (n->split == split_none && n->quad_made()) s_.record_intra_hint(n);
    if (best.leaf && best.leaf->best && x_.estimator()) x_.estimator()->ctx_set = best.leaf->best->contexts;
    // A chroma tree codes no QP delta: its blocks keep the QP of the luma block at their centre.
    if (x_.params().pps.pps_cu_qp_delta_enabled_flag && pass != pass_chroma && best.leaf == n && n->best) {
        const bool small = (n->w == 8 && n->h == 4) || (n->w == 4 && n->h == 4) || (n->w == 4 && n->h == 8);
        const uint32_t cbf = n->best->tu_root ? n->best->tu_root->coded_flags : 0;
        if (((small && (cbf & 1)) || (!small && (cbf & 7))) && !n->qg_delta_coded) {
            n->qp_coded = 1;
            n->qg_delta_coded = 1;
            if (!(pass == pass_single && small && !n->chroma_deferred)) {
                n->qp_luma = n->qp;
                n->qp_chroma = uint8_t(n->qp);
            }
        }
    }
    return best;
}

}  // namespace lib_enc_vvc_common
