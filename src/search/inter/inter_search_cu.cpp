#include "search/inter/inter_search_cu.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "search/inter/merge_search.h"
#include "search/inter/uni_bi_search.h"

namespace lib_enc_vvc_common {

bool skip_threshold_exit(const inter_picture_t& p, const cu_node_t& n, uint64_t merge_dist) {
    const int t = p.skip_mvd_shift;
    if (t <= 0) return false;
    const uint64_t chroma = p.chroma ? 2 * uint64_t(n.w_c) * n.h_c : 0;
    const uint64_t area = uint64_t(n.w) * n.h + chroma;
    return merge_dist < (((area << (t - 1)) * n.me_lambda + 16384) >> 15);
}

template <typename T>
bool hint_map_exit(const inter_host_i<T>& h, const cu_node_t& n) {
    const inter_picture_t& p = h.inter_picture();
    if (!p.fast_mvd_pruning) return false;
    const uint32_t threshold = h.root_hints_set() ? 0 : 2;
    if (n.made_by <= threshold) return false;
    const int w8 = std::max(1, n.w >> 3), h8 = std::max(1, n.h >> 3);
    int flagged = 0;
    for (int y = 0; y < h8; ++y)
        for (int x = 0; x < w8; ++x) flagged += h.hint_at((n.x >> 3) + x, (n.y >> 3) + y) == 1;
    const double open = 1.0 - double(flagged) / double(w8 * h8);
    return open < (p.keep_cu_maps ? 0.25 : 0.5);
}

namespace {

bool tree_coded(const tu_node_t* tu, int comp) { return tu && (tu->coded_flags >> comp) & 1; }

void copy_plane(uint16_t* dst, const uint16_t* src, int w, int h) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * cu_plane_stride, src + y * cu_plane_stride, size_t(w) * 2);
}

}  // namespace

template <typename T>
void inter_rd_check(inter_host_i<T>& h, cu_node_t& n, cu_decision_t* const slots[3], int s) {
    const inter_picture_t& p = h.inter_picture();
    inter_work_t& w = h.work();
    cabac_estimator_t& e = h.estimator();
    const cu_bits_params_t& bp = h.bits_params();
    cu_decision_t& d = *slots[s];
    const bool merge = (d.flags & dec_merge) != 0;
    e.ctx_set.load_states(d.contexts);
    e.bits = 0;
    if (merge && !(d.flags & dec_skip)) merge_header_bits(e, bp, h.bits_node(n), d.flags);
    if (!d.tu_root) {
        if (merge) d.contexts = e.ctx_set;
        return;
    }
    const cabac_ctx_set_t saved = e.ctx_set;
    const int comps = node_has_chroma(p, n) ? 3 : 1;
    uint64_t dist[2] = {0, 0};
    bool any = false;
    for (int c = 0; c < comps; ++c) {
        const int cw = c ? n.w_c : n.w, ch = c ? n.h_c : n.h;
        copy_plane(w.kept[c], d.pred[c], cw, ch);
        h.quantize_tu(d.tu_root, c);
        const bool coded = tree_coded(d.tu_root, c);
        any = any || coded;
        dist[c > 0] += coded ? h.distortion(d, c) : w.comp_dist[s][c];
    }
    uint64_t other = d.bits, chroma = 0;
    if (any) {
        e.ctx_set.load_states(saved);
        e.bits = 0;
        other += tu_tree_bits(e, bp, *d.tu_root, 0, pass_single, nullptr);
        for (int c = 1; c < comps; ++c) chroma += tu_tree_bits(e, bp, *d.tu_root, c, pass_single, nullptr);
        if (merge) {
            d.flags &= uint8_t(~dec_skip);
            other += merge_header_bits(e, bp, h.bits_node(n), d.flags);
            other -= std::min(other, w.skip_flag_bits);
        } else {
            other += cu_coded_flag_bits(e, true);
        }
        // Only the group's first CU with a coded residual signals the delta.
        if (p.cu_qp_delta && !n.qg_delta_coded) other += cu_qp_delta_bits(e, bp, int(n.qp) - int(n.qp_pred));
    }
    const uint64_t cost = ((chroma * n.chroma_lambda + 16384) >> 15) + ((other * n.luma_lambda + 16384) >> 15) +
                          ((dist[0] + dist[1]) << 15);
    if (cost >= d.cost) {
        for (int c = 0; c < comps; ++c)
            if (tree_coded(d.tu_root, c)) copy_plane(d.recon[c], w.kept[c], c ? n.w_c : n.w, c ? n.h_c : n.h);
        d.tu_root->clear_recursive();
        d.contexts = saved;
        if (merge) d.flags |= dec_skip;
        return;
    }
    d.dist = dist[0] + dist[1];
    d.cost = cost;
    d.bits = chroma + other;
    d.contexts = e.ctx_set;
}

template <typename T>
void inter_search_cu(inter_host_i<T>& h, cu_node_t& n, const cabac_ctx_set_t& snapshot) {
    const inter_picture_t& p = h.inter_picture();
    inter_work_t& w = h.work();
    h.count_inter_cu(n);
    cu_decision_t* slots[3] = {};
    for (cu_decision_t*& s : slots) {
        s = h.acquire(n);
        if (!s) {
            for (cu_decision_t*& r : slots) h.release(r);
            throw std::bad_alloc();
        }
        reset_inter_slot(*s, p.log2_ctu);
    }
    w.skip_flag_bits = 0;

    bool done = false;
    if (p.max_merge_cand > 0) {
        const cu_decision_t* m = merge_search(h, n, slots, snapshot);
        done = m && (skip_threshold_exit(p, n, m->dist) || hint_map_exit(h, n));
    }
    if (!done) {
        const cu_decision_t* uni[2] = {uni_pred_search(h, n, slots, snapshot, 0), nullptr};
        if (p.slice_type == 2) uni[1] = uni_pred_search(h, n, slots, snapshot, 1);
        if (p.slice_type == 2 && n.w + n.h >= 13 && uni[0] && uni[1]) {
            const int t = costliest_slot(slots);
            slots[t]->flags = dec_coded;
            bi_pred_search(h, n, slots, t, *uni[0], *uni[1], snapshot);
        }
    }

    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return slots[a]->cost < slots[b]->cost; });
    const int checks = std::clamp(p.rdo_cands, 1, 3);
    for (int i = 0; i < checks; ++i) {
        cu_decision_t* d = slots[order[i]];
        if (!(d->flags & dec_coded) || d->cost >= d->bound) continue;
        inter_rd_check(h, n, slots, order[i]);
        if (!n.best || d->cost < n.best->cost) {
            if (n.best && std::find(slots, slots + 3, n.best) == slots + 3) h.release(n.best);
            n.best = d;
        }
    }
    for (cu_decision_t*& s : slots)
        if (s != n.best) h.release(s);
}

template bool hint_map_exit<uint8_t>(const inter_host_i<uint8_t>&, const cu_node_t&);
template bool hint_map_exit<uint16_t>(const inter_host_i<uint16_t>&, const cu_node_t&);
template void inter_rd_check<uint8_t>(inter_host_i<uint8_t>&, cu_node_t&, cu_decision_t* const[3], int);
template void inter_rd_check<uint16_t>(inter_host_i<uint16_t>&, cu_node_t&, cu_decision_t* const[3], int);
template void inter_search_cu<uint8_t>(inter_host_i<uint8_t>&, cu_node_t&, const cabac_ctx_set_t&);
template void inter_search_cu<uint16_t>(inter_host_i<uint16_t>&, cu_node_t&, const cabac_ctx_set_t&);

}  // namespace lib_enc_vvc_common
