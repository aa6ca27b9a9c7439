// Converter handles: the master with its pool of instances, the instances that carry one conversion's state
// between calls, and the plain entry points the input queue calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "pxm/format_nodes.h"
#include "pxm/pixel_formats.h"
#include "pxm/pxm_records.h"
#include "pxm/pxm_runtime.h"
#include "pxm/route_planner.h"
#include "runtime/allocator.h"

struct pxm_t;
struct pxm_master_t;
struct pxm_slice_t;
struct pxm_hdr_lut_t;
void pxm_hdr_luts_destroy(pxm_hdr_lut_t* lut);

namespace pxm_internal {
class AsyncTaskPool;
class InputQueue;
class OutputQueue;
struct AsyncTask;
}  // namespace pxm_internal

constexpr int32_t PXM_MAX_SLICES = 128;

// Printf slot that drops its message; fills every empty print slot of a checked callbacks copy.
void pxm_silent_print(void* context, const char* format, ...);
void pxm_silent_arg_print(void* context, int64_t value, const char* format, ...);

kr_callbacks_t* pxm_check_callbacks(kr_callbacks_t* out, const kr_callbacks_t* in, bool need_realloc);

void* pxm_aligned_alloc(kr_malloc_fn malloc_fn, void* context, uint32_t size, uint32_t alignment);
void pxm_aligned_free(kr_free_fn free_fn, void* context, void* block);
// A zeroed R of 32-byte alignment for a stage's record or block. The slot takes the pointer even when it is null,
// so that a stage left half-built releases what it has.
template <class R>
R* pxm_take_zeroed(kr_malloc_fn allocate, void* context, void** slot) {
    void* p = pxm_aligned_alloc(allocate, context, uint32_t(sizeof(R)), 32);
    *slot = p;
    if (p) std::memset(p, 0, sizeof(R));
    return static_cast<R*>(p);
}

void fill_u16(uint16_t* dst, uint16_t value, int32_t count);

struct pxm_base_instance_t : CExtAllocator {
    // callbacks must already be checked: every print slot set, allocation functions paired.
    explicit pxm_base_instance_t(const kr_callbacks_t& checked);
    ~pxm_base_instance_t() override = default;

    kr_callbacks_t callbacks;
};

struct InternalPxmConfig : CExtAllocator, pxm_config_s {
    explicit InternalPxmConfig(const CExtAllocator& a) : CExtAllocator(a), pxm_config_s{}, overlay_list(a) {}
    std::vector<pxm_overlay_config_s, StlAllocatorT<pxm_overlay_config_s>> overlay_list;
};

class InstancePool : public CExtAllocator {
public:
    // Builds count instances in order; when one fails the ones made so far are destroyed and bad_alloc leaves.
    InstancePool(const CExtAllocator& a, pxm_master_t* owner, const kr_callbacks_t* callbacks, uint32_t count);
    ~InstancePool() override;
    InstancePool(const InstancePool&) = delete;
    InstancePool& operator=(const InstancePool&) = delete;

    pxm_t* take();           // null when none is free
    void give(pxm_t* inst);  // back onto the free stack

    pxm_master_t* owner;
    std::vector<pxm_t*, StlAllocatorT<pxm_t*>> instances;
    std::mutex mutex;
    uint32_t free_count = 0;
};

struct pxm_master_t : pxm_base_instance_t {
    pxm_master_t(const kr_callbacks_t& checked, const pxm_master_settings_t& s, const pxm_completion_t* c);
    ~pxm_master_t() override;

    pxm_t* create_instance(const kr_callbacks_t* cb);
    void destroy_instance(pxm_t* inst);

    pxm_master_settings_t settings;
    pxm_completion_t completion;
    InstancePool instances;
    IThreadPool* thread_pool = nullptr;
    uint8_t owns_pool = 0;
    uint8_t stopping = 0;
    pxm_internal::AsyncTaskPool* tasks = nullptr;
    pxm_internal::InputQueue* input_queue = nullptr;
    pxm_internal::OutputQueue* output_queue = nullptr;
};

struct pxm_t : pxm_base_instance_t {
    explicit pxm_t(const kr_callbacks_t& checked, pxm_master_t* owner);
    ~pxm_t() override { pxm_hdr_luts_destroy(hdr_lut); }

    // One conversion; callers guarantee non-null pointers.
    int32_t convert_frame(const pxm_frame_t* destination, const pxm_frame_t* source, const pxm_config_s* config,
                          bool asynchronous);
    // Releases every slice's stages and buffers; the slice blocks themselves stay allocated.
    void release_pipeline();
    // Brings the call's copies into the form the reuse test and the planner expect; fills both nodes.
    int32_t normalise(pxm_frame_t* destination, pxm_frame_t* source, pxm_config_s* config);
    // True (with its notice printed) when the call differs from the last initialisation.
    bool config_changed(const pxm_frame_t& destination, const pxm_frame_t& source, const pxm_config_s& config);
    static bool frame_changed(const kr_callbacks_t& callbacks, const pxm_frame_t& frame, const pxm_frame_t& stored,
                              const char* side);
    // After a failed initialisation nothing of it may be reused.
    void forget_initialisation();
    // Slice contexts, events and jobs for the slice count; they only grow.
    int32_t prepare_slices(int32_t slices, bool asynchronous);
    void slices_ptr_reset();
    // Frees the slice contexts, events and jobs.
    void release_slice_buffers();

    pxm_master_t* owner;
    pxm_internal::AsyncTask* task = nullptr;
    pxm_hdr_lut_t* hdr_lut = nullptr;  // HDR transfer tables, kept across pipelines

    cpu_features_t cpu{};
    IThreadPool* pool = nullptr;
    uint8_t owns_pool = 0;
    int32_t default_threads = 1;
    int32_t allocated_slices = 0;
    int32_t event_count = 0;
    int32_t job_count = 0;
    int32_t slice_count = 0;

    pxm_slice_t* slices = nullptr;  // 32-byte aligned block of allocated_slices contexts
    korvane::event_t* events = nullptr;        // one auto-reset event per slice after the first
    ThreadTaskItem* jobs = nullptr;    // one pool job per slice after the first
    int32_t stage_count = 0;
    int32_t last_error = 0;

    uint8_t* slice_src_planes[PXM_MAX_SLICES][4] = {};
    uint8_t* slice_dst_planes[PXM_MAX_SLICES][4] = {};

    InternalPxmConfig config;

    pxm_frame_t src{};         // working source
    pxm_frame_t src_caller{};  // source as passed at the last initialisation
    pxm_frame_t dst{};         // working destination
    pxm_frame_t dst_caller{};  // destination as passed at the last initialisation

    pxm_format_node_t src_node{};
    pxm_format_node_t dst_node{};
    void* resample_weight_fn = nullptr;
    uint32_t resample_filter = 0;
    pxm_format_node_t dst_node_visible{};  // the destination node narrowed by black stripes
    pxm_plan_t plan{};
    pxm_route_gap_t gap{};  // of the last initialisation that answered 3

    void* transfer_tables[6] = {};
    uint32_t transfer_built[4] = {};
    uint64_t call_count = 0;
};

pxm_master_t* pxm_create(const kr_callbacks_t* callbacks);
pxm_master_t* pxm_create_master(const kr_callbacks_t* callbacks, const pxm_completion_t* completion,
                                const pxm_master_settings_t* settings);
void pxm_destroy(pxm_master_t* handle);
int32_t pxm_convert(pxm_base_instance_t* handle, pxm_frame_t* destination, pxm_frame_t* source,
                    pxm_config_s* config);

// Why the last initialisation of the handle's (first) instance could not build its pipeline; false when it could,
// or when it failed for another reason.
bool pxm_last_route_gap(const pxm_base_instance_t* handle, pxm_route_gap_t* gap);

// The process-wide feature record, valid once the first master exists.
const cpu_features_t& pxm_process_cpu_features();

// Paints black stripes into the destination buffers of a reused pipeline and narrows the working destination.
void pxm_reapply_black_stripes(pxm_t* instance, const pxm_config_s& config, const pxm_frame_t& caller_destination);
