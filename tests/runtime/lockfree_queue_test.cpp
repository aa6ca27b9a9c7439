/*
 * Tests the queue below the pool directly, mostly from one thread, so that block reuse, counter
 * wrap and stealing can be followed step by step. A producer pushes words into a lane of the
 * chosen worker, and a worker's take reads its own lanes and then those of the workers on its
 * visiting list. A thread must be registered with on_worker_start before bind_worker can give it
 * its worker. The words are mostly numbers dressed as item pointers, so the tests can check order
 * and loss without running tasks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "injected_machine.h"
#include "runtime/lockfree_pool.h"
#include "runtime/lockfree_queue.h"
#include "runtime/module.h"
#include "runtime/topology.h"

using namespace korvane;
using namespace korvane::hardware;

namespace {

using runtime_test::machine;
using runtime_test::make_topology;
using runtime_test::no_bind;
using runtime_test::range;
using runtime_test::topo_ptr;

// Records the processors each binding asks for instead of moving real threads.
struct bind_log {
    std::vector<std::vector<uint32_t>> sets;
    // Each call adds one set, so the log's length is the number of bindings and its order is the
    // order in which threads started.
    static int32_t bind(void* ctx, thread::thread_t, const Threads& t) {
        std::vector<uint32_t> cpus;
        for (uint32_t i = 0; i < t.count(); ++i) cpus.push_back(t.processor_at(i).object->os_index);
        static_cast<bind_log*>(ctx)->sets.push_back(cpus);
        return 0;
    }
};

// Shifting left by three leaves the low three bits clear, as in an aligned pointer: 7 becomes 56.
// The result must never be dereferenced. Numbering starts at 1, since 0 would look like the null
// that take returns when nothing is left.
ThreadTaskItem* word_item(uintptr_t v) { return reinterpret_cast<ThreadTaskItem*>(v << 3); }
uintptr_t item_value(ThreadTaskItem* i) { return reinterpret_cast<uintptr_t>(i) >> 3; }

// Activates a worker for the calling thread as a worker start would, leaving the thread's affinity alone.
void activate_here(LockfreeQueue& q) {
    // Must come before the worker start, which calls the bind function.
    q.set_bind_fn(no_bind, nullptr);
    uint32_t id = 0;
    thread::thread_current_id(&id);
    thread::thread_t h = nullptr;
    thread::thread_current(&h);
    q.on_worker_start(h, id);
    thread::thread_close(&h);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(q.bind_worker(), nullptr);
}

}  // namespace

TEST(LockfreeQueue, OneProcessorTakesEveryPushInOrder) {
    machine m(std::vector<discovered_node_t>{{0, {0}}});
    LockfreeQueue q(m.mem, 1, 0, 1, 1, FIBER_PLACEMENT);
    ASSERT_EQ(q.worker_count(), 1);
    EXPECT_EQ(q.group_count(4), 1);
    EXPECT_EQ(q.worker(0)->visiting.size(), 1u);
    activate_here(q);
    LockfreeQueueProducer* outside = q.producer(0);
    // With one outside producer, index 0 is that producer and index 1 is worker 0 itself: a worker
    // is also the producer for its own pushes.
    LockfreeQueueProducer* own = q.producer(1);
    ASSERT_EQ(own, static_cast<LockfreeQueueProducer*>(q.worker(0)));

    // Two producers, targets given and defaulted: all land on the one worker, each lane in order.
    for (uintptr_t i = 1; i <= 100; ++i) {
        (i % 2 ? outside : own)->push(reinterpret_cast<uintptr_t>(word_item(i)), i % 3 == 0 ? 5 : 0,
                                      i % 4 == 0 ? OWN_GROUP : 0, 0);
    }
    // Each producer has its own lane at the worker, so two producers make two lanes.
    EXPECT_EQ(q.worker(0)->lanes_in_use.load(), 2);
    EXPECT_EQ(q.pending_sum(), 100u);
    // Order is promised within a lane but not between lanes, so the words are split by producer
    // again: odd ones came from outside, even ones from the worker.
    std::vector<uintptr_t> odd, even;
    while (ThreadTaskItem* it = q.worker(0)->take()) (item_value(it) % 2 ? odd : even).push_back(item_value(it));
    ASSERT_EQ(odd.size() + even.size(), 100u);
    EXPECT_TRUE(std::is_sorted(odd.begin(), odd.end()));
    EXPECT_TRUE(std::is_sorted(even.begin(), even.end()));
    EXPECT_EQ(q.pending_sum(), 0u);
}

TEST(LockfreeQueue, BlocksAreRetiredAndReusedTwoEpochsLater) {
    machine m(std::vector<discovered_node_t>{{0, {0}}});
    LockfreeQueue q(m.mem, 1, 0, 1, 1, FIBER_PLACEMENT);
    activate_here(q);
    LockfreeQueueConsumer* c = q.worker(0);
    LockfreeQueueProducer* p = q.producer(0);
    uintptr_t next = 1;
    auto push_n = [&](int n) {
        for (int i = 0; i < n; ++i) p->push(reinterpret_cast<uintptr_t>(word_item(next++)), 0, OWN_GROUP, 0);
    };
    auto take_n = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_NE(c->take(), nullptr);
    };
    // A block holds 64 words, so a new one opens at words 65, 129, 193 and 257 of the lane. The
    // counts pushed below are chosen to hit exactly these points.
    push_n(64);
    task_block_t* first = c->lanes[0].head.load();
    push_n(1);  // the 65th word opens a second block
    task_block_t* second = c->lanes[0].tail;
    EXPECT_NE(first, second);
    EXPECT_EQ(first->next.load(), second);
    EXPECT_EQ(second->base, 64u);

    take_n(64);
    push_n(1);  // the wholly read head leaves the lane
    EXPECT_EQ(c->lanes[0].head.load(), second);

    // Neither with no epoch nor with one passing is the retired block handed out again.
    const uint32_t epoch = c->epoch.load();
    // Brings the total from 66 to 129 words and so opens a third block. Pushing alone does not
    // move the epoch.
    push_n(63);
    EXPECT_NE(c->lanes[0].tail, first);
    EXPECT_EQ(c->epoch.load(), epoch);
    take_n(1);
    // Word 193 opens a fourth block while just one epoch has passed since the first block was
    // retired, so that block must still be held back.
    push_n(64);
    EXPECT_NE(c->lanes[0].tail, first);
    take_n(1);
    EXPECT_EQ(c->epoch.load(), epoch + 2);
    // Two epochs on, the retired block is handed out again.
    push_n(64);
    EXPECT_EQ(c->lanes[0].tail, first);
    // Empties the lane so that no made-up pointer is left in it when the queue is destroyed.
    while (c->take()) {
    }
}

TEST(LockfreeQueue, CountsKeepOrderAcrossTheWrap) {
    machine m(std::vector<discovered_node_t>{{0, {0}}});
    LockfreeQueue q(m.mem, 1, 0, 1, 1, FIBER_PLACEMENT);
    activate_here(q);
    // The seed lies 128 below the 32-bit limit, so the count returns to 0 after 128 pushes and
    // ends at 172 after 300. Code that compared counts by size instead of by difference would fail
    // here.
    q.seed_counts(0, 0xFFFFFF80u);
    for (uintptr_t i = 1; i <= 300; ++i) q.producer(0)->push(reinterpret_cast<uintptr_t>(word_item(i)), 0, OWN_GROUP, 0);
    EXPECT_EQ(q.worker(0)->lanes[0].write.load(), 0xFFFFFF80u + 300u);
    for (uintptr_t i = 1; i <= 300; ++i) {
        ThreadTaskItem* it = q.worker(0)->take();
        ASSERT_NE(it, nullptr);
        ASSERT_EQ(item_value(it), i);
    }
    EXPECT_EQ(q.worker(0)->take(), nullptr);
}

TEST(LockfreeQueue, TwoNodesBindAlternatelyAndStealNearestFirst) {
    machine m({{0, range(0, 4)}, {1, range(4, 8)}});
    bind_log log;
    // Starts without workers, so the log is in place before build creates the eight that are
    // tested.
    LockfreeQueue q(m.mem, 0, 0, 0, 1, FIBER_PLACEMENT);
    q.set_bind_fn(bind_log::bind, &log);
    q.build(8, 0, 1, 1, FIBER_PLACEMENT);
    ASSERT_FALSE(q.flat());
    EXPECT_EQ(q.group_count(2), 2);
    EXPECT_EQ(q.group_count(4), 8);
    EXPECT_NE(q.record(0).node_pool, q.record(4).node_pool);
    EXPECT_EQ(q.record(0).node_pool, q.record(3).node_pool);

    // Descriptors alternate between the nodes, so even two threads cover both: descriptor 0 is on
    // processor 0, descriptor 1 on processor 4.
    const uint32_t order[] = {0, 4, 1, 5, 2, 6, 3, 7};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(q.descriptor(i).worker->record->mem.placement.refs[4].object->os_index, order[i]) << i;

    // Worker 5 visits itself, then its own node, then the other one.
    const auto& list = q.worker(5)->visiting;
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0], q.worker(5));
    for (uint32_t j = 0; j < 4; ++j) EXPECT_GE(list[j]->record->mem.placement.refs[4].object->os_index, 4u) << j;
    for (uint32_t j = 4; j < 8; ++j) EXPECT_LT(list[j]->record->mem.placement.refs[4].object->os_index, 4u) << j;

    // Two threads: one processor of each node, each bound to its node.
    q.active_workers.store(2);
    q.on_worker_start(nullptr, 101);
    q.on_worker_start(nullptr, 102);
    q.on_worker_start(nullptr, 103);
    EXPECT_EQ(q.worker(0)->bound_thread_id.load(), 101u);
    EXPECT_EQ(q.worker(4)->bound_thread_id.load(), 102u);
    EXPECT_EQ(q.worker(1)->bound_thread_id.load(), 0u);
    EXPECT_EQ(q.worker(1)->active.load(), 0);
    ASSERT_EQ(log.sets.size(), 2u);
    // A thread is bound to its whole node, not to one processor.
    EXPECT_EQ(log.sets[0], range(0, 4));
    EXPECT_EQ(log.sets[1], range(4, 8));

    // The outside producer sits on processor 0: its own-group pushes go to worker 0.
    q.producer(0)->push(reinterpret_cast<uintptr_t>(word_item(7)), 0, OWN_GROUP, 0);
    EXPECT_EQ(q.worker(0)->lanes_in_use.load(), 1);
    // A worker whose group is 6 (processor 3) is reached by target group 6.
    q.producer(0)->push(reinterpret_cast<uintptr_t>(word_item(8)), 0, 6, 0);
    EXPECT_EQ(q.worker(6)->lanes_in_use.load(), 1);
    // Worker 4 steals both.
    std::vector<uintptr_t> got;
    while (ThreadTaskItem* it = q.worker(4)->take()) got.push_back(item_value(it));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uintptr_t>{7, 8}));
}

TEST(LockfreeQueue, WakeAllAndStop) {
    machine m({{0, range(0, 4)}});
    LockfreeQueue q(m.mem, 4, 0, 1, 1, FIBER_PLACEMENT);
    q.set_bind_fn(no_bind, nullptr);
    for (const uint8_t all : {uint8_t(1), uint8_t(0)}) {
        q.wake_all = all;
        for (uint32_t i = 0; i < 4; ++i) q.worker(i)->sleeping.store(1);
        q.wake_sleepers();
        uint32_t woken = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            // A wait of 0 polls. It must also use up the signal, or those of the first round would
            // be counted again in the second, which expects just one.
            const bool signalled = q.worker(i)->wake.wait(0);
            EXPECT_EQ(signalled, q.worker(i)->sleeping.load() == 0) << i;
            woken += signalled;
            q.worker(i)->sleeping.store(0);
        }
        EXPECT_EQ(woken, all ? 4u : 1u);
    }

    // A sleeping consumer returns null soon after the stop.
    std::atomic<int> result{-1};
    std::atomic<bool> bound{false};
    std::thread t([&] {
        uint32_t id = 0;
        thread::thread_current_id(&id);
        q.on_worker_start(nullptr, id);
        LockfreeQueueWorker* w = q.bind_worker();
        // Set just before going to sleep. The pause in the main thread then gives the worker time
        // to be really asleep when the stop comes.
        bound = true;
        result = w && w->take_or_sleep() == nullptr ? 1 : 0;
    });
    while (!bound) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    q.stop_consumers();
    t.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST(LockfreeQueue, PushFromOutsideFailsLoudlyWhenBlocksRunOut) {
    // The host refuses once the queue is built: an outside push reports the shortage instead of losing the task.
    struct host {
        static void* alloc(void* ctx, uint64_t size, int32_t) {
            // Reads the flag at each call, so the test can switch the refusal on and off while the
            // queue lives.
            return *static_cast<bool*>(ctx) ? nullptr : std::malloc(size);
        }
        static void release(void*, void* p) { std::free(p); }
    };
    bool refuse = false;
    topo_ptr t = make_topology({{0, {0}}});
    const software::module_callbacks_t cb{&refuse, host::alloc, host::release};
    // The topology, module, memory object and queue are destroyed in reverse order, so the queue
    // can still hand its memory back through the callbacks.
    software::Module module(&cb, nullptr, topology_all_threads(*t));
    memory::Object mem(module, 2);
    LockfreeQueue q(mem, 1, 0, 1, 1, FIBER_PLACEMENT);
    q.set_bind_fn(no_bind, nullptr);
    q.on_worker_start(nullptr, 12345);  // active, but this thread is no worker
    // Building allocates too, so the refusal has to start after it. The first push then needs the
    // lane's first block and cannot get it.
    refuse = true;
    EXPECT_THROW(q.producer(0)->push(reinterpret_cast<uintptr_t>(word_item(1)), 0, OWN_GROUP, 0), std::bad_alloc);
    refuse = false;
    q.producer(0)->push(reinterpret_cast<uintptr_t>(word_item(2)), 0, OWN_GROUP, 0);
    // Getting 2 first shows that the failed push left no trace of word 1 and that the lane still
    // works.
    EXPECT_EQ(item_value(q.worker(0)->take()), 2u);
}
