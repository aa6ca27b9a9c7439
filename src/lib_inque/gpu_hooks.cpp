// The input queue's side of the GPU analysis: the analysers at init, the upload of a pushed picture, the search
// the picture-type decision starts, and the frame's GPU jobs with the completion that lets its coded row finish.
#include <algorithm>
#include <new>

#include "lib_inque/queue_core.h"

namespace inque::core {

namespace {

// Reference of the picture-type decision's search, by max_num_b_pics and the B picture's place in its mini-GOP:
// -1 the last anchor, v the frame v + 1 slots after the ring position.
constexpr int8_t gop_references[12][11] = {
    {-1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0}, {-1, -1, 0, -1, -1, -1, -1, 0, 0, 0, 0},
    {-1, -1, 0, 0, -1, -1, -1, 0, 0, 0, 0},   {-1, -1, 0, 0, 2, -1, -1, 0, 0, 0, 0},
    {-1, -1, 0, 0, 0, 2, -1, 0, 0, 0, 0},     {-1, -1, 1, -1, 0, 0, 4, 0, 0, 0, 0},
    {},
    {},
    {},
    {}};

// The host callback of a coded row's last graph on each GPU: one count of the row's finalisation.
template <typename T>
void gpu_row_done(void* picture) {
    auto* p = static_cast<src_picture_c<T>*>(picture);
    p->queue->row_fiber_done(p->frame, p->row);
}

template <typename T>
cuda::cuda_frame_c<T>* gpu_frame_of(src_frame_c<T>* f, int32_t gpu) {
    return f && f->picture_set ? f->picture_set->gpu_frames[gpu] : nullptr;
}

// Each GPU frame of a picture set that holds the picture-type decision's search.
template <typename T, typename Fn>
void each_searched(fake_frame_c<T>* set, Fn&& fn) {
    for (int32_t g = 0; g < set->gpu_count && g < 8; ++g)
        if (cuda::cuda_frame_c<T>* cf = set->gpu_frames[g]; cf && cf->refs[2][0]) fn(*cf);
}

// Returns once every such search has been launched: until then it reads seed vectors and its graph is needed.
template <typename T>
void wait_searches_launched(fake_frame_c<T>* set) {
    each_searched(set, [](cuda::cuda_frame_c<T>& cf) { cuda::gpu_wait(&cf.seed_read.dependency); });
}

}  // namespace

template <typename T>
int32_t src_queue_c<T>::gpu_init() {
    // The queue holds eight analysers and the pass tables serve two to six layers.
    if (settings.gpu_count < 1 || settings.gpu_count > 8) {
        queue_message(control.callbacks, false, 2, "GPU analysis takes 1 to 8 GPUs: gpu_count == %d.", settings.gpu_count);
        return -1;
    }
    if (settings.first_coded_row < 1 || settings.first_coded_row > 5) {
        queue_message(control.callbacks, false, 2, "GPU analysis takes 2 to 6 layers: first_coded_row == %d.",
                      settings.first_coded_row);
        return -1;
    }
    try {
        for (int32_t g = 0; g < settings.gpu_count; ++g)
            if (int32_t rc = gpus[size_t(g)].create(g, settings, &control.callbacks)) return rc;
    } catch (const std::bad_alloc&) {
        return 3;
    }
    return 0;
}

template <typename T>
void src_queue_c<T>::gpu_upload(src_frame_c<T>* f) {
    fake_frame_c<T>* set = f->picture_set;
    if (!set) return;
    src_picture_c<T>* coded = f->pictures[settings.first_coded_row];
    uint8_t* coarse = settings.gpu_analysis_plane && f->pictures[0] ? f->pictures[0]->analysis_plane : nullptr;
    for (int32_t g = 0; g < set->gpu_count && g < 8; ++g) {
        cuda::cuda_frame_c<T>* cf = set->gpu_frames[g];
        if (!cf) continue;
        // A coarse layer that does not come back must not keep the pre-analysis waiting for it.
        if (cf->create_graph_upload(coded->planes[0], coarse, f->push_times[2]) != 0 && coarse)
            cuda::gpu_done_host_callback(&set->gpu_done);
    }
}

template <typename T>
void src_queue_c<T>::gpu_gop_motion(src_frame_c<T>* f) {
    if (!settings.pyramid_b_pics || settings.weighted_refs || settings.gpu_count < 1 || !f->pictures[0]) return;
    const int8_t v = gop_references[std::clamp(settings.max_num_b_pics, 0, 11)][std::clamp(held_b, 0, 10)];
    src_frame_c<T>* ref = v < 0 ? last_anchor_frame : frame_ring[(coding_pos + 1 + v) % sizes.ring_size];
    if (!ref || ref == f) return;
    for (int32_t g = 0; g < settings.gpu_count && g < 8; ++g) {
        cuda::cuda_frame_c<T>* cf = gpu_frame_of(f, g);
        cuda::cuda_frame_c<T>* rf = gpu_frame_of(ref, g);
        if (!cf || !rf) continue;
        cuda::gpu_launch_job_t job;
        if (cf->launch_gop_motion_estimation(f->pictures[0]->mv_fields_l0[0], &job, 2, rf, f->weighted_flags[0] ? 1 : 0))
            continue;
        cf->refs[2][0] = rf;
        uint8_t idle = 0;
        if (cf->pending.compare_exchange_strong(idle, 1)) {
            cf->done.dependency.clear();
            cf->done.count = 1;
        }
        gpus[size_t(g)].enqueue(job);
    }
}

template <typename T>
void src_queue_c<T>::gpu_start_analysis(src_frame_c<T>* f) {
    const int32_t c = settings.first_coded_row;
    for (int32_t r = c; r < int32_t(f->row_count); ++r) pre.pad_row_planes(f, r, false);
    for (int32_t r = 0; r < int32_t(f->row_count); ++r)
        if (f->pictures[r] && (r == 0 || r >= c)) link_analysis_refs(f, r);
    f->gpu_posted = 1;
    f->gpu_task.body = [this, f] { gpu_frame_analysis(f); };
    f->gpu_task.post();
    // Coded rows past the GPUs' one keep the processor's analysis.
    for (int32_t r = c + 1; r < int32_t(f->row_count); ++r)
        if (f->pictures[r]) start_picture_analysis(f, r);
}

template <typename T>
void src_queue_c<T>::gpu_frame_analysis(src_frame_c<T>* f) {
    const int32_t c = settings.first_coded_row;
    // The coarsest row's own search gives the GPUs their seed vectors.
    src_picture_c<T>* p0 = f->pictures[0];
    // The picture-type decision's search seeds from the vectors this row's search is about to rewrite.
    if (fake_frame_c<T>* set = f->picture_set) wait_searches_launched(set);
    start_picture_analysis(f, 0);
    if (p0->posted_mask & 0x200) p0->inter_task.join();
    // The rows between are the GPUs' alone; nothing on the processor waits for them.
    for (int32_t r = 1; r <= c; ++r)
        if (f->pictures[r]) f->pictures[r]->complete_rows();

    src_picture_c<T>* p = f->pictures[c];
    basic_analysis_layer_t<T>& L = f->layers[c];
    if (settings.rows[c].kind != 2) {
        gpu_complete_unanalysed(f);
        return;
    }
    const bool has_l0 = L.ref_count[0] > 0, has_l1 = L.ref_count[1] > 0;
    const bool intra = !(has_l0 && has_l1 && int32_t(f->b_level) < 3 - settings.inq_b_intra &&
                         uint64_t(f->spatial_cost) >= 2 * uint64_t(f->temporal_cost));
    L.intra_flag = intra ? 1 : 0;
    fake_frame_c<T>* set = f->picture_set;
    const int32_t n = set && (intra || has_l0) ? std::clamp(set->gpu_count, 0, 8) : 0;
    p->analysis_pending.store(n, std::memory_order_relaxed);
    p->finalize_task.body = [this, f, c] { finalize_row(f, c); };
    p->finalize_task.arm();
    p->posted_mask |= 0x400;
    if (n == 0) {
        p->finalize_task.post();
        return;
    }
    auto weighted = [&](int32_t l) -> uint8_t { return settings.weighted_refs && f->weighted_flags[l] ? 1 : 0; };
    for (int32_t g = 0; g < n; ++g) {
        cuda::cuda_frame_c<T>* cf = set->gpu_frames[g];
        cuda::gpu_launch_job_t job;
        bool completes = false;  // a queued graph carries the row's completion
        if (cf) {
            auto& F = cf->layers.back();
            F.host_callback = &gpu_row_done<T>;
            F.host_callback_arg = p;
            cf->refs[0][0] = has_l0 ? gpu_frame_of(f->l0_refs[0], g) : nullptr;
            cf->refs[1][0] = has_l1 ? gpu_frame_of(f->l1_refs[0], g) : nullptr;
            auto queue_job = [&] {
                uint8_t idle = 0;
                if (cf->pending.compare_exchange_strong(idle, 1)) {
                    cf->done.dependency.clear();
                    cf->done.count = 1;
                }
                gpus[size_t(g)].enqueue(job);
            };
            const bool inter = cf->refs[0][0] != nullptr;
            bool intra_queued = false;
            if (intra && F.launch_intra(&job, p->block_records, !inter) == 0) {
                queue_job();
                intra_queued = true;
                completes = !inter;
            }
            uint8_t* const* fields[2] = {p0->mv_fields_l0, p0->mv_fields_l1};
            for (int32_t l = 0; l < 2; ++l)
                if (cf->refs[l][0] && cf->refs[l][0] != cf->refs[l + 2][0] &&
                    cf->launch_motion_estimation(fields[l][0], &job, l, 0, weighted(l)) == 0)
                    queue_job();
            if (inter && cf->launch_inter(&job, p->block_records, cf->refs[1][0] != nullptr, intra_queued, weighted(0)) == 0) {
                queue_job();
                completes = true;
            }
            // Work queued without its last graph would leave the frame's finishing waiting.
            if (!completes && cf->pending.load() == 1) cuda::gpu_done_host_callback(&cf->done);
        }
        if (!completes) gpu_row_done<T>(p);
    }
}

// The picture-type decision's search may have left work queued for a frame whose coded row gets no GPU jobs: no
// last graph will complete it, and the frame's release would wait for it for ever. Runs under the queue's lock, so
// the wait for that search to be launched (its graph is dropped at the release) goes to the frame's GPU task.
template <typename T>
void src_queue_c<T>::gpu_close_unanalysed(src_frame_c<T>* f) {
    fake_frame_c<T>* set = f->picture_set;
    if (!set) return;
    bool searched = false;
    each_searched(set, [&searched](cuda::cuda_frame_c<T>&) { searched = true; });
    if (!searched) {
        gpu_complete_unanalysed(f);
        return;
    }
    f->gpu_posted = 1;
    f->gpu_task.body = [this, f] {
        wait_searches_launched(f->picture_set);
        gpu_complete_unanalysed(f);
    };
    f->gpu_task.post();
}

// Only once every queued search of the frame has been launched.
template <typename T>
void src_queue_c<T>::gpu_complete_unanalysed(src_frame_c<T>* f) {
    fake_frame_c<T>* set = f->picture_set;
    if (!set) return;
    for (int32_t g = 0; g < set->gpu_count && g < 8; ++g) {
        cuda::cuda_frame_c<T>* cf = set->gpu_frames[g];
        if (cf && cf->pending.load() == 1) cuda::gpu_done_host_callback(&cf->done);
    }
}

#define INQ_GPU(T)                                                    \
    template int32_t src_queue_c<T>::gpu_init();                      \
    template void src_queue_c<T>::gpu_upload(src_frame_c<T>*);        \
    template void src_queue_c<T>::gpu_gop_motion(src_frame_c<T>*);    \
    template void src_queue_c<T>::gpu_start_analysis(src_frame_c<T>*); \
    template void src_queue_c<T>::gpu_frame_analysis(src_frame_c<T>*); \
    template void src_queue_c<T>::gpu_close_unanalysed(src_frame_c<T>*); \
    template void src_queue_c<T>::gpu_complete_unanalysed(src_frame_c<T>*);
INQ_GPU(uint8_t)
INQ_GPU(uint16_t)
#undef INQ_GPU

}  // namespace inque::core
