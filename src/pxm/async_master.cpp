/*
 * Tasks travel from the input ring through a converter instance to the output queue, and their
 * records end up back on the free list. run_pending pairs waiting tasks with free instances; a
 * conversion that starts is closed by finish_task, while a cancelled or failed one goes straight
 * to OutputQueue::complete. From there a task reaches the completion function or the delivered
 * ring. The queues call each other on one thread, which decides where locks are held and dropped.
 */
#include "pxm/async_master.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "pxm/instance.h"

namespace pxm_internal {

namespace {

// The instance goes back first, because complete may call run_pending, which can then start the
// next waiting task on it.
void finish_task(pxm_t* inst, AsyncTask* task) {
    if (inst->owner) inst->owner->instances.give(inst);
    if (inst->owner && inst->owner->output_queue) inst->owner->output_queue->complete(task);
}

}  // namespace

void pxm_wait_idle(const std::atomic<int32_t>& counter) {
    while (counter.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---- task pool ----

AsyncTaskPool::AsyncTaskPool(const CExtAllocator& a, uint32_t count)
    : CExtAllocator(a), task_count(count), tasks(count, a), free_tasks(a) {
    free_tasks.reserve(count);
    for (AsyncTask& t : tasks) {
        t.finish = finish_task;
        free_tasks.push_back(&t);
    }
}

AsyncTaskPool::~AsyncTaskPool() { wait_all(); }

void AsyncTaskPool::release(AsyncTask* task) {
    std::lock_guard<std::mutex> lock(mutex);
    free_tasks.push_back(task);
    condition.notify_one();
}

void AsyncTaskPool::wait_all() {
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return free_tasks.size() >= task_count; });
}

// ---- input queue ----

InputQueue::InputQueue(const CExtAllocator& a, pxm_master_t* o, uint32_t count)
    : CExtAllocator(a), owner(o), ring(count, nullptr, a) {}

InputQueue::~InputQueue() { pxm_wait_idle(active); }

void InputQueue::run_pending(InstancePool& pool) {
    // Raised before the lock is taken and dropped after it is freed, so the destructor's wait also
    // covers a thread still blocked on the mutex.
    active.fetch_add(1);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const uint32_t count = uint32_t(ring.size());
        while (started != submitted) {
            pxm_t* inst = pool.take();
            if (!inst) break;
            AsyncTask* task = ring[started % count];
            // Advanced before the conversion, since a nested call through complete must not pick
            // the same task again.
            started++;
            inst->task = task;
            int32_t r = PXM_CANCELLED;
            if (task->result != PXM_CANCELLED) {
                r = inst->convert_frame(&task->destination, &task->source, &task->config, true);
                if (r == PXM_OK) continue;  // its slices are running and complete it
            }
            task->result = r;
            owner->output_queue->complete(task);
            pool.give(inst);
        }
    }
    active.fetch_sub(1);
}

// ---- output queue ----

OutputQueue::OutputQueue(const CExtAllocator& a, pxm_master_t* o, uint32_t count)
    : CExtAllocator(a),
      owner(o),
      ring_mutex(std::allocate_shared<std::mutex>(StlAllocatorT<std::mutex>(a))),
      delivered(count, nullptr, a),
      pending(a) {
    pending.reserve(count);
}

OutputQueue::~OutputQueue() { pxm_wait_idle(in_flight); }

void OutputQueue::complete(AsyncTask* task) {
    in_flight.fetch_add(1);
    std::unique_lock<std::mutex> lock(ordering);
    if (owner->stopping) {
        // ordering is not recursive and run_pending can re-enter complete on this thread, so it is
        // unlocked first.
        lock.unlock();
        owner->tasks->release(task);
        owner->input_queue->run_pending(owner->instances);
        in_flight.fetch_sub(1);
        return;
    }
    bool to_function = false;
    if (!owner->settings.unordered) {
        pending.push_back(task);
        // With 3 due next and 5 and 4 held, the arrival of 3 gives 5, 4, 3; popping from the back
        // delivers 3, 4 and 5 in one go, as deliver advances next_sequence each time.
        std::sort(pending.begin(), pending.end(),
                  [](const AsyncTask* x, const AsyncTask* y) { return x->sequence > y->sequence; });
        while (!pending.empty() && pending.back()->sequence == next_sequence.load()) {
            AsyncTask* next = pending.back();
            pending.pop_back();
            to_function = deliver(next);
        }
    } else {
        to_function = deliver(task);
    }
    lock.unlock();
    if (to_function) owner->input_queue->run_pending(owner->instances);
    in_flight.fetch_sub(1);
}

bool OutputQueue::deliver(AsyncTask* task) {
    bool taken = false;
    if (owner->completion.fn) {
        if (!owner->stopping)
            owner->completion.fn(owner->callbacks.context, &task->destination, &task->source, task->user_value,
                                 task->result);
        // Released after the call, which reads the frames in the record; once free, the record may
        // be reused.
        owner->tasks->release(task);
        taken = true;
    } else {
        delivered[next_sequence.load() % delivered.size()] = task;
        std::lock_guard<std::mutex> lock(*ring_mutex);
        condition.notify_one();
    }
    next_sequence.fetch_add(1);
    return taken;
}

}  // namespace pxm_internal
