// A host for the inter decision over one reference picture (the motion-compensation fixture's): four decision
// slots with their planes, a source predicted from the reference at a chosen motion, the candidate lists and
// per-reference search results a test sets, a transform path that reconstructs exactly or adds noise, and logs of
// the distortion, quantisation and statistics calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ctu/cabac_contexts.h"
#include "search/inter/inter_host.h"
#include "search/mc_fixture.h"

namespace inter_fake {

using namespace lib_enc_vvc_common;

enum class quant_mode { none, exact, noisy };

template <typename T>
struct fake_host final : inter_host_i<T> {
    mc_test::mc_fixture<T> f;
    dist_kernel_table_t dist{};
    std::unique_ptr<dmvr_buffers_t<T>> dbuf = std::make_unique<dmvr_buffers_t<T>>();
    dmvr_context_t<T> dctx;
    inter_picture_t pic;
    std::unique_ptr<inter_work_t> w = std::make_unique<inter_work_t>();
    cabac_estimator_t est{};
    cu_bits_params_t bp{};
    merge_list_t merge{};
    amvp_table_t amvp{};
    std::map<std::pair<int, int>, me_result_t> results;
    std::vector<std::pair<int, int>> searched;
    cu_decision_t slot[4]{};
    tu_node_t tu[4]{};
    std::vector<uint16_t> planes[4][3];
    std::vector<uint16_t> src[3];
    quant_mode quant = quant_mode::none;
    std::vector<std::pair<const cu_decision_t*, int>> dist_log, quant_log;
    std::vector<int> evals;
    uint8_t hints[16][16] = {};
    bool root_hints = false;
    bool trees = false;  // slots come with a transform tree
    stored_decision_t stored{};
    cu_node_t& node = f.node;

    // A w x h block at (x, y) of a 256 x 192 picture whose source is the reference moved by `truth` (1/16 sample).
    fake_host(int32_t w, int32_t h, motion_vector_t truth = {0, 0}, int32_t x = 64, int32_t y = 64) {
        f.make(256, 192, 64, 1, 7);
        f.block(x, y, w, h, {0, 0});
        const cpu_features_t cpu{0, 1};
        dist_kernels_init(&dist, &cpu);
        dctx.mc = &f.mc, dctx.interp = &f.table, dctx.dist = &dist, dctx.buffers = dbuf.get();
        dctx.distortion = [](void* ctx, const cu_decision_t& d, int comp) {
            return static_cast<fake_host*>(ctx)->sse(d, comp);
        };
        dctx.distortion_ctx = this;
        cabac_init_slice_contexts<uint16_t>(est.ctx_set, 0, 32, false);
        pic.slice_type = 2;
        pic.num_ref[0] = pic.num_ref[1] = 1;
        pic.poc = 8, pic.ref_poc[0][0] = 4, pic.ref_poc[1][0] = 12;
        pic.log2_ctu = 7;
        bp.slice_type = 2, bp.max_num_merge_cand = 6, bp.bit_depth = uint8_t(f.bd);
        node.luma_lambda = node.chroma_lambda = node.me_lambda = 1 << 15;
        for (int s = 0; s < 4; ++s) {
            for (auto& p : planes[s]) p.assign(size_t(cu_plane_stride) * 128, 0);
            tu[s] = {};
        }
        set_source(truth);
    }

    void set_source(motion_vector_t mv) {
        for (int c = 0; c < 3; ++c) {
            src[c].assign(size_t(cu_plane_stride) * 128, 0);
            for (int32_t y = 0; y < f.comp_h(c); ++y)
                for (int32_t x = 0; x < f.comp_w(c); ++x)
                    src[c][size_t(y) * cu_plane_stride + x] = inter_ref::uni(f.expected14(c, mv, x, y), f.bd);
        }
    }

    // Candidates of the merge list, uni-predicted from list 0 (reference 0) at each vector.
    void set_merge(std::initializer_list<motion_vector_t> mvs) {
        merge = {};
        for (motion_vector_t mv : mvs) {
            merge_cand_t& c = merge.cand[merge.count++];
            c = merge_cand_unused;
            c.l[0] = lm_make(mv, 0);
        }
    }

    uint64_t sse(const cu_decision_t& d, int c) const {
        const cu_node_t& n = *d.node;
        const int w = c ? n.w_c : n.w, h = c ? n.h_c : n.h;
        uint64_t s = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int64_t e = int64_t(d.src[c][y * cu_plane_stride + x]) - d.recon[c][y * cu_plane_stride + x];
                s += uint64_t(e * e);
            }
        return s;
    }
    int slot_index(const cu_decision_t* d) const { return int(d - slot); }

    const inter_picture_t& inter_picture() const override { return pic; }
    inter_work_t& work() override { return *w; }
    motion_comp_c<T>& mc() override { return f.mc; }
    dmvr_context_t<T>& dmvr() override { return dctx; }
    cabac_estimator_t& estimator() override { return est; }
    const cu_bits_params_t& bits_params() const override { return bp; }
    cu_bits_node_t bits_node(const cu_node_t& n) const override {
        return {n.log2_w, n.log2_h, 0, 0, 0, 0, 0, 0};
    }
    void build_merge_list(const cu_node_t&, merge_list_t& out) override { out = merge; }
    void build_amvp_list(const cu_node_t&, int list, int ref, amvp_table_t& t) override {
        for (int m = 0; m < imv_modes; ++m) t.at(m, list, ref) = amvp.at(m, list, ref);
        t.built[list][ref] = pic.amvr ? 15 : 1;
    }
    void search_reference(const cu_node_t&, int list, int ref, const amvp_table_t&, const mv_cost_fn&, bool,
                          me_result_t& out) override {
        searched.push_back({list, ref});
        const auto it = results.find({list, ref});
        if (it != results.end()) out = it->second;
    }
    cu_decision_t* acquire(cu_node_t& n) override {
        for (int s = 0; s < 4; ++s) {
            cu_decision_t& d = slot[s];
            if (d.in_use) continue;
            d = {};
            d.in_use = 1;
            d.node = &n;
            for (int c = 0; c < 3; ++c) {
                d.pred[c] = d.recon[c] = planes[s][c].data();
                d.src[c] = src[c].data();
            }
            if (trees) {
                tu_node_t& t = tu[s];
                t = {};
                for (int ch = 0; ch < 2; ++ch) {
                    t.width[ch] = t.coded_width[ch] = ch ? n.w_c : n.w;
                    t.height[ch] = t.coded_height[ch] = ch ? n.h_c : n.h;
                    t.log2_width[ch] = t.log2_coded_width[ch] = ch ? n.log2_w_c : n.log2_w;
                    t.log2_height[ch] = t.log2_coded_height[ch] = ch ? n.log2_h_c : n.log2_h;
                }
                for (int c = 0; c < 3; ++c) t.src[c] = d.src[c], t.pred[c] = t.recon[c] = d.recon[c];
                t.decision = &d;
                d.tu_root = &t;
            }
            return &d;
        }
        return nullptr;
    }
    void release(cu_decision_t*& d) override {
        if (!d) return;
        d->in_use = 0;
        d = nullptr;
    }
    uint64_t distortion(const cu_decision_t& d, int comp) const override {
        const_cast<fake_host*>(this)->dist_log.push_back({&d, comp});
        return sse(d, comp);
    }
    // Exact: the reconstruction becomes the source, one coefficient coded. Noisy: a coefficient coded but the
    // reconstruction moves away from the source.
    void quantize_tu(tu_node_t* t, int comp) override {
        cu_decision_t& d = *t->decision;
        quant_log.push_back({&d, comp});
        if (quant == quant_mode::none) return;
        const cu_node_t& n = *d.node;
        const int w = comp ? n.w_c : n.w, h = comp ? n.h_c : n.h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint16_t& r = d.recon[comp][y * cu_plane_stride + x];
                r = quant == quant_mode::exact ? d.src[comp][y * cu_plane_stride + x] : uint16_t(r ^ 7);
            }
        t->coded_flags |= 1u << comp;
        static int16_t coeffs[32 * 32];
        std::fill(std::begin(coeffs), std::end(coeffs), int16_t(0));
        coeffs[0] = 1;
        for (int c = 0; c < 3; ++c) t->coeffs[c] = coeffs;
    }
    void count_eval(const cu_node_t&, int kind) override { evals.push_back(kind); }
    uint8_t hint_at(int x8, int y8) const override { return hints[y8 & 15][x8 & 15]; }
    bool root_hints_set() const override { return root_hints; }
    stored_decision_t stored_decision(const cu_node_t&) const override { return stored; }
};

}  // namespace inter_fake
