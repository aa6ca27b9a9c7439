#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "encoder/sync_grid.h"

using namespace lib_enc_vvc;
using lib_enc_vvc_common::coding_params_t;

namespace {

coding_params_t layout(int32_t ctu, uint32_t width_ctus, uint32_t height_ctus, std::initializer_list<uint32_t> tiles) {
    coding_params_t p;
    p.ctu_size = ctu;
    p.width_in_ctus = width_ctus;
    p.height_in_ctus = height_ctus;
    p.num_tile_cols = int32_t(tiles.size());
    int i = 0;
    for (uint32_t w : tiles) p.tiles[i++].width = w;
    return p;
}

}  // namespace

TEST(SyncGrid, CellsOfGroupsAcrossTileColumns) {
    sync_grid_c g{CExtAllocator()};
    g.init(layout(64, 12, 2, {6, 6}));  // tile columns end at 5 and 11, groups of 4
    ASSERT_EQ(g.group(), 4);
    ASSERT_EQ(g.cell_columns(), 3);
    const int32_t writer[12] = {-1, -1, -1, 0, -1, 1, -1, -1, -1, -1, -1, 2};
    const int32_t reader[12] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2};
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(g.writer_cell(c), writer[c]) << c;
        EXPECT_EQ(g.reader_cell(c), reader[c]) << c;
    }
    // One cell per column for the largest CTUs; a group never outgrows tile 0.
    sync_grid_c one{CExtAllocator()};
    one.init(layout(128, 5, 1, {5}));
    EXPECT_EQ(one.group(), 1);
    EXPECT_EQ(one.writer_cell(3), 3);
    sync_grid_c narrow{CExtAllocator()};
    narrow.init(layout(64, 9, 1, {3, 3, 3}));
    EXPECT_EQ(narrow.group(), 3);
    EXPECT_EQ(narrow.writer_cell(2), 0);
    EXPECT_EQ(narrow.writer_cell(5), 1);
}

// The CTU coders mark and read the decision grid through its view: the same cells as the grid's own rule for every
// layout, and tile columns, which code their rows independently, cannot complete each other's cells.
TEST(SyncGrid, CoderViewUsesTheGridsCells) {
    const struct {
        int32_t ctu;
        uint32_t width;
        std::initializer_list<uint32_t> tiles;
    } layouts[] = {
        {64, 20, {10, 10}},  // 1280 wide: tile 0 ends inside the third group
        {64, 12, {6, 6}},    {64, 9, {3, 3, 3}},    {32, 40, {13, 13, 14}}, {64, 31, {7, 7, 7, 10}},
        {64, 8, {8}},        {128, 10, {5, 5}},     {32, 3, {1, 2}},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.width << " CTUs of " << l.ctu << ", " << l.tiles.size() << " tiles");
        sync_grid_c g{CExtAllocator()};
        g.init(layout(l.ctu, l.width, 1, l.tiles));
        lib_enc_vvc_common::sync_grid_c& v = *g.coder_view();
        for (uint32_t c = 0; c < l.width; ++c) {
            EXPECT_EQ(v.reader_group(c), g.reader_cell(int32_t(c))) << "column " << c;
            EXPECT_EQ(v.writer_group(c), g.writer_cell(int32_t(c))) << "column " << c;
        }
        // Whatever the rule, a reader's cell is completed by exactly one column, of its own tile column and not
        // before the reader's own column: every row of a tile column waits for that tile column's CTUs alone.
        std::vector<uint32_t> tile_of;
        for (uint32_t t = 0; t < l.tiles.size(); ++t) tile_of.insert(tile_of.end(), l.tiles.begin()[t], t);
        ASSERT_EQ(tile_of.size(), l.width);
        for (uint32_t c = 0; c < l.width; ++c) {
            const int32_t cell = v.reader_group(c);
            std::vector<uint32_t> writers;
            for (uint32_t w = 0; w < l.width; ++w)
                if (v.writer_group(w) == cell) writers.push_back(w);
            ASSERT_EQ(writers.size(), 1u) << "column " << c << " reads cell " << cell;
            EXPECT_EQ(tile_of[writers[0]], tile_of[c]) << "column " << c << " reads cell " << cell;
            EXPECT_GE(writers[0], c) << "column " << c << " reads cell " << cell;
        }
    }
    // 1280 wide in two tile columns: the second finishes its row first; the cell of column 8 stays open until the
    // first tile column has coded columns 8 and 9.
    sync_grid_c g{CExtAllocator()};
    g.init(layout(64, 20, 1, {10, 10}));
    lib_enc_vvc_common::sync_grid_c& v = *g.coder_view();
    auto code = [&](uint32_t from, uint32_t to) {
        for (uint32_t c = from; c <= to; ++c)
            if (v.writer_group(c) >= 0) v.signal(0, uint32_t(v.writer_group(c)));
    };
    code(10, 19);
    EXPECT_EQ(v.cell(0, uint32_t(v.reader_group(8))).done.load(), 0);
    EXPECT_EQ(v.cell(0, uint32_t(v.reader_group(11))).done.load(), 1);
    code(0, 7);
    EXPECT_EQ(v.cell(0, uint32_t(v.reader_group(8))).done.load(), 0);
    code(8, 9);
    for (uint32_t c = 0; c < 20; ++c) EXPECT_EQ(v.cell(0, uint32_t(v.reader_group(c))).done.load(), 1) << c;
}

TEST(SyncGrid, MarkResetSetAll) {
    sync_grid_c g{CExtAllocator()};
    g.init(layout(64, 8, 2, {8}));
    g.mark(2, 0);
    EXPECT_FALSE(g.done(0, 0));
    g.mark(3, 0);
    EXPECT_TRUE(g.done(0, 0));
    EXPECT_TRUE(g.upper_done(0, 0));  // a whole mark implies the upper one
    EXPECT_FALSE(g.done(0, 1));
    g.mark_upper_cell(0, 1);
    EXPECT_TRUE(g.upper_done(0, 1));
    EXPECT_FALSE(g.done(0, 1));
    g.reset();
    EXPECT_FALSE(g.done(0, 0));
    EXPECT_FALSE(g.upper_done(0, 0));
    EXPECT_FALSE(g.upper_done(0, 1));
    g.set_all();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_TRUE(g.done(c, r) && g.upper_done(c, r));
    g.wait(7, 1);  // never blocks once set
}

TEST(SyncGrid, WaitersBlockUntilTheirAreaIsFinal) {
    sync_grid_c g{CExtAllocator()};
    g.init(layout(64, 4, 3, {4}));  // 256 x 192 luma, one cell per row
    std::atomic<uint8_t> complete{0};
    grid_picture_view_t view{&g, &complete, 64, 4, 3, 1};
    std::atomic<int> stage{0};
    std::thread waiter([&] {
        // Chroma rows 40..70 are luma rows 80..140: CTU rows 1 and 2; far outside on the right clamps.
        wait_reference_area(view, 0, 40, 9000, 70, true);
        stage.store(2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g.mark(3, 0);
    g.mark(3, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 0);  // row 2 still open
    g.mark(3, 2);
    waiter.join();
    EXPECT_EQ(stage.load(), 2);
    g.reset();
    complete.store(1);
    wait_reference_area(view, 0, 0, 255, 191, false);  // a complete picture never waits
}

// An area whose last line lies above the bottom lines of its CTU row waits for that row's upper mark only; one
// reaching those lines, or below the picture, waits for the whole row.
TEST(SyncGrid, AreasAboveARowsBottomLinesWaitForItsUpperMark) {
    struct row_t {
        int32_t y1;
        bool chroma;
        bool upper_enough;
    };
    const int32_t lower = lib_enc_vvc_common::grid_lower_lines;
    const row_t rows[] = {
        {64 + 63 - lower, false, true},      {64 + 64 - lower, false, false}, {127, false, false},
        {(64 + 63 - lower) / 2, true, true}, {(64 + 64 - lower) / 2, true, false},
        {191 + 20, false, false},  // below the picture: the last row whole
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << "last line " << r.y1 << (r.chroma ? " chroma" : " luma"));
        sync_grid_c g{CExtAllocator()};
        g.init(layout(64, 4, 3, {4}));
        std::atomic<uint8_t> complete{0};
        grid_picture_view_t view{&g, &complete, 64, 4, 3, 1};
        const int32_t row = std::min(((r.chroma ? 2 : 1) * r.y1) / 64, 2);
        for (int32_t k = 0; k < row; ++k) g.mark(3, k);
        g.mark_upper_cell(0, row);
        std::atomic<bool> through{false};
        std::thread waiter([&] {
            wait_reference_area(view, 0, 0, 10, r.y1, r.chroma);
            through.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(through.load(), r.upper_enough);
        g.mark(3, row);
        waiter.join();
        EXPECT_TRUE(g.upper_done(0, row));
    }
}

// A stopped picture's grid is released at once while its rows may still be storing the CTUs they were on: a
// waiter reads the area only once the picture's coding task has ended, and a running picture never holds it.
TEST(SyncGrid, WaitersOfAStoppedPictureReadOnlyAfterItsCodingTaskEnded) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        sync_grid_c g{CExtAllocator()};
        g.init(layout(64, 4, 3, {4}));
        std::atomic<uint8_t> complete{0}, abort{0};
        korvane::thread::event_t task_done = nullptr;
        ASSERT_EQ(korvane::thread::event_create(&task_done, true, false), 0);
        grid_picture_view_t view{&g, &complete, 64, 4, 3, 1, &abort, task_done};
        std::vector<uint8_t> samples(64, 1);
        if (stopped) abort.store(1);
        g.set_all();
        std::thread coder;
        if (stopped)
            coder = std::thread([&] {
                // The row the picture was on goes on storing its CTU, then the task ends.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                for (uint8_t& v : samples) v = 2;
                korvane::thread::event_set(task_done);
            });
        wait_reference_area(view, 0, 0, 255, 191, false);
        for (uint8_t v : samples) ASSERT_EQ(v, stopped ? 2 : 1);
        if (coder.joinable()) coder.join();
        korvane::thread::event_close(&task_done);
    }
}

TEST(SyncGrid, ReferenceScaling) {
    const uint32_t none[4] = {0, 0, 0, 0};
    ref_scaling_t r;
    compute_ref_scaling(r, 960, 544, 1920, 1088, none, none, 64, 15, 9);
    EXPECT_EQ(r.scale_x, 8192);
    EXPECT_EQ(r.scale_y, 8192);
    EXPECT_EQ(r.class_x, 0);
    EXPECT_EQ(r.width_step, (63 + 1920) / 15 / 16 * 16);
    const uint32_t cur_win[4] = {4, 0, 2, 8};  // bottom, right, top, left
    compute_ref_scaling(r, 1920, 1080, 1920, 1080, none, cur_win, 64, 30, 17);
    EXPECT_EQ(r.cur_top2, 4);
    EXPECT_EQ(r.cur_left2, 16);
    EXPECT_EQ(r.scale_x, int32_t(((int64_t(1920) << 14) + 952) / 1904));
    const struct {
        int32_t scale, cls;
    } rows[] = {{16384, 0}, {20480, 0}, {20481, 1}, {28672, 1}, {28673, 2}};
    for (const auto& e : rows) EXPECT_EQ(ref_scaling_class(e.scale), e.cls) << e.scale;
}
