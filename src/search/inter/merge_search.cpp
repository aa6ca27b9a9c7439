#include "search/inter/merge_search.h"

#include <algorithm>

namespace lib_enc_vvc_common {

void reset_inter_slot(cu_decision_t& d, int log2_ctu) {
    const cu_node_t* n = d.node;
    d.bits = d.dist = 0;
    d.cost = d.bound = n ? area_bound(log2_ctu, n->log2_w, n->log2_h) : ~uint64_t(0);
    d.flags = 0;
    d.flags2 = 0;
}

void clear_inter_slot(cu_decision_t& d, int log2_ctu) {
    reset_inter_slot(d, log2_ctu);
    d.cost = 0;
    d.merge_idx = 0;
    d.amvr_idx = imv_quarter;
    for (int l = 0; l < 2; ++l) {
        d.mv[l] = {0, 0};
        d.mvd[l] = {0, 0};
        d.ref_idx[l] = ref_idx_none;
        d.mvp_flag[l] = 0;
        for (refined_ref_t& r : d.refined_ref[l]) r = {nullptr, 0};
    }
    if (d.tu_root) d.tu_root->clear_recursive();
}

namespace {

bool list_used(const cu_decision_t& d, int l) { return d.ref_idx[l] >= 0 && d.ref_idx[l] < ref_list_size; }

}  // namespace

bool inter_bi(const cu_decision_t& d) {
    return d.node && d.node->w + d.node->h > 12 && list_used(d, 0) && list_used(d, 1);
}

bool merge_refines(const inter_picture_t& p, const cu_decision_t& d) {
    if (!p.dmvr || p.slice_type != 2 || !inter_bi(d)) return false;
    const cu_node_t& n = *d.node;
    if (n.w < 8 || n.h < 8 || n.w * n.h < 128) return false;
    const int r0 = d.ref_idx[0], r1 = d.ref_idx[1];
    if (p.ref_long_term[0][r0] || p.ref_long_term[1][r1] || p.ref_scaled[0][r0] || p.ref_scaled[1][r1]) return false;
    return p.poc - p.ref_poc[0][r0] == p.ref_poc[1][r1] - p.poc;
}

template <typename T>
cu_decision_t* predict_merge_candidate(inter_host_i<T>& h, cu_decision_t& d, const int* comps, int count,
                                       uint64_t comp_dist[3]) {
    const inter_picture_t& p = h.inter_picture();
    if (merge_refines(p, d)) {
        uint64_t got[3] = {0, 0, 0};
        if (!dmvr_refine(h.dmvr(), d, comps, count, got)) return nullptr;
        for (int i = 0; i < count; ++i) comp_dist[comps[i]] = got[comps[i]];
        return &d;
    }
    motion_comp_c<T>& mc = h.mc();
    const bool bi = inter_bi(d);
    for (int l = 0; l < p.lists(); ++l) {
        if (!list_used(d, l)) continue;
        for (int i = 0; i < count; ++i) {
            const int c = comps[i];
            const bool ok = c == 0 ? (bi ? mc.predict_luma_mid(d, l) : mc.predict_luma_pel(d, l))
                                   : (bi ? mc.predict_chroma_mid(d, l, c) : mc.predict_chroma_pel(d, l, c));
            if (!ok) return nullptr;
            if (!bi) {
                comp_dist[c] = h.distortion(d, c);
                d.dist += comp_dist[c];
            }
        }
    }
    if (bi)
        for (int i = 0; i < count; ++i) {
            const int c = comps[i];
            if (!mc.predict_bi_combine(d, c)) return nullptr;
            comp_dist[c] = h.distortion(d, c);
            d.dist += comp_dist[c];
        }
    return &d;
}

merge_idx_charge_t merge_idx_charges(cabac_estimator_t& e, int max_merge_cand, const cabac_ctx_set_t& snapshot) {
    merge_idx_charge_t r;
    e.bits = 0;
    e.ctx_set.load_states(snapshot);
    e.bin(ctx_merge_idx, 0);
    r.first = take_bits(e);
    e.ctx_set.load_states(snapshot);
    e.bin(ctx_merge_idx, 1);
    r.second = take_bits(e) + (max_merge_cand > 2 ? cabac_bypass_cost : 0);
    return r;
}

template <typename T>
cu_decision_t* merge_search(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3],
                            const cabac_ctx_set_t& snapshot) {
    const inter_picture_t& p = h.inter_picture();
    inter_work_t& w = h.work();
    cabac_estimator_t& e = h.estimator();
    const cu_bits_params_t& bp = h.bits_params();
    h.count_eval(n, 0);
    h.build_merge_list(n, w.merge);

    e.ctx_set.load_states(snapshot);
    e.bits = 0;
    w.skip_flag_bits = skip_pred_mode_bits(e, bp, h.bits_node(n), dec_coded | dec_skip | dec_merge, pass_single);
    const merge_idx_charge_t idx = merge_idx_charges(e, p.max_merge_cand, snapshot);

    // Large CUs are ranked on luma; only the winner's chroma is predicted.
    const bool luma_first = p.fast_merge && n.w > 8 && n.h > 8 && node_has_chroma(p, n);
    static constexpr int all[3] = {0, 1, 2}, chroma[2] = {1, 2};
    const int comp_count = luma_first || !node_has_chroma(p, n) ? 1 : 3;

    int best = -1;
    const int count = std::min<int>(w.merge.count, merge_max_cands);
    // Marked before any comparison, so that equal motion stays equal.
    for (int i = 0; i < count; ++i)
        for (list_motion_t& m : w.merge.cand[i].l) {
            const int r = lm_ref(m);
            if (r < 0) continue;
            if (r < ref_list_size && p.ref_scaled[&m - w.merge.cand[i].l][r])
                m.flags |= lm_scaled_bit;
            else
                m.flags &= uint8_t(~lm_scaled_bit);
        }
    for (int i = 0; i < count; ++i) {
        merge_cand_t& cand = w.merge.cand[i];
        bool repeated = false;
        for (int j = 0; j < i && !repeated; ++j) repeated = same_motion(w.merge.cand[j], cand);
        if (repeated) continue;
        const int s = best == 0 ? 1 : 0;
        cu_decision_t& d = *slots[s];
        clear_inter_slot(d, p.log2_ctu);
        d.merge_idx = uint8_t(i);
        d.flags = dec_coded | dec_skip | dec_merge;
        for (int l = 0; l < p.lists(); ++l) {
            if (!lm_used(cand.l[l])) continue;
            d.mv[l] = cand.l[l].mv;
            d.ref_idx[l] = lm_ref(cand.l[l]);
        }
        d.amvr_idx = cand.alt_hpel ? imv_half : imv_quarter;
        uint64_t* cd = w.comp_dist[s];
        cd[0] = cd[1] = cd[2] = 0;
        if (!predict_merge_candidate(h, d, all, comp_count, cd)) {
            reset_inter_slot(d, p.log2_ctu);
            continue;
        }
        d.bits = idx.of(i) + w.skip_flag_bits;
        d.cost = inter_cost(n.luma_lambda, d.bits, d.dist);
        if (best < 0 || d.cost < slots[best]->cost) best = s;
    }
    if (best >= 0 && luma_first) {
        cu_decision_t& d = *slots[best];
        if (!predict_merge_candidate(h, d, chroma, 2, w.comp_dist[best])) {
            reset_inter_slot(d, p.log2_ctu);
            best = -1;
        } else {
            d.cost = inter_cost(n.luma_lambda, d.bits, d.dist);
        }
    }
    for (int s = 0; s < 3; ++s)
        if (s != best) reset_inter_slot(*slots[s], p.log2_ctu);
    if (best < 0) return nullptr;
    cu_decision_t& d = *slots[best];
    e.ctx_set.load_states(snapshot);
    merge_idx_bits(e, bp, d.merge_idx);
    take_bits(e);
    d.contexts = e.ctx_set;
    return &d;
}

template cu_decision_t* predict_merge_candidate<uint8_t>(inter_host_i<uint8_t>&, cu_decision_t&, const int*, int,
                                                         uint64_t[3]);
template cu_decision_t* predict_merge_candidate<uint16_t>(inter_host_i<uint16_t>&, cu_decision_t&, const int*, int,
                                                          uint64_t[3]);
template cu_decision_t* merge_search<uint8_t>(inter_host_i<uint8_t>&, cu_node_t&, cu_decision_t* const[3],
                                              const cabac_ctx_set_t&);
template cu_decision_t* merge_search<uint16_t>(inter_host_i<uint16_t>&, cu_node_t&, cu_decision_t* const[3],
                                               const cabac_ctx_set_t&);

}  // namespace lib_enc_vvc_common
