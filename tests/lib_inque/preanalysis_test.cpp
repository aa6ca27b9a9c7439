/*
 * Checks motion classing, histogram statistics and the intra mode choice against values worked out
 * by hand. The Layer0 tests build pyramids for two frames, link them and run init and then
 * preanalyze, after which the frame totals and the vector field are copied out before the pyramids
 * are destroyed. The histogram and intra tests call the code directly on the plain kernels. For
 * the directional rules, spy functions replace the angular search and the predictors; their
 * results are scripted through static members that have to be set before a block is analysed.
 */
#include "lib_inque/analysis/preanalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis_fixture.h"
#include "lib_inque/analysis/intra_analyzer.h"

namespace {

using namespace inque;

struct preanalysis_result_t {
    int32_t motion_class;
    uint32_t intra_sum, inter_sum;
    bool repeats_previous;
};

// The stride is the width plus both margins rounded up to a multiple of 64, so widths 6, 16 and 32
// without a margin all give 64. Samples to the right of w are therefore padding that the code
// under test must not count.
plane_desc_t plane_of(int w, int h, int margin) {
    const int stride = (w + 63 + 2 * margin) & ~63;
    return {w, h, (w + 15) & ~15, (h + 15) & ~15, margin, stride, 0, (2 * margin + h) * stride};
}

TEST(MotionClass, BinsAndPercentile) {
    struct bin_row_t {
        motion_vector_t v;
        uint32_t intra, inter;
        int32_t bin;
    } bin_rows[] = {{{0, 0}, 0, 9999, 0}, {{1, 1}, 100, 10, 1}, {{6, 8}, 100, 10, 9},
                    {{3, 0}, 100, 228, -1}, {{3, 0}, 100, 227, 3}, {{2, 0}, 0, 0, 2}};
    // A zero vector is counted even at an inter cost of 9999. For {3, 0} with intra cost 100, 227
    // is still counted but 228 yields -1, meaning the block is left out. Length 10 falls into bin
    // 9, the last one.
    for (const auto& r : bin_rows) EXPECT_EQ(motion_length_bin(r.v, r.intra, r.inter), r.bin) << r.v.x << ',' << r.v.y;
    struct class_row_t {
        uint32_t bins[motion_length_bins];
        uint32_t counted;
        int32_t cls;
    } class_rows[] = {
        {{}, 0, 6},                           // nothing counted
        {{40}, 40, 0},                        // every counted block still
        {{90, 0, 0, 10}, 100, 3},             // target 95 reached at bin 3
        {{94, 0, 0, 0, 0, 0, 0, 0, 0, 6}, 100, 6},
        {{95, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 100, 0},
        {{0, 0, 0, 0, 0, 0, 50, 50}, 100, 5},
    };
    // The class comes from the bin where the running count reaches 95 percent of the counted
    // blocks. In the last row bin 6 brings it to 50 and bin 7 to 100, so bin 7 decides and maps to
    // class 5.
    for (const auto& r : class_rows) EXPECT_EQ(motion_class(r.bins, r.counted), r.cls);
}

// Layer 0 of two frames: the previous one and the current one, each a one-row pyramid of 8-bit samples.
struct Layer0 : ::testing::Test {
    inque::testing::analysis_run_t<uint8_t> run{2, 8};
    static constexpr int W = 128, H = 96;  // layer 0: 64 x 48, 4 x 3 blocks
    std::vector<uint8_t> base = inque::testing::texture<uint8_t>(W, H, 0, 0, 21);

    // Runs the layer 0 analysis of current against previous. The frames must be linked before
    // preanalyze, which compares the two, and init has to come first.
    preanalysis_result_t analyse(const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current,
                                 bool skip = true) {
        run.st.skip_frame_detection = skip;
        inque::testing::pyramid_t<uint8_t> p(&run.st, run.k, previous, W, H, 1, 1), c(&run.st, run.k, current, W, H, 1, 2);
        c.frame.previous = &p.frame;
        run.patterns(c);
        inter_analyzer_c a;
        inter_analyzer_c::init(a, &run.k, &run.st, &run.sets[0], c.layers[0]);
        inter_analyzer_c::preanalyze(a, c.layers[0]);
        // The layer belongs to the local pyramid, so its vectors are copied into the fixture for
        // the tests to read after the return.
        field.assign(c.layers[0].field[0][0], c.layers[0].field[0][0] + c.layers[0].block_count);
        return {c.frame.motion_class, c.frame.intra_sum, c.frame.inter_sum, c.frame.repeat_of == 1};
    }
    std::vector<motion_vector_t> field;
};

TEST_F(Layer0, RepeatedPictureAndASmallDifference) {
    preanalysis_result_t r = analyse(base, base);
    EXPECT_EQ(r.motion_class, 0);
    EXPECT_TRUE(r.repeats_previous);
    // Layer 0 has 4 x 3 blocks, hence 12.
    EXPECT_EQ(r.inter_sum, 12u) << "a zero cost still counts 1 per block";
    auto changed = base;
    // These 2x2 samples start at even coordinates, so they fall into exactly one layer 0 sample,
    // (30, 20). One differing sample is enough to rule out a repeat, while the motion class stays
    // 0.
    for (int y = 40; y < 42; ++y)
        for (int x = 60; x < 62; ++x) changed[size_t(y * W + x)] = uint8_t(std::min(255, changed[size_t(y * W + x)] + 2));
    r = analyse(base, changed);  // one layer-0 sample moves by 2
    EXPECT_EQ(r.motion_class, 0);
    EXPECT_FALSE(r.repeats_previous);
    r = analyse(base, base, false);
    EXPECT_FALSE(r.repeats_previous) << "only with skip-frame detection";
}

TEST_F(Layer0, ShiftedPictureMoves) {
    // The previous picture holds the content 4 samples to the right (2 on layer 0).
    const preanalysis_result_t r = analyse(inque::testing::texture<uint8_t>(W, H, -4, 0, 21), base);
    // Block 5 is column 1 of row 1 in the 4 x 3 grid, an inner block, so its match does not depend
    // on samples outside the picture.
    EXPECT_EQ(field[5], (motion_vector_t{2, 0}));
    EXPECT_EQ(r.motion_class, 2);
    EXPECT_FALSE(r.repeats_previous);
}

TEST(Histogram, BinsPartialsMeanAndSpan) {
    pixel_kernels_t k{};
    pixel_kernels_init(&k, &cpu_features_plain);
    for (int w : {6, 8}) {
        const plane_desc_t d = plane_of(w, 3, 0);
        std::vector<uint8_t> p(size_t(d.plane_size), 255);
        for (int x = 0; x < w; ++x) p[size_t(d.stride + x)] = uint8_t(4 * x);  // row 1 ramps through bins 0..w-1
        // Starting at 77 shows that the counters are cleared before counting, since the ramp bins
        // must end at exactly 1.
        std::vector<uint32_t> counters(4 * 64, 77);
        std::vector<int16_t> row(static_cast<size_t>(w));
        histogram_record_t h{counters.data(), 64, 0, 0};
        picture_histogram_stats(k, p.data(), d, row.data(), h);
        EXPECT_EQ(counters[63], uint32_t(2 * w)) << "255 falls in bin 63";
        for (int x = 0; x < w; ++x) EXPECT_EQ(counters[x], 1u);
        EXPECT_EQ(h.span, 64);
        // Rows 0 and 2 put 2 * w samples into bin 63 and the ramp adds 0 to w - 1. For w = 8 this
        // is (1008 + 28) / 3 / 8 = 43, truncated.
        EXPECT_EQ(h.mean, (63 * 2 * w + (w - 1) * w / 2) / 3 / w);
    }
    const plane_desc_t d = plane_of(16, 2, 0);
    std::vector<uint8_t> p(size_t(d.plane_size), 255);
    std::vector<uint32_t> counters(4 * 64);
    std::vector<int16_t> row(16);
    histogram_record_t h{counters.data(), 64, 0, 0};
    picture_histogram_stats(k, p.data(), d, row.data(), h);
    EXPECT_EQ(h.mean, 63);
    // The span counts bins from the lowest used to the highest inclusive, so a flat picture gives
    // 1 and not 0.
    EXPECT_EQ(h.span, 1);
}

// Intra analysis ---------------------------------------------------------------------------------------------

template <typename S>
struct spy_t {
    // The kernel slots are plain function pointers and cannot carry an object, so script and
    // record are static. They persist between tests of the same sample type.
    static inline int calls = 0;
    static inline int16_t off[2];
    static inline uint16_t cost[2];
    static void angular(const S*, const S*, const S*, int16_t* o, uint16_t* c) {
        ++calls;
        o[0] = off[0], o[1] = off[1], c[0] = cost[0], c[1] = cost[1];
    }
    static inline int predicted_mode = 0;
    static void pred(S* dst, const S*, const S*, int32_t mode) {
        predicted_mode = mode;
        // Fills the block with the mode number, so the prediction itself shows which mode was
        // asked for.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) dst[16 * y + x] = S(mode);
    }
};

template <typename S>
class IntraAnalyzer : public ::testing::Test {};
using Builds = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(IntraAnalyzer, Builds);

TYPED_TEST(IntraAnalyzer, MidValueAndDcOnlyWithoutPredictors) {
    using S = TypeParam;
    constexpr int bd = sizeof(S) == 1 ? 8 : 10;
    basic_pixel_kernels_t<S> k{};
    pixel_kernels_init(&k, &cpu_features_plain);
    basic_intra_analyzer_t<S> a;
    basic_intra_analyzer_t<S>::init(a, &k, bd, 4, nullptr, intra_candidate_kinds, intra_candidate_modes);
    const plane_desc_t d = plane_of(32, 32, 0);
    std::vector<S> plane(size_t(d.plane_size), S(7));
    std::vector<analysis_block_t> rec(4);
    basic_intra_analyzer_t<S>::analyze_row(a, plane.data(), 32, 32, d.stride, 0, rec.data());
    for (auto m : rec[0].intra_modes) EXPECT_EQ(m, 1);
    // Quarter (0, 0) of the picture predicts the mid value; its counts come from the residual against it.
    alignas(32) S block[256], pred[256];
    for (auto& v : block) v = S(1 << (bd - 1));
    // At the picture's corner the first quarter has no neighbours above or to the left, which is
    // what forces the mid value of 128 or 512.
    a.block_x = a.block_y = 0;
    uint8_t modes[4];
    basic_intra_analyzer_t<S>::analyze_block(a, block, pred, modes);
    EXPECT_EQ(pred[0], S(1 << (bd - 1)));
    // The last quarter's neighbours lie inside this block. Getting 7 and not the mid value shows
    // that they are taken from the source plane rather than from block.
    EXPECT_EQ(pred[16 * 8 + 8], S(7)) << "later quarters read the plane";
}

TYPED_TEST(IntraAnalyzer, DirectionalChoiceRules) {
    using S = TypeParam;
    constexpr int bd = sizeof(S) == 1 ? 8 : 10;
    basic_pixel_kernels_t<S> k{};
    pixel_kernels_init(&k, &cpu_features_plain);
    // Has to follow pixel_kernels_init, which would otherwise overwrite the spy.
    k.angular_search8x8 = spy_t<S>::angular;
    intra_pred8x8_fn<S> table[8] = {nullptr};
    for (int i = 2; i < 8; ++i) table[i] = spy_t<S>::pred;  // no DC entry: slot 13 predicts DC
    const plane_desc_t d = plane_of(32, 32, 0);
    std::vector<S> plane(size_t(d.plane_size), S(100));
    basic_intra_analyzer_t<S> a;
    basic_intra_analyzer_t<S>::init(a, &k, bd, 4, table, intra_candidate_kinds, intra_candidate_modes);
    // Calling analyze_block directly skips analyze_row, so the position and plane fields are set
    // by hand. At (16, 16) the quarters have neighbours above and to the left.
    a.plane = plane.data(), a.width = 32, a.height = 32, a.stride = d.stride, a.block_x = 16, a.block_y = 16;
    // A directional candidate pays 64 on top of its cost and must be strictly cheaper. In the
    // second row 0 + 64 beats 65; in the third 1 + 64 only ties, so DC stays. The three
    // directional results follow 2 * m + 2: 27 gives 56, 4 gives 10 and 22 gives 46.
    struct row_t {
        int dc_cost;
        int16_t a, b;
        uint16_t ca, cb;
        int mode;   // mode byte of the first quarter
        bool searched;
    } rows[] = {
        {64, 0, 0, 0, 0, 1, false},          // at most 64 keeps DC untested
        {65, 3, 0, 0, 32767, 56, true},      // 24 + 3 -> mode 56
        {65, 3, 0, 1, 32767, 1, true},       // DC == cA + 64 stays DC
        {200, -2, 4, 136, 50, 10, true},     // cB + 64 below both: 8 - 4 -> mode 10
        {200, -2, 4, 135, 135, 46, true},    // min(DC, cA + 64) == cB + 64: not 8 - b, here 24 - 2
    };
    for (const auto& r : rows) {
        alignas(32) S block[256], pred[256];
        for (auto& v : block) v = S(100);
        // The first quarter sits dc_cost above its DC prediction of 100.
        for (int i = 0; i < r.dc_cost; ++i) block[16 * ((i % 64) / 8) + (i % 8)] = S(block[16 * ((i % 64) / 8) + (i % 8)] + 1);
        spy_t<S>::calls = 0;
        spy_t<S>::off[0] = r.a, spy_t<S>::off[1] = r.b, spy_t<S>::cost[0] = r.ca, spy_t<S>::cost[1] = r.cb;
        uint8_t modes[4];
        basic_intra_analyzer_t<S>::analyze_block(a, block, pred, modes);
        EXPECT_EQ(modes[0], r.mode) << r.dc_cost << ' ' << r.ca << ' ' << r.cb;
        // The other three quarters are flat and cost 0, so a recorded call can only come from the
        // first one.
        EXPECT_EQ(spy_t<S>::calls > 0, r.searched) << r.dc_cost;
        EXPECT_EQ(modes[1], 1) << "flat quarters keep DC";
        if (r.mode != 1) {
            EXPECT_EQ(pred[0], S(r.mode)) << "the chosen predictor replaces DC";
        }
    }
}

}  // namespace
