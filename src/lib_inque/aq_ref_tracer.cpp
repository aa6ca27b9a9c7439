// The scalar reference tracer and the tracing order both tracers share.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "lib_inque/aq_trace.h"
#include "lib_inque/queue_core.h"

namespace inque::core {

namespace thr = korvane::thread;

// ---- tracing order ------------------------------------------------------------------------------------------------

template <typename T>
traced_list_c<T>::traced_list_c(const CExtAllocator& a, size_t capacity)
    : frames(StlAllocatorT<src_frame_c<T>*>(a)), allocator_(a) {
    // Every listed frame is a pool frame: the reserve keeps the fibers from allocating.
    frames.reserve(capacity);
}

template <typename T>
traced_list_c<T>::~traced_list_c() {
    destroy_lock();
}

template <typename T>
int32_t traced_list_c<T>::create_lock() {
    if (!lock) lock = kr_new<thr::CriticalSection>(allocator_);
    return lock ? 0 : 3;
}

template <typename T>
void traced_list_c<T>::destroy_lock() {
    kr_delete(allocator_, lock);
    lock = nullptr;
    frames.clear();
}

template <typename T>
void traced_list_c<T>::append(src_frame_c<T>* f) {
    auto it = std::find(frames.begin(), frames.end(), f);
    if (it != frames.end()) frames.erase(it);
    frames.push_back(f);
}

template <typename T>
bool traced_list_c<T>::listed(const src_frame_c<T>* f) const {
    return std::find(frames.begin(), frames.end(), f) != frames.end();
}

template <typename T>
bool traced_list_c<T>::window_moves(const src_frame_c<T>* f, bool flushing) const {
    if (frames.empty()) return false;
    const int64_t first = frames.front()->coding_number;
    return flushing ? f->coding_number >= first : f->coding_number - first >= window;
}

template <typename T>
bool traced_list_c<T>::in_window(const src_frame_c<T>* g) const {
    const src_frame_c<T>* f0 = frames.front();
    return g->coding_number < f0->coding_number + window && g->intra_ordinal == f0->intra_ordinal;
}

template <typename T>
const src_frame_c<T>* traced_list_c<T>::reference_between(const src_picture_c<T>* ref, const src_frame_c<T>* g) const {
    const src_frame_c<T>* rf = ref ? ref->frame : nullptr;
    // Another layer's frame belongs to another queue's tracer.
    if (!rf || rf->queue != g->queue || frames.empty()) return nullptr;
    const int64_t first = frames.front()->coding_number;
    return rf->coding_number >= first && rf->coding_number < g->coding_number ? rf : nullptr;
}

template class traced_list_c<uint8_t>;
template class traced_list_c<uint16_t>;

template <typename T, typename D>
int32_t traced_source_c<T, D>::start(const inque_settings_t* s, int32_t window) {
    this->settings_ = s;
    list.window = window;
    return list.create_lock();
}

template <typename T, typename D>
void traced_source_c<T, D>::create_pic_data(src_picture_c<T>* p) {
    p->aq_data = kr_new<D>(this->allocator(), this->allocator(), this->settings_->rows[p->row],
                           uint32_t(std::max(p->block_grid[4], 0)));
    if (!p->aq_data) throw std::bad_alloc();
}

template <typename T, typename D>
void traced_source_c<T, D>::add_frame(src_frame_c<T>* f) {
    std::lock_guard<thr::CriticalSection> g(*list.lock);
    for (uint32_t r = f->first_coded_row; r < f->row_count; ++r)
        if (src_picture_c<T>* p = f->pictures[r])
            if (p->aq_data) static_cast<D*>(p->aq_data)->clear_trace();
    list.append(f);
}

template class traced_source_c<uint8_t, ref_trace_pic_data_c>;
template class traced_source_c<uint16_t, ref_trace_pic_data_c>;
template class traced_source_c<uint8_t, level_trace_pic_data_c>;
template class traced_source_c<uint16_t, level_trace_pic_data_c>;

// ---- scalar tracer ------------------------------------------------------------------------------------------------

ref_trace_pic_data_c::ref_trace_pic_data_c(const CExtAllocator& a, const inque_layer_row_t& row, uint32_t n)
    : aq_pic_data_c(a, row), blocks(n) {
    const uint64_t m = std::max<uint64_t>(n, 1);
    // Fresh zero pages: a queue sets up every frame at once and most of these are written only when traced.
    auto take = [&](uint64_t bytes) {
        void* p = alloc_zeroed(bytes);
        if (!p) throw std::bad_alloc();
        return p;
    };
    try {
        for (int l = 0; l < 2; ++l) {
            trace_targets[l] = static_cast<trace_target_t*>(take(m * sizeof(trace_target_t)));
            trace_pending[l] = static_cast<uint64_t*>(take(m * sizeof(uint64_t)));
            trace_total[l] = static_cast<uint64_t*>(take(m * sizeof(uint64_t)));
        }
        log_importance = static_cast<float*>(take(m * sizeof(float)));
    } catch (...) {
        release();
        throw;
    }
}

ref_trace_pic_data_c::~ref_trace_pic_data_c() { release(); }

void ref_trace_pic_data_c::release() noexcept {
    const uint64_t m = std::max<uint64_t>(blocks, 1);
    for (int l = 0; l < 2; ++l) {
        free_zeroed(trace_targets[l], m * sizeof(trace_target_t));
        free_zeroed(trace_pending[l], m * sizeof(uint64_t));
        free_zeroed(trace_total[l], m * sizeof(uint64_t));
        trace_targets[l] = nullptr;
        trace_pending[l] = trace_total[l] = nullptr;
    }
    free_zeroed(log_importance, m * sizeof(float));
    log_importance = nullptr;
}

void ref_trace_pic_data_c::clear_trace() {
    map_valid = 0;
    for (int l = 0; l < 2; ++l) {
        trace_dirty[l] = 0;
        std::memset(trace_targets[l], 0, sizeof(trace_target_t) * blocks);
        std::memset(trace_pending[l], 0, sizeof(uint64_t) * blocks);
        std::memset(trace_total[l], 0, sizeof(uint64_t) * blocks);
    }
}

namespace {

template <typename T>
trace_grid_t grid_of(const src_picture_c<T>* p) {
    return {p->block_grid[3], p->block_grid[2], p->luma.width, p->luma.height};
}

template <typename T>
const analysis_block_t* records_of(const src_picture_c<T>* p) {
    return reinterpret_cast<const analysis_block_t*>(p->block_records);
}

// The traced records of a coded row's picture, null when the row has none.
template <typename T>
ref_trace_pic_data_c* trace_data(const src_picture_c<T>* p) {
    return p ? static_cast<ref_trace_pic_data_c*>(p->aq_data) : nullptr;
}

}  // namespace

template <typename T>
int32_t ref_tracer_c<T>::init(const inque_settings_t* s, const kr_callbacks_t*) {
    return this->start(s, s ? s->min_src_pic_buffering : 0);
}

template <typename T>
void ref_tracer_c<T>::analyse_frame(src_picture_c<T>* p) {
    const src_frame_c<T>* f = p->frame;
    ref_trace_pic_data_c* d = trace_data(p);
    const analysis_block_t* recs = records_of(p);
    if (!f || !d || !recs || f->picture_type == 0) return;
    const trace_grid_t grid = grid_of(p);
    const bool b_picture = f->picture_type == 2;
    for (uint32_t b = 0; b < d->blocks; ++b) {
        const analysis_block_t& rec = recs[b];
        const bool uses[2] = {rec.direction != 1, rec.direction != 0};
        const uint32_t intra = rec.intra_counts[0];
        const int32_t fraction = propagation_fraction(intra, rec.inter_counts[0]);
        for (int l = 0; l < 2; ++l) {
            trace_target_t& t = d->trace_targets[l][b];
            if (!uses[l]) {
                if (b_picture) t.fraction = t.count = 0;
                continue;
            }
            t.fraction = fraction;
            t.count = 0;
            if (fraction <= 0) continue;
            ref_trace_overlap_blocks(t, rec.mv[l], b, grid, 0);
            d->trace_dirty[l] = 1;
            d->trace_pending[l][b] += uint64_t(std::max(intra, 1u)) * uint64_t(fraction);
        }
    }
}

template <typename T>
void ref_tracer_c<T>::trace_frame(src_frame_c<T>* g) {
    const bool b_picture = g->picture_type == 2;
    for (uint32_t r = g->first_coded_row; r < g->row_count; ++r) {
        src_picture_c<T>* p = g->pictures[r];
        ref_trace_pic_data_c* d = trace_data(p);
        if (!d) continue;
        for (int l = 0; l < 2; ++l) {
            if (!d->trace_dirty[l] || !(l ? p->l1_count : p->l0_count)) continue;
            const src_picture_c<T>* ref = l ? p->l1_pics[0] : p->l0_pics[0];
            const src_frame_c<T>* rf = list.reference_between(ref, g);
            ref_trace_pic_data_c* rd = rf ? trace_data(ref) : nullptr;
            if (!rd) continue;
            const int dl = ref->picture_number > p->picture_number ? 1 : 0;
            const int fed = rf->picture_type == 2 ? 2 : 1;
            for (uint32_t i = 0; i < d->blocks; ++i) {
                const trace_target_t& t = d->trace_targets[dl][i];
                const uint64_t pending = d->trace_pending[dl][i];
                if (t.fraction <= 0 || pending == 0) continue;
                // A bi-predicted block splits its amount between its two references; a uni-predicted one hands
                // all of it to its one reference.
                const uint32_t shift = b_picture && d->trace_targets[dl ^ 1][i].fraction > 0 ? 9 : 8;
                for (int32_t k = 0; k < t.count && k < 4; ++k) {
                    const uint32_t j = t.target[k].block;
                    if (j >= rd->blocks) continue;
                    const uint64_t a = (uint64_t(t.target[k].weight) * pending) >> shift;
                    // What arrives goes on only in the share that the receiving block itself is predicted, the
                    // way its own cost does.
                    for (int m = 0; m < fed; ++m) {
                        const int32_t f = rd->trace_targets[m][j].fraction;
                        const uint64_t on = f > 0 ? (a * uint64_t(f)) >> 15 : 0;
                        rd->trace_total[m][j] += a;
                        rd->trace_pending[m][j] += on;
                        if (on) rd->trace_dirty[m] = 1;
                    }
                }
                d->trace_pending[dl][i] = 0;
            }
            d->trace_dirty[dl] = 0;
        }
    }
}

template <typename T>
void ref_tracer_c<T>::trace_window_step(src_frame_c<T>* f, bool flushing) {
    std::lock_guard<thr::CriticalSection> g(*list.lock);
    if (!list.window_moves(f, flushing)) return;
    for (size_t i = list.frames.size(); i-- > 1;)
        if (list.in_window(list.frames[i])) trace_frame(list.frames[i]);
    list.frames.erase(list.frames.begin());
    while (!list.frames.empty() && !list.frames.front()->is_reference) list.frames.erase(list.frames.begin());
}

template <typename T>
int32_t ref_tracer_c<T>::calc_delta_qp_map(src_frame_c<T>* f) {
    if (!f->is_reference) return 0;
    // Later analysis fibers may still trace into listed frames: the totals are read under the same lock.
    std::lock_guard<thr::CriticalSection> g(*list.lock);
    trace_window_step(f, true);
    for (uint32_t r = f->first_coded_row; r < f->row_count; ++r) {
        const src_picture_c<T>* p = f->pictures[r];
        ref_trace_pic_data_c* d = trace_data(p);
        const analysis_block_t* recs = records_of(p);
        if (!d || !recs) continue;
        for (uint32_t i = 0; i < d->blocks; ++i) {
            const uint32_t c = recs[i].intra_counts[0] < 2 ? 1u : recs[i].intra_counts[0];
            const double own = double(c) * 32768.0;
            d->log_importance[i] = float(std::log2((own + double(d->trace_total[0][i])) / own));
        }
    }
    build_map(f);
    return 0;
}

template <typename T>
void ref_tracer_c<T>::build_map(src_frame_c<T>* f) {
    for (uint32_t r = f->first_coded_row; r < f->row_count; ++r) {
        const src_picture_c<T>* p = f->pictures[r];
        ref_trace_pic_data_c* d = trace_data(p);
        if (!d || !d->blocks) continue;
        d->map_valid = 0;
        const uint32_t k = std::max(d->map_block_size / 16, 1u);
        d->map_valid = importance_map(d->log_importance, grid_of(p), k, d->map_data, d->map_blocks_w, d->map_blocks_h)
                           ? 1
                           : 0;
    }
}

template <typename T>
bool ref_tracer_c<T>::fill_qp_map(src_picture_c<T>* p, int32_t base, uint64_t range, int32_t min_qp, int32_t max_qp,
                                  uint8_t* out) {
    const src_frame_c<T>* f = p->frame;
    const ref_trace_pic_data_c& d = *trace_data(p);
    const int32_t row = p->row;
    // A B picture is raised at least to the mean offset of its nearest past and future references.
    const bool has_floor = f->picture_type == 2;
    int32_t floor = 0;
    if (has_floor) {
        const ref_entries_t& e = f->ref_entries;
        bool seen[2] = {false, false};
        int32_t sum = 0;
        for (uint32_t k = 0; k < std::min(e.count, 16u); ++k) {
            if (!e.active[k]) continue;
            const int side = e.picture_numbers[k] < f->picture_number ? 0 : 1;
            if (seen[side]) continue;
            seen[side] = true;
            if (const auto* h = offset_history.find(e.picture_numbers[k])) sum += h->offset[row];
        }
        floor = seen[0] == seen[1] ? (sum + 1) >> 1 : sum;
    }
    int32_t offset;
    if (d.map_valid) {
        const int32_t rng = int32_t(std::min<uint64_t>(range, 255));
        const analysis_block_t* recs = records_of(p);
        const trace_grid_t grid = grid_of(p);
        const uint32_t k = std::max(d.map_block_size / 16, 1u);
        // Each map block weighs with the cost of its blocks' chosen modes, roughly the bits it takes.
        auto cost_of = [&](uint32_t mx, uint32_t my) {
            int64_t cost = 0;
            for (uint32_t ay = 0; recs && ay < k; ++ay)
                for (uint32_t ax = 0; ax < k; ++ax) {
                    const analysis_block_t& rec = recs[map_member(grid, k, mx, my, ax, ay)];
                    cost += rec.inter ? rec.inter_counts[0] : rec.intra_counts[0];
                }
            return cost;
        };
        // The picture's own QP is the rate control's business: the map only moves bits inside the picture, from
        // blocks referenced less than its mean to blocks referenced more.
        int64_t importance = 0, costs = 0, plain = 0;
        for (uint32_t my = 0; my < d.map_blocks_h; ++my)
            for (uint32_t mx = 0; mx < d.map_blocks_w; ++mx) {
                const int64_t cost = cost_of(mx, my);
                const int64_t m = d.map_data[my * d.map_blocks_w + mx];
                importance += m * cost;
                costs += cost;
                plain += m;
            }
        const double mean = costs ? double(importance) / double(costs)
                                  : double(plain) / double(std::max<uint32_t>(d.map_block_count, 1));
        for (uint32_t i = 0; i < d.map_block_count; ++i)
            out[i] = uint8_t(qp_of_map_byte(d.map_data[i], mean, base, rng, min_qp, max_qp));
        smooth_qp_map(out, d.map_blocks_w, d.map_blocks_h);
        // The picture's offset is the rounded mean of its QPs (weighed by cost where there is any): a map that
        // stays at the base reports 0.
        int64_t weighted = 0, weights = 0;
        for (uint32_t my = 0; my < d.map_blocks_h; ++my)
            for (uint32_t mx = 0; mx < d.map_blocks_w; ++mx) {
                const int64_t w = costs ? cost_of(mx, my) : 1;
                weighted += int64_t(out[my * d.map_blocks_w + mx]) * w;
                weights += w;
            }
        offset = int32_t((weighted + weights / 2) / std::max<int64_t>(weights, 1)) - base;
        if (has_floor && floor > offset) {
            for (uint32_t i = 0; i < d.map_block_count; ++i)
                out[i] = uint8_t(std::clamp(int32_t(out[i]) + floor - offset, min_qp, max_qp));
            offset = floor;
        }
    } else {
        offset = has_floor && floor >= 1 ? floor : 0;
        std::memset(out, uint8_t(std::clamp(base + offset, min_qp, max_qp)), d.map_block_count);
    }
    if (f->is_reference) offset_history.store(f->picture_number, row, offset);
    return d.map_valid || offset != 0;
}

template class ref_tracer_c<uint8_t>;
template class ref_tracer_c<uint16_t>;

}  // namespace inque::core
