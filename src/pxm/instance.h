// A converter instance: everything one conversion keeps between calls (the configuration in force, the frames of
// the last initialisation, the nodes, the plan and the slices that run it).
#pragma once

#include <cstdint>
#include <vector>

#include "pxm/format_nodes.h"
#include "pxm/pxm.h"
#include "pxm/pxm_runtime.h"
#include "pxm/route_gap.h"
#include "pxm/route_plan.h"
#include "runtime/allocator.h"

struct pxm_slice_t;
struct pxm_hdr_lut_t;
void pxm_hdr_luts_destroy(pxm_hdr_lut_t* lut);

namespace pxm_internal {
struct AsyncTask;
}  // namespace pxm_internal

constexpr int32_t PXM_MAX_SLICES = 128;

struct InternalPxmConfig : CExtAllocator, pxm_config_s {
    explicit InternalPxmConfig(const CExtAllocator& a) : CExtAllocator(a), pxm_config_s{}, overlay_list(a) {}
    std::vector<pxm_overlay_config_s, StlAllocatorT<pxm_overlay_config_s>> overlay_list;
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
