// Completion of a CTU: the chosen tree stored in the picture's CTU maps and reconstruction, and the tree rebuilt
// from the reference layer's stored decisions.
#include "ctu/ctu_completion.h"

#include <cstring>

#include "ctu/ctu_coder.h"
#include "ctu/ctu_map_store.h"

namespace lib_enc_vvc_common {

void ctu_completion_c::finish_ctu(int pass) {
    ctu_record_t& R = c_.picture_->ctus[c_.cur_ctu];
    ctu_map_store_c maps(*c_.params_, *c_.picture_, c_.stats_, c_.ctu_px, c_.ctu_py);
    cu_node_t* last = maps.store(R, c_.tree_.root(), pass);
    if (pass != pass_chroma && last) {
        c_.prev_qp[0] = uint8_t(last->qp_luma);
        c_.prev_qp[1] = last->qp_chroma;
    }
    if (!c_.picture_->copy_picture) c_.store_reconstruction(c_.tree_.root(), pass);
    if (c_.slice_is_inter() && last) {
        c_.hist_count = last->hist_count;
        std::memcpy(c_.hist, last->hist, sizeof(c_.hist));
    }
    c_.reset_subtree(c_.tree_.root());
    if (c_.slice_is_inter()) clear_hints_after_ctu();
}

void ctu_completion_c::clear_hints_after_ctu() {
    const coding_params_t& k = *c_.params_;
    const int kind = c_.picture_kind_column();
    const bool mtt = c_.max_mtt_of_slice() != 0;
    if ((mtt && k.fast_intra_pruning_on_pb_for_bt_tt) || pruning_on(k.fast_intra_pruning_on_pb_for_qt, kind))
        std::memset(c_.intra_hints.cells, 0, sizeof(c_.intra_hints.cells));
    if (mtt && k.fast_mvd_pruning_for_bt_tt) std::memset(c_.merge_hints.cells, 0, sizeof(c_.merge_hints.cells));
}

cu_node_t* ctu_completion_c::finalize_tree(cu_node_t* n, cu_node_t* prev, int pass) {
    c_.setup_node(n, prev, pass);
    const ctu_record_t* ref = c_.ref_layer_rec;
    const uint16_t e = ref ? ref->shape[pass == pass_chroma ? 1 : 0][n->unit_index] : 0;
    const int q = shape_qt_depth(e), m = shape_mtt_depth(e);
    const bool intra = ref && ref->mode[n->unit_index][0] == 1;
    const bool big_intra = intra && (n->w > 64 || n->h > 64);
    const bool inside = c_.node_inside(n);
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
        c_.fetch_split_neighbours(n, pass);
        n->split = split_none;
        if (c_.md_) {
            if (intra)
                c_.md_->recode_intra(c_, n, pass);
            else if (ref && (ref->mode[n->unit_index][1] & mode_merge))
                c_.md_->recode_merge(c_, n, pass);
            else
                c_.md_->recode_inter(c_, n, pass);
        }
        if (!intra && c_.slice_is_inter()) c_.update_hmvp(n);
        return n;
    }
    c_.estimator_set_node(n, pass);
    n->split = s;
    cu_node_t* last = prev;
    for (cu_node_t* c : n->children(s)) {
        if (c_.starts_outside(c)) {
            c->outside = 1;
            continue;
        }
        c->outside = 0;
        last = finalize_tree(c, last, pass);
    }
    return last;
}

}  // namespace lib_enc_vvc_common
