#include "lib_inque/cuda/cuda_frame.h"

#include <algorithm>

#include "lib_inque/cuda/graph_nodes.h"
#include "runtime/os_thread.h"

namespace inque::cuda {

namespace {
constexpr const char* source_file = "lib_inque/cuda/cuda_frame";

uint32_t round16(uint32_t v) { return (v + 15) & ~15u; }

}  // namespace

void gpu_done_host_callback(void* dependency) {
    auto* d = static_cast<korvane::FiberDependencyGroup*>(dependency);
    if (d->count.fetch_sub(1, std::memory_order_acq_rel) == 1) korvane::FiberDependency::signal(&d->dependency);
}

void gpu_wait(korvane::FiberDependency* d) {
    if (d->completed()) return;
    korvane::FiberTask::wait_for(d);
    // Outside a fiber there is nothing to park: the caller's thread waits.
    while (!d->completed()) korvane::thread::thread_sleep(1);
}

template <typename T>
int32_t cuda_frame_c<T>::fail(int32_t line, const char* operation, CUresult code) const {
    report_failure(log(), source_file, line, build_prefix<T>(), operation, code);
    return -1;
}

// ---- layers ------------------------------------------------------------------------------------------------------

template <typename T>
int32_t cuda_picture_layer_c<T>::create(cuda_frame_c<T>* f, cuda_analysis_c<T>* a, const kr_callbacks_t* lg,
                                        const gpu_layer_geometry_t& g, uint32_t per_block, uint32_t fl,
                                        int32_t index) {
    static constexpr const char* op = "cuda_picture_layer_c::create";
    frame = f;
    analysis = a;
    log = lg;
    geometry_ = g;
    mvs_per_block_ = per_block;
    flags = fl;
    const gpu_device_t& gpu = *f->gpu;
    const uint32_t first = index == 0 ? gpu.first_row_coarse : gpu.first_row;
    stripe_block_offset = int64_t((first + 15) / 16) * blocks_across();
    stripe_byte_offset = int64_t(first) * g.stride;
    auto failed = [&](int32_t line, CUresult rc) {
        report_failure(log, source_file, line, build_prefix<T>(), op, rc);
        return -1;
    };
    const int32_t w = int32_t(g.aligned_width + 2 * g.margin), h = int32_t(g.aligned_height + 2 * g.margin);
    if (fl & layer_wide)
        if (CUresult rc = image16.create(w, h, image_wide16)) return failed(__LINE__, rc);
    if (fl & layer_packed)
        if (CUresult rc = image8.create(w, h, image_packed8)) return failed(__LINE__, rc);
    if (fl & layer_vectors)
        for (int32_t s = 0; s < 4; ++s) {
            const int32_t vw = int32_t(blocks_across() * per_block), vh = int32_t(blocks_down());
            if (CUresult rc = mv_a[s].create(vw, vh, image_vectors)) return failed(__LINE__, rc);
            if (CUresult rc = mv_b[s].create(vw, vh, image_vectors)) return failed(__LINE__, rc);
        }
    if (fl & layer_results)
        if (CUresult rc = block_results.create(int32_t(blocks_across() * 64), int32_t(blocks_down()), image_bytes))
            return failed(__LINE__, rc);
    if (CUresult rc = driver().event_create(&event, CU_EVENT_DISABLE_TIMING)) return failed(__LINE__, rc);
    return 0;
}

template <typename T>
void cuda_picture_layer_c<T>::destroy_handles() {
    const driver_table_t& cu = driver();
    image8.destroy();
    image16.destroy();
    block_results.destroy();
    for (int32_t s = 0; s < 4; ++s) {
        mv_a[s].destroy();
        mv_b[s].destroy();
    }
    nodes::drop(event, cu.event_destroy);
    nodes::drop_graph(intra_exec, intra_graph);
}

template <typename T>
int32_t cuda_picture_layer_c<T>::launch_intra(gpu_launch_job_t* job, void* results, bool intra_only) {
    *job = gpu_launch_job_t{};
    if (int32_t rc = create_graph_intra(&intra_exec, &intra_graph, results, intra_only)) return rc;
    job->wait[0] = frame->ready_event;
    job->exec = intra_exec;
    job->done = intra_only ? nullptr : event;
    if (intra_only) {
        job->failed = &cuda_frame_c<T>::complete_without_graph;
        job->failed_arg = frame;
    }
    return 0;
}

template <typename T>
void cuda_frame_c<T>::complete_without_graph(void* frame) {
    auto* f = static_cast<cuda_frame_c*>(frame);
    layer_t& F = f->layers.back();
    if (F.host_callback) F.host_callback(F.host_callback_arg);
    gpu_done_host_callback(&f->done);
}

template <typename T>
void cuda_frame_c<T>::seed_read_without_graph(void* frame) {
    gpu_done_host_callback(&static_cast<cuda_frame_c*>(frame)->seed_read);
}

// ---- frames ------------------------------------------------------------------------------------------------------

template <typename T>
int32_t cuda_frame_c<T>::create(cuda_analysis_c<T>* a, korvane::FiberDependencyGroup* download) {
    static constexpr const char* op = "cuda_frame_c::create";
    download_done = download;
    analysis = a;
    scratch = &a->scratch_image;
    gpu = a->gpu;
    const inque_settings_t& s = *a->settings;
    layer_count = s.first_coded_row + 1;
    if (layer_count < 2) return 4;
    me_config = gpu_me_config(layer_count);
    mv_counts = gpu_mvs_per_block(layer_count);
    if (!me_config || !mv_counts || layer_count > s.row_count) return 4;
    wide = s.bit_depth_luma > 8 ? 1 : 0;
    // The same capability rule as the analyser's choice of the wide complexity kernel.
    cc70 = a->compute_capability > 70 ? 1 : 0;
    context = a->context;
    if (!context || !gpu) return -1;
    context_scope_t scope(context);
    if (scope.result()) return fail(__LINE__, op, scope.result());

    const int32_t coded = layer_count - 1;
    const uint32_t picture_height = uint32_t(std::max(s.rows[coded].luma.height, 0));
    // A GPU entry without rows analyses the whole picture.
    const bool whole = gpu->rows == 0;
    const uint32_t first_row = whole ? 0 : gpu->first_row, rows = whole ? picture_height : gpu->rows;
    const uint32_t first_coarse = whole ? 0 : gpu->first_row_coarse;
    const uint32_t rows_coarse = whole ? uint32_t(std::max(s.rows[0].luma.height, 0)) : gpu->rows_coarse;
    uint32_t width = uint32_t(std::max(s.rows[coded].luma.width, 0)), height = rows;
    layers.resize(size_t(layer_count));
    for (int32_t i = coded; i >= 0; --i) {
        uint32_t fl = layer_packed | layer_vectors;
        if (i == coded) fl |= layer_results | (wide ? uint32_t(layer_wide) : 0u);
        if (i == 0) height = rows_coarse;
        const plane_geometry_t& row = s.rows[i].luma;
        gpu_layer_geometry_t g{uint32_t(std::max(row.width, 0)), height,           round16(width), round16(height),
                               uint32_t(std::max(row.margin, 0)), uint32_t(std::max(row.stride, 0)), {0, 0}};
        if (i == 0 && first_row + rows == picture_height)
            g.aligned_height = uint32_t(std::max(s.rows[0].luma.padded_height - int32_t(first_coarse), 0));
        if (int32_t rc = layers[size_t(i)].create(this, a, log(), g, mv_counts[i], fl, i)) return rc;
        width /= 2;
        height /= 2;
    }
    const driver_table_t& cu = driver();
    if (CUresult rc = cu.event_create(&ready_event, CU_EVENT_DISABLE_TIMING)) return fail(__LINE__, op, rc);
    for (int32_t k = 0; k < 4; ++k)
        if (CUresult rc = cu.event_create(&motion_done[k][0], CU_EVENT_DISABLE_TIMING)) return fail(__LINE__, op, rc);
    if (int32_t rc = create_graph_mipmap(&mipmap_graph)) return rc;
    if (CUresult rc = cu.graph_instantiate(&mipmap_exec, mipmap_graph, 0)) return fail(__LINE__, op, rc);
    if (CUresult rc = scope.pop()) return fail(__LINE__, op, rc);
    return 0;
}

template <typename T>
int32_t cuda_frame_c<T>::launch_motion_estimation(void* seed, gpu_launch_job_t* job, int32_t list, int32_t r,
                                                  uint8_t weighted) {
    *job = gpu_launch_job_t{};
    if (list < 0 || list > 3 || r < 0 || r > 15 || !refs[list][r] || layers.empty()) return -1;
    cuda_frame_c* reference = refs[list][r];
    seed_vectors[list][r] = static_cast<uint8_t*>(seed) + 4 * layers[0].stripe_block_offset;
    if (int32_t rc = create_graph_motionestimator(&me_exec[list][r], &me_graph[list][r], reference, list, r, me_config,
                                                  layer_count, weighted))
        return rc;
    job->wait[0] = ready_event;
    job->wait[1] = reference->ready_event;
    job->exec = me_exec[list][r];
    job->done = motion_done[list][r];
    return 0;
}

template <typename T>
int32_t cuda_frame_c<T>::launch_gop_motion_estimation(void* seed, gpu_launch_job_t* job, int32_t slot,
                                                      cuda_frame_c* reference, uint8_t weighted) {
    *job = gpu_launch_job_t{};
    if (slot < 0 || slot > 3 || !reference || layers.empty()) return -1;
    seed_vectors[slot][0] = static_cast<uint8_t*>(seed) + 4 * layers[0].stripe_block_offset;
    seed_read.dependency.clear();
    seed_read.count.store(1, std::memory_order_relaxed);
    if (int32_t rc = create_graph_motionestimator(&me_exec[slot][0], &me_graph[slot][0], reference, slot, 0,
                                                  me_config, layer_count, weighted, &seed_read))
        return rc;
    job->wait[0] = ready_event;
    job->wait[1] = reference->ready_event;
    job->exec = me_exec[slot][0];
    job->done = motion_done[slot][0];
    job->failed = &seed_read_without_graph;
    job->failed_arg = this;
    return 0;
}

template <typename T>
int32_t cuda_frame_c<T>::launch_inter(gpu_launch_job_t* job, void* results, bool bidirectional, bool with_intra,
                                      uint8_t weighted) {
    *job = gpu_launch_job_t{};
    if (!refs[0][0] || (bidirectional && !refs[1][0]) || layers.empty()) return -1;
    job->wait[0] = refs[0][0] == refs[2][0] ? motion_done[2][0] : motion_done[0][0];
    if (bidirectional) job->wait[1] = refs[1][0] == refs[3][0] ? motion_done[3][0] : motion_done[1][0];
    if (with_intra) job->wait[2] = layers.back().event;
    const int32_t rc = bidirectional ? create_graph_inter_bi(&inter_exec, &inter_graph, refs[0][0], refs[1][0], results, weighted)
                                     : create_graph_inter(&inter_exec, &inter_graph, refs[0][0], results, weighted);
    if (rc) {
        *job = gpu_launch_job_t{};
        return rc;
    }
    job->exec = inter_exec;
    job->failed = &complete_without_graph;
    job->failed_arg = this;
    return 0;
}

template <typename T>
int32_t cuda_frame_c<T>::finish() {
    uint8_t expected = 1;
    if (!pending.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return 0;
    gpu_wait(&done.dependency);
    context_scope_t scope(context);
    if (scope.result()) {
        fail(__LINE__, "cuda_frame_c::finish", scope.result());
        return 0;
    }
    for (layer_t& l : layers) nodes::drop_graph(l.intra_exec, l.intra_graph);
    for (int32_t k = 0; k < 4; ++k) refs[k][0] = nullptr;
    nodes::drop_graph(inter_exec, inter_graph);
    for (int32_t k = 0; k < 4; ++k) nodes::drop_graph(me_exec[k][0], me_graph[k][0]);
    if (CUresult rc = scope.pop()) fail(__LINE__, "cuda_frame_c::finish", rc);
    return 0;
}

template <typename T>
void cuda_frame_c<T>::release() {
    if (!context) return;
    context_scope_t scope(context);
    if (scope.result()) {
        fail(__LINE__, "cuda_frame_c::release", scope.result());
        return;
    }
    const driver_table_t& cu = driver();
    nodes::drop_graph(mipmap_exec, mipmap_graph);
    nodes::drop_graph(download_exec, download_graph);
    nodes::drop_graph(upload_exec, upload_graph);
    nodes::drop_graph(inter_exec, inter_graph);
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t r = 0; r < 16; ++r) {
            nodes::drop_graph(me_exec[k][r], me_graph[k][r]);
            nodes::drop(motion_done[k][r], cu.event_destroy);
        }
    nodes::drop(ready_event, cu.event_destroy);
    for (layer_t& l : layers) l.destroy_handles();
    if (CUresult rc = scope.pop()) fail(__LINE__, "cuda_frame_c::release", rc);
}

template class cuda_picture_layer_c<uint8_t>;
template class cuda_picture_layer_c<uint16_t>;
template class cuda_frame_c<uint8_t>;
template class cuda_frame_c<uint16_t>;

}  // namespace inque::cuda
