// The input queue with its GPU words set, on the stand-in driver: the settings it refuses, and whole streams whose
// GPU-analysed pictures come out with the intra figures the processor path gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "lib_inque/cuda/gpu_fixture.h"
#include "dsp/intra_pred8x8.h"
#include "lib_inque/queue_core.h"
#include "runtime/cpu_features.h"

namespace {

using namespace gpu_test;
using lib_enc_vvc_common::input_picture_t;

struct queue_deleter {
    void operator()(src_queue_i* q) const { kr_delete(q); }
};
using queue_ptr = std::unique_ptr<src_queue_i, queue_deleter>;

// A queue's settings: a coded w x h layer, analysis rows above it, a GOP of b pictures, GPU words off.
inque_settings_t queue_settings(int32_t w, int32_t h, int32_t layers, bool wide, int32_t b) {
    inque_settings_t s = gpu_settings(w, h, layers, wide, nullptr, 16);
    s.gpu_analysis = 0;
    s.gpu_count = 0;
    s.rows[layers - 1].chroma = luma_plane(w / 2, h / 2, 8, wide ? 2 : 1);
    s.rows[layers - 1].layer_value = 1;
    s.rows[layers - 1].ctu_size = 64;
    s.temporal_sub_layers = 1;
    s.max_num_b_pics = b;
    s.pyramid_b_pics = b > 1;
    s.max_intra_period = 16;
    s.min_intra_period = 1;
    s.irap_period = 1;
    s.min_src_pic_buffering = b + 1;
    s.max_src_pic_buffering = b + 3;
    s.max_dec_pic_buffering = 4;
    s.num_parallel_pics = 1;
    s.max_num_ref_pics_p = 1;
    s.max_num_ref_pics_b_l0 = 1;
    s.max_num_ref_pics_b_l1 = 1;
    s.metadata_size = 72;
    s.intra_analysis_value = 4;
    s.inq_bi_pred = 1;
    // The encoder's 8x8 predictors, as it hands them to its queues: the processor path then chooses its intra modes.
    cpu_features_t cpu{};
    cpu_features_detect(&cpu, 0xffffffffu);
    namespace dsp = lib_enc_vvc_common;
    s.intra_pred_table = wide ? static_cast<const void*>(dsp::select_intra_pred8x8_table_16(cpu, s.bit_depth_luma))
                              : static_cast<const void*>(dsp::select_intra_pred8x8_table_8(cpu, s.bit_depth_luma));
    return s;
}

void gpu_words(inque_settings_t& s, fake_driver_c& fake, int32_t gpus, bool plane) {
    s.gpu_analysis = 1;
    s.gpu_analysis_plane = plane ? 1 : 0;
    s.gpu_count = gpus;
    const int32_t h = s.rows[s.first_coded_row].luma.height;
    for (int32_t g = 0; g < gpus; ++g) {
        s.gpu_devices[g].context = fake.make_context();
        if (gpus > 1) set_stripe(s, g, uint32_t(g * h / gpus), uint32_t((g + 1) * h / gpus - g * h / gpus));
    }
    s.gpu_module_image = inque::cuda::gpu_code_image(inque::cuda::gpu_image_intra).data;
}

TEST(GpuQueue, InitRefusesMoreGpusThanItHoldsAndMoreLayersThanTheTablesServe) {
    struct case_t {
        int32_t gpus, layers, result;
        const char* message;
    } const cases[] = {{9, 3, -1, "GPU analysis takes 1 to 8 GPUs: gpu_count == 9."},
                       {0, 3, -1, "GPU analysis takes 1 to 8 GPUs: gpu_count == 0."},
                       {1, 7, -1, "GPU analysis takes 2 to 6 layers: first_coded_row == 6."},
                       {1, 1, -1, "GPU analysis takes 2 to 6 layers: first_coded_row == 0."},
                       {8, 6, 0, nullptr}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gpus << " GPUs, " << c.layers << " layers");
        fake_driver_c fake;
        error_log_t log;
        // Eight stripes of 64 rows keep two rows each at the coarsest of six layers.
        inque_settings_t s = queue_settings(128, 512, c.layers, false, 0);
        gpu_words(s, fake, std::min(c.gpus, 8), false);
        s.gpu_count = c.gpus;
        queue_ptr q(create_input_queue(CExtAllocator(), 8, &log.cb));
        EXPECT_EQ(q->init(&s, nullptr), c.result);
        const auto lines = log.take();
        if (c.message) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
            EXPECT_EQ(fake.counted_calls(), 0);
        } else {
            EXPECT_TRUE(lines.empty());
            const auto names = fake.call_names();
            EXPECT_EQ(std::count(names.begin(), names.end(), "cuStreamCreate"), 8);
        }
        q->close();
        q.reset();
        EXPECT_EQ(fake.live_objects(), 0u);
        EXPECT_EQ(fake.pushes(), fake.pops());
    }
}

template <typename T>
struct picture_t {
    std::vector<T> data;
    input_picture_t entry{};
    picture_t(int32_t w, int32_t h, int32_t k) : data(size_t(w) * h * 3 / 2) {
        const int32_t maximum = sizeof(T) == 1 ? 255 : 1023;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint32_t v = uint32_t(x + 2 * k) * 2654435761u ^ uint32_t(y - k) * 40503u;
                v ^= v >> 15;
                data[size_t(y) * w + x] = T(((x + 2 * k) * 3 + y * 2 + int32_t(v % 24)) % (maximum + 1));
            }
        for (size_t i = size_t(w) * h; i < data.size(); ++i) data[i] = T((maximum + 1) / 2);
        const char* f = sizeof(T) == 1 ? "YV12" : "W010";
        entry.fourcc = uint32_t(uint8_t(f[0])) | uint32_t(uint8_t(f[1])) << 8 | uint32_t(uint8_t(f[2])) << 16 |
                       uint32_t(uint8_t(f[3])) << 24;
        entry.width = w;
        entry.height = h;
        entry.plane[0] = reinterpret_cast<uint8_t*>(data.data());
    }
};

struct out_t {
    int64_t picture;
    uint32_t type;
    stats_block_t intra;
};

template <typename T>
std::vector<out_t> run(const inque_settings_t& s, int32_t n, error_log_t& log) {
    queue_ptr q(create_input_queue(CExtAllocator(), s.bit_depth_luma, &log.cb));
    EXPECT_EQ(q->init(&s, nullptr), 0);
    const int32_t w = s.rows[s.row_count - 1].luma.width, h = s.rows[s.row_count - 1].luma.height;
    std::vector<out_t> out;
    std::thread consumer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            src_frame_i* f = nullptr;
            const int32_t rc = q->get_next_frame(&f, nullptr);
            if (rc == QUEUE_END_OF_STREAM || rc == QUEUE_CLOSING) return;
            if (rc != 0) continue;
            out.push_back({f->info()->picture_number, f->info()->picture_type, f->info()->stats_b[0]});
            q->release_frame(f);
        }
        ADD_FAILURE() << "the stream did not end";
        q->stop();
    });
    for (int32_t k = 0; k < n; ++k) {
        picture_t<T> p(w, h, k);
        EXPECT_EQ(q->push_picture(&p.entry, nullptr), 0);
    }
    q->flush();
    consumer.join();
    q->close();
    return out;
}

template <typename T>
void check_stream(int32_t gpus, bool plane, int32_t b) {
    SCOPED_TRACE(testing::Message() << gpus << " GPUs" << (plane ? ", coarse layer from the GPU" : "") << ", " << b
                                    << " B pictures, sample bytes " << sizeof(T));
    constexpr int32_t n = 9;
    error_log_t cpu_log, gpu_log;
    const inque_settings_t cpu = queue_settings(96, 64, 3, sizeof(T) == 2, b);
    const std::vector<out_t> want = run<T>(cpu, n, cpu_log);
    std::vector<out_t> got;
    {
        fake_driver_c fake;
        inque_settings_t s = cpu;
        gpu_words(s, fake, gpus, plane);
        got = run<T>(s, n, gpu_log);
        EXPECT_EQ(fake.live_objects(), 0u);
        EXPECT_EQ(fake.pushes(), fake.pops());
        EXPECT_TRUE(fake.run_errors().empty());
        const auto names = fake.call_names();
        EXPECT_GE(std::count(names.begin(), names.end(), "cuGraphLaunch"), 2 * n);
    }
    EXPECT_TRUE(gpu_log.take().empty());
    ASSERT_EQ(got.size(), size_t(n));
    ASSERT_EQ(want.size(), size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(got[size_t(i)].picture, want[size_t(i)].picture);
        EXPECT_EQ(got[size_t(i)].type, want[size_t(i)].type);
        // Pictures with their own intra analysis: the GPU's figures are the processor's, the intra modes chosen
        // with the encoder's predictors included (one GPU sees the whole picture; stripes start their intra
        // neighbours afresh). The 16-bit build's GPU path chooses its modes on the 8-bit image, the processor on
        // the coded samples, so there the figures may part.
        if (gpus == 1 && sizeof(T) == 1 && got[size_t(i)].type < 2) {
            EXPECT_EQ(std::memcmp(&got[size_t(i)].intra, &want[size_t(i)].intra, sizeof(stats_block_t)), 0)
                << "picture " << got[size_t(i)].picture;
        }
    }
}

// A driver call that fails anywhere while pictures flow (upload, download, a graph builder, a launch) is reported
// and leaves no picture waiting for GPU work that will not come.
TEST(GpuQueue, AFailingDriverCallMidStreamIsReportedAndTheStreamStillEnds) {
    int64_t init_calls = 0;
    {
        fake_driver_c fake;
        error_log_t log;
        inque_settings_t s = queue_settings(96, 64, 3, false, 2);
        gpu_words(s, fake, 1, true);
        queue_ptr q(create_input_queue(CExtAllocator(), 8, &log.cb));
        ASSERT_EQ(q->init(&s, nullptr), 0);
        init_calls = fake.counted_calls();
        q->close();
    }
    for (int64_t k : {0, 1, 3, 9, 17, 40, 75, 120, 200, 333}) {
        SCOPED_TRACE(testing::Message() << "failing call " << init_calls + k);
        fake_driver_c fake;
        fake.fail_at = init_calls + k;
        fake.fail_destroys = false;
        error_log_t log;
        inque_settings_t s = queue_settings(96, 64, 3, false, 2);
        gpu_words(s, fake, 1, true);
        const std::vector<out_t> got = run<uint8_t>(s, 7, log);
        EXPECT_EQ(got.size(), 7u);
        EXPECT_EQ(log.take().size(), 1u);
        EXPECT_EQ(fake.live_objects(), 0u);
        EXPECT_EQ(fake.pushes(), fake.pops());
    }
}

// A frame whose coded row has no analysis gets no GPU jobs of its own, yet as a B picture of a pyramid it had the
// picture-type decision's search queued on the GPUs: its release must not wait for a completion no job carries,
// nor drop that search's graph before the launches, held back here, reach it.
TEST(GpuQueue, FramesWithoutGpuJobsOfTheirOwnAreReleased) {
    for (const int32_t b : {0, 3}) {
        SCOPED_TRACE(testing::Message() << b << " B pictures");
        constexpr int32_t n = 9;
        fake_driver_c fake;
        fake.wait_delay_ms = 5;
        error_log_t log;
        inque_settings_t s = queue_settings(96, 64, 3, false, b);
        gpu_words(s, fake, 1, false);
        s.rows[s.first_coded_row].kind = 0;
        auto done = std::async(std::launch::async, [&] { return run<uint8_t>(s, n, log); });
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "the stream with %d B pictures hung\n", b);
            std::_Exit(3);
        }
        const std::vector<out_t> got = done.get();
        ASSERT_EQ(got.size(), size_t(n));
        std::vector<int64_t> numbers;
        for (const out_t& o : got) numbers.push_back(o.picture);
        std::sort(numbers.begin(), numbers.end());
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(numbers[size_t(i)], i);  // every picture once
        for (const std::string& line : log.take()) ADD_FAILURE() << line;
        EXPECT_EQ(fake.live_objects(), 0u);
        EXPECT_EQ(fake.pushes(), fake.pops());
        EXPECT_TRUE(fake.run_errors().empty());
    }
}

TEST(GpuQueue, StreamsThroughTheGpusGiveTheProcessorsIntraFigures) {
    check_stream<uint8_t>(1, false, 0);
    check_stream<uint8_t>(1, true, 3);
    check_stream<uint16_t>(1, true, 0);
    check_stream<uint16_t>(1, false, 3);
    check_stream<uint8_t>(2, true, 3);
}

}  // namespace
