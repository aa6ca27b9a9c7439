#include "search/inter/uni_bi_search.h"

#include <algorithm>

#include "search/inter/merge_search.h"

namespace lib_enc_vvc_common {

int costliest_slot(cu_decision_t* const slots[3]) {
    int s = 0;
    for (int i = 1; i < 3; ++i)
        if (slots[i]->cost > slots[s]->cost) s = i;
    return s;
}

imv_mode_t common_precision(int a, int b) {
    switch (std::min(imv_shift(a), imv_shift(b))) {
        case 3: return imv_half;
        case 4: return imv_integer;
        case 6: return imv_four;
        default: return imv_quarter;
    }
}

namespace {

// Predicts the components of a slot with one list's motion; B-slice blocks that may be combined keep the
// intermediates as well.
template <typename T>
bool predict_uni(inter_host_i<T>& h, cu_decision_t& d, int list, bool keep_mid, uint64_t comp_dist[3]) {
    motion_comp_c<T>& mc = h.mc();
    const int comps = node_has_chroma(h.inter_picture(), *d.node) ? 3 : 1;
    for (int c = 0; c < comps; ++c) {
        const bool ok = c == 0 ? (keep_mid ? mc.predict_luma_both(d, list) : mc.predict_luma_pel(d, list))
                               : (keep_mid ? mc.predict_chroma_both(d, list, c) : mc.predict_chroma_pel(d, list, c));
        if (!ok) return false;
        comp_dist[c] = h.distortion(d, c);
        d.dist += comp_dist[c];
    }
    return true;
}

}  // namespace

template <typename T>
cu_decision_t* uni_pred_search(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3],
                               const cabac_ctx_set_t& snapshot, int list) {
    const inter_picture_t& p = h.inter_picture();
    inter_work_t& w = h.work();
    cabac_estimator_t& e = h.estimator();
    const cu_bits_params_t& bp = h.bits_params();
    e.ctx_set.load_states(snapshot);
    if (list == 0 && p.amvr) amvr_mode_bits_table(e, bp, w.mvd.amvr, snapshot);

    const int s = costliest_slot(slots);
    cu_decision_t& d = *slots[s];
    d.flags = dec_coded;
    h.count_eval(n, 1 + list);

    me_result_t best;
    int best_ref = -1;
    const int refs = std::min<int>(p.num_ref[list], ref_list_size);
    for (int r = 0; r < refs; ++r) {
        fill_mvd_bit_table(e, bp, snapshot, refs, r, false, w.mvd);
        const bool scaled = p.ref_scaled[list][r] != 0;
        if (scaled && p.ref_no_search[list][r]) continue;
        h.build_amvp_list(n, list, r, w.amvp);
        const mv_cost_fn cost{{&w.amvp, &w.mvd, p.amvr}, r, list, n.me_lambda};
        me_result_t res;
        h.search_reference(n, list, r, w.amvp, cost, scaled, res);
        if (res.cost < best.cost) best = res, best_ref = r;
    }
    if (best_ref < 0) {
        reset_inter_slot(d, p.log2_ctu);
        return nullptr;
    }

    clear_inter_slot(d, p.log2_ctu);
    d.flags = dec_coded;
    d.mv[list] = best.mv;
    d.ref_idx[list] = best_ref;
    d.mvd[list] = {best.coded.mvd_x, best.coded.mvd_y};
    d.mvp_flag[list] = uint8_t((best.coded.flags >> 5) & 1);
    d.amvr_idx = best.precision;
    uint64_t* cd = w.comp_dist[s];
    cd[0] = cd[1] = cd[2] = 0;
    if (!predict_uni(h, d, list, p.slice_type == 2 && n.w + n.h > 12, cd)) {
        reset_inter_slot(d, p.log2_ctu);
        return nullptr;
    }

    e.ctx_set.load_states(snapshot);
    e.bits = 0;
    cu_pred_syntax_t syn = candidate_syntax(bp, h.bits_node(n), d.flags, pass_single);
    syn.idc = uint8_t(list);
    syn.active_refs[list] = uint8_t(refs);
    syn.motion[list] = best.coded;
    syn.motion[list].flags = (best.coded.flags & ~uint32_t(31)) | uint32_t(best_ref);
    syn.amvr_mode = d.amvr_idx;
    syn.coded = d.tu_root && d.tu_root->coded_flags;
    d.bits = inter_prediction_bits(e, syn);
    d.cost = inter_cost(n.luma_lambda, d.bits, d.dist);
    d.contexts = e.ctx_set;
    return &d;
}

template <typename T>
cu_decision_t* bi_pred_search(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3], int target,
                              const cu_decision_t& r0, const cu_decision_t& r1, const cabac_ctx_set_t& snapshot) {
    const inter_picture_t& p = h.inter_picture();
    inter_work_t& w = h.work();
    cabac_estimator_t& e = h.estimator();
    const cu_bits_params_t& bp = h.bits_params();
    h.count_eval(n, 3);
    // The target may be one of the results: take what is needed first.
    const motion_vector_t mv[2] = {r0.mv[0], r1.mv[1]};
    const int ref[2] = {r0.ref_idx[0], r1.ref_idx[1]};
    const int own[2] = {r0.amvr_idx, r1.amvr_idx};
    const uint8_t mvp[2] = {r0.mvp_flag[0], r1.mvp_flag[1]};

    cu_decision_t& d = *slots[target];
    clear_inter_slot(d, p.log2_ctu);
    e.ctx_set.load_states(snapshot);
    e.bits = 0;
    const imv_mode_t mode = common_precision(own[0], own[1]);
    const int shift = imv_shift(mode);
    d.flags = dec_coded | (mode == imv_half ? dec_alt_hpel : 0);
    d.amvr_idx = mode;
    cu_pred_syntax_t syn = candidate_syntax(bp, h.bits_node(n), d.flags, pass_single);
    syn.idc = 2;
    syn.amvr_enabled = p.amvr != 0;
    syn.amvr_mode = uint8_t(mode);
    for (int l = 0; l < 2; ++l) {
        const list_motion_t& pred = w.amvp.at(mode, l, ref[l]).p[mvp[l] & 1];
        d.mv[l] = mv[l];
        d.ref_idx[l] = ref[l];
        d.mvp_flag[l] = mvp[l] & 1;
        d.mvd[l] = {(mv[l].x - pred.mv.x) >> shift, (mv[l].y - pred.mv.y) >> shift};
        syn.active_refs[l] = uint8_t(std::max(p.num_ref[l], 0));
        syn.motion[l] = decision_motion(d, l);
    }
    // A half-sample result combined at quarter precision is interpolated with the regular filter.
    if (mode == imv_quarter && (own[0] == imv_half) != (own[1] == imv_half)) {
        if (!h.mc().predict_luma_mid(d, own[0] == imv_half ? 0 : 1)) {
            reset_inter_slot(d, p.log2_ctu);
            return nullptr;
        }
    }
    syn.coded = d.tu_root && d.tu_root->coded_flags;
    const uint64_t bits = inter_prediction_bits(e, syn);

    uint64_t* cd = w.comp_dist[target];
    cd[0] = cd[1] = cd[2] = 0;
    const int comps = node_has_chroma(p, n) ? 3 : 1;
    for (int c = 0; c < comps; ++c) {
        if (!h.mc().predict_bi_combine(d, c)) {
            reset_inter_slot(d, p.log2_ctu);
            return nullptr;
        }
        cd[c] = h.distortion(d, c);
        d.dist += cd[c];
    }
    d.bits = bits;
    d.cost = inter_cost(n.luma_lambda, d.bits, d.dist);
    d.contexts = e.ctx_set;
    return &d;
}

template cu_decision_t* uni_pred_search<uint8_t>(inter_host_i<uint8_t>&, cu_node_t&, cu_decision_t* const[3],
                                                 const cabac_ctx_set_t&, int);
template cu_decision_t* uni_pred_search<uint16_t>(inter_host_i<uint16_t>&, cu_node_t&, cu_decision_t* const[3],
                                                  const cabac_ctx_set_t&, int);
template cu_decision_t* bi_pred_search<uint8_t>(inter_host_i<uint8_t>&, cu_node_t&, cu_decision_t* const[3], int,
                                                const cu_decision_t&, const cu_decision_t&, const cabac_ctx_set_t&);
template cu_decision_t* bi_pred_search<uint16_t>(inter_host_i<uint16_t>&, cu_node_t&, cu_decision_t* const[3], int,
                                                 const cu_decision_t&, const cu_decision_t&, const cabac_ctx_set_t&);

}  // namespace lib_enc_vvc_common
