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

void* crt_realloc(void*, void* block, uint64_t size) { return std::realloc(block, size ? size_t(size) : 1); }

CExtAllocator allocator_of(const kr_callbacks_t& checked) {
    return CExtAllocator(checked.malloc, checked.free, -1, checked.context);
}

}  // namespace

void pxm_silent_print(void*, const char*, ...) {}
void pxm_silent_arg_print(void*, int64_t, const char*, ...) {}

const cpu_features_t& pxm_process_cpu_features() { return g_cpu; }

kr_callbacks_t* pxm_check_callbacks(kr_callbacks_t* out, const kr_callbacks_t* in, bool need_realloc) {
    if (in)
        std::memcpy(out, in, sizeof(*out));
    else
        std::memset(out, 0, sizeof(*out));
    if (!out->error_printf) out->error_printf = pxm_silent_print;
    if (!out->warning_printf) out->warning_printf = pxm_silent_print;
    if (!out->info_printf) out->info_printf = pxm_silent_print;
    if (!out->extra_printf) out->extra_printf = pxm_silent_print;
    if (!out->arg_printf) out->arg_printf = pxm_silent_arg_print;

    if (!need_realloc) {
        if (out->malloc && out->free) return out;
        if (out->malloc || out->free)
            out->error_printf(out->context,
                              "Both the malloc and free fields of the kr_callbacks_t structure must have a value of "
                              "either NULL or non-NULL");
        out->malloc = default_malloc;
        out->free = default_free;
        return out;
    }
    const int given = (out->malloc != nullptr) + (out->free != nullptr) + (out->realloc != nullptr);
    if (given != 0 && given != 3)
        out->error_printf(out->context,
                          "All the malloc and free and realloc fields of the kr_callbacks_t structure must have a "
                          "value of either NULL or non-NULL");
    out->malloc = default_malloc;
    out->free = default_free;
    out->realloc = crt_realloc;
    return out;
}

// The header before the block keeps the raw pointer, the size and the alignment.
void* pxm_aligned_alloc(kr_malloc_fn malloc_fn, void* context, uint32_t size, uint32_t alignment) {
    const uint64_t a = alignment ? alignment : 1;
    const uint64_t padded = uint64_t(size) + a;
    if (padded > UINT32_MAX) return nullptr;  // the request must stay a 32-bit size
    uint8_t* raw = static_cast<uint8_t*>(malloc_fn(context, padded + 16, -1));
    if (!raw) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + 16;
    uint8_t* block = reinterpret_cast<uint8_t*>((start + a - 1) / a * a);
    const uint64_t raw_word = reinterpret_cast<uintptr_t>(raw);
    const uint32_t size_word = size, align_word = uint32_t(a);
    std::memcpy(block - 16, &raw_word, 8);
    std::memcpy(block - 8, &size_word, 4);
    std::memcpy(block - 4, &align_word, 4);
    return block;
}

void pxm_aligned_free(kr_free_fn free_fn, void* context, void* block) {
    if (!block) return;
    uint64_t raw_word;
    std::memcpy(&raw_word, static_cast<uint8_t*>(block) - 16, 8);
    free_fn(context, reinterpret_cast<void*>(uintptr_t(raw_word)));
}

void fill_u16(uint16_t* dst, uint16_t value, int32_t count) {
    for (int32_t i = 0; i < count; i++) dst[i] = value;
}

pxm_base_instance_t::pxm_base_instance_t(const kr_callbacks_t& checked)
    : CExtAllocator(allocator_of(checked)), callbacks(checked) {}

// ---- instance pool ----

InstancePool::InstancePool(const CExtAllocator& a, pxm_master_t* o, const kr_callbacks_t* cb, uint32_t count)
    : CExtAllocator(a), owner(o), instances(a) {
    instances.reserve(count);
    try {
        for (uint32_t i = 0; i < count; i++) instances.push_back(owner->create_instance(cb));
    } catch (...) {
        for (pxm_t* inst : instances) owner->destroy_instance(inst);
        instances.clear();
        throw;
    }
    free_count = count;
}

InstancePool::~InstancePool() {
    for (pxm_t* inst : instances) owner->destroy_instance(inst);
}

pxm_t* InstancePool::take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (free_count == 0) return nullptr;
    return instances[--free_count];
}

void InstancePool::give(pxm_t* inst) {
    std::lock_guard<std::mutex> lock(mutex);
    if (free_count < instances.size()) instances[free_count++] = inst;
}

// ---- master ----

pxm_master_t::pxm_master_t(const kr_callbacks_t& checked, const pxm_master_settings_t& s, const pxm_completion_t* c)
    : pxm_base_instance_t(checked),
      settings(s),
      completion(c ? *c : pxm_completion_t{}),
      instances(allocator_of(checked), this, &callbacks, s.instance_count) {}

pxm_master_t::~pxm_master_t() {
    kr_delete(output_queue);
    kr_delete(input_queue);
    kr_delete(tasks);
    output_queue = nullptr;
    input_queue = nullptr;
    tasks = nullptr;
}

pxm_t* pxm_master_t::create_instance(const kr_callbacks_t* cb) {
    kr_callbacks_t copy;
    pxm_check_callbacks(&copy, cb, false);
    pxm_t* inst = kr_new<pxm_t>(allocator_of(copy), copy, this);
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
    : pxm_base_instance_t(checked), owner(o), config(allocator_of(checked)) {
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
    const CExtAllocator alloc = allocator_of(copy);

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
