// The input queue's inner objects: pools of frames and picture sets, the pictures of a frame's pyramid, the
// frame itself and the queue. One template source serves the 8-bit build (uint8_t samples) and the 16-bit build
// (uint16_t samples); the two builds are named __lib_inque__ and __lib_inque_wide__ below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <utility>
#include <mutex>
#include <optional>
#include <vector>

#include "lib_inque/analysis/analysis_picture.h"
#include "lib_inque/analysis/block_search.h"
#include "lib_inque/analysis/inter_analysis.h"
#include "lib_inque/analysis/pixel_kernels.h"
#include "lib_inque/aq_source.h"
#include "lib_inque/cuda/cuda_frame.h"
#include "lib_inque/histogram_detector.h"
#include "lib_inque/preprocessor.h"
#include "lib_inque/ptd_check.h"
#include "lib_inque/queue_tasks.h"
#include "lib_inque/ref_buffer.h"
#include "lib_inque/src_queue.h"
#include "runtime/event.h"
#include "runtime/fiber_environment.h"
#include "runtime/os_thread.h"
#include "runtime/progress.h"

namespace inque::core {

// One temporal-filter band task's scratch: a 64-byte aligned compensated 16x16 block for each of 8 references.
template <typename T>
constexpr size_t tf_scratch_bytes() {
    return 8 * (256 * sizeof(T) + 32) + 64;
}

using lib_enc_vvc_common::input_picture_t;

// The queue's time stamps: nanoseconds of the monotonic clock.
inline uint64_t queue_clock_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

template <typename T>
class src_queue_c;
template <typename T>
class src_frame_c;

// ---- pictures -----------------------------------------------------------------------------------------------------

struct stats_blocks_t {
    stats_block_t block[3];
};

struct ref_description_t {
    uint64_t picture_number;
    uint8_t row;
    uint8_t active;
    uint8_t pad[6];
    const void* analysis;  // the matched reference picture's analysis records of this row
};
static_assert(sizeof(ref_description_t) == 24);

template <typename T>
class src_picture_c : public CExtAllocator, public src_picture_s<T> {
public:
    explicit src_picture_c(const CExtAllocator& a)
        : CExtAllocator(a), src_picture_s<T>{}, downscale_tasks(a), filter_tasks(a), tf_slice_tasks(a), tf_me_tasks(a),
          intra_tasks(a) {}
    ~src_picture_c() override;

    // 0, 3 (memory) or -1 (page-locking).
    int32_t create(src_queue_c<T>* queue, src_frame_c<T>* owner, int32_t row_index);
    // Counting pass with a null buffer; returns the bytes the placing pass needs.
    uint64_t layout(uint8_t* base);
    void populate() const { populate_zeroed(buffer, std::max<uint64_t>(buffer_size, 1)); }
    void reset_tasks();
    // Waits for every task of the picture that was sent in this cycle.
    void settle_tasks();
    // Waits for the downscale bands when the frame has analysis rows.
    void wait_rows();

    src_queue_c<T>* queue = nullptr;
    src_frame_c<T>* frame = nullptr;
    uint8_t* buffer = nullptr;
    uint64_t buffer_size = 0;
    uint32_t padded = 0;
    uint32_t analysis_bits = 8;
    int32_t kind = 0;
    int64_t picture_number = -1;
    uint32_t analysis_counter = 0;
    uint32_t posted_mask = 0;  // 1 downscale, 0x10 pre-analysis, 0x100 intra, 0x200 inter, 0x400 finalisation
    int32_t block_grid[5] = {};
    uint8_t* mv_fields_l0[16] = {};
    uint8_t* mv_fields_l1[16] = {};
    int32_t mv_count_l0 = 0, mv_count_l1 = 0;
    uint8_t* block_records = nullptr;
    uint8_t* analysis_plane = nullptr;
    T* saved_planes[3] = {};
    // With the temporal filter the full-size row's working planes are a block of the queue's own (see
    // src_queue_c::bind_filter_planes), held only while the row may still be filtered; null when not held.
    uint8_t* filter_block = nullptr;
    uint8_t* column_buffer = nullptr;
    stats_blocks_t stats{};
    // Analysis references of this row, and for coded rows their descriptions.
    src_picture_c* l0_pics[16] = {};
    src_picture_c* l1_pics[16] = {};
    int32_t l0_count = 0, l1_count = 0;
    ref_description_t l0_desc[16] = {};
    ref_description_t l1_desc[16] = {};
    uint8_t l0_desc_count = 0, l1_desc_count = 0;
    uint32_t non_reference = 0;
    // Temporal filter: one vector field per reference slot on the three finest rows, and on the full-size row the
    // per-block match records (8 per block) and, for each band task, compensated blocks of every reference slot
    // (tf_scratch_bytes each).
    motion_vector_t* tf_fields[16] = {};
    int32_t tf_field_w = 0, tf_field_h = 0;
    uint32_t* tf_matches = nullptr;
    uint8_t* tf_scratch = nullptr;
    pxm_frame_t stored{};  // converter descriptor of the row's samples
    int32_t text_x = 0, text_y = 0;
    src_picture_c* ref_list_a[16] = {};
    src_picture_c* ref_list_b[16] = {};
    int32_t ref_count_a = 0, ref_count_b = 0;

    // Tasks of the picture, all made at creation.
    queue_task_c finalize_task;
    queue_task_c inter_task;
    queue_task_c preanalysis_task;
    std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>> downscale_tasks;
    std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>> filter_tasks;
    std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>> tf_slice_tasks;
    std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>> tf_me_tasks;
    std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>> intra_tasks;
    korvane::FiberDependency* row_words = nullptr;  // one completion word per block row
    int32_t row_word_count = 0;
    basic_inter_analyzer_c<T>* analyzer = nullptr;  // inter and coarse pre-analysis of the row
    aq_pic_data_c* aq_data = nullptr;               // analysed coded rows with an adaptive-QP source
    std::atomic<int32_t> analysis_pending{0};       // row fibers still to finish before the row's finalisation
    // Completes every block row of the row at once (a row whose motion is not searched).
    void complete_rows() {
        for (int32_t i = 0; i < row_word_count; ++i) korvane::FiberDependency::signal(&row_words[i]);
    }

private:
    void make_tasks(std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>>& v, size_t n);
    void free_tasks(std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>>& v) noexcept;
};

// The downscaled analysis pictures of one frame; they may outlive the frame's own pool cycle.
template <typename T>
class fake_frame_c : public CExtAllocator {
public:
    explicit fake_frame_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~fake_frame_c() override;
    int32_t create(src_queue_c<T>* queue);

    int32_t row_count = 0;
    src_picture_c<T>* pictures[10] = {};
    uint64_t reserved = 0;
    korvane::FiberDependencyGroup gpu_done;  // the download of the coarsest layer, counted down by each GPU
    int32_t gpu_analysis = 0, gpu_analysis_plane = 0, gpu_count = 0;
    cuda::cuda_frame_c<T>* gpu_frames[8] = {};
    pool_item_c<fake_frame_c>* pool_item = nullptr;
};

// ---- frames -------------------------------------------------------------------------------------------------------

// Analysis references of a frame: list-0 candidates first, then list-1, then inter-layer entries.
struct ref_entries_t {
    uint32_t count;
    uint32_t pad;
    int64_t picture_numbers[16];
    uint8_t queue_index[16];  // 255 this queue, k the k-th reference queue
    uint8_t active[16];
};
static_assert(sizeof(ref_entries_t) == 168);

// The frame's own copies of a picture's user-data lists, of the type the encoder reads them as.
using user_list_t = lib_enc_vvc_common::user_data_list_t;

template <typename T>
class src_frame_c : public CExtAllocator, public src_frame_i {
public:
    explicit src_frame_c(const CExtAllocator& a);
    ~src_frame_c() override;

    int32_t setup(src_queue_c<T>* owner);
    // Once in the frame's life: its pictures' pages, ahead of the first import into them.
    void populate();
    std::atomic<uint8_t> populated{0};

    void picture16(int32_t layer, src_picture_s<uint16_t>** out) override;
    void picture8(int32_t layer, src_picture_s<uint8_t>** out) override;
    frame_info_t* info() override { return &info_record; }
    bool layer_analysis(int32_t layer, layer_analysis_t* out) override;
    uint8_t get_qp_map(int32_t layer, int32_t qp, uint64_t passed, int32_t min_qp, int32_t max_qp,
                       uint8_t* map) override;

    void release();
    void detach_pictures();
    void add_ref();
    void drop_ref();
    void unref();
    void clear_user_data();
    // Drops the hold on the previously pushed frame, once this frame's decision no longer reads it.
    void drop_push_link();

    queue_task_c pre_analysis_task;
    queue_task_c finalize_task;
    queue_task_c tf_task;
    queue_task_c gpu_task;  // the GPU analysis of the frame
    uint32_t gpu_posted = 0;
    src_frame_c* analysis_predecessor = nullptr;
    // The analysis records of this cycle: one layer per row, index 0 the coarsest.
    basic_analysis_frame_t<T> analysis{};
    basic_analysis_layer_t<T> layers[max_rows]{};
    src_frame_c* tf_refs[8] = {};
    int32_t tf_ref_count = 0;
    uint32_t tf_filtered = 0;  // 1 once the filter step is done
    uint32_t same_ref_flag = 0;
    uint32_t finalize_rows = 0;  // rows of kind 2
    std::atomic<int32_t> finalize_count{1};
    uint32_t use_fiber = 1;
    src_frame_c* first_top_b = nullptr;
    src_frame_c* next_pushed = nullptr;
    src_queue_c<T>* queue = nullptr;
    src_frame_c* ref_layer_frames[12] = {};
    uint32_t ref_layer_count = 0;
    int64_t l0_first_seq = -1, l1_first_seq = -1;
    uint32_t num_l0_refs = 0, num_l1_refs = 0;
    src_frame_c* l0_refs[16] = {};
    src_frame_c* l1_refs[16] = {};
    uint8_t l0_acquired[16] = {};  // inter-layer entries are not held
    // Drops the holds the reference choice took on l0_refs and l1_refs.
    void drop_analysis_refs();
    // Drops, on each reference layer's frame, the hold that frame keeps for this one.
    void drop_layer_refs();
    uint32_t weighted_flags[2] = {};
    ref_entries_t ref_entries{};
    int32_t motion_class = -1;
    uint32_t spatial_cost = 0, temporal_cost = 0;
    uint32_t* histogram = nullptr;
    uint32_t histogram_bins = 0;
    uint32_t histogram_span = 0, histogram_mean = 0;
    const void* ext_qp_map = nullptr;
    uint32_t ext_qp_map_bytes = 0;
    std::atomic<uint32_t> state{0};  // 0 idle, 1 in analysis, 2 final, 3 handed out
    uint32_t first_analysis_row = 0;
    uint32_t pics_since_idr = 0;
    int64_t picture_number = -1;
    int64_t coding_number = -1;
    int64_t repeat_of = -1;
    int64_t picture_number_copy = -1;
    uint64_t layer_counter = 0;
    int32_t layer_values[4] = {};
    int32_t layer_offsets[4] = {};
    uint32_t arrival_ms = 0;
    uint32_t input_word_a = 0, input_word_b = 0;
    uint32_t nal_kind = 0;
    int32_t picture_type = -1;
    uint32_t scene_class = 0;
    uint32_t fade_state = 0;
    int64_t intra_window = 0;
    uint32_t is_idr = 0, is_reference = 0, intra_ordinal = 0, b_level = 0, qp_layer = 0, temporal_id = 0;
    pic_type_description_t ptd{};
    uint8_t* metadata = nullptr;
    void* metadata_copy = nullptr;
    uint32_t metadata_bytes = 0;
    src_picture_c<T>* pictures[max_rows] = {};
    uint32_t row_count = 0, first_coded_row = 0;
    const inque_settings_t* settings = nullptr;
    korvane::thread::semaphore_t* free_slots = nullptr;
    uint32_t coding_slot = 0;
    pool_item_c<src_frame_c>* pool_item = nullptr;
    fake_frame_c<T>* picture_set = nullptr;
    std::atomic<int32_t> refs{0};
    user_list_t user_data_1;
    user_list_t user_data_2;
    uint64_t push_times[4] = {};
    frame_info_t info_record;
    int32_t import_row = -1;
};

// Frames and picture sets of one queue.
template <typename T>
class src_frames_pool_c : public CExtAllocator {
public:
    explicit src_frames_pool_c(const CExtAllocator& a) : CExtAllocator(a), frames(a), sets(a) {}
    // Returns a frame with its picture set attached and its tasks reset, to a caller that took a free-slot unit.
    src_frame_c<T>* take();

    src_queue_c<T>* queue = nullptr;
    pool_c<src_frame_c<T>> frames;
    pool_c<fake_frame_c<T>> sets;
};

// ---- the queue ------------------------------------------------------------------------------------------------------

struct ring_sizes_t {
    int32_t depth;
    int32_t ring_size;
    int32_t picture_sets;
    int32_t tf_lookahead;
};
// Frame-ring depth, ring size and picture-set count from the settings as the caller gave them.
ring_sizes_t ring_sizes(const inque_settings_t& s);

// Keeps the host's callbacks and allocator for the queue's messages.
struct inque_control_c {
    explicit inque_control_c(const CExtAllocator& a) : allocator(a), services(make_services(a, std::make_index_sequence<12>{})) {}
    CExtAllocator allocator;
    kr_callbacks_t callbacks{};
    korvane::fiber_environment_holder_t fibers;
    std::array<korvane::inq_service_c, korvane::FIBER_SERVICE_COUNT> services;

private:
    template <size_t... I>
    static std::array<korvane::inq_service_c, sizeof...(I)> make_services(const CExtAllocator& a, std::index_sequence<I...>) {
        return {{((void)I, korvane::inq_service_c(a))...}};
    }
};

void queue_message(const kr_callbacks_t& cb, bool warning, int32_t code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

template <typename T>
class src_queue_c : public src_queue_i {
public:
    using sample_t = T;

    src_queue_c(const CExtAllocator& a, const kr_callbacks_t* callbacks);
    ~src_queue_c() override;

    int32_t init(const inque_settings_t* settings, src_queue_i* const* ref_queues) override;
    int32_t update_settings(const inque_settings_t* settings) override;
    void stop() override;
    void close() override;
    int32_t push_picture_raw(const input_picture_t* pictures, uint32_t count) override;
    int32_t push_picture(const input_picture_t* picture, void* const* wait_event) override;
    void flush() override;
    uint32_t wait_flush() override;
    uint32_t flush_and_wait() override;
    src_frame_i* find_frame(int64_t picture_number) override;
    int32_t get_next_frame(src_frame_i** out, void* reset_event) override;
    void release_frame(src_frame_i* frame) override;
    int64_t pushed_count() override { return pushed.load(std::memory_order_relaxed); }
    uint32_t get_status(uint32_t* depth_out) override;
    int32_t draw_text(src_frame_i* frame, const char* text) override;
    int32_t peek_frame(int64_t coding_index, frame_info_t** out) override;
    uint32_t count_scene_changes_ahead(int64_t coding_number) override;
    uint32_t restart_gop() override;
    void run_analysis_step(src_frame_i* frame) override;

    // Analysis flow and GOP decision.
    void pre_analyze_one_frame(src_frame_c<T>* frame);
    void ptd_path(src_frame_c<T>* frame);
    void decide_frame(src_frame_c<T>* frame);
    void dispatch_decided_frames(bool flushing);
    void start_picture_analysis(src_frame_c<T>* frame, int32_t row);
    void row_analysed(src_frame_c<T>* frame);
    void finalize_frame(src_frame_c<T>* frame);
    void publish_frame_info(src_frame_c<T>* frame);
    void assign_gop_types(src_frame_c<T>* frame);
    int32_t decide_picture_type(src_frame_c<T>* frame);
    void close_mini_gop();
    void release_mini_gop(src_frame_c<T>* anchor);
    void reorder_short_gop();
    void reorder_short_gop_layers();
    void assign_sequence(src_frame_c<T>* frame);
    bool scene_cut(const src_frame_c<T>* a, const src_frame_c<T>* b, const src_frame_c<T>* c) const;
    void window_step(bool flushing);
    void begin_frame(src_frame_c<T>* frame, const input_picture_t& picture, int64_t sequence);
    int32_t push_common(const input_picture_t* pictures, uint32_t count, bool raw, void* const* wait_event);
    void run_end_body();
    void reorder_held_b();
    void schedule_temporal_filter(bool flushing);
    void filter_frame(src_frame_c<T>* frame);
    // The temporal filter's output planes of the full-size row: every frame holds a block from its push until its
    // analysis starts, and past that only when it was filtered (until its slot's next cycle is left unfiltered).
    // Blocks come back to the queue's list and are reused, so only the frames in that window have one instead of
    // every slot of the ring.
    bool filter_planes_pooled() const;
    bool bind_filter_planes(src_picture_c<T>* picture);
    void unbind_filter_planes(src_picture_c<T>* picture);
    void tf_motion_search(src_frame_c<T>* frame, int32_t row, int32_t slot, src_frame_c<T>* reference);
    // `slot`: the scratch of the task running the band.
    void tf_filter_band(src_frame_c<T>* frame, int32_t block_row, int32_t slot);
    // The frame goes on to the analysis in coding order; a failed filter still passes it, once the tasks it sent
    // are done.
    void pass_filtered(src_frame_c<T>* frame);
    void filter_failed(src_frame_c<T>* frame);
    void pass_filtered_frames();
    void check_weighted_refs(src_frame_c<T>* frame);
    void setup_analysis_layers(src_frame_c<T>* frame);
    void run_preanalysis(src_frame_c<T>* frame, src_frame_c<T>* previous);
    void link_analysis_refs(src_frame_c<T>* frame, int32_t row);
    void finalize_row(src_frame_c<T>* frame, int32_t row);
    void row_fiber_done(src_frame_c<T>* frame, int32_t row);
    void analyse_inter_row(src_picture_c<T>* picture);
    void analyse_intra_row(src_picture_c<T>* picture, int32_t block_row);
    // Starts the analysis of every row the frame analyses (or finalises it at once); the rows started or counted
    // down go into `handled`, one bit a row, all bits once the finalisation was sent.
    void start_frame_analysis(src_frame_c<T>* frame, uint32_t& handled);
    // After a failure: the rows not handled count down as if analysed, so that the frame is still finalised.
    void close_unhandled_rows(src_frame_c<T>* frame, uint32_t handled);
    void end_frame(src_frame_c<T>* frame) noexcept;
    // The first failure of a task the queue sent (told by the tasks).
    static void task_failed(void* queue, bool out_of_memory);
    // Waits for every task the queue sent, so that nothing runs while its objects go.
    void settle_all_tasks();
    // GPU analysis (gpu_hooks.cpp): upload at push, the picture-type decision's search, the frame's GPU jobs.
    void gpu_upload(src_frame_c<T>* frame);
    void gpu_gop_motion(src_frame_c<T>* frame);
    void gpu_start_analysis(src_frame_c<T>* frame);
    void gpu_frame_analysis(src_frame_c<T>* frame);
    void gpu_close_unanalysed(src_frame_c<T>* frame);
    void gpu_complete_unanalysed(src_frame_c<T>* frame);
    int32_t gpu_init();

    // Picture-set and frame factories of the pools.
    src_frame_c<T>* make_src_frame();
    fake_frame_c<T>* make_picture_set();

    inque_control_c control;
    inque_settings_t settings{};
    bool initialised = false;
    std::atomic<uint32_t> closing{1};  // read by waiters outside the lock
    // The first failure of a task: 0 none, else what the hand-out and the pushes answer from then on
    // (QUEUE_OUT_OF_MEMORY or QUEUE_ANALYSIS_FAILED). A failed queue starts no more analysis: every frame still
    // passes through its finalisation, so that nothing waits for ever.
    std::atomic<int32_t> failure{0};
    uint32_t flush_pending = 0;
    ring_sizes_t sizes{};
    int32_t handout_lag = 0;
    int32_t reorder_slack = 0;
    uint32_t worker_count = 1;
    queue_fibers_t task_env;
    analysis_settings_t analysis_settings;
    std::mutex tf_mutex;  // the filtered frames waiting for analysis (filter fibers run side by side)
    korvane::thread::CriticalSection* lock = nullptr;
    korvane::thread::semaphore_t free_slots = nullptr;
    // The hand-out's one wait: a finished frame, a flush, a stop and a failure each advance it after their change.
    korvane::thread::Progress handout;
    // Finished frames not yet paid for by a hand-out or held by the lag: added by the finalisation (which takes no
    // queue lock), taken under the lock.
    std::atomic<int32_t> analysed_units{0};
    uint32_t flushed = 1;  // the flush's end of stream was told (under the lock)
    src_frame_c<T>** frame_ring = nullptr;
    search_pattern_set_t* patterns = nullptr;
    basic_pixel_kernels_t<T> kernels{};
    src_frames_pool_c<T> pools;
    // The page-in thread gives the next free frames their pages while the host's thread imports into this one,
    // so that an import finds its picture's pages there instead of waiting on their first faults.
    korvane::thread::thread_t pager = nullptr;
    korvane::thread::semaphore_t pager_wake = nullptr;
    std::atomic<uint8_t> pager_stop{0};
    static uint32_t page_in(void* self);
    void start_pager();
    void stop_pager();
    analysis_ref_buffer_c<T> ref_buffer;
    aq_source_c<T>* aq = nullptr;
    preprocessor_c<T> pre;
    ptd_history_t ptd_history;
    histogram_detector_t histogram_detector;
    std::vector<src_queue_i*, StlAllocatorT<src_queue_i*>> ref_queue_list;
    // Queues that list this one as a reference queue: each of this queue's frames keeps its picture set for every
    // one of them until that queue's frame of the same number has finished its analysis.
    std::atomic<int32_t> dependent_queues{0};
    int32_t read_pos = 0;
    int32_t coding_pos = 0;
    int32_t held_b = 0;
    std::atomic<int32_t> queued{0};  // changed under the lock; status and flush read it without
    int32_t primed = 0;
    std::atomic<int64_t> pushed{0};  // counted under the lock; a settings switch reads it without
    // Pushed frames whose analysis has ended: under a flush nothing leaves before all have, because a hand-out's
    // rate control reads the look-ahead of whatever frames are final at that moment.
    std::atomic<int64_t> finished{0};
    int64_t ptd_poc_base = 0;
    uint64_t layer_counters[8] = {};
    src_frame_c<T>* last_pushed = nullptr;
    // GOP state.
    int32_t effective_period = 0;
    int32_t gop_row = 11;
    int64_t last_intra = 0, last_anchor = 0, last_idr = 0;
    uint32_t intra_since_irap = 0;
    uint32_t intra_ordinal = 0;
    int32_t intra_countdown = -1;
    src_frame_c<T>* last_anchor_frame = nullptr;
    uint64_t layer_count_a[4] = {}, layer_count_b[4] = {};
    uint64_t coding_number_next = 0;
    uint32_t window_change = 0;
    std::vector<src_frame_c<T>*, StlAllocatorT<src_frame_c<T>*>> decided_frames;
    std::vector<src_frame_c<T>*, StlAllocatorT<src_frame_c<T>*>> vscd_window;
    std::vector<src_frame_c<T>*, StlAllocatorT<src_frame_c<T>*>> analysis_frames;
    std::mutex analysis_mutex;
    std::vector<src_frame_c<T>*, StlAllocatorT<src_frame_c<T>*>> tf_frames;
    std::vector<src_frame_c<T>*, StlAllocatorT<src_frame_c<T>*>> tf_waiting;  // filtered, in coding order next
    std::mutex filter_block_mutex;
    std::vector<uint8_t*, StlAllocatorT<uint8_t*>> filter_blocks;  // free blocks; room for one per slot
    int32_t tf_next = 0;
    int64_t tf_coding_next = 0;
    void* cuda_context = nullptr;
    bool owns_cuda_context = false;
    std::array<cuda::cuda_analysis_c<T>, 8> gpus;
};

// Type, reference flag, importance and temporal id of a frame, with the fields that follow from them.
template <typename T>
void set_picture_type(src_frame_c<T>* f, int32_t type, uint32_t ref, uint32_t level, int32_t tid);

// Display order of a handful of held frames.
template <typename F>
void sort_by_picture_number(F** first, F** last) {
    for (F** i = first + 1; i < last; ++i)
        for (F** j = i; j > first && (*(j - 1))->picture_number > (*j)->picture_number; --j) std::swap(*(j - 1), *j);
}

}  // namespace inque::core

namespace __lib_inque__ {
using src_queue_c = inque::core::src_queue_c<uint8_t>;
using src_frame_c = inque::core::src_frame_c<uint8_t>;
using src_picture_c = inque::core::src_picture_c<uint8_t>;
using fake_frame_c = inque::core::fake_frame_c<uint8_t>;
inque::src_queue_i* src_queue_factory(const CExtAllocator& a, const kr_callbacks_t* callbacks);
}  // namespace __lib_inque__

namespace __lib_inque_wide__ {
using src_queue_c = inque::core::src_queue_c<uint16_t>;
using src_frame_c = inque::core::src_frame_c<uint16_t>;
using src_picture_c = inque::core::src_picture_c<uint16_t>;
using fake_frame_c = inque::core::fake_frame_c<uint16_t>;
inque::src_queue_i* src_queue_factory(const CExtAllocator& a, const kr_callbacks_t* callbacks);
}  // namespace __lib_inque_wide__
