// Start candidates of the motion search and the window check every searched position passes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "search/inter/me_start.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr mv_window_t kWide = {-200, 200, -200, 200};

uint32_t pa(int32_t x, int32_t y) { return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16); }

amvp_pair_t pair(me_vector_t a, me_vector_t b) { return {{lm_make(a, 0), lm_make(b, 0)}}; }

bool operator==(const me_vector_t& a, const me_vector_t& b) { return a.x == b.x && a.y == b.y; }

// A 4 x 4 field of 16 x 16 blocks, all without a vector unless set.
struct pa_fixture_t {
    std::vector<uint32_t> field = std::vector<uint32_t>(16, pa_no_vector);
    pa_motion_t motion;
    pa_fixture_t() {
        motion.log2_block = 4, motion.width = 4, motion.height = 4;
        motion.field[0][0] = field.data();
    }
    void set(int bx, int by, int32_t x, int32_t y) { field[size_t(by * 4 + bx)] = pa(x, y); }
};

TEST(StartCandidates, PredictorsPreAnalysisZeroAndPruning) {
    struct case_t {
        const char* name;
        amvp_pair_t amvp;
        std::vector<std::array<int32_t, 4>> entries;  // bx, by, x, y
        start_block_t block;
        uint8_t neighbours;
        mv_window_t window;
        int32_t margin;
        std::vector<me_vector_t> want;  // in samples
    };
    const case_t cases[] = {
        {"no vector at the block: two predictors and zero",
         pair({37, -20}, {-64, 48}), {}, {16, 16, 16, 16}, 0, kWide, 2, {{2, -2}, {-4, 3}, {0, 0}}},
        {"predictors equal after the shift are kept once, the shift rounds down",
         pair({33, -1}, {47, -16}), {}, {16, 16, 16, 16}, 0, kWide, 2, {{2, -1}, {0, 0}}},
        {"one sample apart in both components merges into the earlier",
         pair({80, 80}, {96, 96}), {}, {16, 16, 16, 16}, 0, kWide, 2, {{5, 5}, {0, 0}}},
        {"two apart in one component stays",
         pair({80, 80}, {112, 96}), {}, {16, 16, 16, 16}, 0, kWide, 2, {{5, 5}, {7, 6}, {0, 0}}},
        {"a far vector is clipped to the edge minus the margin and may meet another",
         pair({16 * 500, 0}, {16 * 8, 0}), {}, {16, 16, 16, 16}, 0, {-10, 10, -10, 10}, 2, {{8, 0}, {0, 0}}},
        {"pattern 3 clips one sample from the edge",
         pair({-16 * 500, 16 * 500}, {0, 0}), {}, {16, 16, 16, 16}, 0, {-10, 10, -10, 10}, 1, {{-9, 9}, {0, 0}}},
        {"the block's own entry follows the predictors; neighbours only when asked",
         pair({0, 0}, {0, 0}), {{1, 1, 7, -5}, {0, 1, 20, 20}}, {16, 16, 16, 16}, 0, kWide, 2, {{0, 0}, {7, -5}}},
        {"left, above, right, below in that order, then the mean",
         pair({160, 0}, {160, 0}),
         {{1, 1, 20, 0}, {0, 1, 30, 0}, {1, 0, 40, 0}, {3, 1, 50, 0}, {1, 3, 60, 0}},
         {16, 16, 16, 16}, 1, kWide, 2, {{10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}, {60, 0}, {0, 0}}},
        {"top-left corner: left and above lie outside the field",
         pair({160, 0}, {160, 0}), {{0, 0, 20, 0}, {2, 0, 30, 0}}, {0, 0, 16, 16}, 1, kWide, 2,
         {{10, 0}, {20, 0}, {30, 0}, {0, 0}}},
        {"the mean of a 2 x 2 area truncates toward zero and needs agreement",
         pair({0, 0}, {0, 0}), {{0, 0, -7, 3}, {1, 0, -11, 3}, {0, 1, -11, -5}, {1, 1, -12, -6}}, {0, 0, 32, 32}, 1,
         kWide, 2, {{0, 0}, {-7, 3}, {-10, -1}}},
        {"a spread of half the block or more gives no mean",
         pair({0, 0}, {0, 0}), {{0, 0, 0, 0}, {1, 0, 16, 0}}, {0, 0, 32, 32}, 1, kWide, 2, {{0, 0}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        pa_fixture_t f;
        for (const auto& e : c.entries) f.set(e[0], e[1], e[2], e[3]);
        start_inputs_t in;
        in.window = c.window, in.margin = c.margin, in.block = c.block, in.amvp = &c.amvp;
        in.pa = &f.motion, in.neighbours = c.neighbours;
        start_cand_list_t l;
        l.count = 5;  // stale entries must not survive
        collect_start_candidates(l, in);
        std::vector<me_vector_t> want;
        for (const me_vector_t& v : c.want) want.push_back({16 * v.x, 16 * v.y});
        ASSERT_EQ(l.count, int32_t(want.size()));
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(l.cand[i] == want[i]) << i << ": " << l.cand[i].x << "," << l.cand[i].y;
    }
}

TEST(StartCandidates, PreAnalysisFieldChoice) {
    // Reference 2 has no field of its own and reads reference 0's; a missing picture record adds nothing.
    pa_fixture_t f;
    f.set(1, 1, 9, 9);
    std::vector<uint32_t> ref1(16, pa_no_vector);
    ref1[5] = pa(-9, 4);
    f.motion.field[0][1] = ref1.data();
    const amvp_pair_t amvp = pair({0, 0}, {0, 0});
    start_inputs_t in;
    in.window = kWide, in.block = {16, 16, 16, 16}, in.amvp = &amvp, in.pa = &f.motion;
    const struct {
        int ref;
        bool with_pa;
        me_vector_t second;
    } cases[] = {{0, true, {9, 9}}, {1, true, {-9, 4}}, {2, true, {9, 9}}, {1, false, {0, 0}}};
    for (const auto& c : cases) {
        in.ref = c.ref;
        in.pa = c.with_pa ? &f.motion : nullptr;
        start_cand_list_t l;
        collect_start_candidates(l, in);
        ASSERT_EQ(l.count, c.with_pa ? 2 : 1) << c.ref;
        if (c.with_pa) {
            EXPECT_TRUE(l.cand[1] == (me_vector_t{16 * c.second.x, 16 * c.second.y})) << c.ref;
        }
    }
}

TEST(StartCandidates, AddReportsAppendAndZero) {
    start_cand_list_t l;
    EXPECT_TRUE(add_start_candidate(l, {-4, 4, -4, 4}, 2, {9, 1}));
    EXPECT_FALSE(add_start_candidate(l, {-4, 4, -4, 4}, 2, {2, 1}));  // clipped onto the first
    EXPECT_EQ(l.has_zero, 0);
    EXPECT_TRUE(add_start_candidate(l, {-4, 4, -4, 4}, 2, {0, 0}));
    EXPECT_EQ(l.has_zero, 1);
    EXPECT_EQ(l.count, 2);
    EXPECT_TRUE(l.cand[0] == (me_vector_t{2, 1}));
}

// ---- window check -------------------------------------------------------------------------------------------------

struct wait_log_t {
    std::vector<std::array<int32_t, 5>> calls;
    static void record(const void* sync, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t comp) {
        static_cast<wait_log_t*>(const_cast<void*>(sync))->calls.push_back({x0, y0, x1, y1, comp});
    }
};

struct window_fixture_t {
    wait_log_t log;
    ref_picture_t ref;
    ref_scaling_t scaling{};
    mv_window_check_t check;
    window_fixture_t() {
        ref.geometry[0] = {320, 192, 320, 192, 32, 384};
        ref.wait = wait_log_t::record;
        ref.sync = &log;
        check.window = {-40, 40, -30, 30};
        check.pic_width = 640, check.pic_height = 384;
        check.ctu_size = 64;
        check.ref = &ref;
    }
    void scale(int32_t ratio, int32_t left) {
        scaling = {ratio, ratio, 0, 0, 0, left, 0, 0, 0, 0};
        check.scaling = &scaling;
    }
};

TEST(MvWindowCheck, MarginClampWaitAndScaledRefusal) {
    struct case_t {
        const char* name;
        int32_t ratio;  // 0: unscaled
        int32_t left;   // scaling-window offset of the picture
        std::array<int32_t, 4> rect;
        me_vector_t mv;
        int32_t margin;
        bool accept;
        std::array<int32_t, 4> waited;  // meaningful when accepted
    };
    const case_t cases[] = {
        {"inside", 0, 0, {100, 50, 116, 66}, {3, -2}, 2, true, {100, 50, 116, 66}},
        {"the margin counts from both ends", 0, 0, {100, 50, 116, 66}, {39, 0}, 2, false, {}},
        {"on the margin", 0, 0, {100, 50, 116, 66}, {38, -28}, 2, true, {100, 50, 116, 66}},
        {"margin 0 reaches the window's end", 0, 0, {100, 50, 116, 66}, {-40, 30}, 0, true, {100, 50, 116, 66}},
        {"below the lower end", 0, 0, {100, 50, 116, 66}, {0, -31}, 0, false, {}},
        {"the rectangle is clamped into the picture", 0, 0, {-5, -9, 700, 400}, {0, 0}, 0, true, {0, 0, 639, 383}},
        {"scaled: mapped, far ends widened by the filter", 8192, 0, {100, 50, 116, 66}, {0, 0}, 0, true,
         {50, 25, 62, 37}},
        {"scaled: the window offset moves the mapped rectangle", 8192, 20, {100, 50, 116, 66}, {0, 0}, 0, true,
         {40, 25, 52, 37}},
        {"scaled: right end more than pad + 4 beyond the reference, refused without waiting", 16384, 0,
         {0, 0, 639, 383}, {0, 0}, 0, false, {}},
        {"scaled: left end more than pad + 4 before it", 16384, 40, {0, 0, 16, 16}, {0, 0}, 0, false, {}},
        {"scaled: left end exactly pad + 4 before it", 16384, 28, {0, 0, 16, 16}, {0, 0}, 0, true,
         {-28, 0, -8, 20}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        window_fixture_t f;
        if (c.ratio) f.scale(c.ratio, c.left);
        EXPECT_EQ(f.check(c.rect[0], c.rect[1], c.rect[2], c.rect[3], c.mv, c.margin), c.accept);
        if (!c.accept) {
            EXPECT_TRUE(f.log.calls.empty());
            continue;
        }
        ASSERT_EQ(f.log.calls.size(), 1u);
        const auto& w = f.log.calls[0];
        EXPECT_EQ((std::array<int32_t, 4>{w[0], w[1], w[2], w[3]}), c.waited);
        EXPECT_EQ(w[4], 0);
    }
}

TEST(MvWindowCheck, ScaledFarEndsNearTheirCtuEndWaitForTheNextCtu) {
    // Ratio 1 with a granularity of 16: E = 63 for ends up to 64, and ends above 63 - 15 - 3 = 45 grow by a CTU.
    struct case_t {
        int32_t x1;
        int32_t waited_x1;
    } cases[] = {{40, 44}, {41, 45}, {42, 46 + 64}, {59, 63 + 64}, {60, 64 + 64}};
    for (const case_t& c : cases) {
        window_fixture_t f;
        f.scaling = {ref_scale_unit, ref_scale_unit, 0, 0, 0, 0, 0, 0, 16, 0};
        f.check.scaling = &f.scaling;
        ASSERT_TRUE(f.check(8, 8, c.x1, 20, {0, 0}, 0));
        ASSERT_EQ(f.log.calls.size(), 1u);
        EXPECT_EQ(f.log.calls[0][2], c.waited_x1) << c.x1;
        EXPECT_EQ(f.log.calls[0][3], 24) << "granularity 0 leaves the bottom alone";
    }
}

}  // namespace
