// A recording stand-in for the GPU driver: every call is logged, any call can be made to fail, arrays live in host
// memory, each stream runs its work on a thread of its own (host nodes run there, as on a driver thread) and
// kernel nodes run the kernels' host path. While one exists, it is the driver the library calls.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib_inque/cuda/host_kernels.h"
#include "lib_inque/cuda_driver.h"

namespace fake_cuda {

using namespace inque::gpu;

struct call_t {
    std::string name;
    std::string detail;
    CUresult result;
};

struct fake_array_t {
    int32_t width = 0, height = 0, format = 0, channels = 0, element_bytes = 0;
    std::vector<uint8_t> bytes;
    int64_t row_bytes() const { return int64_t(width) * element_bytes; }
};

struct fake_node_t {
    enum kind_t { kernel, copy, host } kind;
    std::string kernel_name;
    dims3_t grid{}, threads{};
    std::vector<uint8_t> params;  // the parameter block, each parameter at its offset
    CUDA_MEMCPY3D memcpy{};
    CUhostFn fn = nullptr;
    void* arg = nullptr;
    std::vector<int32_t> dependencies;  // indices of earlier nodes
};

struct fake_graph_t {
    std::vector<fake_node_t> nodes;
};

class fake_driver_c final : public inque::gpu_kernels::host_resolver_i {
public:
    fake_driver_c();
    ~fake_driver_c();
    fake_driver_c(const fake_driver_c&) = delete;
    fake_driver_c& operator=(const fake_driver_c&) = delete;

    // ---- set-up ---------------------------------------------------------------------------------------------
    CUcontext make_context();
    int32_t major = 7, minor = 5;
    // The counted call of this index (from 0, error texts not counted) answers fail_code and does nothing.
    int64_t fail_at = -1;
    CUresult fail_code = CUDA_ERROR_OUT_OF_MEMORY;
    // Off: a destroy at that index passes the failure on to the next other call (the library does not check
    // destroys, and a thread's timing decides which call falls on an index).
    bool fail_destroys = true;
    // Module loads accept only fatbinaries of known size that hold the kernel looked up; otherwise any image.
    bool strict_images = false;
    // Every stream wait first sleeps this long, so that launches trail what the queue does meanwhile.
    int32_t wait_delay_ms = 0;
    void known_image(const void* data, uint64_t bytes) { images_[data] = bytes; }

    // ---- inspection -----------------------------------------------------------------------------------------
    std::vector<call_t> calls() const;
    std::vector<std::string> call_names() const;
    int64_t counted_calls() const;
    void clear_log();
    // Driver objects made and not destroyed (device memory and contexts apart).
    size_t live_objects() const;
    int64_t pushes() const { return pushes_; }
    int64_t pops() const { return pops_; }
    int64_t bad_handles() const { return bad_handles_; }
    std::vector<std::string> run_errors() const;
    const fake_graph_t* graph(CUgraph g) const;
    fake_array_t* array(CUarray a) const;
    const fake_array_t* array_of_texture(CUtexObject t) const;
    // Waits until every stream has run all it was given.
    void drain();
    std::thread::id stream_thread(CUstream s) const;
    // Every graph launched, in launch order.
    std::vector<CUgraphExec> launches() const {
        std::lock_guard<std::mutex> g(mutex);
        return launches_;
    }

    // host_resolver_i
    const inque::gpu_kernels::host_image_t* texture(uint64_t t) const override;
    const inque::gpu_kernels::host_image_t* surface(uint64_t s) const override;
    const void* device(uint64_t p) const override { return reinterpret_cast<const void*>(p); }

    // ---- the entries, reached through the table -------------------------------------------------------------
    struct texture_t;
    struct stream_t;
    struct event_t;
    struct exec_t;
    struct module_t;
    struct function_t;

    bool enter(const char* name, const std::string& detail, CUresult* result, bool destroy = false);
    void leave(CUresult result);
    static fake_driver_c* current;

    mutable std::mutex mutex;
    std::vector<call_t> log_;
    int64_t counted_ = 0;
    int64_t fired_for_ = -1;  // the fail_at that has had its failure
    int64_t pushes_ = 0, pops_ = 0, bad_handles_ = 0;
    std::map<const void*, uint64_t> images_;
    std::set<const void*> live_;
    std::vector<std::unique_ptr<int>> contexts_;
    std::vector<std::string> run_errors_;
    std::vector<void*> device_memory_;
    std::vector<stream_t*> streams_;
    std::vector<CUgraphExec> launches_;
    const driver_table_t* previous_ = nullptr;

    void run_graph(const fake_graph_t& g);
    void run_copy(const CUDA_MEMCPY3D& c);
};

// Contents of a launch parameter block.
template <typename P>
P params_of(const fake_node_t& n) {
    P p{};
    std::memcpy(static_cast<void*>(&p), n.params.data(), std::min(sizeof(P), n.params.size()));
    return p;
}

}  // namespace fake_cuda
