/*
 * Checks how input queues are created, sized, given frames and refused, reaching past the
 * src_queue_i interface into the concrete queue of each build. Queues from the factory go through
 * init() before their pools, semaphores and tasks are examined. The picture layout tests construct
 * a queue directly and assign its settings, because picture creation reads them from there. Frame
 * and task tests push nothing: they take a frame straight from the pool and do by hand the
 * semaphore and posted_mask steps their checks depend on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <memory>
#include <typeinfo>

#include "inque_test_util.h"
#include "lib_inque/queue_core.h"

using namespace inque;
using namespace inque::core;

namespace {

using inque_test::plane;

// One coded 4:2:0 layer of w x h with `analysis` downscaled rows above it, as the encoder fills them.
inque_settings_t make_settings(int32_t w, int32_t h, int32_t analysis, bool wide) {
    return inque_test::layer_settings(w, h, analysis, wide, 8);
}

// Pairs create_input_queue() with kr_delete() instead of plain delete. unique_ptr skips its
// deleter for a null pointer, so a failed creation never gets here.
struct queue_deleter {
    void operator()(src_queue_i* q) const { kr_delete(q); }
};
using queue_ptr = std::unique_ptr<src_queue_i, queue_deleter>;

queue_ptr make_queue(int32_t depth) { return queue_ptr(create_input_queue(CExtAllocator(), depth, nullptr)); }

// Acts as an allocator that is out of memory on every request, whatever the size or alignment.
void* null_malloc(void*, uint64_t, int32_t) { return nullptr; }
void plain_free(void*, void* p) { std::free(p); }

}  // namespace

// Pins byte offsets, so inserting, resizing or reordering a field fails here even if the code
// still compiles. The gaps fix sizes too: analysis to ref_entries spans 2136 - 1368 = 768 bytes,
// and ref_entries to the end 2312 - 2136 = 176.
TEST(InputQueueRecords, LayoutsMatchTheSharedRecords) {
    EXPECT_EQ(sizeof(frame_info_t), 2312u);
    EXPECT_EQ(offsetof(frame_info_t, push_times), 24u);
    EXPECT_EQ(offsetof(frame_info_t, l0_first_seq), 200u);
    EXPECT_EQ(offsetof(frame_info_t, analysis), 1368u);
    EXPECT_EQ(offsetof(frame_info_t, ref_entries), 2136u);
}

TEST(InputQueueFactory, BitDepthSelectsBuildAndNullMemoryGivesNoQueue) {
    auto q8 = make_queue(8);
    auto q10 = make_queue(10);
    ASSERT_TRUE(q8 && q10);
    EXPECT_NE(dynamic_cast<__lib_inque__::src_queue_c*>(q8.get()), nullptr);
    EXPECT_NE(dynamic_cast<__lib_inque_wide__::src_queue_c*>(q10.get()), nullptr);
    // The two builds are distinct types behind one interface. The static_casts to a concrete queue
    // in this test program rely on that choice: depth 8 goes with __lib_inque__, depth 10 with
    // __lib_inque_wide__.
    EXPECT_EQ(dynamic_cast<__lib_inque__::src_queue_c*>(q10.get()), nullptr);

    CExtAllocator none(null_malloc, plain_free, -1, nullptr);
    EXPECT_EQ(create_input_queue(none, 8, nullptr), nullptr);

    // Null settings are rejected with -1 and also leave the queue marked as closing, whereas a
    // successful init() leaves that flag at 0.
    EXPECT_EQ(q8->init(nullptr, nullptr), -1);
    EXPECT_EQ(static_cast<__lib_inque__::src_queue_c*>(q8.get())->closing, 1u);
}

TEST(InputQueueInit, RingSizesAndSemaphores) {
    struct row_t {
        int32_t b, min_src, max_src, max_dec, npp, vscd, filter, tf_range, low_delay;
        // In each row ring equals depth + b: 2 + 0 = 2, 29 + 7 = 36, 15 + 3 = 18, 12 + 1 = 13.
        // There are fewer picture sets than frames, which works because a frame can hand its set
        // back before the frame itself is recycled.
        int32_t depth, ring, sets;
    } cases[] = {
        {0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 2, 1},
        {7, 2, 4, 4, 2, 1, 3, 2, 0, 29, 36, 25},
        {3, 2, 4, 4, 2, 0, 3, 2, 1, 15, 18, 12},  // low delay: look-ahead = tf_range
        {1, 2, 4, 4, 2, 0, 3, 0, 0, 12, 13, 10},  // caller's zero range sizes the ring before its default
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.depth);
        inque_settings_t s = make_settings(64, 64, 0, false);
        s.max_num_b_pics = c.b;
        s.min_src_pic_buffering = c.min_src;
        s.max_src_pic_buffering = c.max_src;
        s.max_dec_pic_buffering = c.max_dec;
        s.num_parallel_pics = c.npp;
        s.vscd_mode = c.vscd;
        s.input_filtering = c.filter;
        s.tf_range = c.tf_range;
        s.filter_low_delay_mode = c.low_delay;
        // Computed from the caller's settings, still without the defaults init() fills in, so the
        // expected sizes belong to the raw values.
        ring_sizes_t r = ring_sizes(s);
        EXPECT_EQ(r.depth, c.depth);
        EXPECT_EQ(r.ring_size, c.ring);
        EXPECT_EQ(r.picture_sets, c.sets);

        auto q = make_queue(8);
        ASSERT_EQ(q->init(&s, nullptr), 0);
        auto* impl = static_cast<__lib_inque__::src_queue_c*>(q.get());
        EXPECT_EQ(impl->closing, 0u);
        EXPECT_EQ(impl->pools.frames.created, c.depth);
        EXPECT_EQ(impl->pools.sets.created, c.sets);
        // init() replaces a zero tf_range by 2 in the queue's own settings, while the pools
        // checked above were still sized from the zero.
        EXPECT_EQ(impl->settings.tf_range, c.tf_range ? c.tf_range : 2);
        uint32_t depth = 0;
        EXPECT_EQ(q->get_status(&depth), 0u);
        EXPECT_EQ(depth, uint32_t(c.depth));
        EXPECT_EQ(q->get_status(nullptr), 0u);
        // Free slots start full, analysed frames empty.
        int taken = 0;
        while (korvane::semaphore_wait(&impl->free_slots, 0) == 0) ++taken;
        // The zero-timeout waits took units until none was left, so the count equals the
        // semaphore's starting value. The units are not put back; nothing after this point in the
        // iteration takes a frame.
        EXPECT_EQ(taken, c.depth);
        EXPECT_EQ(impl->analysed_units.load(), 0);
        frame_info_t* info = nullptr;
        EXPECT_EQ(q->peek_frame(0, &info), -1);
        EXPECT_EQ(info, nullptr);
        q->close();
    }
}

template <typename T>
struct picture_case {
    // Creates the analysis picture (row 0) and the coded picture (row 1) of one layer and checks
    // where their blocks lie. An ASSERT that fails here returns from run() only, so the calling
    // test goes on to its next size.
    static void run(int32_t w, int32_t h, int32_t filtering, int32_t gpu, uint64_t align) {
        inque_settings_t s = make_settings(w, h, 1, sizeof(T) == 2);
        s.input_filtering = filtering;
        s.gpu_analysis = gpu;
        src_queue_c<T> q(CExtAllocator(), nullptr);
        q.settings = s;
        // init() is not called on this queue, so the default it would give tf_range is set by
        // hand.
        q.settings.tf_range = 2;
        src_picture_c<T> pic(q.allocator());
        ASSERT_EQ(pic.create(&q, nullptr, 0), 0);  // the analysis row
        const plane_geometry_t& g = s.rows[0].luma;
        if (w == 1920) {
            EXPECT_EQ(g.stride, 1024);
            // plane_size is in bytes, hence the division: 589824 samples are 576 lines of 1024.
            // The 16-bit case therefore holds 1179648 bytes for the same sample count.
            EXPECT_EQ(uint64_t(g.plane_size) / sizeof(T), 589824u);
        }
        ASSERT_NE(pic.analysis_plane, nullptr);
        // The plane pointer addresses the first sample inside the margins. Going back margin lines
        // and margin samples, margin * (stride + 1) in all, gives the start of the allocation
        // block, which is what must be aligned.
        const uint8_t* origin = pic.analysis_plane - g.margin * (g.stride + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(origin) % 64, 0u);
        EXPECT_GE(origin, pic.buffer);
        // The analysis plane has one byte per sample in both builds, so the byte size of a T plane
        // is divided by sizeof(T) to get its extent.
        EXPECT_LE(origin + g.plane_size / sizeof(T), pic.buffer + pic.buffer_size);
        if (sizeof(T) == 2) {
            EXPECT_EQ(pic.planes[0], nullptr);
        }

        src_picture_c<T> coded(q.allocator());
        ASSERT_EQ(coded.create(&q, nullptr, 1), 0);
        for (int c = 0; c < 3; ++c) {
            ASSERT_NE(coded.planes[c], nullptr);
            const plane_geometry_t& cg = c ? s.rows[1].chroma : s.rows[1].luma;
            const uint8_t* start =
                reinterpret_cast<const uint8_t*>(coded.planes[c] - ptrdiff_t(cg.margin) * (cg.stride + 1));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % align, 0u) << c;
            EXPECT_GE(start, coded.buffer);
            EXPECT_LE(start + cg.plane_size, coded.buffer + coded.buffer_size);
            // Without input filtering the input planes are the coded planes themselves. With
            // filtering they must be separate memory, so the source survives when the filtered
            // result is written.
            EXPECT_EQ(coded.input_planes[c] == coded.planes[c], filtering == 0) << c;
        }
        // An 8-bit coded picture has an analysis plane, a 16-bit one has none. This is the reverse
        // of the wide analysis row, which has an analysis plane but no planes[0].
        EXPECT_EQ(sizeof(T) == 2, coded.analysis_plane == nullptr);
        ASSERT_NE(coded.block_records, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(coded.block_records) % align, 0u);
        const int32_t blocks = coded.block_grid[4];
        // Blocks are 16x16 with partial ones rounded up: 200x72 gives 13 * 5 = 65, and 1920x1080
        // gives 120 * 68 = 8160. Each block has a 64-byte record, so 65 blocks take 4160 bytes.
        EXPECT_EQ(blocks, ((w + 15) / 16) * ((h + 15) / 16));
        EXPECT_LE(coded.block_records + blocks * 64, coded.buffer + coded.buffer_size);
        for (int32_t i = 0; i < blocks * 64; ++i) ASSERT_EQ(coded.block_records[i], 0);
        // All blocks are disjoint: writing every plane fully must not touch the block records.
        for (int c = 0; c < 3; ++c) {
            const plane_geometry_t& cg = c ? s.rows[1].chroma : s.rows[1].luma;
            std::memset(coded.planes[c] - ptrdiff_t(cg.margin) * (cg.stride + 1), 0x5A, size_t(cg.plane_size));
        }
        for (int32_t i = 0; i < blocks * 64; ++i) ASSERT_EQ(coded.block_records[i], 0);
    }
};

TEST(InputQueuePictures, LayoutInOneAlignedBuffer) {
    picture_case<uint16_t>::run(1920, 1080, 0, 0, 64);
    picture_case<uint8_t>::run(1920, 1080, 0, 0, 64);
    picture_case<uint8_t>::run(200, 72, 1, 0, 64);
    picture_case<uint16_t>::run(200, 72, 2, 0, 64);
}

TEST(InputQueuePictures, GpuAlignmentIs256) {
    inque_settings_t s = make_settings(200, 72, 0, false);
    s.gpu_analysis = 1;
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    q.settings = s;
    src_picture_c<uint8_t> pic(q.allocator());
    // Page-locking fails without a driver; the layout itself is already placed.
    pic.create(&q, nullptr, 0);
    ASSERT_NE(pic.buffer, nullptr);
    // With no analysis rows, row 0 is the coded row, so this one picture has both planes and block
    // records to check.
    const plane_geometry_t& g = s.rows[0].luma;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.planes[0] - g.margin * (g.stride + 1)) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.block_records) % 256, 0u);
}

namespace {

struct initialised_queue {
    queue_ptr q;
    __lib_inque__::src_queue_c* impl;
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a constructor; a failed init()
    // is recorded and the test carries on. impl is a borrowed view of the queue that q owns.
    explicit initialised_queue(const inque_settings_t& s) : q(make_queue(8)) {
        impl = static_cast<__lib_inque__::src_queue_c*>(q.get());
        EXPECT_EQ(q->init(&s, nullptr), 0);
    }
    // Counts the free units by taking them all and then giving them back. The result holds only
    // while no other thread waits on or releases the semaphore.
    int free_units() {
        int n = 0;
        while (korvane::semaphore_wait(&impl->free_slots, 0) == 0) ++n;
        for (int i = 0; i < n; ++i) korvane::semaphore_release(&impl->free_slots, nullptr);
        return n;
    }
};

}  // namespace

TEST(InputQueueFrames, HoldsOnPicturesAndOnTheFrameAreSeparate) {
    inque_settings_t s = make_settings(64, 48, 1, false);
    initialised_queue iq(s);
    auto& pools = iq.impl->pools;
    const int sets_before = pools.sets.in_use;

    for (auto* u : {&pools}) (void)u;
    ASSERT_EQ(korvane::semaphore_wait(&iq.impl->free_slots, 0), 0);  // the push's unit
    src_frame_c<uint8_t>* f = pools.take();
    ASSERT_NE(f, nullptr);
    // take() must hand out the record with every byte 0xFF, so signed integer fields read as -1
    // until something fills them.
    for (int i = 0; i < int(sizeof(frame_info_t)); ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(f->info())[i], 0xFF);
    ASSERT_NE(f->picture_set, nullptr);
    EXPECT_EQ(f->pictures[0], f->picture_set->pictures[0]);
    EXPECT_EQ(f->pictures[0]->frame, f);
    EXPECT_EQ(f->refs.load(), 1);
    EXPECT_EQ(pools.sets.in_use, sets_before + 1);

    // The analysis drops its hold on the pictures first: the set goes back, the frame item stays taken.
    kr_user_data_t ud{};
    // The record lives on the stack and counts one use held by the frame. That count must survive
    // unref() and drop to 0 only in release().
    ud.use_count = 1;
    f->user_data_1.records.push_back(&ud);
    f->unref();
    EXPECT_EQ(f->picture_set, nullptr);
    EXPECT_EQ(f->pictures[0], nullptr);
    EXPECT_NE(f->pictures[1], nullptr);  // the coded row stays with the frame
    EXPECT_EQ(pools.sets.in_use, sets_before);
    // A pool item's state is 1 while taken and -1 once it is back in the pool.
    EXPECT_EQ(f->pool_item->state.load(), 1);
    EXPECT_EQ(ud.use_count, 1u);

    // Measured after the test took its own unit, so the single unit given back by release() shows
    // up as units + 1.
    const int units = iq.free_units();
    f->release();  // the encoder's release recycles the frame
    EXPECT_EQ(f->pool_item->state.load(), -1);
    EXPECT_EQ(ud.use_count, 0u);
    EXPECT_TRUE(f->user_data_1.records.empty());
    EXPECT_EQ(iq.free_units(), units + 1);

    // A reference hold keeps both the frame item and the set until it is dropped.
    ASSERT_EQ(korvane::semaphore_wait(&iq.impl->free_slots, 0), 0);
    src_frame_c<uint8_t>* g = pools.take();
    g->add_ref();
    g->release();
    // With the extra hold, neither release() nor unref() is enough to recycle anything; the later
    // drop_ref(), as the last one, returns both the set and the item.
    EXPECT_EQ(g->pool_item->state.load(), 1);
    EXPECT_NE(g->picture_set, nullptr);
    g->unref();
    EXPECT_NE(g->picture_set, nullptr);
    g->drop_ref();
    EXPECT_EQ(g->picture_set, nullptr);
    EXPECT_EQ(g->pool_item->state.load(), -1);
    EXPECT_EQ(pools.sets.in_use, sets_before);
}

// Layers sharing one input at two sizes: each layer's constant map covers its own grid, so the smaller layer's
// map is not written past its end.
TEST(InputQueueFrames, QpMapOfEachLayerFitsItsOwnSize) {
    inque_settings_t s = make_settings(128, 64, 0, false);
    s.rows[1] = make_settings(256, 128, 0, false).rows[0];
    s.row_count = 2;
    s.multi_layer = 1;
    initialised_queue iq(s);
    src_frame_c<uint8_t>* f = iq.impl->pools.take();
    const struct {
        int32_t layer, entries;
    } layers[] = {{0, 2 * 1}, {1, 4 * 2}};
    for (const auto& l : layers) {
        uint8_t map[16];
        std::memset(map, 0xEE, sizeof(map));
        EXPECT_EQ(f->get_qp_map(l.layer, 33, 0, 0, 51, map), 0);
        for (int i = 0; i < l.entries; ++i) EXPECT_EQ(map[i], 33) << l.layer;
        EXPECT_EQ(map[l.entries], 0xEE) << "layer " << l.layer << " wrote past its map";
    }
}

TEST(InputQueueFrames, QpMapAndPictureAccessPerBuild) {
    inque_settings_t s = make_settings(200, 72, 1, false);
    initialised_queue iq(s);
    src_frame_c<uint8_t>* f = iq.impl->pools.take();
    uint8_t map[64];
    std::memset(map, 0xEE, sizeof(map));
    EXPECT_EQ(f->get_qp_map(-3, 70, 0, 10, 40, map), 0);  // any layer, unclamped
    // Rounds partial blocks up: 263 / 64 = 4 columns and 135 / 64 = 2 rows, so 8 entries are
    // written and map[8] is the guard.
    const int n = ((200 + 63) / 64) * ((72 + 63) / 64);
    for (int i = 0; i < n; ++i) EXPECT_EQ(map[i], 70);
    EXPECT_EQ(map[n], 0xEE);

    src_picture_s<uint8_t>* p8 = nullptr;
    // Starts as a non-null dummy so that the null check proves picture16() wrote its output on an
    // 8-bit frame, instead of leaving it untouched.
    src_picture_s<uint16_t>* p16 = reinterpret_cast<src_picture_s<uint16_t>*>(1);
    f->picture8(0, &p8);
    f->picture16(0, &p16);
    // Layer 0 maps to pictures[1] because one analysis row precedes the coded row; the wide queue
    // below has no such row and gets pictures[0].
    EXPECT_EQ(p8, f->pictures[1]);
    EXPECT_EQ(p16, nullptr);
    f->picture8(0, nullptr);

    inque_settings_t w = make_settings(200, 72, 0, true);
    auto q = make_queue(10);
    ASSERT_EQ(q->init(&w, nullptr), 0);
    auto* wide = static_cast<__lib_inque_wide__::src_queue_c*>(q.get());
    auto* wf = wide->pools.take();
    p8 = reinterpret_cast<src_picture_s<uint8_t>*>(1);
    wf->picture8(0, &p8);
    wf->picture16(0, &p16);
    EXPECT_EQ(p8, nullptr);
    EXPECT_EQ(p16, wf->pictures[0]);
}

TEST(InputQueueTasks, ResetJoinsPostedGroupsAndRowsWaitOnlyWithAnalysisRows) {
    inque_settings_t s = make_settings(64, 64, 0, false);
    initialised_queue iq(s);
    src_frame_c<uint8_t>* f = iq.impl->pools.take();
    src_picture_c<uint8_t>* p = f->pictures[0];
    std::atomic<int> runs{0};
    std::atomic<bool> on_fiber{false};
    p->inter_task.body = [&] {
        on_fiber = korvane::FiberTask::current() != nullptr;
        // Keeps the body running long enough for reset_tasks() to arrive first; a reset that did
        // not wait would find runs still 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ++runs;
    };
    p->inter_task.post();
    // The task was posted directly, so the test also sets the bit that marks its group as posted
    // for reset_tasks().
    p->posted_mask |= 0x200;
    // The reset waits for the posted group before it reopens the task.
    p->reset_tasks();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(on_fiber.load());
    EXPECT_FALSE(p->inter_task.complete());
    EXPECT_EQ(p->posted_mask, 0u);

    // Without analysis rows the wait for the downscale bands returns at once, even while a band still runs.
    ASSERT_FALSE(p->downscale_tasks.empty());
    std::atomic<bool> release{false};
    auto blocking = [&] {
        // The loop is bounded to about two seconds, so a wait_rows() that wrongly blocks makes the
        // test fail instead of hanging.
        for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    p->downscale_tasks[0]->body = blocking;
    p->downscale_tasks[0]->post();
    p->posted_mask |= 0x1;
    p->wait_rows();
    EXPECT_FALSE(p->downscale_tasks[0]->complete());
    // Must come before the reset, which joins the band and would otherwise sit out the whole loop.
    release = true;
    p->reset_tasks();
    // With an analysis row above the coded row it does wait.
    inque_settings_t a = make_settings(64, 64, 1, false);
    initialised_queue aq(a);
    src_picture_c<uint8_t>* top = aq.impl->pools.take()->pictures[0];
    ASSERT_FALSE(top->downscale_tasks.empty());
    std::atomic<int> bands{0};
    top->downscale_tasks[0]->body = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++bands;
    };
    top->downscale_tasks[0]->post();
    // No posted_mask bit is set for this band, yet the wait must still cover it: wait_rows() goes
    // by the tasks, not by the mask.
    top->wait_rows();
    EXPECT_EQ(bands.load(), 1);

    // Two coded layers with fewer than two parallel pictures run the pre-analysis on the pushing thread.
    inque_settings_t m = make_settings(64, 64, 0, false);
    m.multi_layer = 1;
    m.layer_parallel_pics = 1;
    initialised_queue ml(m);
    EXPECT_EQ(ml.impl->pools.take()->use_fiber, 0u);
    EXPECT_EQ(f->use_fiber, 1u);
}

// A task bound to no fiber runs its body inside post(), on the caller's thread, so a plain int is
// enough for the counter. It stays complete until reset() reopens it.
TEST(InputQueueTasks, UnboundTaskRunsWhereItIsPosted) {
    queue_task_c t;
    int runs = 0;
    t.body = [&] { ++runs; };
    t.join();  // never posted: returns at once
    t.post();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(t.complete());
    t.reset();
    EXPECT_FALSE(t.complete());
}

TEST(InputQueueInit, GpuContextWithoutDriverFails) {
    inque_settings_t s = make_settings(64, 64, 0, false);
    s.gpu_context_only = 1;
    auto q = make_queue(8);
    EXPECT_EQ(q->init(&s, nullptr), -1);
}

// A queue asked for GPU analysis, which this build lacks, says so instead of failing silently.
TEST(InputQueueInit, GpuAnalysisIsRefusedWithItsReason) {
    // Without GPUs to work on, and with a GPU whose driver is missing.
    struct case_t {
        // A count of 0 is refused by the range check itself; a count of 1 passes it and fails
        // later, when the CUDA analysis is created.
        int32_t gpus;
        const char* error;
    } const cases[] = {
        {0, "Error Q0002: GPU analysis takes 1 to 8 GPUs: gpu_count == 0.\n"},
        {1, "lib_inque/cuda/cuda_analysis (0) : __lib_inque__::cuda_analysis_c::create call failed with error code : "
            "CUDA_ERROR_NO_DEVICE. With text : no CUDA-capable device is detected\n\n"}};
    for (const case_t& c : cases) {
        inque_settings_t s = make_settings(64, 64, 1, false);
        s.gpu_analysis = 1;
        s.gpu_count = c.gpus;
        int context = 0;
        s.gpu_devices[0].context = &context;
        // error and cb are declared before q and thus destroyed after it, so the callback target
        // outlives the queue.
        std::string error;
        kr_callbacks_t cb{};
        cb.context = &error;
        cb.error_printf = &inque_test::append_message;
        queue_ptr q(create_input_queue(CExtAllocator(), 8, &cb));
        EXPECT_EQ(q->init(&s, nullptr), -1);
        // The report's line number is the call site's; the report ends its own line.
        const size_t open = error.find(" ("), close = error.find(") : ");
        // Only reports starting with a source path are rewritten; the Q0002 message is compared as
        // it stands. For " (57) : " close is open + 4, so the 2 digits after the parenthesis
        // become "0".
        if (open != std::string::npos && close != std::string::npos && error.compare(0, 10, "lib_inque/") == 0)
            error.replace(open + 2, close - open - 2, "0");
        EXPECT_EQ(error, c.error);
    }
}
