// The motion search of one block (hexagon, half and quarter refinement) from a start a few samples off its match,
// and the decoder-side refinement with prediction of a bi-predicted block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "search/inter/dmvr.h"
#include "search/inter/motion_search.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr int32_t kW = 320, kH = 192, kMargin = 64, kStride = kW + 2 * kMargin;

// A smooth texture, so that the pattern search walks instead of stopping at once.
std::vector<uint8_t> smooth_plane() {
    std::mt19937 rng(3);
    std::vector<uint8_t> p(size_t(kStride) * (kH + 2 * kMargin));
    std::vector<int32_t> coarse(size_t((kStride / 8 + 2) * ((kH + 2 * kMargin) / 8 + 2)));
    for (int32_t& v : coarse) v = int32_t(rng() % 256);
    const int32_t cw = kStride / 8 + 2;
    for (int32_t y = 0; y < kH + 2 * kMargin; ++y)
        for (int32_t x = 0; x < kStride; ++x) {
            const int32_t fx = x % 8, fy = y % 8, i = (y / 8) * cw + x / 8;
            p[size_t(y) * kStride + x] = uint8_t(((coarse[size_t(i)] * (8 - fx) + coarse[size_t(i + 1)] * fx) * (8 - fy) +
                                                  (coarse[size_t(i + cw)] * (8 - fx) + coarse[size_t(i + cw + 1)] * fx) * fy) /
                                                 64);
        }
    return p;
}

void BM_MotionSearch(benchmark::State& state) {
    const int32_t log2 = int32_t(state.range(0)), side = 1 << log2;
    coding_params_t params;
    params.motion_search_pattern = 1, params.motion_search_precision = 3;
    params.coding_width = kW, params.coding_height = kH, params.luma_margin = kMargin, params.luma_stride = kStride;
    params.bit_depth_luma = 8;
    params.cpu_features = {0, 1};
    interp_table_t<uint8_t> table{};
    interp_kernels_init(&table, &params.cpu_features, 0);
    motion_search_c<uint8_t> ms;
    ms.init(params, &table);
    me_picture_t pic;
    pic.slice_type = 1;
    ms.set_subpel_level(pic);
    const std::vector<uint8_t> plane = smooth_plane();
    const uint8_t* origin = plane.data() + size_t(kMargin) * kStride + kMargin;
    const int32_t x = 96, y = 64;
    ms.set_block(x, y, log2, log2);
    std::vector<uint8_t> source(size_t(me_source_stride) * 128);
    for (int32_t r = 0; r < side; ++r)
        for (int32_t c = 0; c < side; ++c) source[size_t(r) * 128 + c] = origin[(y + 5 + r) * kStride + x + 7 + c];
    const auto cost = [](uint64_t d, const me_vector_t& mv, imv_mode_t, enc_mv_t&, imv_mode_t&) {
        return (d << 15) + uint64_t(std::abs(mv.x) + std::abs(mv.y)) * 64;
    };
    const auto window = [](int32_t, int32_t, int32_t, int32_t, const me_vector_t&, int32_t) { return true; };
    const me_vector_t starts[2] = {{0, 0}, {16 * 2, 16 * 1}};
    for (auto _ : state) {
        me_result_t r;
        ms.search(r, source.data(), origin, 2, starts, cost, window, false);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MotionSearch)->Arg(3)->Arg(4)->Arg(6);

void BM_DmvrRefine(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0));
    const std::vector<uint8_t> plane = smooth_plane();
    ref_picture_t ref;
    ref.geometry[0] = {kW, kH, kW, kH, kMargin, kStride};
    ref.geometry[1] = {kW / 2, kH / 2, kW / 2, kH / 2, kMargin / 2, kStride};
    for (int c = 0; c < 3; ++c) ref.planes[c] = plane.data() + size_t(kMargin) * kStride + kMargin;
    mc_layer_t layer;
    layer.geometry[0] = ref.geometry[0], layer.geometry[1] = ref.geometry[1];
    interp_table_t<uint8_t> table{};
    const cpu_features_t cpu{0, 1};
    interp_kernels_init(&table, &cpu, 0);
    auto mc_buffers = std::make_unique<mc_buffers_t<uint8_t>>();
    motion_comp_c<uint8_t> mc;
    mc.bind(layer, &table, mc_buffers.get());
    mc_reference_t r;
    r.picture = &ref;
    for (int l = 0; l < 2; ++l) mc.set_reference(l, 0, r);
    dist_kernel_table_t dist{};
    dist_kernels_init(&dist, &cpu);
    auto buffers = std::make_unique<dmvr_buffers_t<uint8_t>>();
    dmvr_context_t<uint8_t> c;
    c.mc = &mc, c.interp = &table, c.dist = &dist, c.buffers = buffers.get();
    std::vector<uint16_t> pred[3];
    for (auto& p : pred) p.assign(size_t(cu_plane_stride) * 128, 0);
    cu_node_t node{};
    node.pic_x = 96, node.pic_y = 64, node.pic_x_c = 48, node.pic_y_c = 32;
    node.w = node.h = uint8_t(side), node.w_c = node.h_c = uint8_t(side / 2);
    int8_t l2 = 0;
    while ((1 << l2) < side) ++l2;
    node.log2_w = node.log2_h = l2, node.log2_w_c = node.log2_h_c = int8_t(l2 - 1);
    const int comps[3] = {0, 1, 2};
    uint64_t comp_dist[3];
    for (auto _ : state) {
        auto d = std::make_unique<cu_decision_t>();
        d->node = &node;
        d->mv[0] = {21, -13}, d->mv[1] = {-27, 38};
        for (int k = 0; k < 3; ++k) d->pred[k] = pred[k].data();
        benchmark::DoNotOptimize(dmvr_refine(c, *d, comps, 3, comp_dist));
    }
}
BENCHMARK(BM_DmvrRefine)->Arg(16)->Arg(32)->Arg(64);

}  // namespace
