// Decoder-side MV refinement: sub-block layout, the refinement a known displacement between the lists gives, the
// grid's decision rules, and prediction of every sub-block as a decoder predicts it with the refined motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "search/inter/dmvr.h"
#include "search/mc_fixture.h"

namespace {

using namespace mc_test;

// Exact comparison of both components, so a vector that is off by a single 1/16 sample fails the
// test.
bool same(motion_vector_t a, motion_vector_t b) { return a.x == b.x && a.y == b.y; }

struct sub_call_t {
    int32_t x, y, w, h, comp;
};

// Passed to the search as its distortion callback, with the log as the context pointer. It records
// position and size of the block the decision's node describes at that moment, in chroma samples
// for components 1 and 2, so the tests can check which sub-block was measured and when.
struct dist_log_t {
    std::vector<sub_call_t> calls;
    static uint64_t record(void* ctx, const cu_decision_t& d, int comp) {
        const cu_node_t& n = *d.node;
        auto* log = static_cast<dist_log_t*>(ctx);
        if (comp == 0)
            log->calls.push_back({int32_t(n.pic_x), int32_t(n.pic_y), n.w, n.h, 0});
        else
            log->calls.push_back({int32_t(n.pic_x_c), int32_t(n.pic_y_c), n.w_c, n.h_c, comp});
        // The block's area serves as its distortion, which makes sums predictable: a 16x16
        // sub-block gives 256 for luma and 64 for each 8x8 chroma block, and the sub-blocks of a
        // CU add up to the CU's area.
        return uint64_t(log->calls.back().w) * uint64_t(log->calls.back().h);
    }
};

// The context built here holds raw addresses of sibling members (kernel table, buffers, log), so
// the fixture has to stay where it was constructed; a moved one would keep pointing into the old
// object.
template <typename T>
struct dmvr_fixture {
    mc_fixture<T> f;
    dist_kernel_table_t dist{};
    std::unique_ptr<dmvr_buffers_t<T>> buffers = std::make_unique<dmvr_buffers_t<T>>();
    dist_log_t log;
    dmvr_context_t<T> c;
    uint64_t comp_dist[3] = {};

    explicit dmvr_fixture(int32_t w = 256, int32_t h = 192, int32_t margin = 64, uint32_t seed = 21) {
        f.make(w, h, margin, 1, seed);
        const cpu_features_t cpu{0, 1};
        dist_kernels_init(&dist, &cpu);
        c.mc = &f.mc, c.interp = &f.table, c.dist = &dist, c.buffers = buffers.get();
        c.distortion = dist_log_t::record, c.distortion_ctx = &log;
    }
    // The log is emptied first and so describes the latest run only. comp_dist is not cleared
    // between runs, nor is the decision, which lets a test call this twice and see what the second
    // call reuses.
    cu_decision_t* refine(std::initializer_list<int> comps = {0, 1, 2}) {
        log.calls.clear();
        const std::vector<int> v(comps);
        return dmvr_refine(c, f.d, v.data(), int(v.size()), comp_dist);
    }
    int sub_blocks() const { return int(std::max<int32_t>(f.node.w / 16, 1) * std::max<int32_t>(f.node.h / 16, 1)); }
};

TEST(Dmvr, SubBlocksInRasterOrderWithTheirChromaAndDistortion) {
    // The sub-block size is the CU size capped at 16 in each direction, so 32x8 gives two blocks
    // of 16x8 and 128x128 gives 8 x 8 = 64 blocks.
    struct case_t {
        int32_t w, h, count, sbw, sbh;
    } cases[] = {{16, 16, 1, 16, 16}, {32, 8, 2, 16, 8}, {8, 16, 1, 8, 16}, {64, 32, 8, 16, 16}, {128, 128, 64, 16, 16}};
    for (const case_t& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        dmvr_fixture<uint8_t> x;
        // Equal vectors in both lists read the same samples, so the cost at the centre is already
        // zero and the search has no reason to move.
        x.f.block(64, 32, k.w, k.h, {48, -16}, {48, -16});
        // A nonzero start value shows that the refinement adds its distortion to the decision
        // instead of replacing it.
        x.f.d.dist = 1000;
        ASSERT_NE(x.refine(), nullptr);
        ASSERT_EQ(x.log.calls.size(), size_t(3 * k.count));
        int i = 0;
        for (int32_t row = 0; row < k.h; row += k.sbh)
            for (int32_t col = 0; col < k.w; col += k.sbw, ++i)
                for (int comp = 0; comp < 3; ++comp) {
                    // Calls come sub-block by sub-block, with the three components inside: the
                    // first chroma call of the second sub-block is entry 3 * 1 + 1 = 4.
                    const sub_call_t& s = x.log.calls[size_t(3 * i + comp)];
                    const int32_t sh = comp ? 1 : 0;
                    EXPECT_EQ(s.comp, comp);
                    EXPECT_EQ(s.x, (64 + col) >> sh);
                    EXPECT_EQ(s.y, (32 + row) >> sh);
                    EXPECT_EQ(s.w, k.sbw >> sh);
                    EXPECT_EQ(s.h, k.sbh >> sh);
                }
        // Each component's distortion over the CU, and their sum added to what the decision held.
        EXPECT_EQ(x.comp_dist[0], uint64_t(k.w * k.h));
        EXPECT_EQ(x.comp_dist[1], uint64_t(k.w * k.h / 4));
        EXPECT_EQ(x.comp_dist[2], uint64_t(k.w * k.h / 4));
        // With 4:2:0 chroma the total is one and a half times the luma area. For 16x16 this is 256
        // + 64 + 64 = 384, so the decision ends at 1384.
        EXPECT_EQ(x.f.d.dist, 1000 + uint64_t(k.w * k.h * 3 / 2));
        EXPECT_TRUE(x.f.d.flags2 & dec2_refined);
        // Identical areas: nothing moves.
        for (int s = 0; s < k.count; ++s)
            for (int l = 0; l < 2; ++l) EXPECT_TRUE(same(x.f.d.refined[l][s], x.f.d.mv[l])) << s;
    }
}

template <typename T>
void check_known_displacements() {
    // Refinement adds delta to list 0 and subtracts it from list 1, so both read the same samples
    // when delta is half of mv1 - mv0. In the first case mv0.x = 32 and mv1.x = 96: with delta 32
    // both arrive at 64. Two whole samples (32) is the limit of the search grid, where no
    // sub-sample step is added, so the expected result is exact.
    SCOPED_TRACE(8 * sizeof(T));
    // List 1 displaced from list 0 by twice the refinement: the lists meet exactly there, on every sub-block.
    struct case_t {
        const char* name;
        motion_vector_t mv0;
        motion_vector_t between;  // mv1 - mv0
        motion_vector_t delta;    // expected for list 0
    } cases[] = {
        {"integer, two samples right: the border, no sub-sample step", {32, 16}, {64, 0}, {32, 0}},
        {"integer, two samples up", {-16, 48}, {0, -64}, {0, -32}},
        {"both phases fractional, corner", {37, -21}, {64, 64}, {32, 32}},
        {"horizontal phase only, left and down", {5, 32}, {-64, 64}, {-32, 32}},
        {"vertical phase only", {-48, 9}, {-64, -64}, {-32, -32}},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        dmvr_fixture<T> x;
        const motion_vector_t mv1 = {k.mv0.x + k.between.x, k.mv0.y + k.between.y};
        // At 32x16 the CU has two 16x16 sub-blocks, which are searched separately and must both
        // find the same displacement.
        x.f.block(64, 48, 32, 16, k.mv0, mv1);
        ASSERT_NE(x.refine({0}), nullptr);
        for (int s = 0; s < 2; ++s) {
            EXPECT_TRUE(same(x.f.d.refined[0][s], {k.mv0.x + k.delta.x, k.mv0.y + k.delta.y}))
                << s << ": " << x.f.d.refined[0][s].x << "," << x.f.d.refined[0][s].y;
            EXPECT_TRUE(same(x.f.d.refined[1][s], {mv1.x - k.delta.x, mv1.y - k.delta.y})) << s;
        }
        EXPECT_TRUE(same(x.f.d.mv[0], k.mv0)) << "the decision's own motion stays";
    }
    // One sample apart: the integer best at dx = 1 and a sub-sample step around it, mirrored between the lists.
    dmvr_fixture<T> x;
    // The vectors differ by 32, so the lists meet at dx = 16, one sample from the centre and
    // inside the grid. There the parabola through the neighbouring costs may add an offset.
    x.f.block(64, 48, 16, 16, {16, 0}, {48, 0});
    ASSERT_NE(x.refine({0}), nullptr);
    const motion_vector_t d0 = {x.f.d.refined[0][0].x - 16, x.f.d.refined[0][0].y};
    // The bound is 7 because the offset is capped there; 8 comes up only when a neighbour costs
    // exactly as much as the minimum, and here the minimum is an exact match.
    EXPECT_LE(std::abs(d0.x - 16), 7);
    EXPECT_LE(std::abs(d0.y), 7);
    EXPECT_TRUE(same(x.f.d.refined[1][0], {48 - d0.x, -d0.y}));
}

TEST(Dmvr, KnownDisplacementsBetweenTheLists) {
    check_known_displacements<uint8_t>();
    check_known_displacements<uint16_t>();
}

// The decoder's bi-prediction of a refined sub-block: each list reads a picture whose positions are clamped to the
// window its own motion would read.
template <typename T>
void check_prediction_like_a_decoder() {
    SCOPED_TRACE(8 * sizeof(T));
    dmvr_fixture<T> x(96, 80, 32, 5);
    const motion_vector_t mv0 = {21, -13}, mv1 = {-27, 38};
    // Both vectors have fractional parts in both directions, and the 32x32 CU gives four
    // sub-blocks, so window clamping is checked at different positions of one CU.
    x.f.block(32, 16, 32, 32, mv0, mv1);
    ASSERT_NE(x.refine(), nullptr);
    const int32_t bd = x.f.bd;
    int bad = 0, moved = 0;
    for (int s = 0; s < 4; ++s) {
        const int32_t col = 16 * (s % 2), row = 16 * (s / 2);
        const motion_vector_t refined[2] = {x.f.d.refined[0][s], x.f.d.refined[1][s]};
        // Counts sub-blocks whose motion really changed. Without one, the comparison below would
        // pass even if refined vectors were ignored.
        moved += !same(refined[0], mv0);
        for (int comp = 0; comp < 3; ++comp) {
            // The 8-tap luma filter reads 3 samples before the position and 4 after it; the 4-tap
            // chroma filter reads 1 before and 2 after.
            const int32_t sh = comp ? 1 : 0, taps = comp ? 4 : 8, before = comp ? 1 : 3;
            const int32_t bx = (32 + col) >> sh, by = (16 + row) >> sh, w = 16 >> sh;
            // The same vector counts 1/16 luma samples but 1/32 chroma samples, as chroma has half
            // the resolution. For mv.x = 21 luma moves 1 sample at phase 5, chroma 0 samples at
            // phase 21.
            const int32_t frac = comp ? 31 : 15, ishift = comp ? 5 : 4;
            picture_t<T> win[2] = {x.f.pics[size_t(comp)], x.f.pics[size_t(comp)]};
            for (int l = 0; l < 2; ++l) {
                // The window comes from the unrefined vector. Taking the refined one would move
                // the window along with the block and hide the clamping that a decoder applies.
                const motion_vector_t own = x.f.d.mv[l];
                // The right shift rounds towards minus infinity and matches the masked phase: -13
                // gives -1 and phase 3, since -16 + 3 = -13.
                const int32_t X = bx + (own.x >> ishift), Y = by + (own.y >> ishift);
                const picture_t<T>& p = x.f.pics[size_t(comp)];
                // Positions outside the window take its nearest edge sample. For a 16-wide luma
                // block the window runs from X - 3 to X + 19, 23 samples; w also serves as the
                // height because the sub-blocks are square.
                for (int32_t yy = 0; yy < p.h; ++yy)
                    for (int32_t xx = 0; xx < p.w; ++xx)
                        win[l](xx, yy) = p.at(std::clamp(xx, X - before, X + w - 1 + taps - 1 - before),
                                              std::clamp(yy, Y - before, Y + w - 1 + taps - 1 - before));
            }
            for (int32_t yy = 0; yy < w; ++yy)
                for (int32_t xx = 0; xx < w; ++xx) {
                    int32_t p14[2];
                    for (int l = 0; l < 2; ++l) {
                        const motion_vector_t m = refined[l];
                        p14[l] = inter_ref::pred14(win[l], taps, bx + xx + (m.x >> ishift), by + yy + (m.y >> ishift),
                                                   m.x & frac, m.y & frac, bd);
                    }
                    const int32_t px = (col >> sh) + xx, py = (row >> sh) + yy;
                    // The prediction buffer covers the whole CU, so the index is the offset inside
                    // the CU and not the picture position.
                    bad += x.f.pred[comp][size_t(py) * S + px] != inter_ref::bi(p14[0], p14[1], bd);
                }
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(moved, 0) << "the case should refine some sub-block";
}

TEST(Dmvr, PredictionEqualsTheDecodersWithRefinedMotion) {
    check_prediction_like_a_decoder<uint8_t>();
    check_prediction_like_a_decoder<uint16_t>();
}

TEST(Dmvr, SecondCallPredictsFromTheStoredMotion) {
    dmvr_fixture<uint16_t> x(96, 80, 32, 5);
    x.f.block(32, 16, 32, 16, {21, -13}, {-27, 38});
    ASSERT_NE(x.refine(), nullptr);
    const std::vector<uint16_t> first = x.f.pred[0];
    const uint64_t dist0 = x.comp_dist[0];
    ASSERT_NE(x.refine(), nullptr);
    EXPECT_EQ(x.f.pred[0], first);
    // comp_dist still held the first call's value, so equality also shows that the second call
    // sets it afresh instead of adding to it.
    EXPECT_EQ(x.comp_dist[0], dist0);
    // Stored motion changed behind its back is what the next call predicts with: nothing is searched again.
    const motion_vector_t planted = {x.f.d.mv[0].x + 16, x.f.d.mv[0].y};
    // Entry 1 of list 0 is the right-hand sub-block. The planted vector is one whole sample off
    // the unrefined motion, and a new search would overwrite it.
    x.f.d.refined[0][1] = planted;
    ASSERT_NE(x.refine({0}), nullptr);
    EXPECT_TRUE(same(x.f.d.refined[0][1], planted));
    EXPECT_NE(x.f.pred[0], first);
    // The first 16 samples of row 0 all belong to sub-block 0, whose stored motion was not
    // touched.
    EXPECT_EQ(std::vector<uint16_t>(x.f.pred[0].begin(), x.f.pred[0].begin() + 16),
              std::vector<uint16_t>(first.begin(), first.begin() + 16))
        << "sub-block 0 is predicted as before";
}

// On ramps of 16 per sample at 10 bits, area entry (r, c) is the ramp's value at the block position + MV + (c, r):
// every bilinear path reads the right samples and lands on the right phase.
template <typename T>
void check_area_positions() {
    SCOPED_TRACE(8 * sizeof(T));
    // The area holds 10-bit values, so 8-bit samples are scaled by 4 and a step of 4 becomes 16 as
    // well. The last column of the 64-wide picture then reaches 252 or 1008, still within the
    // sample range.
    const int32_t step = sizeof(T) == 1 ? 4 : 16;
    // The vectors cover whole positions, a phase in x only, in y only and in both, and lastly a
    // positive vector.
    const motion_vector_t mvs[] = {{-32, -32}, {-27, -32}, {-32, -23}, {-25, -19}, {7, 3}};
    for (int along_y = 0; along_y < 2; ++along_y)
        for (const motion_vector_t& mv : mvs) {
            SCOPED_TRACE(testing::Message() << (along_y ? "y" : "x") << " ramp, mv " << mv.x << "," << mv.y);
            dmvr_fixture<T> x(64, 40, 16, 3);
            std::mt19937 rng(1);
            picture_t<T>& p = x.f.pics[0];
            for (int32_t yy = 0; yy < p.h; ++yy)
                for (int32_t xx = 0; xx < p.w; ++xx) p(xx, yy) = T(step * (along_y ? yy : xx));
            // The plane has to be built again from the painted picture, with its border, before
            // the search can read the ramp.
            x.f.planes[0].build(p, 16, rng);
            x.f.block(16, 8, 16, 8, mv, mv);
            // along_y doubles as the list index, so the two ramps also exercise the two lists and
            // their separate area buffers.
            ASSERT_TRUE(dmvr_bilinear_area(x.c, x.f.d, along_y));
            const uint16_t* area = x.buffers->area[along_y];
            const int32_t X = 16 + (mv.x >> 4), Y = 8 + (mv.y >> 4);
            int bad = 0;
            for (int32_t r = 0; r < 8 + 4; ++r)
                for (int32_t c = 0; c < 16 + 4; ++c) {
                    // A slope of 16 per sample makes one phase step worth exactly 1, so no
                    // rounding enters. For mv.x = -27 the first column is 16 * 14 + 5 = 229, which
                    // is 16 * 16 - 27.
                    const int32_t want = along_y ? 16 * (Y + r) + (mv.y & 15) : 16 * (X + c) + (mv.x & 15);
                    bad += area[r * 20 + c] != want;
                }
            EXPECT_EQ(bad, 0);
        }
}

TEST(Dmvr, SearchAreaPositionsAndPhases) {
    check_area_positions<uint8_t>();
    check_area_positions<uint16_t>();
}

TEST(Dmvr, RefusedAreaDropsTheCandidate) {
    dmvr_fixture<uint8_t> x(96, 80, 16, 5);
    // List 1 reaches beyond the margin; list 0 is fine.
    x.f.block(64, 16, 16, 16, {0, 0}, {16 * 40, 0});
    EXPECT_EQ(x.refine(), nullptr);
    EXPECT_TRUE(x.log.calls.empty());
    // With clamping, an area far outside reads the picture's edge sample by sample, also where the CU is as wide
    // as the margin and a clamped origin would run past the replicated border.
    for (const int32_t far : {16 * 200, -16 * 200}) {
        dmvr_fixture<uint8_t> y;
        y.f.make(96, 80, 64, 1, 5, false, true, 64);
        y.f.block(32, 16, 64, 16, {0, 0}, {far, 0});
        // The area starts at the vector it is given, so the two extra samples above and to the
        // left are subtracted here. They are added back before refine, which takes the CU's own
        // motion.
        y.f.d.mv[1].x -= 32, y.f.d.mv[1].y -= 32;
        ASSERT_TRUE(dmvr_bilinear_area(y.c, y.f.d, 1));
        const int32_t edge = far > 0 ? 95 : 0;
        int bad = 0;
        for (int32_t r = 0; r < 16 + 4; ++r)
            for (int32_t c = 0; c < 64 + 4; ++c)
                bad += y.buffers->area[1][r * 68 + c] != y.f.pics[0].at(edge, 16 - 2 + r) << 2;
        EXPECT_EQ(bad, 0) << far;
        y.f.d.mv[1].x += 32, y.f.d.mv[1].y += 32;
        EXPECT_NE(y.refine(), nullptr);
    }
}

TEST(DmvrGrid, DecisionRules) {
    struct case_t {
        const char* name;
        // Entries run in raster order over 5x5 whole-sample offsets from -2 to 2: index 12 is the
        // centre, 11 and 13 its left and right neighbours, 7 and 17 those above and below. Index 6
        // is one sample left and up, hence -16, -16 before the offset.
        std::vector<std::pair<int, uint32_t>> set;  // over a grid of 100 with centre 50
        motion_vector_t want;
    };
    const case_t cases[] = {
        {"centre lowest, symmetric: no move", {}, {0, 0}},
        {"lowest at dx = 2: 32 with no sub-sample offset", {{14, 0}, {13, 1}}, {32, 0}},
        {"lowest on the top row: no offset in either direction", {{3, 7}, {2, 8}}, {16, -32}},
        {"E(-1) = E(0) gives -8", {{11, 50}, {13, 90}}, {-8, 0}},
        {"E(+1) = E(0) gives +8", {{17, 50}, {7, 70}}, {0, 8}},
        {"three equal costs: D = 0, no offset", {{11, 50}, {13, 50}}, {0, 0}},
        {"parabola", {{12, 20}, {11, 60}, {13, 40}, {7, 100}, {17, 30}}, {2, 6}},
        {"away from the centre, with offsets around it", {{6, 10}, {5, 30}, {7, 20}, {1, 15}, {11, 40}}, {-16 + 2, -16 - 5}},
        {"ties keep the earlier entry", {{8, 5}, {16, 5}}, {16, -16}},
        {"ties with the centre keep the centre", {{0, 50}, {24, 50}}, {0, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t grid[25];
        std::fill(grid, grid + 25, 100u);
        grid[12] = 50;
        for (const auto& [i, v] : c.set) grid[i] = v;
        // In the parabola case the x costs are 60, 20, 40: 8 * (60 - 40) / (60 + 40 - 2 * 20) =
        // 160 / 60, truncated to 2. The y costs 100, 20, 30 give 560 / 90, truncated to 6.
        const motion_vector_t d = dmvr_grid_delta(grid);
        EXPECT_TRUE(same(d, c.want)) << d.x << "," << d.y;
    }
}

TEST(DmvrGrid, SubpelOffsetAndPerListClamping) {
    const struct {
        int32_t n, d, want;
    } offsets[] = {{160, 20, 4}, {-160, 20, -4}, {1000, 20, 7}, {0, 5, 0}, {39, 20, 0}, {40, 20, 1},
                   {-40, 20, -1}, {279, 20, 6}, {280, 20, 7}, {16 * 60, 1, 7}};
    // The table follows n / (2 * d), truncated towards zero and capped at 7: 39 / 40 gives 0, 279
    // / 40 gives 6, and 1000 / 40 = 25 is cut to 7.
    for (const auto& o : offsets) EXPECT_EQ(dmvr_subpel_offset(o.n, o.d), o.want) << o.n << "/" << o.d;

    // Vectors close to the 18-bit limits -131072 and 131071. List 0 adds the delta and list 1
    // subtracts it, each clamped separately: 131063 + 16 stops at 131071 while list 1 still moves
    // the full 16, so the mirror symmetry is lost at the limits.
    const motion_vector_t own[2] = {{131071 - 8, -3}, {131071, -131072 + 4}};
    motion_vector_t out[2];
    dmvr_shift_motion(own, {16, 8}, out);
    EXPECT_TRUE(same(out[0], {131071, 5}));
    EXPECT_TRUE(same(out[1], {131071 - 16, -131072}));
    dmvr_shift_motion(own, {-16, -8}, out);
    EXPECT_TRUE(same(out[0], {131071 - 24, -11}));
    EXPECT_TRUE(same(out[1], {131071, -131072 + 12}));
}

}  // namespace
