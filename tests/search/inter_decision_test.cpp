// The inter decision of a CU over a small host: merge/skip evaluation, uni- and bi-prediction, the early exits,
// the rate-distortion check with residual, and re-coding from stored decisions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "search/inter/inter_recode.h"
#include "search/inter/inter_search_cu.h"
#include "search/inter/merge_search.h"
#include "search/inter/uni_bi_search.h"
#include "search/inter_host_fake.h"

namespace {

using namespace inter_fake;
using host8 = fake_host<uint8_t>;

// Vectors are in 1/16 luma samples, so this is 2.25 right and 1.25 up. Hosts built with it have a
// source block that prediction at this vector reproduces exactly, which is why tests expect a
// distortion of 0 for it.
constexpr motion_vector_t kTruth{36, -20};
// A whole-sample vector 24 samples left and 8 down, far enough from the truth to lose against it.
constexpr motion_vector_t kFar{-16 * 24, 16 * 8};

struct slots_t {
    cu_decision_t* s[3];
};

// Acquires the three working slots that the searches take and resets them. After the reset the
// flags are 0 and the cost equals the slot's bound, which tests use to recognise a slot that no
// candidate has filled.
template <typename T>
slots_t take_slots(fake_host<T>& h) {
    slots_t r{};
    for (auto& s : r.s) {
        s = h.acquire(h.node);
        reset_inter_slot(*s, h.pic.log2_ctu);
    }
    return r;
}

// Returns a copy, so the estimator may go on changing its contexts while the searches still start
// from this state.
cabac_ctx_set_t snapshot_of(const host8& h) { return h.est.ctx_set; }

TEST(MergeSearch, EqualCandidatesArePredictedOnce) {
    struct case_t {
        const char* name;
        bool identical;
        size_t predictions;
    } cases[] = {{"six identical", true, 1}, {"six distinct", false, 6}};
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        host8 h(16, 8, kTruth);
        if (k.identical) {
            h.set_merge({kTruth, kTruth, kTruth, kTruth, kTruth, kTruth});
        } else {
            // The true motion is placed second, so the search has to replace an earlier winner,
            // and the expected index differs from the default of 0.
            h.set_merge({kFar, kTruth, {0, 0}, {16, 16}, {-32, 8}, {4, 4}});
        }
        slots_t s = take_slots(h);
        const cu_decision_t* d = merge_search(h, h.node, s.s, snapshot_of(h));
        ASSERT_NE(d, nullptr);
        // Three distortion calls belong to one prediction, one per component, so the log size
        // tells how often a candidate was really predicted.
        EXPECT_EQ(h.dist_log.size(), 3 * k.predictions);
        // Among identical candidates the first wins, as it has the same prediction and the
        // cheapest index.
        EXPECT_EQ(d->merge_idx, k.identical ? 0 : 1);
        EXPECT_EQ(d->dist, 0u);
        EXPECT_EQ(d->flags, dec_coded | dec_skip | dec_merge);
        for (const cu_decision_t* o : s.s) {
            if (o != d) {
                EXPECT_EQ(o->flags, 0) << "the other slots are left reset";
            }
        }
    }
}

TEST(MergeSearch, MergeIndexChargesFollowTheCandidateCount) {
    host8 probe(16, 8);
    // A fresh host supplies the starting context state. The hosts below start from the same state,
    // so these costs hold for them too.
    const bin_costs_t b = cabac_bin_costs(probe.est.ctx_set.ctx[ctx_merge_idx]);
    const uint64_t by = cabac_bypass_cost;
    // The first bin is context coded and tells index 0 from the rest; further bins are bypass
    // coded. Index 4 of 6 pays one context bin and 4 bypass bins. With two candidates the context
    // bin alone decides, so index 1 has no bypass part.
    struct case_t {
        int max, index;
        uint64_t expected;
    } cases[] = {
        {1, 0, b.cost0},                // not coded at all, charged its first bin
        {2, 0, b.cost0}, {2, 1, b.cost1},
        {3, 1, b.cost1 + by}, {3, 2, b.cost1 + 2 * by},  // the last index is charged one bypass bin more
        {6, 4, b.cost1 + 4 * by}, {6, 5, b.cost1 + 5 * by},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << "max " << k.max << " index " << k.index);
        host8 h(16, 8, kTruth);
        h.pic.max_merge_cand = k.max;
        h.bp.max_num_merge_cand = uint8_t(k.max);
        h.merge = {};
        for (int i = 0; i < k.max; ++i) {
            // Starting from the unused candidate leaves list 1 empty, so the entries are
            // uni-predicted from list 0.
            h.merge.cand[i] = merge_cand_unused;
            // Only the tested index gets the true motion. The others are 4, 8, 12 and so on
            // samples to the left, all different, so none is dropped as a duplicate and the winner
            // is certain.
            h.merge.cand[i].l[0] = lm_make(i == k.index ? kTruth : motion_vector_t{-64 * (i + 1), 32}, 0);
        }
        h.merge.count = k.max;
        const cabac_ctx_set_t snap = snapshot_of(h);
        EXPECT_EQ(merge_idx_charges(h.est, k.max, snap).of(k.index), k.expected);
        slots_t s = take_slots(h);
        const cu_decision_t* d = merge_search(h, h.node, s.s, snap);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->merge_idx, k.index);
        // The decision pays for the skip flag on top of the index. The next check makes sure that
        // this part is not zero, since otherwise leaving it out would go unnoticed.
        EXPECT_EQ(d->bits, k.expected + h.w->skip_flag_bits);
        EXPECT_GT(h.w->skip_flag_bits, 0u);
        EXPECT_EQ(d->cost, inter_cost(h.node.luma_lambda, d->bits, 0));
    }
}

TEST(MergeSearch, FastMergeRanksLargeCusOnLumaFirst) {
    // Fast mode changes the order for 16x16 but not for 16x8. In the two-stage order all three
    // candidates are measured on luma, then only the winner on both chroma components: 5 calls
    // instead of 9.
    struct case_t {
        int w, h;
        bool fast;
        std::vector<int> comps;  // components of the distortion calls, in order
    } cases[] = {
        {16, 8, true, {0, 1, 2, 0, 1, 2, 0, 1, 2}},
        {16, 16, true, {0, 0, 0, 1, 2}},
        {16, 16, false, {0, 1, 2, 0, 1, 2, 0, 1, 2}},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " fast " << k.fast);
        host8 h(k.w, k.h, kTruth);
        h.pic.fast_merge = k.fast;
        h.set_merge({kFar, kTruth, {0, 0}});
        slots_t s = take_slots(h);
        const cu_decision_t* d = merge_search(h, h.node, s.s, snapshot_of(h));
        ASSERT_NE(d, nullptr);
        std::vector<int> comps;
        for (const auto& c : h.dist_log) comps.push_back(c.second);
        EXPECT_EQ(comps, k.comps);
        EXPECT_EQ(d->merge_idx, 1);
        EXPECT_EQ(d->dist, 0u);
        // Five calls occur only in the two-stage order. The last call must name the returned
        // decision, because chroma predicted into another slot would leave the winner with wrong
        // chroma samples.
        if (k.comps.size() == 5) {
            EXPECT_EQ(h.dist_log.back().first, d) << "the winner's chroma is predicted into the winner";
        }
    }
}

TEST(MergeSearch, RefinementOnlyAtEqualOppositeDistances) {
    // The expected values fit a current picture at order count 8: references 4 and 12 lie 4 away
    // on opposite sides, 4 and 10 lie 4 and 2 away. Two references at 12 have equal distances but
    // the same side. On size, 8x8 with 64 samples is refused and 16x8 with 128 is accepted.
    struct case_t {
        const char* name;
        int poc0, poc1;
        int w, h;
        uint8_t dmvr, long_term, scaled;
        bool refined;
    } cases[] = {
        {"opposite, equal", 4, 12, 16, 16, 1, 0, 0, true},
        {"same side, equal", 4, 4, 16, 16, 1, 0, 0, false},
        {"same side, mirrored", 12, 12, 16, 16, 1, 0, 0, false},
        {"opposite, unequal", 4, 10, 16, 16, 1, 0, 0, false},
        {"switched off", 4, 12, 16, 16, 0, 0, 0, false},
        {"long-term", 4, 12, 16, 16, 1, 1, 0, false},
        {"scaled", 4, 12, 16, 16, 1, 0, 1, false},
        {"8x8", 4, 12, 8, 8, 1, 0, 0, false},
        {"16x8", 4, 12, 16, 8, 1, 0, 0, true},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        host8 h(k.w, k.h);
        h.pic.dmvr = k.dmvr;
        h.pic.ref_poc[0][0] = k.poc0, h.pic.ref_poc[1][0] = k.poc1;
        h.pic.ref_long_term[1][0] = k.long_term;
        h.pic.ref_scaled[0][0] = k.scaled;
        cu_decision_t* d = h.acquire(h.node);
        clear_inter_slot(*d, 7);
        d->flags = dec_coded | dec_skip | dec_merge;
        d->mv[0] = {32, 16}, d->mv[1] = {-32, -16};
        d->ref_idx[0] = d->ref_idx[1] = 0;
        // The rule is first tested alone, then through the prediction, where the refined flag has
        // to agree with it.
        EXPECT_EQ(merge_refines(h.pic, *d), k.refined);
        if (k.scaled) continue;  // the fixture's reference is not resampled
        static constexpr int all[3] = {0, 1, 2};
        uint64_t cd[3] = {};
        ASSERT_NE(predict_merge_candidate(h, *d, all, 3, cd), nullptr);
        EXPECT_EQ((d->flags2 & dec2_refined) != 0, k.refined);
        // This holds with and without refinement: the decision's distortion is the sum over the
        // three requested components.
        EXPECT_EQ(d->dist, cd[0] + cd[1] + cd[2]);
    }
}

// A uni search result of (list, ref 0) at mv with the given precision.
me_result_t result(motion_vector_t mv, imv_mode_t precision, uint64_t cost = 1000) {
    me_result_t r;
    r.mv = mv, r.cost = cost, r.precision = precision;
    // The coded vector counts steps of the chosen precision: {32, 16} at quarter-sample precision
    // becomes {8, 4}. The vector must be a multiple of the step, or the shift drops its low bits.
    r.coded = {mv.x >> imv_shift(precision), mv.y >> imv_shift(precision), 0};
    return r;
}

TEST(UniBiSearch, BiOnlyInBSlicesForLargerBlocks) {
    // Slice value 1 allows list 0 only, 2 allows both lists. Bi-prediction is refused for 8x4 and
    // 4x8 and starts at 8x8.
    struct case_t {
        int slice, w, h;
        bool bi;
    } cases[] = {{1, 16, 16, false}, {2, 8, 4, false}, {2, 4, 8, false}, {2, 8, 8, true}, {2, 16, 16, true}};
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << "slice " << k.slice << " " << k.w << "x" << k.h);
        host8 h(k.w, k.h, kTruth);
        h.pic.slice_type = k.slice, h.bp.slice_type = k.slice;
        h.pic.max_merge_cand = 0;  // no merge candidate, no early exit
        // Search results are planted per list and reference index, so the outcome depends on the
        // decision logic and not on a real motion search.
        h.results[{0, 0}] = result({32, 16}, imv_quarter);
        h.results[{1, 0}] = result({-16, 48}, imv_quarter);
        inter_search_cu(h, h.node, snapshot_of(h));
        // An entry of 3 marks a candidate that uses both lists, 2 one that uses list 1 alone. The
        // latter is expected in B slices at every tested size.
        EXPECT_EQ(std::count(h.evals.begin(), h.evals.end(), 3), k.bi ? 1 : 0);
        EXPECT_EQ(std::count(h.evals.begin(), h.evals.end(), 0), 0);
        EXPECT_EQ(std::count(h.evals.begin(), h.evals.end(), 2), k.slice == 2 ? 1 : 0);
        ASSERT_NE(h.node.best, nullptr);
        EXPECT_EQ(std::count_if(h.slot, h.slot + 4, [](const cu_decision_t& d) { return d.in_use; }), 1)
            << "every slot but the best is released";
    }
}

TEST(UniBiSearch, BiRecodesBothListsAtTheFinerPrecision) {
    // The common precision is the one with the smaller step, which is not the smaller enum value:
    // half-sample has the highest value of the four, yet it is finer than integer and has to win
    // over it.
    struct case_t {
        imv_mode_t m0, m1, common;
        motion_vector_t mv0, mv1;
    } cases[] = {
        {imv_integer, imv_quarter, imv_quarter, {48, 32}, {-20, 12}},
        {imv_half, imv_integer, imv_half, {40, 24}, {-16, 32}},
        {imv_four, imv_integer, imv_integer, {64, -64}, {-16, 32}},
        {imv_four, imv_four, imv_four, {64, -64}, {128, 64}},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.m0) << " + " << int(k.m1));
        host8 h(16, 16, kTruth);
        h.pic.amvr = h.bp.amvr_enabled = 1;
        // Each precision has its own predictors: a wrong table gives a different MVD.
        const int step[imv_modes] = {4, 16, 64, 8};
        for (int m = 0; m < imv_modes; ++m)
            for (int l = 0; l < 2; ++l) {
                amvp_pair_t& p = h.amvp.at(m, l, 0);
                p.p[0] = lm_make({step[m] * (l + 1), -step[m]}, 0);
                p.p[1] = lm_make({-step[m], 2 * step[m]}, 0);
                p.p[1].flags |= lm_mvp_bit;
            }
        h.results[{0, 0}] = result(k.mv0, k.m0);
        h.results[{1, 0}] = result(k.mv1, k.m1);
        slots_t s = take_slots(h);
        const cabac_ctx_set_t snap = snapshot_of(h);
        cu_decision_t* r0 = uni_pred_search(h, h.node, s.s, snap, 0);
        cu_decision_t* r1 = uni_pred_search(h, h.node, s.s, snap, 1);
        ASSERT_TRUE(r0 && r1);
        // List 1 is switched to its second predictor by hand. The bi candidate must carry this
        // choice over, and its MVD must be measured from that predictor.
        r1->mvp_flag[1] = 1;
        // The bi candidate is written into the costliest slot, while r0 and r1 are still needed as
        // its inputs.
        const int t = costliest_slot(s.s);
        cu_decision_t* bi = bi_pred_search(h, h.node, s.s, t, *r0, *r1, snap);
        ASSERT_NE(bi, nullptr);
        EXPECT_EQ(bi->amvr_idx, k.common);
        EXPECT_EQ((bi->flags & dec_alt_hpel) != 0, k.common == imv_half);
        const int sh = imv_shift(k.common), st = step[k.common];
        // Predictors at the common precision, the first for list 0 and the second for list 1. In
        // the first case the step is 4, so p0 is {4, -4} and the list 0 MVD is (48 - 4) >> 2 = 11
        // and (32 + 4) >> 2 = 9. With the integer table it would be (48 - 16) >> 4 = 2 in x.
        const motion_vector_t p0{st, -st}, p1{-st, 2 * st};
        EXPECT_EQ(bi->mvd[0].x, (k.mv0.x - p0.x) >> sh);
        EXPECT_EQ(bi->mvd[0].y, (k.mv0.y - p0.y) >> sh);
        EXPECT_EQ(bi->mvd[1].x, (k.mv1.x - p1.x) >> sh);
        EXPECT_EQ(bi->mvd[1].y, (k.mv1.y - p1.y) >> sh);
        // Changing the precision alters only how the vectors are coded; the vectors themselves
        // stay as the uni searches found them.
        EXPECT_EQ(bi->mv[0].x, k.mv0.x);
        EXPECT_EQ(bi->mv[1].y, k.mv1.y);
        EXPECT_EQ(bi->mvp_flag[1], 1);
    }
}

TEST(UniBiSearch, HalfSampleListIsRecombinedWithTheRegularFilter) {
    host8 h(16, 16, kTruth);
    h.pic.amvr = h.bp.amvr_enabled = 1;
    // 40 and 24 are 2.5 and 1.5 samples, so list 0 sits at phase 8 in both directions, where the
    // half-sample mode uses its alternative filter.
    const motion_vector_t mv0{40, 24}, mv1{-12, 4};  // list 0 at half positions on both axes
    h.results[{0, 0}] = result(mv0, imv_half);
    h.results[{1, 0}] = result(mv1, imv_quarter);
    slots_t s = take_slots(h);
    const cabac_ctx_set_t snap = snapshot_of(h);
    cu_decision_t* r0 = uni_pred_search(h, h.node, s.s, snap, 0);
    cu_decision_t* r1 = uni_pred_search(h, h.node, s.s, snap, 1);
    ASSERT_TRUE(r0 && r1);
    // Confirms that the uni candidate was predicted with the alternative filter; otherwise the
    // sample check below would prove nothing.
    EXPECT_TRUE(r0->flags & dec_alt_hpel);
    cu_decision_t* bi = bi_pred_search(h, h.node, s.s, costliest_slot(s.s), *r0, *r1, snap);
    ASSERT_NE(bi, nullptr);
    // Quarter-sample is the common precision, and it does not use the alternative filter. The list
    // 0 samples held by r0 therefore cannot be reused and must be predicted again.
    ASSERT_EQ(bi->amvr_idx, imv_quarter);
    int bad = 0;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h.f.comp_h(c); ++y)
            for (int x = 0; x < h.f.comp_w(c); ++x)
                bad += bi->pred[c][y * cu_plane_stride + x] !=
                       inter_ref::bi(h.f.expected14(c, mv0, x, y), h.f.expected14(c, mv1, x, y), h.f.bd);
    EXPECT_EQ(bad, 0);
}

TEST(UniBiSearch, RefusedReferencesLeaveTheOthers) {
    // A default-constructed result means that the search found no usable vector for that
    // reference.
    const me_result_t none;
    struct case_t {
        const char* name;
        bool ok[3];
        uint8_t skip_scaled_1;
        int expected_ref;  // -1: no candidate
        size_t searched;
    } cases[] = {
        {"middle admissible", {false, true, false}, 0, 1, 3},
        {"ties keep the lowest index", {true, true, true}, 0, 0, 3},
        {"none admissible", {false, false, false}, 0, -1, 3},
        {"scaled same picture skipped", {false, true, false}, 1, -1, 2},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        host8 h(16, 16, kTruth);
        h.pic.slice_type = h.bp.slice_type = 1;
        h.pic.num_ref[0] = 3;
        // Both marks are needed for the skip: the reference is scaled and excluded from the
        // search. In the last case this removes the only admissible reference, so two searches
        // remain and no candidate results.
        h.pic.ref_scaled[0][1] = h.pic.ref_no_search[0][1] = k.skip_scaled_1;
        // All three indices refer to the same unscaled picture, and the planted results have equal
        // search costs, so a tie is broken by the order of the references alone.
        for (int r = 0; r < 3; ++r) {
            mc_reference_t ref;
            ref.picture = &h.f.ref;
            ref.scaling = {ref_scale_unit, ref_scale_unit, 0, 0, 0, 0, 0, 0, 0, 0};
            h.f.mc.set_reference(0, r, ref);
            h.results[{0, r}] = k.ok[r] ? result({16 * r, 0}, imv_quarter) : none;
        }
        slots_t s = take_slots(h);
        cu_decision_t* d = uni_pred_search(h, h.node, s.s, snapshot_of(h), 0);
        EXPECT_EQ(h.searched.size(), k.searched);
        if (k.expected_ref < 0) {
            EXPECT_EQ(d, nullptr);
            // A failed search must leave the slots as the reset made them, so that no later step
            // takes one for a valid candidate.
            for (const cu_decision_t* o : s.s) EXPECT_TRUE(o->flags == 0 && o->cost == o->bound);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ref_idx[0], k.expected_ref);
        EXPECT_EQ(d->ref_idx[1], ref_idx_none);
        EXPECT_EQ(d->flags, dec_coded);
    }
}

TEST(InterSearchCu, SkipThresholdScalesWithTheShift) {
    // One host serves all cases, since the threshold depends only on the picture settings, the
    // node and the distortion passed in.
    host8 h(16, 16);  // A = 256 + 2 x 64 = 384
    // The threshold is the area of 384 times 2^(t - 1) times lambda, where 1 << 15 stands for a
    // lambda of 1. For t = 3 that is 384 * 4 = 1536, and a distortion has to be strictly below it.
    // A shift of 0 turns the exit off.
    struct case_t {
        int t;
        uint64_t lambda, dist;
        bool exit;
    } cases[] = {
        {0, 1 << 15, 0, false},
        {1, 1 << 15, 383, true}, {1, 1 << 15, 384, false},
        {3, 1 << 15, 1535, true}, {3, 1 << 15, 1536, false},
        {1, 3 << 14, 575, true}, {1, 3 << 14, 576, false},  // lambda 1.5
        {2, 1000, 22, true}, {2, 1000, 23, false},          // (768 x 1000 + 16384) >> 15 = 23
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << "t " << k.t << " dist " << k.dist);
        h.pic.skip_mvd_shift = k.t;
        h.node.me_lambda = k.lambda;
        EXPECT_EQ(skip_threshold_exit(h.pic, h.node, k.dist), k.exit);
    }
}

TEST(InterSearchCu, HintMapExitNeedsDeepSplitsAndFlaggedUnits) {
    // A quad split never exits here, even with all flags set. Binary splits follow the root's
    // flags and ignore the CU's own units. Ternary splits count the flagged units: three of four
    // are enough, but all four are needed when the maps are kept.
    struct case_t {
        const char* name;
        uint32_t made_by;
        bool root;
        int flagged;  // of the CU's four 8x8 units, in raster order
        uint8_t keep;
        bool exit;
    } cases[] = {
        {"quad child, all flagged", 0, true, 4, 0, false},
        {"binary, root flags clear", 1, false, 4, 0, false},
        {"binary, root flags set", 2, true, 4, 0, true},
        {"ternary 4/4", 3, false, 4, 0, true},
        {"ternary 4/4, kept maps", 4, false, 4, 1, true},
        {"ternary 2/4", 3, false, 2, 0, false},
        {"ternary 2/4, kept maps", 3, false, 2, 1, false},
        {"ternary 3/4", 3, false, 3, 0, true},
        {"ternary 3/4, kept maps", 3, false, 3, 1, false},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        host8 h(16, 16);
        h.node.x = 32, h.node.y = 16;
        h.node.made_by = k.made_by;
        h.root_hints = k.root;
        h.pic.fast_mvd_pruning = 1;
        h.pic.keep_cu_maps = k.keep;
        // Flags at units that do not belong to the CU must not count; reading the wrong position
        // would pick them up.
        h.hints[0][0] = h.hints[5][5] = 1;  // outside the CU
        // The CU at (32, 16) covers unit rows 2 and 3 and unit columns 4 and 5. The third flag, i
        // = 2, lands at row 3, column 4.
        for (int i = 0; i < k.flagged; ++i) h.hints[2 + i / 2][4 + i % 2] = 1;
        EXPECT_EQ(hint_map_exit(h, h.node), k.exit);
        // With the switch off, the same flags must no longer cause an exit.
        h.pic.fast_mvd_pruning = 0;
        EXPECT_FALSE(hint_map_exit(h, h.node));
    }
}

TEST(InterSearchCu, RdChecksRunInAscendingCostOrder) {
    for (int cands : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "inter_rdo_cand " << cands);
        host8 h(16, 16, kTruth);
        // Gives the CU its transform trees, without which no residual could be tried.
        h.trees = true;
        h.pic.rdo_cands = cands;
        h.set_merge({{8, 8}});
        // List 0 comes close to the true motion and list 1 hits it exactly, so the candidates have
        // different costs and list 1 should win.
        h.results[{0, 0}] = result({32, -16}, imv_quarter);
        h.results[{1, 0}] = result(kTruth, imv_quarter);
        inter_search_cu(h, h.node, snapshot_of(h));
        // A check quantises several components of the same decision in a row. Dropping consecutive
        // repeats leaves one entry per checked candidate, in the order of the checks.
        std::vector<const cu_decision_t*> checked;
        for (const auto& q : h.quant_log)
            if (checked.empty() || checked.back() != q.first) checked.push_back(q.first);
        // Exactly as many candidates as the limit allows go through the expensive check, starting
        // with the cheapest.
        ASSERT_EQ(checked.size(), size_t(cands));
        for (size_t i = 1; i < checked.size(); ++i) EXPECT_LE(checked[i - 1]->cost, checked[i]->cost);
        ASSERT_NE(h.node.best, nullptr);
        EXPECT_EQ(h.node.best, checked.front()) << "without coefficients the cheapest prediction stays best";
        EXPECT_EQ(h.node.best->mv[1].x, kTruth.x);
    }
}

TEST(InterSearchCu, ResidualIsKeptOnlyWhenItPays) {
    // In the first case the prediction already matches the source, so a residual only adds bits
    // and error and is undone. In the second the source is 5/16 and 3/16 of a sample away from the
    // merge vector, and an exact residual removes the whole error.
    struct case_t {
        const char* name;
        motion_vector_t source;
        quant_mode quant;
        bool skip;
    } cases[] = {
        {"exact prediction, noisy residual", kTruth, quant_mode::noisy, true},
        {"poor prediction, exact residual", {kTruth.x + 5, kTruth.y - 3}, quant_mode::exact, false},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        host8 h(16, 16, k.source);
        h.trees = true;
        h.quant = k.quant;
        h.set_merge({kTruth});
        inter_search_cu(h, h.node, snapshot_of(h));
        ASSERT_NE(h.node.best, nullptr);
        const cu_decision_t& d = *h.node.best;
        EXPECT_TRUE(d.flags & dec_merge);
        EXPECT_EQ((d.flags & dec_skip) != 0, k.skip);
        EXPECT_EQ(d.tu_root->coded_flags != 0, !k.skip);
        // The reconstruction is the prediction again after an undo, the source after an exact residual.
        uint64_t total = 0;
        // Measures the error from the reconstructed samples. If an undone residual left its
        // samples behind, this sum would differ from the distortion the decision claims.
        for (int c = 0; c < 3; ++c) total += h.sse(d, c);
        EXPECT_EQ(total, d.dist);
        if (!k.skip) {
            EXPECT_EQ(total, 0u);
        }
    }
}

// A quantisation group signals its QP delta once, in its first CU with a coded residual: a CU after that pays
// nothing for it, whatever its own QP, and the first pays the delta's real binarisation.
TEST(InterSearchCu, QpDeltaIsChargedOncePerQuantisationGroup) {
    auto coded_bits = [](bool delta_enabled, bool group_coded, int delta) {
        // The source is slightly off the merge candidate and the residual is exact, so the CU is
        // sure to keep a coded residual. A skipped CU would have no place to signal a QP delta.
        host8 h(16, 16, {kTruth.x + 5, kTruth.y - 3});
        h.trees = true;
        h.quant = quant_mode::exact;
        h.set_merge({kTruth});
        h.pic.cu_qp_delta = uint8_t(delta_enabled);
        // The QP lies delta above the prediction of 30. Both are set, because the charge depends
        // on their difference.
        h.node.qp = int8_t(30 + delta);
        h.node.qp_pred = 30;
        h.node.qg_delta_coded = uint8_t(group_coded);
        inter_search_cu(h, h.node, snapshot_of(h));
        EXPECT_NE(h.node.best, nullptr);
        EXPECT_FALSE(h.node.best->flags & dec_skip);
        return h.node.best->bits;
    };
    // Baseline with QP deltas disabled. The residual costs the same in all runs, so a difference
    // from this value can only come from the delta.
    const uint64_t plain = coded_bits(false, false, 0);
    struct case_t {
        const char* name;
        bool group_coded;
        int delta;
    } cases[] = {
        {"first CU of the group, delta 0", false, 0},
        {"first CU of the group, delta 7", false, 7},
        {"group already coded, delta 0", true, 0},
        {"group already coded, delta 7", true, 7},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        const uint64_t bits = coded_bits(true, k.group_coded, k.delta);
        if (k.group_coded) {
            EXPECT_EQ(bits, plain);
        } else {
            // A new estimator prices the delta from the starting context state. Its bit counter is
            // set to zero so that the returned cost contains the delta alone.
            host8 fresh(16, 16, kTruth);
            fresh.est.bits = 0;
            EXPECT_EQ(bits, plain + cu_qp_delta_bits(fresh.est, fresh.bp, k.delta));
        }
    }
}

TEST(InterRecode, MergeIndexIsCodedAsTheFirstEqualEntry) {
    // Entries 1 and 3 of the list hold the same motion, so a stored 3 can be coded as 1 with fewer
    // bins and the same prediction. The other stored indices have no earlier equal and stay.
    struct case_t {
        int stored, coded;
    } cases[] = {{3, 1}, {2, 2}, {1, 1}, {0, 0}};
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << k.stored);
        host8 h(16, 16, kTruth);
        h.set_merge({{0, 0}, kTruth, {16, 16}, kTruth});
        h.stored.merge_idx = uint8_t(k.stored);
        code_cu_merge_from_decision(h, h.node);
        ASSERT_NE(h.node.best, nullptr);
        EXPECT_EQ(h.node.best->merge_idx, k.coded);
        // The motion must still be that of the stored entry, whatever index is written.
        EXPECT_EQ(h.node.best->mv[0].x, h.merge.cand[k.stored].l[0].mv.x);
    }
}

TEST(InterRecode, ZeroResidualMakesASkipCu) {
    // Only a merge CU without coefficients turns into a skip CU. A CU with its own motion keeps
    // its normal form even when the residual is zero, because skip mode cannot carry an MVD.
    struct case_t {
        bool merge;
        quant_mode quant;
        bool skip;
    } cases[] = {{true, quant_mode::none, true},
                 {true, quant_mode::exact, false},
                 {false, quant_mode::none, false}};
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << "merge " << k.merge << " quant " << int(k.quant));
        host8 h(16, 16, kTruth);
        h.trees = true;
        h.quant = k.quant;
        h.set_merge({kTruth});
        h.stored = {1, uint8_t(k.merge), 0, 0, 0, 256, 192, {}};
        // One motion entry is enough for the whole picture, because the field is declared with
        // units of 2^10 = 1024 samples.
        const motion_entry_t field[1] = {{kTruth, 0}};
        h.stored.motion[0] = {10, 1, 1, field};
        // A null field means that list 1 is not used by the stored decision.
        h.stored.motion[1] = {10, 1, 1, nullptr};
        k.merge ? code_cu_merge_from_decision(h, h.node) : code_cu_inter_from_decision(h, h.node);
        ASSERT_NE(h.node.best, nullptr);
        EXPECT_EQ((h.node.best->flags & dec_skip) != 0, k.skip);
        // Quantisation must have run once for each component, also when the result is zero: skip
        // has to follow from the residual and may not be assumed beforehand.
        EXPECT_EQ(h.quant_log.size(), 3u);
    }
}

TEST(InterRecode, StoredMotionFollowsTheLayerRatio) {
    // The ratio is this layer's size of 256x192 divided by the other's. Motion can be taken over
    // from a layer of equal or smaller size; from a larger one it is refused with an exception.
    struct case_t {
        int32_t other_w, other_h;
        int ratio;  // 0: this layer is smaller
    } cases[] = {{256, 192, 1}, {128, 96, 2}, {512, 384, 0}};
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << k.other_w << "x" << k.other_h);
        host8 h(16, 16, kTruth, 96, 64);
        // One entry per 8x8 unit of the other layer, each with its own motion.
        const int32_t stride = k.other_w / 8, rows = k.other_h / 8;
        std::vector<motion_entry_t> field(size_t(stride * rows));
        // Neighbouring units get different vectors, so reading the wrong unit shows up. All
        // components are multiples of 4, which keeps them representable at quarter-sample
        // precision, also after doubling.
        for (int32_t i = 0; i < stride * rows; ++i) field[size_t(i)] = {{4 * (i % 7) - 12, 4 * (i % 5) - 8}, 0};
        h.stored = {1, 0, 0, 0, 0, k.other_w, k.other_h, {}};
        h.stored.motion[0] = {3, stride, uint64_t(field.size()), field.data()};
        h.stored.motion[1] = {3, stride, 0, nullptr};
        if (k.ratio == 0) {
            EXPECT_THROW(code_cu_inter_from_decision(h, h.node), std::runtime_error);
            // The exception must not leave a half-built decision behind as the best one.
            EXPECT_EQ(h.node.best, nullptr);
            continue;
        }
        code_cu_inter_from_decision(h, h.node);
        ASSERT_NE(h.node.best, nullptr);
        const cu_decision_t& d = *h.node.best;
        // The CU's position (96, 64) is scaled down to the other layer and then turned into units
        // of 8. At ratio 2 this is row 4, column 6 with stride 16, entry 70, whose vector {-12,
        // -8} becomes {-24, -16} here.
        const motion_entry_t& e = field[size_t((64 / k.ratio / 8) * stride + 96 / k.ratio / 8)];
        EXPECT_EQ(d.mv[0].x, e.mv.x * k.ratio);
        EXPECT_EQ(d.mv[0].y, e.mv.y * k.ratio);
        EXPECT_EQ(d.ref_idx[1], ref_idx_none);
        EXPECT_EQ(d.amvr_idx, imv_quarter);
        // Zero predictors: the quarter-sample MVD is the vector itself.
        EXPECT_EQ(d.mvd[0].x, d.mv[0].x >> 2);
        EXPECT_EQ(d.mvd[0].y, d.mv[0].y >> 2);
    }
}

TEST(InterRecode, UnusableMotionRaisesInvalidMv) {
    // The first vector points 400 samples to the left, where the reference cannot be read. The
    // second case stores index 2 although the list has only entries 0 and 1.
    struct case_t {
        const char* name;
        int stored_index;
        motion_vector_t mv;
    } cases[] = {
        {"far outside the reference", 0, {-16 * 400, 0}},
        {"index beyond the list", 2, kTruth},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        host8 h(16, 16, kTruth);
        h.set_merge({k.mv, {0, 0}});
        h.stored.merge_idx = uint8_t(k.stored_index);
        // Caught by hand because the message has to be compared as well as the exception type.
        try {
            code_cu_merge_from_decision(h, h.node);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid MV");
        }
        EXPECT_EQ(h.node.best, nullptr);
        // All slots must be free again after the exception; a slot left in use would be lost for
        // the following CUs.
        EXPECT_EQ(std::count_if(h.slot, h.slot + 4, [](const cu_decision_t& d) { return d.in_use; }), 0);
    }
}

}  // namespace
