/*
 * Drives the coding tree search, the neighbour look-ups and the residual context arithmetic on
 * tiny pictures whose costs are chosen by hand, so that each expected split, QP or context index
 * can be worked out on paper. Most tests build a search_setup, load one CTU and then either run
 * the whole search through run() or call setup_node on chosen tree nodes and ask a single rule for
 * its answer. The mode decision double hands out the costs and counts its calls, which shows which
 * splits were tried and not just which one won. The tests write straight into nodes, CTU records
 * and parameters, so the order of load_ctu, those writes and setup_node matters throughout.
 */
#include <gtest/gtest.h>

#include <string>

#include "ctu_fixture.h"
#include "quant/dep_quant.h"
#include "quant/qp_params.h"
#include "search/intra/intra_decision.h"

using namespace ctu_test;

namespace {

// Owns everything a search needs, wired together by address: the estimator points into params, the
// picture points at params.sps, and the coder is given the addresses of est, md and the picture.
// An instance must therefore stay where it was built. The coder is declared last so that it is
// destroyed first, while the objects it was given still exist.
struct search_setup {
    layer_params_t params;
    cabac_estimator_t est;
    std::unique_ptr<test_picture> tp;
    fixture_decision md;
    ctu_coder_c<uint8_t> coder{CExtAllocator(), nullptr};

    // A lambda of 0 makes syntax bits free, so node costs are plain sums of the fixture costs; a
    // non-zero value is needed only where the rate itself has to tip a decision.
    search_setup(const layer_config& c, int slice_type, uint64_t lambda = 0, int copy = 0)
        : params(make_params(c)), est(make_estimator(params, slice_type)) {
        // The three lambda tables are filled evenly, so the result does not depend on which entry
        // the coder looks up for a QP or slice type.
        for (auto* table : {&params.sqrt_lambda, &params.lambda, &params.chroma_lambda})
            for (auto& row : *table)
                for (auto& v : row) v = lambda;
        EXPECT_EQ(coder.init(params, nullptr, &est), 0);
        tp = std::make_unique<test_picture>(params, slice_type);
        tp->pic.copy_picture = uint8_t(copy);
        coder.set_mode_decision(&md);
        coder.begin_picture(&tp->pic, nullptr);
    }
    // Searches one CTU from its root in a single pass and returns the winning record; the chosen
    // tree stays readable through coder.root() afterwards. The root's two qg flags are set by hand
    // because the search is entered directly at the root.
    cost_record_t run(int address = 0) {
        coder.load_ctu(0, address);
        cu_node_t* r = coder.root();
        r->qg_on_y = r->qg_on_c = 1;
        return coder.search().search_node(r, nullptr, pass_single);
    }
};

// With multi-type splits off, the only rival of the 32 x 32 leaf is four 16 x 16 quads. 4 x 250 =
// 1000 ties with the leaf and the leaf is kept, while 4 x 249 = 996 wins.
TEST(CodingTreeSearch, SplitWinsOnlyWhenStrictlyCheaper) {
    struct row {
        uint64_t leaf, child;
        bool split;
    } rows[] = {{1000, 250, false}, {1000, 249, true}, {1000, 1000, false}};
    for (const row& r : rows) {
        layer_config c;
        c.log2_ctu = 5;
        c.width = c.height = 32;
        c.mtt_key = 0;
        c.sps_mtt = 0;
        search_setup s(c, 0);
        // The all-ones cost makes the double leave the node without a decision, so blocks below 16
        // x 16 can never form a cheaper tree.
        s.md.intra_cost = [&](const cu_node_t& n) {
            return n.w == 32 ? r.leaf : n.w == 16 ? r.child : ~uint64_t(0);
        };
        const cost_record_t best = s.run();
        EXPECT_EQ(s.coder.root()->split, r.split ? split_qt : split_none) << r.child;
        EXPECT_EQ(best.cost, r.split ? 4 * r.child : r.leaf);
        // The record names a leaf even when the split won, so callers can rely on it in both
        // outcomes.
        EXPECT_EQ(best.leaf != nullptr, true);
    }
}

// The children cost 1 each against 1000 for the leaf, so a split would win easily if it were
// tried. Children left unevaluated therefore come from the stop rule and not from the cost
// comparison.
TEST(CodingTreeSearch, EarlySplitStopRules) {
    struct row {
        int slice_type, fese;
        uint64_t lambda;
        bool inter_leaf;
        bool children_tried;
    } rows[] = {
        {0, 0, 1 << 20, false, true},   // every split tried
        {0, 1, 1 << 20, false, false},  // split syntax alone lifts the scaled best above the best
        {0, 1, 0, false, true},         // scaled best below the best
        {1, 0, 0, true, true},
        {1, 4, 0, true, false},  // residual-free P leaf is never split
    };
    for (const row& r : rows) {
        layer_config c;
        c.log2_ctu = 5;
        c.width = c.height = 32;
        c.mtt_key = 0;
        c.sps_mtt = 0;
        c.fast_early_split_stop = r.fese;
        search_setup s(c, r.slice_type, r.lambda);
        int child_evals = 0;
        // Counts evaluations of blocks narrower than the CTU. The counter is captured by
        // reference, so it still counts after the lambda has been copied into the double's
        // std::function.
        auto cost = [&](const cu_node_t& n) -> uint64_t {
            if (n.w < 32) ++child_evals;
            return n.w == 32 ? 1000 : n.w == 16 ? 1 : ~uint64_t(0);
        };
        // Only one of the two cost functions is set, and the double codes nothing for the other.
        // The inter leaf has no residual because the double's coded_flags stay at 0.
        if (r.inter_leaf)
            s.md.inter_cost = cost;
        else
            s.md.intra_cost = cost;
        s.run();
        EXPECT_EQ(child_evals > 0, r.children_tried) << r.fese << " " << r.slice_type;
    }
}

// A copied picture needs no mode decision, so the tree should be split just enough to fit the
// picture. At width 128 the CTU is one leaf; at width 100 the right edge cuts through it and
// forces splits.
TEST(CodingTreeSearch, CopyPictureCostsNothingAndSplitsOnlyWhereItMust) {
    for (int width : {128, 100}) {
        layer_config c;
        c.width = width;
        c.height = 128;
        search_setup s(c, 1, 0, 1);
        const cost_record_t best = s.run();
        EXPECT_EQ(best.cost, 0u);
        EXPECT_EQ(s.md.intra_calls + s.md.inter_calls, 0);
        int leaves = 0;
        // Visits the chosen tree only, following each node's winning split. Nodes outside the
        // picture are passed over because they carry no decision to check.
        std::function<void(const cu_node_t*)> check = [&](const cu_node_t* n) {
            if (n->outside) return;
            if (n->split == split_none) {
                ++leaves;
                EXPECT_LE(n->pic_x + n->w, uint32_t(width));
                ASSERT_NE(n->best, nullptr);
                EXPECT_EQ(n->best->cost, 0u);
                // The parent of a leaf must cross the right edge, otherwise its split was not
                // needed. For width 100, a 64-wide node at x = 64 ends at 128 and has to split,
                // while a 32-wide child there ends at 96 and may stay whole.
                if (n->parent) {
                    EXPECT_GT(n->parent->pic_x + n->parent->w, uint32_t(width));
                }
                return;
            }
            for (const cu_node_t* k : n->children(n->split)) check(k);
        };
        check(s.coder.root());
        EXPECT_EQ(leaves == 1, width == 128);
    }
}

// The expected lists hold split numbers: 1 is the quad split, 2 and 3 the horizontal and vertical
// binary splits, 4 and 5 the horizontal and vertical ternary ones. Their order counts as well as
// their presence, since it is the order in which the search would try them.
TEST(CodingTreeSearch, CandidateOrderAndSingleTreeExclusions) {
    layer_config c;
    // CTU 1 starts at x = 128, so a width of 200 leaves it 72 columns. Its 64 x 64 node at x = 64
    // begins at picture column 192 and crosses the edge, which the edge row needs.
    c.width = 200;
    c.dual_tree = 1;
    search_setup s(c, 0);
    s.coder.load_ctu(0, 0);
    // Different split paths can lead to the same rectangle. The walk visits quad children before
    // the others and the first match is kept, so the node found is the one reached by quad splits
    // as far as possible. The const_cast only undoes the const that walk adds.
    auto find = [&](int x, int y, int w, int h) {
        const cu_node_t* hit = nullptr;
        walk(s.coder.root(), [&](const cu_node_t* n) {
            if (!hit && n->x == x && n->y == y && n->w == w && n->h == h) hit = n;
        });
        return const_cast<cu_node_t*>(hit);
    };
    struct row {
        const char* what;
        int ctu, x, y, w, h, pass;
        bool defer;
        std::vector<uint32_t> expect;
    } rows[] = {
        {"inside: QT first", 0, 0, 0, 32, 32, pass_single, false, {1, 2, 3, 4, 5}},
        {"deferred QT", 0, 0, 0, 32, 32, pass_single, true, {2, 3, 1, 4, 5}},
        {"edge: QT after BT", 1, 64, 0, 64, 64, pass_single, false, {3, 1}},
        {"16x8 single: no BT-H, TT-V child too thin", 0, 0, 0, 16, 8, pass_single, false, {3}},
        {"16x8 luma tree keeps BT-H", 0, 0, 0, 16, 8, pass_luma, false, {2, 3, 5}},
        {"8x16 single: no BT-V, TT-H child too thin", 0, 0, 0, 8, 16, pass_single, false, {2}},
    };
    for (const row& r : rows) {
        s.coder.load_ctu(0, r.ctu);
        cu_node_t* n = find(r.x, r.y, r.w, r.h);
        ASSERT_NE(n, nullptr) << r.what;
        // Split rules depend on how a node was reached, so its ancestors are set up from the root
        // down, and each one's split is set before its child is set up. made_by counts from 0
        // while the split numbers start at split_qt = 1, hence the + 1.
        std::vector<cu_node_t*> chain;
        for (cu_node_t* p = n; p; p = p->parent) chain.insert(chain.begin(), p);
        for (size_t i = 0; i < chain.size(); ++i) {
            s.coder.setup_node(chain[i], nullptr, r.pass);
            if (i + 1 < chain.size()) chain[i]->split = chain[i + 1]->made_by + 1;
        }
        uint32_t out[6];
        const int k = s.coder.search().split_candidates(n, r.pass, r.defer, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + k), r.expect) << r.what;
    }
}

// Follows the motion history of one node, whose list holds at most five entries with the newest
// last. One decision is changed and pushed again and again, with the horizontal vector serving as
// the entry's label.
TEST(CodingTreeSearch, HistoryListUpdate) {
    layer_config c;
    search_setup s(c, 2);
    s.coder.load_ctu(0, 0);
    cu_node_t* n = s.coder.root()->qt_children[0];
    s.coder.setup_node(n, nullptr, pass_single);
    cu_decision_t* d = s.coder.acquire_cu_decision(n);
    n->best = d;
    // Every push uses list 0 only and a fixed reference, so two pushes differ just in the vector
    // and in the half-sample index, which amvr_idx 3 switches on.
    auto push = [&](int mvx, int hp) {
        d->mv[0] = {mvx, 0};
        d->ref_idx[0] = 0;
        d->mv[1] = {0, 0};
        d->ref_idx[1] = ref_idx_none;
        d->amvr_idx = uint8_t(hp ? 3 : 0);
        s.coder.update_hmvp(n);
    };
    auto list = [&]() {
        std::vector<int> v;
        for (int i = 0; i < n->hist_count; ++i) v.push_back(n->hist[i].mv0.x);
        return v;
    };
    n->hist_count = 0;
    for (int v : {1, 2, 3}) push(v, 0);
    EXPECT_EQ(list(), (std::vector<int>{1, 2, 3}));
    push(1, 1);  // match (half-sample index not compared) moves to the end
    EXPECT_EQ(list(), (std::vector<int>{2, 3, 1}));
    // The moved entry takes the half-sample index of the new motion, although that index played no
    // part in finding the match.
    EXPECT_EQ(n->hist[2].hpel_index, 1u);
    push(1, 0);  // the last entry is overwritten
    EXPECT_EQ(list(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(n->hist[2].hpel_index, 0u);
    // Entries 4 and 5 fill the list to {2, 3, 1, 4, 5}; 6 then pushes out the 2 at the front.
    for (int v : {4, 5, 6}) push(v, 0);  // full: the oldest goes
    EXPECT_EQ(list(), (std::vector<int>{3, 1, 4, 5, 6}));

    // Inside one parallel-merge region nothing changes.
    search_setup s2(layer_config{}, 2);
    // The merge level becomes 4 + 2 = 6, that is regions of 64 x 64. The value is written before
    // params is copied, so the picture's sps pointer and the new coder's parameters agree.
    s2.params.sps.sps_log2_parallel_merge_level_minus2 = 4;
    layer_params_t p = s2.params;
    ctu_coder_c<uint8_t> coder(CExtAllocator(), nullptr);
    // The estimator is built from the copy because it keeps pointers to the sps and area of the
    // object it is given.
    cabac_estimator_t e = make_estimator(p, 2);
    ASSERT_EQ(coder.init(p, nullptr, &e), 0);
    coder.begin_picture(&s2.tp->pic, nullptr);
    coder.load_ctu(0, 0);
    // Two quad steps lead from 128 to a 32 x 32 block at the origin. Its far corner is still in
    // the first region, since (0 + 32) >> 6 equals 0 >> 6, so its motion must not enter the
    // history.
    cu_node_t* small = coder.root();
    while (small->w > 32) small = small->qt_children[0];
    coder.setup_node(small, nullptr, pass_single);
    small->best = coder.acquire_cu_decision(small);
    small->best->ref_idx[0] = 0;
    small->hist_count = 0;
    coder.update_hmvp(small);
    EXPECT_EQ(small->hist_count, 0);
}

// The rate table the dependent quantiser prices levels with holds, entry by entry, the bin costs of the residual
// syntax element's context as the coder's estimator has it now: refilled whenever those contexts have moved on.
TEST(ResidualRateTable, MirrorsTheEstimatorsResidualContexts) {
    layer_params_t p = make_params({});
    p.dependent_quantization = 1;
    cabac_estimator_t e = make_estimator(p, 0);
    // The contexts get different states, since with equal ones an entry taken from the wrong
    // context could still show the right cost.
    for (int i = 0; i < cabac_num_ctx; ++i) e.ctx_set[i].state0 = uint16_t(i * 3), e.ctx_set[i].state1 = 0;
    test_picture tp(p, 0);
    ctu_coder_c<uint8_t> coder(CExtAllocator(), nullptr);
    // Unlike the other tests, this one hands init the sub-object makers, because it needs the
    // coder's own dependent quantiser.
    ASSERT_EQ(coder.init(p, nullptr, &e, intra_subobject_makers()), 0);
    intra_decision_c<uint8_t> md(coder);
    coder.set_mode_decision(&md);
    coder.begin_picture(&tp.pic, nullptr);
    coder.load_ctu(0, 0);
    md.prepare_node(coder.root(), pass_single);
    auto* dq = static_cast<dep_quant_wrapper_c*>(coder.dep_quantizer());
    ASSERT_NE(dq, nullptr);

    // Entries by syntax element, each run starting at the element's first context.
    const struct {
        // entry is the offset in the rate table and context the offset in the estimator's context
        // array. The gt1 and gt3 runs share one syntax element, the gt3 contexts starting 32 after
        // the gt1 ones.
        int entry, count, context;
    } elements[] = {
        {rate_sb_coded, 7, ctx_sb_coded_flag},      {rate_sig, 63, ctx_sig_coeff_flag},
        {rate_gt1, 32, ctx_abs_level_gtx_flag},     {rate_gt3, 40, ctx_abs_level_gtx_flag + 32},
        {rate_par, 33, ctx_par_level_flag},         {rate_last_x, 23, ctx_last_sig_coeff_x_prefix},
        {rate_last_y, 23, ctx_last_sig_coeff_y_prefix},
    };
    // A 4 x 4 block of zeros is enough: quantising it is only the trigger for filling the table,
    // and its levels are not examined.
    int16_t coeffs[16] = {};
    tu_node_t tu{};
    tu.coeffs[0] = coeffs;
    tu.log2_width[0] = tu.log2_height[0] = tu.log2_coded_width[0] = tu.log2_coded_height[0] = 2;
    qp_params_t qp;
    build_qp_params(&qp, 2, 2, 32, 0, 0, qp_param_inputs_t{0, 0, 1, 1, 1, false});
    // Quantises first, because the fill happens on that path, and then compares every entry with
    // the costs computed from the estimator's current state.
    const auto expect_mirrors = [&](const char* when) {
        md.dq_quantize(&tu, &qp, 0);
        ASSERT_NE(dq->rate_table, nullptr);
        int covered = 0;
        for (const auto& el : elements)
            for (int i = 0; i < el.count; ++i, ++covered) {
                const bin_costs_t want = cabac_bin_costs(e.ctx_set[el.context + i]);
                const bin_cost_pair_t got = dq->rate_table->entry[el.entry + i];
                EXPECT_EQ(got.cost[0], want.cost0) << when << ": entry " << el.entry + i;
                EXPECT_EQ(got.cost[1], want.cost1) << when << ": entry " << el.entry + i;
            }
        // The runs add up to 7 + 63 + 32 + 40 + 33 + 23 + 23 = 221 entries, which must be the
        // table's whole size. A table that grows without a new run here fails at this point.
        EXPECT_EQ(covered, int(resid_rate_entries));
    };
    expect_mirrors("first fill");
    // The contexts move on, as coding a block moves them: any one of them, alone, brings a refill.
    for (const auto& el : elements)
        for (const int i : {0, el.count - 1}) {
            // Only the first and last context of each run are moved, the places where a change
            // check covering too short a range would miss them. The moves add up from one round to
            // the next.
            e.ctx_set[el.context + i].state0 = uint16_t(e.ctx_set[el.context + i].state0 + 700);
            expect_mirrors(("after context " + std::to_string(el.context + i) + " moved").c_str());
        }
    // Released by hand while md is still alive, since md is declared after the coder and is
    // destroyed before it.
    coder.release();
}

// Separates two values: the target QP, averaged from the picture's QP map over the block, and the
// predicted QP, taken from neighbours, the previous QP or the slice. The inputs 37, 29 and 40 all
// differ, so each prediction reveals its source.
TEST(CodingTreeSearch, AdaptiveQpAndPrediction) {
    layer_config c;
    c.width = 256;
    c.height = 256;
    c.cu_qp_delta = 1;
    search_setup s(c, 0);
    std::vector<int8_t> map(16 * 16, 30);
    map[0] = 31, map[1] = 31, map[16] = 33;  // the four 16 x 16 blocks of (0, 0, 32, 32): mean 31.25
    // The map has one entry per 16 x 16 block, 16 to a row, covering the 256 x 256 picture. CTUs 2
    // and 3 see only the value 30.
    s.tp->pic.qp_map = {4, 16, 256, map.data()};
    s.tp->pic.slice_qp = 37;
    // CTU 2 (row 1, column 0) has the above CTU only; its bottom-left unit holds luma QP 29.
    s.tp->pic.ctus[0].qp[31 * 32][1] = 29;
    struct row {
        int address;
        int qg_start;
        int prev_qp;
        int expect_qp, expect_pred;
    } rows[] = {
        {0, 0, 40, 31, 37},  // no left, no above: the slice QP
        {2, 0, 40, 30, 29},  // above only: the above CTU's bottom-left luma QP
        {3, 0, 40, 30, 40},  // neither start of group nor picture corner: the previous QP
    };
    for (const row& r : rows) {
        s.coder.load_ctu(0, r.address);
        // Must follow load_ctu and precede the node's set-up, which reads it. It is 40 in every
        // row, so the first two rows also show that it is passed over where a CTU row begins.
        s.coder.prev_qp[0] = uint8_t(r.prev_qp);
        cu_node_t* root = s.coder.root();
        s.coder.setup_node(root, nullptr, pass_single);
        cu_node_t* n = root->qt_children[0]->qt_children[0];  // 32 x 32 at the CTU origin
        n->qg_start = uint8_t(r.qg_start);
        s.coder.setup_node(n, nullptr, pass_single);
        EXPECT_EQ(n->qp, r.expect_qp) << r.address;
        EXPECT_EQ(n->qp_pred, r.expect_pred) << r.address;
        // After set-up, qp_luma holds the prediction and not the target: for CTU 0 it is 37
        // although the block aims at 31.
        EXPECT_EQ(n->qp_luma, r.expect_pred) << r.address;
    }
}

}  // namespace

#include "ctu/residual_syntax.h"

namespace {

// Checks the context index formulas at their clipping and distance limits, with values that can be
// redone by hand.
TEST(ResidualContexts, IncrementTable) {
    struct last_row {
        bool chroma;
        // A luma row shifts the bin and adds an offset for the size: bin 9 at log2 6 gives 15 + (9
        // >> 1) = 19. Chroma starts from 20 and shifts by 0, 1, 2 and 2 for log2 2 to 5, so bin 4
        // at log2 5 gives 20 + (4 >> 2) = 21.
        int bin, log2, expect;
    } lasts[] = {{false, 0, 2, 0}, {false, 3, 2, 3}, {false, 2, 3, 4}, {false, 5, 4, 8},
                 {false, 0, 5, 10}, {false, 9, 6, 19}, {true, 3, 2, 23}, {true, 3, 3, 21},
                 {true, 3, 4, 20}, {true, 4, 5, 21}};
    for (const auto& r : lasts)
        EXPECT_EQ(resid_last_prefix_ctx(r.chroma, r.bin, r.log2), r.expect)
            << r.chroma << " " << r.bin << " " << r.log2;
    struct sig_row {
        bool chroma;
        // The index adds a quantiser state part, half the template sum rounded up and held at 3,
        // and a distance part. Luma state 3, sum 7, distance 9 gives 24 + 3 + 0 = 27; chroma state
        // 3, sum 9, distance 4 gives 36 + 16 + 3 = 55.
        int qstate, sum, d, expect;
    } sigs[] = {{false, 0, 0, 0, 8},  {false, 2, 0, 3, 16}, {false, 3, 7, 9, 27},
                {true, 0, 1, 1, 41}, {true, 3, 9, 4, 55}};
    for (const auto& r : sigs) EXPECT_EQ(resid_sig_ctx(r.chroma, r.qstate, r.sum, r.d), r.expect);
    struct gtx_row {
        bool chroma, last;
        // The last coefficient has a context of its own, 0 for luma and 21 for chroma. Otherwise
        // sum - num is held at 4: luma sum 9, num 1, distance 2 gives 1 + 4 + 10 = 15.
        int sum, num, d, expect;
    } gtxs[] = {{false, true, 5, 1, 0, 0}, {true, true, 5, 1, 0, 21}, {false, false, 2, 1, 0, 17},
                {false, false, 9, 1, 2, 15}, {false, false, 3, 3, 12, 1},  {true, false, 6, 1, 0, 31},
                {true, false, 1, 1, 4, 22}};
    for (const auto& r : gtxs) EXPECT_EQ(resid_gtx_par_ctx(r.chroma, r.last, r.sum, r.num, r.d), r.expect);
    // Template sum stops at the block's last row and column.
    int16_t coef[4 * 4] = {0, 1, -2, 3, 4, 5, 0, 0, -6, 0, 0, 0, 0, 0, 0, 0};
    // The template covers two positions to the right, two below and the diagonal one, by absolute
    // value. With the last column at 1 in the next check, the -2 at column 2 drops out and 18
    // becomes 16.
    EXPECT_EQ(resid_template_abs_sum(coef, 2, 0, 0, 3, 3), 1 + 2 + 4 + 5 + 6);
    EXPECT_EQ(resid_template_abs_sum(coef, 2, 0, 0, 1, 3), 1 + 4 + 5 + 6);
    // Coded sub-block contexts: regular right/below, transform skip left/above.
    const uint64_t coded = (1ull << 1) | (1ull << 8);
    // Bits count eight sub-blocks to a row, so bits 1 and 8 are the neighbours right of and below
    // (0, 0). Regular coding only asks whether either is coded, giving 1, or 3 with the chroma
    // offset of 2. Transform skip counts both from (1, 1) and adds 4, giving 6.
    EXPECT_EQ(residual_sb_ctx(coded, false, 0, 0, 1, 1, false), 1);
    EXPECT_EQ(residual_sb_ctx(coded, false, 0, 0, 1, 1, true), 3);
    EXPECT_EQ(residual_sb_ctx(coded, false, 1, 1, 1, 1, false), 0);
    EXPECT_EQ(residual_sb_ctx(coded, true, 1, 1, 1, 1, false), 6);
    EXPECT_EQ(residual_sb_ctx(coded, true, 0, 0, 1, 1, false), 4);
}

}  // namespace

namespace {

// Reconstruction is read across block borders by following each node's chosen split down to its
// decision, so a walk ends where a decision is lacking or the CTU ends.
TEST(NeighbourAccess, ReconWalksAndIntraCandidates) {
    layer_config c;
    search_setup s(c, 0);
    s.coder.load_ctu(0, 0);
    cu_node_t* root = s.coder.root();
    s.coder.setup_node(root, nullptr, pass_single);
    // The look-ups descend by this field; without it they would stop at the root, which has no
    // decision.
    root->split = split_qt;
    // Only the two top quadrants have decisions.
    for (int i = 0; i < 4; ++i) {
        cu_node_t* q = root->qt_children[i];
        s.coder.setup_node(q, nullptr, pass_single);
        if (i < 2) {
            q->best = s.coder.acquire_cu_decision(q);
            // A decision stores its samples from its own top-left corner with a stride of 128,
            // whatever its size. Each value encodes quadrant, row and column, so a copied sample
            // shows where it came from.
            for (int r = 0; r < 64; ++r)
                for (int k = 0; k < 64; ++k) q->best->recon[0][r * 128 + k] = uint16_t(i * 1000 + r * 64 + k);
        }
    }
    uint16_t row[128] = {};
    // Starting at x = 60, 4 samples come from the first quadrant and 64 from the second, making 68
    // of the 200 asked for. row[4] is therefore column 0 of the second quadrant.
    EXPECT_EQ(s.coder.copy_recon_rows(row, 128, 60, 5, 200, 0, 1), 68);  // stops at the CTU edge
    EXPECT_EQ(row[0], 5 * 64 + 60);
    EXPECT_EQ(row[4], 1000 + 5 * 64 + 0);
    EXPECT_EQ(s.coder.copy_recon_rows(nullptr, 0, 0, 64, 16, 0, 1), 0);  // no decision yet
    uint16_t col[128] = {};
    // Rows 60 to 63 belong to the top-left quadrant; row 64 begins a quadrant without a decision,
    // so 4 of the 30 samples are delivered.
    EXPECT_EQ(s.coder.copy_recon_cols(col, 1, 3, 60, 30, 0, 1), 4);
    EXPECT_EQ(col[3], 63 * 64 + 3);

    // Pre-analysis modes: one 16 x 16 block per 64-byte record, four sub-block modes at bytes 4-7.
    std::vector<uint8_t> blocks(64 * 8 * 8, 0);
    // Only the leftmost block column holds mode 18. The node under test lies over block columns 4
    // and 5, so an 18 in its result would mean the wrong blocks were read.
    for (int b = 0; b < 64; ++b)
        for (int k = 0; k < 4; ++k) blocks[64 * b + 4 + k] = uint8_t(b % 8 == 0 ? 18 : 50 + k);
    s.tp->pic.analysis = {16, 8, 8, 8, 64, blocks.data()};
    uint8_t modes[80];
    cu_node_t* q = root->qt_children[1]->qt_children[0];  // 32 x 32 at (64, 0)
    s.coder.setup_node(q, nullptr, pass_single);
    const int n = s.coder.collect_intra_candidates(modes, q, 50, 2);
    EXPECT_EQ(std::vector<uint8_t>(modes, modes + n), (std::vector<uint8_t>{50, 51, 52, 2, 1, 0}));
    // Intra modes run from 0 to 66, so 67 is the first value that must be refused.
    EXPECT_THROW(s.coder.collect_intra_candidates(modes, q, 67, 0), std::out_of_range);
    try {
        s.coder.collect_intra_candidates(modes, q, 70, 0);
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid bitset position");
    }
}

}  // namespace

namespace {

// The leaf costs 1000 and every child 1 << 40, so the leaf always wins. What is checked is which
// children were evaluated, as seen by on_eval.
TEST(CodingTreeSearch, ColocatedDepthRule) {
    struct row {
        uint8_t ref_depth[2];  // left and right halves of the co-located area
        bool quad_children;    // the 16 x 16 quad children were evaluated
    } rows[] = {
        {{0, 0}, false},  // leaf as deep as the co-located blocks: no split at all
        {{0, 1}, false},  // mean 0.5: quad split deferred, stopped after BT-V
        {{2, 2}, true},   // far deeper co-located blocks: normal order
    };
    for (const row& r : rows) {
        layer_config c;
        c.log2_ctu = 5;
        c.width = c.height = 32;
        c.mtt_key = 1;
        c.sps_mtt = 1;
        c.fast_early_split_stop = 2;
        search_setup s(c, 1);
        std::vector<uint8_t> depth(16);
        // The depth map has 4 x 4 cells of 8 x 8 samples. (i % 4) / 2 is 0 for the two left
        // columns and 1 for the two right ones, so {0, 1} averages to 0.5.
        for (int i = 0; i < 16; ++i) depth[i] = r.ref_depth[(i % 4) / 2];
        test_picture ref(s.params, 1);
        ref.shared.depth = depth.data();
        ref.shared.depth_stride = 4;
        ref.shared.depth_size = 16;
        s.tp->pic.refs[0][0] = &ref.pic;
        s.md.inter_skip = true;
        s.md.inter_cost = [](const cu_node_t& n) { return n.w == 32 && n.h == 32 ? uint64_t(1000) : uint64_t(1) << 40; };
        int quads = 0, any_child = 0;
        s.md.on_eval = [&](const cu_node_t& n) {
            if (n.w < 32 || n.h < 32) ++any_child;
            if (n.w == 16 && n.h == 16) ++quads;
        };
        s.run();
        EXPECT_EQ(quads > 0, r.quad_children) << int(r.ref_depth[1]);
        if (r.ref_depth[1] == 0) {
            EXPECT_EQ(any_child, 0);
        }
        if (r.ref_depth[1] == 1) {
            EXPECT_GT(any_child, 0);
        }
    }
}

// Quad splits win at both levels: four 8 x 8 blocks cost 4 against 100, and four such groups cost
// 16 against 1000. The chosen quad depth is thus beyond the root, which gives the rule grounds to
// leave out the root's binary splits.
TEST(CodingTreeSearch, SkipMttByMinQtDepth) {
    struct row {
        int slice_type, referenced, setting;
        bool stops;
    } rows[] = {{2, 0, 1, true}, {2, 1, 1, false}, {0, 0, 1, false}, {0, 0, 3, false}, {0, 0, 4, true}};
    for (const row& r : rows) {
        layer_config c;
        c.log2_ctu = 5;
        c.width = c.height = 32;
        c.mtt_key = 1;
        c.sps_mtt = 1;
        search_setup s(c, r.slice_type);
        s.tp->pic.referenced = uint8_t(r.referenced);
        // The set-up already began this picture with referenced at its default, so it is begun
        // again after the change.
        s.coder.begin_picture(&s.tp->pic, nullptr);
        // Written after init, so the test relies on the coder reading the caller's parameter
        // object during the search.
        s.params.skip_mtt_by_min_qt_depth = r.setting;
        s.md.intra_cost = [](const cu_node_t& n) -> uint64_t {
            return n.w == 32 && n.h == 32 ? 1000 : n.w == 16 && n.h == 16 ? 100 : n.w == 8 && n.h == 8 ? 1 : 1 << 20;
        };
        int halves = 0;
        // A 32 x 16 block can come only from a horizontal binary split of the root, so its
        // evaluation shows that the split was tried.
        s.md.on_eval = [&](const cu_node_t& n) { halves += n.w == 32 && n.h == 16; };
        s.run();
        EXPECT_EQ(s.coder.root()->split, split_qt);
        EXPECT_EQ(halves == 0, r.stops) << r.slice_type << " " << r.setting;
    }
}

// The group is the whole CTU, as run() marks the root. Four 16 x 16 leaves cost 40 against 1000,
// and of these only the first in coding order may signal the QP delta.
TEST(CodingTreeSearch, FirstCodedCuOfAQuantisationGroupCarriesTheDelta) {
    layer_config c;
    c.log2_ctu = 5;
    c.width = c.height = 32;
    c.mtt_key = 0;
    c.sps_mtt = 0;
    c.cu_qp_delta = 1;
    search_setup s(c, 0);
    // A QP delta is sent only with a residual, so each leaf needs a coded-block flag.
    s.md.coded_flags = 1;
    s.md.intra_cost = [](const cu_node_t& n) -> uint64_t { return n.w == 32 ? 1000 : n.w == 16 ? 10 : 1 << 20; };
    s.run();
    cu_node_t* root = s.coder.root();
    ASSERT_EQ(root->split, split_qt);
    EXPECT_EQ(root->qt_children[0]->qp_coded, 1);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(root->qt_children[i]->qp_coded, 0) << i;
}

}  // namespace

namespace {

// Calls the rule directly, without a search, on a node whose state is set by hand. A 32 x 32 node
// has 16 hint cells: 8 reach the limit of one half and 7 do not, and in a referenced picture 4
// reach the limit of one quarter and 3 do not. For the cost rule, 0.85 x 100 = 85 lies between the
// inter costs 84 and 86.
TEST(CodingTreeSearch, SkipIntraRules) {
    struct row {
        const char* what;
        int slice_type;
        int node_w;            // quad node at the CTU origin
        bool decision;         // a coded leaf decision exists
        bool leaf_eval;
        int temporal_layer, skip_intra_key;
        int hint_cells_set;    // of the node's 8 x 8 cells (first ones in raster order)
        bool referenced, layer_reference;
        int type_decision;     // fast_type_decision; analysis blocks: intra 100, inter 84 or 86
        int inter_cost;
        bool expect;
    } rows[] = {
        {"larger than the intra maximum", 1, 128, true, true, 0, 0, 0, false, false, 0, 0, true},
        {"no decision yet", 1, 32, false, false, 4, 4, 0, false, false, 0, 0, false},
        {"layer reference keeps intra", 1, 32, true, false, 4, 4, 0, false, true, 0, 0, false},
        {"temporal layer + skip_intra >= 5", 1, 32, true, true, 3, 2, 16, false, false, 0, 0, true},
        {"sparse intra hints after a quad split", 1, 32, true, false, 0, 0, 7, false, false, 0, 0, true},
        {"dense enough", 1, 32, true, false, 0, 0, 8, false, false, 0, 0, false},
        {"referenced picture: 0.25", 1, 32, true, false, 0, 0, 4, true, false, 0, 0, false},
        {"referenced picture: below 0.25", 1, 32, true, false, 0, 0, 3, true, false, 0, 0, true},
        {"type decision: 0.85 x intra >= inter", 1, 32, true, true, 0, 0, 16, false, false, 1, 84, true},
        {"type decision: inter cheaper than 0.85 x intra", 1, 32, true, true, 0, 0, 16, false, false, 1, 86, false},
        {"type decision not for I slices", 0, 32, true, true, 0, 0, 16, false, false, 1, 84, false},
    };
    for (const row& r : rows) {
        layer_config c;
        search_setup s(c, r.slice_type);
        s.tp->pic.temporal_layer = r.temporal_layer;
        s.tp->pic.referenced = r.referenced;
        s.tp->pic.layer_reference = r.layer_reference;
        std::vector<uint8_t> blocks(64 * 64, 0);
        // All 64 blocks get the same pair of costs, so the cost ratio does not depend on the
        // node's size or position. The 16-bit values are copied in bytewise, as the record is a
        // plain byte array.
        for (int b = 0; b < 64; ++b) {
            const uint16_t ic = 100, pc = uint16_t(r.inter_cost);
            std::memcpy(&blocks[64 * b + 16], &ic, 2);
            std::memcpy(&blocks[64 * b + 32], &pc, 2);
        }
        s.tp->pic.analysis = {16, 8, 8, 8, 64, blocks.data()};
        coding_params_t& keys = s.params;
        keys.skip_intra = r.skip_intra_key;
        keys.fast_type_decision = r.type_decision;
        // Sets the intra maximum to 64, so the 128-wide root exceeds it and the 32-wide nodes do
        // not.
        keys.log2_max_intra_size = 6;
        s.coder.load_ctu(0, 0);
        cu_node_t* n = s.coder.root();
        while (n->w > r.node_w) n = n->qt_children[0];
        s.coder.setup_node(n, nullptr, pass_single);
        if (r.decision) {
            n->best = s.coder.acquire_cu_decision(n);
            // Replaces the flags, leaving the decision coded but neither intra, skip nor merge.
            n->best->flags = dec_coded;
        }
        // The map has 16 cells to a row, one per 8 samples of the 128-wide CTU, and the node takes
        // 4 of them. Cell i = 5 lands at 1 * 16 + 1 = 17.
        for (int i = 0; i < r.hint_cells_set; ++i) s.coder.intra_hint_map().cells[(i / 4) * 16 + i % 4] = 1;
        EXPECT_EQ(s.coder.search().skip_intra(n, r.leaf_eval), r.expect) << r.what;
    }
}

// Three tiles of one CTU each: CTU 1 has a left neighbour in the picture but not in its tile, so
// it must count as absent.
TEST(NeighbourAccess, TileEdgesAndDistortion) {
    layer_config c;
    c.width = 384;
    c.tile_cols = 3;
    search_setup s(c, 0);
    s.coder.load_ctu(1, 1);
    cu_node_t* root = s.coder.root();
    s.coder.setup_node(root, nullptr, pass_single);
    EXPECT_FALSE(s.coder.left_in_tile(root, 0));  // the tile's first column
    EXPECT_FALSE(s.coder.above_in_tile(root, 1));
    cu_node_t* q = root->qt_children[3];
    s.coder.setup_node(q, nullptr, pass_single);
    EXPECT_TRUE(s.coder.left_in_tile(q, 0));
    EXPECT_TRUE(s.coder.above_in_tile(q, 2));
    // Asked before the node has a decision, so there is no sample to point to; the same area
    // resolves further down once the decision and the root's split are set.
    EXPECT_EQ(s.coder.recon_at(70, 70, 0), nullptr);
    cu_decision_t* d = s.coder.acquire_cu_decision(q);
    q->best = d;
    root->split = split_qt;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            d->src[0][y * 128 + x] = 100;
            d->recon[0][y * 128 + x] = uint16_t(100 + (x == 5 ? 3 : 0));
        }
    // The node starts at (64, 64), so CTU position (69, 70) is column 5, row 6 of its own buffer.
    EXPECT_EQ(s.coder.recon_at(69, 70, 0), d->recon[0] + 6 * 128 + 5);
    // One column of 64 samples is off by 3, and squared differences add up to 64 * 9 = 576.
    EXPECT_EQ(s.coder.cu_distortion(*d, 0), 64u * 9u);
}

}  // namespace

namespace {

// At the start of a group the prediction is the rounded mean of left and above: (20 + 1 + 27) >> 1
// = 24. Both neighbours lie inside the CTU, so they are found through the tree and its split
// fields, which are set by hand.
TEST(CodingTreeSearch, GroupStartPredictsFromLeftAndAbove) {
    layer_config c;
    c.cu_qp_delta = 1;
    search_setup s(c, 0);
    s.coder.load_ctu(0, 0);
    cu_node_t* root = s.coder.root();
    s.coder.setup_node(root, nullptr, pass_single);
    root->split = split_qt;
    cu_node_t* q = root->qt_children[0];
    q->split = split_qt;
    q->qt_children[1]->qp_luma = 27;  // above
    q->qt_children[2]->qp_luma = 20;  // left
    cu_node_t* n = q->qt_children[3];
    n->qg_start = 1;
    s.coder.setup_node(n, nullptr, pass_single);
    EXPECT_EQ(n->qp_pred, (20 + 1 + 27) >> 1);
    // Set-up uses the mark up, so later nodes of the group do not take themselves for its start.
    EXPECT_EQ(n->qg_start, 0);
}

// Across a CTU border the neighbour's shape and mode come from the stored CTU records, kept in 4 x
// 4 units, 32 to a row, and not from the tree.
TEST(NeighbourAccess, SplitNeighboursAtTheCtuEdge) {
    layer_config c;
    c.width = 256;
    c.height = 256;
    search_setup s(c, 1);
    // CTU 0 (first row of the tile): no above neighbour at the top edge.
    s.coder.load_ctu(0, 0);
    cu_node_t* n = s.coder.root()->qt_children[1];
    s.coder.setup_node(n, nullptr, pass_single);
    s.coder.fetch_split_neighbours(n, pass_single);
    // The fields are ORed together, so a single non-zero one fails the check.
    EXPECT_EQ(n->above_w | n->above_qt_depth | n->above_intra | n->above_skip, 0);
    // CTU 2 reads the above CTU's bottom unit row and CTU 3 the left CTU's last unit column.
    ctu_record_t& above = s.tp->pic.ctus[0];
    // Row 31, column 16 is the unit at x = 64, directly above the second quadrant. The stored
    // width is a log2, so 4 is read back as 16.
    above.shape[0][31 * 32 + 16] = shape_entry(2, 1, 4, 3, false);
    above.mode[31 * 32 + 16][0] = 1;
    s.coder.load_ctu(0, 2);
    n = s.coder.root()->qt_children[1];
    s.coder.setup_node(n, nullptr, pass_single);
    s.coder.fetch_split_neighbours(n, pass_single);
    EXPECT_EQ(n->above_w, 16);
    EXPECT_EQ(n->above_qt_depth, 2);
    EXPECT_EQ(n->above_intra, 1);
    ctu_record_t& left = s.tp->pic.ctus[2];
    // Row 0, column 31 is the unit directly left of CTU 3's origin; the log2 height 3 is read back
    // as 8.
    left.shape[0][0 * 32 + 31] = shape_entry(3, 0, 3, 3, false);
    left.mode[31][1] = mode_skip;
    s.coder.load_ctu(0, 3);
    n = s.coder.root()->qt_children[0];
    s.coder.setup_node(n, nullptr, pass_single);
    s.coder.fetch_split_neighbours(n, pass_single);
    EXPECT_EQ(n->left_h, 8);
    EXPECT_EQ(n->left_qt_depth, 3);
    EXPECT_EQ(n->left_skip, 1);
}

}  // namespace
