// The encoder behind one handle, in an 8-bit-sample and a 16-bit-sample build from one source.
#pragma once

#include <cstdint>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>

#include "common/coding_params.h"
#include "encoder/coding_params_derive.h"
#include "encoder/debug_logs.h"
#include "encoder/enc_output.h"
#include "encoder/encoder_i.h"
#include "encoder/ext_records.h"
#include "encoder/layer_manager.h"
#include "encoder/layer_views.h"
#include "encoder/picture_coder.h"
#include "filters/alf_kernels.h"
#include "filters/deblock_kernels.h"
#include "filters/sao_kernels.h"
#include "lib_inque/src_queue.h"
#include "runtime/os_thread.h"
#include "runtime/thread_pool.h"

namespace lib_enc_vvc_common {

template <typename Sample>
uint64_t sse_plane(const void* a, const void* b, int32_t stride_a, int32_t stride_b, int32_t width, int32_t height);

constexpr int32_t max_picture_slots = 16;

template <typename Sample>
class encoder_c;

// One picture in flight: its frames, decoded-picture entries and coder records per layer.
struct pic_slot_t {
    enum : uint32_t { FREE = 0, LAUNCHED = 1, RUNNING = 2, DONE = 3, ABORTING = 4, ABORTED = 5 };
    std::atomic<uint32_t> state{FREE};
    int32_t index = 0;
    void* encoder = nullptr;
    inque::src_frame_i* frame[max_layers_supported] = {};
    lib_enc_vvc::dpb_picture_t* dpb_picture[max_layers_supported] = {};
    lib_enc_vvc::coder_picture_t* record[max_layers_supported] = {};
    int32_t layer_count = 1;
    // The settings the slot's picture started with; its coders code every attempt of it with them.
    layer_views_ref views;
    std::atomic<uint8_t> out_of_memory{0};
    // What stopped a layer task other than a failed allocation; read once the task is done.
    char failure[256] = {};
    korvane::thread::event_t done[max_layers_supported] = {};
    // The pool items of the layer tasks, and what each needs to find its layer.
    struct layer_task_t {
        pic_slot_t* slot;
        int32_t layer;
    } tasks[max_layers_supported] = {};
    ThreadTaskItem items[max_layers_supported] = {};

    bool is_free() const { return !frame[0] || !dpb_picture[0]; }
};

template <typename Sample>
class encoder_c final : public encoder_i, public layer_task_host_i {
public:
    explicit encoder_c(const encoder_control_c& control);
    ~encoder_c() override;

    int32_t init(enc_callback_i* callback, settings_pair_t settings) override;
    void close() override;
    int32_t attach_callback(enc_callback_i* callback) override;
    int32_t put_frames(input_picture_t* pictures, int32_t count) override;
    int32_t flush() override;
    uint32_t get_state() override { return state_.load(); }
    int32_t get_parameter_sets(settings_t* s, layer_settings_t* layers, uint8_t* buffer, uint64_t* size) override;
    uint32_t get_input_status(uint32_t* depth) override;
    void get_settings(settings_pair_t* out) override;
    int32_t reconfigure(settings_pair_t settings) override;
    void copy_settings(settings_t* settings, layer_settings_t* layers) override;

    // Layer tasks: the coder of (slot, layer) codes its picture.
    int32_t encode_layer(pic_slot_t* slot, int32_t layer) override;
    void abort_out_of_memory(pic_slot_t* slot) override;

    // The settings change waiting for its picture; INT64_MAX when none.
    int64_t pending_switch() const { return pending_switch_.load(); }
    // The layer's block of the set that pictures starting now are coded with.
    const coding_params_t& params(int layer) const { return views_->params[layer]; }
    // Tests put a scripted rate controller or task host in place through it.
    queue_wrapper_c<Sample>& layer_manager() { return wrapper_; }
    // The coder of one picture slot and layer, null when there is none; tests watch its CTUs through it.
    lib_enc_vvc::coder_c<Sample>* coder(int32_t slot, int32_t layer) const {
        return slot >= 0 && slot < max_picture_slots && layer >= 0 && layer < max_layers_supported ? coders_[slot][layer]
                                                                                                  : nullptr;
    }

private:
    enc_callback_i* callback_ = nullptr;
    const encoder_control_c* control_;
    std::unique_ptr<std::recursive_mutex> lock_;
    std::mutex settings_mutex_;
    std::atomic<uint32_t> state_{0};
    // What flush answers after an emergency shutdown: out of memory when that was the reason.
    std::atomic<int32_t> shutdown_result_{ENC_INVALID_OPERATION};
    ext_records<inque::inque_settings_t> queue_settings_;
    ext_records<settings_t> settings_;
    ext_records<layer_settings_t> layers_;
    // Written by reconfigure on the host's thread, read by the encode thread.
    std::atomic<int64_t> pending_switch_{INT64_MAX};
    ext_records<settings_t> pending_settings_;
    ext_records<layer_settings_t> pending_layers_;
    // Replaced whole at a settings switch, never written once built; the encode thread alone reads and
    // replaces it after init.
    layer_views_ref views_;
    bool collect_ctu_stats_ = false;  // the statistics log asks for the first layer's CTU statistics
    sse_plane_fn sse_ = &sse_plane<Sample>;
    inque::src_queue_i* queues_[max_layers_supported] = {};

    using coder_t = lib_enc_vvc::coder_c<Sample>;
    int32_t create_workers();
    int32_t create_coders(int32_t layers);
    static uint32_t encode_proc_smp(void* self);
    void encode_loop();
    int32_t schedule_slots();
    pic_slot_t* next_launched_slot();
    int32_t count_busy_slots() const;
    void launch_picture(pic_slot_t& slot);
    void wait_slot(pic_slot_t& slot);
    int32_t start_picture(pic_slot_t& slot, inque::src_frame_i* const* frames);
    int32_t finish_picture(pic_slot_t& slot);
    void abort_slot(pic_slot_t& slot);
    // What this sample build hands the coding-parameter derivation.
    coding_params_build_t coding_build();
    // A new set from the current settings, which take the derivation's completions; throws std::bad_alloc.
    layer_views_ref build_views();
    // The pending settings become the current ones, with a new set for the pictures from the slot on.
    int32_t apply_pending_settings(pic_slot_t& slot);
    void release_slot(pic_slot_t& slot);
    void emergency_shutdown(const char* text);
    // Debug logs and statistics: the logs and the encoder's CTU statistics blocks the extra options ask for.
    int32_t open_debug_logs();
    void close_debug_logs();
    void picture_statistics(const lib_enc_vvc::coder_picture_t& picture);
    void print_summary();
    void fill_output(const lib_enc_vvc::coder_picture_t& record, enc_output_t& out) const;
    static uint32_t run_layer_task(void* arg);
    int32_t slot_count() const { return slot_count_; }

    deblock_kernel_table_t deblock_kernels_{};
    sao_kernel_table_t sao_kernels_{};
    alf_kernel_table_t alf_kernels_{};
    queue_wrapper_c<Sample> wrapper_;
    korvane::thread::event_t flush_event_ = nullptr;
    korvane::thread::thread_t thread_ = nullptr;
    bool thread_started_ = false;
    ext_records<stat_c> stats_;
    pic_slot_t* slots_ = nullptr;
    int32_t slot_count_ = 0;
    int32_t cursor_ = 0, output_index_ = 0;
    IThreadPool* pp_pool_ = nullptr;
    coder_t* coders_[max_picture_slots][max_layers_supported] = {};
    input_job_t* jobs_ = nullptr;
    uint32_t layer_window_[max_layers_supported][4] = {};
    bool end_of_stream_ = false;
    int32_t deferrals_ = 0;
    int64_t bp_coding_number_[max_layers_supported] = {};
    qp_log_c* qp_log_ = nullptr;
    stat_log_c* stat_log_ = nullptr;
    ctu_stat_data_c* ctu_blocks_[log_class_count + 1] = {};  // by log class, then all pictures
};

extern template class encoder_c<uint8_t>;
extern template class encoder_c<uint16_t>;

}  // namespace lib_enc_vvc_common
