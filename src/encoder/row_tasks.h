// CTU-row tasks of one picture: a ring of R row records per tile, the progress hand-over between a row and the
// row below it, and the scheduler that posts the rows of every tile to the coder's row pool in wavefront order.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/coding_params.h"
#include "runtime/allocator.h"
#include "runtime/os_thread.h"
#include "runtime/thread_pool.h"

namespace lib_enc_vvc {

using lib_enc_vvc_common::tile_rect_t;

// Progress of a row that has finished (or stopped): every CTU of the row below may go.
constexpr int32_t row_progress_finished = 65535;
constexpr int32_t row_task_max_tiles = lib_enc_vvc_common::max_tiles;

using row_body_fn = uint32_t (*)(void* row_task);

struct row_task_t {
    int32_t lag = 0;  // 0 with wavefront processing, 1 without
    korvane::thread::event_t wake = nullptr;  // auto-reset: the row above has moved far enough
    korvane::thread::event_t done = nullptr;  // manual-reset, set while no body runs
    std::optional<korvane::thread::CriticalSection> lock;  // guards waiting, below, progress, above_progress
    uint8_t waiting = 0;
    int32_t waiting_lag = 0;  // how far ahead the row above must be to wake this one
    row_task_t* below = nullptr;
    row_task_t* above = nullptr;  // null for a tile's first row; this record itself with one slot per tile
    uint8_t busy = 0;    // posted in this picture
    uint8_t failed = 0;  // the body threw
    char failure[160] = {};  // what it threw, unless it ran out of memory
    int32_t progress = 0;        // index within the row of the last CTU done
    int32_t above_progress = 0;  // last known progress of the row above
    int32_t tile = 0;
    void* owner = nullptr;  // the slice coder
    void* user = nullptr;   // the slice coder's per-task objects
    uint32_t substream = 0;
    uint32_t first_ctu = 0;
    uint32_t picture_row = 0;
    uint32_t tile_row = 0;
    row_body_fn body = nullptr;                 // set by task_pool_c::run_rows
    std::atomic<uint8_t>* abort_flag = nullptr;  // the picture's, set by task_pool_c::run_rows

    // 0, or 4 when the lock cannot be made; throws std::bad_alloc when an event cannot be made.
    int32_t init(int32_t lag_value);
    void close();
    // Sleeps until the row above is more than lag CTUs ahead of this row's progress.
    void wait_above() { wait_above_by(lag); }
    // Once per CTU: sleeps until the row above has coded what CTU i of this row reads - without wavefronts its
    // CTU i + 1, with them its CTU i (CTU 1 for the first two). Progress reads 0 before and after a row's first
    // CTU, so there the wait asks one CTU less than wait_above would.
    void wait_for_ctu(uint32_t i) { wait_above_by(i == 0 && lag > 0 ? lag - 1 : lag); }
    void wait_above_by(int32_t lag_value);
    void report_progress(int32_t value);
};

class task_pool_c : public CExtAllocator {
public:
    task_pool_c() = default;  // the process's default allocation functions
    explicit task_pool_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~task_pool_c() override;
    task_pool_c(const task_pool_c&) = delete;
    task_pool_c& operator=(const task_pool_c&) = delete;

    // R (at least 1) row tasks for each of tile_count (at most 16) tiles, each initialised with lag.
    // 0, 4 when memory or a lock cannot be had; throws std::bad_alloc when an event cannot be made.
    int32_t create_rows(uint32_t tile_count, int32_t row_tasks_per_tile, int32_t lag);
    void release_rows();

    // Between pictures, with no body running.
    void reset();
    void assign_row(row_task_t* task, const tile_rect_t* tiles, uint32_t width_in_ctus, int32_t tile,
                    uint32_t tile_row, uint32_t substream_index);
    // Waits for every posted task; true when any of them failed.
    bool wait_all();

    // Posts every CTU row of every tile (body(row task) on the pool; inline without one) and waits for all of
    // them. Answers 0, 4 when a task ran out of memory, 9 when the picture's abort flag is set; a task that failed
    // otherwise throws std::runtime_error with its own text, once every task has ended.
    uint32_t run_rows(IThreadPool* pool, const tile_rect_t* tiles, uint32_t tile_count, uint32_t width_in_ctus,
                      bool wavefront, row_body_fn body, std::atomic<uint8_t>* abort);

    int32_t next_slot[row_task_max_tiles] = {};
    row_task_t* last_row[row_task_max_tiles] = {};
    row_task_t* rows[row_task_max_tiles] = {};
    int32_t R = 1;
    uint32_t tile_count = 0;
};

}  // namespace lib_enc_vvc
