#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ctu/cabac_contexts.h"
#include "search/intra/intra_mpm.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr uint32_t S = intra_block_stride;

TEST(IntraMpm, ListsFromNeighbours) {
    struct row {
        int a, b;
        std::vector<int> list;
    };
    const row rows[] = {
        {0, 0, {1, 50, 18, 46, 54}},  {1, 0, {1, 50, 18, 46, 54}},  {1, 1, {1, 50, 18, 46, 54}},
        {2, 66, {2, 66, 3, 65, 4}},   {3, 66, {3, 66, 4, 65, 5}},   {30, 30, {30, 29, 31, 28, 32}},
        {30, 0, {30, 29, 31, 28, 32}}, {1, 30, {30, 29, 31, 28, 32}}, {30, 31, {30, 31, 29, 32, 28}},
        {32, 30, {32, 30, 31, 29, 33}}, {20, 40, {20, 40, 19, 21, 39}}, {2, 2, {2, 65, 3, 64, 4}},
        {66, 66, {66, 65, 3, 64, 4}},
    };
    for (const row& r : rows) {
        uint8_t buf[10];
        build_mpm_list(buf, r.a, r.b);
        std::vector<int> list(buf + 5, buf + 10), sorted(buf, buf + 5), expect_sorted = r.list;
        std::sort(expect_sorted.begin(), expect_sorted.end());
        EXPECT_EQ(list, r.list) << r.a << "," << r.b;
        EXPECT_EQ(sorted, expect_sorted) << r.a << "," << r.b;
    }
}

struct node_t {
    int x, y, x_c, y_c, pic_x, pic_y, pic_x_c, pic_y_c, w, h, w_c, h_c, log2_w, log2_h, log2_w_c, log2_h_c;
    int avail_ar, avail_bl, avail_ar_c, avail_bl_c;
};

struct mpm_coder {
    bool left_tile = true;
    int left_mode = 30, above_mode = 40;
    mutable std::vector<std::pair<int, int>> asked;
    bool left_in_tile(const intra_block_geom_t&, int) const { return left_tile; }
    int neighbour_luma_mode(const node_t&, int x, int y) const {
        asked.push_back({x, y});
        return y < 8 && x >= 8 ? above_mode : left_mode;
    }
};

TEST(IntraMpm, NeighbourPositionsAndEdges) {
    node_t n{8, 8, 4, 4, 40, 40, 20, 20, 16, 8, 8, 4, 4, 3, 3, 2, 1, 1, 1, 1};
    uint8_t buf[10];
    mpm_coder c;
    build_mpm_list(c, buf, n);
    ASSERT_EQ(c.asked.size(), 2u);
    EXPECT_EQ(c.asked[0], (std::pair<int, int>{7, 15}));   // (x - 1, y + h - 1)
    EXPECT_EQ(c.asked[1], (std::pair<int, int>{23, 7}));   // (x + w - 1, y - 1)
    EXPECT_EQ(buf[5], 30);
    EXPECT_EQ(buf[6], 40);
    // At the CTU's top the above CU is not consulted, even when intra.
    n.y = 0;
    mpm_coder top;
    build_mpm_list(top, buf, n);
    ASSERT_EQ(top.asked.size(), 1u);
    EXPECT_EQ(std::vector<int>(buf + 5, buf + 10), (std::vector<int>{30, 29, 31, 28, 32}));
    // Left outside the tile, above not intra (-1): planar for both.
    n.y = 8;
    mpm_coder none;
    none.left_tile = false;
    none.above_mode = -1;
    build_mpm_list(none, buf, n);
    EXPECT_EQ(std::vector<int>(buf + 5, buf + 10), (std::vector<int>{1, 50, 18, 46, 54}));
}

TEST(IntraMpm, RemainderBits) {
    uint8_t buf[10];
    build_mpm_list(buf, 0, 0);
    int five = 0;
    for (int mode = 1; mode <= 66; ++mode) {
        bool mpm;
        const uint32_t bits = intra_mode_index_bits(mode, buf + 5, buf, &mpm);
        const auto it = std::find(buf + 5, buf + 10, mode);
        EXPECT_EQ(mpm, it != buf + 10) << mode;
        if (mpm) {
            const int idx = int(it - (buf + 5));
            EXPECT_EQ(bits, uint32_t(idx < 4 ? idx + 1 : 4)) << mode;
        } else {
            EXPECT_TRUE(bits == 5 || bits == 6);
            five += bits == 5;
            if (bits == 5) {
                EXPECT_LE(mode, 4) << mode;  // 2, 3, 4: remainders 0, 1, 2
            }
        }
    }
    EXPECT_EQ(five, 3);
}

TEST(IntraMpm, LumaModeBits) {
    uint8_t buf[10];
    build_mpm_list(buf, 0, 0);
    cu_bits_params_t p{};
    p.bdpcm_enabled = 1;
    p.log2_max_ts_size = 3;
    cabac_estimator_t base{};
    cabac_init_slice_contexts<uint16_t>(base.ctx_set, 2, 32, false);
    base.bits = 0;
    const auto cost = [&](int ctx, int bin) {
        const bin_costs_t c = cabac_bin_costs(base.ctx_set[ctx]);
        return uint64_t(bin ? c.cost1 : c.cost0);
    };
    struct row {
        int w, h, mode;
        uint8_t bdpcm;
        uint64_t expect;
    };
    const row rows[] = {
        {8, 8, 0, 0, cost(31, 0) + cost(33, 1) + cost(35, 0)},
        {8, 8, 50, 0, cost(31, 0) + cost(33, 1) + cost(35, 1) + 2 * 32768},
        {8, 8, 2, 0, cost(31, 0) + cost(33, 0) + 5 * 32768},
        {8, 8, 20, 1 | 2, cost(31, 1) + cost(32, 1)},
        {16, 8, 20, 1, cost(33, 0) + 6 * 32768},  // wider than the transform-skip limit: no BDPCM bins
    };
    for (const row& r : rows) {
        cabac_estimator_t e = base;
        intra_luma_mode_bits(e, p, r.w, r.h, r.mode, buf + 5, buf, r.bdpcm);
        EXPECT_EQ(e.bits, r.expect) << r.w << "x" << r.h << " mode " << r.mode;
    }
}

// The layer keys the rough decision reads.
struct rmd_keys_t {
    int32_t fixed_intra_mode, fast_intra_search_2, single_full_rd_intra_cand, extra_full_rd_intra_cands,
        fast_type_decision;
};

// A luma block whose source is one mode's prediction, with neighbours that tell the modes apart.
struct rmd_fixture {
    intra_kernel_table_t kernels;
    dist_kernel_table_t dist;
    intra_ref_arrays_t refs{};
    std::vector<uint16_t> src = std::vector<uint16_t>(64 * S), scratch = std::vector<uint16_t>(64 * S);
    uint8_t mpm[10];
    cabac_ctx_set_t ctx{};
    ctu_stat_data_c stat_data;
    ctu_stat_helper_c stats;
    std::vector<uint8_t> inq;
    coding_params_t cp;

    rmd_fixture(int log2_w, int log2_h, int source_mode, bool flat) {
        intra_kernels_init(&kernels, &cpu_features_plain);
        dist_kernels_init(&dist, &cpu_features_plain);
        std::mt19937 rng(1);
        for (int i = 0; i <= 128; ++i) {
            refs.above_corner(0)[i] = flat ? 500 : uint16_t(100 + 6 * i + (rng() & 31));
            refs.left_corner(0)[i] = flat ? 500 : uint16_t(900 - 5 * i + (rng() & 31));
        }
        refs.left_corner(0)[0] = refs.above_corner(0)[0];
        kernels.ref_filter_121(refs.left_filtered_corner(), refs.above_filtered_corner(), refs.left_corner(0),
                               refs.above_corner(0), 1u << log2_w, 1u << log2_h);
        intra_ref_arrays_t copy = refs;
        const intra_pred_request_t req{src.data(), source_mode, 0, log2_w, log2_h, log2_w, log2_h, 0, 0};
        intra_predict_block(kernels, copy, {1023, 0, 0}, req);
        build_mpm_list(mpm, 0, 0);
        cabac_init_slice_contexts<uint16_t>(ctx, 2, 32, false);
        stats.data = &stat_data;
    }
    rmd_inputs_t inputs(int log2_w, int log2_h, uint64_t lambda, rmd_keys_t k) {
        cp.fixed_intra_mode = k.fixed_intra_mode;
        cp.fast_intra_search_2 = k.fast_intra_search_2;
        cp.single_full_rd_intra_cand = k.single_full_rd_intra_cand;
        cp.extra_full_rd_intra_cands = k.extra_full_rd_intra_cands;
        cp.fast_type_decision = k.fast_type_decision;
        return {&kernels, &refs, {1023, 0, 0}, &dist, src.data(), scratch.data(), log2_w, log2_h, lambda, mpm, &ctx,
                inq.empty() ? nullptr : inq.data(), int32_t(inq.size()), &cp, &stats};
    }
    uint64_t rough_predictions() const {
        uint64_t n = 0;
        for (uint64_t v : stat_data.intra_pred[0]) n += v;
        return n;
    }
};

TEST(IntraRmd, CandidateListsAndEvaluationCounts) {
    struct row {
        const char* what;
        int source_mode;
        rmd_keys_t s;
        uint64_t max_evals;
        bool planar_front, planar_last, single;
    };
    const row rows[] = {
        {"fast 19", 26, {-1, 1, 0, 1, 0}, 19 + 6 + 6, true, false, false},
        {"full 35", 26, {-1, 0, 0, 1, 0}, 35 + 6, true, false, false},
        {"planar last", 26, {-1, 1, 0, 1, 3}, 31, false, true, false},
        {"single", 26, {-1, 1, 1, 1, 0}, 31, false, false, true},
    };
    for (const row& r : rows) {
        rmd_fixture f(4, 4, r.source_mode, false);
        std::vector<uint8_t> list{99};
        intra_rough_candidates(f.inputs(4, 4, 1 << 16, r.s), list);
        const uint64_t evals = f.rough_predictions();
        EXPECT_LE(evals, r.max_evals) << r.what;
        EXPECT_GE(evals, r.max_evals - 6) << r.what;
        ASSERT_FALSE(list.empty()) << r.what;
        if (r.single) {
            EXPECT_EQ(list, (std::vector<uint8_t>{uint8_t(r.source_mode)})) << r.what;
            continue;
        }
        if (r.planar_front) {
            EXPECT_EQ(list.front(), 0) << r.what;
        }
        if (r.planar_last) {
            EXPECT_EQ(list[3], 0) << r.what;
        }
        const uint8_t first_angular = r.planar_front ? list[1] : list[0];
        EXPECT_EQ(first_angular, r.source_mode) << r.what;
        EXPECT_EQ(std::count(list.begin(), list.end(), uint8_t(1)), 1) << r.what;  // MPM 0 (DC) added once
    }
    // A fixed intra mode leaves the list alone.
    rmd_fixture f(3, 3, 26, false);
    std::vector<uint8_t> list{7};
    intra_rough_candidates(f.inputs(3, 3, 1, {50, 1, 0, 1, 0}), list);
    EXPECT_EQ(list, std::vector<uint8_t>{7});
    EXPECT_EQ(f.rough_predictions(), 0u);
}

TEST(IntraRmd, EqualCostsKeepOrder) {
    rmd_fixture f(3, 3, 0, true);
    std::vector<uint8_t> list;
    intra_rough_candidates(f.inputs(3, 3, 0, {-1, 1, 0, 0, 0}), list);
    EXPECT_EQ(list, (std::vector<uint8_t>{0, 1, 2}));
}

// Through the CTU's memo: a block met again with every input equal takes its list and counts its predictions
// again; a change of any input the decision reads (a reference sample at either end of either array, the lambda,
// a priced bin's state, the mode lists, the pre-analysis candidates) is not met in the memo and decides as the
// plain decision does.
TEST(IntraRmd, MemoGivesTheListOfEqualInputsOnly) {
    rmd_fixture f(3, 3, 26, false);
    block_memo_c memo{CExtAllocator()};
    ASSERT_TRUE(memo.init(1 << 16));
    const rmd_keys_t keys{-1, 1, 0, 1, 0};
    std::vector<uint8_t> first, again, plain;
    intra_rough_candidates_remembered(f.inputs(3, 3, 1 << 16, keys), first, memo);
    const uint64_t evals = f.rough_predictions();
    ASSERT_GT(evals, 0u);
    EXPECT_EQ(memo.hits(), 0u);
    intra_rough_candidates_remembered(f.inputs(3, 3, 1 << 16, keys), again, memo);
    EXPECT_EQ(memo.hits(), 1u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(f.rough_predictions(), 2 * evals);

    struct change {
        const char* what;
        void (*apply)(rmd_fixture&, uint64_t& lambda);
    };
    const change changes[] = {
        {"first above sample", [](rmd_fixture& g, uint64_t&) { g.refs.above_corner(0)[1] ^= 1; }},
        {"last above sample", [](rmd_fixture& g, uint64_t&) { g.refs.above_corner(0)[16] ^= 1; }},
        {"first left sample", [](rmd_fixture& g, uint64_t&) { g.refs.left_corner(0)[1] ^= 1; }},
        {"last left sample", [](rmd_fixture& g, uint64_t&) { g.refs.left_corner(0)[16] ^= 1; }},
        {"corner", [](rmd_fixture& g, uint64_t&) { g.refs.above_corner(0)[0] = g.refs.left_corner(0)[0] ^= 1; }},
        {"lambda", [](rmd_fixture&, uint64_t& l) { l += 1; }},
        {"mpm flag state", [](rmd_fixture& g, uint64_t&) { g.ctx[ctx_intra_luma_mpm_flag].state0 ^= 64; }},
        {"not-planar state",
         [](rmd_fixture& g, uint64_t&) { g.ctx[ctx_intra_luma_not_planar_flag + 1].state1 ^= 64; }},
        {"mode lists", [](rmd_fixture& g, uint64_t&) { g.mpm[9] ^= 1; }},
        {"pre-analysis", [](rmd_fixture& g, uint64_t&) { g.inq = {30, 1}; }},
    };
    for (const change& c : changes) {
        rmd_fixture g(3, 3, 26, false);
        uint64_t lambda = 1 << 16;
        c.apply(g, lambda);
        g.kernels.ref_filter_121(g.refs.left_filtered_corner(), g.refs.above_filtered_corner(), g.refs.left_corner(0),
                                 g.refs.above_corner(0), 8, 8);
        // The memo names a block by its source plane: the changed fixture works on the first one's.
        const uint64_t hits = memo.hits();
        std::vector<uint8_t> got;
        rmd_inputs_t in = g.inputs(3, 3, lambda, keys);
        in.src = f.src.data();
        intra_rough_candidates_remembered(in, got, memo);
        EXPECT_EQ(memo.hits(), hits) << c.what;
        intra_rough_candidates(in, plain);
        EXPECT_EQ(got, plain) << c.what;
    }
}

TEST(IntraRmd, PreAnalysisCandidates) {
    rmd_fixture f(3, 3, 26, false);
    f.inq = {26, 30, 1, 0};
    std::vector<uint8_t> list;
    intra_rough_candidates(f.inputs(3, 3, 1 << 16, {-1, 1, 0, 0, 0}), list);
    EXPECT_LE(f.rough_predictions(), 4u + 6u);
    EXPECT_EQ(list[1], 26);
    f.inq = {26, 67};
    try {
        intra_rough_candidates(f.inputs(3, 3, 1 << 16, {-1, 1, 0, 0, 0}), list);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid bitset position");
    }
}

}  // namespace
