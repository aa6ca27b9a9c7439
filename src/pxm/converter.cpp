// The master and its instances, the process-wide state the first master sets up, and the entry points.
#include "pxm/converter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "pxm/async_master.h"
#include "pxm/kernels/kernel_init.h"

namespace {

cpu_features_t g_cpu{};
korvane::thread::once_flag_t g_process_once;

void process_init() {
    cpu_features_t cpu{};
    pxm_detect_cpu_features(&cpu);
    g_cpu = cpu;
    pxm_kernels_init(&pxm_kernel_table, &g_cpu);
}

}  // namespace

const cpu_features_t& pxm_process_cpu_features() { return g_cpu; }

// ---- master ----

pxm_master_t::pxm_master_t(const kr_callbacks_t& checked, const pxm_master_settings_t& s, const pxm_completion_t* c)
    : pxm_base_instance_t(checked),
      settings(s),
      completion(c ? *c : pxm_completion_t{}),
      instances(pxm_allocator_of(checked), this) {
    std::vector<pxm_t*, StlAllocatorT<pxm_t*>>& made = instances.instances;
    made.reserve(s.instance_count);
    try {
        for (uint32_t i = 0; i < s.instance_count; i++) made.push_back(create_instance(&callbacks));
    } catch (...) {
        for (pxm_t* inst : made) destroy_instance(inst);
        made.clear();
        throw;
    }
    instances.free_count = s.instance_count;
}

pxm_master_t::~pxm_master_t() {
    kr_delete(output_queue);
    kr_delete(input_queue);
    kr_delete(tasks);
    output_queue = nullptr;
    input_queue = nullptr;
    tasks = nullptr;
    for (pxm_t* inst : instances.instances) destroy_instance(inst);
}

pxm_t* pxm_master_t::create_instance(const kr_callbacks_t* cb) {
    kr_callbacks_t copy;
    pxm_check_callbacks(&copy, cb, false);
    pxm_t* inst = kr_new<pxm_t>(pxm_allocator_of(copy), copy, this);
    if (!inst) throw std::bad_alloc();
    return inst;
}

void pxm_master_t::destroy_instance(pxm_t* inst) {
    if (!inst) return;
    for (void*& table : inst->transfer_tables) {
        pxm_aligned_free(inst->free_fn, inst->context, table);
        table = nullptr;
    }
    inst->release_pipeline();
    inst->release_slice_buffers();
    if (inst->owns_pool) pxm_pool_release(*inst, inst->pool);
    inst->pool = nullptr;
    inst->owns_pool = 0;
    kr_delete(inst);
}

// ---- instance ----

pxm_t::pxm_t(const kr_callbacks_t& checked, pxm_master_t* o)
    : pxm_base_instance_t(checked), owner(o), config(pxm_allocator_of(checked)) {
    cpu = g_cpu;
    default_threads = int32_t(cpu.cpu_count < uint32_t(PXM_MAX_SLICES) ? cpu.cpu_count : uint32_t(PXM_MAX_SLICES));
    if (default_threads < 1) default_threads = 1;
    allocated_slices = 0;
    // Nothing matches the first call, so it always initialises.
    std::memset(static_cast<pxm_config_s*>(&config), 0xff, sizeof(pxm_config_s));
    config.overlay_list.clear();
    std::memset(&src, 0xff, sizeof(src));
    std::memset(&dst, 0xff, sizeof(dst));
}

// ---- entry points ----

pxm_master_t* pxm_create(const kr_callbacks_t* callbacks) {
    pxm_master_settings_t s{};
    s.instance_count = 1;
    return pxm_create_master(callbacks, nullptr, &s);
}

pxm_master_t* pxm_create_master(const kr_callbacks_t* callbacks, const pxm_completion_t* completion,
                                const pxm_master_settings_t* settings) {
    kr_callbacks_t copy;
    pxm_check_callbacks(&copy, callbacks, false);
    const CExtAllocator alloc = pxm_allocator_of(copy);

    pxm_master_settings_t s = settings ? *settings : pxm_master_settings_t{};
    if (s.async) {
        if (s.task_count == 0) return nullptr;
        if (s.instance_count == 0) s.instance_count = s.task_count;
    } else {
        s.instance_count = 1;
    }

    korvane::thread::run_once(g_process_once, process_init);

    pxm_master_t* master = kr_new<pxm_master_t>(alloc, copy, s, completion);
    if (!master) return nullptr;
    if (!s.async) return master;

    if (s.task_count < s.instance_count) {
        kr_delete(master);
        return nullptr;
    }
    using namespace pxm_internal;
    master->tasks = kr_new<AsyncTaskPool>(alloc, alloc, uint32_t(s.task_count));
    if (master->tasks) master->input_queue = kr_new<InputQueue>(alloc, alloc, master, uint32_t(s.task_count));
    if (master->input_queue)
        master->output_queue = kr_new<OutputQueue>(alloc, alloc, master, uint32_t(s.task_count));
    if (!master->output_queue) {
        kr_delete(master);
        return nullptr;
    }
    return master;
}

void pxm_destroy(pxm_master_t* handle) {
    if (!handle) return;
    if (handle->tasks) handle->tasks->wait_all();
    IThreadPool* pool = handle->thread_pool;
    const bool owned = handle->owns_pool != 0;
    const CExtAllocator alloc(*handle);
    kr_delete(handle);
    if (owned) pxm_pool_release(alloc, pool);
}

namespace {

int32_t convert_on(pxm_t* inst, pxm_frame_t* destination, pxm_frame_t* source, pxm_config_s* config) {
    const int32_t r = inst->convert_frame(destination, source, config, false);
    if (r != PXM_OK) {
        inst->release_pipeline();
        inst->last_error = r;
    }
    return r;
}

}  // namespace

bool pxm_last_route_gap(const pxm_base_instance_t* handle, pxm_route_gap_t* gap) {
    const pxm_t* inst = dynamic_cast<const pxm_t*>(handle);
    if (const auto* master = dynamic_cast<const pxm_master_t*>(handle))
        inst = master->instances.instances.empty() ? nullptr : master->instances.instances[0];
    if (!inst || !gap || !pxm_gap_found(inst->gap)) return false;
    *gap = inst->gap;
    return true;
}

int32_t pxm_convert(pxm_base_instance_t* handle, pxm_frame_t* destination, pxm_frame_t* source,
                    pxm_config_s* config) {
    if (!handle) return PXM_ERR_INVALID;
    if (pxm_t* inst = dynamic_cast<pxm_t*>(handle)) {
        if (!destination || !source || !config) return PXM_ERR_INVALID;
        return convert_on(inst, destination, source, config);
    }
    pxm_master_t* master = dynamic_cast<pxm_master_t*>(handle);
    if (!master) return PXM_ERR_INVALID;
    if (master->settings.async) return PXM_ERR_UNSUPPORTED;

    pxm_t* inst = master->instances.instances.empty() ? nullptr : master->instances.instances[0];
    int32_t r = PXM_ERR_INVALID;
    if (inst && destination && source && config) r = convert_on(inst, destination, source, config);
    if (master->completion.fn) master->completion.fn(master->callbacks.context, destination, source, 0, r);
    return r;
}
