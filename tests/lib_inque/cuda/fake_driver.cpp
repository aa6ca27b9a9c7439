/*
 * Emulates the CUDA driver entry points in host memory, so that code calling through a driver
 * table runs without a GPU. Calls that go through the ENTER macros are logged, counted and
 * possibly failed on purpose, and then run under the driver's mutex, checking handles against a
 * shared set of live objects. Graph nodes are checked as they are added, copied when the graph is
 * instantiated, and executed later by the worker thread of the stream they were launched on.
 * Events order work between streams by generation numbers. The workers run graphs without holding
 * the driver's mutex, and code that waits for a worker must not hold it either.
 */
#include "lib_inque/cuda/fake_driver.h"

#include <cinttypes>
#include <cstdarg>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fake_cuda {

namespace gk = inque::gpu_kernels;

// The table's functions receive no driver argument, so they find their state here. The constructor
// sets it and the destructor clears it, which allows one driver at a time.
fake_driver_c* fake_driver_c::current = nullptr;

// Backs both texture and surface objects; the flag lets each destroy call refuse the other kind.
// The array is borrowed, and the view points into its bytes, so the array must outlive this object
// and its byte vector must not be resized.
struct fake_driver_c::texture_t {
    fake_array_t* array;
    bool surface;
    gk::host_image_t view;
};

// A record call raises recorded at once, while completed follows when a stream's worker reaches
// that record. A wait remembers the recorded value of its own moment: after one record it waits
// for 1, and a second record that raises recorded to 2 does not prolong it. An event never
// recorded gives a target of 0, which is already met.
struct fake_driver_c::event_t {
    std::mutex m;
    std::condition_variable cv;
    uint64_t recorded = 0, completed = 0;
};

// The graph is shared with each queued launch, so deleting this object does not take the graph
// away from work that still refers to it.
struct fake_driver_c::exec_t {
    std::shared_ptr<const fake_graph_t> graph;
};

// The image is referenced, not copied, so it must stay in memory while functions are looked up in
// it. The size stays 0 unless strict_images was set at load.
struct fake_driver_c::module_t {
    const void* image;
    uint64_t bytes;
};

struct fake_driver_c::function_t {
    std::string name;
    const host_kernel_t* kernel;
};

// One worker thread takes the operations in the order they were pushed. The mutex guards ops, busy
// and stop; it is released while an operation runs, so others can queue more work meanwhile.
struct fake_driver_c::stream_t {
    struct op_t {
        enum { wait, run, record } kind;
        // Used by wait and record together with the generation; the graph is used by run alone.
        std::shared_ptr<event_t> event;
        uint64_t generation = 0;
        std::shared_ptr<const fake_graph_t> graph;
    };
    fake_driver_c* owner = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::deque<op_t> ops;
    bool busy = false, stop = false;
    std::thread worker;

    void push(op_t op) {
        {
            std::lock_guard<std::mutex> g(m);
            ops.push_back(std::move(op));
        }
        // The worker and any draining threads sleep on the same condition variable, so waking just
        // one could wake the wrong one.
        cv.notify_all();
    }
    void drain() {
        std::unique_lock<std::mutex> g(m);
        // An empty queue is not enough, because the operation being run has already been taken off
        // it.
        cv.wait(g, [&] { return ops.empty() && !busy; });
    }
    void loop() {
        for (;;) {
            op_t op;
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return stop || !ops.empty(); });
                // Stop ends the loop only once the queue is empty, so work queued before the stop
                // still runs.
                if (ops.empty()) return;
                op = std::move(ops.front());
                ops.pop_front();
                // Set under the same lock as the pop; otherwise drain could see an empty queue and
                // an idle worker while an operation is about to start.
                busy = true;
            }
            if (op.kind == op_t::wait) {
                std::unique_lock<std::mutex> g(op.event->m);
                op.event->cv.wait(g, [&] { return op.event->completed >= op.generation; });
            } else if (op.kind == op_t::record) {
                std::lock_guard<std::mutex> g(op.event->m);
                // The same event may be recorded on two streams and finish out of order. If
                // generation 2 completes before 1, the maximum keeps completed at 2 instead of
                // moving it back.
                op.event->completed = std::max(op.event->completed, op.generation);
                op.event->cv.notify_all();
            } else {
                owner->run_graph(*op.graph);
            }
            {
                std::lock_guard<std::mutex> g(m);
                busy = false;
            }
            cv.notify_all();
        }
    }
};

namespace {

using F = fake_driver_c;

// Events are shared with the operations queued on them.
std::map<CUevent, std::shared_ptr<F::event_t>>& events() {
    static std::map<CUevent, std::shared_ptr<F::event_t>> e;
    return e;
}

// Each handle is a separate allocation, so its address stays the same when the vector grows. That
// address is the CUgraphNode given to the caller.
struct graph_holder_t {
    fake_graph_t graph;
    std::vector<std::unique_ptr<int32_t>> handles;  // a node's handle points at its index
};

// Gives the size of one element over all its channels, so two channels of a 16-bit format take 4
// bytes. A format not listed gives 0, which e_array_create turns into an error.
int32_t element_bytes(int32_t format, int32_t channels) {
    switch (format) {
    case CU_AD_FORMAT_UNSIGNED_INT8: return channels;
    case CU_AD_FORMAT_UNSIGNED_INT16:
    case CU_AD_FORMAT_SIGNED_INT16: return 2 * channels;
    case CU_AD_FORMAT_UNSIGNED_INT32: return 4 * channels;
    default: return 0;
    }
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off, as the buffer also holds the terminator.
std::string format(const char* f, ...) {
    char b[256];
    va_list a;
    va_start(a, f);
    std::vsnprintf(b, sizeof(b), f, a);
    va_end(a);
    return b;
}

// Returns from the calling function when a failure is injected, before anything has changed. The
// lock is taken only after enter has returned, because enter locks the same non-recursive mutex.
// It also leaves fk and lock in the caller's scope, so the body runs locked until that scope ends.
#define ENTER_AS(name, detail, destroy)                                \
    F* fk = F::current;                                                \
    CUresult injected = 0;                                             \
    if (!fk->enter(name, detail, &injected, destroy)) return injected; \
    std::lock_guard<std::mutex> lock(fk->mutex)
#define ENTER(name, detail) ENTER_AS(name, detail, false)
// Resources still named by queued work stay until that work is done, as the driver defers their release.
#define ENTER_DESTROY(name) \
    F::current->drain();    \
    ENTER_AS(name, "", true)

// The caller must hold the driver's mutex. It shows only that the handle is in the live set, not
// which kind of object it is; a null handle is never live.
bool live(F* fk, const void* p) { return p && fk->live_.count(p); }
// Counts the misuse as well as returning the error, so it can be noticed even when the caller
// ignores the result. The mutex must be held.
CUresult bad(F* fk) {
    ++fk->bad_handles_;
    return CUDA_ERROR_INVALID_HANDLE;
}

CUresult e_init(uint32_t) {
    ENTER("cuInit", "");
    return 0;
}

struct error_text_t {
    CUresult code;
    const char* name;
    const char* text;
};
constexpr error_text_t error_texts[] = {
    {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
    {CUDA_ERROR_OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory"},
    {CUDA_ERROR_NO_DEVICE, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"},
    {CUDA_ERROR_INVALID_IMAGE, "CUDA_ERROR_INVALID_IMAGE", "device kernel image is invalid"},
    {CUDA_ERROR_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
    {CUDA_ERROR_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
    {CUDA_ERROR_NOT_FOUND, "CUDA_ERROR_NOT_FOUND", "named symbol not found"},
    {CUDA_ERROR_LAUNCH_FAILED, "CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure"},
};
// Skips ENTER, so looking up an error is neither logged nor counted and cannot use up an injected
// failure. A code missing from the table leaves the string null and returns an error.
CUresult e_error_name(CUresult code, const char** s) {
    *s = nullptr;
    for (const error_text_t& e : error_texts)
        if (e.code == code) *s = e.name;
    return *s ? 0 : CUDA_ERROR_INVALID_VALUE;
}
CUresult e_error_string(CUresult code, const char** s) {
    *s = nullptr;
    for (const error_text_t& e : error_texts)
        if (e.code == code) *s = e.text;
    return *s ? 0 : CUDA_ERROR_INVALID_VALUE;
}

CUresult e_device_get(CUdevice* d, int32_t ordinal) {
    ENTER("cuDeviceGet", format("%d", ordinal));
    *d = ordinal;
    return 0;
}
// Only the two compute capability attributes have values, taken from the driver's settings; any
// other attribute reads as 0 and still succeeds.
CUresult e_device_attribute(int32_t* v, int32_t attribute, CUdevice) {
    ENTER("cuDeviceGetAttribute", format("%d", attribute));
    *v = attribute == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR   ? fk->major
         : attribute == CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR ? fk->minor
                                                                     : 0;
    return 0;
}

// Each thread has its own stack of contexts, so a push on one thread is not visible to a pop on
// another.
thread_local std::vector<CUcontext> context_stack;

// The context is just the address of a heap int, which makes it non-null and unique. It is kept in
// contexts_ rather than the live set, and it is not pushed on the calling thread's stack.
CUresult e_ctx_create(CUcontext* c, uint32_t, CUdevice) {
    ENTER("cuCtxCreate", "");
    fk->contexts_.push_back(std::make_unique<int>(0));
    *c = reinterpret_cast<CUcontext>(fk->contexts_.back().get());
    return 0;
}
// Only logs the call; the placeholder stays in contexts_, so its address is not reused for a later
// context.
CUresult e_ctx_destroy(CUcontext) {
    ENTER_AS("cuCtxDestroy", "", true);
    return 0;
}
CUresult e_ctx_push(CUcontext c) {
    ENTER("cuCtxPushCurrent", "");
    if (!c) return CUDA_ERROR_INVALID_CONTEXT;
    context_stack.push_back(c);
    // Counts successful pushes only, whereas pops are counted in enter before the stack is looked
    // at.
    ++fk->pushes_;
    return 0;
}
CUresult e_ctx_pop(CUcontext* c) {
    ENTER("cuCtxPopCurrent", "");
    if (context_stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    if (c) *c = context_stack.back();
    context_stack.pop_back();
    return 0;
}

// The zero byte on each side makes the match cover a whole name: searching for "blur" does not
// find "blur_x". An image shorter than the padded name gives false without being read.
bool holds_name(const uint8_t* image, uint64_t bytes, const std::string& name) {
    const std::string needle = std::string(1, '\0') + name + std::string(1, '\0');
    for (uint64_t i = 0; i + needle.size() <= bytes; ++i)
        if (std::memcmp(image + i, needle.data(), needle.size()) == 0) return true;
    return false;
}

CUresult e_module_load(CUmodule* m, const void* image) {
    ENTER("cuModuleLoadData", format("%p", image));
    if (!image) return CUDA_ERROR_INVALID_VALUE;
    uint64_t bytes = 0;
    if (fk->strict_images) {
        auto it = fk->images_.find(image);
        // The size is checked first, because the header fields read below end at byte 16.
        if (it == fk->images_.end() || it->second < 16) return CUDA_ERROR_INVALID_IMAGE;
        uint32_t magic;
        uint64_t body;
        std::memcpy(&magic, image, 4);
        std::memcpy(&body, static_cast<const uint8_t*>(image) + 8, 8);
        // The 8-byte length at offset 8 leaves out the 16 bytes before the body. An image
        // registered with 116 bytes must therefore hold 100 there.
        if (magic != 0xBA55ED50u || body + 16 != it->second) return CUDA_ERROR_INVALID_IMAGE;
        bytes = it->second;
    }
    auto* mod = new F::module_t{image, bytes};
    fk->live_.insert(mod);
    *m = reinterpret_cast<CUmodule>(mod);
    return 0;
}
CUresult e_module_unload(CUmodule m) {
    ENTER_AS("cuModuleUnload", "", true);
    if (!live(fk, m)) return bad(fk);
    fk->live_.erase(m);
    delete reinterpret_cast<F::module_t*>(m);
    return 0;
}
// In strict mode the name must appear in the loaded image, and in both modes a host kernel of that
// name must exist to do the work.
CUresult e_module_function(CUfunction* f, CUmodule m, const char* name) {
    ENTER("cuModuleGetFunction", name);
    if (!live(fk, m)) return bad(fk);
    auto* mod = reinterpret_cast<F::module_t*>(m);
    if (fk->strict_images && !holds_name(static_cast<const uint8_t*>(mod->image), mod->bytes, name))
        return CUDA_ERROR_NOT_FOUND;
    const host_kernel_t* k = find_host_kernel(name);
    if (!k) return CUDA_ERROR_NOT_FOUND;
    // Functions live as long as the driver stand-in.
    static std::vector<std::unique_ptr<F::function_t>> functions;
    // Each lookup adds an entry, so asking twice for one name gives two handles. They are not in
    // the live set and unloading the module leaves them usable.
    functions.push_back(std::make_unique<F::function_t>(F::function_t{name, k}));
    *f = reinterpret_cast<CUfunction>(functions.back().get());
    return 0;
}

// Device memory is zeroed host memory, and the device pointer is its address, which is why
// cuMemcpyHtoD can be a plain memcpy. A request for 0 bytes allocates one. The blocks are freed by
// the driver's destructor.
CUresult e_mem_alloc(CUdeviceptr* p, size_t bytes) {
    ENTER("cuMemAlloc", format("%zu", bytes));
    void* m = std::calloc(1, bytes ? bytes : 1);
    fk->device_memory_.push_back(m);
    *p = reinterpret_cast<CUdeviceptr>(m);
    return 0;
}
CUresult e_memcpy_htod(CUdeviceptr d, const void* s, size_t bytes) {
    ENTER("cuMemcpyHtoD", format("%zu", bytes));
    std::memcpy(reinterpret_cast<void*>(d), s, bytes);
    return 0;
}
CUresult e_host_register(void*, size_t bytes, uint32_t) {
    ENTER("cuMemHostRegister", format("%zu", bytes));
    return 0;
}

CUresult e_array_create(CUarray* a, const CUDA_ARRAY3D_DESCRIPTOR* d) {
    ENTER("cuArray3DCreate", format("%zux%zu f%d c%u", d->Width, d->Height, d->Format, d->NumChannels));
    const int32_t eb = element_bytes(d->Format, int32_t(d->NumChannels));
    // Only two-dimensional arrays are accepted, described by a Depth of 0.
    if (!eb || d->Depth != 0 || d->Width == 0 || d->Height == 0) return CUDA_ERROR_INVALID_VALUE;
    auto* arr = new fake_array_t;
    arr->width = int32_t(d->Width);
    arr->height = int32_t(d->Height);
    arr->format = d->Format;
    arr->channels = int32_t(d->NumChannels);
    arr->element_bytes = eb;
    arr->bytes.assign(size_t(arr->row_bytes() * arr->height), 0xCD);  // never zero by chance
    // A surface can be bound only to an array made for load and store; remember the flag in the channel word.
    if (!(d->Flags & CUDA_ARRAY3D_SURFACE_LDST)) arr->channels |= 0x100;
    fk->live_.insert(arr);
    *a = reinterpret_cast<CUarray>(arr);
    return 0;
}
CUresult e_array_destroy(CUarray a) {
    ENTER_DESTROY("cuArrayDestroy");
    if (!live(fk, a)) return bad(fk);
    fk->live_.erase(a);
    delete reinterpret_cast<fake_array_t*>(a);
    return 0;
}

// Builds the object whose address becomes the texture or surface handle. The caller holds the
// mutex and adds the result to the live set.
F::texture_t* make_view(fake_array_t* arr, bool surface, bool as_integer) {
    auto* t = new F::texture_t{arr, surface, {}};
    t->view = {arr->bytes.data(), arr->width, arr->height, arr->element_bytes, arr->format, arr->channels & 0xff,
               as_integer ? 1 : 0};
    return t;
}

CUresult e_tex_create(CUtexObject* t, const CUDA_RESOURCE_DESC* r, const CUDA_TEXTURE_DESC* d, const void*) {
    ENTER("cuTexObjectCreate", d->flags & CU_TRSF_READ_AS_INTEGER ? "integer" : "float");
    if (r->resType != CU_RESOURCE_TYPE_ARRAY || !live(fk, r->res.array.hArray)) return bad(fk);
    for (int32_t m : d->addressMode)
        if (m != CU_TR_ADDRESS_MODE_BORDER) return CUDA_ERROR_INVALID_VALUE;  // the kernels count on zero borders
    if (d->filterMode != CU_TR_FILTER_MODE_POINT) return CUDA_ERROR_INVALID_VALUE;
    F::texture_t* v = make_view(reinterpret_cast<fake_array_t*>(r->res.array.hArray), false,
                                (d->flags & CU_TRSF_READ_AS_INTEGER) != 0);
    fk->live_.insert(v);
    *t = reinterpret_cast<CUtexObject>(v);
    return 0;
}
CUresult e_tex_destroy(CUtexObject t) {
    ENTER_DESTROY("cuTexObjectDestroy");
    auto* v = reinterpret_cast<F::texture_t*>(t);
    // The live check has to come first, since reading the surface flag of a deleted object would
    // touch freed memory.
    if (!live(fk, v) || v->surface) return bad(fk);
    fk->live_.erase(v);
    delete v;
    return 0;
}
CUresult e_surf_create(CUsurfObject* s, const CUDA_RESOURCE_DESC* r) {
    ENTER("cuSurfObjectCreate", "");
    if (r->resType != CU_RESOURCE_TYPE_ARRAY || !live(fk, r->res.array.hArray)) return bad(fk);
    auto* arr = reinterpret_cast<fake_array_t*>(r->res.array.hArray);
    if (arr->channels & 0x100) return CUDA_ERROR_INVALID_VALUE;
    // Surfaces are always viewed as integers; textures follow the flag in their descriptor.
    F::texture_t* v = make_view(arr, true, true);
    fk->live_.insert(v);
    *s = reinterpret_cast<CUsurfObject>(v);
    return 0;
}
CUresult e_surf_destroy(CUsurfObject s) {
    ENTER_DESTROY("cuSurfObjectDestroy");
    auto* v = reinterpret_cast<F::texture_t*>(s);
    if (!live(fk, v) || !v->surface) return bad(fk);
    fk->live_.erase(v);
    delete v;
    return 0;
}

CUresult e_stream_create(CUstream* s, uint32_t flags) {
    ENTER("cuStreamCreate", format("%u", flags));
    auto* st = new F::stream_t;
    // Must be set before the thread starts, because the worker uses it to run graphs.
    st->owner = fk;
    st->worker = std::thread([st] { st->loop(); });
    fk->live_.insert(st);
    fk->streams_.push_back(st);
    *s = reinterpret_cast<CUstream>(st);
    return 0;
}
// Removes the stream from the live set and the list under the lock, so a second destroy gets an
// invalid handle. The worker then finishes what is queued, and the stream is deleted only after
// the join.
CUresult e_stream_destroy(CUstream s) {
    F::stream_t* st = nullptr;
    {
        ENTER_AS("cuStreamDestroy", "", true);
        if (!live(fk, s)) return bad(fk);
        fk->live_.erase(s);
        st = reinterpret_cast<F::stream_t*>(s);
        fk->streams_.erase(std::find(fk->streams_.begin(), fk->streams_.end(), st));
    }
    // Outside the lock: the stream's last graphs may still call back into the stand-in.
    {
        std::lock_guard<std::mutex> g(st->m);
        st->stop = true;
    }
    st->cv.notify_all();
    st->worker.join();
    delete st;
    return 0;
}
CUresult e_stream_wait(CUstream s, CUevent e, uint32_t flags) {
    // Sleeps before the mutex is taken, so calls from other threads can get in between during the
    // delay.
    if (const int32_t ms = F::current->wait_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ENTER("cuStreamWaitEvent", format("%u", flags));
    if (!live(fk, s) || !live(fk, e)) return bad(fk);
    std::shared_ptr<F::event_t> ev = events()[e];
    uint64_t target;
    {
        std::lock_guard<std::mutex> g(ev->m);
        // Fixes the generation now. Reading it when the worker gets there would make the wait
        // depend on records issued after this call.
        target = ev->recorded;
    }
    reinterpret_cast<F::stream_t*>(s)->push({F::stream_t::op_t::wait, ev, target, nullptr});
    return 0;
}
CUresult e_event_create(CUevent* e, uint32_t flags) {
    ENTER("cuEventCreate", format("%u", flags));
    auto ev = std::make_shared<F::event_t>();
    *e = reinterpret_cast<CUevent>(ev.get());
    events()[*e] = ev;
    fk->live_.insert(*e);
    return 0;
}
// The generation is handed out at the call, but completed moves only when the worker reaches the
// operation, after the work queued earlier on that stream.
CUresult e_event_record(CUevent e, CUstream s) {
    ENTER("cuEventRecord", "");
    if (!live(fk, s) || !live(fk, e)) return bad(fk);
    std::shared_ptr<F::event_t> ev = events()[e];
    uint64_t g;
    {
        std::lock_guard<std::mutex> lk(ev->m);
        g = ++ev->recorded;
    }
    reinterpret_cast<F::stream_t*>(s)->push({F::stream_t::op_t::record, ev, g, nullptr});
    return 0;
}
CUresult e_event_destroy(CUevent e) {
    ENTER_DESTROY("cuEventDestroy");
    if (!live(fk, e)) return bad(fk);
    fk->live_.erase(e);
    // Drops the map's reference; an operation that still holds the event keeps it alive through
    // its own shared pointer.
    events().erase(e);
    return 0;
}

CUresult e_graph_create(CUgraph* g, uint32_t) {
    ENTER("cuGraphCreate", "");
    auto* h = new graph_holder_t;
    fk->live_.insert(h);
    *g = reinterpret_cast<CUgraph>(h);
    return 0;
}
// Does not drain the streams first, unlike the other destroy calls for things used by launches: an
// instantiated graph has its own copy of the nodes.
CUresult e_graph_destroy(CUgraph g) {
    ENTER_AS("cuGraphDestroy", "", true);
    if (!live(fk, g)) return bad(fk);
    fk->live_.erase(g);
    delete reinterpret_cast<graph_holder_t*>(g);
    return 0;
}

// Appends a node after checking that its dependencies are nodes of the same graph.
CUresult add_node(F* fk, CUgraphNode* node, CUgraph g, const CUgraphNode* deps, size_t count, fake_node_t n) {
    if (!live(fk, g)) return bad(fk);
    auto* h = reinterpret_cast<graph_holder_t*>(g);
    for (size_t i = 0; i < count; ++i) {
        const int32_t* idx = reinterpret_cast<const int32_t*>(deps[i]);
        bool mine = false;
        for (auto& p : h->handles) mine |= p.get() == idx;
        // Addresses are compared before the index is read, so a handle from another graph is
        // refused without being dereferenced.
        if (!mine) return CUDA_ERROR_INVALID_VALUE;
        n.dependencies.push_back(*idx);
    }
    h->graph.nodes.push_back(std::move(n));
    h->handles.push_back(std::make_unique<int32_t>(int32_t(h->graph.nodes.size() - 1)));
    *node = reinterpret_cast<CUgraphNode>(h->handles.back().get());
    return 0;
}

CUresult e_add_kernel(CUgraphNode* node, CUgraph g, const CUgraphNode* deps, size_t count,
                      const CUDA_KERNEL_NODE_PARAMS* p) {
    auto* fn = reinterpret_cast<F::function_t*>(p->func);
    ENTER("cuGraphAddKernelNode", fn ? fn->name : "(none)");
    if (!fn || !p->kernelParams || p->extra || p->sharedMemBytes) return CUDA_ERROR_INVALID_VALUE;
    // Blocks must be 32 threads wide, 1 or 4 high and 1 deep.
    if (p->blockDimX != 32 || p->blockDimZ != 1 || (p->blockDimY != 4 && p->blockDimY != 1)) return CUDA_ERROR_INVALID_VALUE;
    if (!p->gridDimX || !p->gridDimY || !p->gridDimZ) return CUDA_ERROR_INVALID_VALUE;
    fake_node_t n{fake_node_t::kernel, fn->name, {p->gridDimX, p->gridDimY, p->gridDimZ},
                  {p->blockDimX, p->blockDimY, p->blockDimZ}, {}, {}, nullptr, nullptr, {}};
    const host_kernel_t* k = fn->kernel;
    const auto& last = k->fields[k->field_count - 1];
    // The size comes from the last field, so the kernel's field list must be non-empty and end
    // with the field that reaches furthest. A last field of 8 bytes at offset 24 gives a block of
    // 32 bytes. Gaps between fields stay zero.
    n.params.assign(size_t(last.offset + last.bytes), 0);
    // Copies the argument values into the node, so the caller's variables need not outlive this
    // call.
    for (size_t i = 0; i < k->field_count; ++i)
        std::memcpy(n.params.data() + k->fields[i].offset, p->kernelParams[i], k->fields[i].bytes);
    return add_node(fk, node, g, deps, count, std::move(n));
}

// The rows a copy touches must lie inside its array.
bool copy_fits(F* fk, const CUDA_MEMCPY3D& c) {
    auto fits = [&](CUarray a, size_t x, size_t y) {
        if (!live(fk, a)) return false;
        auto* arr = reinterpret_cast<fake_array_t*>(a);
        return x + c.WidthInBytes <= size_t(arr->row_bytes()) && y + c.Height <= size_t(arr->height);
    };
    if (c.Depth != 1 || !c.WidthInBytes || !c.Height) return false;
    if (c.srcMemoryType == CU_MEMORYTYPE_ARRAY && !fits(c.srcArray, c.srcXInBytes, c.srcY)) return false;
    if (c.dstMemoryType == CU_MEMORYTYPE_ARRAY && !fits(c.dstArray, c.dstXInBytes, c.dstY)) return false;
    if (c.srcMemoryType == CU_MEMORYTYPE_HOST && (!c.srcHost || c.srcPitch < c.WidthInBytes)) return false;
    if (c.dstMemoryType == CU_MEMORYTYPE_HOST && (!c.dstHost || c.dstPitch < c.WidthInBytes)) return false;
    // Exactly one side must be host memory, so copies from host to host or from array to array are
    // refused.
    return (c.srcMemoryType == CU_MEMORYTYPE_HOST) != (c.dstMemoryType == CU_MEMORYTYPE_HOST);
}

CUresult e_add_copy(CUgraphNode* node, CUgraph g, const CUgraphNode* deps, size_t count, const CUDA_MEMCPY3D* c,
                    CUcontext ctx) {
    ENTER("cuGraphAddMemcpyNode", format("%zux%zu", c->WidthInBytes, c->Height));
    // The context only has to be non-null. This is where the bounds are checked; run_copy relies
    // on it and does not check again.
    if (!ctx || !copy_fits(fk, *c)) return CUDA_ERROR_INVALID_VALUE;
    // The descriptor is copied, but the host memory it points to is not, so that memory must
    // remain valid until the launches using it have run.
    fake_node_t n{fake_node_t::copy, "", {}, {}, {}, *c, nullptr, nullptr, {}};
    return add_node(fk, node, g, deps, count, std::move(n));
}
CUresult e_add_host(CUgraphNode* node, CUgraph g, const CUgraphNode* deps, size_t count, const CUDA_HOST_NODE_PARAMS* p) {
    ENTER("cuGraphAddHostNode", "");
    if (!p->fn) return CUDA_ERROR_INVALID_VALUE;
    // The callback runs on the worker thread of the stream, and its argument must stay valid until
    // then.
    fake_node_t n{fake_node_t::host, "", {}, {}, {}, {}, p->fn, p->userData, {}};
    return add_node(fk, node, g, deps, count, std::move(n));
}
CUresult e_instantiate(CUgraphExec* x, CUgraph g, uint64_t flags) {
    ENTER("cuGraphInstantiateWithFlags", format("%" PRIu64, flags));
    if (!live(fk, g)) return bad(fk);
    // Takes a copy of the nodes, so nodes added to the graph later do not show up in this
    // executable.
    auto* e = new F::exec_t{std::make_shared<fake_graph_t>(reinterpret_cast<graph_holder_t*>(g)->graph)};
    fk->live_.insert(e);
    *x = reinterpret_cast<CUgraphExec>(e);
    return 0;
}
CUresult e_launch(CUgraphExec x, CUstream s) {
    ENTER("cuGraphLaunch", "");
    if (!live(fk, x) || !live(fk, s)) return bad(fk);
    // Keeps the handles in launch order. The launch itself returns after queueing, before the
    // graph has run.
    fk->launches_.push_back(x);
    reinterpret_cast<F::stream_t*>(s)->push({F::stream_t::op_t::run, nullptr, 0, reinterpret_cast<F::exec_t*>(x)->graph});
    return 0;
}
CUresult e_exec_destroy(CUgraphExec x) {
    ENTER_DESTROY("cuGraphExecDestroy");
    if (!live(fk, x)) return bad(fk);
    fk->live_.erase(x);
    delete reinterpret_cast<F::exec_t*>(x);
    return 0;
}

#undef ENTER_AS
#undef ENTER
#undef ENTER_DESTROY

// The braces clear the table first, so an entry not assigned below stays null.
driver_table_t make_table() {
    driver_table_t t{};
    t.init = e_init;
    t.get_error_name = e_error_name;
    t.get_error_string = e_error_string;
    t.device_get = e_device_get;
    t.device_get_attribute = e_device_attribute;
    t.ctx_create = e_ctx_create;
    t.ctx_destroy = e_ctx_destroy;
    t.ctx_push_current = e_ctx_push;
    t.ctx_pop_current = e_ctx_pop;
    t.module_load_data = e_module_load;
    t.module_unload = e_module_unload;
    t.module_get_function = e_module_function;
    t.mem_alloc = e_mem_alloc;
    t.memcpy_htod = e_memcpy_htod;
    t.mem_host_register = e_host_register;
    t.array3d_create = e_array_create;
    t.array_destroy = e_array_destroy;
    t.tex_object_create = e_tex_create;
    t.tex_object_destroy = e_tex_destroy;
    t.surf_object_create = e_surf_create;
    t.surf_object_destroy = e_surf_destroy;
    t.stream_create = e_stream_create;
    t.stream_destroy = e_stream_destroy;
    t.stream_wait_event = e_stream_wait;
    t.event_create = e_event_create;
    t.event_record = e_event_record;
    t.event_destroy = e_event_destroy;
    t.graph_create = e_graph_create;
    t.graph_destroy = e_graph_destroy;
    t.graph_add_kernel_node = e_add_kernel;
    t.graph_add_memcpy_node = e_add_copy;
    t.graph_add_host_node = e_add_host;
    t.graph_instantiate = e_instantiate;
    t.graph_launch = e_launch;
    t.graph_exec_destroy = e_exec_destroy;
    return t;
}

const driver_table_t table = make_table();

}  // namespace

fake_driver_c::fake_driver_c() {
    // Set before the table is swapped in, because its functions dereference current without a
    // check.
    current = this;
    previous_ = swap_driver(&table);
}

// Workers are stopped and joined while the table and current are still in place, since their last
// graphs may call back into the driver. Device memory is freed only after that, when no kernel can
// be using it.
fake_driver_c::~fake_driver_c() {
    drain();
    std::vector<stream_t*> left;
    {
        std::lock_guard<std::mutex> g(mutex);
        // The list is moved to a local copy so that the joins happen without the mutex, which a
        // worker may need to finish.
        left = streams_;
        streams_.clear();
    }
    for (stream_t* st : left) {
        {
            std::lock_guard<std::mutex> g(st->m);
            st->stop = true;
        }
        st->cv.notify_all();
        st->worker.join();
        delete st;
    }
    swap_driver(previous_);
    current = nullptr;
    for (void* m : device_memory_) std::free(m);
    events().clear();
}

// The logged result changes only for an injected failure; a call refused later by its own checks
// keeps 0 in the log. Destroy calls are counted even when they are exempt from failing.
bool fake_driver_c::enter(const char* name, const std::string& detail, CUresult* result, bool destroy) {
    std::lock_guard<std::mutex> g(mutex);
    log_.push_back({name, detail, 0});
    if (std::strcmp(name, "cuCtxPopCurrent") == 0) ++pops_;  // attempts: a pop the library made counts
    const int64_t index = counted_++;
    // Fails the first eligible call at or after fail_at, once for each new value. With fail_at 5
    // and fail_destroys off, if call 5 is a destroy it passes, call 6 fails if it is not one, and
    // call 7 goes through.
    if (fail_at >= 0 && index >= fail_at && fired_for_ != fail_at && (fail_destroys || !destroy)) {
        fired_for_ = fail_at;
        log_.back().result = fail_code;
        *result = fail_code;
        return false;
    }
    return true;
}

// Makes a context without a log entry or a count, so it does not shift the index at which a
// failure is injected.
CUcontext fake_driver_c::make_context() {
    std::lock_guard<std::mutex> g(mutex);
    contexts_.push_back(std::make_unique<int>(0));
    return reinterpret_cast<CUcontext>(contexts_.back().get());
}

// Returns a copy, so the caller can read it while other threads go on logging.
std::vector<call_t> fake_driver_c::calls() const {
    std::lock_guard<std::mutex> g(mutex);
    return log_;
}
std::vector<std::string> fake_driver_c::call_names() const {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> n;
    for (const call_t& c : log_) n.push_back(c.name);
    return n;
}
int64_t fake_driver_c::counted_calls() const {
    std::lock_guard<std::mutex> g(mutex);
    return counted_;
}
// The call counter keeps running, so fail_at still refers to the count since the driver was made.
void fake_driver_c::clear_log() {
    std::lock_guard<std::mutex> g(mutex);
    log_.clear();
}
size_t fake_driver_c::live_objects() const {
    std::lock_guard<std::mutex> g(mutex);
    return live_.size();
}
std::vector<std::string> fake_driver_c::run_errors() const {
    std::lock_guard<std::mutex> g(mutex);
    return run_errors_;
}
// The pointer leads into the live graph and is used after the lock is released, so it is good only
// until the graph is destroyed. A handle that is not live gives null.
const fake_graph_t* fake_driver_c::graph(CUgraph g) const {
    std::lock_guard<std::mutex> lk(mutex);
    return live_.count(g) ? &reinterpret_cast<const graph_holder_t*>(g)->graph : nullptr;
}
fake_array_t* fake_driver_c::array(CUarray a) const {
    std::lock_guard<std::mutex> lk(mutex);
    return live_.count(a) ? reinterpret_cast<fake_array_t*>(a) : nullptr;
}
const fake_array_t* fake_driver_c::array_of_texture(CUtexObject t) const {
    std::lock_guard<std::mutex> lk(mutex);
    const void* p = reinterpret_cast<const void*>(t);
    return live_.count(p) ? reinterpret_cast<const texture_t*>(t)->array : nullptr;
}
// Must not be called from a host callback or with the mutex held: the worker running the callback
// counts as busy until it returns, so the wait would never end. The same goes for the destroy
// calls that drain first.
void fake_driver_c::drain() {
    // Streams may queue work on each other through events, so drain until all are idle at once.
    for (int round = 0; round < 3; ++round) {
        std::vector<stream_t*> s;
        {
            std::lock_guard<std::mutex> g(mutex);
            s = streams_;
        }
        for (stream_t* st : s) st->drain();
    }
}
// Lets a caller tell whether a callback ran on the stream's worker. The handle is not checked, so
// the stream must still exist.
std::thread::id fake_driver_c::stream_thread(CUstream s) const { return reinterpret_cast<stream_t*>(s)->worker.get_id(); }

// Resolves the handle found in a kernel's parameters. Zero gives null; any other value is taken as
// a texture object without a live check, so it must not have been destroyed.
const gk::host_image_t* fake_driver_c::texture(uint64_t t) const {
    return t ? &reinterpret_cast<const texture_t*>(t)->view : nullptr;
}
const gk::host_image_t* fake_driver_c::surface(uint64_t s) const {
    return s ? &reinterpret_cast<const texture_t*>(s)->view : nullptr;
}

// Copies row by row because the two sides may have different row strides. With array rows of 256
// bytes, srcY 2 and srcXInBytes 16, the second row starts at 3 * 256 + 16 = 784.
void fake_driver_c::run_copy(const CUDA_MEMCPY3D& c) {
    for (size_t y = 0; y < c.Height; ++y) {
        const uint8_t* src;
        uint8_t* dst;
        if (c.srcMemoryType == CU_MEMORYTYPE_ARRAY) {
            auto* a = reinterpret_cast<fake_array_t*>(c.srcArray);
            src = a->bytes.data() + int64_t(c.srcY + y) * a->row_bytes() + int64_t(c.srcXInBytes);
        } else {
            src = static_cast<const uint8_t*>(c.srcHost) + int64_t(c.srcY + y) * int64_t(c.srcPitch) + int64_t(c.srcXInBytes);
        }
        if (c.dstMemoryType == CU_MEMORYTYPE_ARRAY) {
            auto* a = reinterpret_cast<fake_array_t*>(c.dstArray);
            dst = a->bytes.data() + int64_t(c.dstY + y) * a->row_bytes() + int64_t(c.dstXInBytes);
        } else {
            dst = static_cast<uint8_t*>(c.dstHost) + int64_t(c.dstY + y) * int64_t(c.dstPitch) + int64_t(c.dstXInBytes);
        }
        std::memcpy(dst, src, c.WidthInBytes);
    }
}

// Runs the nodes one after another in list order, which add_node guarantees to respect the
// dependencies. The mutex is not held, so kernels and callbacks may call back into the driver.
void fake_driver_c::run_graph(const fake_graph_t& g) {
    for (const fake_node_t& n : g.nodes) {
        switch (n.kind) {
        case fake_node_t::kernel: {
            const host_kernel_t* k = find_host_kernel(n.kernel_name.c_str());
            if (!k) {
                std::lock_guard<std::mutex> lk(mutex);
                run_errors_.push_back("no host kernel " + n.kernel_name);
                // Leaves only the switch: the error is kept for run_errors and the remaining nodes
                // still run.
                break;
            }
            k->run(n.params.data(), n.params.size(), n.grid, n.threads, *this);
            break;
        }
        case fake_node_t::copy: run_copy(n.memcpy); break;
        case fake_node_t::host: n.fn(n.arg); break;
        }
    }
}

}  // namespace fake_cuda
