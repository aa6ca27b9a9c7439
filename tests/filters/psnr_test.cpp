#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "postprocess_fixture.h"

using namespace pp_test;

namespace {

TEST(Psnr, ComputePsnrValues) {
    struct row_t {
        int64_t samples;
        uint64_t sse;
        int32_t bit_depth;
        double db;
    };
    const row_t rows[] = {
        {1, 1, 8, 48.1308},
        {1, 1, 10, 60.1975},
        {100, 100ull * 255 * 255, 8, 0.0},
        {1920 * 1080, 1920ull * 1080 * 255 * 255 * 10, 8, -10.0},
        {1, 0, 8, 100.0},            // perfect match
        {0, 12345, 8, 100.0},        // nothing measured
        {1000000000, 1, 8, 100.0},   // capped
    };
    for (const auto& r : rows)
        EXPECT_NEAR(compute_psnr(nullptr, r.samples, r.sse, r.bit_depth), r.db, 5e-5)
            << r.samples << " " << r.sse << " " << r.bit_depth;
}

// Runs the pipeline over every tile, with one task per CTU row of a tile following the row above by two CTUs
// (or, with threads off, one postprocessor in coding order), and returns the three sums.
template <typename T>
std::array<uint64_t, 3> run_pipeline(coding_params_t& params, picture_planes_t<T>& recon,
                                     picture_planes_t<T>& source, bool threads) {
    std::atomic<uint64_t> sums[3] = {};
    postprocess_picture_t<T> pic;
    recon.bind(pic);
    for (int c = 0; c < 3; ++c) {
        pic.source[c] = source[c].origin();
        pic.source_strides[c] = source[c].stride;
    }
    pic.psnr = 1;
    pic.alf_luma = params.alf.luma_enable;
    pic.sse = sums;
    const uint32_t wc = params.width_in_ctus;
    if (!threads) {
        postprocessor_c<T> pp(&params, alloc);
        pp.setup_picture(&pic);
        for (int t = 0; t < tile_count(params); ++t) {
            const tile_rect_t& tr = params.tiles[t];
            pp.setup_tile(static_cast<uint32_t>(t));
            for (uint32_t r = 0; r < tr.height; ++r)
                for (uint32_t c = 0; c < tr.width; ++c) pp.process_ctu(tr.first_ctu + r * wc + c);
        }
    } else {
        std::vector<std::thread> tasks;
        std::vector<std::unique_ptr<std::atomic<int32_t>>> progress;
        progress.reserve(params.height_in_ctus * static_cast<uint32_t>(params.num_tile_cols));  // no moves once running
        for (int t = 0; t < tile_count(params); ++t) {
            const tile_rect_t& tr = params.tiles[t];
            const size_t base = progress.size();
            for (uint32_t r = 0; r < tr.height; ++r) progress.push_back(std::make_unique<std::atomic<int32_t>>(0));
            for (uint32_t r = 0; r < tr.height; ++r)
                tasks.emplace_back([&, t, r, base] {
                    postprocessor_c<T> pp(&params, alloc);
                    pp.setup_picture(&pic);
                    pp.setup_tile(static_cast<uint32_t>(t));
                    const int32_t tw = static_cast<int32_t>(tr.width);
                    for (int32_t c = 0; c < tw; ++c) {
                        if (r > 0)
                            while (progress[base + r - 1]->load(std::memory_order_acquire) < std::min(c + 2, tw))
                                std::this_thread::yield();
                        pp.process_ctu(tr.first_ctu + r * wc + static_cast<uint32_t>(c));
                        progress[base + r]->store(c + 1, std::memory_order_release);
                    }
                });
        }
        for (auto& th : tasks) th.join();
    }
    return {sums[0].load(), sums[1].load(), sums[2].load()};
}

template <typename T>
void check_sums_equal_whole_picture_sse() {
    struct case_t {
        picture_shape_t shape;
        bool alf_luma;
    };
    const case_t cases[] = {
        {{196, 150, 32, 8, {{0, 3}, {0, 2}}}, true},   // coded size beyond the picture size in both directions
        {{256, 136, 64, 16, {{0, 1, 3}, {0}}}, false},
        {{128, 96, 32, 8, {{0}, {0, 1, 2}}, 3}, true},  // 4:4:4, one-row tiles
    };
    std::mt19937 rng(21);
    const int32_t max_value = sizeof(T) == 1 ? 255 : 1023;
    for (const auto& cs : cases) {
        auto params = make_params(cs.shape);
        params->alf.luma_enable = cs.alf_luma;
        params->bit_depth_luma = params->bit_depth_chroma = sizeof(T) == 1 ? 8 : 10;
        sse_plane_fn slot = sse_plain<T>;
        params->sse_fn = &slot;
        picture_planes_t<T> recon(*params), source(*params);
        for (int c = 0; c < 3; ++c) {
            recon[c].fill_random(rng, max_value);
            source[c].fill_random(rng, max_value);
        }
        uint64_t whole[3];
        for (int c = 0; c < 3; ++c) {
            const int32_t w = c ? params->chroma_width : params->width;
            const int32_t h = c ? params->chroma_height : params->height;
            whole[c] = sse_plain<T>(source[c].origin(), recon[c].origin(), source[c].stride, recon[c].stride, w, h);
        }
        for (bool threads : {false, true}) {
            const auto sums = run_pipeline(*params, recon, source, threads);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(sums[c], whole[c]) << cs.shape.width << "x" << cs.shape.height << " comp " << c
                                             << " threads " << threads;
        }
    }
}

TEST(Psnr, CtuSumsEqualWholePictureSse) {
    check_sums_equal_whole_picture_sse<uint8_t>();
    check_sums_equal_whole_picture_sse<uint16_t>();
}

TEST(Psnr, IdenticalReconstructionGives100) {
    auto params = make_params({128, 64, 64, 16});
    sse_plane_fn slot = sse_plain<uint8_t>;
    params->sse_fn = &slot;
    picture_planes_t<uint8_t> recon(*params);
    std::mt19937 rng(2);
    for (int c = 0; c < 3; ++c) recon[c].fill_random(rng, 255);
    picture_planes_t<uint8_t> source = recon;
    const auto sums = run_pipeline(*params, recon, source, false);
    EXPECT_EQ(sums[0] + sums[1] + sums[2], 0u);
    EXPECT_EQ(compute_psnr(nullptr, 128 * 64, sums[0], 8), 100.0);
}

}  // namespace
