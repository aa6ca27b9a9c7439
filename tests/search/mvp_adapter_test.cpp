#include <gtest/gtest.h>

#include "ctu/ctu_fixture.h"
#include "search/inter/mvp_ctu_adapter.h"

namespace {

using namespace ctu_test;

// Every CU becomes an 8x8 leaf, intra where intra_at says so, else inter with its own picture position (x, y) * 16
// as list-0 vector and the half-sample precision on odd columns of 8x8 units.
bool intra_at(int32_t x, int32_t y) { return (x / 8 + y / 8) % 3 == 0; }

struct position_motion : mode_decision_i {
    std::function<void(ctu_context_c&, const cu_node_t&)> on_eval;

    static void code(ctu_context_c& coder, cu_node_t* n, uint64_t cost, bool intra) {
        cu_decision_t* d = coder.acquire_cu_decision(n);
        d->flags = uint8_t(dec_coded | (intra ? dec_intra : 0));
        d->mv[0] = {int32_t(n->pic_x) * 16, int32_t(n->pic_y) * 16};
        d->mv[1] = {-1, -1};
        d->ref_idx[0] = intra ? ref_idx_none : 1;
        d->ref_idx[1] = intra ? ref_idx_none : 0;
        d->amvr_idx = (n->pic_x / 8) % 2 ? 3 : 0;
        d->bits = 0;
        d->dist = cost >> 15;
        d->cost = cost;
        d->contexts = coder.estimator()->ctx_set;
        if (n->best) {
            cu_decision_t* old = n->best;
            coder.release_cu_decision(old);
        }
        n->best = d;
    }
    void inter_decide(ctu_context_c& coder, cu_node_t* n, int) override {
        if (on_eval) on_eval(coder, *n);
        code(coder, n, n->w == 8 ? 100 : n->w == 16 ? uint64_t(1) << 30 : uint64_t(1) << 40, false);
    }
    void intra_decide(ctu_context_c& coder, cu_node_t* n, int, uint64_t) override {
        if (n->w == 8 && n->h == 8 && intra_at(n->pic_x, n->pic_y))
            code(coder, n, 50, true);
        else if (!n->best)
            code(coder, n, uint64_t(1) << 50, true);
    }
    void recode_intra(ctu_context_c&, cu_node_t*, int) override {}
    void recode_merge(ctu_context_c&, cu_node_t*, int) override {}
    void recode_inter(ctu_context_c&, cu_node_t*, int) override {}
};

// Position of a 4x4 unit in the quad-tree coding order of a 32 x 32 CTU.
int morton(int x, int y) {
    int m = 0;
    for (int b = 0; b < 3; ++b) m |= (((x >> (2 + b)) & 1) << (2 * b)) | (((y >> (2 + b)) & 1) << (2 * b + 1));
    return m;
}

// A 96 x 64 layer of 32 x 32 CTUs in equal tile columns, quad splits only.
layer_params_t layer_96x64(int tile_cols) {
    layer_config c;
    c.log2_ctu = 5;
    c.width = 96;
    c.height = 64;
    c.mtt_key = 0;
    c.sps_mtt = 0;
    c.tile_cols = tile_cols;
    layer_params_t params = make_params(c);
    params.pps.pps_pic_width_in_luma_samples = 96;
    params.pps.pps_pic_height_in_luma_samples = 64;
    return params;
}

TEST(MvpAdapter, CandidateTreeDuringTheSearch) {
    layer_params_t params = layer_96x64(1);
    cabac_estimator_t est = make_estimator(params, 1);
    ctu_coder_c<uint8_t> coder{CExtAllocator(), nullptr};
    ASSERT_EQ(coder.init(params, nullptr, &est), 0);
    test_picture tp(params, 1);
    position_motion md;
    coder.set_mode_decision(&md);
    coder.begin_picture(&tp.pic, nullptr);
    const ctu_leaf_source_c leaves(coder);

    int checked = 0, evals = 0;
    md.on_eval = [&](ctu_context_c& k, const cu_node_t& n) {
        ++evals;
        const mvp_ctu_t ctu = mvp_ctu_of(k, &leaves);
        EXPECT_EQ(ctu.address, 4);
        EXPECT_EQ(ctu.x, 32);
        EXPECT_EQ(ctu.y, 32);
        const mvp_block_t b = mvp_block_of(n);
        EXPECT_EQ(b.x, 32 + n.x);
        EXPECT_EQ(b.y, 32 + n.y);
        EXPECT_EQ(b.w, n.w);
        EXPECT_EQ(b.hist, n.hist);
        // The five neighbour positions inside the CTU: a decision exists exactly where coding came first.
        const int32_t px[5] = {b.x + b.w - 1, b.x - 1, b.x + b.w, b.x - 1, b.x - 1};
        const int32_t py[5] = {b.y - 1, b.y + b.h - 1, b.y - 1, b.y + b.h, b.y - 1};
        for (int i = 0; i < 5; ++i) {
            const int32_t x = px[i] - 32, y = py[i] - 32;
            if (x < 0 || y < 0 || x >= 32 || y >= 32) continue;
            merge_cand_t m = merge_cand_unused;
            const bool coded = morton(x, y) < morton(n.x, n.y);
            const bool inter = coded && !intra_at(px[i], py[i]);
            ASSERT_EQ(leaves.inter_leaf(px[i], py[i], m), inter) << n.x << "," << n.y << " " << n.w << " neighbour " << i;
            if (!inter) continue;
            ++checked;
            EXPECT_EQ(m.l[0].mv.x, (px[i] & ~7) * 16);
            EXPECT_EQ(m.l[0].mv.y, (py[i] & ~7) * 16);
            EXPECT_EQ(lm_ref(m.l[0]), 1);
            EXPECT_EQ(lm_ref(m.l[1]), 0);
            EXPECT_EQ(m.alt_hpel, (px[i] / 8) % 2);
        }
    };
    coder.load_ctu(0, 4);
    cu_node_t* r = coder.root();
    r->qg_on_y = r->qg_on_c = 1;
    coder.search().search_node(r, nullptr, pass_single);
    EXPECT_GT(checked, 20) << evals;

    mvp_picture_t pic;
    params.sps.sps_log2_parallel_merge_level_minus2 = 1;
    params.sps.sps_entropy_coding_sync_enabled_flag = 1;
    params.sps.sps_six_minus_max_num_merge_cand = 2;
    params.sps.sps_amvr_enabled_flag = 1;
    mvp_layer_fields(params, pic);
    EXPECT_EQ(pic.width, 96);
    EXPECT_EQ(pic.height, 64);
    EXPECT_EQ(pic.log2_ctu, 5);
    EXPECT_EQ(pic.width_ctus, 3);
    EXPECT_EQ(pic.ctu_count, 6);
    EXPECT_EQ(pic.log2_min_cb, 2);
    EXPECT_EQ(pic.units_per_row, 8);
    EXPECT_EQ(pic.log2_mer, 3);
    EXPECT_EQ(pic.wavefront, 1);
    EXPECT_EQ(pic.max_merge_cand, 4);
    EXPECT_EQ(pic.amvr, 1);
}

TEST(MvpAdapter, TileEndsAreTheCodedPicturesEdges) {
    // A source of 90 x 60 coded as 96 x 64 in two tile columns of 1 and 2 CTUs.
    layer_params_t params = layer_96x64(2);
    for (int t = 0; t < 2; ++t) {
        params.tiles[t].x1 = std::min(90u, params.tiles[t].x0 + params.tiles[t].width * 32);
        params.tiles[t].y1 = 60;
    }
    params.width = 90;
    params.height = 60;
    cabac_estimator_t est = make_estimator(params, 1);
    ctu_coder_c<uint8_t> coder{CExtAllocator(), nullptr};
    ASSERT_EQ(coder.init(params, nullptr, &est), 0);
    test_picture tp(params, 1);
    coder.begin_picture(&tp.pic, nullptr);
    struct case_t {
        int tile, address;
        int32_t x0, y0, x1, y1;
    };
    for (const case_t& k : std::vector<case_t>{{0, 3, 0, 0, 32, 64}, {1, 5, 32, 0, 96, 64}}) {
        coder.load_ctu(k.tile, k.address);
        const mvp_ctu_t ctu = mvp_ctu_of(coder, nullptr);
        EXPECT_EQ(ctu.tile_x0, k.x0);
        EXPECT_EQ(ctu.tile_y0, k.y0);
        EXPECT_EQ(ctu.tile_x1, k.x1);
        EXPECT_EQ(ctu.tile_y1, k.y1);
    }
}

}  // namespace
