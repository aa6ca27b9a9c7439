// The converter as the rest of the library sees it: the records of a conversion, the FOURCC catalogue, colour
// descriptions and their checks, the handle and its entry points, and why a conversion could not be built.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "pxm/colorimetry.h"
#include "pxm/host_callbacks.h"
#include "pxm/pixel_formats.h"
#include "pxm/pxm_records.h"
#include "pxm/route_gap.h"
#include "runtime/allocator.h"

struct pxm_t;
struct pxm_master_t;

namespace pxm_internal {
class AsyncTaskPool;
class InputQueue;
class OutputQueue;
}  // namespace pxm_internal

struct pxm_base_instance_t : CExtAllocator {
    // callbacks must already be checked: every print slot set, allocation functions paired.
    explicit pxm_base_instance_t(const kr_callbacks_t& checked)
        : CExtAllocator(pxm_allocator_of(checked)), callbacks(checked) {}
    ~pxm_base_instance_t() override = default;

    kr_callbacks_t callbacks;
};

// The master's instances; the vector doubles as the stack of free ones, the first free_count entries.
class InstancePool : public CExtAllocator {
public:
    InstancePool(const CExtAllocator& a, pxm_master_t* owner) : CExtAllocator(a), owner(owner), instances(a) {}
    InstancePool(const InstancePool&) = delete;
    InstancePool& operator=(const InstancePool&) = delete;

    pxm_t* take() {  // null when none is free
        std::lock_guard<std::mutex> lock(mutex);
        if (free_count == 0) return nullptr;
        return instances[--free_count];
    }
    void give(pxm_t* inst) {  // back onto the free stack
        std::lock_guard<std::mutex> lock(mutex);
        if (free_count < instances.size()) instances[free_count++] = inst;
    }

    pxm_master_t* owner;
    std::vector<pxm_t*, StlAllocatorT<pxm_t*>> instances;
    std::mutex mutex;
    uint32_t free_count = 0;
};

// A handle: the master with its instances, and the task queues of an asynchronous one.
struct pxm_master_t : pxm_base_instance_t {
    // Builds the instances in order; when one fails the ones made so far are destroyed and bad_alloc leaves.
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

pxm_master_t* pxm_create(const kr_callbacks_t* callbacks);
pxm_master_t* pxm_create_master(const kr_callbacks_t* callbacks, const pxm_completion_t* completion,
                                const pxm_master_settings_t* settings);
void pxm_destroy(pxm_master_t* handle);
int32_t pxm_convert(pxm_base_instance_t* handle, pxm_frame_t* destination, pxm_frame_t* source,
                    pxm_config_s* config);

// Why the last initialisation of the handle's (first) instance could not build its pipeline; false when it could,
// or when it failed for another reason.
bool pxm_last_route_gap(const pxm_base_instance_t* handle, pxm_route_gap_t* gap);
