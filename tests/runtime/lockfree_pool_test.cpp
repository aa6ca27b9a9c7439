/*
 * Drives the lock-free pool on processor layouts made up by the tests. The helper creates a pool
 * without threads, replaces its bind function and then starts threads, in that order. Tasks are
 * posted as items that live in the test's own memory, run by the pool, and report back through
 * atomics that the test polls with a time limit. The cases cover queue sizing, repeated changes of
 * the thread count, quick destruction, tasks that ask to be posted again, and exactly-once running
 * under load.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "injected_machine.h"
#include "runtime/lockfree_pool.h"
#include "runtime/module.h"
#include "runtime/topology.h"

using namespace korvane;
using namespace korvane::hardware;

namespace {

using runtime_test::machine;
using runtime_test::no_bind;
using runtime_test::range;
using runtime_test::wait_until;

// Pools come from create and must go back through destroy, so a plain delete would not do. The
// deleter also covers a test that returns early on a failed ASSERT.
struct pool_deleter {
    void operator()(LockfreeThreadPool* p) const { LockfreeThreadPool::destroy(p); }
};
using pool_ptr = std::unique_ptr<LockfreeThreadPool, pool_deleter>;

pool_ptr make_pool(const machine& m, uint32_t threads) {
    pool_ptr p(LockfreeThreadPool::create(m.mem, -2, 512, m.module->threads.count(), 0, FIBER_PLACEMENT, 1, 1));
    // At this point the pool has no threads, so no worker can start with the default binding
    // before the replacement is in place.
    p->set_bind_fn(no_bind, nullptr);
    if (threads) p->set_thread_count(int32_t(threads));
    return p;
}

}  // namespace

TEST(LockfreeThreadPool, QueueCountIsThePowerOfTwoAboveTheProcessors) {
    const struct {
        uint32_t processors, expect;
    } rows[] = {{1, 2}, {6, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 32}};
    // The result is strictly above the processor count: 7 gives 8, but 8 already gives 16.
    for (const auto& r : rows) EXPECT_EQ(lockfree_queue_count(r.processors, 0, 512), r.expect) << r.processors;
    EXPECT_EQ(lockfree_queue_count(6, 1, 512), 1024u);
}

TEST(LockfreeThreadPool, ThreadCounts) {
    machine m({{0, range(0, 3)}, {1, range(3, 6)}});
    pool_ptr p = make_pool(m, 0);
    EXPECT_EQ(p->thread_count(), 0u);
    EXPECT_EQ(p->os_thread_count.load(), -2);
    EXPECT_EQ(p->queue_count, 8u);
    EXPECT_EQ(p->lockfree_pool(), p.get());
    // The requests run in sequence on one pool, so each row also tests the change from the row
    // before. 100 is cut to the six processors, while -1 and 0 both ask for all six. After -2 the
    // count is 0, yet the posted item must still run.
    const struct {
        int32_t request;
        uint64_t expect;
    } rows[] = {{2, 2}, {100, 6}, {-2, 0}, {-1, 6}, {3, 3}, {0, 6}};
    for (const auto& r : rows) {
        p->set_thread_count(r.request);
        EXPECT_EQ(p->thread_count(), r.expect) << r.request;
        EXPECT_EQ(p->worker_pool().thread_count(), r.expect) << r.request;
        // Every generation binds exactly its threads and runs work.
        std::atomic<int> ran{0};
        ThreadTaskItem item{[](void* a) -> uint32_t {
                                ++*static_cast<std::atomic<int>*>(a);
                                return 0;
                            },
                            &ran, nullptr, 0, 0};
        p->post(&item);
        EXPECT_TRUE(wait_until([&] { return ran.load() == 1; })) << r.request;
        // Workers that lost their thread must have cleared their flag: going from 100 to -2, the
        // sum has to fall from 6 to 0.
        uint32_t bound = 0;
        for (uint32_t w = 0; w < p->worker_count(); ++w) bound += p->worker(w)->active.load();
        EXPECT_EQ(bound, r.expect) << r.request;
    }
    EXPECT_EQ(p->take_status(), 0u);
}

TEST(LockfreeThreadPool, DestroyRightAfterCreateReturnsAtOnce) {
    machine m({{0, range(0, 4)}});
    const auto t0 = std::chrono::steady_clock::now();
    LockfreeThreadPool::destroy(
        LockfreeThreadPool::create(m.mem, -2, 512, 4, 0, FIBER_PLACEMENT, 1, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

TEST(LockfreeThreadPool, AnswerTwoIsPostedAgainAfterHelpingOneTask) {
    machine m(std::vector<discovered_node_t>{{0, {0}}});
    pool_ptr p = make_pool(m, 1);
    struct ctx_t {
        std::mutex lock;
        std::vector<char> order;
        thread::Event gate{true, false};
        std::atomic<int> again{0};
        std::atomic<int> done{0};
    } ctx;
    struct task_t {
        ctx_t* ctx;
        char name;
        int twice;  // answers 2 this many times
    };
    auto fn = [](void* a) -> uint32_t {
        auto* t = static_cast<task_t*>(a);
        // G keeps the single worker busy until A, B and C are queued. Without it the worker could
        // finish A before B arrives, and the order would vary.
        if (t->name == 'G') t->ctx->gate.wait(thread::INFINITE_WAIT);
        {
            std::lock_guard<std::mutex> g(t->ctx->lock);
            t->ctx->order.push_back(t->name);
        }
        // The count drops before the answer, so the next run of the same task falls through and
        // finishes.
        if (t->twice > 0) {
            --t->twice;
            return 2;
        }
        ++t->ctx->done;
        return 0;
    };
    task_t g{&ctx, 'G', 0}, a{&ctx, 'A', 1}, b{&ctx, 'B', 1}, c{&ctx, 'C', 0};
    ThreadTaskItem ig{fn, &g, nullptr, 0, 0}, ia{fn, &a, nullptr, 0, 0}, ib{fn, &b, nullptr, 0, 0},
        ic{fn, &c, nullptr, 0, 0};
    p->post(&ig);
    // Nothing pending means the worker has taken G and is held at the gate, so the later posts
    // queue up behind it.
    ASSERT_TRUE(wait_until([&] { return p->pending_sum() == 0; }));
    p->post(&ia);
    p->post(&ib);
    p->post(&ic);
    ctx.gate.set();
    // Only finishing runs count, so four is reached after six entries in order. Each entry is
    // written before its count, so order can then be read without the lock.
    ASSERT_TRUE(wait_until([&] { return ctx.done.load() == 4; }));
    // A helps B, B (answering 2 too) helps C; A and B come back afterwards.
    EXPECT_EQ(std::string(ctx.order.begin(), ctx.order.end()), "GABCAB");
}

TEST(LockfreeThreadPool, StressEveryTaskRunsExactlyOnce) {
    const uint32_t cpus = std::min<uint32_t>(thread::logical_processor_count(), 8);
    // Splits the processors over two nodes without leaving either empty: 8 gives 0-3 and 4-7, 3
    // gives 0 and 1-2, and a single processor is treated as two.
    machine m({{0, range(0, cpus / 2 ? cpus / 2 : 1)}, {1, range(cpus / 2 ? cpus / 2 : 1, cpus < 2 ? 2 : cpus)}});
    pool_ptr p = make_pool(m, 0);
    p->set_thread_count(-1);
    constexpr uint32_t OUTSIDE = 3, PER_THREAD = 6000;
    constexpr uint32_t TOTAL = OUTSIDE * PER_THREAD * 2;  // every outside task posts one child from its worker
    struct slot_t {
        std::atomic<uint32_t> runs{0};
        ThreadTaskItem item{};
        ThreadTaskItem child{};
        LockfreeThreadPool* pool = nullptr;
        std::atomic<uint32_t>* finished = nullptr;
    };
    // Sized once and never resized, because the posted items and their arguments point into the
    // slots.
    std::vector<slot_t> slots(OUTSIDE * PER_THREAD);
    std::atomic<uint32_t> finished{0};
    auto child_fn = [](void* a) -> uint32_t {
        auto* s = static_cast<slot_t*>(a);
        // One word holds both counts: the parent adds 1 in the low half, the child adds 65536 in
        // the high half.
        s->runs.fetch_add(1 << 16);
        s->finished->fetch_add(1);
        return 0;
    };
    auto parent_fn = [](void* a) -> uint32_t {
        auto* s = static_cast<slot_t*>(a);
        s->runs.fetch_add(1);
        s->pool->post(&s->child);
        s->finished->fetch_add(1);
        return 0;
    };
    for (slot_t& s : slots) {
        s.pool = p.get();
        s.finished = &finished;
        s.item = ThreadTaskItem{parent_fn, &s, nullptr, 0, 0};
        s.child = ThreadTaskItem{child_fn, &s, nullptr, 0, 0};
    }
    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < OUTSIDE; ++t)
        posters.emplace_back([&, t] {
            // Each poster owns its own stretch of slots: thread 2 posts 12000 to 17999.
            for (uint32_t i = 0; i < PER_THREAD; ++i) p->post(&slots[t * PER_THREAD + i].item);
        });
    for (std::thread& t : posters) t.join();
    ASSERT_TRUE(wait_until([&] { return finished.load() == TOTAL; }, 30000)) << finished.load();
    uint32_t wrong = 0;
    // One parent run plus one child run is 0x10001. A parent run twice would show 0x10002, and a
    // lost child 0x00001.
    for (slot_t& s : slots) wrong += s.runs.load() != 0x10001u;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(p->pending_sum(), 0u);
}
