// The scalar reference tracer: how much importance moves, where it lands, the window it moves in, and the QPs it
// becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "aq_fixture.h"

using namespace aq_test;

TEST(AqTraceMath, PropagationFraction) {
    struct row_t {
        uint32_t intra, inter;
        int32_t fraction;
    } rows[] = {
        {100, 0, 32768},  // free inter prediction passes everything
        {0, 0, 32768},    {100, 100, 0}, {100, 150, 0}, {0, 5, 0},
        {100, 25, 24576}, {3, 1, 21846},  // 32768 - 32768 / 3
        {65535, 65534, 1},
    };
    for (const row_t& r : rows) EXPECT_EQ(propagation_fraction(r.intra, r.inter), r.fraction) << r.intra << " " << r.inter;
}

TEST(AqTraceMath, OverlapTargetsAndEdges) {
    // 5 x 4 blocks over a 72 x 56 picture: the last column and row are partly outside.
    const trace_grid_t g{5, 4, 72, 56};
    struct row_t {
        uint32_t block;
        motion_vector_t v;
        int32_t shift;
        std::vector<std::pair<uint32_t, uint32_t>> targets;
    } rows[] = {
        {0, {0, 0}, 0, {{0, 256}}},
        {0, {4, 0}, 0, {{0, 192}, {1, 64}}},
        {0, {0, 8}, 0, {{0, 128}, {5, 128}}},
        {6, {4, 8}, 0, {{6, 96}, {7, 32}, {11, 96}, {12, 32}}},
        {6, {4, 8}, 1, {{6, 192}, {7, 64}, {11, 192}, {12, 64}}},
        {0, {-40, -3}, 0, {{0, 256}}},      // clamped to the picture's top left
        {3, {500, 0}, 0, {{4, 256}}},       // beyond the right edge: the last column takes all
        {1, {0, 900}, 0, {{16, 256}}},      // beyond the bottom: the last row
        {4, {2, 0}, 0, {{4, 256}}},         // a fraction into nothing: the last column keeps it
        {19, {100, 100}, 1, {{19, 512}}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.block);
        trace_target_t t{};
        ref_trace_overlap_blocks(t, r.v, r.block, g, r.shift);
        ASSERT_EQ(t.count, int32_t(r.targets.size()));
        for (int32_t k = 0; k < t.count; ++k) {
            EXPECT_EQ(t.target[k].block, r.targets[size_t(k)].first) << k;
            EXPECT_EQ(t.target[k].weight, r.targets[size_t(k)].second) << k;
        }
    }
}

TEST(AqTraceMath, MapBytesToQpAndSmoothing) {
    // A byte is log2 importance in 1/16 steps; each step of 1 from the picture's mean moves the QP by 2.
    struct row_t {
        uint8_t m;
        double mean;
        int32_t base, range, qp;
    } rows[] = {
        {16, 16.0, 30, 3, 30},  // at the mean: the base
        {32, 16.0, 30, 3, 28},  // twice the dependent samples of the mean block
        {0, 16.0, 30, 3, 32},   // referenced less than the mean: coarser
        {24, 16.0, 30, 3, 29},  {20, 16.0, 30, 3, 29}, {19, 16.0, 30, 3, 30},
        {200, 8.0, 30, 3, 27},  // the range bounds it either way
        {0, 200.0, 30, 3, 33},  {0, 200.0, 50, 3, 51}, {255, 0.0, 1, 3, 0},
        {255, 0.0, 30, 0, 30},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(qp_of_map_byte(r.m, r.mean, r.base, r.range, 0, 51), r.qp) << int(r.m) << " " << r.mean;

    // The interior takes the floor of its neighbours' mean, already smoothed ones included; the border stays.
    std::vector<uint8_t> q = {30, 30, 30, 30,  //
                              30, 20, 33, 31,  //
                              33, 33, 40, 30,  //
                              31, 30, 30, 30};
    smooth_qp_map(q.data(), 4, 4);
    const std::vector<uint8_t> expected = {30, 30, 30, 30,  //
                                           30, 32, 32, 31,  //
                                           33, 32, 30, 30,  //
                                           31, 30, 30, 30};
    EXPECT_EQ(q, expected);
}

TEST(AqTraceMath, HistoryKeepsTheNewestReferences) {
    qp_offset_history_t h;
    EXPECT_EQ(h.find(-1) != nullptr, true) << "unused entries carry -1";
    std::vector<int64_t> numbers(30);
    std::iota(numbers.begin(), numbers.end(), 0);
    std::reverse(numbers.begin() + 10, numbers.end());
    for (int64_t n : numbers) h.store(n, 0, int32_t(n % 7));
    for (int64_t n = 0; n < 30; ++n) {
        const auto* e = h.find(n);
        EXPECT_EQ(e != nullptr, n >= 6) << n;
        if (e) {
            EXPECT_EQ(e->offset[0], int32_t(n % 7));
        }
    }
    // A known picture keeps its place and its other rows.
    h.store(20, 2, -4);
    ASSERT_NE(h.find(20), nullptr);
    EXPECT_EQ(h.find(20)->offset[0], 20 % 7);
    EXPECT_EQ(h.find(20)->offset[2], -4);
    EXPECT_NE(h.find(6), nullptr);
}

namespace {

using tracer = ref_tracer_c<uint8_t>;

// 64 x 32 picture, 4 x 2 analysis blocks and 4 x 2 QP-map blocks of 16 (no interior to smooth).
struct tracer_case {
    aq_queue<uint8_t> q;
    tracer& t;
    explicit tracer_case(int32_t window = 2, int32_t w = 64, int32_t h = 32)
        : q([&] {
              inque_settings_t s = aq_settings(w, h, AQ_MODE_REF_TRACE, false);
              s.min_src_pic_buffering = window;
              return s;
          }()),
          t(q.source<tracer>()) {
        EXPECT_EQ(q.init_result, 0);
    }
    ref_trace_pic_data_c& data(src_frame_c<uint8_t>* f) { return *static_cast<ref_trace_pic_data_c*>(coded(f)->aq_data); }
    // Every block of f with the same intra cost and no inter cost gain (zero records would pass a cost of 1).
    void flat(src_frame_c<uint8_t>* f, uint16_t intra) {
        for (int32_t b = 0; b < coded(f)->block_grid[4]; ++b) set_block(records(f)[b], intra, intra, 0, {0, 0});
    }
    // g predicts from r in list 0; none of g's blocks gains anything yet.
    void refers(src_frame_c<uint8_t>* g, src_frame_c<uint8_t>* r) {
        link(g, 0, r);
        flat(g, 50);
    }
};

void add_entry(src_frame_c<uint8_t>* f, int64_t number, bool active = true) {
    ref_entries_t& e = f->ref_entries;
    e.picture_numbers[e.count] = number;
    e.active[e.count++] = active ? 1 : 0;
}

}  // namespace

TEST(AqRefTracer, BiPredictionSplitsUniPredictionPassesAll) {
    struct row_t {
        int32_t type;
        uint32_t direction;
        int32_t ref_type;
        uint64_t past, future;  // what block 5 of each reference receives in list 0
    } rows[] = {
        {1, 0, 0, 100ull * 32768, 0},
        {2, 0, 0, 100ull * 32768, 0},  // one list in a B picture: all of it, as in a P picture
        {2, 1, 0, 0, 100ull * 32768},
        {2, 2, 0, 50ull * 32768, 50ull * 32768},
        {2, 0, 2, 100ull * 32768, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.type * 100 + int32_t(r.direction) * 10 + r.ref_type);
        tracer_case c(4);
        src_frame_c<uint8_t>* past = c.q.listed(0, 0, r.ref_type, true);
        src_frame_c<uint8_t>* future = c.q.listed(4, 1, 1, true);
        src_frame_c<uint8_t>* g = c.q.listed(2, 2, r.type, false);
        c.refers(g, past);
        if (r.type == 2) link(g, 1, future);
        // Block 1 of g predicts from block 5 of its references for nothing.
        set_block(records(g)[1], 100, 0, r.direction, {0, 16}, {0, 16});
        c.t.analyse_frame(coded(g));
        c.t.trace_frame(g);
        EXPECT_EQ(c.data(past).trace_total[0][5], r.past);
        EXPECT_EQ(c.data(past).trace_total[1][5], r.ref_type == 2 ? r.past : 0u) << "a B reference is fed in both lists";
        EXPECT_EQ(c.data(future).trace_total[0][5], r.future);
        EXPECT_EQ(c.data(g).trace_pending[0][1], 0u);
        EXPECT_EQ(c.data(g).trace_pending[1][1], 0u);
        EXPECT_EQ(c.data(g).trace_total[0][1], 0u) << "what a block passes on is not its own importance";
        EXPECT_EQ(c.data(g).trace_dirty[0], 0);
    }
}

TEST(AqRefTracer, WhatArrivesGoesOnInTheReceiversShare) {
    // I0 <- P1 <- P2: P2 predicts block 0 of P1 for nothing; P1's block 0 is predicted at half its intra cost.
    struct row_t {
        uint16_t p1_inter;
        uint64_t p1_pending, i0_total;
    } rows[] = {
        {50, 100ull * 32768, 100ull * 32768},  // (own 100 + received 100) x 1/2
        {0, 200ull * 32768, 200ull * 32768},   // a free block passes everything
        {100, 0, 0},                           // no gain: the chain stops here
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.p1_inter);
        tracer_case c(4);
        src_frame_c<uint8_t>* i0 = c.q.listed(0, 0, 0, true);
        src_frame_c<uint8_t>* p1 = c.q.listed(1, 1, 1, true);
        src_frame_c<uint8_t>* p2 = c.q.listed(2, 2, 1, false);
        c.flat(i0, 100);
        c.refers(p1, i0);
        c.refers(p2, p1);
        set_block(records(p1)[0], 100, r.p1_inter, 0, {0, 0});
        set_block(records(p2)[0], 100, 0, 0, {0, 0});
        c.t.analyse_frame(coded(p1));
        c.t.analyse_frame(coded(p2));
        c.t.trace_frame(p2);
        EXPECT_EQ(c.data(p1).trace_total[0][0], 100ull * 32768);
        EXPECT_EQ(c.data(p1).trace_pending[0][0], r.p1_pending);
        EXPECT_EQ(c.data(p1).trace_dirty[0], r.p1_pending ? 1 : 0);
        c.t.trace_frame(p1);
        EXPECT_EQ(c.data(i0).trace_total[0][0], r.i0_total);
    }
}

TEST(AqRefTracer, CostGainDecidesTheShare) {
    struct row_t {
        uint16_t intra, inter;
        uint64_t received;
    } rows[] = {{100, 0, 100ull * 32768}, {100, 100, 0}, {100, 300, 0}, {100, 25, 100ull * 24576}, {0, 0, 32768},
                {65535, 0, 65535ull * 32768}};  // weight x amount needs 64 bits
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.inter);
        tracer_case c;
        src_frame_c<uint8_t>* ref = c.q.listed(0, 0, 0, true);
        src_frame_c<uint8_t>* g = c.q.listed(1, 1, 1, true);
        c.refers(g, ref);
        set_block(records(g)[0], r.intra, r.inter, 0, {0, 0});
        c.t.analyse_frame(coded(g));
        c.t.trace_frame(g);
        EXPECT_EQ(c.data(ref).trace_total[0][0], r.received);
    }
}

TEST(AqRefTracer, WindowCoversOnlyNewerFramesOfTheSameIntraPeriod) {
    // I0 <- P1 <- P2 <- P3 in a window of 2, and P1 of another intra period in a second run.
    for (uint32_t other_period : {0u, 1u}) {
        SCOPED_TRACE(other_period);
        tracer_case c(2);
        src_frame_c<uint8_t>* f[4];
        for (int i = 0; i < 4; ++i) {
            f[i] = c.q.listed(i, i, i ? 1 : 0, true, i == 1 && other_period ? 2 : 1);
            if (i) {
                link(f[i], 0, f[i - 1]);
                set_block(records(f[i])[0], 10, 0, 0, {0, 0});
                c.t.analyse_frame(coded(f[i]));
            }
        }
        c.t.frame_done(f[1]);  // 1 - 0 < 2: nothing moves
        EXPECT_EQ(c.t.list.frames.size(), 4u);
        EXPECT_EQ(c.data(f[0]).trace_total[0][0], 0u);
        c.t.frame_done(f[2]);  // 2 - 0 >= 2: frames below 0 + 2 are traced, the front leaves
        ASSERT_EQ(c.t.list.frames.size(), 3u);
        EXPECT_EQ(c.t.list.frames.front(), f[1]);
        EXPECT_EQ(c.data(f[0]).trace_total[0][0], other_period ? 0u : 10ull * 32768);
        EXPECT_EQ(c.data(f[1]).trace_total[0][0], 0u) << "its own share, passed on, is not its importance";
        EXPECT_EQ(c.data(f[1]).trace_pending[0][0], other_period ? 10ull * 32768 : 0u);
        EXPECT_EQ(c.data(f[2]).trace_pending[0][0], 10ull * 32768) << "outside the window";
        // At hand-out the window moves for the reference, which now sees P2 behind it (P3 is outside).
        EXPECT_EQ(c.t.calc_delta_qp_map(f[1]), 0);
        EXPECT_EQ(c.t.list.frames.front(), f[2]);
        EXPECT_EQ(c.data(f[1]).trace_total[0][0], other_period ? 0u : 10ull * 32768);
    }
}

TEST(AqRefTracer, ReferencesOutsideTheWindowOrOfAnotherQueueReceiveNothing) {
    tracer_case c(4);
    tracer_case other(4);
    src_frame_c<uint8_t>* old = c.q.frame(0, 0, 0, true);
    c.q.listed(1, 1, 1, true);
    src_frame_c<uint8_t>* g = c.q.listed(2, 2, 1, true);
    src_frame_c<uint8_t>* layer = other.q.listed(2, 1, 0, true);
    for (auto* target : {old, layer}) {
        link(g, 0, target);
        set_block(records(g)[0], 10, 0, 0, {0, 0});
        c.t.analyse_frame(coded(g));
        c.t.trace_frame(g);
        EXPECT_EQ(target == old ? c.data(old).trace_total[0][0] : other.data(layer).trace_total[0][0], 0u);
        EXPECT_EQ(c.data(g).trace_dirty[0], 1) << "nothing was traced";
    }
}

TEST(AqRefTracer, ReferencedBlockGetsTheLowestQp) {
    // How far a block's QP moves follows how much more it is referenced, not where it ranks in its picture.
    struct row_t {
        uint16_t inter;  // what predicting block 0 of the reference costs
        float importance;
        uint8_t byte;
        uint8_t qp0;
    } rows[] = {
        {0, 1.0f, 16, 28},       // twice the dependent samples
        {95, 0.0704145f, 1, 30},  // a twentieth more: too little to move a QP
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.inter);
        tracer_case c;
        src_frame_c<uint8_t>* ref = c.q.listed(0, 0, 0, true);
        src_frame_c<uint8_t>* g = c.q.listed(1, 1, 1, false);
        c.flat(ref, 100);
        c.refers(g, ref);
        set_block(records(g)[1], 100, r.inter, 0, {-16, 0});  // block 0 of the reference
        c.t.analyse_frame(coded(g));
        c.t.frame_done(g);  // 1 - 0 < 2
        ASSERT_EQ(c.t.calc_delta_qp_map(ref), 0);
        EXPECT_TRUE(c.t.list.frames.empty()) << "the non-reference behind the front leaves with it";
        EXPECT_NEAR(c.data(ref).log_importance[0], r.importance, 1e-5);
        EXPECT_FLOAT_EQ(c.data(ref).log_importance[1], 0.0f);
        ASSERT_EQ(c.data(ref).map_valid, 1);
        EXPECT_EQ(c.data(ref).map_data[0], r.byte);
        EXPECT_EQ(c.data(ref).map_data[7], 0);
        uint8_t out[9];
        std::fill(out, out + 9, 0xEE);
        EXPECT_EQ(coded(ref)->frame->get_qp_map(0, 30, 3, 0, 51, out), 1);
        const uint8_t expected[9] = {r.qp0, 30, 30, 30, 30, 30, 30, 30, 0xEE};
        EXPECT_TRUE(std::equal(out, out + 9, expected));
        // The cost-weighted mean rounds to the base: the picture as a whole keeps its QP.
        const auto* e = c.t.offset_history.find(0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->offset[0], 0);
    }
}

TEST(AqRefTracer, UniformImportanceGivesNoMap) {
    tracer_case c;
    src_frame_c<uint8_t>* ref = c.q.listed(0, 0, 0, true);
    c.flat(ref, 40);
    ASSERT_EQ(c.t.calc_delta_qp_map(ref), 0);
    EXPECT_EQ(c.data(ref).map_valid, 0);
    uint8_t out[8];
    EXPECT_EQ(ref->get_qp_map(0, 31, 3, 0, 51, out), 0);
    for (uint8_t q : out) EXPECT_EQ(q, 31);
    ASSERT_NE(c.t.offset_history.find(0), nullptr);
    EXPECT_EQ(c.t.offset_history.find(0)->offset[0], 0);
}

TEST(AqRefTracer, NonReferenceBRisesToItsReferencesOffsets) {
    struct row_t {
        std::vector<int64_t> refs;  // active reference entries in order
        int32_t max_qp;
        int32_t qp;
        uint8_t filled;
    } rows[] = {
        {{4, 8}, 51, 34, 1},      // (2 + 5 + 1) >> 1
        {{4, 8}, 33, 33, 1},      // clamped
        {{8, 4}, 51, 34, 1},
        {{4, 2, 8}, 51, 34, 1},   // only the first of each direction counts
        {{4}, 51, 32, 1},         // one direction: the sum
        {{4, 9}, 51, 31, 1},      // a direction counts as seen though it is not in the history
        {{}, 51, 30, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.refs.size() * 100 + size_t(r.qp));
        tracer_case c;
        c.t.offset_history.store(4, 0, 2);
        c.t.offset_history.store(8, 0, 5);
        c.t.offset_history.store(2, 0, -7);
        src_frame_c<uint8_t>* b = c.q.listed(6, 3, 2, false);
        for (int64_t n : r.refs) add_entry(b, n);
        add_entry(b, 5, false);  // an inactive entry does not count
        EXPECT_EQ(c.t.calc_delta_qp_map(b), 0);
        uint8_t out[8];
        EXPECT_EQ(b->get_qp_map(0, 30, 3, 0, r.max_qp, out), r.filled);
        for (uint8_t q : out) EXPECT_EQ(q, r.qp);
        EXPECT_EQ(c.t.offset_history.find(6), nullptr) << "non-reference pictures leave no offset";
    }
}

TEST(AqRefTracer, MappedBPictureIsLiftedToItsFloor) {
    // A reference B whose own map averages below the floor of its references is raised as a whole.
    tracer_case c;
    src_frame_c<uint8_t>* b = c.q.listed(2, 1, 2, true);
    src_frame_c<uint8_t>* g = c.q.listed(3, 2, 1, false);
    c.flat(b, 100);
    c.t.offset_history.store(0, 0, 3);
    c.t.offset_history.store(4, 0, 3);
    add_entry(b, 0);
    add_entry(b, 4);
    link(g, 0, b);
    for (int32_t k = 0; k < 8; ++k) set_block(records(g)[k], 100, k < 4 ? 0 : 100, 0, {0, 0});
    c.t.analyse_frame(coded(g));
    ASSERT_EQ(c.t.calc_delta_qp_map(b), 0);
    ASSERT_EQ(c.data(b).map_valid, 1);
    uint8_t out[8];
    EXPECT_EQ(b->get_qp_map(0, 30, 3, 0, 51, out), 1);
    // Own map: 29 on the top row, 31 below, mean offset 0; the floor 3 lifts every block by 3.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], k < 4 ? 32 : 34) << k;
    EXPECT_EQ(c.t.offset_history.find(2)->offset[0], 3);
}
