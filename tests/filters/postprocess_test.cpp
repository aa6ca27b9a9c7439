#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "postprocess_fixture.h"

using namespace pp_test;

namespace {

constexpr uint32_t all_stage_bits = 127;

TEST(PostprocessPlan, LagsAndMaskPerSwitchSet) {
    struct row_t {
        stage_switches_t on;
        int32_t lags[stage_count];
        uint32_t mask;
    };
    const row_t rows[] = {
        {{true, true, true, false, true}, {1, 1, 1, 2, -1, 2, 2}, 1 | 2 | 4 | 8 | 32 | 64},
        {{true, true, true, true, true}, {1, 1, 1, 2, 2, 2, 2}, all_stage_bits},
        {{false, false, false, false, false}, {-1, -1, -1, -1, -1, 0, -1}, 32},
        {{false, false, false, false, true}, {-1, -1, -1, -1, -1, 0, 0}, 32 | 64},
        {{false, false, true, false, false}, {-1, -1, 0, 1, -1, 1, -1}, 4 | 8 | 32},
        {{false, true, false, false, false}, {-1, 1, -1, -1, -1, 1, -1}, 2 | 32},
        {{true, false, false, false, false}, {1, -1, -1, -1, -1, 1, -1}, 1 | 32},
        {{false, false, false, true, true}, {-1, -1, -1, -1, 1, 1, 1}, 16 | 32 | 64},
        {{false, false, true, true, false}, {-1, -1, 0, 1, 1, 1, -1}, 4 | 8 | 16 | 32},
    };
    for (const auto& r : rows) {
        const stage_plan_t p = make_stage_plan(r.on);
        EXPECT_EQ(p.mask, r.mask);
        int32_t prev = 0;
        for (int s = 0; s < stage_count; ++s) {
            EXPECT_EQ(p.lags[s], r.lags[s]) << "stage " << s << " mask " << r.mask;
            EXPECT_EQ(p.lags[s] >= 0, (p.mask & stage_bit(s)) != 0);
            if (p.lags[s] >= 0) {
                EXPECT_GE(p.lags[s], prev) << "lags must not decrease along the stage order";
                prev = p.lags[s];
            }
        }
    }
}

TEST(PostprocessPlan, PictureSwitchesSelectStages) {
    auto params = make_params({128, 128});
    struct row_t {
        uint8_t db_on, db_off;
        int32_t sao_c, alf_c;
        uint8_t psnr, resample;
        int32_t quality;
        uint32_t mask;
    };
    const row_t rows[] = {
        {1, 0, 0, 0, 1, 0, 1, 1 | 32 | 64},
        {1, 1, 0, 0, 1, 0, 1, 32 | 64},  // disabled byte wins
        {0, 0, 1, 0, 0, 0, 1, 2 | 32},   // chroma SAO alone
        {0, 0, 0, 1, 1, 1, 2, 4 | 8 | 16 | 32},  // quality metric 2: no PSNR
        {0, 0, 0, 0, 1, 0, 0, 32},
    };
    for (const auto& r : rows) {
        params->quality_metric = r.quality;
        postprocessor_c<uint8_t> pp(params.get(), alloc);
        postprocess_picture_t<uint8_t> pic;
        pic.deblocking_enabled = r.db_on;
        pic.deblocking_disabled = r.db_off;
        pic.sao_chroma = r.sao_c;
        pic.alf_chroma = r.alf_c;
        pic.psnr = r.psnr;
        pic.resample = r.resample;
        pic.alf_used = 7;
        pp.setup_picture(&pic);
        EXPECT_EQ(pp.plan().mask, r.mask);
        EXPECT_EQ(pic.alf_used, r.alf_c ? 1 : 0);
    }
}

// Runs the schedule of every stage over the tiles of a picture as the coder would call it, and checks that each
// stage visits every CTU once, in raster order within the tile, after the lower stages and after the coder has
// coded the CTUs the stage's lag waits for.
void check_schedule(const picture_shape_t& shape, const stage_plan_t& plan) {
    auto params = make_params(shape);
    const int32_t wc = static_cast<int32_t>(params->width_in_ctus);
    std::map<std::pair<int, uint32_t>, int> visits;  // (stage, ctu) -> time
    int time = 0;
    for (int t = 0; t < tile_count(*params); ++t) {
        const tile_rect_t& tr = params->tiles[t];
        const tile_walk_t walk{wc,
                               static_cast<int32_t>(tr.first_ctu) % wc,
                               static_cast<int32_t>(tr.first_ctu) / wc,
                               static_cast<int32_t>(tr.first_ctu) / wc + static_cast<int32_t>(tr.height),
                               static_cast<int32_t>(tr.width),
                               static_cast<int32_t>(tr.height)};
        std::set<uint32_t> coded;
        // Last column visited, per stage and tile row.
        std::map<std::pair<int, int32_t>, int32_t> last_col;
        for (int32_t r = 0; r < walk.height; ++r)
            for (int32_t c = 0; c < walk.width; ++c) {
                const uint32_t a = static_cast<uint32_t>((walk.first_row + r) * wc + walk.origin_col + c);
                coded.insert(a);
                for (int s = 0; s < stage_count; ++s) {
                    if (!(plan.mask & stage_bit(s))) continue;
                    stage_span_t span;
                    if (!stage_span(walk, a, plan.lags[s], span)) continue;
                    for (int32_t rr = span.first_row; rr < span.first_row + span.rows; ++rr)
                        for (int32_t cc = span.first_col; cc < span.first_col + span.cols; ++cc) {
                            const int32_t row = walk.first_row + rr;
                            const uint32_t v = static_cast<uint32_t>(row * wc + cc);
                            SCOPED_TRACE(testing::Message() << "tile " << t << " stage " << s << " ctu " << v);
                            ASSERT_GE(cc, walk.origin_col);
                            ASSERT_LT(cc, walk.origin_col + walk.width);
                            ASSERT_LT(row, walk.end_row);
                            ASSERT_TRUE(visits.emplace(std::make_pair(s, v), time++).second) << "visited twice";
                            // Left to right within a row, each CTU after the one above it. On the tile's last
                            // row the two rows advance together, so the order is not strictly raster.
                            auto lc = last_col.find({s, row});
                            ASSERT_TRUE(lc == last_col.end() || cc > lc->second) << "not left to right";
                            last_col[{s, row}] = cc;
                            if (row > walk.first_row) {
                                ASSERT_TRUE(visits.count({s, static_cast<uint32_t>(v - wc)})) << "before the CTU above";
                            }
                            for (int e = 0; e < s; ++e)
                                if (plan.mask & stage_bit(e)) {
                                    ASSERT_TRUE(visits.count({e, v})) << "before stage " << e;
                                }
                            if (row + 1 < walk.end_row) {
                                const int32_t need_col = std::min(cc + plan.lags[s], walk.origin_col + walk.width - 1);
                                ASSERT_TRUE(coded.count(static_cast<uint32_t>((row + 1) * wc + need_col)))
                                    << "neighbours below not coded yet";
                            }
                        }
                }
            }
        // After the tile's last CTU every stage has visited all of it.
        for (int s = 0; s < stage_count; ++s) {
            if (!(plan.mask & stage_bit(s))) continue;
            for (uint32_t a : coded) EXPECT_TRUE(visits.count({s, a})) << "tile " << t << " stage " << s << " ctu " << a;
        }
    }
}

TEST(PostprocessSchedule, EveryStageVisitsEveryCtuOnceInOrder) {
    const picture_shape_t shapes[] = {
        {256, 64},                                   // one CTU high
        {64, 256},                                   // one CTU wide: lag 2 waits for the row end
        {320, 256},                                  // one tile, several rows
        {200, 150},                                  // partial CTUs at the right and bottom
        {384, 320, 64, 16, {{0, 1, 4}, {0, 2}}},     // tiles of widths 1, 3, 2 and heights 2, 3
        {256, 192, 32, 16, {{0, 3}, {0, 1, 5}}},     // 32-sample CTUs, a one-row tile band
    };
    const stage_switches_t switch_sets[] = {
        {true, true, true, true, true},
        {false, false, false, false, false},
        {false, false, true, false, true},
        {false, true, false, false, false},
        {true, false, false, true, true},
    };
    for (const auto& sh : shapes)
        for (const auto& sw : switch_sets) {
            SCOPED_TRACE(testing::Message() << sh.width << "x" << sh.height << " mask "
                                            << make_stage_plan(sw).mask);
            check_schedule(sh, make_stage_plan(sw));
            if (HasFatalFailure()) return;
        }
}

TEST(PostprocessRelease, ColumnGroupsAcrossTileColumns) {
    struct row_t {
        grid_layout_t layout;
        std::vector<int32_t> cells;  // by column
    };
    const row_t rows[] = {
        // g = 4, tile columns 0..5 and 6..11: the group of columns 4..7 belongs to the first tile column.
        {{4, 2, {5, 11}}, {-1, -1, -1, 0, -1, 1, -1, -1, -1, -1, -1, 2}},
        // One tile column ending inside a group: its last column closes the group.
        {{4, 1, {9}}, {-1, -1, -1, 0, -1, -1, -1, 1, -1, 2}},
        {{1, 2, {2, 5}}, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& r : rows)
        for (size_t col = 0; col < r.cells.size(); ++col)
            EXPECT_EQ(release_cell(r.layout, static_cast<int32_t>(col)), r.cells[col])
                << "g " << r.layout.group_width << " column " << col;
}

TEST(PostprocessRelease, DoneByteIsVisibleWhenTheEventFires) {
    using namespace korvane::thread;
    event_t ev = nullptr;
    ASSERT_EQ(event_create(&ev, true, false), 0);
    for (int round = 0; round < 50; ++round) {
        uint8_t done = 0;
        bool seen = false;
        std::thread waiter([&] {
            event_wait(ev, 5000);
            seen = grid_cell_done(done);
        });
        mark_grid_cell(done, ev);
        waiter.join();
        EXPECT_TRUE(seen);
        event_reset(ev);
    }
    event_close(&ev);
}

// A grid that checks, when a cell is marked, that the margins next to its CTUs are already padded.
struct checking_grid_t final : release_grid_i {
    checking_grid_t(const grid_layout_t& l, uint32_t rows, uint32_t cells, plane_t<uint8_t>* luma, int32_t ctu,
                    int32_t margin)
        : lay(l), done(rows, std::vector<uint8_t>(cells, 0)), y(luma), s(ctu), m(margin) {}
    const grid_layout_t& layout() const override { return lay; }
    void mark(uint32_t row, uint32_t cell) override {
        ++marks;
        EXPECT_EQ(done[row][cell], 0) << "cell marked twice";
        done[row][cell] = 1;
        check_margins(row, cell, s);
    }
    void mark_upper(uint32_t row, uint32_t cell) override {
        ++upper_marks;
        EXPECT_EQ(done[row][cell], 0) << "upper mark after the whole cell";
        check_margins(row, cell, s - grid_lower_lines);
    }
    // The margins next to the cell's border CTUs must be in place before the cell is final; the last cell is
    // marked right after its own CTU is padded.
    void check_margins(uint32_t row, uint32_t cell, int32_t lines) {
        const int32_t y0 = static_cast<int32_t>(row) * s, y1 = std::min(y0 + lines, y->h);
        for (int32_t yy = y0; yy < y1; ++yy) {
            if (cell == 0) {
                EXPECT_EQ(y->at(-m, yy), y->at(0, yy)) << "row " << row;
            }
            if (cell == 2) {
                EXPECT_EQ(y->at(y->w + m - 1, yy), y->at(y->w - 1, yy)) << "row " << row;
            }
        }
    }
    void reset() override {
        for (auto& r : done) std::fill(r.begin(), r.end(), 0);
    }
    void set_all() override {
        for (auto& r : done) std::fill(r.begin(), r.end(), 1);
    }
    grid_layout_t lay;
    std::vector<std::vector<uint8_t>> done;
    plane_t<uint8_t>* y;
    int32_t s, m;
    int marks = 0, upper_marks = 0;
};

// 12 CTU columns in tile columns 0..5 and 6..11, groups of 4: three cells a row.
TEST(PostprocessRelease, PipelineAndCopyPathLeaveEveryCellDone) {
    for (bool copy_path : {false, true}) {
        auto params = make_params({12 * 32, 3 * 32, 32, 8, {{0, 6}, {0, 1}}});
        picture_planes_t<uint8_t> planes(*params);
        std::mt19937 rng(5);
        for (int c = 0; c < 3; ++c) planes[c].fill_random(rng, 255);
        checking_grid_t grid({4, 2, {5, 11}}, params->height_in_ctus, 3, &planes.y, 32, params->luma_margin);
        postprocess_picture_t<uint8_t> pic;
        planes.bind(pic);
        pic.deblocking_enabled = 1;  // lag 1 without any filter object
        pic.grid = &grid;
        postprocessor_c<uint8_t> pp(params.get(), alloc);
        pp.setup_picture(&pic);
        for (int t = 0; t < tile_count(*params); ++t) {
            const tile_rect_t& tr = params->tiles[t];
            for (uint32_t r = 0; r < tr.height; ++r) {
                pp.setup_tile(static_cast<uint32_t>(t));  // again before every row: changes nothing
                for (uint32_t c = 0; c < tr.width; ++c) {
                    const uint32_t a = tr.first_ctu + r * params->width_in_ctus + c;
                    copy_path ? pp.finish_ctu(a) : pp.process_ctu(a);
                }
            }
        }
        EXPECT_EQ(grid.marks, 9) << "copy path " << copy_path;
        for (auto& row : grid.done)
            for (uint8_t d : row) EXPECT_EQ(d, 1);
    }
}

// Records what the driver asks of the filter stages.
struct recording_filters_t final : loop_filter_stages_i {
    void setup_tile(uint32_t) override { ++tiles; }
    void begin_stage(int32_t stage) override { ++begins[stage]; }
    void run(int32_t stage, uint32_t ctu) override { runs.emplace_back(stage, ctu); }
    int tiles = 0;
    int begins[stage_count] = {};
    std::vector<std::pair<int32_t, uint32_t>> runs;
};

TEST(PostprocessDriver, FilterStagesRunOnTheirScheduleBehindTheCoder) {
    auto params = make_params({5 * 64, 3 * 64, 64, 0});
    recording_filters_t filters;
    postprocessor_c<uint16_t> pp(params.get(), alloc, &filters);
    postprocess_picture_t<uint16_t> pic;
    pic.deblocking_enabled = 1;
    pic.sao_luma = 1;
    pic.alf_luma = 1;
    pp.setup_picture(&pic);
    pp.setup_tile(0);
    int calls_with_sao = 0;
    const tile_walk_t walk{5, 0, 0, 3, 5, 3};
    for (uint32_t a = 0; a < 15; ++a) {
        const size_t before = filters.runs.size();
        stage_span_t span;
        calls_with_sao += stage_span(walk, a, pp.plan().lags[stage_sao], span) ? 1 : 0;
        pp.process_ctu(a);
        // Within one call the stages run in order.
        for (size_t i = before + 1; i < filters.runs.size(); ++i)
            EXPECT_LE(filters.runs[i - 1].first, filters.runs[i].first);
    }
    EXPECT_EQ(filters.tiles, 1);
    EXPECT_EQ(filters.begins[stage_sao], calls_with_sao);
    // The driver hands the filter stages exactly the CTUs of the schedule, in its order.
    std::vector<std::pair<int32_t, uint32_t>> expected;
    for (uint32_t a = 0; a < 15; ++a)
        for (int s = stage_deblock; s <= stage_alf_filter; ++s) {
            stage_span_t span;
            if (!stage_span(walk, a, pp.plan().lags[s], span)) continue;
            for (int32_t r = span.first_row; r < span.first_row + span.rows; ++r)
                for (int32_t c = span.first_col; c < span.first_col + span.cols; ++c)
                    expected.emplace_back(s, static_cast<uint32_t>(r * 5 + c));
        }
    EXPECT_EQ(filters.runs, expected);
    for (int s = stage_deblock; s <= stage_alf_filter; ++s)
        EXPECT_EQ(std::count_if(filters.runs.begin(), filters.runs.end(), [&](auto& e) { return e.first == s; }), 15)
            << "stage " << s;
}

}  // namespace

namespace {

// The pipeline's own interpolation table takes the AVX2 forms only in the 16-bit build at 10 bits with the AVX2
// bit; the refinement copy (27) and the empty slot (30) stay as the constructor stored them.
TEST(PostprocessInterp, AvxFormsOnlyAtTenBitsWithTheBit) {
    struct row_t {
        uint32_t flags;
        int32_t bits;
        bool avx2;
    };
    const row_t rows[] = {{CPU_FLAG_AVX2, 10, true}, {CPU_FLAG_AVX2, 8, false}, {0, 10, false}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::to_string(r.flags) + " " + std::to_string(r.bits));
        auto params = make_params({64, 64, 64, 16});
        params->bit_depth_luma = params->bit_depth_chroma = r.bits;
        params->cpu_features = {r.flags, 1};
        postprocessor_c<uint16_t> pp(params.get(), alloc);
        interp_table_t<uint16_t> plain{};
        const cpu_features_t none{0, 1};
        interp_kernels_init(&plain, &none, r.bits - 8);
        for (int s = 0; s < interp_table_slots; ++s) {
            const void* got = *interp_table_slot(&pp.interp(), s);
            const void* want = *interp_table_slot(&plain, s);
            if (r.avx2 && s != 27 && s != 30)
                EXPECT_NE(got, want) << "slot " << s;
            else
                EXPECT_EQ(got, want) << "slot " << s;
        }
    }
}

}  // namespace
