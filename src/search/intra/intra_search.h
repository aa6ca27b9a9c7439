// Intra decision of one CU for one pass of the coding tree: BDPCM for small CUs when enabled, else the rough
// decision, full coding of the surviving luma modes, the chroma modes on the best luma coding, and the hand-over
// of the winner to the node when it is strictly cheaper than the decision the node holds.
//
// Written over the CTU coder's records and a Coder that provides, besides the members of intra_pred.h,
// intra_mpm.h, intra_chroma.h (cclm_gather) and intra_bdpcm.h:
//   const coding_params_t& params() const;        // the layer's keys and parameter sets
//   const cu_bits_params_t& cu_bits_params() const;
//   intra_pred_setup_t intra_pred_setup() const;
//   const dist_kernel_table_t& dist_kernels() const;
//   ctu_stat_helper_c& stats();
//   uint8_t* mpm_buffer();                         // 10 bytes
//   std::vector<uint8_t>& full_rd_list();
//   int collect_intra_candidates(uint8_t* out, const cu_node_t*, int mode_a, int mode_b) const;  // 35 bytes
//   void quantize_tu(tu_node_t*, int comp);       // transform, quantise, reconstruct in place, set the flag
//   void add_no_split_cost(cu_decision_t*, int tree_type);
//   cclm_permission_t cclm_permission(const cu_node_t&, int tree_type) const;
//   uint8_t centre_luma_mode(const cu_node_t&) const;               // chroma tree: luma mode at the CU centre
//   cclm_state_t* cclm_state();                                     // null without CCLM
//   bool chroma_vertical_collocated() const;
//   const uint16_t* cclm_luma_source(const cu_node_t&, const cu_decision_t* best_luma, intra_block_geom_t* g);
// The last returns the luma block (stride 128) whose neighbourhood CCLM uses and its geometry: the CU's own, or
// for a 4-wide or 4-high luma block the parent's, assembled from its children's reconstructions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "search/intra/intra_bdpcm.h"
#include "search/intra/intra_chroma.h"
#include "search/intra/intra_mpm.h"

namespace lib_enc_vvc_common {

namespace intra_search_detail {

// Small CUs get only the BDPCM search.
inline bool bdpcm_search_on(const coding_params_t& k) {
    return k.bdpcm_intra && k.sps.sps_bdpcm_enabled_flag && k.sps.sps_transform_skip_enabled_flag;
}

inline cu_bits_node_t bits_node(const cu_node_t& n) {
    return {n.log2_w, n.log2_h, uint8_t(n.left_h != 0), uint8_t(n.above_w != 0), n.left_skip, n.above_skip,
            n.left_intra, n.above_intra};
}

inline uint64_t rd_cost(uint64_t lambda, uint64_t bits) { return (lambda * bits + 16384) >> 15; }

struct working_t {
    cu_decision_t* slots[3] = {nullptr, nullptr, nullptr};
    cu_decision_t* best = nullptr;
    cu_decision_t* best_luma = nullptr;
    uint64_t best_luma_bits = 0, best_luma_dist = 0, best_luma_cost = 0;
    cabac_ctx_set_t luma_ctx{};
    std::vector<uint8_t> completed;
    std::vector<uint64_t> chroma_bits, chroma_dist;
    uint8_t cclm_ok = 0;
    uint8_t dm_luma = 0;

    cu_decision_t* take_free() {
        for (cu_decision_t* d : slots)
            if (d && d != best && d != best_luma) return d;
        return nullptr;
    }
};

inline void reset_decision(cu_decision_t* d, uint64_t area, uint8_t flags) {
    d->bits = d->dist = 0;
    d->cost = d->bound = area;
    d->flags = flags;
    d->tu_root->clear_recursive();
}

// One component of the CU's transform unit under the decision's modes (CCLM aside): predicted, then transformed,
// quantised and reconstructed by the coder.
template <class Coder>
void predict_and_quantize(Coder& c, const intra_pred_setup_t& setup, const cu_node_t& node, const cu_decision_t& d,
                          int comp) {
    const int ch = comp > 0;
    tu_node_t* tu = d.tu_root;
    const intra_pred_request_t req{tu->pred[comp],
                                   intra_resolve_mode(d.luma_mode, d.chroma_mode, comp),
                                   comp,
                                   ch ? node.log2_w_c : node.log2_w,
                                   ch ? node.log2_h_c : node.log2_h,
                                   tu->log2_width[ch],
                                   tu->log2_height[ch],
                                   0,
                                   1};
    intra_predict_block(c.intra_kernels(), c.intra_refs(), setup, req, &c.stats());
    c.quantize_tu(tu, comp);
}

}  // namespace intra_search_detail

// One chroma mode on top of the best luma coding (or alone in the chroma tree); may make a new decision the best.
template <class Coder>
void intra_search_chroma_mode(Coder& c, cu_node_t* node, int tree_type, const cabac_ctx_set_t& start,
                              intra_search_detail::working_t& w, uint8_t mode) {
    using namespace intra_search_detail;
    const bool cclm_mode = mode >= intra_mode_cclm_lt && mode <= intra_mode_cclm_t;
    if (cclm_mode && (!w.cclm_ok || !c.cclm_state())) return;
    cabac_estimator_t& e = *c.estimator();
    const bool has_luma = tree_type != pass_chroma;
    e.ctx_set.load_states(has_luma ? w.luma_ctx : start);
    e.bits = 0;
    uint64_t bits = intra_chroma_mode_bits(e, mode, w.dm_luma, w.cclm_ok);
    uint64_t dist = 0;
    int reuse = -1;
    if (has_luma) {
        const std::vector<uint8_t>& list = c.full_rd_list();
        for (size_t i = 0; i < list.size() && i < w.completed.size(); ++i)
            if (w.completed[i] && list[i] == mode) {
                reuse = int(i);
                break;
            }
    }
    if (reuse >= 0) {
        bits += w.chroma_bits[size_t(reuse)];
        dist = w.chroma_dist[size_t(reuse)];
        if (w.best && rd_cost(node->chroma_lambda, bits) + w.best_luma_cost + (dist << 15) >= w.best->cost) return;
    }
    cu_decision_t* d = w.take_free();
    if (!d) return;
    reset_decision(d, area_bound(c.params().log2_ctu, node->log2_w, node->log2_h),
                   uint8_t(dec_coded | dec_intra | (w.cclm_ok ? dec_cclm : 0)));
    d->luma_mode = w.dm_luma;
    d->chroma_mode = mode;
    tu_node_t* tu = d->tu_root;
    const intra_pred_setup_t setup = c.intra_pred_setup();
    if (cclm_mode) {
        cclm_state_t& s = *c.cclm_state();
        intra_block_geom_t lg;
        const uint16_t* luma = c.cclm_luma_source(*node, w.best_luma, &lg);
        cclm_gather(c, s, lg, luma, c.chroma_vertical_collocated());
        cclm_downsample(s, node->w_c, node->h_c, c.chroma_vertical_collocated(), lg.y_ctu == 0);
        intra_ref_arrays_t& refs = c.intra_refs();
        const int bd = int(c.intra_view().bit_depth);
        for (int comp = 1; comp < 3; ++comp) {
            const cclm_model_t m = cclm_derive_model(s, refs.above_corner(comp) + 1, refs.left_corner(comp) + 1, mode,
                                                     node->w_c, node->h_c, bd);
            cclm_predict_block(s, m, tu->pred[comp], node->w_c, node->h_c, bd);
        }
    }
    for (int comp = 1; comp < 3; ++comp) {
        if (cclm_mode)
            c.quantize_tu(tu, comp);
        else
            predict_and_quantize(c, setup, *node, *d, comp);
        if (reuse < 0) dist += c.cu_distortion(*d, comp);
    }
    if (reuse < 0) {
        bits += tu_component_bits(e, c.cu_bits_params(), *tu, 1, tree_type, &c.stats());
        bits += tu_component_bits(e, c.cu_bits_params(), *tu, 2, tree_type, &c.stats());
    }
    d->bits = (w.best_luma ? w.best_luma_bits : 0) + bits;
    d->dist = (w.best_luma ? w.best_luma_dist : 0) + dist;
    d->cost = rd_cost(node->chroma_lambda, bits) + w.best_luma_cost + (dist << 15);
    if (w.best && d->cost >= w.best->cost) return;
    w.best = d;
    d->contexts = e.ctx_set;  // with its shift row: the coder codes on from this set
    if (w.best_luma) {
        const cu_decision_t& bl = *w.best_luma;
        for (int y = 0; y < node->h; ++y)
            std::copy_n(bl.recon[0] + y * int(intra_block_stride), node->w, d->recon[0] + y * int(intra_block_stride));
        if (bl.tu_root->coded_flags & 1) {
            const int n = int(bl.tu_root->coded_width[0]) * int(bl.tu_root->coded_height[0]);
            std::copy_n(bl.tu_root->coeffs[0], n, tu->coeffs[0]);
            tu->coded_flags |= 1;
        }
    }
}

// The full search: rough decision, full RD of the surviving luma modes, chroma stage, hand-over.
template <class Coder>
void intra_search_luma(Coder& c, cu_node_t* node, int tree_type, const cabac_ctx_set_t& start, uint64_t bound,
                       uint8_t skip_no_split) {
    using namespace intra_search_detail;
    const coding_params_t& s = c.params();
    const cu_bits_params_t& p = c.cu_bits_params();
    cabac_estimator_t& e = *c.estimator();
    const uint64_t area = area_bound(s.log2_ctu, node->log2_w, node->log2_h);
    working_t w;
    for (cu_decision_t*& d : w.slots) {
        d = c.acquire_cu_decision(node, 0);
        reset_decision(d, area, 0);
    }
    w.cclm_ok = cclm_allowed(c.cclm_permission(*node, tree_type));
    const bool has_chroma = !node->chroma_deferred && tree_type != pass_luma;
    uint8_t* mpm = c.mpm_buffer();
    std::vector<uint8_t>& list = c.full_rd_list();
    if (tree_type != pass_chroma) {
        build_mpm_list(c, mpm, *node);
        uint8_t inq[35];
        int inq_count = 0;
        if (s.get_inq_intra_cands) inq_count = c.collect_intra_candidates(inq, node, mpm[5], mpm[6]);
        const rmd_inputs_t in{&c.intra_kernels(),
                              &c.intra_refs(),
                              c.intra_pred_setup(),
                              &c.dist_kernels(),
                              node->src[0],
                              w.slots[0]->pred[0],
                              node->log2_w,
                              node->log2_h,
                              node->me_lambda,
                              mpm,
                              &start,
                              inq_count > 0 ? inq : nullptr,
                              inq_count,
                              &s,
                              &c.stats()};
        intra_rough_candidates(in, list);
    }
    e.ctx_set.load_states(start);
    e.bits = 0;
    w.best_luma_cost = tree_type == pass_chroma ? 0 : area;
    const bool dual_tree_intra_slice = p.slice_type == 0 && s.sps.sps_qtbtt_dual_tree_intra_flag;
    const bool chroma_stage =
        has_chroma && ((s.chroma_intra_mode_search && s.fixed_intra_mode < 0) || dual_tree_intra_slice);
    const bool early = s.fast_type_decision >= 3 && node->best;
    const bool inter_slice = p.slice_type != 0;
    const intra_pred_setup_t setup = c.intra_pred_setup();
    if (tree_type != pass_chroma) {
        w.completed.assign(list.size(), 0);
        w.chroma_bits.assign(list.size(), 0);
        w.chroma_dist.assign(list.size(), 0);
        for (size_t i = 0; i < list.size(); ++i) {
            cu_decision_t* d = w.take_free();
            if (!d) break;
            reset_decision(d, area, dec_coded | dec_intra);
            d->luma_mode = list[i];
            d->chroma_mode = intra_mode_dm;
            e.ctx_set.load_states(start);
            e.bits = 0;
            tu_node_t* tu = d->tu_root;
            uint64_t luma_dist = 0, chroma_dist = 0;
            bool abandoned = false;
            for (int comp = 0; comp < (has_chroma ? 3 : 1) && !abandoned; ++comp) {
                const int ch = comp > 0;
                predict_and_quantize(c, setup, *node, *d, comp);
                const uint64_t dd = c.cu_distortion(*d, comp);
                d->dist += dd;
                (ch ? chroma_dist : luma_dist) += dd;
                abandoned = bound < rd_cost(node->luma_lambda, d->bits) + (d->dist << 15);
            }
            if (abandoned) continue;
            uint64_t luma_bits = 0;
            if (inter_slice) luma_bits += skip_pred_mode_bits(e, p, bits_node(*node), d->flags, tree_type);
            // A quantisation group signals its delta once, in its first CU with a coded residual.
            if (s.pps.pps_cu_qp_delta_enabled_flag && tu->coded_flags && !node->qg_delta_coded)
                luma_bits += cu_qp_delta_bits(e, p, int(node->qp) - int(node->qp_pred));
            const uint8_t* mode_list = mpm + 5;
            intra_luma_mode_bits(e, p, node->w, node->h, d->luma_mode, mode_list, mpm, 0);
            luma_bits += take_bits(e);
            if (bound < rd_cost(node->luma_lambda, luma_bits) + (d->dist << 15)) {
                if (early) break;
                continue;
            }
            luma_bits += tu_component_bits(e, p, *tu, 0, tree_type, &c.stats());
            if (bound < rd_cost(node->luma_lambda, luma_bits) + (d->dist << 15)) {
                if (early) break;
                continue;
            }
            uint64_t chroma_bits = 0;
            cabac_ctx_set_t after_luma = e.ctx_set;
            if (has_chroma) {
                if (w.cclm_ok) d->flags |= dec_cclm;
                chroma_bits = intra_chroma_mode_bits(e, intra_mode_dm, d->luma_mode, w.cclm_ok);
                const uint64_t tu_bits = tu_component_bits(e, p, *tu, 1, tree_type, &c.stats()) +
                                         tu_component_bits(e, p, *tu, 2, tree_type, &c.stats());
                chroma_bits += tu_bits;
                w.chroma_bits[i] = tu_bits;
                w.chroma_dist[i] = chroma_dist;
            }
            d->bits = luma_bits + chroma_bits;
            const uint64_t luma_part = rd_cost(node->luma_lambda, luma_bits) + (luma_dist << 15);
            d->cost = luma_part + rd_cost(node->chroma_lambda, chroma_bits) + (chroma_dist << 15);
            if (!w.best || d->cost < w.best->cost) {
                w.best = d;
                d->contexts = e.ctx_set;  // with its shift row: the coder codes on from this set
                bound = std::min(bound, d->cost);
            }
            if (inter_slice && w.best && s.fast_type_decision >= 3) break;
            if (chroma_stage) {
                w.completed[i] = 1;
                if (luma_part < w.best_luma_cost) {
                    w.best_luma = d;
                    w.best_luma_bits = luma_bits;
                    w.best_luma_dist = luma_dist;
                    w.best_luma_cost = luma_part;
                    w.luma_ctx.load_states(after_luma);
                }
            }
        }
    }
    if (chroma_stage && (tree_type == pass_chroma || w.best_luma)) {
        w.dm_luma = tree_type == pass_chroma ? c.centre_luma_mode(*node) : w.best_luma->luma_mode;
        if (tree_type == pass_chroma) intra_search_chroma_mode(c, node, tree_type, start, w, intra_mode_dm);
        if (s.fixed_intra_mode < 0)
            for (uint8_t m : chroma_mode_list(w.dm_luma)) intra_search_chroma_mode(c, node, tree_type, start, w, m);
    }
    if (w.best) {
        if (!skip_no_split) c.add_no_split_cost(w.best, tree_type);
        if (!node->best || node->best->cost > w.best->cost) {
            if (node->best) c.release_cu_decision(node->best);
            node->best = w.best;
            if (tree_type != pass_chroma) {
                bool is_mpm = w.best->luma_mode == 0;
                if (!is_mpm) intra_mode_index_bits(w.best->luma_mode, mpm + 5, mpm, &is_mpm);
                std::copy_n(is_mpm ? mpm + 5 : mpm, 5, w.best->mpm);
            }
        }
    }
    for (cu_decision_t*& d : w.slots)
        if (d && d != node->best) c.release_cu_decision(d);
}

template <class Coder>
void intra_search_cu(Coder& c, cu_node_t* node, int tree_type, const cabac_ctx_set_t& start, uint64_t bound,
                     uint8_t skip_no_split) {
    if (tree_type != pass_chroma) c.stats().count_cu(*node, 0);
    prepare_intra_refs(c, intra_geom_of(*node, 0), intra_geom_of(*node, 1), tree_type, node->chroma_deferred);
    const int larger = tree_type == pass_chroma ? std::max(node->w_c, node->h_c) : std::max(node->w, node->h);
    if (intra_search_detail::bdpcm_search_on(c.params()) && larger <= (1 << c.cu_bits_params().log2_max_ts_size)) {
        intra_search_bdpcm(c, node, tree_type, start);
        return;
    }
    intra_search_luma(c, node, tree_type, start, bound, skip_no_split);
}

}  // namespace lib_enc_vvc_common
