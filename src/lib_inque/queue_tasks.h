// The input queue's units of work and its pools: a task runs as a fiber of the queue's environment (or in place
// when it has none), and a pool hands out frames or picture sets and takes them back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/allocator.h"
#include "runtime/fiber_environment.h"
#include "runtime/os_thread.h"

namespace inque::core {

// ---- queue tasks ------------------------------------------------------------------------------------------------

// What a queue's tasks need of the fiber environment its queue shares.
struct queue_fibers_t {
    korvane::IThreadPool* pool = nullptr;
    korvane::FiberPool* fibers = nullptr;
    uint32_t workers = 1;  // hint space of pushed frames
    uint16_t groups = 1;   // worker queues the picture analysis is spread over
    // Told of every task that failed, with the failure's exception current.
    void (*failed)(void* owner, bool out_of_memory) = nullptr;
    void* owner = nullptr;
};

class queue_task_c;

// The fiber behind a queue task; it can also be completed by a thread that ran the body itself.
class queue_fiber_c final : public korvane::FiberTaskFP {
public:
    queue_fiber_c(korvane::IThreadPool* pool, korvane::FiberPool* fibers, queue_task_c* owner)
        : FiberTaskFP(pool, fibers), task(owner) {}
    void complete_here() {
        FiberDependency::signal(this);
        set_waiters(close_waiters());
    }
    // No stack could be had: the body never ran.
    void on_exception() override;

    queue_task_c* task;
};

// One unit of queue work with a completion word. Bound to a fiber environment it runs as a fiber; unbound it runs
// at once on the posting thread.
class queue_task_c {
public:
    queue_task_c() = default;
    queue_task_c(const queue_task_c&) = delete;
    queue_task_c& operator=(const queue_task_c&) = delete;

    // Made once, before the task is first used; no allocation.
    void bind(const queue_fibers_t* env);

    std::function<void()> body;
    // What the task's waiters are owed when the body does not run to its end: it failed, or it never ran because
    // no stack or no room to post it could be had. Runs after the queue is told of the failure.
    std::function<void()> rescue;
    uint32_t posted = 0;  // armed or sent in this cycle: joins wait for the run
    uint32_t sent = 0;    // handed to a worker or run in this cycle
    uint16_t hint = 0xFFFF;

    bool complete() const { return fiber_ ? fiber_->completed() : done_.load(std::memory_order_acquire); }
    // Waiters from now on wait for the coming run.
    void arm() {
        posted = 1;
        if (fiber_) fiber_->posted = 1;
    }
    void post(uint16_t queue_hint = 0xFFFF);
    // Runs the body on the calling thread and completes the task.
    void run_here(uint16_t queue_hint = 0xFFFF);
    // Waits for an armed or sent task (parking inside a fiber); returns at once otherwise.
    void join();
    // Completes the task in this cycle without running it (its work is not to be done).
    void skip();
    // Waits for a sent task, then reopens it.
    void reset();
    // With the failure's exception current: tells the queue, then rescues.
    void fail() noexcept;
    // With a failure's exception current: tells the queue of the environment.
    static void fail_here(const queue_fibers_t& env) noexcept;
    // The completion word, null when unbound.
    korvane::FiberDependency* dependency() { return fiber_ ? &*fiber_ : nullptr; }

private:
    void run_bound();
    void finish_unbound();
    const queue_fibers_t* env_ = nullptr;
    std::atomic<bool> done_{false};
    std::optional<queue_fiber_c> fiber_;
};

// ---- pools --------------------------------------------------------------------------------------------------------

template <typename O>
class pool_c;

template <typename O>
class pool_item_c : public CExtAllocator {
public:
    explicit pool_item_c(const CExtAllocator& a) : CExtAllocator(a) {}
    std::atomic<int32_t> state{-1};  // -1 free, 1 or more: taken, counting holds
    pool_c<O>* pool = nullptr;
    O* object = nullptr;
};

// Free items are counted on a semaphore, given back only once an item is free again, so that whoever holds a unit
// of the count finds a free item at once: the count is the pool's one wait.
template <typename O>
class pool_c : public CExtAllocator {
public:
    explicit pool_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~pool_c() override { destroy_items(); }

    // Makes up to limit items at once; 0 or 3 when memory runs out. With `count` the free items are counted on the
    // owner's semaphore (made with the capacity as its initial and highest count), else on one of the pool's own.
    int32_t init(int32_t capacity, std::function<O*()> make, int32_t limit,
                 korvane::thread::semaphore_t* count = nullptr);
    pool_item_c<O>* create_item(bool taken);
    // Blocks until an item is free; null only for a pool of capacity 0.
    pool_item_c<O>* take();
    // Takes a free item for a caller that already took a unit of the count.
    pool_item_c<O>* take_counted();
    void add_hold(pool_item_c<O>* item) { item->state.fetch_add(1, std::memory_order_acq_rel); }
    // Drops one hold; the last one runs the recycler, frees the item and gives its unit back.
    void release(pool_item_c<O>* item, bool recycle);
    void destroy_items() noexcept;

    std::function<O*()> factory;
    std::function<void(O*)> recycler;
    std::function<void(O*)> destroyer;
    korvane::thread::semaphore_t own_count = nullptr;
    korvane::thread::semaphore_t* free_count = nullptr;
    int32_t capacity = 0;
    pool_item_c<O>** items = nullptr;
    std::atomic<uint16_t> in_use{0};
    uint16_t created = 0;
    uint16_t creation_limit = 2;
};

}  // namespace inque::core
