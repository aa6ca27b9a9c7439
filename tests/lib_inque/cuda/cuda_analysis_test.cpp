// The per-GPU analyser: its set-up sequence, its failure reports and the launcher.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "lib_inque/cuda/gpu_fixture.h"

namespace {

using namespace gpu_test;
using inque::cuda::cuda_analysis_c;
using inque::cuda::gpu_launch_job_t;

// The result is compared with the detail text the fake driver logs for cuModuleLoadData, so both
// sides must print addresses with the same %p format.
std::string pointer(const void* p) {
    char b[32];
    std::snprintf(b, sizeof(b), "%p", p);
    return b;
}

// Names of the process's threads.
std::vector<std::string> thread_names() {
    // Each entry of /proc/self/task is one thread of this process and its comm file holds the
    // thread's name, so this works on Linux only. If the directory can't be opened the list stays
    // empty, and the caller's search for a name then fails the test.
    std::vector<std::string> names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            // A thread that ends between the directory read and the open leaves this string empty,
            // which matches no name looked for.
            std::string n;
            std::getline(f, n);
            names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// Builds the complete driver log that a successful create must leave, as pairs of call name and
// detail in call order. It must get the same settings object as create, because the address of the
// module image and the size of the scratch array are taken from it.
template <typename T>
std::vector<std::pair<std::string, std::string>> expected_create(const inque_settings_t& s, uint32_t cc) {
    using inque::cuda::gpu_code_image;
    std::vector<std::pair<std::string, std::string>> e = {
        {"cuCtxPushCurrent", ""},
        {"cuDeviceGet", "0"},
        {"cuDeviceGetAttribute", "75"},
        {"cuDeviceGetAttribute", "76"},
        {"cuModuleLoadData", pointer(gpu_code_image(inque::cuda::gpu_image_mipmap).data)},
        {"cuModuleLoadData", pointer(gpu_code_image(inque::cuda::gpu_image_motion).data)},
        {"cuModuleLoadData", pointer(gpu_code_image(inque::cuda::gpu_image_complexity).data)},
        {"cuModuleLoadData", pointer(s.gpu_module_image)}};
    std::vector<const char*> names;
    // The names stand in look-up order, since the caller compares whole vectors. Only the wide
    // list depends on the capability: above 70 complexityKernel is looked up in place of
    // inter_complexity_kernel_wide, and at 70 exactly the latter is still used.
    if (sizeof(T) == 1)
        names = {"hex_search_global",       "pmvfast_search_global", "propagate_ld_mvs_global", "propagate_mvs_global",
                 "average_mvs_global",      "reduce_multisearch_mvs_global", "inter_complexity_kernel",
                 "generate_mipmap",         "inter_pred_global",     "inter_bipred_global",     "intra_pred_kernel_ssd",
                 "kernel_expand_horiz",     "kernel_expand_vertical", "intra_complexity_kernel"};
    else
        names = {"hex_search_global",         "pmvfast_search_global",     "propagate_ld_mvs_global",
                 "propagate_mvs_global",      "average_mvs_global",        "reduce_multisearch_mvs_global",
                 "inter_complexity_kernel",   "generate_mipmap",           "convert",
                 "generate_mipmap_wide",      "kernel_expand_horiz_wide",  "kernel_expand_vertical_wide",
                 "inter_pred_wide_global",    "inter_bipred_wide_global",  "intra_kernel_ssd",
                 "intra_pred_kernel_wide",    cc > 70 ? "complexityKernel" : "inter_complexity_kernel_wide",
                 "kernel_expand_horiz",       "kernel_expand_vertical",    "intra_complexity_kernel"};
    for (const char* n : names) e.push_back({"cuModuleGetFunction", n});
    // The 128 bytes are the 8 x 8 matrix of 16-bit values that check_create_sequence reads back
    // through a.hadamard. Both builds upload it, although the 8-bit kernel list is the same for
    // each capability.
    if (cc > 70) {
        e.push_back({"cuMemAlloc", "128"});
        e.push_back({"cuMemcpyHtoD", "128"});
    }
    e.push_back({"cuStreamCreate", "1"});
    // The array takes its size from the last row of the settings, the coded-size one, with the
    // margin added on both sides.
    const plane_geometry_t& g = s.rows[s.row_count - 1].luma;
    const int32_t w = g.padded_width + 2 * g.margin, h = g.padded_height + 2 * g.margin;
    char a[64];
    // One element spans eight samples of a row in the 8-bit build and four in the wide one,
    // rounded up. A padded row of 176 samples gives a width of 22 or 44.
    if (sizeof(T) == 1)
        std::snprintf(a, sizeof(a), "%dx%d f3 c2", (w + 7) / 8, h);
    else
        std::snprintf(a, sizeof(a), "%dx%d f9 c4", (w + 3) / 4, h);
    e.push_back({"cuArray3DCreate", a});
    e.push_back({"cuTexObjectCreate", "float"});
    e.push_back({"cuTexObjectCreate", "integer"});
    e.push_back({"cuSurfObjectCreate", ""});
    // The context pushed by the first call is popped by the last, so create leaves the calling
    // thread's context stack as it found it.
    e.push_back({"cuCtxPopCurrent", ""});
    return e;
}

// Runs one create against a fresh fake, compares the log with expected_create, then releases and
// checks that no driver object is left and that context pushes and pops balance.
template <typename T>
void check_create_sequence(uint32_t cc) {
    SCOPED_TRACE(testing::Message() << "sample bytes " << sizeof(T) << ", capability " << cc);
    fake_driver_c fake;
    // The fake reports the capability in two parts: 75 becomes major 7 and minor 5, which create
    // has to put together again as 75.
    fake.major = int32_t(cc / 10);
    fake.minor = int32_t(cc % 10);
    error_log_t log;
    inque_settings_t s = gpu_settings(96, 64, 3, sizeof(T) == 2, fake.make_context());
    {
        // The inner scope destroys the analyser before the fake's counts are read, so the
        // destructor that runs after an explicit release is covered as well.
        cuda_analysis_c<T> a{CExtAllocator{}};
        ASSERT_EQ(a.create(0, s, &log.cb), 0);
        std::vector<std::pair<std::string, std::string>> got;
        for (const fake_cuda::call_t& c : fake.calls()) got.push_back({c.name, c.detail});
        // Comparing whole vectors makes a missing, extra or swapped call fail, not just a wrong
        // argument.
        EXPECT_EQ(got, expected_create<T>(s, cc));
        EXPECT_EQ(a.compute_capability, cc);
        EXPECT_EQ(a.hadamard != 0, cc > 70);
        if (sizeof(T) == 2) {
            EXPECT_NE(a.kernels.wide_complexity, nullptr);
        }
        if (cc > 70) {
            // The matrix in natural order: row 0 all +1, row 1 alternating, row 2 pairs.
            const auto* m = reinterpret_cast<const uint16_t*>(a.hadamard);
            for (int c = 0; c < 8; ++c) {
                EXPECT_EQ(m[c], 0x3C00);
                EXPECT_EQ(m[8 + c], (c & 1) ? 0xBC00 : 0x3C00);
                EXPECT_EQ(m[16 + c], (c & 2) ? 0xBC00 : 0x3C00);
            }
        }
        // The launcher thread has to exist under its name as soon as create returns. This must be
        // looked up before release, which joins the thread.
        const auto names = thread_names();
        EXPECT_NE(std::find(names.begin(), names.end(), "cuda sch"), names.end());
        a.release();
    }
    EXPECT_EQ(fake.live_objects(), 0u);
    EXPECT_EQ(fake.pushes(), fake.pops());
    EXPECT_TRUE(log.take().empty());
}

TEST(GpuAnalysisCreate, CallSequenceByBuildAndCapability) {
    // 70 is the edge case: the conditions test for more than 70, so it takes the path without the
    // matrix, while 75 and 80 take the one with it.
    for (uint32_t cc : {75u, 70u, 80u}) {
        check_create_sequence<uint8_t>(cc);
        check_create_sequence<uint16_t>(cc);
    }
}

TEST(GpuAnalysisCreate, NoContextGivesSixBeforeAnyDriverCall) {
    fake_driver_c fake;
    inque_settings_t s = gpu_settings(64, 64, 2, false, nullptr);
    cuda_analysis_c<uint8_t> a{CExtAllocator{}};
    // With a null context create returns 6 rather than the -1 of a failed driver call, and it
    // accepts a null error callback while doing so.
    EXPECT_EQ(a.create(0, s, nullptr), 6);
    cuda_analysis_c<uint16_t> b{CExtAllocator{}};
    EXPECT_EQ(b.create(0, s, nullptr), 6);
    EXPECT_EQ(fake.counted_calls(), 0);
}

// First counts the driver calls of a successful create, then repeats create once for each index
// with just that call failing. Both parts must use the same settings, or the indexes would no
// longer cover the sequence exactly.
template <typename T>
void check_failures_at_every_call() {
    const char* prefix = sizeof(T) == 1 ? "__lib_inque__" : "__lib_inque_wide__";
    int64_t total = 0;
    {
        fake_driver_c fake;
        inque_settings_t s = gpu_settings(64, 48, 3, sizeof(T) == 2, fake.make_context());
        cuda_analysis_c<T> a{CExtAllocator{}};
        ASSERT_EQ(a.create(0, s, nullptr), 0);
        // The count is taken before release, so that calls made by the teardown are not among
        // those that are made to fail.
        total = fake.counted_calls();
        a.release();
    }
    for (int64_t i = 0; i < total; ++i) {
        SCOPED_TRACE(testing::Message() << "failing call " << i << " of " << total << ", sample bytes " << sizeof(T));
        fake_driver_c fake;
        // The index is zero-based and counts from the start of this fake, as total did above, so 0
        // to total - 1 reaches every counted call.
        fake.fail_at = i;
        error_log_t log;
        inque_settings_t s = gpu_settings(64, 48, 3, sizeof(T) == 2, fake.make_context());
        {
            cuda_analysis_c<T> a{CExtAllocator{}};
            // Each failure must end create with -1, including the last one, where all objects
            // already exist.
            EXPECT_EQ(a.create(0, s, &log.cb), -1);
            const auto lines = log.take();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(is_report(lines[0], "lib_inque/cuda/cuda_analysis", prefix, {"cuda_analysis_c::create"},
                                  "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"))
                << lines[0];
            // The balance must hold before release too: a create that gives up halfway has to pop
            // the context it pushed.
            EXPECT_EQ(fake.pushes(), fake.pops());
            a.release();
        }
        EXPECT_EQ(fake.pushes(), fake.pops());
        EXPECT_EQ(fake.live_objects(), 0u);
        // Release after a partial create must pass the driver only handles that were really
        // created, and each of them once.
        EXPECT_EQ(fake.bad_handles(), 0);
        // The earlier take emptied the log, so this shows that releasing a half-built analyser
        // adds no second report.
        EXPECT_TRUE(log.take().empty());
    }
}

TEST(GpuAnalysisCreate, FailureAtEveryDriverCallIsReportedOnceAndLeavesNothing) {
    check_failures_at_every_call<uint8_t>();
    check_failures_at_every_call<uint16_t>();
}

// A created analyser on the fake, with graphs to launch.
struct launcher_fixture_t {
    // The order of these members matters: the settings need the fake's context, and the analyser,
    // declared after the fake and the log, is destroyed before them.
    fake_driver_c fake;
    error_log_t log;
    inque_settings_t s = gpu_settings(64, 48, 2, false, fake.make_context());
    cuda_analysis_c<uint8_t> a{CExtAllocator{}};
    gpu::CUgraph graph = nullptr;

    launcher_fixture_t() {
        // A constructor can't use the ASSERT macros, because they return from the function, so a
        // failed create is only recorded here.
        EXPECT_EQ(a.create(0, s, &log.cb), 0);
        inque::cuda::context_scope_t scope(a.context);
        gpu::driver().graph_create(&graph, 0);
    }
    ~launcher_fixture_t() {
        // Joins the launcher before the graph goes. Some tests have already called release
        // themselves, so it must be callable twice, and a.context must still be usable afterwards.
        a.release();
        inque::cuda::context_scope_t scope(a.context);
        gpu::driver().graph_destroy(graph);
    }
    // Every call makes a new executable from the same empty graph. The tests use the handles as
    // identities, to tell which jobs were launched and in what order.
    gpu::CUgraphExec exec() {
        inque::cuda::context_scope_t scope(a.context);
        gpu::CUgraphExec x = nullptr;
        gpu::driver().graph_instantiate(&x, graph, 0);
        return x;
    }
    // The executables belong to the test that made them and have to be destroyed while the
    // fixture's context still exists.
    void destroy(const std::vector<gpu::CUgraphExec>& v) {
        inque::cuda::context_scope_t scope(a.context);
        for (gpu::CUgraphExec x : v) gpu::driver().graph_exec_destroy(x);
    }
};

TEST(GpuLauncher, NullGraphStopsTheLauncherAndLaterJobsNeverLaunch) {
    launcher_fixture_t f;
    const std::vector<gpu::CUgraphExec> x = {f.exec(), f.exec()};
    // The fields are the events to wait for, the executable, the event to record afterwards, and
    // the function with its argument to run if the launch fails.
    f.a.enqueue({{}, x[0], nullptr, nullptr, nullptr});
    f.a.enqueue({{}, nullptr, nullptr, nullptr, nullptr});
    f.a.enqueue({{}, x[1], nullptr, nullptr, nullptr});
    f.a.release();  // joins the launcher, which has stopped at the null job
    // Only the job ahead of the null one was launched. The list can be read without a race because
    // release has joined the launcher.
    EXPECT_EQ(f.fake.launches(), std::vector<gpu::CUgraphExec>{x[0]});
    f.destroy(x);
}

TEST(GpuLauncher, EightProducersLaunchEveryJobOnceInProducerOrder) {
    launcher_fixture_t f;
    constexpr int producers = 8, jobs = 10000;
    std::vector<std::vector<gpu::CUgraphExec>> x(producers);
    // All 80000 executables are made beforehand, so the threads do nothing but enqueue and contend
    // as much as possible.
    for (auto& v : x)
        for (int j = 0; j < jobs; ++j) v.push_back(f.exec());
    std::atomic<int> go{0};
    std::vector<std::thread> t;
    for (int p = 0; p < producers; ++p)
        t.emplace_back([&, p] {
            while (!go.load()) std::this_thread::yield();
            for (int j = 0; j < jobs; ++j) f.a.enqueue({{}, x[size_t(p)][size_t(j)], nullptr, nullptr, nullptr});
        });
    go = 1;
    for (auto& th : t) th.join();
    // Release comes after the producers are joined, and must launch everything still queued before
    // it stops the launcher.
    f.a.release();
    const auto launched = f.fake.launches();
    ASSERT_EQ(launched.size(), size_t(producers * jobs));
    // Maps each executable back to its producer and its place in that producer's sequence.
    std::map<gpu::CUgraphExec, std::pair<int, int>> owner;
    for (int p = 0; p < producers; ++p)
        for (int j = 0; j < jobs; ++j) owner[x[size_t(p)][size_t(j)]] = {p, j};
    // Producers may interleave freely, so order is checked for each one separately: if a
    // producer's job 2 came before its job 1, 2 would meet an expected 1.
    std::vector<int> next(producers, 0);
    for (gpu::CUgraphExec e : launched) {
        auto it = owner.find(e);
        ASSERT_NE(it, owner.end());
        EXPECT_EQ(it->second.second, next[size_t(it->second.first)]) << "producer " << it->second.first;
        next[size_t(it->second.first)] = it->second.second + 1;
        // Removing the entry makes a second launch of the same job fail the look-up above.
        // Together with the size check this proves that each job ran exactly once.
        owner.erase(it);
    }
    for (auto& v : x) f.destroy(v);
}

TEST(GpuLauncher, FailedWaitIsReportedAndTheGraphStillLaunches) {
    launcher_fixture_t f;
    gpu::CUevent e[2] = {};
    {
        inque::cuda::context_scope_t scope(f.a.context);
        for (auto& ev : e) gpu::driver().event_create(&ev, 2);
    }
    // Making the executable is itself a driver call, so it has to come before the failing index is
    // worked out.
    const gpu::CUgraphExec x = f.exec();
    // push, wait, wait, launch, record, pop: the first wait fails.
    f.fake.fail_at = f.fake.counted_calls() + 1;
    // Null entries between the events are skipped, not taken as the end of the list. The call runs
    // on this thread, without the launcher, and returns 0 although a wait failed.
    EXPECT_EQ(f.a.launch_graph({{e[0], nullptr, e[1], nullptr}, x, e[1], nullptr, nullptr}), 0);
    const auto lines = f.log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("__lib_inque__::cuda_analysis_c::launch_graph call failed"), std::string::npos);
    EXPECT_EQ(f.fake.launches(), std::vector<gpu::CUgraphExec>{x});
    const auto names = f.fake.call_names();
    // Two waits in the log show that the second was still tried after the first had failed.
    EXPECT_EQ(std::count(names.begin(), names.end(), "cuStreamWaitEvent"), 2);
    EXPECT_EQ(names.back(), "cuCtxPopCurrent");
    EXPECT_EQ(names[names.size() - 2], "cuEventRecord");
    f.destroy({x});
    inque::cuda::context_scope_t scope(f.a.context);
    for (auto& ev : e) gpu::driver().event_destroy(ev);
}

// Whatever keeps the graph from running, its host callback never comes: the job's stand-in has to run instead.
TEST(GpuLauncher, FailedLaunchSkipsTheDoneEventAndRunsTheJobsStandIn) {
    // A failed push must be followed by no call at all, not even a pop. A failed launch must still
    // pop the context but not record the done event, since a recorded event would release jobs
    // waiting for work that never ran.
    const struct {
        int64_t failing;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"cuCtxPushCurrent"}},
        {1, {"cuCtxPushCurrent", "cuGraphLaunch", "cuCtxPopCurrent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "failing call " << c.failing);
        launcher_fixture_t f;
        gpu::CUevent done = nullptr;
        {
            inque::cuda::context_scope_t scope(f.a.context);
            gpu::driver().event_create(&done, 2);
        }
        const gpu::CUgraphExec x = f.exec();
        f.fake.clear_log();
        // The index is relative to the calls made so far, so the set-up above doesn't shift it.
        f.fake.fail_at = f.fake.counted_calls() + c.failing;
        int stand_in = 0;
        EXPECT_EQ(f.a.launch_graph({{}, x, done, [](void* arg) { ++*static_cast<int*>(arg); }, &stand_in}), -1);
        EXPECT_EQ(stand_in, 1);
        EXPECT_EQ(f.log.take().size(), 1u);
        EXPECT_EQ(f.fake.call_names(), c.calls);
        EXPECT_TRUE(f.fake.launches().empty());
        f.destroy({x});
        inque::cuda::context_scope_t scope(f.a.context);
        gpu::driver().event_destroy(done);
    }
}

}  // namespace
