#include "search/inter/mvp_ctu_adapter.h"

#include <algorithm>

namespace lib_enc_vvc_common {

bool ctu_leaf_source_c::inter_leaf(int32_t x, int32_t y, merge_cand_t& out) const {
    const int32_t mask = coder_->params().ctu_size - 1;
    const cu_node_t* leaf = coder_->find_cu(coder_->root(), x & mask, y & mask, false);
    const cu_decision_t* d = leaf ? leaf->best : nullptr;
    if (!d || (d->flags & dec_intra)) return false;
    for (int k = 0; k < 2; ++k) out.l[k] = lm_make(d->mv[k], d->ref_idx[k]);
    out.alt_hpel = d->amvr_idx == imv_half ? 1 : 0;
    return true;
}

void mvp_layer_fields(const coding_params_t& p, mvp_picture_t& pic) {
    const sps_t& s = p.sps;
    pic.width = int32_t(p.pps.pps_pic_width_in_luma_samples);
    pic.height = int32_t(p.pps.pps_pic_height_in_luma_samples);
    pic.log2_ctu = p.log2_ctu;
    pic.width_ctus = int32_t(p.width_in_ctus);
    pic.ctu_count = int32_t(p.ctu_count);
    pic.log2_min_cb = p.log2_min_cb;
    pic.units_per_row = p.ctu_in_min_cbs;
    pic.log2_mer = int32_t(s.sps_log2_parallel_merge_level_minus2) + 2;
    pic.wavefront = s.sps_entropy_coding_sync_enabled_flag ? 1 : 0;
    pic.max_merge_cand = 6 - int32_t(s.sps_six_minus_max_num_merge_cand);
    pic.amvr = s.sps_amvr_enabled_flag ? 1 : 0;
}

mvp_ctu_t mvp_ctu_of(const ctu_context_c& coder, const mvp_leaf_source_i* leaves) {
    const coding_params_t& p = coder.params();
    const tile_rect_t& t = p.tiles[coder.tile_index()];
    mvp_ctu_t c;
    c.address = coder.ctu_address();
    c.x = coder.ctu_x();
    c.y = coder.ctu_y();
    c.tile_x0 = int32_t(t.x0);
    c.tile_y0 = int32_t(t.y0);
    // The coded picture's edge, which may lie past the source picture's.
    c.tile_x1 = int32_t(std::min<int64_t>(p.pps.pps_pic_width_in_luma_samples, int64_t(t.x0) + t.width * p.ctu_size));
    c.tile_y1 = int32_t(std::min<int64_t>(p.pps.pps_pic_height_in_luma_samples, int64_t(t.y0) + t.height * p.ctu_size));
    c.leaves = leaves;
    return c;
}

mvp_block_t mvp_block_of(const cu_node_t& n) {
    return {int32_t(n.pic_x), int32_t(n.pic_y), n.w, n.h, n.hist_count, n.hist};
}

}  // namespace lib_enc_vvc_common
