#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "encoder/reference_view.h"
#include "search/inter/tmvp.h"
#include "search/mc_fixture.h"

using namespace lib_enc_vvc;
using namespace mc_test;

namespace {

// A stored picture of 3 x 2 CTUs of 128 whose planes are the fixture's, its reconstruction grid one cell per CTU.
struct stored_picture_t {
    lib_enc_vvc_common::coding_params_t params;
    lib_enc_vvc::sync_grid_c grid{CExtAllocator()};
    dpb_picture_t entry;

    template <typename T>
    explicit stored_picture_t(const mc_fixture<T>& f) {
        params.ctu_size = 128;
        params.width_in_ctus = 3;
        params.height_in_ctus = 2;
        params.num_tile_cols = 1;
        params.tiles[0].width = 3;
        params.chroma_format = 1;
        grid.init(params);
        for (int k = 0; k < 2; ++k) {
            const plane_geometry_t& g = f.ref.geometry[k];
            entry.geometry[k] = {g.width, g.height, g.coded_width, g.coded_height, g.ref_margin, g.ref_stride, 0};
        }
        for (int c = 0; c < 3; ++c)
            entry.planes[c] = reinterpret_cast<uint8_t*>(const_cast<void*>(f.ref.planes[c]));
        entry.recon_grid = &grid;
        entry.ctu_size = params.ctu_size;
        entry.width_ctus = int32_t(params.width_in_ctus);
        entry.height_ctus = int32_t(params.height_in_ctus);
        entry.chroma_format = params.chroma_format;
    }
};

template <typename T>
void check_prediction_waits() {
    SCOPED_TRACE(8 * sizeof(T));
    struct case_t {
        const char* name;
        int comp;
        int32_t x, y;
        motion_vector_t mv;
        std::vector<std::pair<int32_t, int32_t>> cells;  // (column, row) the window touches
    };
    // Luma taps 117..131 in both directions; the chroma block reads columns 59..65, luma 118..130.
    const std::vector<case_t> cases = {
        {"luma across four CTUs", 0, 120, 120, {4, 4}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"luma inside one CTU", 0, 16, 140, {-32, 16}, {{0, 1}}},
        {"chroma across two CTU columns", 1, 120, 64, {8, 0}, {{0, 0}, {1, 0}}},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        mc_fixture<T> f;
        f.make(384, 256, 32, 1, 43);
        stored_picture_t stored(f);
        f.ref = make_ref_picture(stored.entry);
        f.block(k.x, k.y, 8, 8, k.mv);
        std::atomic<bool> done{false};
        bool ok = false;
        std::thread coder([&] {
            ok = k.comp ? f.mc.predict_chroma_pel(f.d, 0, k.comp) : f.mc.predict_luma_pel(f.d, 0);
            done.store(true);
        });
        // Cells the window does not touch release nothing.
        for (int32_t row = 0; row < 2; ++row) stored.grid.mark(2, row);
        for (size_t i = 0; i < k.cells.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            EXPECT_FALSE(done.load()) << "before cell " << i;
            stored.grid.mark(k.cells[i].first, k.cells[i].second);
        }
        coder.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.mismatches_uni(k.comp, k.mv), 0);
    }
    // A complete picture does not wait.
    mc_fixture<T> f;
    f.make(384, 256, 32, 1, 47);
    stored_picture_t stored(f);
    stored.entry.complete.store(1);
    f.ref = make_ref_picture(stored.entry);
    f.block(120, 120, 8, 8, {4, 4});
    EXPECT_TRUE(f.mc.predict_luma_pel(f.d, 0));
}

}  // namespace

TEST(ReferenceView, PredictionWaitsForTheCellsItReads) {
    check_prediction_waits<uint8_t>();
    check_prediction_waits<uint16_t>();
}

// The collocated picture's motion is read once the CTU holding the collocated block is final, and its references
// keep their POCs, an inter-layer one (same POC) marked long-term.
TEST(ReferenceView, CollocatedMotionWaitsForItsCell) {
    mc_fixture<uint8_t> f;
    f.make(384, 256, 32, 1, 43);
    stored_picture_t stored(f);
    dpb_picture_t& e = stored.entry;
    e.poc = 16;
    e.slice_type = 1;
    e.ref_poc[0][0] = 8;
    e.ref_poc[0][1] = 16;
    e.motion_maps[1].create(CExtAllocator(), 384, 256, 3);
    for (uint64_t i = 0; i < e.motion_maps[1].count; ++i) e.motion_maps[1].data[i] = {{0, 0}, 31};
    e.motion_maps[1].data[7 * 48 + 27] = {{64, -32}, 0};  // the 8x8 unit at (216, 56)

    const lib_enc_vvc_common::ref_picture_t col = make_ref_picture(e);
    EXPECT_EQ(col.poc, 16);
    EXPECT_EQ(col.slice_type, 1);
    EXPECT_EQ(col.ref_poc[0][0], 8);
    EXPECT_EQ(col.ref_long_term[0][0], 0);
    EXPECT_EQ(col.ref_long_term[0][1], 1);
    EXPECT_EQ(col.temporal[0].log2_unit, 3);
    EXPECT_EQ(col.temporal[0].stride, 48);

    lib_enc_vvc_common::mvp_picture_t pic;
    pic.slice_type = 1;
    pic.poc = 20;
    pic.num_ref[0] = 1;
    pic.ref_poc[0][0] = 16;
    pic.refs[0][0] = &col;
    pic.tmvp = 1;
    pic.width = 384;
    pic.height = 256;
    pic.log2_ctu = 7;
    const lib_enc_vvc_common::mvp_block_t b{200, 40, 16, 16, 0, nullptr};
    std::atomic<bool> done{false};
    lib_enc_vvc_common::list_motion_t out = lib_enc_vvc_common::lm_unused;
    std::thread coder([&] {
        lib_enc_vvc_common::get_temporal_mvp(pic, out, b, 0, 0);
        done.store(true);
    });
    for (const auto& cell : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {2, 0}, {0, 1}, {1, 1}}) {
        stored.grid.mark(cell.first, cell.second);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        EXPECT_FALSE(done.load());
    }
    stored.grid.mark(1, 0);
    coder.join();
    EXPECT_TRUE(done.load());
    // Distance 8 in the collocated picture, 4 for the target.
    EXPECT_EQ(out.mv.x, 32);
    EXPECT_EQ(out.mv.y, -16);
    e.motion_maps[1].destroy();
}
