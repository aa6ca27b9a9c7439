// The GPU graphs as the driver receives them: nodes in order, dependencies, launch shapes and parameters.
#include <gtest/gtest.h>

#include "lib_inque/cuda/gpu_fixture.h"

namespace {

using namespace gpu_test;
using fake_cuda::fake_graph_t;
using fake_cuda::fake_node_t;
using fake_cuda::params_of;
using inque::cuda::cuda_frame_c;
using inque::cuda::gpu_launch_job_t;
namespace gk = inque::gpu_kernels;

// One graph node reduced to what the tests compare: its kind or kernel, and the nodes it waits
// for.
struct node_t {
    std::string what;  // the kernel, "copy" or "host"
    // Indexes of earlier nodes in the same graph, in the order the driver received them.
    std::vector<int32_t> after;
    bool operator==(const node_t& o) const { return what == o.what && after == o.after; }
};
// Lets the test framework print a readable node when two graphs differ.
std::ostream& operator<<(std::ostream& o, const node_t& n) {
    o << n.what << " after";
    for (int32_t d : n.after) o << " " << d;
    return o;
}

// A null graph gives an empty list, so a comparison fails with a message instead of crashing.
std::vector<node_t> shape(const fake_graph_t* g) {
    std::vector<node_t> v;
    if (!g) return v;
    for (const fake_node_t& n : g->nodes)
        v.push_back({n.kind == fake_node_t::kernel ? n.kernel_name : n.kind == fake_node_t::copy ? "copy" : "host",
                     n.dependencies});
    return v;
}

// Division rounded up: 112 samples in blocks of 32 give 4.
uint32_t blocks(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Every kernel node has the parameter block of its kernel and blocks of 32 x 4 x 1 threads (the vertical border
// extension 32 x 1 x 1).
void check_launch_shapes(const fake_graph_t* g) {
    // The size of each kernel's parameter block in bytes. A kernel that isn't listed makes at()
    // throw, which fails the test, so a new kernel needs an entry here.
    static const std::map<std::string, size_t> bytes = {
        {"kernel_expand_horiz", 40}, {"kernel_expand_horiz_wide", 40}, {"kernel_expand_vertical", 40},
        {"kernel_expand_vertical_wide", 40}, {"convert", 28}, {"generate_mipmap", 28}, {"generate_mipmap_wide", 28},
        {"inter_pred_global", 64}, {"inter_pred_wide_global", 64}, {"inter_bipred_global", 80},
        {"inter_bipred_wide_global", 80}, {"inter_complexity_kernel", 36}, {"inter_complexity_kernel_wide", 36},
        {"intra_complexity_kernel", 36}, {"complexityKernel", 56}, {"reduce_multisearch_mvs_global", 64},
        {"propagate_mvs_global", 60}, {"average_mvs_global", 60}, {"propagate_ld_mvs_global", 60},
        {"hex_search_global", 60}, {"pmvfast_search_global", 60}, {"intra_pred_kernel_ssd", 48},
        {"intra_kernel_ssd", 28}, {"intra_pred_kernel_wide", 48}};
    // This returns from the helper only; the calling test goes on.
    ASSERT_NE(g, nullptr);
    for (const fake_node_t& n : g->nodes) {
        if (n.kind != fake_node_t::kernel) continue;
        EXPECT_EQ(n.params.size(), bytes.at(n.kernel_name)) << n.kernel_name;
        // Searching backwards from position 0 is a prefix test, so the wide variant is covered
        // too.
        const bool vertical = n.kernel_name.rfind("kernel_expand_vertical", 0) == 0;
        EXPECT_EQ(n.threads.x, 32u) << n.kernel_name;
        EXPECT_EQ(n.threads.y, vertical ? 1u : 4u) << n.kernel_name;
        EXPECT_EQ(n.threads.z, 1u) << n.kernel_name;
    }
}

TEST(GpuGraphs, MipmapGraphExtendsTheCodedLayerThenBuildsAndExtendsEachCoarserOne) {
    {
        gpu_rig_t<uint8_t> rig(100, 70, 3);
        auto f = rig.frame();
        const fake_graph_t* g = rig.fake.graph(f->mipmap_graph);
        // The second generate_mipmap waits for node 2, which makes the middle layer, and not for
        // that layer's border extension in nodes 3 and 4. The extension and the next reduction can
        // therefore run side by side.
        EXPECT_EQ(shape(g), (std::vector<node_t>{{"kernel_expand_horiz", {}},
                                                 {"kernel_expand_vertical", {0}},
                                                 {"generate_mipmap", {1}},
                                                 {"kernel_expand_horiz", {2}},
                                                 {"kernel_expand_vertical", {3}},
                                                 {"generate_mipmap", {2}},
                                                 {"kernel_expand_horiz", {5}},
                                                 {"kernel_expand_vertical", {6}}}));
        check_launch_shapes(g);
        // The coded layer: 100 x 70 samples, margin 32, padded to 112 x 80.
        const auto h = params_of<gk::expand_params_t>(g->nodes[0]);
        const auto v = params_of<gk::expand_params_t>(g->nodes[1]);
        const auto& F = f->layers[2];
        EXPECT_EQ(h.surface, F.image8.surf);
        EXPECT_EQ(h.texture, F.image8.tex_int);
        // A row of the image is 112 + 2 * 32 = 176 samples. The right border takes what is left
        // after the left margin and the picture, 44 samples: 12 of padding and the margin of 32.
        EXPECT_EQ(std::vector<uint32_t>({h.width, h.height, h.left, h.right, h.top, h.bottom}),
                  std::vector<uint32_t>({100, 70, 32, 176 - 100 - 32, 32, 32}));
        // The image is 80 + 2 * 32 = 144 rows high, which leaves 42 rows below the picture: 10 of
        // padding and 32 of margin.
        EXPECT_EQ(v.bottom, 144u - 70 - 32);
        EXPECT_EQ(g->nodes[0].grid.x, 1u);
        // Each block has four rows of threads, one for each picture row, so 144 rows need 36
        // blocks.
        EXPECT_EQ(g->nodes[0].grid.y, blocks(144, 4));
        EXPECT_EQ(g->nodes[1].grid.x, 1u);  // a row of 176 samples
        const auto m = params_of<gk::plane_params_t>(g->nodes[2]);
        EXPECT_EQ(m.destination, f->layers[1].image8.surf);
        EXPECT_EQ(m.source, F.image8.tex_int);
        EXPECT_EQ(m.aw, 64u);  // 50 rounded up
        EXPECT_EQ(m.ah, 48u);  // 35 rounded up
        // Two margins share one word: 16 in the low half for the destination and 32 in the high
        // half, the margin of the coded layer that is read.
        EXPECT_EQ(m.margin, 16u | (32u << 16));
        EXPECT_EQ(g->nodes[2].grid.x, 1u);
        // 48 aligned rows at four per block.
        EXPECT_EQ(g->nodes[2].grid.y, 12u);
    }
    {
        gpu_rig_t<uint16_t> rig(100, 70, 3);
        auto f = rig.frame();
        const fake_graph_t* g = rig.fake.graph(f->mipmap_graph);
        // The wide graph extends the 16-bit picture first, then converts it to 8 bits and extends
        // that image as well. Only the first reduction uses the wide kernel; the coarser layer is
        // made from an 8-bit one.
        EXPECT_EQ(shape(g), (std::vector<node_t>{{"kernel_expand_horiz_wide", {}},
                                                 {"kernel_expand_vertical_wide", {0}},
                                                 {"convert", {1}},
                                                 {"kernel_expand_horiz", {2}},
                                                 {"kernel_expand_vertical", {3}},
                                                 {"generate_mipmap_wide", {4}},
                                                 {"kernel_expand_horiz", {5}},
                                                 {"kernel_expand_vertical", {6}},
                                                 {"generate_mipmap", {5}},
                                                 {"kernel_expand_horiz", {8}},
                                                 {"kernel_expand_vertical", {9}}}));
        check_launch_shapes(g);
        const auto& F = f->layers[2];
        EXPECT_EQ(params_of<gk::expand_params_t>(g->nodes[0]).surface, F.image16.surf);
        const auto c = params_of<gk::plane_params_t>(g->nodes[2]);
        EXPECT_EQ(c.destination, F.image8.surf);
        EXPECT_EQ(c.source, F.image16.tex_int);
        // The reduction to the middle layer reads the 16-bit picture and not its 8-bit conversion,
        // even though it comes after the conversion in the graph.
        EXPECT_EQ(params_of<gk::plane_params_t>(g->nodes[5]).source, F.image16.tex_int);
    }
}

TEST(GpuGraphs, UploadCopiesTheStripeAndLaunchesUploadMipmapAndDownloadDirectly) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        // The argument carries only the sample type; its value isn't used.
        auto run = [&](auto sample) {
            using T = decltype(sample);
            gpu_rig_t<T> rig(100, 70, 3);
            korvane::FiberDependencyGroup download;
            // One callback, the download graph's host node, is enough to complete the group.
            download.count = 1;
            auto f = rig.frame(&download);
            const plane_geometry_t& c = rig.s.rows[2].luma;
            const plane_geometry_t& r0 = rig.s.rows[0].luma;
            // Strides count samples, not bytes, so the pitch expected below is the stride times
            // the sample size.
            std::vector<T> luma(size_t(c.stride) * (c.padded_height + 2 * c.margin));
            std::vector<uint8_t> coarse(size_t(r0.plane_size));
            // Skips margin rows and then margin samples: with a margin of 16 and a stride of 64
            // the first picture sample is at 16 * 65 = 1040.
            uint8_t* coarse_origin = coarse.data() + r0.margin * (r0.stride + 1);
            // Only launches made from here on are compared, so anything the rig has launched
            // before doesn't count.
            const auto before = rig.fake.launches().size();
            ASSERT_EQ(f->create_graph_upload(luma.data(), coarse_origin, 7), 0);
            const auto launched = rig.fake.launches();
            // Upload must come before the mipmaps that read it, and the download last, since it
            // fetches the coarsest layer the mipmaps produce. All three are launched by the call
            // itself, with no job for the launcher.
            EXPECT_EQ(std::vector<gpu::CUgraphExec>(launched.begin() + long(before), launched.end()),
                      (std::vector<gpu::CUgraphExec>{f->upload_exec, f->mipmap_exec, f->download_exec}));
            const fake_graph_t* up = rig.fake.graph(f->upload_graph);
            // An assertion rather than an expectation, because the node is read right after it.
            ASSERT_EQ(shape(up), (std::vector<node_t>{{"copy", {}}}));
            const gpu::CUDA_MEMCPY3D& u = up->nodes[0].memcpy;
            EXPECT_EQ(u.srcHost, luma.data());
            EXPECT_EQ(u.srcPitch, size_t(c.stride) * sizeof(T));
            EXPECT_EQ(u.dstArray, wide ? f->layers[2].image16.array : f->layers[2].image8.array);
            // The horizontal offset is in bytes and the vertical one in rows, so only the first
            // grows with the sample size. The picture lands inside the margins, which the mipmap
            // graph fills later.
            EXPECT_EQ(u.dstXInBytes, size_t(c.margin) * sizeof(T));
            EXPECT_EQ(u.dstY, size_t(c.margin));
            EXPECT_EQ(u.WidthInBytes, size_t(c.width) * sizeof(T));
            EXPECT_EQ(u.Height, size_t(c.height));
            // One GPU: the whole padded coarsest image to the plane's padded origin, then the download's count.
            const fake_graph_t* down = rig.fake.graph(f->download_graph);
            ASSERT_EQ(shape(down), (std::vector<node_t>{{"copy", {}}, {"host", {0}}}));
            const gpu::CUDA_MEMCPY3D& d = down->nodes[0].memcpy;
            EXPECT_EQ(d.srcArray, f->layers[0].image8.array);
            EXPECT_EQ(d.srcXInBytes, 0u);
            EXPECT_EQ(d.srcY, 0u);
            // The download starts at the beginning of the padded plane, one margin above and to
            // the left of the origin that was passed in.
            EXPECT_EQ(d.dstHost, coarse.data());
            EXPECT_EQ(d.dstPitch, size_t(r0.stride));
            EXPECT_EQ(d.WidthInBytes, size_t(r0.padded_width + 2 * r0.margin));
            EXPECT_EQ(d.Height, size_t(r0.padded_height + 2 * r0.margin));
            EXPECT_EQ(down->nodes[1].fn, &inque::cuda::gpu_done_host_callback);
            EXPECT_EQ(down->nodes[1].arg, &download);
            // Waits for the fake's work, which still uses the local buffers; they go out of scope
            // when the lambda returns.
            rig.fake.drain();
            EXPECT_TRUE(download.dependency.completed());
            EXPECT_TRUE(rig.log.take().empty());
        };
        if (wide)
            run(uint16_t{});
        else
            run(uint8_t{});
    }
}

TEST(GpuGraphs, DownloadOfStripesTakesTheOuterMarginsOnlyAtThePictureEdges) {
    // 120 rows over three GPUs; three layers: coarse rows 30 (padded 32), margin 16, stride 64.
    struct case_t {
        // Three cases: the top stripe brings the top margin along, the middle one only its own
        // rows, and the bottom one the padding rows and the bottom margin. Coded rows are four
        // times the coarse ones, so 48 rows are 12 and the last stripe starts at coarse row 20.
        uint32_t first, rows;
        int64_t dst_rows;  // destination offset from the coarse plane's origin, in rows (then - margin samples)
        size_t y, height;
    } const cases[] = {{0, 48, -16, 0, 12 + 16}, {48, 32, 12, 16, 8}, {80, 40, 20, 16, (32 - 20) + 16}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "stripe from " << c.first);
        // The stripe is replaced once the rig exists and before the frame is made, because the
        // frame takes its rows from the settings at creation.
        gpu_rig_t<uint8_t> rig(100, 120, 3, 75, 32, [](inque_settings_t& s) { s.gpu_count = 3; });
        set_stripe(rig.s, 0, c.first, c.rows);
        auto f = rig.frame();
        const plane_geometry_t& r0 = rig.s.rows[0].luma;
        std::vector<uint8_t> coarse(size_t(r0.plane_size));
        uint8_t* origin = coarse.data() + r0.margin * (r0.stride + 1);
        std::vector<uint8_t> luma(size_t(rig.s.rows[2].luma.plane_size));
        ASSERT_EQ(f->create_graph_upload(luma.data(), origin, 0), 0);
        const fake_graph_t* down = rig.fake.graph(f->download_graph);
        ASSERT_NE(down, nullptr);
        const gpu::CUDA_MEMCPY3D& d = down->nodes[0].memcpy;
        // All stripes include the left margin, hence the subtraction. The middle stripe lands 12 *
        // 64 - 16 = 752 bytes after the origin.
        EXPECT_EQ(static_cast<uint8_t*>(d.dstHost) - origin, c.dst_rows * r0.stride - r0.margin);
        // The source row counts from the top of the stripe's own image, margin included. Only the
        // top stripe starts at 0; the others skip the 16 margin rows.
        EXPECT_EQ(d.srcY, c.y);
        EXPECT_EQ(d.Height, c.height);
        EXPECT_EQ(d.WidthInBytes, size_t(32 + 2 * 16));  // 25 samples aligned to 32, and both margins
        EXPECT_EQ(shape(down).size(), 1u);  // no download dependency given
        rig.fake.drain();  // the copies run before the planes go
    }
}

// Builds the intra graph for one build and capability and checks its nodes, its parameters and,
// when it is intra-only, its ending.
template <typename T>
void check_intra_graph(uint32_t cc, bool intra_only) {
    SCOPED_TRACE(testing::Message() << "capability " << cc << (intra_only ? ", intra only" : "") << ", sample bytes "
                                    << sizeof(T));
    gpu_rig_t<T> rig(100, 70, 3, cc);
    auto f = rig.frame();
    auto& F = f->layers.back();
    // Only the address of this variable matters: it identifies the layer's own callback among the
    // host nodes.
    int marker = 0;
    F.host_callback = [](void*) {};
    F.host_callback_arg = &marker;
    // The padded picture of 112 x 80 has 7 x 5 blocks with a 64-byte result each.
    std::vector<uint8_t> results(64 * 7 * 5);
    gpu_launch_job_t job;
    ASSERT_EQ(F.launch_intra(&job, results.data(), intra_only), 0);
    const fake_graph_t* g = rig.fake.graph(F.intra_graph);
    std::vector<node_t> want;
    if (sizeof(T) == 1)
        want = {{"intra_pred_kernel_ssd", {}}, {"intra_complexity_kernel", {0}}};
    else
        want = {{"intra_kernel_ssd", {}}, {"intra_pred_kernel_wide", {0}},
                {cc > 70 ? "complexityKernel" : "inter_complexity_kernel_wide", {1}}};
    // The index of the complexity kernel, 1 in the 8-bit graph and 2 in the wide one, where the
    // prediction takes two kernels.
    const int32_t last = int32_t(want.size()) - 1;
    // An intra-only graph is the last of its picture, so it also copies the results to the host
    // and runs both callbacks, each after the one before.
    if (intra_only) {
        want.push_back({"copy", {last}});
        want.push_back({"host", {last + 1}});
        want.push_back({"host", {last + 2}});
    }
    EXPECT_EQ(shape(g), want);
    check_launch_shapes(g);
    const fake_node_t& cx = g->nodes[size_t(last)];
    // The matrix kernel has a parameter block of its own and reads through float textures, while
    // the other complexity kernels read the same images through integer ones.
    if (cx.kernel_name == "complexityKernel") {
        const auto p = params_of<gk::matrix_complexity_params_t>(cx);
        EXPECT_EQ(p.record_bytes, 64u);
        // The intra counts start at byte 16 of each result record; the inter graph passes 32, so
        // the two don't overwrite each other's start.
        EXPECT_EQ(p.counts_offset, 16u);
        EXPECT_EQ(p.hadamard, rig.a->hadamard);
        EXPECT_EQ(p.scratch, rig.a->scratch_image.tex_float);
        EXPECT_EQ(p.picture, F.image16.tex_float);
        // One block covers 64 samples across here and 256 with the other kernels, so the padded
        // width of 112 needs 2 blocks or 1.
        EXPECT_EQ(cx.grid.x, blocks(112, 64));
    } else {
        const auto p = params_of<gk::complexity_params_t>(cx);
        EXPECT_EQ(p.picture, sizeof(T) == 1 ? F.image8.tex_int : F.image16.tex_int);
        EXPECT_EQ(p.scratch, rig.a->scratch_image.tex_int);
        EXPECT_EQ(cx.grid.x, blocks(112, 256));
    }
    EXPECT_EQ(cx.grid.y, blocks(80, 16));
    // The first kernel covers 32 x 32 samples per block: 4 blocks across and 3 down for 112 x 80.
    EXPECT_EQ(g->nodes[0].grid.x, blocks(112, 32));
    EXPECT_EQ(g->nodes[0].grid.y, blocks(80, 32));
    if (intra_only) {
        const gpu::CUDA_MEMCPY3D& c = g->nodes[size_t(last) + 1].memcpy;
        EXPECT_EQ(c.srcArray, F.block_results.array);
        EXPECT_EQ(c.dstHost, results.data());
        EXPECT_EQ(c.WidthInBytes, 7u * 64);
        // The host rows are packed without gaps, 7 * 64 = 448 bytes apart.
        EXPECT_EQ(c.dstPitch, 7u * 64);
        EXPECT_EQ(c.Height, 5u);
        // The layer's callback runs before the completion, so its work is over by the time anyone
        // waiting for the frame goes on.
        EXPECT_EQ(g->nodes[size_t(last) + 2].arg, &marker);
        EXPECT_EQ(g->nodes[size_t(last) + 3].fn, &inque::cuda::gpu_done_host_callback);
        EXPECT_EQ(g->nodes[size_t(last) + 3].arg, &f->done);
    }
}

TEST(GpuGraphs, IntraGraphEndsWithCopyCallbackAndCompletionOnlyWhenIntraOnly) {
    for (bool only : {true, false}) {
        // The 8-bit kernels don't depend on the capability, so one value is enough; the wide build
        // is tried on both sides of the limit.
        check_intra_graph<uint8_t>(75, only);
        check_intra_graph<uint16_t>(75, only);
        check_intra_graph<uint16_t>(70, only);
    }
}

// Builds one inter graph and checks the chain of prediction, complexity, copy and callbacks. With
// decision_same slot 2 names the same reference as slot 0, and the vectors must then come from the
// decision's search.
template <typename T>
void check_inter_graph(uint32_t cc, bool bi, bool decision_same) {
    SCOPED_TRACE(testing::Message() << "capability " << cc << (bi ? ", bi" : ", uni") << (decision_same ? ", slot 2" : "")
                                    << ", sample bytes " << sizeof(T));
    gpu_rig_t<T> rig(100, 70, 3, cc);
    auto f = rig.frame();
    auto r0 = rig.frame(), r1 = rig.frame(), other = rig.frame();
    f->refs[0][0] = r0.get();
    f->refs[1][0] = r1.get();
    // Naming a different frame here, rather than none, shows that the reference itself is compared
    // and not merely whether the slot is filled.
    f->refs[2][0] = decision_same ? r0.get() : other.get();
    auto& F = f->layers.back();
    F.host_callback = [](void*) {};
    std::vector<uint8_t> results(64 * 7 * 5);
    gpu_launch_job_t job;
    // The last argument arrives in the bipred parameters as weighted, checked below.
    ASSERT_EQ(f->launch_inter(&job, results.data(), bi, false, 1), 0);
    const fake_graph_t* g = rig.fake.graph(f->inter_graph);
    const std::string pred = std::string(bi ? "inter_bipred" : "inter_pred") + (sizeof(T) == 2 ? "_wide" : "") + "_global";
    const std::string cx = sizeof(T) == 1 ? "inter_complexity_kernel" : cc > 70 ? "complexityKernel" : "inter_complexity_kernel_wide";
    // Each node waits for the one before, so the results are copied only after the complexity has
    // been added to them, and the host hears of them only after the copy.
    EXPECT_EQ(shape(g), (std::vector<node_t>{{pred, {}}, {cx, {0}}, {"copy", {1}}, {"host", {2}}, {"host", {3}}}));
    check_launch_shapes(g);
    // The frame's completion is the first of the two host nodes here, the reverse of the
    // intra-only graph, where it is the second.
    EXPECT_EQ(g->nodes[3].fn, &inque::cuda::gpu_done_host_callback);
    EXPECT_EQ(g->nodes[3].arg, &f->done);
    // A prediction block covers 16 x 64 samples, so 112 x 80 gives 7 across and 2 down.
    EXPECT_EQ(g->nodes[0].grid.x, blocks(112, 16));
    EXPECT_EQ(g->nodes[0].grid.y, blocks(80, 64));
    const gpu::CUtexObject l0 = F.mv_texture_a(0, decision_same);
    if (bi) {
        const auto p = params_of<gk::bipred_params_t>(g->nodes[0]);
        EXPECT_EQ(p.weighted, 1);
        EXPECT_EQ(p.vectors0, l0);
        // The second list uses its own search, because slot 3 isn't set in this test.
        EXPECT_EQ(p.vectors1, F.mv_texture_a(1, false));
        EXPECT_EQ(p.reference0, r0->layers.back().sample_texture());
        EXPECT_EQ(p.reference1, r1->layers.back().sample_texture());
        EXPECT_EQ(p.mvs_per_block, 2u);
        EXPECT_EQ(p.margin, 32u);
    } else {
        const auto p = params_of<gk::pred_params_t>(g->nodes[0]);
        EXPECT_EQ(p.vectors, l0);
        EXPECT_EQ(p.picture, F.sample_texture());
        EXPECT_EQ(p.reference, r0->layers.back().sample_texture());
        EXPECT_EQ(p.scratch, rig.a->scratch_image.surf);
        EXPECT_EQ(p.results, F.block_results.surf);
    }
    if (cx == "complexityKernel") {
        // The inter counts go to byte 32 of the record, behind the place of the intra ones at 16.
        EXPECT_EQ(params_of<gk::matrix_complexity_params_t>(g->nodes[1]).counts_offset, 32u);
    }
}

TEST(GpuGraphs, InterGraphsPredictMeasureCopyAndComplete) {
    for (bool bi : {false, true})
        for (bool same : {false, true}) {
            check_inter_graph<uint8_t>(75, bi, same);
            check_inter_graph<uint16_t>(75, bi, same);
            check_inter_graph<uint16_t>(70, bi, same);
        }
}

// Names the kernel that a pass type in the motion tables must turn into. The default also catches
// type 1 and numbers the builder doesn't know, and the latter add no node at all, so use this only
// for types from the tables.
const char* pass_kernel(uint32_t type) {
    switch (type) {
    case 0: return "copy";
    case 2: return "reduce_multisearch_mvs_global";
    case 3: return "propagate_mvs_global";
    case 4: return "average_mvs_global";
    case 5: return "propagate_ld_mvs_global";
    case 6: return "hex_search_global";
    default: return "pmvfast_search_global";
    }
}

// Walks the table of passes and the nodes of the graph in step, for each number of layers, and
// checks that every pass became one node with the right images, grid and parameters.
TEST(GpuGraphs, MotionGraphIsOneChainOfTheLayerTablesPasses) {
    for (int32_t layers = 2; layers <= 6; ++layers) {
        SCOPED_TRACE(testing::Message() << layers << " layers");
        gpu_rig_t<uint8_t> rig(640, 384, layers);
        auto f = rig.frame();
        auto ref = rig.frame();
        f->refs[0][0] = ref.get();
        std::vector<uint8_t> seed(4 * 64);
        gpu_launch_job_t job;
        ASSERT_EQ(f->launch_motion_estimation(seed.data(), &job, 0, 0, 0), 0);
        const fake_graph_t* g = rig.fake.graph(f->me_graph[0][0]);
        ASSERT_NE(g, nullptr);
        check_launch_shapes(g);
        const inque::cuda::gpu_me_layer_config_t* cfg = inque::cuda::gpu_me_config(layers);
        // Counts nodes across all layers, because the graph is one flat chain.
        size_t n = 0;
        // The count of the pass before, carried over from one layer to the next, since a reduce
        // pass has to know how many candidates it gets.
        int32_t previous_count = 1;
        for (int32_t k = 0; k < layers; ++k) {
            const auto& L = f->layers[size_t(k)];
            // The coarser layer whose vectors this one starts from. Layer 0 has none below it and
            // stands in for itself, which keeps the index valid.
            const auto& C = f->layers[size_t(k > 0 ? k - 1 : 0)];
            const auto geo = L.geometry();
            for (uint32_t p = 0; p < cfg[k].pass_count; ++p, ++n) {
                const inque::cuda::gpu_me_pass_t& pass = cfg[k].passes[p];
                ASSERT_LT(n, g->nodes.size());
                const fake_node_t& node = g->nodes[n];
                // Each node depends on its predecessor alone, and the very first on nothing.
                EXPECT_EQ(shape(g)[n], (node_t{pass_kernel(pass.type), n ? std::vector<int32_t>{int32_t(n) - 1}
                                                                          : std::vector<int32_t>{}}))
                    << "layer " << k << " pass " << p;
                // The tables name images by number: 1 and 2 are the coarser layer's mv_b and mv_a,
                // 3 and 4 the current layer's. 0 names no image, so its entry is null.
                const inque::cuda::cuda_image_t* images[5] = {nullptr, &C.mv_b[0], &C.mv_a[0], &L.mv_b[0], &L.mv_a[0]};
                if (pass.type == 0) {
                    EXPECT_EQ(node.memcpy.dstArray, images[pass.output]->array);
                    EXPECT_EQ(node.memcpy.srcHost, seed.data());
                    // Seeds are 4 bytes per block.
                    EXPECT_EQ(node.memcpy.WidthInBytes, size_t(L.blocks_across()) * 4);
                    // A copy searches nothing, so it leaves the count of the previous pass
                    // unchanged.
                    continue;
                }
                const auto b = params_of<gk::me_params_t>(node);
                EXPECT_EQ(b.output, images[pass.output]->surf);
                EXPECT_EQ(b.input, images[pass.input]->tex_int);
                EXPECT_EQ(b.picture, L.packed_texture());
                EXPECT_EQ(b.reference, ref->layers[size_t(k)].packed_texture());
                EXPECT_EQ(b.aw, geo.aligned_width);
                EXPECT_EQ(node.grid.x, blocks(geo.aligned_width, 16));
                EXPECT_EQ(node.grid.y, blocks(geo.aligned_height, 64));
                // A search pass with several candidates runs them as layers of the grid along z;
                // the reduction that picks among them runs once.
                EXPECT_EQ(node.grid.z, pass.type == 2 ? 1u : uint32_t(pass.count));
                if (pass.type == 2) {
                    EXPECT_EQ(std::vector<uint32_t>(b.word, b.word + 4),
                              (std::vector<uint32_t>{uint32_t(previous_count), 1, geo.margin, 2}));
                    // In the tables a reduction always follows a pass with two candidates.
                    EXPECT_EQ(previous_count, 2);
                }
                if (pass.type == 5) {
                    // This kernel reads the coarser layer's vectors and must know how they are
                    // packed: one per block if that is layer 0, two otherwise.
                    EXPECT_EQ(b.word[1], C.mvs_per_block());
                }
                previous_count = pass.count;
            }
        }
        // The graph must hold nothing beyond the passes of the table.
        EXPECT_EQ(n, g->nodes.size());
        // The last pass writes the coded-size layer's first vector image of the slot.
        const auto& last = cfg[layers - 1].passes[cfg[layers - 1].pass_count - 1];
        EXPECT_EQ(last.output, 4u);
        EXPECT_EQ(last.type, 6u);
    }
}

// The picture-type decision's search tells the host when its seeds are on the device, right after their copy and
// off the chain, and so does a launch that fails; the lists' own searches, whose seeds stay put, do not.
TEST(GpuGraphs, DecisionSearchReportsItsSeedCopyOnceTheSeedsAreOnTheDevice) {
    gpu_rig_t<uint8_t> rig(640, 384, 3);
    auto f = rig.frame();
    auto ref = rig.frame();
    std::vector<uint8_t> seed(4 * 64);
    gpu_launch_job_t job;
    f->refs[0][0] = ref.get();
    ASSERT_EQ(f->launch_motion_estimation(seed.data(), &job, 0, 0, 0), 0);
    // The graph of a list's own search serves as the pattern; the decision's graph must equal it
    // but for one more node.
    const std::vector<node_t> chain = shape(rig.fake.graph(f->me_graph[0][0]));
    ASSERT_FALSE(chain.empty());
    ASSERT_EQ(chain[0], (node_t{"copy", {}}));
    EXPECT_EQ(job.failed, nullptr);
    for (const node_t& n : chain) EXPECT_NE(n.what, "host");

    for (bool launch_fails : {false, true}) {
        SCOPED_TRACE(launch_fails ? "failed launch" : "graph");
        // The second round builds the graph again in the same slot. The call must re-arm
        // seed_read, which the first round has completed, or the expectation below would fail.
        ASSERT_EQ(f->launch_gop_motion_estimation(seed.data(), &job, 2, ref.get(), 0), 0);
        EXPECT_FALSE(f->seed_read.dependency.completed());
        const fake_graph_t* g = rig.fake.graph(f->me_graph[2][0]);
        std::vector<node_t> want = chain;
        // The host node depends on the copy alone and nothing depends on it, so the searches don't
        // have to wait for the host.
        want.push_back({"host", {0}});
        ASSERT_EQ(shape(g), want);
        const fake_node_t& h = g->nodes.back();
        EXPECT_EQ(h.fn, &inque::cuda::gpu_done_host_callback);
        EXPECT_EQ(h.arg, &f->seed_read);
        ASSERT_NE(job.failed, nullptr);
        // Neither path really runs the graph: the test calls by hand what the driver would call
        // after the copy, or what the launcher would call after a failed launch. Both must
        // complete the same group, so that the owner of the seeds is always told.
        if (launch_fails)
            job.failed(job.failed_arg);
        else
            h.fn(h.arg);
        EXPECT_TRUE(f->seed_read.dependency.completed());
    }
}

TEST(GpuGraphs, ACountOfZeroSearchesOnceAndPassesOneOn) {
    gpu_rig_t<uint8_t> rig(128, 128, 2);
    auto f = rig.frame();
    auto ref = rig.frame();
    // The fields used here are the type, the input image, the output image and the count. This
    // pass copies the seeds into image 4 of layer 0.
    const inque::cuda::gpu_me_pass_t l0[] = {{0, 0, 4, 1, 0}};
    // The search reads the coarser layer's image 2, the one the copy filled, and writes image 3,
    // which the reduction reads in turn. Counts of 0 and -1 and the type 9 don't occur as valid
    // work and probe the edges of the builder.
    const inque::cuda::gpu_me_pass_t l1[] = {{6, 2, 3, 0, 4}, {2, 3, 4, -1, 0}, {9, 4, 3, 1, 0}};
    const inque::cuda::gpu_me_layer_config_t cfg[] = {{1, l0}, {3, l1}};
    std::vector<uint8_t> seed(64 * 4);
    // The launch functions normally store this pointer. The graph builder is called directly here,
    // so the test must set it first for the copy to find its source.
    f->seed_vectors[0][0] = seed.data();
    gpu::CUgraphExec exec = nullptr;
    gpu::CUgraph graph = nullptr;
    ASSERT_EQ(f->create_graph_motionestimator(&exec, &graph, ref.get(), 0, 0, cfg, 2, 0), 0);
    const fake_graph_t* g = rig.fake.graph(graph);
    // The unknown pass type adds no node.
    ASSERT_EQ(shape(g), (std::vector<node_t>{{"copy", {}}, {"hex_search_global", {0}}, {"reduce_multisearch_mvs_global", {1}}}));
    // A count of 0 must still give a grid one layer deep, as a launch needs at least one block in
    // each direction.
    EXPECT_EQ(g->nodes[1].grid.z, 1u);
    const auto r = params_of<gk::me_params_t>(g->nodes[2]);
    // The reduction is told of the one search that really ran, not of the 0 in the table.
    EXPECT_EQ(r.word[0], 1u);
    EXPECT_EQ(r.word[1], 1u);
    // The executable and the graph were returned through local variables and aren't kept in the
    // frame, so the test has to destroy them itself, with the context current.
    inque::cuda::context_scope_t scope(f->context);
    gpu::driver().graph_exec_destroy(exec);
    gpu::driver().graph_destroy(graph);
}

}  // namespace
