#include "lib_inque/cuda/cuda_analysis.h"

#include <cstdio>
#include <new>
#include <span>

#include "lib_inque/cuda/gpu_images.h"

namespace inque::cuda {

namespace thr = korvane::thread;

namespace {

constexpr const char* source_file = "lib_inque/cuda/cuda_analysis";

enum module_t { intra_module, mipmap_module, motion_module, complexity_module };

struct lookup_t {
    CUfunction gpu_kernels_t::*handle;
    module_t module;
    const char* name;
};

// Lookups both builds begin with, in order.
constexpr lookup_t lookups_common[] = {
    {&gpu_kernels_t::hex_search, motion_module, "hex_search_global"},
    {&gpu_kernels_t::predictive_search, motion_module, "pmvfast_search_global"},
    {&gpu_kernels_t::propagate_coarse, motion_module, "propagate_ld_mvs_global"},
    {&gpu_kernels_t::propagate, motion_module, "propagate_mvs_global"},
    {&gpu_kernels_t::average, motion_module, "average_mvs_global"},
    {&gpu_kernels_t::reduce, motion_module, "reduce_multisearch_mvs_global"},
    {&gpu_kernels_t::inter_complexity, motion_module, "inter_complexity_kernel"},
    {&gpu_kernels_t::mipmap, mipmap_module, "generate_mipmap"},
};

// The rest of the 8-bit build's order.
constexpr lookup_t lookups8[] = {
    {&gpu_kernels_t::uni_pred, motion_module, "inter_pred_global"},
    {&gpu_kernels_t::bi_pred, motion_module, "inter_bipred_global"},
    {&gpu_kernels_t::intra_pred, intra_module, "intra_pred_kernel_ssd"},
    {&gpu_kernels_t::expand_horizontal, mipmap_module, "kernel_expand_horiz"},
    {&gpu_kernels_t::expand_vertical, mipmap_module, "kernel_expand_vertical"},
    {&gpu_kernels_t::intra_complexity, intra_module, "intra_complexity_kernel"},
};

// The rest of the 16-bit build's order; its wide inter complexity (the entry without a name) depends on the
// device and is looked up apart.
constexpr lookup_t lookups16[] = {
    {&gpu_kernels_t::convert, mipmap_module, "convert"},
    {&gpu_kernels_t::mipmap_wide, mipmap_module, "generate_mipmap_wide"},
    {&gpu_kernels_t::expand_horizontal_wide, mipmap_module, "kernel_expand_horiz_wide"},
    {&gpu_kernels_t::expand_vertical_wide, mipmap_module, "kernel_expand_vertical_wide"},
    {&gpu_kernels_t::uni_pred, motion_module, "inter_pred_wide_global"},
    {&gpu_kernels_t::bi_pred, motion_module, "inter_bipred_wide_global"},
    {&gpu_kernels_t::intra_cost, intra_module, "intra_kernel_ssd"},
    {&gpu_kernels_t::intra_pred, intra_module, "intra_pred_kernel_wide"},
    {nullptr, complexity_module, nullptr},
    {&gpu_kernels_t::expand_horizontal, mipmap_module, "kernel_expand_horiz"},
    {&gpu_kernels_t::expand_vertical, mipmap_module, "kernel_expand_vertical"},
    {&gpu_kernels_t::intra_complexity, intra_module, "intra_complexity_kernel"},
};

}  // namespace

void report_failure(const kr_callbacks_t* log, const char* file, int32_t line, const char* prefix,
                    const char* operation, CUresult code) {
    if (!log || !log->error_printf) return;
    char name[160];
    std::snprintf(name, sizeof(name), "%s::%s", prefix, operation);
    log->error_printf(log->context, "%s (%d) : %s call failed with error code : %s. With text : %s\n", file, line,
                      name, error_name(code), error_text(code));
}

void hadamard_matrix_f16(uint16_t out[64]) {
    // Natural order: entry (r, c) is -1 when r and c share an odd number of set bits.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[8 * r + c] = (__builtin_popcount(r & c) & 1) ? 0xBC00 : 0x3C00;
}

template <typename T>
int32_t cuda_analysis_c<T>::fail(int32_t line, const char* operation, CUresult code) {
    report_failure(log, source_file, line, build_prefix<T>(), operation, code);
    return -1;
}

template <typename T>
int32_t cuda_analysis_c<T>::create(int32_t gpu_index, const inque_settings_t& s, const kr_callbacks_t* lg) {
    static constexpr const char* op = "cuda_analysis_c::create";
    log = lg;
    settings = &s;
    if (gpu_index < 0 || gpu_index >= 8) return 6;
    gpu = &s.gpu_devices[gpu_index];
    context = static_cast<CUcontext>(gpu->context);
    if (!context) return 6;
    const driver_table_t& cu = driver();
    context_scope_t scope(context);
    if (scope.result()) return fail(__LINE__, op, scope.result());

    CUdevice device = 0;
    int32_t major = 0, minor = 0;
    if (CUresult rc = cu.device_get(&device, gpu->ordinal)) return fail(__LINE__, op, rc);
    if (CUresult rc = cu.device_get_attribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device))
        return fail(__LINE__, op, rc);
    if (CUresult rc = cu.device_get_attribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device))
        return fail(__LINE__, op, rc);
    compute_capability = uint32_t(major * 10 + minor);

    if (CUresult rc = cu.module_load_data(&mipmap_module_, gpu_code_image(gpu_image_mipmap).data))
        return fail(__LINE__, op, rc);
    if (CUresult rc = cu.module_load_data(&motion_module_, gpu_code_image(gpu_image_motion).data))
        return fail(__LINE__, op, rc);
    if (CUresult rc = cu.module_load_data(&complexity_module_, gpu_code_image(gpu_image_complexity).data))
        return fail(__LINE__, op, rc);
    if (CUresult rc = cu.module_load_data(&intra_module_, s.gpu_module_image)) return fail(__LINE__, op, rc);

    const CUmodule modules[4] = {intra_module_, mipmap_module_, motion_module_, complexity_module_};
    // Capability 7.0 takes the older wide complexity kernel, here and in the graphs alike.
    const bool matrix_complexity = compute_capability > 70;
    auto look_up = [&](const lookup_t& l) -> CUresult {
        if (l.handle) return cu.module_get_function(&(kernels.*l.handle), modules[l.module], l.name);
        return matrix_complexity
                   ? cu.module_get_function(&kernels.wide_complexity, complexity_module_, "complexityKernel")
                   : cu.module_get_function(&kernels.wide_complexity, motion_module_, "inter_complexity_kernel_wide");
    };
    for (const lookup_t& l : lookups_common)
        if (CUresult rc = look_up(l)) return fail(__LINE__, op, rc);
    for (const lookup_t& l : sizeof(T) == 1 ? std::span<const lookup_t>(lookups8) : std::span<const lookup_t>(lookups16))
        if (CUresult rc = look_up(l)) return fail(__LINE__, op, rc);

    if (matrix_complexity) {
        uint16_t m[64];
        hadamard_matrix_f16(m);
        if (CUresult rc = cu.mem_alloc(&hadamard, sizeof(m))) return fail(__LINE__, op, rc);
        if (CUresult rc = cu.memcpy_htod(hadamard, m, sizeof(m))) return fail(__LINE__, op, rc);
    }
    if (CUresult rc = cu.stream_create(&stream, CU_STREAM_NON_BLOCKING)) return fail(__LINE__, op, rc);
    const int32_t last = s.row_count > 0 ? s.row_count - 1 : 0;
    const plane_geometry_t& g = s.rows[last].luma;
    if (CUresult rc = scratch_image.create(g.padded_width + 2 * g.margin, g.padded_height + 2 * g.margin,
                                           sizeof(T) == 1 ? image_packed8 : image_wide16))
        return fail(__LINE__, op, rc);

    if (thr::event_create(&launcher_event_, true, false) != 0) throw std::bad_alloc();
    if (thr::thread_create(&launcher_thread_, &launcher_entry, this, nullptr) != 0) throw std::bad_alloc();
    thr::thread_set_name(&launcher_thread_, "cuda sch");
    if (CUresult rc = scope.pop()) return fail(__LINE__, op, rc);
    return 0;
}

template <typename T>
uint32_t cuda_analysis_c<T>::launcher_entry(void* self) {
    return uint32_t(static_cast<cuda_analysis_c*>(self)->launcher_main());
}

template <typename T>
int32_t cuda_analysis_c<T>::launcher_main() {
    for (;;) {
        thr::event_wait(launcher_event_, thr::INFINITE_WAIT);
        std::unique_lock<std::mutex> lock(job_mutex_);
        if (jobs_.empty()) {
            // Reset only here, under the lock: an enqueue signals after it unlocks, so no job goes unseen.
            thr::event_reset(launcher_event_);
            continue;
        }
        const gpu_launch_job_t job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        if (!job.exec) return 0;
        launch_graph(job);
    }
}

template <typename T>
int32_t cuda_analysis_c<T>::enqueue(const gpu_launch_job_t& job) {
    {
        std::lock_guard<std::mutex> lock(job_mutex_);
        jobs_.push_back(job);
    }
    if (launcher_event_) thr::event_set(launcher_event_);
    return 0;
}

template <typename T>
int32_t cuda_analysis_c<T>::launch_graph(const gpu_launch_job_t& job) {
    static constexpr const char* op = "cuda_analysis_c::launch_graph";
    const driver_table_t& cu = driver();
    context_scope_t scope(context);
    if (scope.result()) {
        // The graph never runs, so neither does its host callback: the stand-in completes the job's picture.
        fail(__LINE__, op, scope.result());
        if (job.failed) job.failed(job.failed_arg);
        return -1;
    }
    for (CUevent e : job.wait)
        if (e)
            if (CUresult rc = cu.stream_wait_event(stream, e, 0)) fail(__LINE__, op, rc);
    if (CUresult rc = cu.graph_launch(job.exec, stream)) {
        fail(__LINE__, op, rc);
        if (job.failed) job.failed(job.failed_arg);
        return -1;
    }
    if (job.done)
        if (CUresult rc = cu.event_record(job.done, stream)) return fail(__LINE__, op, rc);
    if (CUresult rc = scope.pop()) return fail(__LINE__, op, rc);
    return 0;
}

template <typename T>
void cuda_analysis_c<T>::release() {
    if (launcher_thread_) {
        {
            std::lock_guard<std::mutex> lock(job_mutex_);
            jobs_.push_back(gpu_launch_job_t{});
        }
        thr::event_set(launcher_event_);
        thr::thread_join(&launcher_thread_, -1);
        thr::thread_close(&launcher_thread_);
        launcher_thread_ = nullptr;
    }
    thr::event_close(&launcher_event_);
    if (!context || (!stream && !scratch_image.array)) return;
    context_scope_t scope(context);
    if (scope.result()) {
        fail(__LINE__, "cuda_analysis_c::release", scope.result());
        return;
    }
    if (stream) driver().stream_destroy(stream);
    stream = nullptr;
    scratch_image.destroy();
    if (CUresult rc = scope.pop()) fail(__LINE__, "cuda_analysis_c::release", rc);
}

template <typename T>
cuda_analysis_c<T>::~cuda_analysis_c() {
    static constexpr const char* op = "cuda_analysis_c::~cuda_analysis_c";
    // A queue that stopped half-way through its set-up may not have released the GPU.
    release();
    if (!intra_module_ && !mipmap_module_ && !motion_module_ && !complexity_module_) return;
    const driver_table_t& cu = driver();
    context_scope_t scope(context);
    if (scope.result()) {
        fail(__LINE__, op, scope.result());
        return;
    }
    for (CUmodule* m : {&intra_module_, &mipmap_module_, &motion_module_, &complexity_module_}) {
        if (!*m) continue;
        if (CUresult rc = cu.module_unload(*m)) fail(__LINE__, op, rc);
        *m = nullptr;
    }
    if (CUresult rc = scope.pop()) fail(__LINE__, op, rc);
}

template class cuda_analysis_c<uint8_t>;
template class cuda_analysis_c<uint16_t>;

}  // namespace inque::cuda
