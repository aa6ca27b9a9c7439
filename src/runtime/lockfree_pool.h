// The fiber scheduler's thread pool: one long-lived loop per operating-system thread of an inner SharedThreadPool,
// each bound to a worker endpoint of the lock-free queue it derives from, plus the posting operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/event.h"
#include "runtime/lockfree_queue.h"
#include "runtime/progress.h"
#include "runtime/thread_pool.h"

namespace korvane {

class LockfreeThreadPoolBase : public LockfreeQueue {
public:
    LockfreeThreadPoolBase(const memory::Object& mem, uint32_t stack_classes, const thread_placement_t& placement)
        : LockfreeQueue(mem, 0, 0, 0, stack_classes, placement) {}
    ~LockfreeThreadPoolBase() override = default;

    uint32_t default_count = 0;
    uint16_t processor_count = 0;
    uint16_t workers = 0;                     // threads that take tasks
    std::atomic<int32_t> os_thread_count{-2};
    uint32_t queue_count = 1;                 // ring capacity of the inner pool
    uint8_t doubling = 0;
};

class LockfreeThreadPool : public IThreadPool, public LockfreeThreadPoolBase {
public:
    // Throws std::bad_alloc; the storage comes from mem and goes back through destroy.
    static LockfreeThreadPool* create(const memory::Object& mem, int32_t requested, uint32_t extra,
                                      uint32_t default_count, uint8_t doubling, const thread_placement_t& placement,
                                      uint16_t producers, uint32_t stack_classes);
    static void destroy(LockfreeThreadPool* pool) noexcept;

    LockfreeThreadPool(const memory::Object& mem, int32_t requested, uint32_t extra, uint32_t default_count,
                       uint8_t doubling, const thread_placement_t& placement, uint16_t producers, uint32_t stack_classes);
    ~LockfreeThreadPool() override;

    // -1 / 0xFFFF keep the stored extra count, producer count and stack-class count. Requests -2 and 0 stop.
    void configure(int32_t requested, int32_t extra, uint16_t producers, int32_t stack_classes,
                   const thread_placement_t& placement);

    void post_task(FiberTask* task, uint16_t level, uint16_t target_group, uint32_t word,
                   LockfreeQueueProducer* producer);
    void post_item(ThreadTaskItem* item, uint16_t level, uint16_t target_group, uint32_t word,
                   LockfreeQueueProducer* producer);
    void post_batch(FiberTask** tasks, uint64_t count, LockfreeQueueProducer* producer);
    // A first post of a task whose caller takes the failure: throws std::bad_alloc when the queue has no room and
    // none can be had, without waiting for room as a worker's re-post of a parked task does.
    void post_new_task(FiberTask* task, uint16_t target_group);
    // A pure producer for a thread that has none of its own; waits, without polling, while every one is lent.
    LockfreeQueueProducer* borrow_producer();
    void return_producer(LockfreeQueueProducer* producer);

    static uint32_t worker_entry(void* pool);
    // 1 when a task ran, 0 when the worker was stopped (worker_step) or nothing was found (help_step).
    static uint32_t worker_step(LockfreeThreadPool* pool, LockfreeQueueWorker* worker);
    static uint32_t help_step(LockfreeThreadPool* pool, LockfreeQueueWorker* worker);

    uint32_t take_status() override { return status_.exchange(0, std::memory_order_relaxed); }
    void post(ThreadTaskItem* item) override { post_item(item, 0, OWN_GROUP, 0, nullptr); }
    void set_thread_count(int32_t n) override;
    uint64_t thread_count() override { return workers; }
    LockfreeThreadPool* lockfree_pool() override { return this; }

    // Tasks that ended by an exception (the task still finished and signalled its waiters).
    uint64_t failed_tasks() const { return failed_.load(std::memory_order_relaxed); }
    void count_failure() { failed_.fetch_add(1, std::memory_order_relaxed); }
    SharedThreadPool& worker_pool() { return worker_pool_; }
    const char* pool_name = nullptr;

private:
    void tear_down();
    void start_generation();
    void run_task(LockfreeQueueWorker* worker, ThreadTaskItem* item);
    uint32_t invoke(ThreadTaskItem* item);
    void push_word(uint64_t word, uint16_t level, uint16_t target_group, uint32_t w, LockfreeQueueProducer* producer);

    bool configured_ = false;
    thread_placement_t last_placement_{};
    uint32_t extra_ = 0;
    uint16_t producers_ = 1;
    uint32_t stack_classes_ = 1;
    thread::Event started_{true, true};
    std::atomic<uint16_t> started_count_{0};
    std::atomic<uint32_t> status_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<uint32_t> producer_waiters_{0};
    thread::Progress producer_returned_;
    CExtAllocator worker_alloc_;
    SharedThreadPool worker_pool_;
};

// The smallest power of two above the processor count (plus extra with doubling).
uint32_t lockfree_queue_count(uint32_t processors, uint8_t doubling, uint32_t extra);

}  // namespace korvane
