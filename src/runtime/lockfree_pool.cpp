#include "runtime/lockfree_pool.h"

#include <algorithm>
#include <new>

#include "runtime/fiber.h"

namespace korvane {

namespace {

uint16_t limit_workers(int32_t requested, uint32_t default_count, uint16_t processors) {
    if (requested == -2 || requested < -2) return 0;
    uint32_t n = (requested == 0 || requested == -1) ? default_count : uint16_t(requested);
    if (processors != 0) n = std::min<uint32_t>(n, processors);
    return uint16_t(n);
}

CExtAllocator allocator_of(const memory::Object& mem) {
    CExtAllocator a;
    memory::module_allocator(mem, &a);
    return a;
}

}  // namespace

uint32_t lockfree_queue_count(uint32_t processors, uint8_t doubling, uint32_t extra) {
    const uint64_t limit = uint64_t(processors) + (doubling ? extra : 0);
    uint64_t q = 1;
    while (q <= limit) q *= 2;
    return uint32_t(q);
}

LockfreeThreadPool* LockfreeThreadPool::create(const memory::Object& mem, int32_t requested, uint32_t extra,
                                               uint32_t default_count, uint8_t doubling,
                                               const thread_placement_t& placement, uint16_t producers,
                                               uint32_t stack_classes) {
    void* block = memory::memory_object_alloc(mem, sizeof(LockfreeThreadPool));
    try {
        return ::new (block)
            LockfreeThreadPool(mem, requested, extra, default_count, doubling, placement, producers, stack_classes);
    } catch (...) {
        memory::memory_object_free(mem, block);
        throw;
    }
}

void LockfreeThreadPool::destroy(LockfreeThreadPool* pool) noexcept {
    if (!pool) return;
    const memory::Object keep(pool->memory());
    pool->~LockfreeThreadPool();
    memory::memory_object_free(keep, pool);
}

LockfreeThreadPool::LockfreeThreadPool(const memory::Object& mem, int32_t requested, uint32_t extra,
                                       uint32_t default_count_, uint8_t doubling_, const thread_placement_t& placement,
                                       uint16_t producers, uint32_t stack_classes)
    : LockfreeThreadPoolBase(mem, stack_classes, placement),
      worker_alloc_(allocator_of(mem_)),
      worker_pool_(worker_alloc_, 0, -2, lockfree_queue_count(mem.module->threads.count(), doubling_, extra),
                   default_count_) {
    default_count = default_count_;
    doubling = doubling_;
    processor_count = uint16_t(module().threads.count());
    workers = limit_workers(requested, default_count, processor_count);
    os_thread_count.store(requested == -2 ? -2 : int32_t(workers * (doubling ? 2 : 1)));
    queue_count = lockfree_queue_count(processor_count, doubling, extra);
    extra_ = extra;
    producers_ = producers;
    stack_classes_ = stack_classes;
    last_placement_ = placement;
    workers = 0;  // configure starts what the request asks for
    configure(requested, int32_t(extra), producers, int32_t(stack_classes), placement);
}

LockfreeThreadPool::~LockfreeThreadPool() { tear_down(); }

void LockfreeThreadPool::tear_down() {
    if (!configured_) return;
    started_.wait(thread::INFINITE_WAIT);
    stop_consumers();
    worker_pool_.set_thread_count(-2);
    destroy_endpoints();
    configured_ = false;
}

void LockfreeThreadPool::configure(int32_t requested, int32_t extra, uint16_t producers, int32_t stack_classes,
                                   const thread_placement_t& placement) {
    status_.store(0, std::memory_order_relaxed);
    const uint16_t target = limit_workers(requested, default_count, processor_count);
    const uint32_t ex = extra == -1 ? extra_ : uint32_t(extra);
    const uint16_t prod = producers == 0xFFFF ? producers_ : producers;
    const uint32_t sc = stack_classes == -1 ? stack_classes_ : uint32_t(stack_classes);
    if (configured_ && target == workers && ex == extra_ && prod == producers_ && sc == stack_classes_) return;
    try {
        tear_down();
        if (requested == -2 || requested == 0) {
            workers = 0;
            os_thread_count.store(-2);
        } else {
            processor_count = uint16_t(module().threads.count());
            workers = std::min<uint16_t>(target ? target : uint16_t(default_count), processor_count);
            os_thread_count.store(int32_t(workers) * (doubling ? 2 : 1));
            queue_count = lockfree_queue_count(processor_count, doubling, ex);
            worker_pool_.set_thread_count(os_thread_count.load() == 0 ? -2 : os_thread_count.load());
            configured_ = true;
            build(processor_count, 0, prod, sc, placement);
            reserve(ex, 0);
            active_workers.store(workers, std::memory_order_release);
            start_generation();
        }
    } catch (const std::bad_alloc&) {
        started_.wait(thread::INFINITE_WAIT);
        stop_consumers();
        worker_pool_.set_thread_count(-2);
        destroy_endpoints();
        configured_ = false;
        workers = 0;
        os_thread_count.store(-2);
        throw;
    }
    extra_ = ex;
    producers_ = prod;
    stack_classes_ = sc;
    last_placement_ = placement;
    configured_ = true;
}

void LockfreeThreadPool::start_generation() {
    const int32_t os = os_thread_count.load();
    bool by_handle = false, self = false;
    queue_capabilities(*module().threads.topo(), &by_handle, &self);
    if (by_handle) {
        const uint32_t n = std::min<uint32_t>(workers, uint32_t(worker_pool_.thread_count()));
        for (uint32_t i = 0; i < n; ++i) on_worker_start(worker_pool_.worker_handle(i), worker_pool_.worker_thread_id(i));
    }
    started_count_.store(0, std::memory_order_release);
    if (os > 0) started_.reset();
    for (int32_t i = 0; i < os; ++i) {
        ThreadTaskItem item{worker_entry, this, nullptr, 0, 0};
        worker_pool_.post(&item);
    }
}

void LockfreeThreadPool::set_thread_count(int32_t n) {
    if (workers == 0 && worker_count() == 0) {
        configure(n, -1, producers_, int32_t(stack_classes_), last_placement_);
        return;
    }
    const uint16_t target = limit_workers(n, default_count, processor_count);
    if (target == workers) return;
    started_.wait(thread::INFINITE_WAIT);
    stop_consumers();
    worker_pool_.set_thread_count(-2);
    os_thread_count.store(int32_t(target) * (doubling ? 2 : 1));
    active_workers.store(target, std::memory_order_release);
    bind_cursor.store(0, std::memory_order_release);
    if (os_thread_count.load() != 0) worker_pool_.set_thread_count(os_thread_count.load());
    workers = target;
    start_generation();
}

uint32_t LockfreeThreadPool::worker_entry(void* arg) {
    auto* pool = static_cast<LockfreeThreadPool*>(arg);
    LockfreeQueueWorker* w = pool->bind_worker();
    if (pool->started_count_.fetch_add(1, std::memory_order_acq_rel) + 1 == pool->os_thread_count.load())
        pool->started_.set();
    if (!w) {
        pool->started_.wait(thread::INFINITE_WAIT);
        return 0;
    }
    while (worker_step(pool, w)) {
    }
    w->bound_thread_id.store(0, std::memory_order_release);
    return 0;
}

uint32_t LockfreeThreadPool::invoke(ThreadTaskItem* item) {
    const thread::event_t ev = item->event;
    const uint32_t keep = item->keep_event;
    uint32_t r;
    try {
        r = item->fn(item->arg);
    } catch (...) {
        // A plain item that throws counts as finished, so whoever waits for its event is released.
        count_failure();
        r = 0;
    }
    if ((r == 0 || keep == 0) && ev) thread::event_set(ev);
    return r;
}

void LockfreeThreadPool::run_task(LockfreeQueueWorker* worker, ThreadTaskItem* item) {
    // A task answering 2 goes back to the queue once its worker has run one other task; chains of such answers
    // are walked in this loop so that the stack stays flat however long they are.
    ThreadTaskItem* waiting = nullptr;
    for (;;) {
        const uint32_t r = invoke(item);
        if (waiting) post_item(waiting, 0, OWN_GROUP, 0, nullptr);
        waiting = nullptr;
        if (r != 2) return;
        waiting = item;
        item = worker->take();
        if (!item) {
            post_item(waiting, 0, OWN_GROUP, 0, nullptr);
            return;
        }
    }
}

uint32_t LockfreeThreadPool::worker_step(LockfreeThreadPool* pool, LockfreeQueueWorker* worker) {
    if (!worker) worker = pool->current_worker();
    if (!worker) return 0;
    ThreadTaskItem* item = worker->take_or_sleep();
    if (!item) return 0;
    pool->run_task(worker, item);
    return 1;
}

uint32_t LockfreeThreadPool::help_step(LockfreeThreadPool* pool, LockfreeQueueWorker* worker) {
    if (!worker) worker = pool->current_worker();
    if (!worker) return 0;
    ThreadTaskItem* item = worker->take();
    if (!item) return 0;
    pool->run_task(worker, item);
    return 1;
}

LockfreeQueueProducer* LockfreeThreadPool::borrow_producer() {
    const uint16_t n = pure_producer_count();
    if (n == 0) throw std::bad_alloc();
    const auto take = [this, n]() -> LockfreeQueueProducer* {
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t zero = 0;
            if (producer(i)->busy.compare_exchange_strong(zero, 1, std::memory_order_seq_cst)) return producer(i);
        }
        return nullptr;
    };
    if (LockfreeQueueProducer* p = take()) return p;
    // Counted before the retries: a producer given back after the count is seen is either taken by a retry or
    // wakes the wait (both sides order their store and load sequentially consistently).
    producer_waiters_.fetch_add(1, std::memory_order_seq_cst);
    LockfreeQueueProducer* got = nullptr;
    producer_returned_.wait_until([&] { return (got = take()) != nullptr; });
    producer_waiters_.fetch_sub(1, std::memory_order_seq_cst);
    return got;
}

void LockfreeThreadPool::return_producer(LockfreeQueueProducer* p) {
    p->busy.store(0, std::memory_order_seq_cst);
    if (producer_waiters_.load(std::memory_order_seq_cst) != 0) producer_returned_.advance();
}

void LockfreeThreadPool::push_word(uint64_t word, uint16_t level, uint16_t target_group, uint32_t w,
                                   LockfreeQueueProducer* producer) {
    LockfreeQueueProducer* p = producer ? producer : current_producer();
    const bool borrowed = p == nullptr;
    if (borrowed) p = borrow_producer();
    try {
        p->push(word, level, target_group, w);
    } catch (...) {
        if (borrowed) return_producer(p);
        throw;
    }
    if (borrowed) return_producer(p);
}

void LockfreeThreadPool::post_new_task(FiberTask* task, uint16_t target_group) {
    struct allowed_t {
        bool before = LockfreeQueueProducer::failure_allowed;
        allowed_t() { LockfreeQueueProducer::failure_allowed = true; }
        ~allowed_t() { LockfreeQueueProducer::failure_allowed = before; }
    } allowed;
    post_task(task, 0, target_group, 0, nullptr);
}

void LockfreeThreadPool::post_task(FiberTask* task, uint16_t level, uint16_t target_group, uint32_t word,
                                   LockfreeQueueProducer* producer) {
    if (workers == 0) {
        // No worker would ever take it: run it here, as the shared pool does.
        invoke(task);
        return;
    }
    const uint16_t active = active_workers.load(std::memory_order_acquire);
    if (active && sleeping_consumers.load(std::memory_order_acquire) >= active) wake_sleepers();
    push_word(reinterpret_cast<uintptr_t>(task) | FIBER_WORD_BIT, level, target_group, word, producer);
}

void LockfreeThreadPool::post_item(ThreadTaskItem* item, uint16_t level, uint16_t target_group, uint32_t word,
                                   LockfreeQueueProducer* producer) {
    if (workers == 0) {
        invoke(item);
        return;
    }
    const uint16_t active = active_workers.load(std::memory_order_acquire);
    if (active && sleeping_consumers.load(std::memory_order_acquire) >= active) wake_sleepers();
    push_word(reinterpret_cast<uintptr_t>(item), level, target_group, word, producer);
}

void LockfreeThreadPool::post_batch(FiberTask** tasks, uint64_t count, LockfreeQueueProducer* producer) {
    if (workers == 0) {
        for (uint64_t i = 0; i < count; ++i) invoke(tasks[i]);
        return;
    }
    LockfreeQueueProducer* p = producer ? producer : current_producer();
    const bool borrowed = p == nullptr;
    if (borrowed) p = borrow_producer();
    try {
        for (uint64_t i = 0; i < count; ++i)
            p->push(reinterpret_cast<uintptr_t>(tasks[i]) | FIBER_WORD_BIT, 0, OWN_GROUP, 0);
    } catch (...) {
        if (borrowed) return_producer(p);
        throw;
    }
    if (borrowed) return_producer(p);
}

}  // namespace korvane
