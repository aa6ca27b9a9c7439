// The layered motion-estimation graph: a chain of passes from the coarsest GPU layer to the coded-size one.
#include "lib_inque/cuda/cuda_frame.h"
#include "lib_inque/cuda/graph_nodes.h"

namespace inque::cuda {

namespace gk = inque::gpu_kernels;
using nodes::ceil_div;

namespace {


// Passes written type, input, output, count, param.
constexpr gpu_me_pass_t load4{0, 0, 4, 1, 0}, load3{0, 0, 3, 1, 0};

constexpr gpu_me_pass_t p2_0[] = {load3, {7, 3, 4, 1, 16}};
constexpr gpu_me_pass_t p2_1[] = {{5, 2, 4, 2, 0}, {3, 4, 3, 1, 1}, {6, 3, 4, 1, 16}};
constexpr gpu_me_pass_t p3_1[] = {{5, 2, 3, 2, 0}, {6, 3, 4, 2, 16}, {3, 4, 3, 1, 0}};
constexpr gpu_me_pass_t p4_2[] = {{5, 1, 3, 2, 0}, {6, 3, 4, 2, 8}, {2, 4, 3, 1, 0}};
constexpr gpu_me_pass_t p4_3[] = {{5, 1, 4, 2, 0}, {3, 4, 3, 1, 1}, {6, 3, 4, 1, 16}};
constexpr gpu_me_pass_t p5_0[] = {load4};
constexpr gpu_me_pass_t p5_1[] = {{5, 2, 3, 1, 0}, {6, 3, 4, 2, 8}, {3, 4, 3, 1, 0}};
constexpr gpu_me_pass_t p5_2[] = {{5, 2, 3, 2, 0}, {6, 3, 4, 2, 4}, {3, 4, 3, 1, 0}};
constexpr gpu_me_pass_t p5_3[] = {{5, 1, 4, 2, 0}, {6, 4, 3, 2, 4}, {2, 3, 4, 1, 0}};
constexpr gpu_me_pass_t p5_4[] = {{5, 1, 4, 2, 0}, {3, 4, 3, 1, 1}, {6, 3, 4, 1, 8}};
constexpr gpu_me_pass_t p6_4[] = {{5, 2, 3, 2, 0}, {3, 3, 4, 2, 0}, {6, 4, 3, 2, 4}, {2, 3, 4, 1, 0}};
constexpr gpu_me_pass_t p6_5[] = {{5, 2, 4, 2, 0}, {4, 4, 3, 1, 0}, {6, 3, 4, 1, 4}, {3, 4, 3, 1, 1}, {6, 3, 4, 1, 4}};

template <size_t N>
constexpr gpu_me_layer_config_t cfg(const gpu_me_pass_t (&p)[N]) {
    return {uint32_t(N), p};
}

constexpr gpu_me_layer_config_t me2[] = {cfg(p2_0), cfg(p2_1)};
constexpr gpu_me_layer_config_t me3[] = {cfg(p2_0), cfg(p3_1), cfg(p2_1)};
constexpr gpu_me_layer_config_t me4[] = {cfg(p2_0), cfg(p3_1), cfg(p4_2), cfg(p4_3)};
constexpr gpu_me_layer_config_t me5[] = {cfg(p5_0), cfg(p5_1), cfg(p5_2), cfg(p5_3), cfg(p5_4)};
constexpr gpu_me_layer_config_t me6[] = {cfg(p5_0), cfg(p5_1), cfg(p5_2), cfg(p5_3), cfg(p6_4), cfg(p6_5)};

constexpr uint32_t mvs[] = {1, 2, 2, 2, 2, 2};

}  // namespace

const gpu_me_layer_config_t* gpu_me_config(int32_t layers) {
    switch (layers) {
    case 2: return me2;
    case 3: return me3;
    case 4: return me4;
    case 5: return me5;
    case 6: return me6;
    default: return nullptr;
    }
}

const uint32_t* gpu_mvs_per_block(int32_t layers) { return layers >= 2 && layers <= 6 ? mvs : nullptr; }

template <typename T>
int32_t cuda_frame_c<T>::create_graph_motionestimator(CUgraphExec* exec, CUgraph* graph, cuda_frame_c* ref,
                                                      int32_t slot, int32_t ref_index,
                                                      const gpu_me_layer_config_t* config, int32_t count_layers,
                                                      uint8_t weighted, korvane::FiberDependencyGroup* seed_read) {
    static constexpr const char* op = "cuda_frame_c::create_graph_motionestimator";
    if (!ref || !config || count_layers < 1 || count_layers > int32_t(layers.size()) ||
        count_layers > int32_t(ref->layers.size()))
        return -1;
    context_scope_t scope(context);
    if (scope.result()) return fail(__LINE__, op, scope.result());
    if (CUresult rc = nodes::fresh_graph(exec, graph)) return fail(__LINE__, op, rc);
    CUgraphNode prev = nullptr, seed_copy = nullptr;
    int32_t count = 1;
    for (int32_t k = 0; k < count_layers; ++k) {
        layer_t& coarser = layers[size_t(k > 0 ? k - 1 : 0)];
        for (uint32_t n = 0; n < config[k].pass_count; ++n) {
            CUgraphNode node = nullptr;
            if (int32_t rc = create_pass(&node, prev, *graph, coarser, layers[size_t(k)], ref->layers[size_t(k)], slot,
                                         ref_index, config[k].passes[n], &count, weighted))
                return rc;
            if (node && config[k].passes[n].type == 0 && !seed_copy) seed_copy = node;
            if (node) prev = node;
        }
    }
    // Off the chain, after the seed copy alone: the host may rewrite the seeds once they are on the device.
    if (seed_read) {
        CUgraphNode h = nullptr;
        if (CUresult rc = nodes::host(&h, *graph, seed_copy ? &seed_copy : nullptr, gpu_done_host_callback, seed_read))
            return fail(__LINE__, op, rc);
    }
    if (CUresult rc = driver().graph_instantiate(exec, *graph, 0)) return fail(__LINE__, op, rc);
    if (CUresult rc = scope.pop()) return fail(__LINE__, op, rc);
    return 0;
}

template <typename T>
int32_t cuda_frame_c<T>::create_pass(CUgraphNode* node, CUgraphNode previous, CUgraph graph, layer_t& coarser,
                                     layer_t& layer, layer_t& ref_layer, int32_t slot, int32_t ref_index,
                                     const gpu_me_pass_t& pass, int32_t* count, uint8_t weighted) {
    static constexpr const char* op = "cuda_frame_c::create_pass";
    *node = nullptr;
    const int32_t c = pass.count > 0 ? pass.count : 1;
    const int32_t s = slot & 3;
    auto image = [&](uint32_t code) -> const cuda_image_t* {
        switch (code) {
        case 1: return &coarser.mv_b[s];
        case 2: return &coarser.mv_a[s];
        case 3: return &layer.mv_b[s];
        case 4: return &layer.mv_a[s];
        default: return nullptr;
        }
    };
    const cuda_image_t* out = image(pass.output);
    const cuda_image_t* in = image(pass.input);
    const gpu_layer_geometry_t g = layer.geometry();
    const gpu_kernels_t& k = analysis->kernels;
    const uint32_t per = layer.mvs_per_block();
    const CUgraphNode* after = previous ? &previous : nullptr;
    if (pass.type == 0) {
        if (!out) return -1;
        const size_t row = size_t(layer.blocks_across()) * per * 4;
        const CUDA_MEMCPY3D m = nodes::to_array(seed_vectors[s][ref_index & 15], row, out->array, 0, 0, row,
                                                layer.blocks_down());
        if (CUresult rc = nodes::copy(node, graph, nullptr, m, context)) return fail(__LINE__, op, rc);
        *count = c;
        return 0;
    }
    CUfunction fn = nullptr;
    uint32_t w[4] = {};
    switch (pass.type) {
    case 2: fn = k.reduce, w[0] = uint32_t(*count), w[1] = uint32_t(c), w[2] = g.margin, w[3] = per; break;
    case 3: fn = k.propagate, w[0] = g.margin, w[1] = per, w[2] = pass.param; break;
    case 4: fn = k.average, w[0] = g.margin, w[1] = per, w[2] = pass.param; break;
    case 5: fn = k.propagate_coarse, w[0] = g.margin, w[1] = coarser.mvs_per_block(), w[2] = per; break;
    case 6: fn = k.hex_search, w[0] = g.margin, w[1] = pass.param, w[2] = per; break;
    case 7: fn = k.predictive_search, w[0] = g.margin, w[1] = pass.param, w[2] = per; break;
    default: *count = c; return 0;  // no node
    }
    if (!out) return -1;
    // Motion estimation works on the 8-bit images in both builds.
    const gk::me_params_t b{weighted,          out->surf, layer.packed_texture(), ref_layer.packed_texture(),
                            in ? in->tex_int : 0, g.aligned_width, g.aligned_height, {w[0], w[1], w[2], w[3]}};
    const nodes::dims_t grid{ceil_div(g.aligned_width, 16), ceil_div(g.aligned_height, 64), pass.type == 2 ? 1u : uint32_t(c)};
    if (CUresult rc = nodes::kernel(node, graph, after, fn, grid, nodes::warps4, &b, gk::me_fields, pass.type == 2 ? 11 : 10))
        return fail(__LINE__, op, rc);
    *count = c;
    return 0;
}

#define KR_MOTION_MEMBERS(T)                                                                                     \
    template int32_t cuda_frame_c<T>::create_graph_motionestimator(CUgraphExec*, CUgraph*, cuda_frame_c<T>*,     \
                                                                   int32_t, int32_t, const gpu_me_layer_config_t*, \
                                                                   int32_t, uint8_t, korvane::FiberDependencyGroup*); \
    template int32_t cuda_frame_c<T>::create_pass(CUgraphNode*, CUgraphNode, CUgraph, cuda_picture_layer_c<T>&,  \
                                                  cuda_picture_layer_c<T>&, cuda_picture_layer_c<T>&, int32_t,   \
                                                  int32_t, const gpu_me_pass_t&, int32_t*, uint8_t);
KR_MOTION_MEMBERS(uint8_t)
KR_MOTION_MEMBERS(uint16_t)
#undef KR_MOTION_MEMBERS

}  // namespace inque::cuda
