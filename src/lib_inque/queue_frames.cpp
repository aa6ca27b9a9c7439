// Frames of the input queue: set-up, the encoder's views of their pictures and analysis, holds and release, and
// taking a frame with its picture set from the pools.
#include <algorithm>
#include <cstring>

#include "common/bits.h"
#include "lib_inque/queue_core.h"

namespace inque::core {

using lib_enc_vvc_common::ceil_div;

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
void src_frame_c<T>::populate() {
    if (populated.exchange(1, std::memory_order_relaxed)) return;
    for (uint32_t r = first_coded_row; r < row_count && r < uint32_t(max_rows); ++r)
        if (pictures[r]) pictures[r]->populate();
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
void src_frame_c<T>::drop_push_link() {
    src_frame_c* prev = next_pushed;
    next_pushed = nullptr;
    if (prev) prev->drop_ref();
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
    pool_item_c<src_frame_c<T>>* item = frames.take_counted();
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

template class src_frame_c<uint8_t>;
template class src_frame_c<uint16_t>;
template class src_frames_pool_c<uint8_t>;
template class src_frames_pool_c<uint16_t>;

}  // namespace inque::core
