// The slices of an instance: the block of slice contexts with their events and jobs, the release of what a
// pipeline built in them, and what every call does to them before its run.
#include <cstring>

#include "pxm/host_callbacks.h"
#include "pxm/instance.h"
#include "pxm/pipeline.h"

namespace {

// Decides how many slices an instance is cut into, holds their memory with its events and jobs,
// and readies them before a run. pxm_alloc_slices grows the block through prepare_slices and
// records the count in use, which may be lower than the count allocated. Before each run
// pxm_prepare_run points the slices at the current frames and rewinds them. On release, the
// contents of the slices must go before the array that holds them.
uint32_t slice_job(void* arg) {
    pxm_run_slice(static_cast<pxm_slice_task_t*>(arg));
    return 0;
}

}  // namespace

int32_t pxm_slice_count(const pxm_t* inst) {
    if (inst->config.flags & PXM_FLAG_NO_THREADS) return 1;
    const int32_t g0 = pxm_vertical_class(inst->src.format), g1 = pxm_vertical_class(inst->dst.format);
    const uint32_t g = uint32_t(g0 > g1 ? g0 : g1);
    const uint32_t h = inst->src.height < inst->dst.height ? inst->src.height : inst->dst.height;
    // Gives each slice at least 8 groups of g rows: a height of 1080 with g = 2 allows 540 >> 3 =
    // 67 slices, and the thread limit then decides. Small frames fall back to one slice.
    int32_t n = int32_t((h / g) >> 3);
    if (n < 1) n = 1;
    int32_t t = inst->config.threads ? int32_t(inst->config.threads) : inst->default_threads;
    if (t > PXM_MAX_SLICES) t = PXM_MAX_SLICES;
    if (t < 1) t = 1;
    return n < t ? n : t;
}

int32_t pxm_t::prepare_slices(int32_t slices, bool asynchronous) {
    if (slices > allocated_slices) {
        // This order matters: release_pipeline walks the slice array, which release_slice_buffers
        // then frees. A request that fits the present allocation skips all this and keeps the
        // built stages.
        release_pipeline();
        release_slice_buffers();
        const uint64_t size = uint64_t(sizeof(pxm_slice_t)) * uint64_t(slices);
        slices_ptr_reset();
        void* block = size < UINT32_MAX - 64 ? pxm_aligned_alloc(malloc_fn, context, uint32_t(size), 32) : nullptr;
        if (!block) return PXM_ERR_ALLOC;
        // The release code walks counts and pointers in each slice, so they must start at zero.
        std::memset(block, 0, size_t(size));
        this->slices = static_cast<pxm_slice_t*>(block);
        // Four slices take 3 events and 3 jobs, or no events and 4 jobs when asynchronous.
        const int32_t event_n = slices >= 2 && !asynchronous ? slices - 1 : 0;
        const int32_t job_n = asynchronous ? slices : slices - 1;
        if (event_n) {
            events = static_cast<korvane::event_t*>(
                pxm_aligned_alloc(malloc_fn, context, uint32_t(sizeof(korvane::event_t) * event_n), 32));
            if (!events) return PXM_ERR_ALLOC;
            std::memset(events, 0, sizeof(korvane::event_t) * event_n);
            for (int32_t i = 0; i < event_n; i++) {
                if (korvane::event_create(&events[i], false, false) != 0) return PXM_ERR_ALLOC;
                // Raised after each success, so a failure part way closes only the events that
                // were created.
                event_count = i + 1;
            }
        }
        if (job_n > 0) {
            jobs = static_cast<ThreadTaskItem*>(
                pxm_aligned_alloc(malloc_fn, context, uint32_t(sizeof(ThreadTaskItem) * job_n), 32));
            if (!jobs) return PXM_ERR_ALLOC;
            for (int32_t i = 0; i < job_n; i++) jobs[i] = {slice_job, nullptr, event_n ? events[i] : nullptr, 0, 0};
            job_count = job_n;
        }
        // Set last: after a failure it is still 0, so the next call releases the partial blocks
        // and starts again.
        allocated_slices = slices;
    }
    return PXM_OK;
}

void pxm_t::slices_ptr_reset() {
    pxm_aligned_free(free_fn, context, slices);
    slices = nullptr;
}

void pxm_t::release_pipeline() {
    for (int32_t s = 0; slices && s < allocated_slices; s++) pxm_release_slice(this, &slices[s]);
    stage_count = 0;
    for (uint32_t& built : transfer_built) built = 0;
}

void pxm_t::release_slice_buffers() {
    for (int32_t i = 0; events && i < event_count; i++) korvane::event_close(&events[i]);
    pxm_aligned_free(free_fn, context, slices);
    pxm_aligned_free(free_fn, context, events);
    pxm_aligned_free(free_fn, context, jobs);
    slices = nullptr;
    events = nullptr;
    jobs = nullptr;
    allocated_slices = event_count = job_count = 0;
}

void pxm_release_slice(pxm_t* inst, pxm_slice_t* slice) {
    const auto release = [&](void* b) { pxm_aligned_free(inst->free_fn, inst->context, b); };
    // Goes one entry past stage_count, so memory held by a stage not yet counted is freed too.
    for (uint32_t s = 0; s <= slice->stage_count && s <= PXM_MAX_STAGES; s++) {
        pxm_stage_t& st = slice->stage[s];
        release(st.pattern);
        release(st.record);
        // One allocation may serve as both block and record and must be freed once.
        if (st.block != st.record) release(st.block);
        release(st.extra);
        for (uint8_t*& row : st.scratch) release(row);
        std::memset(&st, 0, sizeof(st));
    }
    for (uint32_t l = 0; l < slice->link_count; l++) {
        pxm_plane_buffer_t* b = slice->link[l].buffer;
        if (!b) continue;
        // A buffer is shared by the two ends of its link only; free it once.
        for (uint32_t m = l + 1; m < slice->link_count; m++)
            if (slice->link[m].buffer == b) slice->link[m].buffer = nullptr;
        release(b->allocation);
        release(b);
    }
    slice->link_count = 0;
    slice->stage_count = 0;
    slice->frame_buffer_count = 0;
}

void pxm_patch_frame_buffers(pxm_slice_t* slice, const pxm_frame_t& src, const pxm_frame_t& dst,
                             const pxm_format_node_t& dn) {
    for (uint32_t i = 0; i < slice->frame_buffer_count; i++) {
        const pxm_frame_buffer_ref_t& r = slice->frame_buffer[i];
        const uint32_t p = r.plane;
        if (r.is_destination) {
            const uint32_t vf = dn.vfactor[p] ? dn.vfactor[p] : 1;
            // A slice starting at frame row 540 begins at row 270 of a plane with factor 2. The
            // row offset is widened to signed 64 bits before it meets the stride.
            r.buffer->rows = dst.plane[p] + int64_t(slice->first_row / vf) * dst.stride[p];
        } else {
            r.buffer->rows = src.plane[p];
        }
    }
}

int32_t pxm_alloc_slices(pxm_t* inst, int32_t count) {
    if (count < 1 || count > PXM_MAX_SLICES) return PXM_ERR_UNSUPPORTED;
    const int32_t r = inst->prepare_slices(count, false);
    if (r == PXM_OK) inst->slice_count = count;
    return r;
}

void pxm_prepare_run(pxm_t* inst) {
    for (int32_t s = 0; s < inst->slice_count; s++) {
        pxm_slice_t* slice = &inst->slices[s];
        // Buffers outlive a call but the frames can change between calls, so their addresses are
        // set each time, ahead of the rewind.
        pxm_patch_frame_buffers(slice, inst->src, inst->dst, inst->dst_node);
        pxm_rewind_slice(slice);
    }
}
