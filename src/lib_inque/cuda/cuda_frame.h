// A picture slot's state on one GPU: its layers (coarsest first) with their sample, vector and per-block result
// images, the events that order its work, its links to the reference pictures' frames on the same GPU, the graphs
// built for it, and the job builders that turn its work into launch jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "lib_inque/cuda/cuda_analysis.h"
#include "runtime/fiber.h"

namespace inque::cuda {

struct gpu_layer_geometry_t {
    uint32_t width;           // the layer row's picture width
    uint32_t height;          // the stripe's height at this layer
    uint32_t aligned_width;   // width rounded up to 16
    uint32_t aligned_height;  // height rounded up to 16
    uint32_t margin;
    uint32_t stride;  // the layer row's stride in samples
    uint32_t zero[2];
};
static_assert(sizeof(gpu_layer_geometry_t) == 32);

// One pass of the layered motion estimation.
struct gpu_me_pass_t {
    uint32_t type;    // 0 load, 2 reduce, 3 propagate, 4 average, 5 from the coarser layer, 6 hexagon, 7 predictive
    uint32_t input;   // 0 none, 1 coarser mv_b, 2 coarser mv_a, 3 own mv_b, 4 own mv_a
    uint32_t output;  // the same coding
    int32_t count;    // parallel candidate searches; 0 or less is 1
    uint32_t param;
};
static_assert(sizeof(gpu_me_pass_t) == 20);

struct gpu_me_layer_config_t {
    uint32_t pass_count;
    const gpu_me_pass_t* passes;
};

// The pass tables and vectors per block of 2 to 6 GPU layers (index 0 the coarsest); null for other counts.
const gpu_me_layer_config_t* gpu_me_config(int32_t layers);
const uint32_t* gpu_mvs_per_block(int32_t layers);

// Waits for a dependency: parks the calling fiber, or blocks a thread that is not one.
void gpu_wait(korvane::FiberDependency* dependency);

// Counts down a dependency record with a count (the word, then the count); the call that takes it from 1 to 0
// signals it. Runs on the driver's callback threads.
void gpu_done_host_callback(void* dependency);

class cuda_picture_layer_i {
public:
    virtual ~cuda_picture_layer_i() = default;
    virtual CUtexObject sample_texture() const = 0;
    virtual CUsurfObject sample_surface() const = 0;
    virtual CUtexObject sample_texture_float() const = 0;
    virtual CUtexObject packed_texture() const = 0;
    virtual CUsurfObject packed_surface() const = 0;
    virtual CUtexObject packed_texture_float() const = 0;
    virtual CUtexObject wide_texture() const = 0;
    virtual CUsurfObject wide_surface() const = 0;
    virtual CUtexObject wide_texture_float() const = 0;
    virtual CUsurfObject block_result_surface() const = 0;
    virtual CUtexObject mv_texture_a(int32_t list, bool decision) const = 0;
    virtual CUtexObject mv_texture_b(int32_t list, bool decision) const = 0;
    virtual CUsurfObject mv_surface_a(int32_t list, bool decision) const = 0;
    virtual CUsurfObject mv_surface_b(int32_t list, bool decision) const = 0;
    virtual gpu_layer_geometry_t geometry() const = 0;
    virtual uint32_t mvs_per_block() const = 0;
};

template <typename T>
class cuda_frame_c;

enum : uint32_t { layer_packed = 1, layer_wide = 2, layer_vectors = 0x200, layer_results = 0x400 };

template <typename T>
class cuda_picture_layer_c final : public cuda_picture_layer_i {
public:
    // 0 or -1 (reported). The caller has the context pushed.
    int32_t create(cuda_frame_c<T>* frame, cuda_analysis_c<T>* analysis, const kr_callbacks_t* log,
                   const gpu_layer_geometry_t& geometry, uint32_t mvs_per_block, uint32_t flags, int32_t index);
    // Fills the job with the layer's intra graph; 0, or the builder's failure (the job must not be queued then).
    int32_t launch_intra(gpu_launch_job_t* job, void* results, bool intra_only);
    int32_t create_graph_intra(CUgraphExec* exec, CUgraph* graph, void* results, bool intra_only);
    // Destroys every handle that is set; the caller has the context pushed.
    void destroy_handles();

    CUtexObject sample_texture() const override { return sizeof(T) == 1 ? image8.tex_int : image16.tex_int; }
    CUsurfObject sample_surface() const override { return sizeof(T) == 1 ? image8.surf : image16.surf; }
    CUtexObject sample_texture_float() const override { return sizeof(T) == 1 ? image8.tex_float : image16.tex_float; }
    CUtexObject packed_texture() const override { return image8.tex_int; }
    CUsurfObject packed_surface() const override { return image8.surf; }
    CUtexObject packed_texture_float() const override { return image8.tex_float; }
    CUtexObject wide_texture() const override { return image16.tex_int; }
    CUsurfObject wide_surface() const override { return image16.surf; }
    CUtexObject wide_texture_float() const override { return image16.tex_float; }
    CUsurfObject block_result_surface() const override { return block_results.surf; }
    CUtexObject mv_texture_a(int32_t list, bool decision) const override { return mv_a[slot(list, decision)].tex_int; }
    CUtexObject mv_texture_b(int32_t list, bool decision) const override { return mv_b[slot(list, decision)].tex_int; }
    CUsurfObject mv_surface_a(int32_t list, bool decision) const override { return mv_a[slot(list, decision)].surf; }
    CUsurfObject mv_surface_b(int32_t list, bool decision) const override { return mv_b[slot(list, decision)].surf; }
    gpu_layer_geometry_t geometry() const override { return geometry_; }
    uint32_t mvs_per_block() const override { return mvs_per_block_; }

    uint32_t blocks_across() const { return (geometry_.width + 15) / 16; }
    uint32_t blocks_down() const { return (geometry_.height + 15) / 16; }

    const kr_callbacks_t* log = nullptr;
    cuda_frame_c<T>* frame = nullptr;
    cuda_analysis_c<T>* analysis = nullptr;
    uint32_t flags = 0;
    gpu_layer_geometry_t geometry_{};
    uint32_t mvs_per_block_ = 0;
    cuda_image_t image16{}, image8{}, block_results{};
    int64_t stripe_block_offset = 0;
    int64_t stripe_byte_offset = 0;
    cuda_image_t mv_a[4]{}, mv_b[4]{};
    CUhostFn host_callback = nullptr;
    void* host_callback_arg = nullptr;
    CUevent event = nullptr;
    CUgraph intra_graph = nullptr;
    CUgraphExec intra_exec = nullptr;

private:
    static int32_t slot(int32_t list, bool decision) { return (list & 1) + (decision ? 2 : 0); }
};

template <typename T>
class cuda_frame_c : public CExtAllocator {
public:
    using layer_t = cuda_picture_layer_c<T>;

    explicit cuda_frame_c(const CExtAllocator& a) : CExtAllocator(a), layers(StlAllocatorT<layer_t>(a)) {
        done.count.store(1, std::memory_order_relaxed);
    }
    ~cuda_frame_c() override { release(); }
    cuda_frame_c(const cuda_frame_c&) = delete;
    cuda_frame_c& operator=(const cuda_frame_c&) = delete;

    // 0; 4 with fewer than two layers (nothing done); -1 after a reported failure; or a layer's result.
    int32_t create(cuda_analysis_c<T>* analysis, korvane::FiberDependencyGroup* download_done);
    // Uploads a pushed picture and relaunches the layer building on the calling thread; with a coarse plane, the
    // coarsest layer comes back into it. 0 or -1.
    int32_t create_graph_upload(const T* luma, uint8_t* coarse, uint64_t tag);
    int32_t create_graph_mipmap(CUgraph* graph);
    int32_t create_graph_download(CUgraph* graph, uint8_t* destination, const gpu_layer_geometry_t& region,
                                  int32_t x_bytes, uint32_t y_rows);
    int32_t create_graph_inter(CUgraphExec* exec, CUgraph* graph, cuda_frame_c* ref0, void* results, uint8_t weighted);
    int32_t create_graph_inter_bi(CUgraphExec* exec, CUgraph* graph, cuda_frame_c* ref0, cuda_frame_c* ref1,
                                  void* results, uint8_t weighted);
    int32_t create_graph_motionestimator(CUgraphExec* exec, CUgraph* graph, cuda_frame_c* ref, int32_t slot,
                                         int32_t ref_index, const gpu_me_layer_config_t* config, int32_t layer_count,
                                         uint8_t weighted, korvane::FiberDependencyGroup* seed_read = nullptr);
    int32_t create_pass(CUgraphNode* node, CUgraphNode previous, CUgraph graph, layer_t& coarser, layer_t& layer,
                        layer_t& ref_layer, int32_t slot, int32_t ref_index, const gpu_me_pass_t& pass,
                        int32_t* count, uint8_t weighted);

    // The job builders: each clears the job, builds its graph and fills the job; 0, or the builder's failure.
    int32_t launch_motion_estimation(void* seed, gpu_launch_job_t* job, int32_t list, int32_t ref_index,
                                     uint8_t weighted);
    int32_t launch_gop_motion_estimation(void* seed, gpu_launch_job_t* job, int32_t slot, cuda_frame_c* reference,
                                         uint8_t weighted);
    int32_t launch_inter(gpu_launch_job_t* job, void* results, bool bidirectional, bool with_intra, uint8_t weighted);

    // Waits for the picture's GPU work when a job was queued, then drops its per-picture graphs and links; 0.
    int32_t finish();
    // What the completion nodes of a picture's last graph do, for a launch that failed (the frame is the argument).
    static void complete_without_graph(void* frame);
    // What the seed node of the picture-type decision's search does, for a launch that failed.
    static void seed_read_without_graph(void* frame);
    // Destroys every handle; nothing without a context.
    void release();

    korvane::FiberDependencyGroup done;
    // Completes once the picture-type decision's search has copied its seed vectors from the host: the coarsest
    // row's own search rewrites them and waits for it.
    korvane::FiberDependencyGroup seed_read;
    std::vector<layer_t, StlAllocatorT<layer_t>> layers;
    korvane::FiberDependencyGroup* download_done = nullptr;
    CUevent ready_event = nullptr;
    CUcontext context = nullptr;
    cuda_analysis_c<T>* analysis = nullptr;
    const gpu_device_t* gpu = nullptr;
    int32_t layer_count = 0;
    CUevent motion_done[4][16] = {};
    cuda_frame_c* refs[4][16] = {};
    uint8_t cc70 = 0;
    uint8_t wide = 0;
    const gpu_me_layer_config_t* me_config = nullptr;
    const uint32_t* mv_counts = nullptr;
    CUgraph upload_graph = nullptr, download_graph = nullptr, mipmap_graph = nullptr;
    CUgraphExec upload_exec = nullptr, download_exec = nullptr, mipmap_exec = nullptr;
    CUgraph me_graph[4][16] = {};
    CUgraphExec me_exec[4][16] = {};
    CUgraph inter_graph = nullptr;
    CUgraphExec inter_exec = nullptr;
    cuda_image_t* scratch = nullptr;
    void* seed_vectors[4][16] = {};
    std::atomic<uint8_t> pending{0};

    const kr_callbacks_t* log() const { return analysis ? analysis->log : nullptr; }
    int32_t fail(int32_t line, const char* operation, CUresult code) const;
    int32_t add_complexity_node(CUgraphNode* node, CUgraph graph, const CUgraphNode* dependency, layer_t& layer,
                                bool intra, const char* operation);
};

extern template class cuda_picture_layer_c<uint8_t>;
extern template class cuda_picture_layer_c<uint16_t>;
extern template class cuda_frame_c<uint8_t>;
extern template class cuda_frame_c<uint16_t>;

}  // namespace inque::cuda

namespace __lib_inque__ {
using cuda_frame_c = inque::cuda::cuda_frame_c<uint8_t>;
using cuda_picture_layer_c = inque::cuda::cuda_picture_layer_c<uint8_t>;
}  // namespace __lib_inque__
namespace __lib_inque_wide__ {
using cuda_frame_c = inque::cuda::cuda_frame_c<uint16_t>;
using cuda_picture_layer_c = inque::cuda::cuda_picture_layer_c<uint16_t>;
}  // namespace __lib_inque_wide__
