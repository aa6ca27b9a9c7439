/*
 * Sets up, runs and tears down an encoder for one sample width. init() copies the host's settings,
 * picks CPU kernels, derives the coding parameters, then builds queues, rate control streams,
 * picture slots, coders and at last the encode thread. After that put_frames() feeds the queues
 * and flush() signals the end of input and waits for it to be worked off. state_ gates both calls:
 * 1 accepts work, close() moves it to 2, and an emergency shutdown has its own value. lock_ exists
 * only between init() and close(), while settings_mutex_ separately guards the settings calls.
 */
#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dsp/intra_pred8x8.h"
#include "encoder/coding_params_derive.h"
#include "encoder/inque_settings_fill.h"
#include "encoder/parameter_sets_out.h"
#include "runtime/side_by_side.h"

namespace lib_enc_vvc_common {

template <typename Sample>
uint64_t sse_plane(const void* a, const void* b, int32_t stride_a, int32_t stride_b, int32_t width, int32_t height) {
    // The pointers are typed, so strides count samples, not bytes. A width or height of zero or
    // less yields 0.
    const auto* pa = static_cast<const Sample*>(a);
    const auto* pb = static_cast<const Sample*>(b);
    uint64_t sum = 0;
    for (int32_t y = 0; y < height; ++y, pa += stride_a, pb += stride_b)
        for (int32_t x = 0; x < width; ++x) {
            // The difference is signed and 64 bits wide: samples 10 and 13 give -3 and add 9,
            // while a 16-bit difference of 65535 squares to 4294836225, more than 32-bit signed
            // arithmetic holds.
            const int64_t d = int64_t(pa[x]) - int64_t(pb[x]);
            sum += uint64_t(d * d);
        }
    return sum;
}

namespace {

// Queue previews go to the host's input-preview sink.
void preview_hook(const void* picture, void* context, uint32_t, uint32_t) {
    auto* cb = static_cast<enc_callback_i*>(context);
    // Runs with the callback that init() passed as context; without a callback or a picture the
    // preview is dropped.
    if (cb && picture) cb->put_preview_alt(static_cast<preview_picture_t*>(const_cast<void*>(picture)));
}

}  // namespace

template <typename Sample>
encoder_c<Sample>::encoder_c(const encoder_control_c& control)
    : encoder_i(control),
      control_(&control),
      queue_settings_(control, max_layers_supported),
      settings_(control, 1),
      layers_(control, max_layers_supported),
      pending_settings_(control, 1),
      pending_layers_(control, max_layers_supported),
      wrapper_(control),
      stats_(control, max_layers_supported) {
    // Current and pending records both start from defaults, so layers that a host never fills in
    // still hold initialised values.
    init_settings(*settings_);
    init_layer_settings(layers_.get(), max_layers_supported);
    init_settings(*pending_settings_);
    init_layer_settings(pending_layers_.get(), max_layers_supported);
}

template <typename Sample>
encoder_c<Sample>::~encoder_c() {
    close();
    if (jobs_) {
        // The job records were built by placement new in raw memory, so each needs an explicit
        // destructor call before free. They go after close(), which has joined the encode thread.
        for (int32_t i = 0; i < max_layers_supported; ++i) jobs_[i].~input_job_t();
        free(jobs_);
    }
}

template <typename Sample>
int32_t encoder_c<Sample>::init(enc_callback_i* callback, settings_pair_t in) {
    if (!in.settings || !in.layers) return ENC_NULL_INPUT;
    callback_ = callback;
    *settings_ = *in.settings;
    // Values out of range are pulled in, so max_layers of 0 copies one layer. The host's array
    // must hold at least that many entries; layers beyond it keep the constructor's defaults.
    const int32_t n = std::clamp(settings_->max_layers, 1, max_layers_supported);
    std::copy(in.layers, in.layers + n, layers_.get());
    cpu_features_init(&settings_->cpu_features);
    cpu_features_detect(&settings_->cpu_features, cpu_opt_mask(settings_->cpu_opt));
    deblock_kernels_init<Sample>(&deblock_kernels_, &settings_->cpu_features);
    sao_kernels_init<Sample>(&sao_kernels_, &settings_->cpu_features);
    if constexpr (sizeof(Sample) == 1)
        lib_enc_vvc::alf_kernels_init(&alf_kernels_, &settings_->cpu_features);
    else
        lib_enc_vvc_wide::alf_kernels_init(&alf_kernels_, &settings_->cpu_features);
    // From here close() has work to do: it takes a missing lock_ as a sign that there is nothing
    // to tear down.
    lock_ = std::make_unique<std::recursive_mutex>();
    if (korvane::thread::event_create(&flush_event_, true, false) != 0) return ENC_OUT_OF_MEMORY;
    // The logs decide what the coders measure: they open before the coders' settings are derived.
    int32_t r = open_debug_logs();
    if (r != 0) return r;
    // Must follow the kernel set-up, as the derivation receives pointers to those tables, and
    // precede the queue settings, as it completes thread counts in settings_.
    views_ = build_views();
    const void* pred_table =
        sizeof(Sample) == 1
            ? static_cast<const void*>(select_intra_pred8x8_table_8(settings_->cpu_features, settings_->bit_depth_luma))
            : static_cast<const void*>(select_intra_pred8x8_table_16(settings_->cpu_features, settings_->bit_depth_luma));
    fill_inque_settings(*settings_, layers_.get(), views_->params, queue_settings_.get(),
                        {int32_t(sizeof(Sample)), pred_table, &preview_hook, callback_});
    wrapper_.bind(settings_.get(), queue_settings_.get(), views_->params, callback_);
    wrapper_.attach_tasks(this);
    if ((r = wrapper_.create_input_queues()) != 0) return r;
    if ((r = wrapper_.create_dec_frame_storages()) != 0) return r;
    if ((r = wrapper_.create_rc_streams()) != 0) return r;
    for (int32_t i = 0; i < max_layers_supported; ++i) queues_[i] = wrapper_.queue(i);
    // Comes last because it starts the encode thread, and because the coders it creates take the
    // rate control streams made above.
    if ((r = create_workers()) != 0) return r;
    return 0;
}

template <typename Sample>
coding_params_build_t encoder_c<Sample>::coding_build() {
    // The first index selects the sample width: 0 for 8-bit, 1 for 16-bit. The rest are addresses
    // of members, valid as long as the encoder lives.
    return {int32_t(sizeof(Sample)), size_seed_table(sizeof(Sample) - 1, 0), size_seed_table(sizeof(Sample) - 1, 1),
            &sse_, &deblock_kernels_, &sao_kernels_, &alf_kernels_};
}

template <typename Sample>
layer_views_ref encoder_c<Sample>::build_views() {
    // The set and its reference count share one block from the encoder's allocator. A new set is
    // made each time, so holders of an older one keep it unchanged.
    auto views = std::allocate_shared<layer_views_t>(StlAllocatorT<layer_views_t>(*this));
    views->settings = *settings_;
    derive_coding_params(views->settings, layers_.get(), views->params, coding_build());
    // The derivation completes the thread counts; the encoder's settings take them too.
    *settings_ = views->settings;
    views->params[0].collect_ctu_stats = collect_ctu_stats_ ? 1 : 0;
    return views;
}

template <typename Sample>
void encoder_c<Sample>::close() {
    // Makes a repeated close(), or one without a preceding init(), do nothing; the destructor
    // relies on this.
    if (!lock_) return;
    {
        std::lock_guard<std::recursive_mutex> g(*lock_);
        // Only a running encoder moves to 2; a state left by an emergency shutdown is kept. The
        // guard's scope must end before lock_ is destroyed below, or it would unlock a dead mutex.
        if (state_.load() == 1) state_.store(2);
        wrapper_.stop();
    }
    // The thread is joined before coders, pool, queues and slots go, since it works on them.
    if (thread_started_) {
        korvane::thread::thread_join(&thread_, -1);
        korvane::thread::thread_close(&thread_);
        thread_started_ = false;
    }
    lock_.reset();
    korvane::thread::event_close(&flush_event_);
    // Each slot's coders go on their own thread, as they came: joining a slot's row threads and giving back its
    // pages need nothing of another slot.
    korvane::thread::side_by_side(max_picture_slots, slot_count_, [this](int32_t s) {
        for (auto*& c : coders_[s])
            if (c) {
                kr_delete(*this, c);
                c = nullptr;
            }
    });
    if (pp_pool_) {
        kr_delete(*this, static_cast<SharedThreadPool*>(pp_pool_));
        pp_pool_ = nullptr;
    }
    wrapper_.destroy();
    // These pointers are borrowed from wrapper_, which has just destroyed its side. Null makes
    // get_input_status() answer 0 afterwards.
    std::fill(std::begin(queues_), std::end(queues_), nullptr);
    close_debug_logs();
    if (slots_) {
        for (int32_t i = 0; i < slot_count_; ++i) {
            for (auto& e : slots_[i].done) korvane::thread::event_close(&e);
            slots_[i].~pic_slot_t();
        }
        free(slots_);
        slots_ = nullptr;
    }
}

template <typename Sample>
int32_t encoder_c<Sample>::create_workers() {
    const int32_t layers = std::clamp(settings_->max_layers, 1, max_layers_supported);
    // Bounded by the size of coders_: a request for 20 parallel pictures gives 16 slots, a request
    // for 0 gives one.
    slot_count_ = std::clamp(settings_->num_parallel_pics, 1, max_picture_slots);
    slots_ = static_cast<pic_slot_t*>(alloc(sizeof(pic_slot_t) * uint64_t(slot_count_)));
    if (!slots_) return ENC_OUT_OF_MEMORY;
    for (int32_t i = 0; i < slot_count_; ++i) {
        pic_slot_t* s = new (slots_ + i) pic_slot_t();
        s->index = i;
        s->encoder = this;
        s->layer_count = layers;
        for (int32_t l = 0; l < layers; ++l)
            if (korvane::thread::event_create(&s->done[l], true, true) != 0) return ENC_OUT_OF_MEMORY;
    }
    // close() leaves the job records in place, so they are allocated only when absent.
    if (!jobs_) {
        jobs_ = static_cast<input_job_t*>(alloc(sizeof(input_job_t) * max_layers_supported));
        if (!jobs_) return ENC_OUT_OF_MEMORY;
        for (int32_t i = 0; i < max_layers_supported; ++i) new (jobs_ + i) input_job_t();
    }
    // One thread per slot and layer, plus one per source layer when input is forked and there are
    // several. For example, 4 slots of 2 layers need 8, and 3 forked source layers raise that to
    // 11.
    int32_t threads = slot_count_ * layers;
    if (settings_->forked_input && settings_->num_src_layers > 1) threads += settings_->num_src_layers;
    pp_pool_ = kr_new<SharedThreadPool>(*this, static_cast<const CExtAllocator&>(*this), 0u, threads,
                                        settings_->cpu_features.cpu_count, "PP pool");
    if (!pp_pool_ || pp_pool_->take_status() != 0) return ENC_OUT_OF_MEMORY;
    if (const int32_t r = create_coders(layers); r != 0) return r;
    // Set before the thread exists, so that it never starts in state 0. If creation fails the
    // state is put back and the failure leaves as an exception, not a return code; thread_started_
    // stays false, so close() skips the join.
    state_.store(1);
    if (korvane::thread::thread_create(&thread_, &encoder_c::encode_proc_smp, this, nullptr) != 0) {
        thread_ = nullptr;
        state_.store(0);
        throw std::bad_alloc();
    }
    thread_started_ = true;
    korvane::thread::thread_set_name(&thread_, "encode_proc_smp");
    return 0;
}

template <typename Sample>
int32_t encoder_c<Sample>::create_coders(int32_t layers) {
    // A slot's coders share nothing with another slot's: they are set up side by side, so that start-up lasts
    // about one slot's set-up rather than the sum of all.
    std::vector<int32_t> codes(static_cast<size_t>(slot_count_), 0);
    korvane::thread::side_by_side(slot_count_, slot_count_, [&](int32_t s) {
        for (int32_t l = 0; l < layers; ++l) {
            coder_t* c = kr_new<coder_t>(*this, static_cast<const CExtAllocator&>(*this));
            // Stored before init, so that close() finds and deletes the coder even when its set-up
            // fails. A failure leaves the slot's later layers null.
            coders_[s][l] = c;
            if (!c) {
                codes[size_t(s)] = ENC_OUT_OF_MEMORY;
                return;
            }
            c->slice().report_to(control_);
            codes[size_t(s)] = c->init(views_->params[l], callback_, &stats_[l], wrapper_.rc_stream(l), uint32_t(l));
            if (codes[size_t(s)] != 0) return;
            c->use_views(views_);
        }
    });
    // Scanned in slot order after all jobs end, so the lowest failing slot decides the result
    // whatever the timing.
    for (const int32_t r : codes)
        if (r != 0) return r;
    return 0;
}

template <typename Sample>
int32_t encoder_c<Sample>::attach_callback(enc_callback_i* callback) {
    callback_ = callback;
    for (int32_t l = 0; l < wrapper_.layers(); ++l)
        if (rc_stream_c* rc = wrapper_.rc_stream(l)) {
            // Stops at the first stream that refuses; streams before it are already attached and
            // callback_ is already replaced.
            const int32_t r = rc->attach_stat_io(callback, uint32_t(l));
            if (r != 0) return r;
        }
    return 0;
}

template <typename Sample>
int32_t encoder_c<Sample>::put_frames(input_picture_t* pictures, int32_t count) {
    if (!lock_) return ENC_INVALID_OPERATION;
    // Held during the whole push, so concurrent callers do not share jobs_ and neither end of
    // stream nor close() can cut in halfway.
    std::lock_guard<std::recursive_mutex> g(*lock_);
    if (state_.load() != 1) return ENC_INVALID_OPERATION;
    return wrapper_.push_pictures(pictures, count, pp_pool_, jobs_);
}

template <typename Sample>
int32_t encoder_c<Sample>::flush() {
    if (!lock_) return ENC_INVALID_OPERATION;
    {
        std::lock_guard<std::recursive_mutex> g(*lock_);
        if (state_.load() == encoder_shut_down) return shutdown_result_.load();
        if (state_.load() != 1) return ENC_INVALID_OPERATION;
        // The reset must precede the end-of-stream signal. The other way round, a completion
        // arriving between the two would be erased and the wait below would not end.
        korvane::thread::event_reset(flush_event_);
        wrapper_.signal_eos();
    }
    // Waits without the lock, so that other calls, close() among them, can still take it.
    korvane::thread::event_wait(flush_event_, korvane::thread::INFINITE_WAIT);
    // An emergency shutdown also ends the wait: the stream is not complete then.
    return state_.load() == encoder_shut_down ? shutdown_result_.load() : 0;
}

template <typename Sample>
int32_t encoder_c<Sample>::get_parameter_sets(settings_t*, layer_settings_t* layers, uint8_t* buffer, uint64_t* size) {
    // Works on the caller's first layer record alone; the settings argument is ignored.
    if (!layers) return ENC_FAILED;
    return write_parameter_sets(layers[0], buffer, size);
}

template <typename Sample>
uint32_t encoder_c<Sample>::get_input_status(uint32_t* depth) {
    // Without a queue the answer is 0 and depth is left unwritten.
    if (!queues_[0]) return 0;
    return queues_[0]->get_status(depth);
}

template <typename Sample>
void encoder_c<Sample>::get_settings(settings_pair_t* out) {
    // Hands out pointers to the encoder's own records, not copies; copy_settings() is the call for
    // a snapshot.
    std::lock_guard<std::mutex> g(settings_mutex_);
    *out = {layers_.get(), settings_.get()};
}

template <typename Sample>
void encoder_c<Sample>::copy_settings(settings_t* s, layer_settings_t* layers) {
    std::lock_guard<std::mutex> g(settings_mutex_);
    if (s) *s = *settings_;
    // Copies max_layers_supported entries whatever the number of layers in use, so the caller's
    // array must have room for all of them. Either argument may be null.
    if (layers) std::copy(layers_.get(), layers_.get() + max_layers_supported, layers);
}

template <typename Sample>
int32_t encoder_c<Sample>::reconfigure(settings_pair_t in) {
    std::lock_guard<std::mutex> g(settings_mutex_);
    // The change is tied to a position in the input: if the first queue's pushed_count() is 120,
    // the switch point is 120. The current settings stay as they are here, and a second call
    // before the switch replaces the first.
    pending_switch_ = queues_[0] ? queues_[0]->pushed_count() : 0;
    *pending_settings_ = *in.settings;
    // The layer count comes from the current settings, not from the incoming ones.
    const int32_t n = std::clamp(settings_->max_layers, 1, max_layers_supported);
    std::copy(in.layers, in.layers + n, pending_layers_.get());
    return 0;
}

// The header declares these two instantiations extern, so the members defined above are emitted
// here. Another sample type would need a line in both places.
template class encoder_c<uint8_t>;
template class encoder_c<uint16_t>;
template uint64_t sse_plane<uint8_t>(const void*, const void*, int32_t, int32_t, int32_t, int32_t);
template uint64_t sse_plane<uint16_t>(const void*, const void*, int32_t, int32_t, int32_t, int32_t);

}  // namespace lib_enc_vvc_common
