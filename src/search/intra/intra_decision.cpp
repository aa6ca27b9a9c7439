#include "search/intra/intra_decision.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "quant/dep_quant.h"
#include "quant/quant_rdo.h"
#include "search/intra/intra_recode.h"

namespace lib_enc_vvc_common {

namespace {

// The RDO quantiser reads its sign-hiding switch at every block through the pointer it is built with; the switch
// follows the picture being coded.
struct rdoq_holder_t {
    int32_t settings[3];  // sign hiding, rdo quantisation, dependent quantisation
    quant_rdo_wrapper_c* wrapper;
};

void* make_rdoq(const CExtAllocator& a, const coding_params_t& p) {
    auto* h = static_cast<rdoq_holder_t*>(a.alloc(sizeof(rdoq_holder_t)));
    if (!h) return nullptr;
    *h = {{0, 1, 0}, nullptr};
    h->wrapper = create_quant_rdo_wrapper(a, &p.cpu_features, h->settings);
    if (!h->wrapper) {
        a.free(h);
        return nullptr;
    }
    return h;
}
void free_rdoq(const CExtAllocator& a, void* q) {
    auto* h = static_cast<rdoq_holder_t*>(q);
    kr_delete(a, h->wrapper);
    a.free(h);
}
void* make_dq(const CExtAllocator& a, const coding_params_t&) { return create_dep_quant_wrapper(a); }
void free_dq(const CExtAllocator& a, void* q) { kr_delete(a, static_cast<dep_quant_wrapper_c*>(q)); }
void* make_cclm(const CExtAllocator& a, ctu_context_c&) {
    void* p = a.alloc(sizeof(cclm_state_t));
    if (p) std::memset(p, 0, sizeof(cclm_state_t));
    return p;
}
void free_cclm(const CExtAllocator& a, void* p) { a.free(p); }

}  // namespace

ctu_subobject_makers_t intra_subobject_makers() {
    ctu_subobject_makers_t m;
    m.make_rdoq = make_rdoq;
    m.free_rdoq = free_rdoq;
    m.make_dq = make_dq;
    m.free_dq = free_dq;
    m.make_cclm = make_cclm;
    m.free_cclm = free_cclm;
    return m;
}

int ancestor_split_at_depth(const cu_node_t& node, int depth) {
    for (const cu_node_t* a = node.parent; a; a = a->parent)
        if (a->depth() == depth) return int(a->split);
    return 0;
}

template <typename Sample>
intra_decision_c<Sample>::intra_decision_c(ctu_context_c& coder) : c_(coder) {
    intra_kernels_init(&kernels_, &coder.params().cpu_features);
}

template <typename Sample>
void intra_decision_c<Sample>::refresh_picture_state() {
    const coding_params_t& p = c_.params();
    const sps_t& sps = p.sps;
    const coder_picture_t& pic = *c_.picture();
    const int sx = c_.chroma_shift_x(), sy = c_.chroma_shift_y();
    const tile_rect_t& t = p.tiles[c_.tile_index()];
    const int ctu = p.ctu_size;
    view_.bit_depth = 8 + sps.sps_bitdepth_minus8;
    view_.wavefront = uint8_t(sps.sps_entropy_coding_sync_enabled_flag ? 1 : 0);
    const int right = std::min(int(t.x0) + int(t.width) * ctu, p.coding_width);
    const int bottom = std::min(int(t.y0) + int(t.height) * ctu, p.coding_height);
    for (int cls = 0; cls < 2; ++cls) {
        view_.ctu_width[cls] = ctu >> (cls ? sx : 0);
        view_.ctu_height[cls] = ctu >> (cls ? sy : 0);
        view_.tile_right[cls] = right >> (cls ? sx : 0);
        view_.tile_bottom[cls] = bottom >> (cls ? sy : 0);
        view_.picture_height[cls] = p.coding_height >> (cls ? sy : 0);
    }
    for (int comp = 0; comp < 3; ++comp) {
        view_.recon[comp] = static_cast<const Sample*>(c_.recon_plane(comp));
        view_.recon_stride[comp] = ptrdiff_t(c_.recon_stride(comp ? 1 : 0));
    }

    const int log2_ts = int(sps.sps_log2_transform_skip_max_size_minus2) + 2;
    // With a fixed mode the rough decision leaves the list alone: it holds that mode for the coder's life.
    if (p.fixed_intra_mode >= 0 && (list_.size() != 1 || list_[0] != uint8_t(p.fixed_intra_mode)))
        list_.assign(1, uint8_t(p.fixed_intra_mode));

    bits_.slice_type = pic.slice_type;
    bits_.amvr_enabled = uint8_t(sps.sps_amvr_enabled_flag ? 1 : 0);
    bits_.max_num_merge_cand = uint8_t(6 - sps.sps_six_minus_max_num_merge_cand);
    bits_.bit_depth = uint8_t(view_.bit_depth);
    bits_.sign_data_hiding = uint8_t(pic.sh_sign_data_hiding_used_flag && !c_.tu_context().qp_inputs.dep_quant);
    bits_.dep_quant = c_.tu_context().qp_inputs.dep_quant;
    bits_.bdpcm_enabled = uint8_t(sps.sps_bdpcm_enabled_flag ? 1 : 0);
    bits_.log2_max_ts_size = uint8_t(log2_ts);

    tu_.qp_inputs = c_.tu_context().qp_inputs;
    tu_.sign_data_hiding = pic.sh_sign_data_hiding_used_flag && !tu_.qp_inputs.dep_quant;
    tu_.bdpcm_intra = intra_search_detail::bdpcm_search_on(p);
    tu_.log2_max_ts_minus2 = int32_t(sps.sps_log2_transform_skip_max_size_minus2);
    tu_.caches = c_.tu_context().caches;
    tu_.xform = c_.xform_kernels();
    tu_.quant = c_.quant_kernels();
}

template <typename Sample>
void intra_decision_c<Sample>::intra_decide(ctu_context_c& coder, cu_node_t* node, int pass, uint64_t bound) {
    (void)coder;
    // The search predicts a CU in one block: CUs wider or higher than the largest transform are left to their
    // splits, as are chroma blocks narrower than the prediction kernels take.
    const int max_tb = c_.params().sps.sps_max_luma_transform_size_64_flag ? 64 : 32;
    if (node->w > max_tb || node->h > max_tb) return;
    const bool has_chroma = pass == pass_chroma || (pass == pass_single && !node->chroma_deferred);
    if (has_chroma && (node->w_c < 4 || node->h_c < 4)) return;
    node_ = node;
    pass_ = pass;
    refresh_picture_state();
    const cabac_ctx_set_t start = c_.estimator()->ctx_set;
    // From the leaf evaluation the coder adds the no-split syntax itself.
    intra_search_cu(*this, node, pass, start, bound, uint8_t(node->intra_done ? 1 : 0));
    node_ = nullptr;
}

template <typename Sample>
void intra_decision_c<Sample>::recode_intra(ctu_context_c&, cu_node_t* node, int pass) {
    node_ = node;
    pass_ = pass;
    refresh_picture_state();
    intra_recode_cu(*this, node, pass);
    node_ = nullptr;
}

template <typename Sample>
int intra_decision_c<Sample>::copy_recon_run(uint16_t* dst, int stride, int x, int y, int count, int comp, int across,
                                             bool down) const {
    if (comp || pass_ != pass_chroma) return c_.copy_recon_run(dst, stride, x, y, count, comp, across, down);
    const int at = down ? y : x;
    const int inside = down ? c_.params().coding_height - c_.ctu_y() : c_.params().coding_width - c_.ctu_x();
    int n = std::max(0, std::min({count, c_.params().ctu_size - at, inside - at}));
    // Runs end where the chroma tree has not reconstructed its own neighbour yet.
    const int sx = c_.chroma_shift_x(), sy = c_.chroma_shift_y(), s = down ? sy : sx;
    if (n > 0) {
        const int cx = (down ? x + across - 1 : x) >> sx, cy = (down ? y : y + across - 1) >> sy;
        n = std::min(n, c_.copy_recon_run(nullptr, 0, cx, cy, (n + (1 << s) - 1) >> s, 1, 1, down) << s);
    }
    if (dst) {
        const int rows = down ? n : across, len = down ? across : n;
        for (int r = 0; r < rows; ++r) {
            const Sample* p = view_.recon[0] + ptrdiff_t(c_.ctu_y() + y + r) * view_.recon_stride[0] + c_.ctu_x() + x;
            for (int i = 0; i < len; ++i) dst[r * stride + i] = uint16_t(p[i]);
        }
    }
    return n;
}

template <typename Sample>
bool intra_decision_c<Sample>::above_in_tile(const intra_block_geom_t& g, int comp) const {
    const tile_rect_t& t = c_.params().tiles[c_.tile_index()];
    return g.y_pic > int(comp ? t.y0 >> c_.chroma_shift_y() : t.y0);
}

template <typename Sample>
bool intra_decision_c<Sample>::left_in_tile(const intra_block_geom_t& g, int comp) const {
    const tile_rect_t& t = c_.params().tiles[c_.tile_index()];
    return g.x_pic > int(comp ? t.x0 >> c_.chroma_shift_x() : t.x0);
}

template <typename Sample>
int intra_decision_c<Sample>::neighbour_luma_mode(const cu_node_t& node, int x, int y) const {
    const coding_params_t& p = c_.params();
    if (x < 0) {
        const ctu_record_t* r = node.left_rec;
        if (!r || !r->mode || !r->luma_mode) return -1;
        const int u = (y >> p.log2_min_cb) * p.ctu_in_min_cbs + p.ctu_in_min_cbs - 1;
        return r->mode[u][0] == 1 ? int(r->luma_mode[u]) : -1;
    }
    const cu_node_t* leaf = c_.find_cu(c_.root(), x, y, false);
    if (!leaf || !leaf->best || !(leaf->best->flags & dec_intra)) return -1;
    return leaf->best->luma_mode;
}

template <typename Sample>
cu_decision_t* intra_decision_c<Sample>::acquire_cu_decision(cu_node_t* n, int first_slot) {
    cu_decision_t* d = c_.acquire_cu_decision(n, first_slot);
    if (!d) throw std::bad_alloc();
    return d;
}

template <typename Sample>
int intra_decision_c<Sample>::centre_map_index(const cu_node_t& n) const {
    const coding_params_t& p = c_.params();
    return ((n.y + n.h / 2) >> p.log2_min_cb) * p.ctu_in_min_cbs + ((n.x + n.w / 2) >> p.log2_min_cb);
}

template <typename Sample>
cclm_permission_t intra_decision_c<Sample>::cclm_permission(const cu_node_t& n, int tree_type) const {
    const coding_params_t& p = c_.params();
    cclm_permission_t r{};
    r.sps_cclm = uint8_t(p.sps.sps_cclm_enabled_flag ? 1 : 0);
    r.intra_slice = uint8_t(c_.picture()->slice_type == 0);
    r.dual_tree = uint8_t(p.sps.sps_qtbtt_dual_tree_intra_flag ? 1 : 0);
    r.log2_ctu = p.log2_ctu;
    r.tree_type = tree_type;
    r.qt_depth = n.qt_depth;
    r.mtt_depth = n.mtt_depth;
    const int d = p.log2_ctu - 6;
    r.split_at_d = ancestor_split_at_depth(n, d);
    r.split_at_d1 = ancestor_split_at_depth(n, d + 1);
    const ctu_record_t& rec = c_.picture()->ctus[c_.ctu_address()];
    if (rec.shape[0]) {
        const uint16_t e = rec.shape[0][centre_map_index(n)];
        r.luma_qt_depth_at_centre = shape_qt_depth(e);
        r.luma_w_at_centre = 1 << shape_log2_w(e);
        r.luma_h_at_centre = 1 << shape_log2_h(e);
    }
    return r;
}

template <typename Sample>
uint8_t intra_decision_c<Sample>::centre_luma_mode(const cu_node_t& n) const {
    const ctu_record_t& rec = c_.picture()->ctus[c_.ctu_address()];
    return rec.luma_mode ? rec.luma_mode[centre_map_index(n)] : intra_mode_planar;
}

template <typename Sample>
const uint16_t* intra_decision_c<Sample>::cclm_luma_source(const cu_node_t& n, const cu_decision_t* best_luma,
                                                           intra_block_geom_t* g) {
    constexpr int S = int(intra_block_stride);
    if (node_ && !best_luma) {
        // Chroma tree: the luma of this CTU is complete in the picture.
        *g = intra_geom_of(n, 0);
        const Sample* src = view_.recon[0] + ptrdiff_t(n.pic_y) * view_.recon_stride[0] + n.pic_x;
        for (int y = 0; y < n.h; ++y)
            for (int x = 0; x < n.w; ++x) cclm_luma_[y * S + x] = uint16_t(src[ptrdiff_t(y) * view_.recon_stride[0] + x]);
        return cclm_luma_;
    }
    const bool carries_parent = n.parent && (n.w_c << c_.chroma_shift_x() != n.w || n.h_c << c_.chroma_shift_y() != n.h);
    if (!carries_parent) {
        *g = intra_geom_of(n, 0);
        return best_luma->recon[0];
    }
    // A 4-wide or 4-high block carries its parent's chroma: the model sees the parent's luma, assembled from the
    // reconstructions of the parent's children.
    const cu_node_t& p = *n.parent;
    *g = intra_geom_of(p, 0);
    for (cu_node_t* k : p.children(p.split)) {
        const cu_decision_t* d = k == &n ? best_luma : k->best;
        if (!d || !d->recon[0]) continue;
        for (int y = 0; y < k->h; ++y)
            std::memcpy(cclm_luma_ + (k->y - p.y + y) * S + (k->x - p.x), d->recon[0] + y * S,
                        size_t(k->w) * sizeof(uint16_t));
    }
    return cclm_luma_;
}

template <typename Sample>
bin_cost_pair_t intra_decision_c<Sample>::bin_costs(int context) const {
    const bin_costs_t b = cabac_bin_costs(c_.estimator()->ctx_set[context]);
    return {{b.cost0, b.cost1}};
}

namespace {

constexpr bool spans_within(int first, int end) {
    for (const resid_rate_span_t& s : resid_rate_spans)
        if (s.first_context < first || s.first_context + s.count > end) return false;
    return true;
}

}  // namespace

// A table depends on nothing but the states of its contexts, and only this function writes it: when they are as at
// the last fill, the table still holds their costs. Trials of one block's modes start from the same contexts.
template <typename Sample>
void intra_decision_c<Sample>::fill_rate_table(resid_rate_table_t* table, rate_table_memo_t& memo) {
    static_assert(spans_within(rate_ctx_first, rate_ctx_end));
    if (!table) return;
    const ctx_state_t* now = &c_.estimator()->ctx_set.ctx[rate_ctx_first];
    if (memo.table == table && std::memcmp(memo.states, now, sizeof(memo.states)) == 0) return;
    for (const resid_rate_span_t& s : resid_rate_spans)
        for (int i = 0; i < s.count; ++i) table->entry[s.first_entry + i] = bin_costs(s.first_context + i);
    memo.table = table;
    std::memcpy(memo.states, now, sizeof(memo.states));
}

template <typename Sample>
bin_cost_pair_t* intra_decision_c<Sample>::rdo_cbf_costs() {
    return static_cast<rdoq_holder_t*>(c_.rdo_quantizer())->wrapper->cbf_costs;
}

template <typename Sample>
bool intra_decision_c<Sample>::rdo_quantize(tu_node_t* tu, const qp_params_t* qp, int comp, bool) {
    auto* h = static_cast<rdoq_holder_t*>(c_.rdo_quantizer());
    h->settings[0] = int32_t(tu_.sign_data_hiding);
    quant_rdo_wrapper_c* q = h->wrapper;
    fill_rate_table(q->rate_table, rdoq_rates_);
    return q->quantize(quant_block_of(tu, comp, c_.picture()->slice_type, node_->luma_lambda, node_->chroma_lambda),
                       qp);
}

template <typename Sample>
bin_cost_pair_t* intra_decision_c<Sample>::dq_cbf_costs() {
    return static_cast<dep_quant_wrapper_c*>(c_.dep_quantizer())->cbf_costs;
}

template <typename Sample>
bool intra_decision_c<Sample>::dq_quantize(tu_node_t* tu, const qp_params_t* qp, int comp) {
    auto* q = static_cast<dep_quant_wrapper_c*>(c_.dep_quantizer());
    fill_rate_table(q->rate_table, dq_rates_);
    return q->quantize(quant_block_of(tu, comp, c_.picture()->slice_type, node_->luma_lambda, node_->chroma_lambda),
                       qp);
}

template <typename Sample>
void intra_decision_c<Sample>::dq_dequantize(int16_t* dst, const int16_t* levels, const qp_params_t* qp, int log2_cw,
                                             int log2_ch) {
    static_cast<dep_quant_wrapper_c*>(c_.dep_quantizer())->dequantize(dst, levels, qp, log2_cw, log2_ch);
}

template class intra_decision_c<uint8_t>;
template class intra_decision_c<uint16_t>;

}  // namespace lib_enc_vvc_common
