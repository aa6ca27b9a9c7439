/*
 * Checks how validated settings become the per-layer coding parameters: picture geometry, size
 * groups, source rows, tiles, threads, lambda tables and rate-control inputs. Most tests go
 * through a fixture that edits a set of records, validates it and runs the whole derivation, then
 * compare the result with numbers worked out by hand. The tile, row-thread and lambda tests fill a
 * bare parameter struct and call one derivation step directly, so they must set the inputs that
 * step reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "encoder/coding_params_derive.h"
#include "settings/settings_io.h"
#include "validation/validator_fixture.h"

using namespace kr_test;

namespace {

// Owns both the settings records and the derived parameters, so a test can inspect either after
// construction. cp has room for four layers; the tests use up to three.
struct fixture {
    std::unique_ptr<records> r;
    std::unique_ptr<coding_params_t[]> cp{new coding_params_t[4]};

    // The order matters: setup edits the records, check() validates them, and only then does the
    // derivation read them. sample_bytes is 1 or 2 and picks the seed tables by sample_bytes - 1.
    fixture(int layers, const std::function<void(records&)>& setup, int sample_bytes = 1) {
        // The length of the list sets the number of layers; any count other than 1 or 2 gives
        // three.
        switch (layers) {
            case 1: r = std::make_unique<records>(std::initializer_list<int32_t>{0}); break;
            case 2: r = std::make_unique<records>(std::initializer_list<int32_t>{0, 0}); break;
            default: r = std::make_unique<records>(std::initializer_list<int32_t>{0, 0, 0}); break;
        }
        if (setup) setup(*r);
        // A constructor cannot use gtest's fatal assertions, so a failed check is recorded and the
        // derivation still runs.
        EXPECT_GE(r->check(), 0) << r->host.all_errors();
        // A fixed CPU count keeps the expected values independent of the machine; 12 CPUs lead to
        // 8 parallel pictures.
        r->s->cpu_features.cpu_count = 12;
        coding_params_build_t b{sample_bytes, size_seed_table(sample_bytes - 1, 0), size_seed_table(sample_bytes - 1, 1),
                                nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(derive_coding_params(*r->s, r->layers.get(), cp.get(), b), 0);
    }
};

}  // namespace

TEST(CodingParams, ParallelPictures) {
    // Zero asks for an automatic choice, 8 pictures on 12 CPUs and 1 on a single one. An explicit
    // 3 is kept and 20 is cut to 16.
    const struct {
        int32_t asked;
        uint32_t cpus;
        int32_t got;
    } rows[] = {{0, 12, 8}, {0, 1, 1}, {20, 12, 16}, {3, 12, 3}};
    for (const auto& e : rows) {
        records r;
        ASSERT_GE(r.check(), 0);
        // Set after check(), so the derivation itself has to bring the value into range.
        r.s->num_parallel_pics = e.asked;
        r.s->cpu_features.cpu_count = e.cpus;
        coding_params_t cp[4];
        coding_params_build_t b{1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        derive_coding_params(*r.s, r.layers.get(), cp, b);
        EXPECT_EQ(r.s->num_parallel_pics, e.got);
    }
}

TEST(CodingParams, GeometryAndPlanes) {
    for (int bytes : {1, 2})
        for (int mvs : {1, 0}) {
            // With 16-sample minimum CUs, 1080 rows round up to 68 * 16 = 1088. Motion vectors
            // outside the picture need a margin of 32 on every side: 1920 + 64 = 1984 columns and
            // 1088 + 64 = 1152 rows.
            fixture f(1, [&](records& r) {
                r.l().log2_min_cu_size = 4;  // 1088 coded rows
                r.l().out_of_pic_mvs = mvs;
            }, bytes);
            const coding_params_t& cp = f.cp[0];
            SCOPED_TRACE(bytes * 10 + mvs);
            EXPECT_EQ(cp.coding_height, 1088);
            EXPECT_EQ(cp.width_in_ctus, 30u);
            EXPECT_EQ(cp.height_in_ctus, 17u);
            EXPECT_EQ(cp.ctu_count, 510u);
            EXPECT_EQ(cp.luma_margin, mvs ? 32 : 0);
            EXPECT_EQ(cp.luma_stride, mvs ? 1984 : 1920);
            EXPECT_EQ(cp.luma_plane_size, int64_t(mvs ? 1984 * 1152 : 1920 * 1088) * bytes);
            EXPECT_EQ(cp.chroma_margin, mvs ? 16 : 0);
            // The chroma row needs 960 + 2 * 16 = 992 samples; the expected stride is the next
            // multiple of 64.
            EXPECT_EQ(cp.chroma_stride, mvs ? 1024 : 960);
            // Both sample sizes expect the 10-bit range: it follows the bit depth of the settings,
            // not the bytes per sample.
            EXPECT_EQ(cp.max_value, 1023);
            EXPECT_EQ(cp.mid_value, 512);
        }
}

TEST(CodingParams, SizeGroupsAndScaling) {
    fixture f(3, [](records& r) {
        r.l(2).width = 960;
        r.l(2).height = 540;
        for (int i = 0; i < 3; ++i) r.l(i).rpr = 0;
        // Keep the third layer legal: sizes may not shrink, so put the small layer first.
        r.l(0).width = 960;
        r.l(0).height = 540;
        r.l(2).width = 1920;
        r.l(2).height = 1080;
        r.l(1).width = 1920;
        r.l(1).height = 1080;
    });
    // Layers of equal size share a group, and the position counts within it: the small layer is
    // alone in group 0, the two large ones are 0 and 1 of group 1.
    EXPECT_EQ(f.cp[0].size_group, 0);
    EXPECT_EQ(f.cp[1].size_group, 1);
    EXPECT_EQ(f.cp[2].size_group, 1);
    EXPECT_EQ(f.cp[1].size_group_position, 0);
    EXPECT_EQ(f.cp[2].size_group_position, 1);
    EXPECT_EQ(f.cp[0].size_group_count, 1);
    EXPECT_EQ(f.cp[1].size_group_count, 2);
    EXPECT_EQ(f.cp[2].size_group_count, 2);

    fixture s(2, [](records& r) {
        r.s->profile = 1;
        r.s->multilayer_coding = SCALABLE_MULTILAYER_CODING;
        r.l(0).width = 960;
        r.l(0).height = 544;
        r.l(1).width = 1920;
        r.l(1).height = 1088;
    });
    // The ratio has 14 fractional bits: 960 / 1920 is one half, and 0.5 * 16384 = 8192.
    EXPECT_EQ(s.cp[0].scale_x, 8192);
    EXPECT_EQ(s.cp[0].scale_y, 8192);
    EXPECT_EQ(s.cp[0].ratio_class_x, 0);
    EXPECT_EQ(s.cp[1].size_group, 1);
    EXPECT_EQ(s.cp[1].nuh_layer_id, 1);
    EXPECT_EQ(s.r->l(1).sps.sps_seq_parameter_set_id, 1u);
}

// The input row each layer reads its source from: layers with an input of their own read their frame's only row;
// layers sharing one input the row of their size.
TEST(CodingParams, SourceRowOfEachLayer) {
    // The last two cases have the same sizes but different rows: scalable coding gives the
    // repeated size a row of its own, inferred coding lets layers 1 and 2 share row 1.
    const struct {
        const char* name;
        int32_t profile, coding;
        int sizes[3][2];
        int32_t rows[3];
    } cases[] = {
        {"independent", 1, INDEPENDENT_MULTILAYER_CODING, {{960, 540}, {1920, 1080}, {1280, 720}}, {0, 0, 0}},
        {"dependent", 1, DEPENDENT_MULTILAYER_CODING, {{960, 540}, {960, 540}, {960, 540}}, {0, 0, 0}},
        {"scalable", 1, SCALABLE_MULTILAYER_CODING, {{960, 540}, {1920, 1080}, {1920, 1080}}, {0, 1, 2}},
        {"inferred", 0, INFER_CODING, {{960, 540}, {1920, 1080}, {1920, 1080}}, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture f(3, [&](records& r) {
            r.s->profile = c.profile;
            r.s->multilayer_coding = c.coding;
            for (int i = 0; i < 3; ++i) {
                r.l(i).width = c.sizes[i][0];
                r.l(i).height = c.sizes[i][1];
            }
        });
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.cp[i].source_row, c.rows[i]) << "layer " << i;
    }
}

TEST(CodingParams, TileLayout) {
    fixture f(1, nullptr);
    const coding_params_t& cp = f.cp[0];
    // Fatal, because the checks below read the second tile.
    ASSERT_EQ(cp.num_tile_cols, 2);
    EXPECT_EQ(cp.tiles[0].width, 15u);
    EXPECT_EQ(cp.tiles[1].width, 15u);
    // 15 CTUs of 64 samples put the second tile at 960, or 480 in chroma.
    EXPECT_EQ(cp.tiles[1].x0, 960u);
    EXPECT_EQ(cp.tiles[1].x0_chroma, 480u);
    EXPECT_EQ(cp.tiles[1].first_ctu, 15u);
    EXPECT_EQ(cp.tiles[0].height, 17u);
    // The tile ends at the picture's 1080 rows, not at the 17 * 64 = 1088 its CTUs would cover.
    EXPECT_EQ(cp.tiles[0].y1, 1080u);

    // Columns that do not divide evenly leave the extra CTU to the last one: 31 over 3 gives edges
    // at 10, 20 and 31.
    const struct {
        uint32_t ctus;
        int32_t cols;
        uint32_t w[3];
    } rows[] = {{5, 2, {2, 3, 0}}, {30, 3, {10, 10, 10}}, {31, 3, {10, 10, 11}}};
    for (const auto& e : rows) {
        coding_params_t c;
        c.width_in_ctus = e.ctus;
        c.height_in_ctus = 2;
        c.ctu_size = 64;
        c.width = int32_t(e.ctus * 64);
        c.height = 128;
        c.num_tile_cols = e.cols;
        c.num_tile_rows = 1;
        derive_tile_layout(c);
        for (int i = 0; i < e.cols; ++i) EXPECT_EQ(c.tiles[i].width, e.w[i]) << e.ctus << " " << i;
    }
}

TEST(CodingParams, RowThreads) {
    // Explicit threads are divided among the parallel pictures, 8 / 4 = 2, with at least one each,
    // as for 3 / 4. Only a thread count of 0 is replaced, here by 15 for each of 2 pictures, 30 in
    // all.
    const struct {
        int32_t threads, parallel;
        uint32_t row_threads, tasks;
        int32_t threads_after;
    } rows[] = {{0, 2, 15, 16, 30}, {1, 2, 1, 1, 1}, {8, 4, 2, 16, 8}, {3, 4, 1, 1, 3}};
    for (const auto& e : rows) {
        settings_t s{};
        s.num_threads = e.threads;
        s.num_parallel_pics = e.parallel;
        coding_params_t cp;
        cp.num_tile_cols = cp.num_tile_rows = 1;
        cp.tiles[0].width = 30;
        cp.tiles[0].height = 17;
        derive_row_threads(s, cp);
        EXPECT_EQ(cp.row_threads, e.row_threads) << e.threads;
        EXPECT_EQ(cp.row_tasks_per_tile, e.tasks) << e.threads;
        EXPECT_EQ(s.num_threads, e.threads_after);
    }
}

TEST(CodingParams, LambdaTables) {
    coding_params_t cp;
    cp.bit_depth_luma = 8;
    cp.max_num_b_pics = 7;
    cp.pyramid_b_pics = 1;
    derive_lambda_tables(cp);
    // At 8 bits QP 12 makes the power of two equal to 1, leaving the bare factor in 15-bit fixed
    // point.
    EXPECT_EQ(cp.lambda[0][12], uint64_t(0.46 * 32768));
    // The root is taken before scaling, so both tables share the same fixed point.
    EXPECT_EQ(cp.sqrt_lambda[0][12], uint64_t(std::sqrt(0.46) * 32768));
    // QP 63 is 51 steps above 12, and three steps double lambda: 2^17 times the factor.
    const double l63 = std::pow(2.0, 51.0 / 3.0) * 0.46;
    EXPECT_EQ(cp.chroma_lambda[0][63], uint64_t(l63 / 16.0 * 32768));
    EXPECT_EQ(cp.lambda[1][12], uint64_t(0.65 * 0.65 * 32768));
    // B levels above the limit grow with QP, capped at twice.
    EXPECT_EQ(cp.lambda[4][48], uint64_t(std::pow(2.0, 12.0) * 0.96 * 2.0 * 32768));
    EXPECT_EQ(cp.lambda[3][48], uint64_t(std::pow(2.0, 12.0) * 0.96 * 32768));

    coding_params_t ten;
    ten.bit_depth_luma = 10;
    derive_lambda_tables(ten);
    // Two more bits shift the scale by 12 QP, so the exponent is 32 / 3 where 8 bits would have 20
    // / 3.
    EXPECT_EQ(ten.lambda[0][32], uint64_t(std::pow(2.0, 32.0 / 3.0) * 0.46 * 32768));
}

TEST(CodingParams, RateControlWordsAndSeeds) {
    fixture f(1, nullptr, 2);
    const auto& rc = f.cp[0].rc;
    EXPECT_EQ(rc.num_parallel_pics, 8);
    EXPECT_EQ(rc.size_model_1d, 1);
    EXPECT_EQ(rc.curve_first_qp, 10);
    EXPECT_EQ(rc.picture_area_100, 1920 * 1080 / 100);
    // Integer division: 2073600 / 1000 gives 2073.
    EXPECT_EQ(rc.scene_threshold, 1920 * 1080 / 1000);
    EXPECT_EQ(rc.reencode_window, 7);
    ASSERT_NE(rc.size_model_table_b, nullptr);
    // Exact comparison works because the seeds are table constants, not computed values.
    EXPECT_EQ(rc.size_model_table_a[0][0], 91.0);
    EXPECT_EQ(rc.size_model_table_b[4][5], 6226845.40105);
    EXPECT_EQ(rc.log_path, nullptr) << "no \"log_encodings\" option was given";
    EXPECT_EQ(size_seed_table(0, 0)[2][4], 388831.476738);
}

// The extra options outlive the test in the process (every later encoder would write the log), so the option is
// given in a process of its own. The derivation only copies the text; nothing opens it.
TEST(CodingParams, RateControlLogPathIsTheOption) {
    // In this style gtest starts the test program afresh for the child, so it does not inherit a
    // copy of the parent's threads and state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = "rc_log.txt";
    const auto body = [&] {
        // The settings object is a temporary that is gone after this statement, so the path the
        // fixture finds can only have come through the process-wide options.
        set_setting_by_name(encoder_control_c(nullptr), *std::make_unique<kr_enc_vvc_settings_t>(), "log_encodings",
                            path.c_str());
        fixture f(1, nullptr, 2);
        const char* got = f.cp[0].rc.log_path;
        // The exit code is the only result passed to the parent. The null test comes first because
        // comparing a string with a null pointer is undefined.
        std::_Exit(got && path == got ? 0 : 1);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}
