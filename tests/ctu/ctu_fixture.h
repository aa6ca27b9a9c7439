// Shared set-up of the CTU coder tests: layer parameters, a picture with maps and planes, a recording allocator
// and a mode-decision double with fixture costs.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ctu/ctu_coder.h"
#include "ctu/ctu_maps.h"
#include "ctu/entropy_writer.h"
#include "syntax/bitstream.h"
#include "syntax/slice_header.h"

namespace ctu_test {

using namespace lib_enc_vvc_common;

struct recording_host {
    std::map<void*, uint64_t> live;
    long calls = 0;
    long fail_at = -1;  // the allocation with this index fails
    static void* do_alloc(void* ctx, uint64_t size, int32_t) {
        auto* h = static_cast<recording_host*>(ctx);
        if (h->calls++ == h->fail_at) return nullptr;
        void* p = std::malloc(size ? size : 1);
        h->live[p] = size;
        return p;
    }
    static void do_free(void* ctx, void* p) {
        static_cast<recording_host*>(ctx)->live.erase(p);
        std::free(p);
    }
    CExtAllocator allocator() { return CExtAllocator(do_alloc, do_free, -1, this); }
};

struct layer_config {
    int log2_ctu = 7;
    int width = 128, height = 128;
    int mtt_key = 3;
    int sps_mtt = 3;
    int dual_tree = 0;
    int max_intra_period = 1;
    int cu_qp_delta = 0;
    int fast_early_split_stop = 0;
    int tile_cols = 1;  // equal columns of whole CTUs
};

// A layer's coding parameters with the picture area an estimator without a bound picture reads.
struct layer_params_t : coding_params_t {
    picture_size_t area{};
};

// Equal tile columns of whole CTUs over the layer's CTU rows, one tile row.
inline void tile_columns(coding_params_t& p, uint32_t cols) {
    const uint32_t ctu = uint32_t(p.ctu_size), tw = p.width_in_ctus / cols;
    p.num_tile_cols = int32_t(cols);
    p.num_tile_rows = 1;
    for (uint32_t t = 0; t < cols; ++t) {
        tile_rect_t& ti = p.tiles[t];
        ti = {};
        ti.first_ctu = t * tw;
        ti.x0 = t * tw * ctu;
        ti.width = t + 1 == cols ? p.width_in_ctus - t * tw : tw;
        ti.height = p.height_in_ctus;
    }
}

inline layer_params_t make_params(const layer_config& c) {
    layer_params_t p;
    sps_t& s = p.sps;
    s.sps_chroma_format_idc = 1;
    s.sps_log2_ctu_size_minus5 = uint32_t(c.log2_ctu - 5);
    s.sps_log2_min_luma_coding_block_size_minus2 = 0;
    s.sps_log2_diff_min_qt_min_cb_intra_slice_luma = 0;
    s.sps_log2_diff_min_qt_min_cb_inter_slice = 0;
    s.sps_log2_diff_min_qt_min_cb_intra_slice_chroma = 0;
    s.sps_log2_diff_max_bt_min_qt_intra_slice_luma = uint32_t(c.log2_ctu - 2);
    s.sps_log2_diff_max_bt_min_qt_inter_slice = uint32_t(c.log2_ctu - 2);
    s.sps_log2_diff_max_tt_min_qt_intra_slice_luma = 4;
    s.sps_log2_diff_max_tt_min_qt_inter_slice = 4;
    s.sps_max_mtt_hierarchy_depth_intra_slice_luma = uint32_t(c.sps_mtt);
    s.sps_max_mtt_hierarchy_depth_inter_slice = uint32_t(c.sps_mtt);
    s.sps_max_luma_transform_size_64_flag = 1;
    s.sps_log2_parallel_merge_level_minus2 = 0;
    p.pps.pps_cu_qp_delta_enabled_flag = uint32_t(c.cu_qp_delta);
    derive_block_sizes(p);
    p.width = p.coding_width = c.width;
    p.height = p.coding_height = c.height;
    p.area = {0, 0, c.width, c.height};
    p.width_in_ctus = (uint32_t(c.width) + uint32_t(p.ctu_size) - 1) / uint32_t(p.ctu_size);
    p.height_in_ctus = (uint32_t(c.height) + uint32_t(p.ctu_size) - 1) / uint32_t(p.ctu_size);
    p.ctu_count = p.width_in_ctus * p.height_in_ctus;
    tile_columns(p, uint32_t(c.tile_cols));
    p.max_intra_period = c.max_intra_period;
    p.log2_max_cu_size = c.log2_ctu;
    p.mtt_depth = c.mtt_key;
    p.dual_tree = c.dual_tree;
    p.fast_early_split_stop = c.fast_early_split_stop;
    return p;
}

// A picture of the layer with its maps and 8-bit planes.
// A picture with maps and planes for the CTU coder: source planes from `source` (Y, Cb, Cr) when given, else flat.
template <typename Sample>
struct picture_with_planes {
    coder_picture_t pic;
    picture_shared_t shared;
    std::unique_ptr<ctu_map_store_c> maps;
    std::vector<Sample> src[3], rec[3];

    picture_with_planes(const layer_params_t& p, int slice_type, int qp,
                        const std::vector<uint16_t>* source = nullptr) {
        maps = std::make_unique<ctu_map_store_c>(CExtAllocator(), p.width_in_ctus * p.height_in_ctus, p.log2_ctu,
                                                 p.log2_min_cb, 1);
        pic.slice_type = slice_type;
        pic.slice_qp = qp;
        pic.sps = &p.sps;
        pic.width_ctus = p.width_in_ctus;
        pic.height_ctus = p.height_in_ctus;
        pic.size = p.area;
        pic.ctus = maps->records();
        pic.tiles = p.tiles;
        pic.shared = &shared;
        const uint64_t w = uint64_t(p.area.width), h = uint64_t(p.area.height);
        for (int c = 0; c < 3; ++c) {
            const uint64_t cw = c ? w / 2 : w, ch = c ? h / 2 : h;
            if (source)
                src[c].assign(source[c].begin(), source[c].end());
            else
                src[c].assign(cw * ch, Sample(10 + c));
            rec[c].assign(cw * ch, Sample(0));
            shared.src[c] = src[c].data();
            shared.recon[c] = rec[c].data();
        }
        shared.src_stride[0] = shared.recon_stride[0] = w;
        shared.src_stride[1] = shared.recon_stride[1] = w / 2;
    }
};

struct test_picture : picture_with_planes<uint8_t> {
    explicit test_picture(const layer_params_t& p, int slice_type = 0) : picture_with_planes(p, slice_type, 32) {}
};

// Mode decision with fixture costs: every leaf is coded with the cost the table function gives for its shape.
struct fixture_decision : mode_decision_i {
    std::function<uint64_t(const cu_node_t&)> intra_cost;   // ~0 = no coding
    std::function<uint64_t(const cu_node_t&)> inter_cost;   // ~0 = no coding
    bool inter_skip = false;
    uint32_t coded_flags = 0;  // coded-block flags of every leaf's root transform unit
    std::function<void(const cu_node_t&)> on_eval;
    int intra_calls = 0, inter_calls = 0;
    std::vector<const cu_node_t*> recoded;

    void take(ctu_context_c& coder, cu_node_t* n, uint64_t cost, bool intra) {
        if (cost == ~uint64_t(0)) return;
        if (n->best && n->best->cost <= cost) return;
        cu_decision_t* d = coder.acquire_cu_decision(n);
        if (!d) return;
        d->flags = uint8_t(dec_coded | (intra ? dec_intra : (inter_skip ? dec_skip | dec_merge : 0)));
        d->ref_idx[0] = intra ? ref_idx_none : 0;
        d->ref_idx[1] = ref_idx_none;
        d->bits = 0;
        d->dist = cost >> 15;
        d->cost = cost;
        d->contexts = coder.estimator()->ctx_set;
        d->tu_root->coded_flags = coded_flags;
        for (int r = 0; r < n->h; ++r)
            for (int c = 0; c < n->w; ++c) d->recon[0][r * 128 + c] = uint16_t(n->x + n->y);
        if (n->best) {
            cu_decision_t* old = n->best;
            coder.release_cu_decision(old);
        }
        n->best = d;
    }
    void inter_decide(ctu_context_c& coder, cu_node_t* n, int) override {
        ++inter_calls;
        if (on_eval) on_eval(*n);
        if (inter_cost) take(coder, n, inter_cost(*n), false);
    }
    void intra_decide(ctu_context_c& coder, cu_node_t* n, int, uint64_t) override {
        ++intra_calls;
        if (on_eval && !(n->best && inter_cost)) on_eval(*n);
        if (intra_cost) take(coder, n, intra_cost(*n), true);
    }
    void recode_intra(ctu_context_c& coder, cu_node_t* n, int) override {
        recoded.push_back(n);
        take(coder, n, 1, true);
    }
    void recode_merge(ctu_context_c& coder, cu_node_t* n, int) override {
        recoded.push_back(n);
        take(coder, n, 1, false);
    }
    void recode_inter(ctu_context_c& coder, cu_node_t* n, int) override {
        recoded.push_back(n);
        take(coder, n, 1, false);
    }
};

// Every node of the candidate tree, depth first.
inline void walk(const cu_node_t* n, const std::function<void(const cu_node_t*)>& f) {
    f(n);
    for (uint32_t s = split_qt; s <= split_tt_v; ++s)
        for (cu_node_t* c : n->children(s)) walk(c, f);
}

inline cabac_estimator_t make_estimator(const layer_params_t& p, int slice_type = 0) {
    cabac_estimator_t e{};
    e.sps_fallback = &p.sps;
    e.size_fallback = &p.area;
    cabac_init_slice_contexts<uint8_t>(e.ctx_set, sh_slice_type_of(slice_type), 32, false);
    return e;
}

// The sequence fields the decodable streams of these tests share: one sub-layer, main profile at level 83, the
// picture size and bit depth, the dual tree with the chroma tree's limits taken from luma, transform skip up to 8
// samples and one chroma QP table.
inline void stream_sps(sps_t& s, int width, int height, int bit_depth, bool dual_tree) {
    s.sps_max_sublayers_minus1 = 0;
    s.sps_ptl_dpb_hrd_params_present_flag = 1;
    s.ptl.general_profile_idc = 1;
    s.ptl.general_level_idc = 83;
    s.ptl.ptl_frame_only_constraint_flag = 1;
    s.sps_pic_width_max_in_luma_samples = uint32_t(width);
    s.sps_pic_height_max_in_luma_samples = uint32_t(height);
    s.sps_bitdepth_minus8 = uint32_t(bit_depth - 8);
    s.sps_log2_max_pic_order_cnt_lsb_minus4 = 4;
    s.dpb.sublayer[0].dpb_max_dec_pic_buffering_minus1 = 1;
    s.sps_qtbtt_dual_tree_intra_flag = dual_tree;
    if (dual_tree) {
        s.sps_max_mtt_hierarchy_depth_intra_slice_chroma = s.sps_max_mtt_hierarchy_depth_intra_slice_luma;
        s.sps_log2_diff_max_bt_min_qt_intra_slice_chroma =
            std::min<uint32_t>(4, s.sps_log2_diff_max_bt_min_qt_intra_slice_luma);
        s.sps_log2_diff_max_tt_min_qt_intra_slice_chroma = s.sps_log2_diff_max_tt_min_qt_intra_slice_luma;
    }
    s.sps_transform_skip_enabled_flag = 1;
    s.sps_log2_transform_skip_max_size_minus2 = 3;
    s.sps_same_qp_table_for_chroma_flag = 1;
    s.sps_chroma_vertical_collocated_flag = 1;
}

// An elementary stream in the making: NAL units with start codes, their payload written through one bit writer.
struct stream_t {
    std::vector<uint8_t> out = std::vector<uint8_t>(8 << 20);
    std::vector<uint8_t> payload = std::vector<uint8_t>(1 << 16);
    __lib_enc_vvc_common__::bs_s bs;
    uint64_t pos = 0;

    stream_t() { bs_init(bs, payload.data(), payload.size()); }
    void nal(uint32_t type, uint32_t n, const uint8_t* const* c, const uint64_t* sz) {
        __lib_enc_vvc_common__::nal_header_s h{};
        h.temporal_id_plus1 = 1;
        h.nal_unit_type = type;
        h.emit_start_code = 1;
        pos += __lib_enc_vvc_common__::write_nal_unit(out.data() + pos, out.size() - pos, bs, h, n, c, sz);
    }
};

// The written substreams as the chunks of one slice NAL unit, with their entry points put into the slice header.
struct slice_data_t {
    std::vector<const uint8_t*> chunks;
    std::vector<uint64_t> sizes;
    uint64_t bytes = 0;
};
inline slice_data_t slice_data(const entropy_writers_t& writers, const std::vector<std::vector<uint8_t>>& bufs,
                               __lib_enc_vvc_common__::slice_header_t& sh) {
    slice_data_t d;
    uint64_t largest = 0;
    for (size_t i = 0; i < writers.size(); ++i) {
        d.chunks.push_back(bufs[i].data());
        d.sizes.push_back(writers[i].coder.pos);
        d.bytes += writers[i].coder.pos;
        if (i + 1 < writers.size()) {
            sh.sh_entry_point_offset_minus1[i] = uint32_t(writers[i].coder.pos - 1);
            largest = std::max<uint64_t>(largest, writers[i].coder.pos - 1);
        }
    }
    sh.sh_entry_offset_len_minus1 = largest ? uint32_t(63 - __builtin_clzll(largest)) : 0;
    return d;
}

}  // namespace ctu_test
