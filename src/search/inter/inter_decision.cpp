/*
 * Connects the inter search to the CTU coder by implementing both the mode decision interface and
 * the host interface the search calls back into. init allocates the buffers and wires the kernels,
 * and must succeed before begin_picture, which turns a picture's setup into the records that the
 * search, motion compensation and motion prediction read. For each node, inter_decide or a recode
 * method calls prepare and passes this object to a free function, which reaches candidate lists,
 * motion search and statistics through the host methods. Motion compensation and prediction keep
 * pointers into setup_, so it must stay unchanged while a picture is coded.
 */
#include "search/inter/inter_decision.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "search/inter/amvp.h"
#include "search/inter/inter_recode.h"
#include "search/inter/inter_search_cu.h"
#include "search/inter/merge_list.h"

namespace lib_enc_vvc_common {

template <typename Sample>
inter_decision_c<Sample>::inter_decision_c(const CExtAllocator& a, ctu_context_c& coder)
    : alloc_(a), c_(coder), intra_(coder), leaves_(coder) {}

// Sizes match those requested in init. sizeof does not evaluate its operand, so pointers left null
// by a failed init are not dereferenced here.
template <typename Sample>
inter_decision_c<Sample>::~inter_decision_c() {
    alloc_.free_zeroed(mc_buffers_, sizeof(*mc_buffers_));
    alloc_.free_zeroed(dmvr_buffers_, sizeof(*dmvr_buffers_));
    alloc_.free_zeroed(work_, sizeof(*work_));
    if (me_memo_) kr_delete(alloc_, me_memo_);
}

// Returns at the first failed allocation without undoing the earlier ones; they stay in the
// members and the destructor frees them.
template <typename Sample>
int inter_decision_c<Sample>::init() {
    const coding_params_t& p = c_.params();
    mc_buffers_ = static_cast<mc_buffers_t<Sample>*>(alloc_.alloc_zeroed(sizeof(mc_buffers_t<Sample>)));
    dmvr_buffers_ = static_cast<dmvr_buffers_t<Sample>*>(alloc_.alloc_zeroed(sizeof(dmvr_buffers_t<Sample>)));
    work_ = static_cast<inter_work_t*>(alloc_.alloc_zeroed(sizeof(inter_work_t)));
    if (!mc_buffers_ || !dmvr_buffers_ || !work_) return 4;
    // The table is filled before mc_, ms_ and dmvr_ receive its address. The last argument is the
    // depth above 8 bits, so 2 for 10-bit luma.
    interp_kernels_init(&interp_, &p.cpu_features, p.bit_depth_luma - 8);
    mc_.bind(mc_layer_of(p), &interp_, mc_buffers_);
    if (!ms_.init(p, &interp_, alloc_)) return 4;
    ms_.set_cost_floor(true);  // mv_cost_fn: rate x lambda on top of distortion << 15
    // Only multi-type splits reach a block twice.
    if (p.mtt_depth != 0) {
        me_memo_ = kr_new<me_memo_c>(alloc_, alloc_);
        // The memo is sized at a quarter of the CTU's samples: 4096 for a CTU size of 128, 1024
        // for 64.
        if (!me_memo_ || !me_memo_->init(uint32_t(p.ctu_size * p.ctu_size / 4))) return 4;
    }
    dmvr_.mc = &mc_;
    dmvr_.interp = &interp_;
    dmvr_.dist = &c_.dist_kernels();
    dmvr_.buffers = dmvr_buffers_;
    dmvr_.distortion = dmvr_distortion;
    // The callback is a static function, so the object travels as the context pointer. This ties
    // dmvr_ to the address of this object, which cannot be copied.
    dmvr_.distortion_ctx = this;
    return 0;
}

template <typename Sample>
uint64_t inter_decision_c<Sample>::dmvr_distortion(void* ctx, const cu_decision_t& d, int comp) {
    return static_cast<inter_decision_c*>(ctx)->c_.cu_distortion(d, comp);
}

template <typename Sample>
void inter_decision_c<Sample>::begin_picture(const inter_picture_setup_t& s) {
    setup_ = s;
    const coding_params_t& p = c_.params();
    const sps_t& sps = p.sps;
    const coder_picture_t& cp = *c_.picture();
    pic_ = {};
    pic_.slice_type = cp.slice_type;
    pic_.poc = s.poc;
    for (int l = 0; l < 2; ++l) {
        // Intra slices have no references and list 1 exists only in B slices (type 2). A P slice
        // with active counts 3 and 1 therefore gets 3 and 0.
        pic_.num_ref[l] = cp.slice_type == 0 || (l == 1 && cp.slice_type != 2)
                              ? 0
                              : std::min<int32_t>(int32_t(cp.num_ref_idx_active[l]), ref_list_size);
        for (int r = 0; r < ref_list_size; ++r) {
            pic_.ref_poc[l][r] = s.ref_poc[l][r];
            pic_.ref_long_term[l][r] = s.ref_long_term[l][r];
            pic_.ref_scaled[l][r] = s.scaled[l][r];
            // A scaled reference with the picture's own POC is the same picture in another layer,
            // so the motion search leaves it out.
            pic_.ref_no_search[l][r] = uint8_t(s.scaled[l][r] && s.refs[l][r].poc == s.poc);
        }
    }
    pic_.dmvr = uint8_t(sps.sps_dmvr_enabled_flag && !s.dmvr_disabled);
    pic_.amvr = uint8_t(sps.sps_amvr_enabled_flag ? 1 : 0);
    pic_.max_merge_cand = 6 - int32_t(sps.sps_six_minus_max_num_merge_cand);
    pic_.fast_merge = uint8_t(p.fast_merge ? 1 : 0);
    pic_.skip_mvd_shift = p.fast_skip_mvd_shift_threshold;
    pic_.fast_mvd_pruning = uint8_t(p.fast_mvd_pruning_for_bt_tt ? 1 : 0);
    // The upper bound matches the three slots of comp_dist and kept in inter_work_t; a setting of
    // 0 still gives one candidate.
    pic_.rdo_cands = std::clamp(p.inter_rdo_cand, 1, 3);
    pic_.keep_cu_maps = s.keep_cu_maps;
    pic_.cu_qp_delta = uint8_t(p.pps.pps_cu_qp_delta_enabled_flag ? 1 : 0);
    pic_.chroma = uint8_t(sps.sps_chroma_format_idc != 0);
    pic_.log2_ctu = p.log2_ctu;

    // Cleared first because only active entries are set below; a shorter list would otherwise keep
    // references of the previous picture.
    mc_.clear_references();
    mvp_ = {};
    mvp_layer_fields(p, mvp_);
    mvp_.slice_type = cp.slice_type;
    mvp_.poc = s.poc;
    for (int l = 0; l < 2; ++l) {
        mvp_.num_ref[l] = pic_.num_ref[l];
        for (int r = 0; r < pic_.num_ref[l]; ++r) {
            mc_reference_t ref;
            // The address is taken in setup_ and not in `s`, so it stays valid after the caller's
            // setup object is gone.
            ref.picture = &setup_.refs[l][r];
            ref.scaling = s.scaling[l][r];
            ref.scaled = s.scaled[l][r];
            mc_.set_reference(l, r, ref);
            mvp_.ref_poc[l][r] = s.ref_poc[l][r];
            mvp_.ref_long_term[l][r] = s.ref_long_term[l][r];
            mvp_.refs[l][r] = &setup_.refs[l][r];
        }
        mvp_.motion[l] = s.motion[l];
    }
    mvp_.tmvp = s.tmvp;
    mvp_.col_from_l0 = s.col_from_l0;
    mvp_.col_ref_idx = s.col_ref_idx;
    mvp_.ctus = cp.ctus;
    mvp_ctx_.pic = &mvp_;

    intra_.prepare_node(nullptr, pass_single);
    bits_ = intra_.cu_bits_params();
    me_picture_t mp;
    mp.slice_type = cp.slice_type;
    mp.keep_cu_maps = s.keep_cu_maps;
    for (int l = 0; l < 2; ++l) mp.mean_removed[l] = s.mean_removed[l];
    ms_.set_subpel_level(mp);
}

template <typename Sample>
cu_bits_node_t inter_decision_c<Sample>::bits_node(const cu_node_t& n) const {
    return intra_search_detail::bits_node(n);
}

template <typename Sample>
void inter_decision_c<Sample>::build_merge_list(const cu_node_t& n, merge_list_t& out) {
    // Fetched again on each call, since the coder moves from CTU to CTU while mvp_ctx_ persists
    // for the picture.
    mvp_ctx_.ctu = mvp_ctu_of(c_, &leaves_);
    // The namespace is spelled out because the method of the same name hides the free function.
    lib_enc_vvc_common::build_merge_list(mvp_ctx_, mvp_block_of(n), out);
}

template <typename Sample>
void inter_decision_c<Sample>::build_amvp_list(const cu_node_t& n, int list, int ref, amvp_table_t& t) {
    mvp_ctx_.ctu = mvp_ctu_of(c_, &leaves_);
    lib_enc_vvc_common::build_amvp_list(mvp_ctx_, mvp_block_of(n), list, ref, t);
}

// Gathers start positions for one reference, then either reuses a remembered result or runs the
// motion search. prepare must have run for this node, since it sets the block in ms_.
template <typename Sample>
void inter_decision_c<Sample>::search_reference(const cu_node_t& n, int list, int ref, const amvp_table_t& t,
                                                const mv_cost_fn& cost, bool integer_only, me_result_t& out) {
    const coding_params_t& p = c_.params();
    const ref_picture_t& rp = setup_.refs[list][ref];
    // Must precede the memo key, which records the SAD kernel in use: the two lists can differ
    // when only one measures with the mean removed.
    ms_.select_sad_table(list);
    const int32_t* w = ms_.mv_window();
    start_inputs_t in;
    in.window = {w[0], w[1], w[2], w[3]};
    in.margin = start_margin(p.motion_search_pattern);
    in.block = {int32_t(n.pic_x), int32_t(n.pic_y), n.w, n.h};
    in.amvp = &t.at(imv_quarter, list, ref);
    // The `pa` motion is withheld for scaled references, so they start from the other candidates
    // alone.
    in.pa = setup_.scaled[list][ref] ? nullptr : setup_.pa;
    in.list = list, in.ref = ref;
    in.neighbours = uint8_t(p.get_inq_mv_cands ? 1 : 0);
    start_cand_list_t starts;
    collect_start_candidates(starts, in);
    mv_window_check_t check;
    check.window = in.window;
    check.pic_width = p.coding_width, check.pic_height = p.coding_height;
    check.ctu_size = p.ctu_size;
    check.ref = &rp;
    check.scaling = setup_.scaled[list][ref] ? &setup_.scaling[list][ref] : nullptr;
    const Sample* source = nullptr;
    if constexpr (sizeof(Sample) == 1)
        source = n.src8;
    else
        source = n.src[0];
    // These adapters capture local objects by reference and are valid only during the search call
    // below.
    const auto cost_fn = [&](uint64_t dist, const me_vector_t& mv, imv_mode_t m, enc_mv_t& coded, imv_mode_t& mode) {
        return cost(dist, mv, m, coded, mode);
    };
    const auto window_fn = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, const me_vector_t& mv, int32_t margin) {
        return check(x0, y0, x1, y1, mv, margin);
    };
    me_memo_key_t key;
    if (me_memo_) {
        // Remembered results hold for one CTU; a changed serial empties the memo before the first
        // lookup.
        if (me_memo_serial_ != c_.ctu_serial()) {
            me_memo_->reset();
            me_memo_serial_ = c_.ctu_serial();
        }
        // Only starts.count start slots are written below, so clearing the whole key gives the
        // unused slots and any padding a fixed value.
        std::memset(&key, 0, sizeof(key));
        key.source = source;
        key.ref_plane = rp.planes[0];
        key.sad = reinterpret_cast<const void*>(ms_.sad_kernel());
        // The key has to hold whatever can change the search result: lambda, MVD costs,
        // predictors, start positions and search level. A new input to the search must be added
        // here too, or a lookup could return a result found under other conditions.
        key.lambda = cost.lambda;
        key.x = in.block.x, key.y = in.block.y;
        key.log2_w = uint8_t(n.log2_w), key.log2_h = uint8_t(n.log2_h);
        key.list = uint8_t(list), key.ref = uint8_t(ref);
        key.integer_only = uint8_t(integer_only ? 1 : 0);
        key.amvr = cost.ctx.amvr;
        key.built = t.built[list][ref];
        key.has_zero = starts.has_zero;
        key.level = ms_.subpel_level();
        key.start_count = starts.count;
        std::copy_n(starts.cand, starts.count, key.starts);
        key.mvd = *cost.ctx.table;
        for (int m = 0; m < imv_modes; ++m) key.amvp[m] = t.at(m, list, ref);
        // A hit skips the search entirely and hands out a copy of the earlier result.
        if (const me_result_t* r = me_memo_->find(key)) {
            out = *r;
            return;
        }
    }
    ms_.search(out, source, static_cast<const Sample*>(rp.planes[0]), starts.count, starts.cand, cost_fn, window_fn,
               integer_only);
    if (me_memo_) me_memo_->insert(key, out);
}

template <typename Sample>
void inter_decision_c<Sample>::quantize_tu(tu_node_t* tu, int comp) {
    lib_enc_vvc_common::quantize_tu(intra_, tu, comp, true);
}

template <typename Sample>
uint8_t inter_decision_c<Sample>::hint_at(int x8, int y8) const {
    const hint_map_t& m = c_.merge_hint_map();
    // Positions past the map read as not flagged. Negative coordinates are not checked, so callers
    // must pass zero or more. With 16 units per row, (3, 2) reads cell 35.
    if (x8 >= m.per_row || y8 >= m.per_row) return 0;
    return m.cells[y8 * m.per_row + x8];
}

template <typename Sample>
stored_decision_t inter_decision_c<Sample>::stored_decision(const cu_node_t& n) const {
    stored_decision_t s{};
    const ctu_record_t* r = c_.ref_layer_record();
    // Without a record the zeroed result reads as neither inter nor merge, with a picture size of
    // 0 x 0.
    if (!r) return s;
    const int u = n.unit_index;
    // Each array of the record may be absent, and its field then stays zero. In the mode array a
    // first byte other than 1 counts as inter, and the merge flag is a bit of the second.
    if (r->mode) {
        s.inter = uint8_t(r->mode[u][0] != 1);
        s.merge = uint8_t(r->mode[u][1] & mode_merge ? 1 : 0);
    }
    if (r->merge_idx) s.merge_idx = r->merge_idx[u];
    if (r->luma_mode) s.luma_mode = r->luma_mode[u];
    if (r->chroma_mode) s.chroma_mode = r->chroma_mode[u];
    s.width = setup_.ref_layer_width;
    s.height = setup_.ref_layer_height;
    // Motion and size come from the picture setup, not from the CTU record, so they are only as
    // current as the last begin_picture.
    for (int l = 0; l < 2; ++l) s.motion[l] = setup_.ref_layer_motion[l];
    return s;
}

// Points both the intra helper and the motion search at the node; the entry points below call it
// before any coding or search.
template <typename Sample>
void inter_decision_c<Sample>::prepare(cu_node_t* node) {
    intra_.prepare_node(node, pass_single);
    ms_.set_block(int32_t(node->pic_x), int32_t(node->pic_y), node->log2_w, node->log2_h);
}

template <typename Sample>
void inter_decision_c<Sample>::inter_decide(ctu_context_c&, cu_node_t* node, int pass) {
    if (pass != pass_single || pic_.slice_type == 0) return;
    prepare(node);
    // A copy by value, because trial coding during the search can change the live contexts.
    const cabac_ctx_set_t snapshot = c_.estimator()->ctx_set;
    inter_search_cu(*this, *node, snapshot);
    // The node carries on from the contexts of its best decision, or from where it started.
    if (!node->best) c_.estimator()->ctx_set = snapshot;
}

// Takes no context snapshot, unlike inter_decide: the contexts stay as code_cu_merge_from_decision
// leaves them.
template <typename Sample>
void inter_decision_c<Sample>::recode_merge(ctu_context_c&, cu_node_t* node, int pass) {
    if (pass != pass_single || pic_.slice_type == 0) return;
    prepare(node);
    code_cu_merge_from_decision(*this, *node);
}

template <typename Sample>
void inter_decision_c<Sample>::recode_inter(ctu_context_c&, cu_node_t* node, int pass) {
    if (pass != pass_single || pic_.slice_type == 0) return;
    prepare(node);
    code_cu_inter_from_decision(*this, *node);
}

// The header declares both instantiations extern, so the member definitions are compiled here for
// 8-bit and 16-bit samples.
template class inter_decision_c<uint8_t>;
template class inter_decision_c<uint16_t>;

}  // namespace lib_enc_vvc_common
