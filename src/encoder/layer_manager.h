// The encoder's layer manager: per input its queue, per layer its decoded-picture storage and rate-control
// adapter; the encode thread's requests to the queues; the picture-slot tasks of each layer; and the push of one
// time instant's pictures into the input queues.
#pragma once

#include <cstdint>

#include "common/coding_params.h"
#include "encoder/dec_frame_storage.h"
#include "encoder/enc_callback.h"
#include "encoder/rc_stream.h"
#include "lib_inque/input_picture.h"
#include "lib_inque/src_queue.h"
#include "runtime/allocator.h"
#include "runtime/os_thread.h"
#include "runtime/thread_pool.h"
#include "settings/encoder_control.h"
#include "settings/settings.h"

namespace lib_enc_vvc_common {

struct pic_slot_t;  // a picture in flight; owned by the encode thread

// What a layer task needs of the picture pipeline: the encoder answers with its coders and its slot ring.
class layer_task_host_i {
public:
    virtual ~layer_task_host_i() = default;
    // The coder of (slot, layer) codes its picture: 0, 4 (out of memory or a failed row task) or 9.
    virtual int32_t encode_layer(pic_slot_t* slot, int32_t layer) = 0;
    // Aborts the slot and marks it out of memory, so the main loop shuts the encoder down.
    virtual void abort_out_of_memory(pic_slot_t* slot) = 0;
};

using queue_factory_fn = inque::src_queue_i* (*)(const CExtAllocator& allocator, int32_t bit_depth_luma,
                                                 const kr_callbacks_t* callbacks);

// One forked push: the picture of one input, pushed by a pool worker.
struct input_job_t {
    input_job_t();  // throws std::bad_alloc when the event cannot be made
    ~input_job_t();
    input_job_t(const input_job_t&) = delete;
    input_job_t& operator=(const input_job_t&) = delete;

    korvane::thread::event_t event = nullptr;  // manual reset; set when the job's task has ended
    input_picture_t picture{};
    inque::src_queue_i* queue = nullptr;
    input_job_t* previous = nullptr;  // dependent coding only: the job of the input before
    int32_t result = 0;               // encoder code of the push
    ThreadTaskItem task{};
};

// Input-queue result to encoder result.
int32_t map_queue_code(int32_t code);

// Pushes the pictures of one time instant, entry i into queue i. Forked (count >= 2 and a pool): one pool task per
// picture, all awaited; the result is the last nonzero job result. Direct: in order, stopping at the first
// refusal. dependent makes each forked push wait for the previous input's push before the picture is numbered.
int32_t push_input_pictures(inque::src_queue_i* const* queues, const input_picture_t* pictures, int32_t count,
                            bool forked, bool dependent, IThreadPool* pool, input_job_t* jobs);

template <typename Sample>
class queue_wrapper_c : public CExtAllocator {
public:
    using storage_t = lib_enc_vvc::dec_frame_storage_c<Sample>;

    explicit queue_wrapper_c(const encoder_control_c& control, queue_factory_fn factory = &inque::create_input_queue);
    // Releases nothing: destroy does that.
    ~queue_wrapper_c() override = default;
    queue_wrapper_c(const queue_wrapper_c&) = delete;
    queue_wrapper_c& operator=(const queue_wrapper_c&) = delete;

    // The coding parameters are read while the storages and controllers are made; a settings switch hands them
    // their layer's new block itself.
    // The general settings are copied: the encode thread rewrites its own record at a switch.
    void bind(const settings_t* settings, inque::inque_settings_t* queue_settings, const coding_params_t* params,
              enc_callback_i* callback);
    void attach_tasks(layer_task_host_i* host) { tasks_ = host; }

    int32_t create_input_queues();
    int32_t create_dec_frame_storages();
    int32_t create_rc_streams();

    // The queue's code: 0 a frame in frames[i], 1 closing, 2 end of stream.
    int32_t next_picture(inque::src_frame_i** frames, int32_t i);
    // A finished slot: its decoded picture of each layer (null entries skipped) and its frame of each input.
    void release_picture(lib_enc_vvc::dpb_picture_t* const* pictures, inque::src_frame_i* const* frames);
    void signal_eos();
    void stop();
    void destroy();
    void reset_dec_frame_storages();

    // The picture-slot tasks, one per layer; each answers 0.
    virtual int32_t encode_layer_0(pic_slot_t* slot) { return encode_layer(slot, 0); }
    virtual int32_t encode_layer_1(pic_slot_t* slot) { return encode_layer(slot, 1); }
    virtual int32_t encode_layer_2(pic_slot_t* slot) { return encode_layer(slot, 2); }
    virtual int32_t encode_layer_3(pic_slot_t* slot) { return encode_layer(slot, 3); }

    int32_t push_pictures(const input_picture_t* pictures, int32_t count, IThreadPool* pool, input_job_t* jobs);

    inque::src_queue_i* queue(int32_t i) const { return queues[i]; }
    storage_t* storage(int32_t l) const { return storages[l]; }
    rc_stream_c* rc_stream(int32_t l) const { return rc[l]; }
    int32_t layers() const { return layer_count; }
    int32_t inputs() const { return input_count; }
    const kr_callbacks_t& callbacks_for_queues() const { return queue_callbacks; }
    const CExtAllocator& allocator_for_queues() const { return queue_allocator; }

private:
    int32_t encode_layer(pic_slot_t* slot, int32_t layer);
    int32_t bounded_inputs() const;
    int32_t bounded_layers() const;

    inque::src_queue_i* queues[max_layers_supported] = {};
    storage_t* storages[max_layers_supported] = {};
    rc_stream_c* rc[max_layers_supported] = {};
    // As they were at set-up; a switch changes none of the words read from it, and the storages and rate
    // streams point here, never at the record the encode thread rewrites.
    settings_t settings{};
    inque::inque_settings_t* queue_settings = nullptr;
    const coding_params_t* params = nullptr;
    enc_callback_i* callback = nullptr;
    const encoder_control_c* control;
    kr_callbacks_t queue_callbacks;
    CExtAllocator queue_allocator{default_malloc, default_free, -1, nullptr};
    int32_t layer_count = 1;
    int32_t input_count = 1;
    // Read by pushes on the host's thread; fixed at bind, as a settings change never alters them.
    bool forked_push = false, dependent_push = false;
    queue_factory_fn factory_;
    layer_task_host_i* tasks_ = nullptr;
};

extern template class queue_wrapper_c<uint8_t>;
extern template class queue_wrapper_c<uint16_t>;

}  // namespace lib_enc_vvc_common
