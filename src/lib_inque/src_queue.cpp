// The input queue object: construction, initialisation, the factory and the run-time operations.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "lib_inque/cuda_driver.h"
#include "lib_inque/queue_core.h"
#include "runtime/host_print.h"

namespace inque::core {

namespace thr = korvane::thread;

void queue_message(const kr_callbacks_t& cb, bool warning, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    korvane::text::vprint_coded(warning ? cb.warning_printf : cb.error_printf, cb.context,
                                warning ? "Warning Q%04d: %s" : "Error Q%04d: %s", code, 1024, format, args);
    va_end(args);
}

ring_sizes_t ring_sizes(const inque_settings_t& s) {
    const int32_t g = s.max_num_b_pics + 1;
    const int32_t v = s.vscd_mode ? 3 : 0;
    int32_t t = 0;
    if (s.input_filtering == input_filter_temporal)
        t = s.filter_low_delay_mode ? s.tf_range : std::max(g, 2 * s.tf_range);
    const int32_t lead = s.num_parallel_pics + s.min_src_pic_buffering;
    ring_sizes_t r{};
    r.depth = lead + std::max(0, s.max_dec_pic_buffering - lead / std::max(g, 1)) +
              (s.max_src_pic_buffering - s.min_src_pic_buffering) + g + v + t;
    r.ring_size = r.depth + s.max_num_b_pics;
    r.picture_sets = v - s.min_src_pic_buffering + s.max_num_b_pics + s.max_src_pic_buffering +
                     s.max_dec_pic_buffering + 1 + t;
    r.tf_lookahead = t;
    return r;
}

template <typename T>
src_queue_c<T>::src_queue_c(const CExtAllocator& a, const kr_callbacks_t* callbacks)
    : src_queue_i(a),
      control(a),
      pools(a),
      pre(a),
      ptd_history(a),
      ref_queue_list(StlAllocatorT<src_queue_i*>(a)),
      decided_frames(StlAllocatorT<src_frame_c<T>*>(a)),
      vscd_window(StlAllocatorT<src_frame_c<T>*>(a)),
      analysis_frames(StlAllocatorT<src_frame_c<T>*>(a)),
      tf_frames(StlAllocatorT<src_frame_c<T>*>(a)),
      tf_waiting(StlAllocatorT<src_frame_c<T>*>(a)),
      filter_blocks(StlAllocatorT<uint8_t*>(a)),
      gpus{{cuda::cuda_analysis_c<T>(a), cuda::cuda_analysis_c<T>(a), cuda::cuda_analysis_c<T>(a),
            cuda::cuda_analysis_c<T>(a), cuda::cuda_analysis_c<T>(a), cuda::cuda_analysis_c<T>(a),
            cuda::cuda_analysis_c<T>(a), cuda::cuda_analysis_c<T>(a)}} {
    if (callbacks) std::memcpy(&control.callbacks, callbacks, sizeof(kr_callbacks_t));
    pools.queue = this;
    pools.frames.destroyer = [this](src_frame_c<T>* f) { kr_delete(allocator(), f); };
    pools.sets.destroyer = [this](fake_frame_c<T>* f) { kr_delete(allocator(), f); };
    pools.frames.recycler = [](src_frame_c<T>* f) { f->clear_user_data(); };
}

template <typename T>
src_queue_c<T>::~src_queue_c() {
    close();
    // Last: the frames' fibers are gone, so the shared environment may go with this queue.
    korvane::fiber_environment_release(&control.fibers);
    if (owns_cuda_context && cuda_context) gpu::context_destroy(cuda_context);
}

template <typename T>
src_frame_c<T>* src_queue_c<T>::make_src_frame() {
    src_frame_c<T>* f = kr_new<src_frame_c<T>>(allocator(), allocator());
    if (!f) return nullptr;
    if (f->setup(this) != 0) {
        kr_delete(allocator(), f);
        return nullptr;
    }
    f->use_fiber = (settings.multi_layer && settings.layer_parallel_pics < 2) ? 0 : 1;
    return f;
}

template <typename T>
fake_frame_c<T>* src_queue_c<T>::make_picture_set() {
    fake_frame_c<T>* s = kr_new<fake_frame_c<T>>(allocator(), allocator());
    if (!s) return nullptr;
    if (s->create(this) != 0) {
        kr_delete(allocator(), s);
        return nullptr;
    }
    return s;
}

template <typename T>
int32_t src_queue_c<T>::init(const inque_settings_t* in, src_queue_i* const* ref_queues) {
    if (!in) return -1;
    if (initialised) return -1;
    pixel_kernels_init(&kernels, &in->cpu_features);

    const int32_t caller_tf_range = in->tf_range;
    std::memcpy(&settings, in, sizeof(settings));
    if (!settings.tf_range) settings.tf_range = 2;
    if (!settings.copy_fn) settings.copy_fn = &std::memmove;
    if (!settings.metadata_size) settings.metadata_size = 1000;
    settings.row_count = std::clamp(settings.row_count, 0, max_rows);
    settings.first_coded_row = std::clamp(settings.first_coded_row, 0, settings.row_count);

    try {
        if (ref_queues)
            for (int32_t i = 0; i < settings.ref_queue_count; ++i)
                if (ref_queues[i]) ref_queue_list.push_back(ref_queues[i]);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    for (src_queue_i* q : ref_queue_list)
        if (auto* below = dynamic_cast<src_queue_c<T>*>(q)) below->dependent_queues.fetch_add(1);
    // The fibers of dependent layers' queues run in the environment of the first reference queue.
    try {
        control.fibers.allocator = allocator();
        control.fibers.callbacks = control.callbacks;
        auto* other = ref_queue_list.empty() ? nullptr : dynamic_cast<src_queue_c<T>*>(ref_queue_list.front());
        korvane::share_or_create(&control.fibers, other ? &other->control.fibers : nullptr, &settings);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    if (korvane::fiber_environment_t* env = control.fibers.environment) {
        task_env.pool = env->pool;
        task_env.fibers = env->fibers;
        task_env.workers = std::max<uint32_t>(env->processor_count(), 1);
        task_env.groups = std::max<uint16_t>(env->pool ? env->pool->group_count(4) : 1, 1);
    }
    task_env.failed = &src_queue_c::task_failed;
    task_env.owner = this;
    worker_count = task_env.workers;
    analysis_settings = analysis_settings_t{};
    analysis_settings.bit_depth_luma = settings.bit_depth_luma;
    analysis_settings.first_coded_row = settings.first_coded_row;
    for (int32_t r = 0; r < settings.row_count && r < analysis_max_rows; ++r) {
        analysis_settings.row_kind[r] = settings.rows[r].kind;
        analysis_settings.row_search_range[r] = settings.rows[r].search_range;
    }
    analysis_settings.inq_bi_pred = settings.inq_bi_pred;
    analysis_settings.inq_zero_mv_skip = settings.inq_zero_mv_skip;
    analysis_settings.inq_reverse_motion_search = settings.inq_reverse_motion_search;
    analysis_settings.weighted_refs = settings.weighted_refs;
    analysis_settings.skip_frame_detection = settings.skip_frame_detection;
    analysis_settings.vscd_mode = settings.vscd_mode;
    analysis_settings.hadamard_shift = settings.intra_analysis_value > 0 ? settings.intra_analysis_value : 4;
    analysis_settings.gpu_analysis = settings.gpu_analysis;

    inque_settings_t sized = settings;
    sized.tf_range = caller_tf_range;
    sizes = ring_sizes(sized);
    if (sizes.depth < 1 || sizes.ring_size < 1) return -1;
    handout_lag = settings.min_src_pic_buffering;

    lock = kr_new<thr::CriticalSection>(allocator());
    if (!lock) return 3;
    if (thr::semaphore_create(&free_slots, sizes.depth, sizes.depth) != 0) return 3;

    frame_ring = static_cast<src_frame_c<T>**>(alloc(sizeof(void*) * uint64_t(sizes.ring_size)));
    if (!frame_ring) return 3;
    std::memset(frame_ring, 0, sizeof(void*) * size_t(sizes.ring_size));
    if (settings.row_count > 0) {
        patterns = static_cast<search_pattern_set_t*>(alloc(sizeof(search_pattern_set_t) * uint64_t(settings.row_count)));
        if (!patterns) return 3;
        for (int32_t r = 0; r < settings.row_count; ++r) {
            const inque_layer_row_t& row = settings.rows[r];
            plane_desc_t d{row.luma.width,  row.luma.height, row.luma.padded_width, row.luma.padded_height,
                           row.luma.margin, row.luma.stride, row.luma.layer_value,  row.luma.plane_size};
            if (search_pattern_set_t::init(patterns[r], d, row.search_range, row.search_mode) != 0) return 3;
        }
    }

    flush_pending = 0;
    closing = 0;
    read_pos = coding_pos = held_b = queued = primed = 0;
    analysed_units = 0;
    flushed = 1;
    restart_gop();
    pushed = 0;
    finished = 0;
    std::memset(layer_counters, 0, sizeof(layer_counters));
    reorder_slack = std::max(settings.max_num_b_pics - 1, 0);

    aq = aq_source_factory<T>(this, settings.aq_mode);
    if (aq) {
        if (int32_t rc = aq->init(&settings, &control.callbacks)) {
            kr_delete(aq);
            aq = nullptr;
            return rc;
        }
    }

    if (settings.gpu_context_only || settings.gpu_analysis) {
        cuda_context = settings.gpu_devices[0].context;
        if (!settings.gpu_analysis && !cuda_context) {
            if (gpu::driver_init() != 0) return -1;
            if (gpu::context_create(&cuda_context, settings.gpu_devices[0].ordinal) != 0) {
                cuda_context = nullptr;
                return -1;
            }
            owns_cuda_context = true;
            gpu::context_pop();
        }
        if (settings.gpu_analysis)
            if (int32_t rc = gpu_init()) return rc;
    }

    if (int32_t rc = pre.init(this)) return rc;
    // The frames' free count is the free-slot semaphore the pushes wait on.
    if (pools.frames.init(sizes.depth, [this] { return make_src_frame(); }, sizes.depth, &free_slots) != 0) return 3;
    if (pools.sets.init(std::max(sizes.picture_sets, 0), [this] { return make_picture_set(); },
                        std::max(sizes.picture_sets, 0)) != 0)
        return 3;
    start_pager();
    if (int32_t rc = ref_buffer.init(std::min(settings.max_dec_pic_buffering, 16),
                                     [](src_frame_c<T>* f) { f->add_ref(); }, [](src_frame_c<T>* f) { f->drop_ref(); }))
        return rc;
    try {
        ptd_history.entries.reserve(ptd_history_t::capacity + 1);
        decided_frames.reserve(size_t(sizes.ring_size) + 1);
        vscd_window.reserve(8);
        analysis_frames.reserve(size_t(sizes.ring_size) + 1);
        tf_frames.reserve(size_t(sizes.ring_size) + 1);
        tf_waiting.reserve(size_t(sizes.ring_size) + 1);
        if (filter_planes_pooled()) filter_blocks.reserve(size_t(sizes.depth));
    } catch (const std::bad_alloc&) {
        return 3;
    }
    histogram_detector_init(histogram_detector);
    if (int32_t rc = histogram_detector_bind(histogram_detector, &kernels)) return rc;
    gop_row = settings.pyramid_b_pics ? std::clamp(settings.max_num_b_pics - 1, 0, 10) : 11;
    initialised = true;
    return 0;
}

template <typename T>
int32_t src_queue_c<T>::update_settings(const inque_settings_t* s) {
    if (!s) return 0;
    settings.input_colorimetry = s->input_colorimetry;
    settings.output_colorimetry = s->output_colorimetry;
    return 0;
}

template <typename T>
uint32_t src_queue_c<T>::get_status(uint32_t* depth_out) {
    if (depth_out) *depth_out = uint32_t(sizes.depth);
    return uint32_t(std::max(queued.load(std::memory_order_relaxed), 0));
}

template <typename T>
src_frame_i* src_queue_c<T>::find_frame(int64_t picture_number) {
    if (!lock) return nullptr;
    // Called by the queues that reference this one, under their own locks: the numbers are written under this one.
    std::lock_guard<korvane::thread::CriticalSection> g(*lock);
    for (int32_t i = 0; i < pools.frames.created; ++i) {
        src_frame_c<T>* f = pools.frames.items[i]->object;
        if (f->picture_number == picture_number) return f;
    }
    return nullptr;
}

template <typename T>
int32_t src_queue_c<T>::peek_frame(int64_t coding_index, frame_info_t** out) {
    if (!frame_ring || !lock || coding_index < 0) return -1;
    // The ring slots and the frames' coding numbers are written under the lock by the GOP decision.
    std::lock_guard<korvane::thread::CriticalSection> g(*lock);
    src_frame_c<T>* f = frame_ring[coding_index % sizes.ring_size];
    if (!f || f->coding_number != coding_index) return -1;
    if (out) *out = &f->info_record;
    return f->state.load(std::memory_order_acquire) >= 2 ? 0 : -1;
}

template <typename T>
int32_t src_queue_c<T>::draw_text(src_frame_i* frame, const char* text) {
    if (!frame || !text) return 6;
    auto* f = static_cast<src_frame_c<T>*>(frame);
    return pre.draw_text(f->row_count ? f->pictures[f->row_count - 1] : nullptr, text);
}

template <typename T>
void src_queue_c<T>::release_frame(src_frame_i* frame) {
    if (frame) static_cast<src_frame_c<T>*>(frame)->release();
}

template <typename T>
void src_queue_c<T>::settle_all_tasks() {
    for (int32_t i = 0; i < pools.frames.created; ++i) {
        src_frame_c<T>* f = pools.frames.items[i]->object;
        for (queue_task_c* t : {&f->pre_analysis_task, &f->tf_task, &f->finalize_task})
            if (t->sent) t->join();
        for (uint32_t r = f->first_coded_row; r < f->row_count; ++r)
            if (f->pictures[r]) f->pictures[r]->settle_tasks();
    }
    for (int32_t i = 0; i < pools.sets.created; ++i) {
        fake_frame_c<T>* set = pools.sets.items[i]->object;
        for (int32_t r = 0; r < set->row_count; ++r)
            if (set->pictures[r]) set->pictures[r]->settle_tasks();
    }
}

template <typename T>
void src_queue_c<T>::close() {
    // A queue closed while frames are in analysis stops first, so that every fiber it sent comes to an end.
    if (initialised && lock && !closing) stop();
    if (pools.frames.items) settle_all_tasks();
    if (last_pushed) {
        last_pushed->drop_ref();
        last_pushed = nullptr;
    }
    if (pools.frames.items) ref_buffer.clear();
    stop_pager();
    // The launchers stop before the frames whose graphs they launch go.
    if (settings.gpu_analysis == 1)
        for (int32_t g = 0; g < std::clamp(settings.gpu_count, 0, 8); ++g) gpus[size_t(g)].release();
    pools.frames.destroy_items();
    pools.sets.destroy_items();
    for (uint8_t* b : filter_blocks) aligned_free(b);
    filter_blocks.clear();
    if (aq) {
        aq->close();
        kr_delete(aq);
        aq = nullptr;
    }
    if (lock) {
        kr_delete(allocator(), lock);
        lock = nullptr;
    }
    thr::semaphore_close(&free_slots);
    free(frame_ring);
    frame_ring = nullptr;
    free(patterns);
    patterns = nullptr;
    pre.close();
}

// Frames a push will take next: the pool hands out the lowest free item first.
constexpr int32_t frames_paged_ahead = 2;

template <typename T>
uint32_t src_queue_c<T>::page_in(void* self) {
    auto* q = static_cast<src_queue_c*>(self);
    pool_c<src_frame_c<T>>& frames = q->pools.frames;
    for (;;) {
        thr::semaphore_wait(&q->pager_wake, -1);
        if (q->pager_stop.load(std::memory_order_acquire)) return 0;
        int32_t found = 0;
        for (int32_t i = 0; i < int32_t(frames.created) && found < frames_paged_ahead; ++i) {
            pool_item_c<src_frame_c<T>>* item = frames.items[i];
            if (!item || item->state.load(std::memory_order_relaxed) != -1) continue;
            ++found;
            item->object->populate();
        }
    }
}

template <typename T>
void src_queue_c<T>::start_pager() {
    // Without its thread the imports fault their pages themselves, as they always could.
    if (pager || thr::semaphore_create(&pager_wake, 0, 1 << 30) != 0) return;
    pager_stop.store(0);
    if (thr::thread_create(&pager, &src_queue_c::page_in, this, nullptr) != 0) {
        pager = nullptr;
        thr::semaphore_close(&pager_wake);
        pager_wake = nullptr;
        return;
    }
    thr::thread_set_name(&pager, "Page-in");
    thr::semaphore_release(&pager_wake, nullptr);
}

template <typename T>
void src_queue_c<T>::stop_pager() {
    if (!pager) return;
    pager_stop.store(1, std::memory_order_release);
    thr::semaphore_release(&pager_wake, nullptr);
    thr::thread_join(&pager, -1);
    thr::thread_close(&pager);
    pager = nullptr;
    thr::semaphore_close(&pager_wake);
    pager_wake = nullptr;
}

template class src_queue_c<uint8_t>;
template class src_queue_c<uint16_t>;

}  // namespace inque::core

namespace {

template <typename T>
inque::src_queue_i* make_queue(const CExtAllocator& a, const kr_callbacks_t* callbacks) {
    void* block = a.alloc(sizeof(inque::core::src_queue_c<T>));
    if (!block) return nullptr;
    try {
        return ::new (block) inque::core::src_queue_c<T>(a, callbacks);
    } catch (const std::bad_alloc&) {
        a.free(block);
        return nullptr;
    } catch (...) {
        a.free(block);
        throw;
    }
}

}  // namespace

namespace __lib_inque__ {
inque::src_queue_i* src_queue_factory(const CExtAllocator& a, const kr_callbacks_t* callbacks) {
    return make_queue<uint8_t>(a, callbacks);
}
}  // namespace __lib_inque__

namespace __lib_inque_wide__ {
inque::src_queue_i* src_queue_factory(const CExtAllocator& a, const kr_callbacks_t* callbacks) {
    return make_queue<uint16_t>(a, callbacks);
}
}  // namespace __lib_inque_wide__

namespace inque {
src_queue_i* create_input_queue(const CExtAllocator& allocator, int32_t bit_depth_luma, const kr_callbacks_t* callbacks) {
    return bit_depth_luma == 8 ? __lib_inque__::src_queue_factory(allocator, callbacks)
                               : __lib_inque_wide__::src_queue_factory(allocator, callbacks);
}
}  // namespace inque
