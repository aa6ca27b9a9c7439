#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "injected_machine.h"
#include "runtime/fiber.h"
#include "runtime/lockfree_pool.h"
#include "runtime/module.h"
#include "runtime/topology.h"

using namespace korvane;
using namespace korvane::hardware;

namespace {

using runtime_test::no_bind;
using runtime_test::wait_until;

// A host whose allocations can be refused.
struct host_t {
    std::atomic<bool> refuse{false};
    static void* alloc(void* ctx, uint64_t size, int32_t) {
        return static_cast<host_t*>(ctx)->refuse ? nullptr : std::malloc(size);
    }
    static void release(void*, void* p) { std::free(p); }
};

// A lock-free pool of `threads` workers with a FiberPool, over an injected one-node machine.
struct fiber_rig {
    explicit fiber_rig(uint32_t cpus, uint32_t threads) {
        topo = runtime_test::make_topology({{0, runtime_test::range(0, cpus)}});
        const software::module_callbacks_t cb{&host, host_t::alloc, host_t::release};
        module.reset(new software::Module(&cb, nullptr, topology_all_threads(*topo)));
        mem.reset(new memory::Object(*module, 2));
        pool = LockfreeThreadPool::create(*mem, -2, 512, cpus, 0, FIBER_PLACEMENT, 1, 1);
        pool->set_bind_fn(no_bind, nullptr);
        if (threads) pool->set_thread_count(int32_t(threads));
        fibers = FiberPool::create(*mem, 32768);
    }
    ~fiber_rig() {
        LockfreeThreadPool::destroy(pool);
        FiberPool::destroy(fibers);
    }
    host_t host;
    runtime_test::topo_ptr topo;
    std::unique_ptr<software::Module> module;
    std::unique_ptr<memory::Object> mem;
    LockfreeThreadPool* pool = nullptr;
    FiberPool* fibers = nullptr;
};

// Collects what is posted instead of running it.
struct capture_pool : IThreadPool {
    std::vector<ThreadTaskItem*> posted;
    uint32_t take_status() override { return 0; }
    void post(ThreadTaskItem* item) override { posted.push_back(item); }
    void set_thread_count(int32_t) override {}
    uint64_t thread_count() override { return 0; }
    LockfreeThreadPool* lockfree_pool() override { return nullptr; }
};

class test_task : public FiberTaskFP {
public:
    using FiberTaskFP::FiberTaskFP;
    void on_exception() override { ++exceptions; }
    int exceptions = 0;
};

uint32_t count_events(FiberPool* f) {
    uint32_t n = 0;
    for (auto* e = reinterpret_cast<memory::tagged_node_t*>(memory::tagged_ptr(f->events.word.load())); e;
         e = memory::tagged_next(e))
        ++n;
    return n;
}

}  // namespace

TEST(FiberDependency, SignalAndPark) {
    capture_pool cap;
    fiber_rig rig(1, 0);
    test_task a(&cap, rig.fibers), b(&cap, rig.fibers);

    // Unwaited: completes; a second signal changes nothing.
    FiberDependency d;
    FiberDependency::signal(&d);
    EXPECT_TRUE(d.completed());
    FiberDependency::signal(&d);
    EXPECT_TRUE(d.completed());
    EXPECT_TRUE(cap.posted.empty());

    // Completed before the park's swap: no parking, the task resumes at once.
    EXPECT_FALSE(FiberTask::park(&a, &d));
    EXPECT_EQ(a.next_parked, nullptr);

    // Open: both park, and one signal posts each once.
    FiberDependency open;
    EXPECT_TRUE(FiberTask::park(&a, &open));
    EXPECT_TRUE(FiberTask::park(&b, &open));
    EXPECT_EQ(open.word.load(), &b);
    FiberDependency::signal(&open);
    ASSERT_EQ(cap.posted.size(), 2u);
    EXPECT_EQ(cap.posted[0], static_cast<ThreadTaskItem*>(&b));
    EXPECT_EQ(cap.posted[1], static_cast<ThreadTaskItem*>(&a));
    EXPECT_EQ(a.next_parked, nullptr);
    FiberDependency::signal(&open);
    EXPECT_EQ(cap.posted.size(), 2u);
}

TEST(FiberTask, RunsParksResumesAndFinishes) {
    // Driven by hand on this thread: the signal hands the task to the pool, which here only records it.
    capture_pool cap;
    fiber_rig rig(1, 0);
    FiberDependency gate;
    FiberDependencyGroup group;
    group.count = 1;
    std::vector<int> steps;
    test_task t(&cap, rig.fibers);
    t.group = &group;
    t.body = [&] {
        steps.push_back(1);
        EXPECT_EQ(FiberTask::current(), &t);
        FiberTask::wait_for(&gate);
        EXPECT_EQ(FiberTask::current(), &t);
        steps.push_back(2);
    };
    EXPECT_EQ(FiberTask::task_proc(&t), 1u);
    EXPECT_EQ(FiberTask::current(), nullptr);
    EXPECT_EQ(gate.word.load(), &t);
    ASSERT_NE(t.stack_base, nullptr);
    FiberDependency::signal(&gate);
    ASSERT_EQ(cap.posted.size(), 1u);
    EXPECT_EQ(cap.posted[0]->fn(cap.posted[0]->arg), 0u);
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));
    EXPECT_TRUE(t.completed());
    EXPECT_TRUE(group.dependency.completed());
    EXPECT_EQ(t.stack_base, nullptr);
    EXPECT_EQ(t.failed.load(), 0);

    // Finished: an outside wait takes no event.
    const uint32_t events = count_events(rig.fibers);
    t.wait();
    EXPECT_EQ(count_events(rig.fibers), events);

    // Reused after reset, with the stack from the pool's free list.
    t.clear();
    t.reset();
    t.group = nullptr;
    t.body = [&] { steps.push_back(3); };
    EXPECT_EQ(FiberTask::task_proc(&t), 0u);
    EXPECT_EQ(steps.back(), 3);
    EXPECT_TRUE(t.completed());
}

TEST(FiberTask, FailuresFinishTheTask) {
    // A throwing body and a stack that cannot be allocated both end the task, release its waiters and count.
    const struct {
        const char* what;
        bool refuse_stack;
    } rows[] = {{"body throws", false}, {"no stack", true}};
    for (const auto& r : rows) {
        fiber_rig rig(1, 1);
        FiberDependencyGroup group;
        group.count = 1;
        test_task t(rig.pool, rig.fibers);
        t.group = &group;
        t.body = [] { throw std::runtime_error("boom"); };
        rig.host.refuse = r.refuse_stack;
        rig.pool->post_task(&t, 0, OWN_GROUP, 0, nullptr);
        ASSERT_TRUE(wait_until([&] { return group.dependency.completed(); })) << r.what;
        rig.host.refuse = false;
        t.wait();
        EXPECT_TRUE(t.completed()) << r.what;
        EXPECT_EQ(t.failed.load(), 1) << r.what;
        EXPECT_EQ(t.exceptions, 1) << r.what;
        EXPECT_EQ(rig.pool->failed_tasks(), 1u) << r.what;
        EXPECT_EQ(t.stack_base, nullptr) << r.what;
    }
}

TEST(FiberTask, OutsideWaitersAllWake) {
    fiber_rig rig(2, 2);
    std::atomic<bool> release{false};
    test_task t(rig.pool, rig.fibers);
    t.body = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    rig.pool->post_task(&t, 0, OWN_GROUP, 0, nullptr);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            FiberTask::join(&t);
            ++woke;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woke.load(), 0);
    release = true;
    for (std::thread& w : waiters) w.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_TRUE(t.completed());

    // Never posted: joining returns at once.
    test_task idle(rig.pool, rig.fibers);
    idle.posted = 0;
    FiberTask::join(&idle);
}

TEST(FiberTask, StressDependenciesAcrossWorkers) {
    // Many tasks join earlier ones and park inside their bodies; each resumes (often on another worker) with the
    // right current task, and the group completes exactly once with every task run once.
    const uint32_t cpus = std::min<uint32_t>(std::max<uint32_t>(thread::logical_processor_count(), 2), 8);
    fiber_rig rig(cpus, cpus);
    constexpr uint32_t N = 3000;
    FiberDependencyGroup group;
    group.count = N;
    std::atomic<uint32_t> wrong_current{0}, migrations{0};
    std::vector<std::unique_ptr<test_task>> tasks;
    std::vector<std::atomic<uint32_t>> runs(N);
    for (uint32_t i = 0; i < N; ++i) tasks.emplace_back(new test_task(rig.pool, rig.fibers));
    for (uint32_t i = 0; i < N; ++i) {
        test_task* self = tasks[i].get();
        self->group = &group;
        self->body = [&, i, self] {
            runs[i].fetch_add(1);
            for (uint32_t k = 1; k <= 3 && k <= i; ++k) {
                uint32_t before = 0, after = 0;
                thread::thread_current_id(&before);
                FiberTask::join(tasks[(i * 7 + k * 13) % i].get());
                thread::thread_current_id(&after);
                if (FiberTask::current() != self) wrong_current.fetch_add(1);
                if (before != after) migrations.fetch_add(1);
            }
        };
    }
    // Posted newest first, so that most joins really wait.
    std::vector<FiberTask*> batch;
    for (uint32_t i = N; i-- > N / 2;) batch.push_back(tasks[i].get());
    rig.pool->post_batch(batch.data(), batch.size(), nullptr);
    for (uint32_t i = N / 2; i-- > 0;) rig.pool->post_task(tasks[i].get(), 0, OWN_GROUP, 0, nullptr);
    ASSERT_TRUE(wait_until([&] { return group.dependency.completed(); })) << group.count.load();
    EXPECT_EQ(group.count.load(), 0u);
    EXPECT_EQ(wrong_current.load(), 0u);
    uint32_t bad_runs = 0;
    for (auto& r : runs) bad_runs += r.load() != 1;
    EXPECT_EQ(bad_runs, 0u);
    for (auto& t : tasks) t->wait();
    EXPECT_EQ(rig.pool->failed_tasks(), 0u);
    RecordProperty("migrations", int(migrations.load()));
}
