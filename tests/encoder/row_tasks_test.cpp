#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "encoder/row_tasks.h"

using namespace lib_enc_vvc;

namespace {

// Tiles of a grid of column widths and row heights, in raster order, as the coding parameters lay them out.
struct tile_layout {
    std::vector<tile_rect_t> tiles;
    uint32_t W = 0, H = 0;
};

tile_layout tile_grid(const std::vector<uint32_t>& widths, const std::vector<uint32_t>& heights) {
    tile_layout out;
    for (uint32_t w : widths) out.W += w;
    uint32_t y = 0;
    for (uint32_t h : heights) {
        uint32_t x = 0;
        for (uint32_t w : widths) {
            tile_rect_t t{};
            t.first_ctu = y * out.W + x;
            t.width = w;
            t.height = h;
            out.tiles.push_back(t);
            x += w;
        }
        y += h;
    }
    out.H = y;
    return out;
}

struct row_record {
    int32_t tile = -1;
    uint32_t tile_row = 0, picture_row = 0, substream = 0;
    bool has_above = false;  // where the row's bodies find the saved context sets of the row above
};

// A picture whose row bodies check, at every CTU start, that the row above has done enough CTUs.
struct picture_fixture {
    std::vector<tile_rect_t> tiles;
    uint32_t W = 0, H = 0;
    int32_t lag = 0;
    std::unique_ptr<std::atomic<int32_t>[]> visits, row_done, row_started;
    std::vector<row_record> rows;  // by the row's first CTU
    std::atomic<int32_t> early{0};
    std::atomic<uint8_t> abort{0};
    std::function<void(row_task_t*, uint32_t)> before_ctu, after_ctu;

    picture_fixture(const tile_layout& l, int32_t lag_value) : tiles(l.tiles), W(l.W), H(l.H), lag(lag_value) {
        visits.reset(new std::atomic<int32_t>[W * H]());
        row_done.reset(new std::atomic<int32_t>[W * H]());
        row_started.reset(new std::atomic<int32_t>[W * H]());
        rows.assign(W * H, row_record{});
    }

    // CTUs of the row above that must be done before CTU i starts: with wavefronts the CTU at the same column
    // (the first two CTUs both need CTU 1), without them the next column.
    int32_t needed(uint32_t i, uint32_t width) const {
        return int32_t(std::min<uint32_t>((lag == 0 ? std::max<uint32_t>(i, 1) : i) + 1 + uint32_t(lag), width));
    }

    static uint32_t body(void* p) {
        auto* t = static_cast<row_task_t*>(p);
        auto& f = *static_cast<picture_fixture*>(t->owner);
        const tile_rect_t& tile = f.tiles[size_t(t->tile)];
        f.rows[t->first_ctu] = {t->tile, t->tile_row, t->picture_row, t->substream, t->above != nullptr};
        for (uint32_t i = 0; i < tile.width; ++i) {
            t->wait_for_ctu(i);
            if (f.abort.load()) return 0;  // leaves without reporting: the scheduler still finishes the row
            if (t->tile_row > 0 && f.row_done[t->first_ctu - f.W].load() < f.needed(i, tile.width)) ++f.early;
            f.row_started[t->first_ctu].fetch_add(1);
            if (f.before_ctu) f.before_ctu(t, i);
            std::this_thread::sleep_for(std::chrono::microseconds(30));
            f.visits[t->first_ctu + i].fetch_add(1);
            f.row_done[t->first_ctu].fetch_add(1);
            t->report_progress(int32_t(i));
            if (f.after_ctu) f.after_ctu(t, i);
        }
        return 0;
    }

    void clear() {
        for (uint32_t a = 0; a < W * H; ++a) visits[a] = row_done[a] = row_started[a] = 0;
        early = 0;
        abort = 0;
    }

    // Rows whose above link does not match their place in the tile.
    int32_t wrong_above_links() const {
        int32_t n = 0;
        for (const tile_rect_t& t : tiles)
            for (uint32_t r = 0; r < t.height; ++r) n += rows[t.first_ctu + r * W].has_above != (r > 0);
        return n;
    }

    int32_t visit_count_not_one() const {
        int32_t n = 0;
        for (uint32_t a = 0; a < W * H; ++a) n += visits[a].load() != 1;
        return n;
    }
};

struct row_pool {
    task_pool_c pool;
    row_pool(picture_fixture& f, int32_t R) {
        EXPECT_EQ(pool.create_rows(uint32_t(f.tiles.size()), R, f.lag), 0);
        for (uint32_t t = 0; t < pool.tile_count; ++t)
            for (int32_t k = 0; k < pool.R; ++k) pool.rows[t][k].owner = &f;
    }
    uint32_t run(IThreadPool* threads, picture_fixture& f, bool wavefront) {
        return pool.run_rows(threads, f.tiles.data(), uint32_t(f.tiles.size()), f.W, wavefront,
                             &picture_fixture::body, &f.abort);
    }
};

}  // namespace

TEST(RowTasks, RowsStartOnlyWhenTheRowAboveIsFarEnoughAhead) {
    SharedThreadPool threads(CExtAllocator(), 0, 6, 6, "rows");
    for (int32_t lag : {0, 1})
        for (int32_t R : {3, 6}) {
            SCOPED_TRACE(testing::Message() << "lag " << lag << " R " << R);
            picture_fixture f(tile_grid({9}, {7}), lag);
            row_pool p(f, R);
            for (int picture = 0; picture < 2; ++picture) {
                f.clear();
                EXPECT_EQ(p.run(&threads, f, lag == 0), 0u);
                EXPECT_EQ(f.early.load(), 0);
                EXPECT_EQ(f.visit_count_not_one(), 0);
            }
        }
}

// The lower bound above is also the upper one: row 1 reaches CTU c as soon as row 0 has done what c needs
// (lag 0: index max(c, 1); lag 1: index c + 1), while row 0 holds still.
TEST(RowTasks, RowBelowGoesAsSoonAsTheRowAboveAllows) {
    SharedThreadPool threads(CExtAllocator(), 0, 3, 3, "rows");
    for (int32_t lag : {0, 1}) {
        SCOPED_TRACE(lag);
        picture_fixture f(tile_grid({7}, {2}), lag);
        row_pool p(f, 3);
        std::atomic<int32_t> stuck{0};
        f.after_ctu = [&](row_task_t* t, uint32_t i) {
            if (t->tile_row != 0 || i + 1 >= f.W) return;
            int32_t may_start = 0;
            for (uint32_t c = 0; c + 1 < f.W; ++c) may_start += f.needed(c, f.W) <= int32_t(i) + 1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (f.row_started[f.W].load() < may_start)
                if (std::chrono::steady_clock::now() > until) {
                    ++stuck;
                    return;
                } else {
                    std::this_thread::yield();
                }
        };
        EXPECT_EQ(p.run(&threads, f, lag == 0), 0u);
        EXPECT_EQ(stuck.load(), 0);
        EXPECT_EQ(f.early.load(), 0);
    }
}

TEST(RowTasks, EveryRingSizeAndPoolFinishes) {
    SharedThreadPool threads(CExtAllocator(), 0, 4, 4, "rows");
    // A ring of two items makes the poster run most rows itself.
    SharedThreadPool tiny(CExtAllocator(), 0, 2, 2u, 2u);
    struct {
        IThreadPool* pool;
        int32_t R;
    } cases[] = {{&threads, 1}, {&threads, 2}, {&threads, 3}, {nullptr, 1}, {nullptr, 3}, {&tiny, 4}};
    for (const auto& c : cases)
        for (int32_t lag : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "R " << c.R << " pool " << (c.pool != nullptr) << " lag " << lag);
            picture_fixture f(tile_grid({5, 4}, {3, 2}), lag);
            row_pool p(f, c.R);
            EXPECT_EQ(p.run(c.pool, f, lag == 0), 0u);
            EXPECT_EQ(f.early.load(), 0);
            EXPECT_EQ(f.visit_count_not_one(), 0);
            EXPECT_EQ(f.wrong_above_links(), 0);
        }
}

// Three tile rows whose middle one is the tallest: every row of every tile is coded, each knows its row in
// the picture, and substreams count rows of tiles in tile order with wavefronts, tiles without.
TEST(RowTasks, TilesOfUnequalHeightsGetTheirRowsAndSubstreams) {
    SharedThreadPool threads(CExtAllocator(), 0, 4, 4, "rows");
    for (bool wavefront : {true, false}) {
        SCOPED_TRACE(wavefront);
        picture_fixture f(tile_grid({3, 5}, {1, 3, 1}), wavefront ? 0 : 1);
        ASSERT_EQ(f.W, 8u);
        ASSERT_EQ(f.H, 5u);
        row_pool p(f, 4);
        ASSERT_EQ(p.run(&threads, f, wavefront), 0u);
        EXPECT_EQ(f.visit_count_not_one(), 0);
        EXPECT_EQ(f.early.load(), 0);
        uint32_t substream = 0;
        for (size_t t = 0; t < f.tiles.size(); ++t)
            for (uint32_t r = 0; r < f.tiles[t].height; ++r) {
                const uint32_t first = f.tiles[t].first_ctu + r * f.W;
                const row_record& rec = f.rows[first];
                EXPECT_EQ(rec.tile, int32_t(t)) << first;
                EXPECT_EQ(rec.tile_row, r) << first;
                EXPECT_EQ(rec.picture_row, first / f.W) << first;
                EXPECT_EQ(rec.substream, wavefront ? substream++ : uint32_t(t)) << first;
            }
    }
}

TEST(RowTasks, FailureAndAbortStopThePicture) {
    SharedThreadPool threads(CExtAllocator(), 0, 4, 4, "rows");
    for (IThreadPool* pool : {static_cast<IThreadPool*>(&threads), static_cast<IThreadPool*>(nullptr)}) {
        SCOPED_TRACE(pool != nullptr);
        picture_fixture f(tile_grid({4, 4}, {6}), 0);
        row_pool p(f, 3);

        // A body that throws fails its task and aborts the rows still to come; the rows below it still end, and
        // the picture fails with what the body threw.
        f.before_ctu = [](row_task_t* t, uint32_t i) {
            if (t->tile == 1 && t->tile_row == 2 && i == 1) throw std::runtime_error("CABAC substream buffer is full");
        };
        try {
            p.run(pool, f, true);
            ADD_FAILURE() << "the failure was not passed on";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "CABAC substream buffer is full");
        }
        EXPECT_EQ(f.abort.load(), 1);
        EXPECT_EQ(f.visits[f.tiles[1].first_ctu + 2 * f.W + 1].load(), 0);

        // Memory running out in a row is the picture running out of memory.
        f.clear();
        f.before_ctu = [](row_task_t* t, uint32_t i) {
            if (t->tile == 0 && t->tile_row == 1 && i == 0) throw std::bad_alloc();
        };
        EXPECT_EQ(p.run(pool, f, true), 4u);

        // The abort flag raised by a row: 9, and the rows it stopped never reach their ends.
        f.clear();
        f.before_ctu = [&](row_task_t* t, uint32_t i) {
            if (t->tile == 0 && t->tile_row == 1 && i == 2) f.abort = 1;
        };
        EXPECT_EQ(p.run(pool, f, true), 9u);
        EXPECT_EQ(f.visits[5 * f.W + 3].load(), 0);

        // Raised before the picture: nothing runs.
        f.clear();
        f.before_ctu = nullptr;
        f.abort = 1;
        EXPECT_EQ(p.run(pool, f, false), 9u);
        EXPECT_EQ(f.visits[0].load(), 0);

        // The next picture after a failed one codes normally.
        f.clear();
        EXPECT_EQ(p.run(pool, f, true), 0u);
        EXPECT_EQ(f.visit_count_not_one(), 0);
    }
}
