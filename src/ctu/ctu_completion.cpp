// Completion of a CTU: the chosen tree stored in the picture's CTU maps and reconstruction, and the tree rebuilt
// from the reference layer's stored decisions.
#include "ctu/ctu_completion.h"

#include <cstring>

#include "ctu/ctu_map_store.h"

namespace lib_enc_vvc_common {

void ctu_completion_c::finish_ctu(int pass) {
    ctu_context_c& x = v_.context;
    ctu_record_t& R = x.picture()->ctus[x.ctu_address()];
    ctu_map_store_c maps(x.params(), *x.picture(), x.stats(), x.ctu_x(), x.ctu_y());
    cu_node_t* last = maps.store(R, x.root(), pass);
    if (pass != pass_chroma && last) {
        v_.prev_qp[0] = uint8_t(last->qp_luma);
        v_.prev_qp[1] = last->qp_chroma;
    }
    if (!x.picture()->copy_picture) v_.steps.store_reconstruction(x.root(), pass);
    if (x.slice_is_inter() && last) {
        v_.hist_count = last->hist_count;
        std::memcpy(v_.hist, last->hist, sizeof(v_.hist));
    }
    v_.steps.reset_subtree(x.root());
    if (x.slice_is_inter()) clear_hints_after_ctu();
}

void ctu_completion_c::clear_hints_after_ctu() {
    const coding_params_t& k = v_.context.params();
    const int kind = v_.context.picture_kind_column();
    const bool mtt = v_.steps.max_mtt_of_slice() != 0;
    hint_map_t& intra = v_.context.intra_hint_map();
    if ((mtt && k.fast_intra_pruning_on_pb_for_bt_tt) || pruning_on(k.fast_intra_pruning_on_pb_for_qt, kind))
        std::memset(intra.cells, 0, sizeof(intra.cells));
    if (mtt && k.fast_mvd_pruning_for_bt_tt) std::memset(v_.merge_hints.cells, 0, sizeof(v_.merge_hints.cells));
}

cu_node_t* ctu_completion_c::finalize_tree(cu_node_t* n, cu_node_t* prev, int pass) {
    v_.steps.setup_node(n, prev, pass);
    const ctu_record_t* ref = v_.context.ref_layer_record();
    const uint16_t e = ref ? ref->shape[pass == pass_chroma ? 1 : 0][n->unit_index] : 0;
    const int q = shape_qt_depth(e), m = shape_mtt_depth(e);
    const bool intra = ref && ref->mode[n->unit_index][0] == 1;
    const bool big_intra = intra && (n->w > 64 || n->h > 64);
    const bool inside = v_.steps.node_inside(n);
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
        v_.steps.fetch_split_neighbours(n, pass);
        n->split = split_none;
        if (v_.decision) {
            if (intra)
                v_.decision->recode_intra(v_.context, n, pass);
            else if (ref && (ref->mode[n->unit_index][1] & mode_merge))
                v_.decision->recode_merge(v_.context, n, pass);
            else
                v_.decision->recode_inter(v_.context, n, pass);
        }
        if (!intra && v_.context.slice_is_inter()) v_.steps.update_hmvp(n);
        return n;
    }
    v_.steps.estimator_set_node(n, pass);
    n->split = s;
    cu_node_t* last = prev;
    for (cu_node_t* c : n->children(s)) {
        if (v_.steps.starts_outside(c)) {
            c->outside = 1;
            continue;
        }
        c->outside = 0;
        last = finalize_tree(c, last, pass);
    }
    return last;
}

}  // namespace lib_enc_vvc_common
