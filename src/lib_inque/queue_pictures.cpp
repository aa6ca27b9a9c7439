// The pictures of a frame's pyramid, laid out in one buffer, with their tasks; and the picture sets that carry
// the downscaled rows.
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
    free_zeroed(buffer, std::max<uint64_t>(buffer_size, 1));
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
        if (coded) block_records = st.block(blocks * 64, FA);  // zero: the buffer is allocated zeroed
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
    buffer = static_cast<uint8_t*>(alloc_zeroed(std::max<uint64_t>(buffer_size, 1), true));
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

template class src_picture_c<uint8_t>;
template class src_picture_c<uint16_t>;
template class fake_frame_c<uint8_t>;
template class fake_frame_c<uint16_t>;

}  // namespace inque::core
