// A picture slot's GPU frame: its layers, its job builders, finishing and release.
#include <gtest/gtest.h>


#include "lib_inque/cuda/gpu_fixture.h"

namespace {

using namespace gpu_test;
using inque::cuda::cuda_frame_c;
using inque::cuda::gpu_launch_job_t;

// Creates one frame and compares every layer with the row of the settings it was built from,
// walking from the coded-size layer, the last index, down to the coarsest at index 0.
template <typename T>
void check_layers(int32_t layers) {
    SCOPED_TRACE(testing::Message() << layers << " layers, sample bytes " << sizeof(T));
    gpu_rig_t<T> rig(200, 120, layers);
    cuda_frame_c<T> f{CExtAllocator{}};
    const int64_t before = rig.fake.counted_calls();
    // A single layer is refused with 4 before the driver is called, and the frame keeps no layers.
    if (layers < 2) {
        EXPECT_EQ(f.create(rig.a.get(), nullptr), 4);
        EXPECT_TRUE(f.layers.empty());
        EXPECT_EQ(rig.fake.counted_calls(), before);
        return;
    }
    ASSERT_EQ(f.create(rig.a.get(), nullptr), 0);
    ASSERT_EQ(f.layers.size(), size_t(layers));
    // The height halves and rounds down with each coarser layer: six layers give 120, 60, 30, 15,
    // 7 and 3.
    uint32_t h = 120;
    for (int32_t i = layers - 1; i >= 0; --i, h /= 2) {
        const auto& l = f.layers[size_t(i)];
        const plane_geometry_t& row = rig.s.rows[i].luma;
        // The coded-size layer has bit 0x400 on top of the common 0x201. In the wide build it also
        // has bit 0x002, and that is the one layer where image16 must exist.
        const uint32_t expected = i == layers - 1 ? (sizeof(T) == 2 ? 0x603u : 0x601u) : 0x201u;
        EXPECT_EQ(l.flags, expected) << "layer " << i;
        // The coarsest layer holds one vector per block and the others two, which also sets the
        // width of the vector images checked below.
        EXPECT_EQ(l.mvs_per_block(), i == 0 ? 1u : 2u) << "layer " << i;
        const auto g = l.geometry();
        EXPECT_EQ(g.width, uint32_t(row.width));
        EXPECT_EQ(g.height, h);
        // Widths are rounded up to whole blocks of 16, so 200 becomes 208.
        EXPECT_EQ(g.aligned_width, (uint32_t(row.width) + 15) & ~15u);
        // Layer 0 is left out because its aligned height follows another rule, checked after the
        // loop.
        if (i > 0) {
            EXPECT_EQ(g.aligned_height, (h + 15) & ~15u);
        }
        EXPECT_EQ(g.margin, uint32_t(row.margin));
        EXPECT_EQ(g.stride, uint32_t(row.stride));
        EXPECT_EQ(l.image16.array != nullptr, i == layers - 1 && sizeof(T) == 2);
        EXPECT_EQ(l.block_results.array != nullptr, i == layers - 1);
        // Every layer has two vector images for each of the four search slots, so that a pass can
        // read one and write the other.
        for (int s = 0; s < 4; ++s) EXPECT_TRUE(l.mv_a[s].array && l.mv_b[s].array);
        const auto* mv = rig.fake.array(l.mv_a[0].array);
        ASSERT_NE(mv, nullptr);
        EXPECT_EQ(uint32_t(mv->width), l.blocks_across() * l.mvs_per_block());
    }
    // The whole picture ends at the bottom: the coarsest layer takes the coarse row's aligned height.
    EXPECT_EQ(f.layers[0].geometry().aligned_height, uint32_t(rig.s.rows[0].luma.padded_height));
    EXPECT_NE(f.ready_event, nullptr);
    for (int s = 0; s < 4; ++s) EXPECT_NE(f.motion_done[s][0], nullptr);
    EXPECT_NE(f.mipmap_exec, nullptr);
    EXPECT_EQ(rig.fake.pushes(), rig.fake.pops());
    f.release();
    EXPECT_TRUE(rig.log.take().empty());
}

TEST(GpuFrame, LayersFlagsVectorsAndGeometryByLayerCount) {
    // One layer is the refused case; two to six are the depths for which frames are built here.
    for (int32_t layers = 1; layers <= 6; ++layers) {
        check_layers<uint8_t>(layers);
        check_layers<uint16_t>(layers);
    }
}

TEST(GpuFrame, StripesTakeTheirRowsAndTheBottomOneThePictureCoarseHeight) {
    // Two GPUs: rows 0..63 and 64..119 of a 120-row picture; three layers, so the coarse rows are 0..15 and 16..29.
    struct case_t {
        // The stripe is given in rows of the coded picture, the remaining fields in rows or blocks
        // of the coarsest layer. The second stripe starts at coarse row 64 / 4 = 16 and has 56 / 4
        // = 14 rows. Its aligned height reaches to the padded end of the picture, 32 - 16 = 16.
        uint32_t first, rows;
        uint32_t coarse_height, coarse_aligned;
        int64_t block_offset;
    } const cases[] = {{0, 64, 16, 16, 0}, {64, 56, 14, 32 - 16, 2}};
    for (const case_t& c : cases) {
        gpu_rig_t<uint8_t> rig(100, 120, 3, 75, 32, [](inque_settings_t& s) {
            s.gpu_count = 2;
            set_stripe(s, 0, 0, 64);
        });
        // The analyser is created with the first stripe and the settings are changed afterwards,
        // so the frame has to read its stripe when it is created.
        set_stripe(rig.s, 0, c.first, c.rows);
        cuda_frame_c<uint8_t> f{CExtAllocator{}};
        ASSERT_EQ(f.create(rig.a.get(), nullptr), 0);
        const auto g0 = f.layers[0].geometry();
        EXPECT_EQ(g0.height, c.coarse_height);
        EXPECT_EQ(g0.aligned_height, c.coarse_aligned);
        EXPECT_EQ(f.layers[2].geometry().height, c.rows);
        // A row of 100 samples is padded to 112, which makes 7 blocks. The stripe from row 64
        // therefore starts at block 4 * 7 = 28.
        EXPECT_EQ(f.layers[2].stripe_block_offset, int64_t((c.first + 15) / 16) * 7);
        EXPECT_EQ(f.layers[2].stripe_byte_offset, int64_t(c.first) * rig.s.rows[2].luma.stride);
        // The coarse row of 25 samples is padded to 32, or 2 blocks, and coarse row 16 is block
        // row 1, which gives the offset of 2.
        EXPECT_EQ(f.layers[0].stripe_block_offset, c.block_offset);
        f.release();
    }
}

TEST(GpuFrame, FinishWithNothingPendingDoesNothing) {
    gpu_rig_t<uint8_t> rig(64, 64, 2);
    auto f = rig.frame();
    auto ref = rig.frame();
    // The reference is set so that the test can see whether finish leaves it alone while pending
    // is 0.
    f->refs[0][0] = ref.get();
    rig.fake.clear_log();
    const int64_t calls = rig.fake.counted_calls();
    EXPECT_EQ(f->finish(), 0);
    EXPECT_EQ(rig.fake.counted_calls(), calls);
    EXPECT_EQ(f->refs[0][0], ref.get());

    // With a job queued and the work done, the per-picture graphs and reference links go.
    gpu_launch_job_t job;
    // The graph is only built, never launched, so nothing writes to the results vector, which is
    // gone by the end of this statement.
    ASSERT_EQ(f->launch_inter(&job, std::vector<uint8_t>(64 * 64 * 64).data(), false, false, 0), 0);
    // Queueing and running the job are imitated by hand: pending says there is work to wait for,
    // and the callback completes the group that finish waits on. Without the callback finish would
    // have nothing to end its wait.
    f->pending = 1;
    inque::cuda::gpu_done_host_callback(&f->done);
    EXPECT_EQ(f->finish(), 0);
    EXPECT_EQ(f->refs[0][0], nullptr);
    EXPECT_EQ(f->inter_exec, nullptr);
    EXPECT_EQ(f->inter_graph, nullptr);
    EXPECT_EQ(f->pending.load(), 0);
}

TEST(GpuFrame, InterWaitsOnTheDecisionEventExactlyWhenBothSlotsNameTheReference) {
    gpu_rig_t<uint8_t> rig(64, 64, 3);
    auto f = rig.frame();
    auto r0 = rig.frame(), r1 = rig.frame(), other = rig.frame();
    std::vector<uint8_t> results(64 * 16);
    // Slots 0 and 1 hold the references of the two lists, slots 2 and 3 those of the decision's
    // searches. Each case sets what the decision searched and whether the job uses two lists and
    // follows an intra job.
    struct case_t {
        cuda_frame_c<uint8_t>* decision0;
        cuda_frame_c<uint8_t>* decision1;
        bool bi, intra;
    } const cases[] = {{r0.get(), nullptr, false, false}, {other.get(), nullptr, false, true},
                       {nullptr, nullptr, true, false},   {r0.get(), r1.get(), true, true},
                       {other.get(), r1.get(), true, false}};
    for (const case_t& c : cases) {
        f->refs[0][0] = r0.get();
        f->refs[1][0] = r1.get();
        f->refs[2][0] = c.decision0;
        f->refs[3][0] = c.decision1;
        gpu_launch_job_t job;
        ASSERT_EQ(f->launch_inter(&job, results.data(), c.bi, c.intra, 0), 0);
        // When the decision already searched the same reference, its vectors serve and its event
        // is awaited. With other in slot 2 the job waits for the list's own search,
        // motion_done[0][0]. The second list follows the same rule with slots 3 and 1, but waits
        // for nothing when bi is false.
        EXPECT_EQ(job.wait[0], c.decision0 == r0.get() ? f->motion_done[2][0] : f->motion_done[0][0]);
        EXPECT_EQ(job.wait[1], !c.bi ? nullptr : c.decision1 == r1.get() ? f->motion_done[3][0] : f->motion_done[1][0]);
        // This is the event that the intra job of the same layer records when it isn't intra-only.
        EXPECT_EQ(job.wait[2], c.intra ? f->layers.back().event : nullptr);
        EXPECT_EQ(job.wait[3], nullptr);
        EXPECT_EQ(job.exec, f->inter_exec);
        EXPECT_NE(job.exec, nullptr);
        // The inter job is the last of its picture and reports through its host callbacks, so no
        // event is recorded.
        EXPECT_EQ(job.done, nullptr);
    }
}

TEST(GpuFrame, JobBuildersFillTheirJobs) {
    gpu_rig_t<uint8_t> rig(64, 64, 3);
    auto f = rig.frame();
    auto ref = rig.frame();
    std::vector<uint8_t> seed(4 * 16), results(64 * 16);
    gpu_launch_job_t job;
    f->refs[1][0] = ref.get();
    ASSERT_EQ(f->launch_motion_estimation(seed.data(), &job, 1, 0, 0), 0);
    // A search reads both pictures, so it must wait until the layers of this frame and of the
    // reference are ready.
    EXPECT_EQ(job.wait[0], f->ready_event);
    EXPECT_EQ(job.wait[1], ref->ready_event);
    EXPECT_EQ(job.exec, f->me_exec[1][0]);
    EXPECT_EQ(job.done, f->motion_done[1][0]);
    // The frame keeps the caller's pointer and makes no copy, so the seeds have to stay in place
    // until the search has read them.
    EXPECT_EQ(f->seed_vectors[1][0], seed.data());
    // This variant gets its reference as an argument, where launch_motion_estimation takes it from
    // refs.
    ASSERT_EQ(f->launch_gop_motion_estimation(seed.data(), &job, 2, ref.get(), 1), 0);
    EXPECT_EQ(job.exec, f->me_exec[2][0]);
    EXPECT_EQ(job.done, f->motion_done[2][0]);
    for (bool only : {true, false}) {
        ASSERT_EQ(f->layers.back().launch_intra(&job, results.data(), only), 0);
        EXPECT_EQ(job.wait[0], f->ready_event);
        EXPECT_EQ(job.exec, f->layers.back().intra_exec);
        // Without the intra-only flag an inter job follows and needs the event. With it nothing
        // else of the picture waits for this job.
        EXPECT_EQ(job.done, only ? nullptr : f->layers.back().event);
        // The intra-only graph is the picture's last: a failed launch completes the picture without it.
        EXPECT_EQ(job.failed != nullptr, only);
    }
    f->refs[0][0] = ref.get();
    ASSERT_EQ(f->launch_inter(&job, results.data(), false, false, 0), 0);
    ASSERT_NE(job.failed, nullptr);
    int calls = 0;
    // Replaces the layer's callback with one that counts, to see the failure function do what the
    // graph's host nodes would have done.
    f->layers.back().host_callback = [](void* arg) { ++*static_cast<int*>(arg); };
    f->layers.back().host_callback_arg = &calls;
    // A failed launch must both call the layer's callback once and complete the frame's group, or
    // whoever waits for the picture would wait for good.
    job.failed(job.failed_arg);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(f->done.dependency.completed());
    // Without a reference there is nothing to build, and the job stays empty.
    f->refs[0][0] = nullptr;
    // The job still holds the executable of the previous call. The builder must clear it on
    // failure, so that an old graph can't be launched again by mistake.
    EXPECT_NE(f->launch_motion_estimation(seed.data(), &job, 0, 0, 0), 0);
    EXPECT_EQ(job.exec, nullptr);
    EXPECT_NE(f->launch_inter(&job, results.data(), false, false, 0), 0);
    EXPECT_EQ(job.exec, nullptr);
}

TEST(GpuFrame, CompletionCallbackSignalsOnlyWhenTheCountReachesZero) {
    korvane::FiberDependencyGroup d;
    // Two of the three callbacks only lower the count; the third brings it to zero and signals.
    d.count = 3;
    inque::cuda::gpu_done_host_callback(&d);
    inque::cuda::gpu_done_host_callback(&d);
    EXPECT_FALSE(d.dependency.completed());
    inque::cuda::gpu_done_host_callback(&d);
    EXPECT_TRUE(d.dependency.completed());
}

// The last call of a teardown is its context pop; one that fails is reported, not lost in a destructor.
TEST(GpuFrame, FinishAndReleaseReportAFailedContextPop) {
    for (const bool finishing : {true, false}) {
        SCOPED_TRACE(finishing ? "finish" : "release");
        // Lives outside the inner loop because the first pass measures how many driver calls the
        // teardown makes and the second uses that number to fail the last one.
        int64_t calls = 0;
        for (const bool failing : {false, true}) {
            gpu_rig_t<uint8_t> rig(64, 64, 2);
            auto f = rig.frame();
            auto ref = rig.frame();
            gpu_launch_job_t job;
            f->refs[0][0] = ref.get();
            ASSERT_EQ(f->launch_inter(&job, std::vector<uint8_t>(64 * 64 * 64).data(), false, false, 0), 0);
            f->pending = 1;
            inque::cuda::gpu_done_host_callback(&f->done);
            const int64_t before = rig.fake.counted_calls();
            // Indexes are zero-based: a teardown of 5 calls starting at index 40 ends with call
            // 44, which is its context pop.
            if (failing) rig.fake.fail_at = before + calls - 1;
            // Finish still returns 0, since the picture's work is done by then and the failed pop
            // only goes to the log.
            if (finishing) EXPECT_EQ(f->finish(), 0);
            else f->release();
            calls = rig.fake.counted_calls() - before;
            const auto lines = rig.log.take();
            if (!failing) {
                EXPECT_TRUE(lines.empty());
                continue;
            }
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(finishing ? "cuda_frame_c::finish" : "cuda_frame_c::release"), std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find("CUDA_ERROR_OUT_OF_MEMORY"), std::string::npos) << lines[0];
        }
    }
}

// Measures the driver calls of one frame creation, then fails each of them in turn on a new rig
// and checks for one report and a complete clean-up.
template <typename T>
void check_create_failures() {
    const char* prefix = sizeof(T) == 1 ? "__lib_inque__" : "__lib_inque_wide__";
    int64_t first = 0, total = 0;
    {
        gpu_rig_t<T> rig(80, 48, 3);
        // The rig has already created its analyser, and those calls come first. The failing index
        // must start after them, at first + i.
        first = rig.fake.counted_calls();
        auto f = rig.frame();
        total = rig.fake.counted_calls() - first;
        f->release();
    }
    for (int64_t i = 0; i < total; ++i) {
        SCOPED_TRACE(testing::Message() << "failing call " << i << " of " << total << ", sample bytes " << sizeof(T));
        gpu_rig_t<T> rig(80, 48, 3);
        rig.fake.fail_at = first + i;
        {
            // No release is called here, so the destructor alone has to free what a partial create
            // left behind, and it does so before the analyser goes.
            cuda_frame_c<T> f{CExtAllocator{}};
            EXPECT_EQ(f.create(rig.a.get(), nullptr), -1);
            const auto lines = rig.log.take();
            ASSERT_EQ(lines.size(), 1u);
            // The report may name any of three methods, because creation also runs through the
            // layers and the mipmap graph, and the one whose call failed reports it.
            EXPECT_TRUE(is_report(lines[0], "lib_inque/cuda/cuda_frame", prefix,
                                  {"cuda_frame_c::create", "cuda_picture_layer_c::create",
                                   "cuda_frame_c::create_graph_mipmap"},
                                  "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"))
                << lines[0];
        }
        // The analyser must be gone before the counts are read, otherwise its own objects would
        // still be counted as live.
        rig.a->release();
        rig.a.reset();
        EXPECT_EQ(rig.fake.pushes(), rig.fake.pops());
        EXPECT_EQ(rig.fake.live_objects(), 0u);
        EXPECT_EQ(rig.fake.bad_handles(), 0);
    }
}

TEST(GpuFrame, FailureAtEveryCreateCallIsReportedOnceAndReleaseLeavesNothing) {
    check_create_failures<uint8_t>();
    check_create_failures<uint16_t>();
}

}  // namespace
