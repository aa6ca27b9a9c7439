// Tasks and pools of the input queue: the unit of fiber work every frame and picture owns, and the pools that
// hand frames and picture sets out and take them back.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib_inque/queue_core.h"
#include "runtime/side_by_side.h"

namespace inque::core {

namespace thr = korvane::thread;

// Threads that make a pool's items at its set-up and give them back at its close.
constexpr int32_t pool_threads = 8;

// ---- tasks ---------------------------------------------------------------------------------------------------------

void queue_task_c::bind(const queue_fibers_t* env) {
    if (!env || !env->pool || !env->fibers || fiber_) return;
    env_ = env;
    fiber_.emplace(env->pool, env->fibers, this);
    fiber_->posted = 0;
    fiber_->body = [this] { run_bound(); };
}

void queue_fiber_c::on_exception() {
    // The worker is not inside this fiber: whatever the rescue waits for, it waits as a thread.
    korvane::FiberTask::set_current(nullptr);
    task->fail();
}

void queue_task_c::run_bound() {
    // A failure ends the body, not the fiber: the task finishes and its waiters are let go.
    try {
        if (body) body();
    } catch (...) {
        fail();
    }
}

void queue_task_c::fail_here(const queue_fibers_t& env) noexcept {
    bool out_of_memory = false;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (...) {
    }
    if (env.failed) env.failed(env.owner, out_of_memory);
}

void queue_task_c::fail() noexcept {
    if (env_) fail_here(*env_);
    try {
        if (rescue) rescue();
    } catch (...) {
    }
}

void queue_task_c::post(uint16_t queue_hint) {
    hint = queue_hint;
    // An armed task already says so to the threads joining it: its words are not written again under them.
    if (!posted) posted = 1;
    sent = 1;
    if (!fiber_) {
        if (body) body();
        finish_unbound();
        return;
    }
    if (!fiber_->posted) fiber_->posted = 1;
    fiber_->target_group = queue_hint;
    try {
        if (fiber_->lockfree)
            fiber_->lockfree->post_new_task(&*fiber_, queue_hint);
        else
            fiber_->pool->post(&*fiber_);
    } catch (...) {
        // Not queued: it fails as if it had run and failed.
        fail();
        fiber_->complete_here();
    }
}

void queue_task_c::run_here(uint16_t queue_hint) {
    hint = queue_hint;
    posted = sent = 1;
    if (fiber_) fiber_->posted = 1;
    try {
        if (body) body();
    } catch (...) {
        // The caller learns of it too; waiters are let go as they are for a fiber that failed.
        if (fiber_) fail();
        if (fiber_) fiber_->complete_here();
        finish_unbound();
        throw;
    }
    if (fiber_) fiber_->complete_here();
    finish_unbound();
}

void queue_task_c::skip() {
    posted = sent = 1;
    if (fiber_) {
        fiber_->posted = 1;
        fiber_->complete_here();
    }
    finish_unbound();
}

void queue_task_c::finish_unbound() {
    done_.store(true, std::memory_order_release);
    done_.notify_all();
}

void queue_task_c::join() {
    if (!posted) return;
    if (fiber_) {
        korvane::FiberTask::join(&*fiber_);
        return;
    }
    done_.wait(false, std::memory_order_acquire);
}

void queue_task_c::reset() {
    if (sent) join();
    posted = sent = 0;
    done_.store(false, std::memory_order_release);
    if (fiber_) {
        fiber_->reset();
        fiber_->clear();
        fiber_->failed.store(0, std::memory_order_relaxed);
        fiber_->posted = 0;
    }
}

// ---- pools --------------------------------------------------------------------------------------------------------

template <typename O>
int32_t pool_c<O>::init(int32_t cap, std::function<O*()> make, int32_t limit, thr::semaphore_t* count) {
    capacity = std::max(cap, 0);
    factory = std::move(make);
    creation_limit = uint16_t(std::clamp(limit, 0, 0xFFFF));
    if (capacity == 0) return 0;
    items = static_cast<pool_item_c<O>**>(alloc(sizeof(pool_item_c<O>*) * uint64_t(capacity)));
    if (!items) return 3;
    std::memset(items, 0, sizeof(pool_item_c<O>*) * size_t(capacity));
    // Items are made side by side as well: each builds only what it owns, and a queue sets up all its frames here.
    const int32_t n = std::min<int32_t>(creation_limit, capacity);
    thr::side_by_side(n, std::min(n, pool_threads), [&](int32_t i) { items[i] = create_item(false); });
    // Whatever walks the items takes the first `created` as made: those that were go first.
    int32_t made = 0;
    for (int32_t i = 0; i < n; ++i)
        if (items[i]) items[made++] = items[i];
    std::fill(items + made, items + n, nullptr);
    created = uint16_t(made);
    if (made < n) return 3;
    if (count) {
        free_count = count;
    } else {
        if (thr::semaphore_create(&own_count, created, capacity) != 0) return 3;
        free_count = &own_count;
    }
    return 0;
}

template <typename O>
pool_item_c<O>* pool_c<O>::create_item(bool taken) {
    O* object = factory ? factory() : nullptr;
    if (!object) return nullptr;
    pool_item_c<O>* item = kr_new<pool_item_c<O>>(allocator(), allocator());
    if (!item) {
        if (destroyer) destroyer(object);
        return nullptr;
    }
    item->state.store(taken ? 1 : -1);
    item->pool = this;
    item->object = object;
    object->pool_item = item;
    return item;
}

template <typename O>
pool_item_c<O>* pool_c<O>::take() {
    if (capacity == 0 || created == 0 || !free_count) return nullptr;
    thr::semaphore_wait(free_count, -1);
    return take_counted();
}

template <typename O>
pool_item_c<O>* pool_c<O>::take_counted() {
    for (int32_t i = 0; i < created; ++i) {
        int32_t expected = -1;
        if (items[i]->state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            in_use.fetch_add(1, std::memory_order_relaxed);
            return items[i];
        }
    }
    return nullptr;
}

template <typename O>
void pool_c<O>::release(pool_item_c<O>* item, bool recycle) {
    if (!item) return;
    int32_t left = item->state.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return;
    if (recycle && recycler) recycler(item->object);
    item->state.store(-1, std::memory_order_release);
    in_use.fetch_sub(1, std::memory_order_relaxed);
    thr::semaphore_release(free_count, nullptr);
}

template <typename O>
void pool_c<O>::destroy_items() noexcept {
    if (!items) return;
    // Items own all they free, and giving back their pages is most of a queue's close: they go side by side.
    thr::side_by_side(int32_t(created), std::min(int32_t(created), pool_threads), [this](int32_t i) {
        pool_item_c<O>* item = items[i];
        if (!item) return;
        if (destroyer) destroyer(item->object);
        kr_delete(allocator(), item);
    });
    free(items);
    items = nullptr;
    created = 0;
    thr::semaphore_close(&own_count);
    free_count = nullptr;
}

template class pool_c<src_frame_c<uint8_t>>;
template class pool_c<src_frame_c<uint16_t>>;
template class pool_c<fake_frame_c<uint8_t>>;
template class pool_c<fake_frame_c<uint16_t>>;

}  // namespace inque::core
