// Pools, frames, picture sets and pictures of the input queue (both sample builds).
#include <algorithm>
#include <cstring>
#include <new>

#include "common/bits.h"
#include "lib_inque/cuda_driver.h"
#include "lib_inque/queue_core.h"

namespace inque::core {

namespace thr = korvane::thread;
using lib_enc_vvc_common::ceil_div;
using lib_enc_vvc_common::lowest_set_bit;

// ---- tasks ---------------------------------------------------------------------------------------------------------

void queue_task_c::bind(const queue_fibers_t* env) {
    if (!env || !env->pool || !env->fibers || fiber_) return;
    fiber_.emplace(env->pool, env->fibers);
    fiber_->posted = 0;
    fiber_->body = [this] {
        if (body) body();
    };
}

void queue_task_c::post(uint16_t queue_hint) {
    hint = queue_hint;
    // An armed task already says so to the threads joining it: its words are not written again under them.
    if (!posted) posted = 1;
    sent = 1;
    if (!fiber_) {
        if (body) body();
        done_.store(true, std::memory_order_release);
        return;
    }
    if (!fiber_->posted) fiber_->posted = 1;
    fiber_->target_group = queue_hint;
    if (fiber_->lockfree)
        fiber_->lockfree->post_task(&*fiber_, 0, queue_hint, 0, nullptr);
    else
        fiber_->pool->post(&*fiber_);
}

void queue_task_c::run_here(uint16_t queue_hint) {
    hint = queue_hint;
    posted = sent = 1;
    if (fiber_) fiber_->posted = 1;
    try {
        if (body) body();
    } catch (...) {
        // Waiters are let go as they are for a fiber that failed.
        if (fiber_) fiber_->complete_here();
        done_.store(true, std::memory_order_release);
        throw;
    }
    if (fiber_) fiber_->complete_here();
    done_.store(true, std::memory_order_release);
}

void queue_task_c::join() {
    if (!posted) return;
    if (fiber_) {
        korvane::FiberTask::join(&*fiber_);
        return;
    }
    while (!done_.load(std::memory_order_acquire)) thr::thread_sleep(0);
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
int32_t pool_c<O>::init(int32_t cap, std::function<O*()> make, int32_t limit) {
    capacity = std::max(cap, 0);
    factory = std::move(make);
    creation_limit = uint16_t(std::clamp(limit, 0, 0xFFFF));
    if (capacity == 0) return 0;
    items = static_cast<pool_item_c<O>**>(alloc(sizeof(pool_item_c<O>*) * uint64_t(capacity)));
    if (!items) return 3;
    std::memset(items, 0, sizeof(pool_item_c<O>*) * size_t(capacity));
    while (created < creation_limit && created < capacity) {
        pool_item_c<O>* item = create_item(false);
        if (!item) return 3;
        items[created++] = item;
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
    if (capacity == 0 || created == 0) return nullptr;
    for (;;) {
        for (int32_t i = 0; i < created; ++i) {
            int32_t expected = -1;
            if (items[i]->state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
                in_use.fetch_add(1, std::memory_order_relaxed);
                return items[i];
            }
        }
        free_event.wait(thr::INFINITE_WAIT);
    }
}

template <typename O>
void pool_c<O>::release(pool_item_c<O>* item, bool recycle) {
    if (!item) return;
    int32_t left = item->state.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return;
    if (recycle && recycler) recycler(item->object);
    item->state.store(-1, std::memory_order_release);
    in_use.fetch_sub(1, std::memory_order_relaxed);
    free_event.set();
}

template <typename O>
void pool_c<O>::destroy_items() noexcept {
    if (!items) return;
    for (int32_t i = 0; i < created; ++i) {
        pool_item_c<O>* item = items[i];
        if (!item) continue;
        if (destroyer) destroyer(item->object);
        kr_delete(allocator(), item);
    }
    free(items);
    items = nullptr;
    created = 0;
}

// ---- pictures -----------------------------------------------------------------------------------------------------

namespace {

// Two passes over one state: counting adds the worst gap from the alignment guaranteed so far; placing rounds up.
struct layout_state_t {
    uint8_t* base;
    uint64_t offset = 0;
    uint64_t guaranteed = 1;

    uint8_t* block(uint64_t size, uint64_t align) {
        if (!base) {
            if (align > guaranteed) offset += align - guaranteed;
            offset += size;
            guaranteed = size ? std::min(align, lowest_set_bit(size)) : std::min(align, guaranteed);
            return nullptr;
        }
        uintptr_t at = (reinterpret_cast<uintptr_t>(base) + offset + align - 1) & ~uintptr_t(align - 1);
        offset = at - reinterpret_cast<uintptr_t>(base) + size;
        return reinterpret_cast<uint8_t*>(at);
    }
};

}  // namespace

template <typename T>
src_picture_c<T>::~src_picture_c() {
    free_tasks(downscale_tasks);
    free_tasks(filter_tasks);
    free_tasks(tf_slice_tasks);
    free_tasks(tf_me_tasks);
    free_tasks(intra_tasks);
    for (motion_vector_t*& f : tf_fields) {
        free(f);
        f = nullptr;
    }
    free(tf_matches);
    free(tf_scratch);
    free(row_words);
    kr_delete(aq_data);
    kr_delete(allocator(), analyzer);
    aligned_free(filter_block);
    free(buffer);
}

template <typename T>
void src_picture_c<T>::make_tasks(std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>>& v, size_t n) {
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        queue_task_c* t = kr_new<queue_task_c>(allocator());
        if (!t) throw std::bad_alloc();
        v.push_back(t);
        t->bind(&queue->task_env);
    }
}

template <typename T>
void src_picture_c<T>::free_tasks(std::vector<queue_task_c*, StlAllocatorT<queue_task_c*>>& v) noexcept {
    for (queue_task_c* t : v) kr_delete(allocator(), t);
    v.clear();
}

template <typename T>
uint64_t src_picture_c<T>::layout(uint8_t* base) {
    const inque_settings_t& s = queue->settings;
    const inque_layer_row_t& r = s.rows[this->row];
    constexpr bool wide = sizeof(T) == 2;
    const bool coded = this->row >= s.first_coded_row;
    const uint64_t A = (s.gpu_context_only || s.gpu_analysis == 1) ? 256 : 64;
    const uint64_t FA = s.gpu_analysis == 1 ? 256 : 64;
    layout_state_t st{base};

    auto plane_at = [](uint8_t* block, const plane_geometry_t& g) -> T* {
        if (!block) return nullptr;
        return reinterpret_cast<T*>(block) + ptrdiff_t(g.margin) * (g.stride + 1);
    };

    const bool pooled = this->row == s.row_count - 1 && queue->filter_planes_pooled();
    if (pooled) {
        // Only the input planes are the picture's own; the working planes are bound before each cycle.
        for (int c = 0; c < 3; ++c) this->planes[c] = this->input_planes[c] = saved_planes[c] = nullptr;
    } else if (coded || !wide) {
        uint8_t* y = st.block(uint64_t(r.luma.plane_size), A);
        this->planes[0] = this->input_planes[0] = saved_planes[0] = plane_at(y, r.luma);
        if (coded && r.chroma.plane_size > 0) {
            for (int c = 1; c < 3; ++c) {
                uint8_t* p = st.block(uint64_t(r.chroma.plane_size), A);
                this->planes[c] = this->input_planes[c] = saved_planes[c] = plane_at(p, r.chroma);
            }
        }
    }
    if (coded || !wide) {
        analysis_plane = wide ? nullptr : reinterpret_cast<uint8_t*>(this->planes[0]);
        if (s.input_filtering && this->row == s.row_count - 1) {
            uint8_t* yi = st.block(uint64_t(r.luma.plane_size), A);
            this->input_planes[0] = plane_at(yi, r.luma);
            if (r.chroma.plane_size > 0) {
                for (int c = 1; c < 3; ++c)
                    this->input_planes[c] = plane_at(st.block(uint64_t(r.chroma.plane_size), A), r.chroma);
            }
            // The temporal filter writes the working plane only after the picture-type decision, which reads this
            // plane: the decision sees the imported picture, not what the pool slot held before.
            if (!wide && s.input_filtering == input_filter_temporal)
                analysis_plane = reinterpret_cast<uint8_t*>(this->input_planes[0]);
            if (pooled)
                for (int c = 0; c < 3; ++c) this->planes[c] = this->input_planes[c];
        }
    } else {
        // Analysis rows of the wide build carry only an 8-bit plane; the row's size counts 16-bit samples.
        uint8_t* a = st.block(uint64_t(r.luma.plane_size) / 2, 64);
        analysis_plane = a ? a + ptrdiff_t(r.luma.margin) * (r.luma.stride + 1) : nullptr;
        this->planes[0] = this->input_planes[0] = saved_planes[0] = nullptr;
    }
    if (this->row == 0) column_buffer = st.block(2 * uint64_t(std::max(r.luma.width, 0)), 2);

    const int32_t bs = r.block_size > 0 ? r.block_size : 16;
    block_grid[0] = bs;
    block_grid[1] = 8;
    block_grid[2] = ceil_div(r.luma.padded_height, bs);
    block_grid[3] = ceil_div(r.luma.padded_width, bs);
    block_grid[4] = block_grid[2] * block_grid[3];
    const uint64_t blocks = uint64_t(std::max(block_grid[4], 0));

    if (kind != 0) {
        const int32_t h = s.pyramid_b_pics ? s.max_num_b_pics / 2 : 0;
        int32_t n0 = std::min(std::max(s.max_num_ref_pics_b_l0, s.max_num_ref_pics_p) + h + s.ref_queue_count, 16);
        int32_t n1 = std::min(s.max_num_ref_pics_b_l1 + h, 16);
        if (!s.multi_ref) {
            n0 = ref_count_a ? 2 : 1;
            n1 = ref_count_b ? 2 : 1;
        }
        mv_count_l0 = std::max(n0, 0);
        mv_count_l1 = std::max(n1, 0);
        for (int32_t i = 0; i < mv_count_l0; ++i) mv_fields_l0[i] = st.block(blocks * 4, FA);
        for (int32_t i = 0; i < mv_count_l1; ++i) mv_fields_l1[i] = st.block(blocks * 4, FA);
        if (coded) {
            block_records = st.block(blocks * 64, FA);
            if (block_records) std::memset(block_records, 0, blocks * 64);
        }
    }
    return st.offset;
}

template <typename T>
int32_t src_picture_c<T>::create(src_queue_c<T>* q, src_frame_c<T>* owner, int32_t row_index) {
    queue = q;
    const inque_settings_t& s = q->settings;
    this->row = row_index;
    const inque_layer_row_t& r = s.rows[row_index];
    kind = r.kind;
    this->luma = r.luma;
    this->chroma = r.chroma;

    // Inter-layer reference lists (rows of a multi-layer frame only).
    if (r.ref_mask && owner) {
        for (int32_t j = row_index - 1; j >= s.first_coded_row; --j) {
            if (!(r.ref_mask & (1 << j)) || !owner->pictures[j]) continue;
            const int32_t lo = s.rows[s.first_coded_row].ref_rank, hi = s.rows[j].ref_rank;
            const bool between = (r.ref_rank > std::min(lo, hi)) && (r.ref_rank < std::max(lo, hi));
            if (between && ref_count_b < 16)
                ref_list_b[ref_count_b++] = owner->pictures[j];
            else if (!between && ref_count_a < 16)
                ref_list_a[ref_count_a++] = owner->pictures[j];
        }
    }

    buffer_size = layout(nullptr);
    buffer = static_cast<uint8_t*>(alloc(std::max<uint64_t>(buffer_size, 1)));
    if (!buffer) return 3;
    layout(buffer);
    frame = owner;

    try {
        const int32_t block_rows = std::max(block_grid[2], 0);
        if (row_index == s.row_count - 1) {
            make_tasks(filter_tasks, size_t(ceil_div(std::max(r.luma.padded_height, 0), 16)));
            make_tasks(tf_slice_tasks, size_t(block_rows));
        }
        row_words = static_cast<korvane::FiberDependency*>(alloc(sizeof(korvane::FiberDependency) * uint64_t(block_rows + 1)));
        if (!row_words) return 3;
        row_word_count = block_rows;
        for (int32_t i = 0; i < block_rows; ++i) ::new (&row_words[i]) korvane::FiberDependency();
        finalize_task.bind(&q->task_env);
        inter_task.bind(&q->task_env);
        preanalysis_task.bind(&q->task_env);
        if (kind != 0) {
            analyzer = kr_new<basic_inter_analyzer_c<T>>(allocator());
            if (!analyzer) return 3;
        }
        if (row_index == 0) make_tasks(downscale_tasks, size_t((block_rows + 2) / 4));
        if (kind == 2) {
            analysis_bits = uint32_t(s.bit_depth_luma);
            make_tasks(intra_tasks, size_t(block_rows));
            if (q->aq && owner) q->aq->create_pic_data(this);
        } else {
            analysis_bits = 8;
        }
        make_tasks(tf_me_tasks, size_t(2 * std::max(s.tf_range, 0)));
        if (s.input_filtering == input_filter_temporal && row_index >= std::max(s.row_count - 3, 0)) {
            tf_field_w = (r.luma.padded_width + 15) / 16;
            tf_field_h = (r.luma.padded_height + 15) / 16;
            const uint64_t n = uint64_t(std::max(tf_field_w * tf_field_h, 1));
            for (int32_t k = 0; k < std::min(2 * std::max(s.tf_range, 0), 16); ++k) {
                tf_fields[k] = static_cast<motion_vector_t*>(alloc(n * sizeof(motion_vector_t)));
                if (!tf_fields[k]) return 3;
                std::memset(tf_fields[k], 0, n * sizeof(motion_vector_t));
            }
            if (row_index == s.row_count - 1) {
                tf_matches = static_cast<uint32_t*>(alloc(n * 8 * 8));
                tf_scratch = static_cast<uint8_t*>(alloc(uint64_t(std::max(block_rows, 1)) * tf_scratch_bytes<T>()));
                if (!tf_matches || !tf_scratch) return 3;
            }
        }
    } catch (const std::bad_alloc&) {
        return 3;
    }

    // Page-locking for the GPU; only reached when a caller asks for GPU work.
    const bool coded = row_index >= s.first_coded_row;
    auto lock_block = [&](void* p, uint64_t bytes) -> bool {
        if (!p || !bytes) return true;
        int32_t rc = gpu::host_register(p, bytes);
        if (rc == 0) return true;
        if (q->control.callbacks.error_printf)
            q->control.callbacks.error_printf(q->control.callbacks.context,
                                       "%s (%d) : %s call failed with error code : %s. With text : %s\n", __FILE__,
                                       __LINE__, "__lib_inque__::src_picture_c::create", gpu::error_name(rc),
                                       gpu::error_text(rc));
        return false;
    };
    const uint64_t blocks = uint64_t(std::max(block_grid[4], 0));
    if (coded) {
        if (s.gpu_analysis && kind == 2 && !lock_block(block_records, blocks * 64)) return -1;
        if (s.gpu_context_only || (s.gpu_analysis && row_index != 0)) {
            if (!lock_block(this->planes[0], uint64_t(r.luma.stride) * r.luma.padded_height * sizeof(T))) return -1;
            for (int32_t i = 0; i < mv_count_l0; ++i)
                if (!lock_block(mv_fields_l0[i], blocks * 4)) return -1;
            for (int32_t i = 0; i < mv_count_l1; ++i)
                if (!lock_block(mv_fields_l1[i], blocks * 4)) return -1;
        }
        if (s.gpu_context_only)
            for (int c = 1; c < 3; ++c)
                if (!lock_block(this->planes[c], uint64_t(r.chroma.stride) * r.chroma.padded_height * sizeof(T)))
                    return -1;
    } else if (row_index == 0 && s.gpu_analysis_plane) {
        if (!lock_block(analysis_plane, uint64_t(r.luma.plane_size) / sizeof(T))) return -1;
    }
    return 0;
}

template <typename T>
void src_picture_c<T>::settle_tasks() {
    auto settle = [](queue_task_c& t) {
        if (t.sent) t.join();
    };
    auto settle_all = [&](auto& v) {
        for (queue_task_c* t : v) settle(*t);
    };
    settle(preanalysis_task);
    settle_all(intra_tasks);
    settle(inter_task);
    settle(finalize_task);
    settle_all(downscale_tasks);
    settle_all(filter_tasks);
    settle_all(tf_slice_tasks);
    settle_all(tf_me_tasks);
}

template <typename T>
void src_picture_c<T>::reset_tasks() {
    // Every posted group is waited for before anything of the picture is reopened.
    auto join_all = [](auto& v) {
        for (queue_task_c* t : v) t->join();
    };
    if (posted_mask & 0x10) preanalysis_task.join();
    if (posted_mask & 0x100) join_all(intra_tasks);
    if (posted_mask & 0x200) inter_task.join();
    if (posted_mask & 0x400) finalize_task.join();
    if (posted_mask & 0x1) join_all(downscale_tasks);
    settle_tasks();
    preanalysis_task.reset();
    for (queue_task_c* t : intra_tasks) t->reset();
    for (int32_t i = 0; i < row_word_count; ++i) row_words[i].clear();
    inter_task.reset();
    finalize_task.reset();
    analysis_pending.store(0, std::memory_order_relaxed);
    for (queue_task_c* t : downscale_tasks) t->reset();
    for (queue_task_c* t : filter_tasks) t->reset();
    for (queue_task_c* t : tf_slice_tasks) t->reset();
    for (queue_task_c* t : tf_me_tasks) t->reset();
    posted_mask = 0;
}

template <typename T>
void src_picture_c<T>::wait_rows() {
    if (queue->settings.gpu_analysis_plane) {
        // The coarsest row comes back from the GPUs.
        if (frame && frame->picture_set && frame->picture_set->gpu_frames[0])
            cuda::gpu_wait(&frame->picture_set->gpu_done.dependency);
        return;
    }
    if (queue->settings.first_coded_row == 0) return;
    for (queue_task_c* t : downscale_tasks) t->join();
}

// ---- picture sets -------------------------------------------------------------------------------------------------

template <typename T>
fake_frame_c<T>::~fake_frame_c() {
    for (auto*& g : gpu_frames) {
        if (g) g->release();
        kr_delete(allocator(), g);
        g = nullptr;
    }
    for (auto*& p : pictures) {
        kr_delete(allocator(), p);
        p = nullptr;
    }
}

template <typename T>
int32_t fake_frame_c<T>::create(src_queue_c<T>* q) {
    const inque_settings_t& s = q->settings;
    gpu_analysis = s.gpu_analysis;
    gpu_analysis_plane = s.gpu_analysis_plane;
    gpu_count = s.gpu_count;
    gpu_done.count = 1;
    if (gpu_analysis)
        for (int32_t g = 0; g < std::clamp(gpu_count, 0, 8); ++g) {
            gpu_frames[g] = kr_new<cuda::cuda_frame_c<T>>(allocator(), allocator());
            if (!gpu_frames[g]) return 3;
            if (int32_t rc = gpu_frames[g]->create(&q->gpus[size_t(g)], &gpu_done)) return rc;
        }
    row_count = std::min(s.first_coded_row, 10);
    for (int32_t r = 0; r < row_count; ++r) {
        src_picture_c<T>* p = kr_new<src_picture_c<T>>(allocator(), allocator());
        if (!p) return 3;
        pictures[r] = p;
        int32_t rc = p->create(q, nullptr, r);
        if (rc) return rc;
    }
    return 0;
}

// ---- frames -------------------------------------------------------------------------------------------------------

template <typename T>
src_frame_c<T>::src_frame_c(const CExtAllocator& a)
    : CExtAllocator(a), user_data_1(a), user_data_2(a) {
    std::memset(&info_record, 0xFF, sizeof(info_record));
}

template <typename T>
src_frame_c<T>::~src_frame_c() {
    for (uint32_t r = first_coded_row; r < row_count && r < uint32_t(max_rows); ++r) {
        kr_delete(allocator(), pictures[r]);
        pictures[r] = nullptr;
    }
    free(histogram);
    free(metadata);
}

template <typename T>
int32_t src_frame_c<T>::setup(src_queue_c<T>* owner) {
    queue = owner;
    pre_analysis_task.bind(&owner->task_env);
    finalize_task.bind(&owner->task_env);
    tf_task.bind(&owner->task_env);
    gpu_task.bind(&owner->task_env);
    settings = &owner->settings;
    const inque_settings_t& s = owner->settings;
    row_count = uint32_t(std::clamp(s.row_count, 0, max_rows));
    first_coded_row = uint32_t(std::clamp(s.first_coded_row, 0, int32_t(row_count)));
    free_slots = &owner->free_slots;
    finalize_rows = 0;
    for (uint32_t r = 0; r < row_count; ++r)
        if (s.rows[r].kind == 2) ++finalize_rows;
    for (uint32_t r = first_coded_row; r < row_count; ++r) {
        src_picture_c<T>* p = kr_new<src_picture_c<T>>(allocator(), allocator());
        if (!p) return 3;
        pictures[r] = p;
        int32_t rc = p->create(owner, this, int32_t(r));
        if (rc) return rc;
    }
    const int32_t depth = std::clamp(s.bit_depth_luma, 2, 16);
    histogram_bins = 1u << (depth - 2);
    histogram = static_cast<uint32_t*>(alloc(uint64_t(histogram_bins) * 4 * sizeof(uint32_t)));
    if (!histogram) return 3;
    std::memset(histogram, 0, size_t(histogram_bins) * 4 * sizeof(uint32_t));
    metadata = static_cast<uint8_t*>(alloc(uint64_t(std::max(s.metadata_size, 1))));
    if (!metadata) return 3;
    return 0;
}

template <typename T>
void src_frame_c<T>::picture16(int32_t layer, src_picture_s<uint16_t>** out) {
    if (!out) return;
    if constexpr (sizeof(T) == 2) {
        int32_t r = int32_t(first_coded_row) + layer;
        *out = (layer >= 0 && r < int32_t(row_count)) ? pictures[r] : nullptr;
    } else {
        *out = nullptr;
    }
}

template <typename T>
void src_frame_c<T>::picture8(int32_t layer, src_picture_s<uint8_t>** out) {
    if (!out) return;
    if constexpr (sizeof(T) == 1) {
        int32_t r = int32_t(first_coded_row) + layer;
        *out = (layer >= 0 && r < int32_t(row_count)) ? pictures[r] : nullptr;
    } else {
        *out = nullptr;
    }
}

template <typename T>
bool src_frame_c<T>::layer_analysis(int32_t layer, layer_analysis_t* out) {
    if (!out || !settings || layer < 0) return false;
    *out = layer_analysis_t{};
    const int32_t r = int32_t(first_coded_row) + layer;
    if (r >= int32_t(row_count) || r >= max_rows || settings->rows[r].kind != 2) return false;
    const basic_analysis_layer_t<T>& L = layers[r];
    if (L.width_blocks <= 0 || L.height_blocks <= 0) return false;
    out->width = L.width_blocks;
    out->height = L.height_blocks;
    for (int32_t l = 0; l < 2; ++l) {
        for (int32_t i = 0; i < L.ref_count[l] && i < 16; ++i) {
            if (!L.refs[l][i] || !L.field[l][i]) continue;
            const int32_t k = out->count[l]++;
            out->picture_number[l][k] = L.ref_numbers[l][i];
            static_assert(sizeof(motion_vector_t) == sizeof(uint32_t));
            out->field[l][k] = reinterpret_cast<const uint32_t*>(L.field[l][i]);
        }
    }
    out->blocks = reinterpret_cast<const uint8_t*>(L.records);
    return true;
}

template <typename T>
uint8_t src_frame_c<T>::get_qp_map(int32_t layer, int32_t qp, uint64_t passed, int32_t min_qp, int32_t max_qp,
                                   uint8_t* map) {
    if (!map || row_count == 0) return 0;
    const int32_t r = int32_t(first_coded_row) + layer;
    src_picture_c<T>* p = queue && queue->aq && layer >= 0 && r < int32_t(row_count) ? pictures[r] : nullptr;
    if (p && p->aq_data) {
        max_qp = std::max(max_qp, min_qp);
        return queue->aq->fill_qp_map(p, std::clamp(qp, min_qp, max_qp), passed, min_qp, max_qp, map) ? 1 : 0;
    }
    // Without a source: the constant QP over the map grid of the layer's own row (a smaller layer's map holds
    // fewer entries), or of the full-size row for a layer the frame does not hold.
    const bool own_row = layer >= 0 && r < int32_t(row_count);
    const inque_layer_row_t& row = settings->rows[own_row ? r : int32_t(row_count) - 1];
    const int32_t ctu = row.ctu_size > 0 ? row.ctu_size : 1;
    const int64_t n = int64_t(ceil_div(row.luma.width, ctu)) * ceil_div(row.luma.height, ctu);
    if (n > 0) std::memset(map, uint8_t(qp), size_t(n));
    return 0;
}

template <typename T>
void src_frame_c<T>::release() {
    if (pool_item) pool_item->pool->release(pool_item, true);
}

template <typename T>
void src_frame_c<T>::detach_pictures() {
    // Only the picture set's rows leave; the coded rows belong to the frame for its whole life.
    for (uint32_t r = 0; r < first_coded_row; ++r) {
        if (pictures[r]) pictures[r]->frame = nullptr;
        pictures[r] = nullptr;
    }
    if (picture_set) {
        fake_frame_c<T>* set = picture_set;
        picture_set = nullptr;
        if (set->gpu_frames[0]) {
            if (set->gpu_analysis_plane) cuda::gpu_wait(&set->gpu_done.dependency);
            for (cuda::cuda_frame_c<T>* g : set->gpu_frames)
                if (g) g->finish();
        }
        if (set->pool_item) set->pool_item->pool->release(set->pool_item, false);
    }
}

template <typename T>
void src_frame_c<T>::add_ref() {
    if (pool_item) pool_item->pool->add_hold(pool_item);
    refs.fetch_add(1, std::memory_order_acq_rel);
}

template <typename T>
void src_frame_c<T>::drop_ref() {
    unref();
    release();
}

template <typename T>
void src_frame_c<T>::unref() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) detach_pictures();
}

template <typename T>
void src_frame_c<T>::drop_analysis_refs() {
    for (uint32_t i = 0; i < num_l0_refs; ++i)
        if (l0_acquired[i] && l0_refs[i]) l0_refs[i]->drop_ref();
    for (uint32_t i = 0; i < num_l1_refs; ++i)
        if (l1_refs[i]) l1_refs[i]->drop_ref();
    num_l0_refs = num_l1_refs = 0;
}

template <typename T>
void src_frame_c<T>::drop_layer_refs() {
    for (uint32_t k = 0; k < ref_layer_count && k < 12; ++k)
        if (ref_layer_frames[k]) ref_layer_frames[k]->drop_ref();
}

template <typename T>
void src_frame_c<T>::clear_user_data() {
    for (user_list_t* l : {&user_data_1, &user_data_2}) {
        for (kr_user_data_t* u : l->records)
            if (u && u->use_count) --u->use_count;
        l->records.clear();
    }
    state.store(0, std::memory_order_release);
}

template <typename T>
src_frame_c<T>* src_frames_pool_c<T>::take() {
    pool_item_c<src_frame_c<T>>* item = frames.take();
    if (!item) return nullptr;
    src_frame_c<T>* f = item->object;
    f->pool_item = item;
    // A frame back from its pool whose pictures were still held keeps no stale set.
    if (f->picture_set) {
        f->refs.store(1);
        f->unref();
    }
    if (pool_item_c<fake_frame_c<T>>* si = sets.take()) {
        fake_frame_c<T>* set = si->object;
        set->pool_item = si;
        if (set->gpu_count && set->gpu_analysis_plane) {
            set->gpu_done.dependency.clear();
            set->gpu_done.count = uint32_t(set->gpu_count);
        }
        f->picture_set = set;
        for (uint32_t r = 0; r < f->first_coded_row && r < 10; ++r) {
            f->pictures[r] = set->pictures[r];
            if (f->pictures[r]) f->pictures[r]->frame = f;
        }
        f->refs.fetch_add(1, std::memory_order_acq_rel);
    }
    f->tf_task.reset();
    f->gpu_task.reset();
    f->gpu_posted = 0;
    f->pre_analysis_task.join();
    f->pre_analysis_task.reset();
    f->finalize_task.join();
    f->finalize_task.reset();
    for (uint32_t r = 0; r < f->row_count; ++r)
        if (f->pictures[r]) f->pictures[r]->reset_tasks();
    // A frame that cannot have its filter output planes is refused by the push, which tells why.
    if (queue && f->row_count && queue->filter_planes_pooled()) {
        src_picture_c<T>* full = f->pictures[f->row_count - 1];
        if (full && queue->bind_filter_planes(full))
            for (int c = 0; c < 3; ++c) full->planes[c] = full->saved_planes[c];
    }
    return f;
}

template class pool_c<src_frame_c<uint8_t>>;
template class pool_c<src_frame_c<uint16_t>>;
template class pool_c<fake_frame_c<uint8_t>>;
template class pool_c<fake_frame_c<uint16_t>>;
template class src_picture_c<uint8_t>;
template class src_picture_c<uint16_t>;
template class fake_frame_c<uint8_t>;
template class fake_frame_c<uint16_t>;
template class src_frame_c<uint8_t>;
template class src_frame_c<uint16_t>;
template class src_frames_pool_c<uint8_t>;
template class src_frames_pool_c<uint16_t>;

}  // namespace inque::core
