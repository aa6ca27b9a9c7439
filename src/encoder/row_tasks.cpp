#include "encoder/row_tasks.h"

#include "common/result_codes.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>

namespace lib_enc_vvc {

using namespace korvane::thread;

namespace {

// Whatever the body does, the row ends as finished so the row below never sleeps on it, and an escaping
// exception fails the task and stops the picture.
uint32_t run_row_body(void* arg) {
    auto* task = static_cast<row_task_t*>(arg);
    uint32_t result = 0;
    auto fail = [task](const char* what) {
        task->failed = 1;
        if (what) std::snprintf(task->failure, sizeof task->failure, "%s", what);
        if (task->abort_flag) task->abort_flag->exchange(1);
    };
    try {
        result = task->body(task);
    } catch (const std::bad_alloc&) {
        fail(nullptr);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown failure of a CTU row");
    }
    task->report_progress(row_progress_finished);
    return result;
}

}  // namespace

int32_t row_task_t::init(int32_t lag_value) {
    lag = lag_value;
    try {
        lock.emplace();
    } catch (...) {
        return 4;
    }
    if (event_create(&wake, false, false) != 0 || event_create(&done, true, true) != 0) {
        close();
        throw std::bad_alloc();
    }
    return 0;
}

void row_task_t::close() {
    event_close(&wake);
    event_close(&done);
    lock.reset();
}

void row_task_t::wait_above_by(int32_t lag_value) {
    bool sleep;
    {
        std::lock_guard<CriticalSection> g(*lock);
        sleep = above_progress - progress <= lag_value;
        waiting = sleep ? 1 : 0;
        waiting_lag = lag_value;
    }
    // The row above clears waiting and signals exactly once, so one wait per CTU suffices.
    if (sleep) event_wait(wake, INFINITE_WAIT);
}

void row_task_t::report_progress(int32_t value) {
    row_task_t* next;
    {
        std::lock_guard<CriticalSection> g(*lock);
        progress = value;
        next = below;
    }
    if (!next) return;
    std::lock_guard<CriticalSection> g(*next->lock);
    next->above_progress = value;
    if (next->waiting && value - next->progress > next->waiting_lag) {
        next->waiting = 0;
        event_set(next->wake);
    }
}

task_pool_c::~task_pool_c() { release_rows(); }

int32_t task_pool_c::create_rows(uint32_t tiles, int32_t row_tasks_per_tile, int32_t lag) {
    release_rows();
    if (tiles > uint32_t(row_task_max_tiles)) return 4;
    R = std::max(1, row_tasks_per_tile);
    for (uint32_t t = 0; t < tiles; ++t) {
        void* block = alloc(sizeof(row_task_t) * uint64_t(R));
        if (!block) return 4;
        rows[t] = static_cast<row_task_t*>(block);
        for (int32_t k = 0; k < R; ++k) ::new (&rows[t][k]) row_task_t();
        tile_count = t + 1;
        for (int32_t k = 0; k < R; ++k)
            if (const int32_t r = rows[t][k].init(lag); r != 0) return r;
    }
    return 0;
}

void task_pool_c::release_rows() {
    for (uint32_t t = 0; t < tile_count; ++t) {
        for (int32_t k = 0; k < R; ++k) {
            rows[t][k].close();
            rows[t][k].~row_task_t();
        }
        free(rows[t]);
        rows[t] = nullptr;
    }
    tile_count = 0;
}

void task_pool_c::reset() {
    for (int32_t t = 0; t < row_task_max_tiles; ++t) {
        next_slot[t] = 0;
        last_row[t] = nullptr;
    }
    for (uint32_t t = 0; t < tile_count; ++t)
        for (int32_t k = 0; k < R; ++k) {
            row_task_t& task = rows[t][k];
            task.waiting = task.busy = task.failed = 0;
            task.failure[0] = 0;
            event_reset(task.wake);
            event_set(task.done);
        }
}

void task_pool_c::assign_row(row_task_t* task, const tile_rect_t* tiles, uint32_t width_in_ctus, int32_t tile,
                             uint32_t tile_row, uint32_t substream_index) {
    const uint32_t first = tiles[tile].first_ctu + tile_row * width_in_ctus;
    task->first_ctu = first;
    // From the row's own address: tile rows of unequal heights would misplace a count taken from tile 0.
    task->picture_row = first / std::max(1u, width_in_ctus);
    task->tile_row = tile_row;
    task->tile = tile;
    task->substream = substream_index;
    task->progress = 0;
    task->busy = 0;
    task->below = nullptr;
    task->above = tile_row > 0 ? last_row[tile] : nullptr;
    if (task->above == task) {
        // One slot per tile: the row above was this record's last use, finished before it was taken again;
        // its saved context sets are still here. A link to itself would wait on its own progress.
        task->above_progress = row_progress_finished;
    } else if (row_task_t* up = task->above) {
        std::lock_guard<CriticalSection> g(*up->lock);
        up->below = task;
        task->above_progress = up->progress;
    } else {
        task->above_progress = row_progress_finished;
    }
    last_row[tile] = task;
    next_slot[tile] = (next_slot[tile] + 1) % R;
}

bool task_pool_c::wait_all() {
    bool any_failed = false;
    for (int32_t t = int32_t(tile_count) - 1; t >= 0; --t)
        for (int32_t i = 1; i <= R; ++i) {
            row_task_t& task = rows[t][((next_slot[t] - i) % R + R) % R];
            if (!task.busy) continue;
            event_wait(task.done, INFINITE_WAIT);
            any_failed |= task.failed != 0;
        }
    return any_failed;
}

uint32_t task_pool_c::run_rows(IThreadPool* pool, const tile_rect_t* tiles, uint32_t count, uint32_t width_in_ctus,
                               bool wavefront, row_body_fn body, std::atomic<uint8_t>* abort) {
    reset();
    count = std::min(count, tile_count);
    // Every tile's height counts: with three or more tile rows the tallest need not be the first or the last.
    uint32_t rows_max = 0;
    uint32_t substream_base[row_task_max_tiles] = {};
    for (uint32_t t = 0, base = 0; t < count; ++t) {
        rows_max = std::max(rows_max, tiles[t].height);
        substream_base[t] = base;
        base += tiles[t].height;
    }
    auto aborted = [&] { return abort && abort->load(std::memory_order_acquire) != 0; };
    for (uint32_t r = 0; r < rows_max && !aborted(); ++r)
        for (uint32_t t = 0; t < count && !aborted(); ++t) {
            if (r >= tiles[t].height) continue;
            const int32_t k = next_slot[t];
            // The slot's old row and the row that read it as its row above must both be over; with R of 1
            // or 2 the second slot is the slot itself or the row just above, which only serialises the rows.
            event_wait(rows[t][(k + 1) % R].done, INFINITE_WAIT);
            row_task_t* task = &rows[t][k];
            event_wait(task->done, INFINITE_WAIT);
            event_reset(task->done);
            assign_row(task, tiles, width_in_ctus, int32_t(t), r, wavefront ? substream_base[t] + r : t);
            task->body = body;
            task->abort_flag = abort;
            ThreadTaskItem item{run_row_body, task, task->done, 0, 0};
            if (pool) {
                pool->post(&item);
            } else {
                run_row_body(task);
                event_set(task->done);
            }
            task->busy = 1;
        }
    if (wait_all()) {
        // The cause, not "out of memory", is what the host must read when a row failed for its own reason.
        for (uint32_t t = 0; t < tile_count; ++t)
            for (int32_t k = 0; k < R; ++k)
                if (rows[t][k].busy && rows[t][k].failure[0]) throw std::runtime_error(rows[t][k].failure);
        return lib_enc_vvc_common::ENC_OUT_OF_MEMORY;
    }
    return aborted() ? lib_enc_vvc_common::ENC_NOT_FINISHED : 0;
}

}  // namespace lib_enc_vvc
