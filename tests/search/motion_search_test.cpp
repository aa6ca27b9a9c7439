// Motion search: the integer stages against a SAD landscape the test defines (so every tested point and the order
// of the tests show), and the sub-sample stages against a decoder's prediction at every position they cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "search/inter/motion_search.h"
#include "support/inter_reference.h"

namespace {

using namespace lib_enc_vvc_common;
using inter_ref::picture_t;

constexpr uint64_t kNone = ~uint64_t(0);

bool operator==(const me_vector_t& a, const me_vector_t& b) { return a.x == b.x && a.y == b.y; }

template <typename T>
constexpr int32_t depth_of() {
    return sizeof(T) == 1 ? 8 : 10;
}

// A picture with a replicated border of `margin` samples, addressed from sample (0, 0).
template <typename T>
struct padded_t {
    picture_t<T> pic;
    int32_t margin, stride;
    std::vector<T> buf;
    padded_t(int32_t w, int32_t h, int32_t m, uint32_t seed) : pic(w, h), margin(m), stride(w + 2 * m) {
        std::mt19937 rng(seed);
        // Smooth texture: sub-sample positions then differ from one another by a few levels, not by noise.
        const int32_t max = (1 << depth_of<T>()) - 1;
        std::vector<int32_t> coarse(size_t((w / 4 + 2) * (h / 4 + 2)));
        for (int32_t& v : coarse) v = int32_t(rng() % uint32_t(max + 1));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t cx = x / 4, cy = y / 4, fx = x % 4, fy = y % 4, cw = w / 4 + 2;
                const int32_t a = coarse[size_t(cy * cw + cx)], b = coarse[size_t(cy * cw + cx + 1)];
                const int32_t c = coarse[size_t((cy + 1) * cw + cx)], d = coarse[size_t((cy + 1) * cw + cx + 1)];
                pic(x, y) = T(((a * (4 - fx) + b * fx) * (4 - fy) + (c * (4 - fx) + d * fx) * fy + 8) / 16);
            }
        buf.resize(size_t(stride) * size_t(h + 2 * m));
        for (int32_t y = -m; y < h + m; ++y)
            for (int32_t x = -m; x < w + m; ++x) buf[size_t((y + m) * stride + x + m)] = pic.at(x, y);
    }
    const T* origin() const { return buf.data() + size_t(margin) * stride + margin; }
};

template <typename T>
struct search_fixture {
    coding_params_t params;
    interp_table_t<T> table{};
    motion_search_c<T> ms;
    std::vector<T> source = std::vector<T>(size_t(me_source_stride) * 128, T(0));

    explicit search_fixture(int32_t pattern = 1, int32_t precision = 3, int32_t w = 320, int32_t h = 128,
                            int32_t margin = 64) {
        params.motion_search_pattern = pattern;
        params.motion_search_precision = precision;
        params.coding_width = w, params.coding_height = h;
        params.luma_margin = margin, params.luma_stride = w + 2 * margin;
        params.bit_depth_luma = uint8_t(depth_of<T>());
        params.cpu_features = {0, 1};
        interp_kernels_init(&table, &params.cpu_features, depth_of<T>() - 8);
        ms.init(params, &table);
    }
    void level(int32_t slice_type, uint32_t keep = 0) {
        me_picture_t pic;
        pic.slice_type = slice_type, pic.keep_cu_maps = keep;
        ms.set_subpel_level(pic);
    }
};

// ---- integer stages over a landscape -----------------------------------------------------------------------------

// The SAD of the block at integer MV (u, v) is f(u, v); every SAD asked for is logged.
struct landscape_t {
    const void* origin = nullptr;  // the reference block at MV (0, 0)
    int32_t stride = 0;
    std::function<uint32_t(int32_t, int32_t)> f;
    std::vector<me_vector_t> tested;
};
landscape_t* g_land = nullptr;

uint32_t land_sad(const uint16_t*, const uint16_t* ref, uint32_t, uint32_t) {
    const ptrdiff_t off = ref - static_cast<const uint16_t*>(g_land->origin);
    const int32_t s = g_land->stride;
    const int32_t v = int32_t((off + s / 2 + 1000 * ptrdiff_t(s)) / s) - 1000, u = int32_t(off - ptrdiff_t(v) * s);
    g_land->tested.push_back({u, v});
    return g_land->f(u, v);
}
constexpr me_sad_table_t<uint16_t> k_land_table = {land_sad, land_sad, land_sad, land_sad, land_sad, land_sad};

struct land_run_t {
    me_result_t result;
    std::vector<me_vector_t> tested;  // after the start stage
    int window_calls = 0;
};

// A 16 x 16 block at (96, 32); the cost is the SAD alone unless a cost is given.
land_run_t run_landscape(int32_t pattern, std::function<uint32_t(int32_t, int32_t)> f,
                         std::vector<me_vector_t> starts = {{0, 0}},
                         std::function<bool(const me_vector_t&, int32_t)> admit = nullptr,
                         std::function<uint64_t(uint64_t, const me_vector_t&)> costf = nullptr) {
    search_fixture<uint16_t> fx(pattern, 0);
    fx.ms.use_sad_tables(&k_land_table, &k_land_table);
    fx.level(1);  // precision 0: integer only
    fx.ms.set_block(96, 32, 4, 4);
    std::vector<uint16_t> ref(size_t(fx.params.luma_stride) * 256, 0);
    const uint16_t* origin = ref.data() + 64 * fx.params.luma_stride + 64;
    landscape_t land{origin + 32 * fx.params.luma_stride + 96, fx.params.luma_stride, std::move(f), {}};
    g_land = &land;
    land_run_t run;
    const auto cost = [&](uint64_t d, const me_vector_t& mv, imv_mode_t, enc_mv_t&, imv_mode_t&) -> uint64_t {
        return costf ? costf(d, mv) : d << 15;
    };
    const auto window = [&](int32_t, int32_t, int32_t, int32_t, const me_vector_t& mv, int32_t margin) {
        ++run.window_calls;
        return admit ? admit(mv, margin) : true;
    };
    for (me_vector_t& s : starts) s = {16 * s.x, 16 * s.y};
    fx.ms.search(run.result, fx.source.data(), origin, int32_t(starts.size()), starts.data(), cost, window, false);
    run.tested.assign(land.tested.begin() + std::min<ptrdiff_t>(ptrdiff_t(land.tested.size()),
                                                                 ptrdiff_t(std::count_if(starts.begin(), starts.end(),
                                                                           [&](const me_vector_t& s) {
                                                                               return !admit || admit({s.x >> 4, s.y >> 4}, 0);
                                                                           }))),
                      land.tested.end());
    g_land = nullptr;
    return run;
}

uint32_t towards(int32_t tu, int32_t tv, int32_t u, int32_t v) { return uint32_t(10 * (std::abs(u - tu) + std::abs(v - tv))); }

TEST(MotionSearchInteger, MoveLimitsPerPattern) {
    // Far target along x: every iteration improves. The large patterns stop after 8 moves of 2 and the small
    // diamond adds one; pattern 3 has only the small diamond's 4 moves.
    const struct {
        int32_t pattern;
        int32_t final_u;
    } cases[] = {{0, 17}, {1, 17}, {2, 17}, {3, 4}};
    for (const auto& c : cases) {
        const land_run_t r = run_landscape(c.pattern, [](int32_t u, int32_t v) { return towards(60, 0, u, v); });
        EXPECT_TRUE(r.result.mv == (me_vector_t{16 * c.final_u, 0})) << c.pattern << ": " << r.result.mv.x;
        EXPECT_EQ(r.result.distortion, towards(60, 0, c.final_u, 0)) << c.pattern;
        EXPECT_EQ(r.result.cost, r.result.distortion << 15) << c.pattern;
    }
}

TEST(MotionSearchInteger, PointsTestedAfterEachMove) {
    using pts = std::vector<me_vector_t>;
    const pts diamond_ring = {{0, 2}, {-1, 1}, {-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}};
    const pts hexagon_ring = {{-1, 1}, {-2, 0}, {-1, -1}, {1, -1}, {2, 0}, {1, 1}};
    const auto around = [](me_vector_t c, const pts& p) {
        pts out;
        for (const me_vector_t& d : p) out.push_back({c.x + d.x, c.y + d.y});
        return out;
    };
    const auto cat = [](std::initializer_list<pts> parts) {
        pts out;
        for (const pts& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const pts small = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    struct case_t {
        const char* name;
        int32_t pattern;
        me_vector_t target;
        pts want;
    };
    const case_t cases[] = {
        {"diamond, diagonal move: three points next", 0, {1, 1},
         cat({diamond_ring, around({1, 1}, {{2, 0}, {1, 1}, {0, 2}}), around({1, 1}, small)})},
        {"diamond, axis move: five points next", 0, {2, 0},
         cat({diamond_ring, around({2, 0}, {{0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}}), around({2, 0}, small)})},
        {"diamond, index 0 wraps to 6 and 7", 0, {0, 2},
         cat({diamond_ring, around({0, 2}, {{2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}}), around({0, 2}, small)})},
        {"hexagon, index 0 wraps below to the last ring point", 1, {-1, 1},
         cat({hexagon_ring, around({-1, 1}, {{1, 1}, {-1, 1}, {-2, 0}}), around({-1, 1}, small)})},
        {"hexagon, the last ring point wraps above to 0", 1, {1, 1},
         cat({hexagon_ring, around({1, 1}, {{2, 0}, {1, 1}, {-1, 1}}), around({1, 1}, small)})},
        {"small diamond alone: the two neighbours of the move and the move's own direction", 3, {1, 0},
         cat({small, around({1, 0}, {{0, -1}, {1, 0}, {0, 1}}), pts{}})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const land_run_t r = run_landscape(c.pattern, [&](int32_t u, int32_t v) {
            return towards(c.target.x, c.target.y, u, v);
        });
        EXPECT_TRUE(r.result.mv == (me_vector_t{16 * c.target.x, 16 * c.target.y}));
        ASSERT_EQ(r.tested.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_TRUE(r.tested[i] == c.want[i]) << i << ": " << r.tested[i].x << "," << r.tested[i].y;
    }
}

TEST(MotionSearchInteger, TiesKeepTheEarlierPointOrTheCentre) {
    // Flat: nothing beats the centre, one ring and one small diamond are tested.
    const land_run_t flat = run_landscape(1, [](int32_t, int32_t) { return 50u; });
    EXPECT_TRUE(flat.result.mv == (me_vector_t{0, 0}));
    EXPECT_EQ(flat.tested.size(), 6u + 4u);
    // Two equally good ring points: the earlier one (index 1, (-2, 0)) wins over (2, 0).
    const land_run_t two = run_landscape(1, [](int32_t u, int32_t v) {
        return std::min(towards(-2, 0, u, v), towards(2, 0, u, v));
    });
    EXPECT_TRUE(two.result.mv == (me_vector_t{-32, 0}));
    // Equal start costs: the first candidate stays.
    const land_run_t starts = run_landscape(
        3, [](int32_t u, int32_t) { return u == 5 || u == -5 ? 0u : 100u; }, {{5, 0}, {-5, 0}});
    EXPECT_TRUE(starts.result.mv == (me_vector_t{80, 0}));
}

TEST(MotionSearchInteger, StartsWindowAndTheIntegerWinnersCost) {
    // Every start refused: no candidate, and neither SAD nor cost is asked for.
    {
        int costs = 0;
        const land_run_t r = run_landscape(
            1, [](int32_t, int32_t) { return 7u; }, {{0, 0}, {3, 3}}, [](const me_vector_t&, int32_t) { return false; },
            [&](uint64_t d, const me_vector_t&) { return ++costs, d; });
        EXPECT_EQ(r.result.cost, kNone);
        EXPECT_TRUE(r.result.mv == (me_vector_t{0, 0}));
        EXPECT_EQ(costs, 0);
        EXPECT_TRUE(r.tested.empty());
    }
    // A refused start is skipped; the window refusing margin-2 positions at u >= 4 ends the pattern there.
    {
        const land_run_t r = run_landscape(
            1, [](int32_t u, int32_t v) { return towards(60, 0, u, v); }, {{-30, 0}, {2, 0}},
            [](const me_vector_t& mv, int32_t margin) { return mv.x > -30 && (margin < 2 || mv.x < 4); });
        EXPECT_TRUE(r.result.mv == (me_vector_t{16 * 5, 0})) << r.result.mv.x;  // (4, 0) then one small move
    }
    // The integer winner replaces the start only when its cost, rate included, is lower.
    {
        const auto rate = [](uint64_t d, const me_vector_t& mv) {
            return (d << 15) + (mv.x == 0 && mv.y == 0 ? 0 : uint64_t(1) << 40);
        };
        const land_run_t r = run_landscape(1, [](int32_t u, int32_t v) { return towards(6, 0, u, v); }, {{0, 0}},
                                           nullptr, rate);
        EXPECT_TRUE(r.result.mv == (me_vector_t{0, 0}));
        EXPECT_EQ(r.result.distortion, 60u);
    }
}

// ---- sub-sample stages against a decoder's prediction --------------------------------------------------------------

template <typename T>
struct subpel_case_t {
    search_fixture<T> fx;
    padded_t<T> ref;
    int32_t x, y, w, h;
    int32_t bd = depth_of<T>();
    std::vector<std::pair<me_vector_t, imv_mode_t>> costed;  // sub-sample positions, in order
    int bad_sad = 0;

    subpel_case_t(int32_t x0, int32_t y0, int32_t log2_w, int32_t log2_h, uint32_t seed)
        : fx(1, 3), ref(320, 128, 64, seed), x(x0), y(y0), w(1 << log2_w), h(1 << log2_h) {
        // The source is an unrelated part of the picture, so SADs differ from position to position.
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) fx.source[size_t(r) * me_source_stride + c] = ref.pic.at(200 + c, 70 + r);
        fx.ms.set_block(x, y, log2_w, log2_h);
    }
    uint32_t decoder_sad(me_vector_t mv) const {
        uint32_t s = 0;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const int32_t p14 =
                    inter_ref::pred14(ref.pic, 8, x + c + (mv.x >> 4), y + r + (mv.y >> 4), mv.x & 15, mv.y & 15, bd);
                s += uint32_t(std::abs(int32_t(inter_ref::uni(p14, bd)) - int32_t(fx.source[size_t(r) * 128 + c])));
            }
        return s;
    }
    // Costs favour `half` and then `quarter` (1/16 offsets from the start); the SAD of every sub-sample position
    // must be the decoder's.
    me_result_t run(me_vector_t start, me_vector_t half, me_vector_t quarter, int32_t slice_type = 1,
                    uint32_t keep = 0) {
        fx.level(slice_type, keep);
        costed.clear();
        bad_sad = 0;
        const auto cost = [&](uint64_t d, const me_vector_t& mv, imv_mode_t m, enc_mv_t& out, imv_mode_t& mode) {
            if (m == imv_integer) return uint64_t(1000);
            costed.push_back({mv, m});
            bad_sad += d != decoder_sad(mv);
            out = {mv.x, mv.y, 0};
            mode = m;
            const me_vector_t at = {mv.x - start.x, mv.y - start.y};
            if (m == imv_half) return uint64_t(at == half ? 10 : 2000);
            return uint64_t(at == (me_vector_t{half.x + quarter.x, half.y + quarter.y}) ? 5 : 3000);
        };
        const auto window = [](int32_t, int32_t, int32_t, int32_t, const me_vector_t&, int32_t) { return true; };
        me_result_t r;
        fx.ms.search(r, fx.source.data(), ref.origin(), 1, &start, cost, window, false);
        return r;
    }
};

template <typename T>
void check_subpel_positions() {
    SCOPED_TRACE(8 * sizeof(T));
    const me_vector_t half_offsets[8] = {{0, -8}, {0, 8}, {-8, 0}, {8, 0}, {-8, -8}, {8, -8}, {-8, 8}, {8, 8}};
    const me_vector_t quarter_offsets[8] = {{0, -4}, {0, 4}, {-4, -4}, {4, -4}, {-4, 0}, {4, 0}, {-4, 4}, {4, 4}};
    const int32_t sizes[][2] = {{3, 3}, {4, 3}, {5, 4}};
    std::vector<me_vector_t> halves = {{0, 0}};
    halves.insert(halves.end(), std::begin(half_offsets), std::end(half_offsets));
    for (const auto& sz : sizes)
        for (const me_vector_t& half : halves)
            for (const me_vector_t& quarter : {quarter_offsets[2], quarter_offsets[5], me_vector_t{0, 0}}) {
                SCOPED_TRACE(testing::Message() << (1 << sz[0]) << "x" << (1 << sz[1]) << " half " << half.x << ","
                                                << half.y << " quarter " << quarter.x << "," << quarter.y);
                subpel_case_t<T> c(40, 24, sz[0], sz[1], 3);
                const me_vector_t start = {16 * 3, -16 * 2};
                const me_result_t r = c.run(start, half, quarter);
                ASSERT_EQ(c.costed.size(), 16u);
                for (int i = 0; i < 8; ++i) {
                    EXPECT_TRUE(c.costed[size_t(i)].first ==
                                (me_vector_t{start.x + half_offsets[i].x, start.y + half_offsets[i].y}));
                    EXPECT_EQ(c.costed[size_t(i)].second, imv_half);
                    const me_vector_t q = {start.x + half.x + quarter_offsets[i].x,
                                           start.y + half.y + quarter_offsets[i].y};
                    EXPECT_TRUE(c.costed[size_t(8 + i)].first == q) << i;
                    EXPECT_EQ(c.costed[size_t(8 + i)].second, imv_quarter);
                }
                EXPECT_EQ(c.bad_sad, 0);
                EXPECT_TRUE(r.mv == (me_vector_t{start.x + half.x + quarter.x, start.y + half.y + quarter.y}));
                const bool quarter_won = !(quarter == me_vector_t{0, 0});
                const bool half_won = !(half == me_vector_t{0, 0});
                EXPECT_EQ(r.cost, quarter_won ? 5u : half_won ? 10u : 1000u);
                EXPECT_EQ(r.precision, quarter_won ? imv_quarter : half_won ? imv_half : imv_integer);
                EXPECT_EQ(r.distortion, quarter_won || half_won ? c.decoder_sad(r.mv) : r.distortion);
            }
}

TEST(MotionSearchSubpel, EveryPositionIsTheDecodersPredictionInTestOrder) {
    check_subpel_positions<uint8_t>();
    check_subpel_positions<uint16_t>();
}

TEST(MotionSearchSubpel, LevelsByPictureAndPrecision) {
    // Rows by precision, columns P, B keeping CU maps, other B; I pictures keep the last level. Precision 6, the
    // default of the higher performance levels, searches quarter samples in every inter picture.
    const int32_t want[7][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 1, 1}, {2, 2, 1}, {2, 2, 2}};
    for (int32_t precision = 0; precision <= 6; ++precision) {
        search_fixture<uint8_t> fx(1, precision);
        const struct {
            int32_t slice;
            uint32_t keep;
            int col;
        } kinds[] = {{1, 0, 0}, {2, 5, 1}, {2, 0, 2}};
        for (const auto& k : kinds) {
            fx.level(k.slice, k.keep);
            EXPECT_EQ(fx.ms.subpel_level(), want[precision][k.col]) << precision << " " << k.col;
            fx.level(0);
            EXPECT_EQ(fx.ms.subpel_level(), want[precision][k.col]) << "I picture, " << precision;
        }
    }
    // Level 1 costs the eight half positions only; level 2 follows with the quarters even when no half won.
    subpel_case_t<uint8_t> one(40, 24, 3, 3, 5);
    one.fx.params.motion_search_precision = 2;
    one.fx.ms.init(one.fx.params, &one.fx.table);
    one.run({0, 0}, {8, 8}, {4, 4}, 1);
    EXPECT_EQ(one.costed.size(), 8u);
    subpel_case_t<uint8_t> two(40, 24, 3, 3, 5);
    const me_result_t r = two.run({16, 16}, {0, 0}, {-4, 4}, 1);
    ASSERT_EQ(two.costed.size(), 16u);
    EXPECT_TRUE(two.costed[8].first == (me_vector_t{16, 12}));
    EXPECT_TRUE(r.mv == (me_vector_t{12, 20}));
}

TEST(MotionSearchSubpel, GuardNearTheWindowEndsAndTheWaitThatIsNotUsed) {
    // Margin 8, 8 x 8 blocks in a 64 x 64 picture: at (bx, by) the window is -(8 + bx) .. 63 - bx horizontally
    // (likewise vertically). The planes read four samples before the block and five past its end, so refinement
    // needs u - 4 >= min and u + 5 <= max: the maximum already holds the block's width. A block on the right or
    // bottom picture edge with a zero MV is refined.
    const struct {
        int32_t bx, by, u, v;
        bool refined;
    } cases[] = {{0, 0, -4, 0, true},  {0, 0, -5, 0, false}, {0, 0, 58, 0, true},  {0, 0, 59, 0, false},
                 {0, 0, 0, -5, false}, {0, 0, 0, 59, false}, {56, 0, 0, 0, true},  {56, 0, 2, 0, true},
                 {56, 0, 3, 0, false}, {0, 56, 0, 0, true},  {0, 56, 0, 3, false}, {56, 56, 0, 0, true}};
    for (const auto& c : cases) {
        search_fixture<uint8_t> fx(3, 3, 64, 64, 8);
        fx.level(1);
        fx.ms.set_block(c.bx, c.by, 3, 3);
        padded_t<uint8_t> ref(64, 64, 8, 9);
        int subpel_costs = 0, wide_waits = 0;
        const auto cost = [&](uint64_t d, const me_vector_t&, imv_mode_t m, enc_mv_t&, imv_mode_t&) -> uint64_t {
            subpel_costs += m != imv_integer;
            return m == imv_integer ? (uint64_t(1) << 50) + d : d;
        };
        // Refuses the integer search around the start and the refinement's rectangle; the refinement still runs.
        const auto window = [&](int32_t x0, int32_t, int32_t x1, int32_t, const me_vector_t&, int32_t margin) {
            if (x1 - x0 == 8 + 9) ++wide_waits;
            return margin == 0 && x1 - x0 == 8;
        };
        const me_vector_t start = {16 * c.u, 16 * c.v};
        me_result_t r;
        fx.ms.search(r, fx.source.data(), ref.origin(), 1, &start, cost, window, false);
        EXPECT_EQ(subpel_costs > 0, c.refined) << c.bx << "," << c.by << ": " << c.u << "," << c.v;
        EXPECT_EQ(wide_waits, c.refined ? 1 : 0) << c.bx << "," << c.by << ": " << c.u << "," << c.v;
        // The integer-only flag skips it altogether.
        subpel_costs = wide_waits = 0;
        fx.ms.search(r, fx.source.data(), ref.origin(), 1, &start, cost, window, true);
        EXPECT_EQ(subpel_costs + wide_waits, 0);
    }
}

// With costs that never fall below distortion << 15, positions whose distortion alone reaches the best cost need
// no cost: the cost floor gives the same result with fewer costs, over random sources and starts.
TEST(MotionSearch, CostFloorKeepsEveryResult) {
    int subpel_wins = 0;
    for (int32_t pattern : {0, 1, 3})
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            search_fixture<uint16_t> fx(pattern, 6);
            padded_t<uint16_t> ref(320, 128, 64, seed);
            fx.level(2);
            fx.ms.set_block(64 + int32_t(seed) * 8, 32, 3 + int32_t(seed % 2), 4);
            // The reference shifted by about half a sample, across or down: sub-sample positions win.
            const int32_t x0 = 70 + int32_t(seed) * 8, dx = seed % 2, dy = 1 - dx;
            for (int32_t r = 0; r < 16; ++r)
                for (int32_t c = 0; c < 16; ++c)
                    fx.source[size_t(r) * 128 + c] =
                        uint16_t((ref.pic.at(x0 + c, 35 + r) + ref.pic.at(x0 + c + dx, 35 + r + dy) + 1) >> 1);
            const me_vector_t starts[3] = {{0, 0}, {16 * 5, 16 * 2}, {-16 * 3, 16}};
            // A rate growing with the vector's length, in the mv_bits manner.
            int costs = 0;
            const auto cost = [&](uint64_t d, const me_vector_t& mv, imv_mode_t m, enc_mv_t& out, imv_mode_t& mode) {
                ++costs;
                out = {mv.x, mv.y, 0};
                mode = m;
                const uint64_t bits = uint64_t(std::abs(mv.x) + std::abs(mv.y) + 3 * int(m)) * 32768;
                return ((bits * 700 + 16384) >> 15) + (d << 15);
            };
            const auto window = [](int32_t, int32_t, int32_t, int32_t, const me_vector_t&, int32_t) { return true; };
            me_result_t plain, floored;
            fx.ms.set_cost_floor(false);
            fx.ms.search(plain, fx.source.data(), ref.origin(), 3, starts, cost, window, false);
            const int all = costs;
            costs = 0;
            fx.ms.set_cost_floor(true);
            fx.ms.search(floored, fx.source.data(), ref.origin(), 3, starts, cost, window, false);
            EXPECT_TRUE(floored.mv == plain.mv) << pattern << " " << seed;
            EXPECT_EQ(floored.cost, plain.cost);
            EXPECT_EQ(floored.distortion, plain.distortion);
            EXPECT_EQ(floored.precision, plain.precision);
            EXPECT_EQ(floored.coded.mvd_x, plain.coded.mvd_x);
            EXPECT_LE(costs, all);
            subpel_wins += plain.precision != imv_integer;
        }
    EXPECT_GT(subpel_wins, 12);
}

TEST(MotionSearch, MeanRemovedMeasurePerList) {
    // The source is the reference block at (5, 2) made brighter by 20: only the mean-removed SAD sees it as equal.
    search_fixture<uint16_t> fx(1, 0);
    padded_t<uint16_t> ref(320, 128, 64, 11);
    me_picture_t pic;
    pic.slice_type = 2, pic.mean_removed[1] = 1;
    fx.ms.set_subpel_level(pic);
    fx.ms.set_block(64, 32, 4, 4);
    for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 16; ++c)
            fx.source[size_t(r) * 128 + c] = uint16_t(std::min(1023, ref.pic.at(64 + 5 + c, 32 + 2 + r) + 20));
    const auto cost = [](uint64_t d, const me_vector_t&, imv_mode_t, enc_mv_t&, imv_mode_t&) { return d << 15; };
    const auto window = [](int32_t, int32_t, int32_t, int32_t, const me_vector_t&, int32_t) { return true; };
    const me_vector_t start = {80, 32};
    for (int list = 0; list < 2; ++list) {
        fx.ms.select_sad_table(list);
        me_result_t r;
        fx.ms.search(r, fx.source.data(), ref.origin(), 1, &start, cost, window, false);
        EXPECT_EQ(r.distortion == 0, list == 1) << list;
    }
}

}  // namespace
