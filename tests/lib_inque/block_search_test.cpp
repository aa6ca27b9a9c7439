#include "lib_inque/analysis/block_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "lib_inque/analysis/pixel_kernels.h"

namespace {

using inque::block_search_t;
using inque::motion_vector_t;
using inque::plane_desc_t;
using inque::search_pattern_set_t;

plane_desc_t plane_of(int w, int h, int margin) {
    const int stride = (w + 63 + 2 * margin) & ~63;
    return {w, h, w, h, margin, stride, 0, (2 * margin + h) * stride};
}

TEST(SearchPatternSet, GridFollowsTheLayerWidthAndRange) {
    struct row_t {
        int width, range, count, reach_x, reach_y, step;
    } rows[] = {
        {96, 64, 157, 12, 6, 1},   {1920, 512, 157, 240, 120, 20}, {176, 64, 507, 22, 11, 1},
        {96, 0, 1, 0, 0, 1},       {96, 4, 0, 4, 4, 1},  // count 0: not checked, reach limited by the range
    };
    for (const auto& r : rows) {
        search_pattern_set_t set{};
        const plane_desc_t p = plane_of(r.width, 64, 16);
        ASSERT_EQ(search_pattern_set_t::init(set, p, r.range, 1), 0);
        EXPECT_EQ(set.grid[0], (motion_vector_t{0, 0}));
        if (r.count) {
            EXPECT_EQ(set.grid_count, r.count) << r.width;
        }
        int mx = 0, my = 0;
        for (int i = 0; i < set.grid_count; ++i) {
            mx = std::max(mx, std::abs(int(set.grid[i].x)));
            my = std::max(my, std::abs(int(set.grid[i].y)));
            EXPECT_EQ(set.grid[i].x % r.step, 0);
            EXPECT_LE(std::abs(int(set.grid[i].x)), r.range);
            EXPECT_LE(std::abs(int(set.grid[i].y)), r.range);
        }
        EXPECT_EQ(mx, r.reach_x) << r.width << ' ' << r.range;
        EXPECT_EQ(my, r.reach_y) << r.width << ' ' << r.range;
    }
    search_pattern_set_t set{};
    search_pattern_set_t::init(set, plane_of(96, 64, 16), 64, 0);
    EXPECT_EQ(set.large_count, 9);
    EXPECT_EQ(set.large_offsets[0], 2 * plane_of(96, 64, 16).stride);  // (0, 2)
    search_pattern_set_t::init(set, plane_of(96, 64, 16), 64, 2);
    EXPECT_EQ(set.large_count, 7);
    EXPECT_EQ(set.large_offsets[0], 2 * plane_of(96, 64, 16).stride - 1);  // (-1, 2)
}

TEST(BlockSearch, CandidatesAreClampedThenDeduplicated) {
    search_pattern_set_t set{};
    const plane_desc_t p = plane_of(64, 64, 16);
    search_pattern_set_t::init(set, p, 32, 1);
    block_search_t s;
    block_search_t::init(s, &set, &p, 16, 32, false);
    block_search_t::set_block(s, 0, 16, 0);
    EXPECT_EQ(s.full.min_x, -16);                 // the margin, not the range
    EXPECT_EQ(s.full.max_x, 32);                  // the range
    EXPECT_EQ(s.inner3.min_x, -13);
    block_search_t::set_block(s, 48, 0, 0);
    EXPECT_EQ(s.full.max_x, 16);
    EXPECT_EQ(s.inner3.max_x, 13);
    EXPECT_EQ(s.inner2.max_x, 14);
    block_search_t::set_block(s, 0, 16, 0);
    block_search_t::add_candidate(s, -40, 0);     // clamped to -16
    block_search_t::add_candidate(s, -14, 2);     // within 2 of (-16, 0): dropped
    block_search_t::add_candidate(s, -13, 0);     // 3 away: kept
    block_search_t::add_candidate(s, 100, 100);   // clamped to (32, 32)
    ASSERT_EQ(s.candidate_count, 3);
    EXPECT_EQ(s.candidates[0], (motion_vector_t{-16, 0}));
    EXPECT_EQ(s.candidates[1], (motion_vector_t{-13, 0}));
    EXPECT_EQ(s.candidates[2], (motion_vector_t{32, 32}));
    for (int i = 0; i < 20; ++i) block_search_t::add_candidate(s, -16 + 3 * (i % 8), -16 + 3 * (i / 8) + 6);
    EXPECT_EQ(s.candidate_count, 11) << "a full list ignores further candidates";
    block_search_t::set_block(s, 16, 16, 0);
    EXPECT_EQ(s.candidate_count, 0);
}

// A scripted cost landscape: the cost of a vector comes from a function; every evaluation is logged.
struct landscape_t {
    plane_desc_t plane = plane_of(128, 128, 32);
    std::vector<uint8_t> ref = std::vector<uint8_t>(size_t(plane.plane_size));
    const uint8_t* origin = ref.data() + plane.margin * plane.stride + plane.margin;
    int bx = 48, by = 48;
    std::function<int(int, int)> cost;
    std::vector<motion_vector_t> log;
};
landscape_t* g_land = nullptr;

uint32_t scripted_cost(const uint8_t*, const uint8_t* r, int32_t stride) {
    const long off = r - g_land->origin - (long(g_land->by) * stride + g_land->bx);
    long vy = off / stride, vx = off % stride;
    if (vx > stride / 2) vx -= stride, ++vy;
    if (vx < -stride / 2) vx += stride, --vy;
    g_land->log.push_back({int16_t(vx), int16_t(vy)});
    return uint32_t(g_land->cost(int(vx), int(vy)));
}

struct BlockSearchThresholds : ::testing::Test {
    landscape_t land;
    search_pattern_set_t set{};
    block_search_t s;
    uint8_t block[256] = {};
    void SetUp() override {
        g_land = &land;
        search_pattern_set_t::init(set, land.plane, 64, 1);
    }
    int run(std::vector<motion_vector_t> starts, motion_vector_t& mv, bool shift = false, int grid = 0) {
        block_search_t::init(s, &set, &land.plane, 16, 64, shift);
        block_search_t::set_block(s, land.bx, land.by, grid);
        for (auto v : starts) block_search_t::add_candidate(s, v.x, v.y);
        land.log.clear();
        return block_search_t::search<uint8_t>(s, block, land.origin, 8, scripted_cost, &mv);
    }
};

TEST_F(BlockSearchThresholds, AcceptanceRefinementAndPatternStages) {
    constexpr int T = 256;
    struct row_t {
        int start_cost;
        bool shift;
        size_t evaluations;  // 1: returned at once; 1 + 4: small pattern; 1 + 6 + 4: large, then small pattern
    } rows[] = {
        {T, false, 1},     {T + 1, false, 5}, {4 * T, false, 5}, {4 * T + 1, false, 11},
        {2 * T, true, 1},  {2 * T + 1, true, 5},
    };
    for (const auto& r : rows) {
        // Flat but for the start: nothing beats it, so each stage stops after its first iteration.
        land.cost = [&](int x, int y) { return x == 3 && y == 2 ? r.start_cost : 50000; };
        motion_vector_t mv{};
        EXPECT_EQ(run({{3, 2}}, mv, r.shift), r.start_cost);
        EXPECT_EQ(mv, (motion_vector_t{3, 2}));
        EXPECT_EQ(land.log.size(), r.evaluations) << r.start_cost << ' ' << r.shift;
    }
}

TEST_F(BlockSearchThresholds, BorderStartsSkipTheLargePattern) {
    land.bx = 96;  // full window reaches x + 48, the margin-3 one x + 45, the margin-2 one x + 46
    for (int x : {45, 46, 47}) {
        land.cost = [x](int vx, int) { return vx == x ? 2000 : 50000; };
        motion_vector_t mv{};
        run({{int16_t(x), 0}}, mv);
        EXPECT_EQ(land.log.size(), x == 45 ? 11u : x == 46 ? 5u : 1u) << x;
    }
}

TEST_F(BlockSearchThresholds, EarlyEndAndTies) {
    land.cost = [](int x, int y) { return x == 10 ? 100 : x == 20 ? 0 : y == 0 ? 300 : 5000; };
    motion_vector_t mv{};
    EXPECT_EQ(run({{0, 0}, {10, 0}, {20, 0}}, mv), 100);  // below T ends the starts: (20, 0) never costed
    EXPECT_EQ(mv, (motion_vector_t{10, 0}));
    EXPECT_EQ(land.log.size(), 2u);
    // Equal costs never move the centre, in either refinement.
    for (int c : {600, 3000}) {
        land.cost = [c](int, int) { return c; };
        EXPECT_EQ(run({{5, 5}}, mv), c);
        EXPECT_EQ(mv, (motion_vector_t{5, 5}));
    }
}

TEST_F(BlockSearchThresholds, WithoutStartsThePatternSearchLeavesTheUncostedOrigin) {
    land.cost = [](int x, int y) { return 2000 + 10 * (std::abs(x + 1) + std::abs(y)); };
    motion_vector_t mv{};
    const int c = run({}, mv);
    EXPECT_EQ(mv, (motion_vector_t{-1, 0}));
    EXPECT_EQ(c, 2000);
    for (auto v : land.log) EXPECT_FALSE(v.x == 0 && v.y == 0) << "(0, 0) is never costed";
}

TEST_F(BlockSearchThresholds, GridStartsOnlyAboveTwiceTheThreshold) {
    land.cost = [](int x, int y) { return x == -8 && y == 3 ? 10 : 3000; };
    motion_vector_t mv{};
    EXPECT_EQ(run({{0, 0}}, mv, false, 1), 10);
    EXPECT_EQ(mv, (motion_vector_t{-8, 3}));
    land.cost = [](int x, int y) { return x == -8 && y == 3 ? 10 : 512; };  // 2T: the grid is skipped
    run({{0, 0}}, mv, false, 1);
    EXPECT_NE(mv, (motion_vector_t{-8, 3}));
}

template <typename S>
void find_shift_in_texture() {
    const plane_desc_t p = plane_of(128, 96, 32);
    std::vector<S> cur(size_t(p.plane_size)), ref(size_t(p.plane_size));
    std::mt19937 rng(3);
    // Smooth random texture so that the search can descend towards the true shift.
    for (int y = -32; y < 96 + 32; ++y)
        for (int x = -32; x < 128 + 32; ++x) {
            const double v = 100 + 60 * std::sin(x * 0.21 + y * 0.05) + 50 * std::cos(y * 0.17 - x * 0.03);
            ref[size_t((y + 32) * p.stride + x + 32)] = S(int(v) << (sizeof(S) == 1 ? 0 : 2));
        }
    const S* ro = ref.data() + 32 * p.stride + 32;
    search_pattern_set_t set{};
    search_pattern_set_t::init(set, p, 64, 0);
    inque::basic_pixel_kernels_t<S> k{};
    inque::pixel_kernels_init(&k, &cpu_features_plain);
    block_search_t s;
    block_search_t::init(s, &set, &p, 16, 64, false);
    const int bx = 48, by = 32, dx = 5, dy = -3;
    alignas(32) S block[256];
    k.load16x16(block, ro + (by + dy) * p.stride + bx + dx, p.stride);
    block_search_t::set_block(s, bx, by, 0);
    block_search_t::add_candidate(s, 0, 0);
    motion_vector_t mv{};
    const int c = block_search_t::search<S>(s, block, ro, sizeof(S) == 1 ? 8 : 10, k.sad16x16, &mv);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(mv, (motion_vector_t{int16_t(dx), int16_t(dy)}));
}

TEST(BlockSearch, FindsAShiftOnBothSampleWidths) {
    find_shift_in_texture<uint8_t>();
    find_shift_in_texture<uint16_t>();
}

}  // namespace
