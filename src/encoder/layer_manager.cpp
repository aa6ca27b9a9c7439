#include "encoder/layer_manager.h"

#include <algorithm>
#include <new>

#include "common/result_codes.h"

namespace lib_enc_vvc_common {

namespace thr = korvane::thread;

input_job_t::input_job_t() {
    if (thr::event_create(&event, true, true) != 0) throw std::bad_alloc();
}

input_job_t::~input_job_t() { thr::event_close(&event); }

int32_t map_queue_code(int32_t code) {
    switch (code) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        case 4: return 5;
        case 5: return 6;
        case 6: return 7;
        default: return -1;
    }
}

namespace {

uint32_t run_input_job(void* arg) {
    auto* job = static_cast<input_job_t*>(arg);
    void* const wait = job->previous ? static_cast<void*>(job->previous->event) : nullptr;
    job->result = map_queue_code(job->queue->push_picture(&job->picture, wait ? &wait : nullptr));
    return 0;
}

}  // namespace

int32_t push_input_pictures(inque::src_queue_i* const* queues, const input_picture_t* pictures, int32_t count,
                            bool forked, bool dependent, IThreadPool* pool, input_job_t* jobs) {
    count = std::clamp(count, 0, int32_t(max_layers_supported));
    if (forked && count >= 2 && pool && jobs) {
        for (int32_t i = 0; i < count; ++i) {
            input_job_t& job = jobs[i];
            thr::event_reset(job.event);
            job.picture = pictures[i];
            job.queue = queues[i];
            job.result = 0;
            job.previous = dependent && i > 0 ? &jobs[i - 1] : nullptr;
            job.task = ThreadTaskItem{&run_input_job, &job, job.event, 0, 0};
            pool->post(&job.task);
        }
        int32_t result = 0;
        for (int32_t i = 0; i < count; ++i) {
            thr::event_wait(jobs[i].event, thr::INFINITE_WAIT);
            if (jobs[i].result != 0) result = jobs[i].result;
        }
        return result;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t r = map_queue_code(queues[i]->push_picture(&pictures[i], nullptr));
        if (r != 0) return r;
    }
    return 0;
}

template <typename Sample>
queue_wrapper_c<Sample>::queue_wrapper_c(const encoder_control_c& owner, queue_factory_fn factory)
    : CExtAllocator(owner), control(&owner), queue_callbacks(owner.callbacks()), factory_(factory) {
    // The queues' own allocation then falls back to the C runtime; context and messages stay the host's.
    queue_callbacks.malloc = nullptr;
    queue_callbacks.free = nullptr;
    queue_callbacks.realloc = nullptr;
    std::fill(std::begin(queue_callbacks.reserved_0), std::end(queue_callbacks.reserved_0), uint8_t(0));
}

template <typename Sample>
void queue_wrapper_c<Sample>::bind(const settings_t* s, inque::inque_settings_t* qs, const coding_params_t* p,
                                   enc_callback_i* cb) {
    settings = *s;
    queue_settings = qs;
    params = p;
    callback = cb;
    layer_count = s->max_layers;
    input_count = s->num_src_layers;
    forked_push = s->forked_input != 0;
    dependent_push = s->multilayer_coding == DEPENDENT_MULTILAYER_CODING;
}

// The arrays hold four entries whatever the settings say.
template <typename Sample>
int32_t queue_wrapper_c<Sample>::bounded_inputs() const {
    return std::clamp(input_count, 0, int32_t(max_layers_supported));
}

template <typename Sample>
int32_t queue_wrapper_c<Sample>::bounded_layers() const {
    return std::clamp(layer_count, 0, int32_t(max_layers_supported));
}

template <typename Sample>
int32_t queue_wrapper_c<Sample>::create_input_queues() {
    const bool host_alloc = settings.inq_disable_allocator == 0;
    const CExtAllocator& alloc = host_alloc ? static_cast<const CExtAllocator&>(*this) : queue_allocator;
    const kr_callbacks_t* cbs = host_alloc ? &control->callbacks() : &queue_callbacks;
    const bool dependent = settings.multilayer_coding == DEPENDENT_MULTILAYER_CODING;
    for (int32_t i = 0; i < bounded_inputs(); ++i) {
        queues[i] = factory_(alloc, settings.bit_depth_luma, cbs);
        if (!queues[i]) return ENC_OUT_OF_MEMORY;
        // Null-terminated, so the queue can walk it without a count.
        inque::src_queue_i* others[max_layers_supported + 1] = {};
        if (dependent && i > 0) {
            const int32_t join = std::max(queue_settings[i].ref_queue_count, 0);
            int32_t n = 0;
            for (int32_t k = std::max(0, i - join); k < i; ++k) others[n++] = queues[k];
        }
        const int32_t r = queues[i]->init(&queue_settings[i], others);
        if (r != 0) return map_queue_code(r);
    }
    if (settings.multilayer_coding == SCALABLE_MULTILAYER_CODING)
        for (int32_t i = bounded_inputs(); i < bounded_layers(); ++i) queues[i] = queues[0];
    return ENC_OK;
}

template <typename Sample>
int32_t queue_wrapper_c<Sample>::create_dec_frame_storages() {
    const int32_t mlc = settings.multilayer_coding;
    const bool stacked = mlc == DEPENDENT_MULTILAYER_CODING || mlc == SCALABLE_MULTILAYER_CODING;
    for (int32_t l = 0; l < bounded_layers(); ++l) {
        storages[l] = kr_new<storage_t>(*this, static_cast<const CExtAllocator&>(*this));
        if (!storages[l]) return ENC_OUT_OF_MEMORY;
        const coding_params_t* next = stacked && l + 1 < bounded_layers() ? &params[l + 1] : nullptr;
        const int32_t r = storages[l]->init(&settings, &params[l], next, callback);
        if (r != 0) return r;
    }
    return ENC_OK;
}

template <typename Sample>
int32_t queue_wrapper_c<Sample>::create_rc_streams() {
    for (int32_t l = 0; l < bounded_layers(); ++l) {
        rc[l] = kr_new<rc_stream_c>(*this, *control);
        if (!rc[l]) return ENC_OUT_OF_MEMORY;
        inque::src_queue_i* q = settings.multilayer_coding != INFER_CODING ? queues[l] : queues[0];
        const int32_t r = rc[l]->init(&settings, &params[l], q);
        if (r != 0) return r;
    }
    return ENC_OK;
}

template <typename Sample>
int32_t queue_wrapper_c<Sample>::next_picture(inque::src_frame_i** frames, int32_t i) {
    return queues[i]->get_next_frame(&frames[i], nullptr);
}

template <typename Sample>
void queue_wrapper_c<Sample>::release_picture(lib_enc_vvc::dpb_picture_t* const* pictures,
                                              inque::src_frame_i* const* frames) {
    for (int32_t l = 0; l < bounded_layers(); ++l)
        if (storages[l] && pictures[l]) storages[l]->drop(pictures[l]);
    // Per input, not per layer: layers sharing a queue share the frame.
    for (int32_t i = 0; i < bounded_inputs(); ++i)
        if (queues[i] && frames[i]) queues[i]->release_frame(frames[i]);
}

template <typename Sample>
void queue_wrapper_c<Sample>::signal_eos() {
    for (int32_t i = 0; i < bounded_inputs(); ++i)
        if (queues[i]) queues[i]->flush();
    for (int32_t i = 0; i < bounded_inputs(); ++i)
        if (queues[i]) queues[i]->wait_flush();
}

template <typename Sample>
void queue_wrapper_c<Sample>::stop() {
    for (int32_t i = 0; i < bounded_inputs(); ++i)
        if (queues[i]) queues[i]->stop();
}

template <typename Sample>
void queue_wrapper_c<Sample>::destroy() {
    for (int32_t i = 0; i < bounded_inputs(); ++i)
        if (queues[i]) {
            queues[i]->close();
            kr_delete(queues[i]);
            queues[i] = nullptr;
        }
    // Scalable coding's repeated entries name a queue just deleted.
    std::fill(std::begin(queues), std::end(queues), nullptr);
    for (int32_t l = 0; l < max_layers_supported; ++l) {
        if (storages[l]) {
            storages[l]->release_all();
            kr_delete(storages[l]);
            storages[l] = nullptr;
        }
        if (rc[l]) {
            rc[l]->close();
            kr_delete(rc[l]);
            rc[l] = nullptr;
        }
    }
}

template <typename Sample>
void queue_wrapper_c<Sample>::reset_dec_frame_storages() {
    for (int32_t l = 0; l < bounded_layers(); ++l)
        if (storages[l]) storages[l]->flush();
}

template <typename Sample>
int32_t queue_wrapper_c<Sample>::encode_layer(pic_slot_t* slot, int32_t layer) {
    if (tasks_ && tasks_->encode_layer(slot, layer) == ENC_OUT_OF_MEMORY) tasks_->abort_out_of_memory(slot);
    return 0;
}

template <typename Sample>
int32_t queue_wrapper_c<Sample>::push_pictures(const input_picture_t* pictures, int32_t count, IThreadPool* pool,
                                               input_job_t* jobs) {
    count = std::min(count, bounded_inputs());
    return push_input_pictures(queues, pictures, count, forked_push, dependent_push, pool, jobs);
}

template class queue_wrapper_c<uint8_t>;
template class queue_wrapper_c<uint16_t>;

}  // namespace lib_enc_vvc_common
