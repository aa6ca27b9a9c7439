// The task machinery of an asynchronous master: task records, the queue of submitted tasks and the queue that
// hands finished tasks back in submission order (or completion order when unordered).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pxm/async_task.h"
#include "pxm/pxm_records.h"
#include "runtime/allocator.h"

struct pxm_master_t;
class InstancePool;

namespace pxm_internal {

// Polls until the counter drops to zero, every 10 ms.
void pxm_wait_idle(const std::atomic<int32_t>& counter);

class AsyncTaskPool : public CExtAllocator {
public:
    AsyncTaskPool(const CExtAllocator& a, uint32_t count);
    ~AsyncTaskPool() override;
    AsyncTaskPool(const AsyncTaskPool&) = delete;
    AsyncTaskPool& operator=(const AsyncTaskPool&) = delete;

    void release(AsyncTask* task);
    void wait_all();

    uint32_t task_count;
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<AsyncTask, StlAllocatorT<AsyncTask>> tasks;
    std::vector<AsyncTask*, StlAllocatorT<AsyncTask*>> free_tasks;
};

class InputQueue : public CExtAllocator {
public:
    InputQueue(const CExtAllocator& a, pxm_master_t* owner, uint32_t count);
    ~InputQueue() override;
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Pairs submitted tasks with free instances and starts their conversions.
    void run_pending(InstancePool& pool);

    pxm_master_t* owner;
    std::recursive_mutex mutex;  // a delivery can run a nested worker step on the same thread
    std::vector<AsyncTask*, StlAllocatorT<AsyncTask*>> ring;
    uint32_t submitted = 0;
    uint32_t started = 0;
    std::atomic<int32_t> active{0};
};

class OutputQueue : public CExtAllocator {
public:
    OutputQueue(const CExtAllocator& a, pxm_master_t* owner, uint32_t count);
    ~OutputQueue() override;
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    void complete(AsyncTask* task);
    // True when a completion function took the task.
    bool deliver(AsyncTask* task);

    pxm_master_t* owner;
    std::mutex ordering;
    std::shared_ptr<std::mutex> ring_mutex;
    std::condition_variable condition;
    std::vector<AsyncTask*, StlAllocatorT<AsyncTask*>> delivered;
    std::vector<AsyncTask*, StlAllocatorT<AsyncTask*>> pending;  // descending sequence, the smallest last
    std::atomic<uint32_t> next_sequence{0};
    std::atomic<int32_t> in_flight{0};
};

}  // namespace pxm_internal
