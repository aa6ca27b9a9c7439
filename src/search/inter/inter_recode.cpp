#include "search/inter/inter_recode.h"

#include <new>
#include <stdexcept>

#include "search/inter/merge_search.h"
#include "search/inter/uni_bi_search.h"

namespace lib_enc_vvc_common {

namespace {

[[noreturn]] void invalid_mv() { throw std::runtime_error("Invalid MV"); }

template <typename T>
cu_decision_t& fresh_slot(inter_host_i<T>& h, cu_node_t& n, uint8_t flags) {
    cu_decision_t* d = h.acquire(n);
    if (!d) throw std::bad_alloc();
    clear_inter_slot(*d, h.inter_picture().log2_ctu);
    d->flags = flags;
    return *d;
}

template <typename T>
void become_best(inter_host_i<T>& h, cu_node_t& n, cu_decision_t& d) {
    if (n.best && n.best != &d) h.release(n.best);
    n.best = &d;
}

bool used(const inter_picture_t& p, const cu_decision_t& d, int l) {
    return l < p.lists() && d.ref_idx[l] >= 0 && d.ref_idx[l] < p.num_ref[l];
}

}  // namespace

template <typename T>
void code_inter_pu(inter_host_i<T>& h, cu_decision_t& d) {
    const inter_picture_t& p = h.inter_picture();
    const cu_node_t& n = *d.node;
    if (d.tu_root) d.tu_root->clear_recursive();
    const bool l0 = used(p, d, 0), l1 = used(p, d, 1);
    if (!l0 && !l1) invalid_mv();
    const bool bi = p.slice_type == 2 && inter_bi(d) && l0 && l1;
    const bool refine = (d.flags & dec_merge) && merge_refines(p, d);
    motion_comp_c<T>& mc = h.mc();
    const int comps = node_has_chroma(p, n) ? 3 : 1;
    bool coded = false;
    for (int c = 0; c < comps; ++c) {
        bool ok = true;
        if (refine) {
            uint64_t cd[3] = {0, 0, 0};
            ok = predict_merge_candidate(h, d, &c, 1, cd) != nullptr;
        } else if (bi) {
            for (int l = 0; l < 2 && ok; ++l) ok = c ? mc.predict_chroma_mid(d, l, c) : mc.predict_luma_mid(d, l);
            ok = ok && mc.predict_bi_combine(d, c);
        } else {
            const int l = l0 ? 0 : 1;
            ok = c ? mc.predict_chroma_pel(d, l, c) : mc.predict_luma_pel(d, l);
        }
        if (!ok) invalid_mv();
        if (d.tu_root) {
            h.quantize_tu(d.tu_root, c);
            coded = coded || ((d.tu_root->coded_flags >> c) & 1);
        }
    }
    if (!coded && (d.flags & dec_merge)) d.flags |= dec_skip;
}

namespace {

// A slot that fails to code goes back to the pool before the failure travels on.
template <typename T>
void code_and_adopt(inter_host_i<T>& h, cu_node_t& n, cu_decision_t& d) {
    try {
        code_inter_pu(h, d);
    } catch (...) {
        cu_decision_t* r = &d;
        h.release(r);
        throw;
    }
    become_best(h, n, d);
}

}  // namespace

template <typename T>
void code_cu_merge_from_decision(inter_host_i<T>& h, cu_node_t& n) {
    const inter_picture_t& p = h.inter_picture();
    inter_work_t& w = h.work();
    cu_decision_t& d = fresh_slot(h, n, dec_coded | dec_merge);
    h.build_merge_list(n, w.merge);
    const int i = h.stored_decision(n).merge_idx;
    // An index this layer's list does not reach names no motion.
    if (i >= w.merge.count || i >= merge_max_cands) {
        cu_decision_t* r = &d;
        h.release(r);
        invalid_mv();
    }
    const merge_cand_t& cand = w.merge.cand[i];
    int j = 0;
    while (!same_motion(w.merge.cand[j], cand)) ++j;
    d.merge_idx = uint8_t(j);
    for (int l = 0; l < p.lists(); ++l)
        if (lm_used(cand.l[l])) d.mv[l] = cand.l[l].mv, d.ref_idx[l] = lm_ref(cand.l[l]);
    d.amvr_idx = cand.alt_hpel ? imv_half : imv_quarter;
    code_and_adopt(h, n, d);
}

template <typename T>
void code_cu_inter_from_decision(inter_host_i<T>& h, cu_node_t& n) {
    const inter_picture_t& p = h.inter_picture();
    inter_work_t& w = h.work();
    cabac_estimator_t& e = h.estimator();
    const cu_bits_params_t& bp = h.bits_params();
    cu_decision_t& d = fresh_slot(h, n, dec_coded);
    const stored_decision_t sd = h.stored_decision(n);
    const int32_t x = int32_t(n.pic_x), y = int32_t(n.pic_y);
    const int32_t cur_w = h.mc().layer().geometry[0].width, cur_h = h.mc().layer().geometry[0].height;
    const int32_t rx = sd.width > 0 ? cur_w / sd.width : 0, ry = sd.height > 0 ? cur_h / sd.height : 0;
    const cabac_ctx_set_t saved = e.ctx_set;
    if (p.amvr) amvr_mode_bits_table(e, bp, w.mvd.amvr, saved);
    // A smaller current layer or a position outside the other layer's picture leaves the list unused.
    const bool inside = rx >= 1 && ry >= 1 && x / rx < sd.width && y / ry < sd.height;
    for (int k = 0; k < p.lists() && inside; ++k) {
        const motion_entry_t* m = sd.motion[k].at(x / rx, y / ry);
        if (!m || int32_t(m->ref_idx) < 0 || int32_t(m->ref_idx) >= p.num_ref[k]) continue;
        const int r = int(m->ref_idx);
        const me_vector_t mv{m->mv.x * rx, m->mv.y * ry};
        h.build_amvp_list(n, k, r, w.amvp);
        fill_mvd_bit_table(e, bp, saved, p.num_ref[k], r, false, w.mvd);
        enc_mv_t coded{0, 0, 0};
        imv_mode_t mode = imv_quarter;
        const mv_bits_ctx_t ctx{&w.amvp, &w.mvd, p.amvr};
        if (mv_bits(ctx, mv, imv_quarter, r, k, coded, mode) == ~uint64_t(0)) continue;
        d.mv[k] = mv;
        d.ref_idx[k] = r;
        d.mvd[k] = {coded.mvd_x, coded.mvd_y};
        d.mvp_flag[k] = uint8_t((coded.flags >> 5) & 1);
    }
    e.ctx_set.load_states(saved);
    d.amvr_idx = imv_quarter;
    code_and_adopt(h, n, d);
}

template void code_inter_pu<uint8_t>(inter_host_i<uint8_t>&, cu_decision_t&);
template void code_inter_pu<uint16_t>(inter_host_i<uint16_t>&, cu_decision_t&);
template void code_cu_merge_from_decision<uint8_t>(inter_host_i<uint8_t>&, cu_node_t&);
template void code_cu_merge_from_decision<uint16_t>(inter_host_i<uint16_t>&, cu_node_t&);
template void code_cu_inter_from_decision<uint8_t>(inter_host_i<uint8_t>&, cu_node_t&);
template void code_cu_inter_from_decision<uint16_t>(inter_host_i<uint16_t>&, cu_node_t&);

}  // namespace lib_enc_vvc_common
