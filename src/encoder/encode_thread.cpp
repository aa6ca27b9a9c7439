// The encoder's own thread: places pictures in slots, runs their layer tasks, lets rate control check them and
// writes the access units in coding order.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "encoder/encoder.h"

namespace lib_enc_vvc_common {

namespace thr = korvane::thread;
using lib_enc_vvc::dpb_picture_t;
using picture_record_t = lib_enc_vvc::coder_picture_t;

namespace {

bool wait_done(pic_slot_t& s) {
    for (int32_t l = 0; l < s.layer_count; ++l) thr::event_wait(s.done[l], thr::INFINITE_WAIT);
    return true;
}

constexpr const char* out_of_memory_text = "An emergency shutdown occurred due to out of memory.";

// A lack of memory anywhere in the pipeline (a coding task, an input queue's analysis) stops the encoder with this
// text, and the host hears out of memory.
struct out_of_memory_shutdown : std::runtime_error {
    out_of_memory_shutdown() : std::runtime_error(out_of_memory_text) {}
};

}  // namespace

template <typename Sample>
uint32_t encoder_c<Sample>::encode_proc_smp(void* self) {
    auto* e = static_cast<encoder_c*>(self);
    try {
        e->encode_loop();
    } catch (const out_of_memory_shutdown& x) {
        e->shutdown_result_.store(ENC_OUT_OF_MEMORY);
        e->emergency_shutdown(x.what());
    } catch (const std::bad_alloc&) {
        e->shutdown_result_.store(ENC_OUT_OF_MEMORY);
        e->emergency_shutdown(out_of_memory_text);
    } catch (const std::exception& x) {
        e->emergency_shutdown(x.what());
    } catch (...) {
        e->emergency_shutdown("Emergency shutdown happened");
    }
    // Whoever waits in flush must not wait for a thread that is gone.
    thr::event_set(e->flush_event_);
    return 0;
}

template <typename Sample>
uint32_t encoder_c<Sample>::run_layer_task(void* arg) {
    auto* t = static_cast<pic_slot_t::layer_task_t*>(arg);
    auto* e = static_cast<encoder_c*>(t->slot->encoder);
    switch (t->layer) {
        case 0: e->wrapper_.encode_layer_0(t->slot); break;
        case 1: e->wrapper_.encode_layer_1(t->slot); break;
        case 2: e->wrapper_.encode_layer_2(t->slot); break;
        default: e->wrapper_.encode_layer_3(t->slot); break;
    }
    return 0;
}

template <typename Sample>
int32_t encoder_c<Sample>::encode_layer(pic_slot_t* slot, int32_t layer) {
    // Any failure of a coding task shuts the encoder down; what it was is kept for the report.
    auto note = [slot](const char* what) {
        if (!slot->failure[0]) std::snprintf(slot->failure, sizeof slot->failure, "%s", what);
    };
    try {
        return coders_[slot->index][layer]->encode();
    } catch (const std::bad_alloc&) {
        return ENC_OUT_OF_MEMORY;
    } catch (const std::exception& x) {
        note(x.what());
        return ENC_OUT_OF_MEMORY;
    } catch (...) {
        note("unknown failure of a coding task");
        return ENC_OUT_OF_MEMORY;
    }
}

template <typename Sample>
void encoder_c<Sample>::abort_out_of_memory(pic_slot_t* slot) {
    slot->out_of_memory.store(1);
    abort_slot(*slot);
}

template <typename Sample>
void encoder_c<Sample>::encode_loop() {
    const int32_t layers = std::clamp(settings_->max_layers, 1, max_layers_supported);
    for (int32_t s = 0; s < slot_count_; ++s)
        for (int32_t l = 0; l < layers; ++l) coders_[s][l]->stamp_start();
    bool stop = false;
    for (;;) {
        pic_slot_t* cur = &slots_[cursor_];
        schedule_slots();
        pic_slot_t* target = cur;
        const uint32_t st = cur->state.load();
        if (cur->is_free() || st == pic_slot_t::LAUNCHED) {
            cursor_ = (cursor_ + 1) % slot_count_;
        } else {
            wait_slot(*cur);
            if (cur->out_of_memory.load()) {
                if (cur->failure[0]) throw std::runtime_error(std::string("H.266/VVC Error. Coding failed: ") + cur->failure);
                throw out_of_memory_shutdown();
            }
            for (int32_t l = 0; l < layers; ++l) coders_[cur->index][l]->fill_rc_statistics();
            pic_slot_t* given = output_index_ != cursor_ ? &slots_[output_index_] : cur;
            const int32_t r = finish_picture(*given);
            if (r == ENC_NOT_FINISHED) continue;
            if (r != 0) throw std::runtime_error("Emergency shutdown happened");
            target = given;
        }
        if (end_of_stream_ && count_busy_slots() == 0) {
            print_summary();
            end_of_stream_ = false;
            thr::event_set(flush_event_);
            continue;
        }
        if (!target->is_free() || end_of_stream_) continue;

        inque::src_frame_i* frames[max_layers_supported] = {};
        const int32_t inputs = std::clamp(settings_->num_src_layers, 1, max_layers_supported);
        for (int32_t i = 0; i < inputs; ++i) {
            const int32_t r = wrapper_.next_picture(frames, i);
            if (r == 2) end_of_stream_ = true;
            else if (r == 1) stop = true;
            else if (r == inque::QUEUE_OUT_OF_MEMORY) throw out_of_memory_shutdown();
            else if (r != 0) throw std::runtime_error("Emergency shutdown happened");
        }
        if (stop || end_of_stream_) {
            // Frames already taken go back to their queues.
            for (int32_t i = 0; i < inputs; ++i)
                if (frames[i] && wrapper_.queue(i)) wrapper_.queue(i)->release_frame(frames[i]);
            if (stop) return;
            continue;
        }
        if (settings_->multilayer_coding == INFER_CODING || settings_->multilayer_coding == SCALABLE_MULTILAYER_CODING)
            for (int32_t l = 1; l < max_layers_supported; ++l) frames[l] = frames[0];
        if (start_picture(*target, frames) != 0) throw std::runtime_error("Emergency shutdown happened");
        for (int32_t l = 0; l < layers; ++l) wrapper_.rc_stream(l)->add_picture(frames[l]->info());
        launch_picture(*target);
    }
}

template <typename Sample>
int32_t encoder_c<Sample>::schedule_slots() {
    int32_t running = 0;
    for (int32_t i = 0; i < slot_count_; ++i) running += slots_[i].state.load() == pic_slot_t::RUNNING;
    while (running < slot_count_) {
        pic_slot_t* s = next_launched_slot();
        if (!s) break;
        for (int32_t l = 0; l < s->layer_count; ++l) {
            s->dpb_picture[l]->abort.exchange(0);
            thr::event_reset(s->done[l]);
        }
        s->state.store(pic_slot_t::RUNNING);
        for (int32_t l = 0; l < s->layer_count; ++l) {
            s->tasks[l] = {s, l};
            s->items[l] = ThreadTaskItem{&encoder_c::run_layer_task, &s->tasks[l], s->done[l], 0, 0};
            pp_pool_->post(&s->items[l]);
        }
        ++running;
    }
    return running;
}

template <typename Sample>
pic_slot_t* encoder_c<Sample>::next_launched_slot() {
    for (int32_t i = 0; i < slot_count_; ++i)
        if (slots_[i].state.load() == pic_slot_t::LAUNCHED) return &slots_[i];
    return nullptr;
}

template <typename Sample>
int32_t encoder_c<Sample>::count_busy_slots() const {
    int32_t n = 0;
    for (int32_t i = 0; i < slot_count_; ++i) n += slots_[i].state.load() != pic_slot_t::FREE;
    return n;
}

template <typename Sample>
void encoder_c<Sample>::launch_picture(pic_slot_t& s) {
    s.state.store(pic_slot_t::LAUNCHED);
    const uint32_t q = get_input_status(nullptr);
    for (int32_t l = 0; l < s.layer_count; ++l) coders_[s.index][l]->launch(s.frame[l], q);
}

template <typename Sample>
void encoder_c<Sample>::wait_slot(pic_slot_t& s) {
    const uint32_t st = s.state.load();
    if (st != pic_slot_t::RUNNING && st != pic_slot_t::ABORTING) return;
    wait_done(s);
    s.state.store(st == pic_slot_t::RUNNING ? pic_slot_t::DONE : pic_slot_t::ABORTED);
}

template <typename Sample>
int32_t encoder_c<Sample>::apply_pending_settings(pic_slot_t& s) {
    std::lock_guard<std::mutex> g(settings_mutex_);
    *settings_ = *pending_settings_;
    const int32_t n = std::clamp(settings_->max_layers, 1, max_layers_supported);
    std::copy(pending_layers_.get(), pending_layers_.get() + n, layers_.get());
    pending_switch_ = INT64_MAX;
    // Pictures in flight keep the set they hold; the new one serves the pictures from this slot on.
    views_ = build_views();
    s.views = views_;
    for (int32_t l = 0; l < wrapper_.layers() && l < max_layers_supported; ++l) {
        if (auto* storage = wrapper_.storage(l)) storage->use_params(&views_->params[l]);
        if (rc_stream_c* rc = wrapper_.rc_stream(l)) rc->use_params(&views_->params[l]);
    }
    return wrapper_.rc_stream(0)->reconfigure(&views_->params[0].rc);
}

template <typename Sample>
int32_t encoder_c<Sample>::start_picture(pic_slot_t& s, inque::src_frame_i* const* frames) {
    const bool stacked = settings_->multilayer_coding == DEPENDENT_MULTILAYER_CODING ||
                         settings_->multilayer_coding == SCALABLE_MULTILAYER_CODING;
    s.views = views_;
    // A change waits for a random-access picture at or after the one it was handed in with; every layer of the
    // picture is then coded with it.
    for (int32_t l = 0; l < s.layer_count && pending_switch_ != INT64_MAX; ++l) {
        const inque::frame_info_t* info = frames[l]->info();
        if (info->picture_number < pending_switch_ || info->nal_kind < 3) continue;
        if (const int32_t r = apply_pending_settings(s)) return r;
    }
    const layer_views_t& views = *s.views;
    for (int32_t l = 0; l < s.layer_count; ++l) {
        inque::frame_info_t* info = frames[l]->info();
        auto* storage = wrapper_.storage(l);
        dpb_picture_t* dpb = storage->take_picture(info);
        // Every entry still needed: the picture cannot be placed.
        if (!dpb) return -1;
        dpb->layer = uint32_t(l);
        dpb->coding_done = s.done[l];
        coder_t& coder = *coders_[s.index][l];
        coder.use_views(s.views);
        picture_record_t* rec = coder.begin_picture(frames[l], dpb);
        if (stacked && l > 0 && rec->info.picture_type == 0) rec->info.picture_type = 1;
        s.record[l] = rec;

        const coding_params_t& cp = views.params[l];
        const int32_t ref_layer = cp.ref_layer_index;
        coder.ref_layer_picture = cp.snr_layer && ref_layer >= 0 && ref_layer < l ? s.record[ref_layer] : nullptr;
        if (stacked) {
            rec->lower_layer = l > 0 ? s.record[l - 1] : nullptr;
            rec->lower_layer_intra = l > 0 && s.record[0]->info.picture_type == 0 ? 1 : 0;
            uint32_t current[4];
            coder.default_scaling_window(current);
            if (!std::equal(current, current + 4, dpb->scaling_window)) {
                coder.set_scaling_window(dpb->scaling_window);
                std::copy(dpb->scaling_window, dpb->scaling_window + 4, current);
            }
            if (!std::equal(current, current + 4, layer_window_[l])) {
                rec->repeat_pps = 1;
                std::copy(current, current + 4, layer_window_[l]);
            }
        } else {
            rec->lower_layer = nullptr;
            rec->lower_layer_intra = 0;
        }
        rec->output_picture = layers_[l].generated_layer == 0 ? 1 : 0;
        // Pictures start here in coding order: one clock tick a picture from the buffering-period picture, and
        // output once every picture that precedes it in display order (at most the reorder depth) is decoded.
        // A buffering-period picture itself is timed from the one before it: the decoder anchors its removal there.
        const int64_t prev_bp = bp_coding_number_[l];
        if (rec->info.nal_kind >= 3) bp_coding_number_[l] = rec->info.coding_number;
        const int64_t since_bp = rec->info.coding_number - (rec->info.nal_kind >= 3 ? prev_bp : bp_coding_number_[l]);
        const int64_t reorder = int64_t(cp.sps.dpb.sublayer[cp.sps.sps_max_sublayers_minus1].dpb_max_num_reorder_pics);
        const int64_t output = rec->info.picture_number - rec->info.coding_number + reorder;
        rec->pt_values[0] = uint32_t(std::max<int64_t>(since_bp, 0));
        rec->pt_values[1] = uint32_t(std::max<int64_t>(output, 0));
        rec->lists.picture = dpb;
        rec->lists.lower_layer = stacked && l > 0 ? s.dpb_picture[l - 1] : nullptr;
        if (storage->build_reference_lists(&rec->lists, &rec->info) != 0) {
            storage->drop(dpb);
            return -1;
        }
        s.dpb_picture[l] = dpb;
        s.frame[l] = frames[l];
    }
    return 0;
}

template <typename Sample>
void encoder_c<Sample>::abort_slot(pic_slot_t& s) {
    const uint32_t st = s.state.load();
    if (st == pic_slot_t::RUNNING) {
        for (int32_t l = 0; l < s.layer_count; ++l) s.dpb_picture[l]->abort.exchange(1);
        s.state.store(pic_slot_t::ABORTING);
        for (int32_t l = 0; l < s.layer_count; ++l) {
            s.dpb_picture[l]->decision_grid->set_all();
            s.dpb_picture[l]->recon_grid->set_all();
        }
    } else if (st == pic_slot_t::LAUNCHED || st == pic_slot_t::DONE) {
        s.state.store(pic_slot_t::ABORTED);
    }
}

template <typename Sample>
int32_t encoder_c<Sample>::finish_picture(pic_slot_t& p) {
    if (p.is_free()) return 0;
    int64_t ids[max_picture_slots];
    for (int32_t i = 0; i < slot_count_; ++i)
        ids[i] = slots_[i].is_free() ? -1 : slots_[i].dpb_picture[0]->number;
    bool requantised = false, deferred = false;
    bool marked[max_picture_slots] = {};
    pic_slot_t& at_cursor = slots_[cursor_];
    for (int32_t l = 0; l < p.layer_count; ++l) {
        rc_stream_c* rc = wrapper_.rc_stream(l);
        if (at_cursor.is_free()) break;
        const int32_t answer = rc->check_picture(at_cursor.record[l]->rc);
        if (answer == 2) {
            // Rate control waits for later pictures before it judges this one.
            deferred = true;
            continue;
        }
        if (answer != 1) continue;
        // Copies: running pictures read their own records; their new QPs come with the relaunch.
        rc_picture_fields_t copies[max_picture_slots];
        rc_picture_fields_t* recs[max_picture_slots];
        int32_t n = 0;
        for (int32_t k = 0; k < slot_count_; ++k) {
            pic_slot_t& s = slots_[(p.index + k) % slot_count_];
            if (s.is_free()) continue;
            const rc_picture_fields_t& live = s.record[l]->rc;
            copies[n] = rc_picture_fields_t{};
            copies[n].picture_id = live.picture_id;
            copies[n].coding_number = live.coding_number;
            copies[n].qp = live.qp;
            recs[n] = &copies[n];
            ++n;
        }
        uint64_t changed[max_picture_slots + 16];
        int32_t m = rc->requantize(recs, n, changed);
        if (m > 0) requantised = true;
        // Pictures that reference a changed picture are coded again too.
        for (int32_t k = 0; k < slot_count_; ++k) {
            pic_slot_t& s = slots_[(p.index + k) % slot_count_];
            if (s.is_free()) continue;
            const picture_record_t& r = *s.record[l];
            const uint64_t id = uint64_t(r.info.picture_number);
            if (std::find(changed, changed + m, id) != changed + m) continue;
            bool uses = false;
            for (int list = 0; list < 2 && !uses; ++list)
                for (int32_t j = 0; j < r.lists.ref_count[list] && !uses; ++j)
                    uses = std::find(changed, changed + m, uint64_t(r.lists.ref_list[list][j]->number)) != changed + m;
            if (uses && m < int32_t(std::size(changed))) changed[m++] = id;
        }
        for (int32_t i = 0; i < slot_count_; ++i)
            if (ids[i] >= 0 && std::find(changed, changed + m, uint64_t(ids[i])) != changed + m) marked[i] = true;
    }
    if (requantised) {
        for (int32_t i = 0; i < slot_count_; ++i)
            if (marked[i]) abort_slot(slots_[i]);
        for (int32_t i = 0; i < slot_count_; ++i)
            if (marked[i]) wait_slot(slots_[i]);
        for (int32_t k = 0; k < slot_count_; ++k) {
            pic_slot_t& s = slots_[(p.index + k) % slot_count_];
            if (!marked[s.index]) continue;
            for (int32_t l = 0; l < s.layer_count; ++l) {
                s.dpb_picture[l]->decision_grid->reset();
                s.dpb_picture[l]->recon_grid->reset();
                s.dpb_picture[l]->complete.store(0);
            }
            launch_picture(s);
        }
        if (marked[p.index]) {
            cursor_ = output_index_;
            return ENC_NOT_FINISHED;
        }
    } else if (deferred && deferrals_ < slot_count_) {
        // A deferral that has gone round the whole ring has no later picture left to wait for: write P.
        ++deferrals_;
        cursor_ = (cursor_ + 1) % slot_count_;
        return ENC_NOT_FINISHED;
    }
    deferrals_ = 0;

    int32_t result = 0;
    for (int32_t l = 0; l < p.layer_count && result == 0; ++l) {
        picture_record_t& rec = *p.record[l];
        wrapper_.storage(l)->release_references(&rec.lists);
        coders_[p.index][l]->emit_picture();
        enc_output_t out{};
        fill_output(rec, out);
        if (rec.output_picture) {
            picture_statistics(rec);
            if (callback_) result = callback_->write_output(&out, &stats_[l]);
        }
        rec.chunk_data[0] = rec.chunk_data[1] = nullptr;
        rec.chunk_size[0] = rec.chunk_size[1] = 0;
    }
    release_slot(p);
    output_index_ = (output_index_ + 1) % slot_count_;
    cursor_ = output_index_;
    return result;
}

template <typename Sample>
void encoder_c<Sample>::release_slot(pic_slot_t& s) {
    // Layers sharing one input share its frame: hand each frame back once.
    inque::src_frame_i* frames[max_layers_supported] = {};
    const int32_t inputs = std::clamp(settings_->num_src_layers, 1, max_layers_supported);
    for (int32_t i = 0; i < inputs; ++i) frames[i] = s.frame[i];
    wrapper_.release_picture(s.dpb_picture, frames);
    s.out_of_memory.store(0);
    s.failure[0] = 0;
    s.state.store(pic_slot_t::FREE);
    s.views.reset();
    std::fill(std::begin(s.frame), std::end(s.frame), nullptr);
    std::fill(std::begin(s.dpb_picture), std::end(s.dpb_picture), nullptr);
}

template <typename Sample>
void encoder_c<Sample>::fill_output(const picture_record_t& r, enc_output_t& o) const {
    o.picture_type = r.info.picture_type;
    o.type_level = r.info.b_level;
    o.picture_order = r.info.pics_since_idr;
    o.picture_id = uint64_t(r.info.picture_number);
    o.coding_position = uint64_t(r.info.coding_number);
    o.display_number = r.info.picture_number_copy;
    o.coding_number = r.info.layer_counter;
    o.arrival_ms = r.info.arrival_ms;
    o.delay_ms = 0;
    o.layer = int32_t(r.layer);
    o.temporal_id = r.info.temporal_id;
    o.random_access = r.repeat_sps;
    o.total_bytes = r.total_bytes();
    o.chunk_count = uint32_t(r.chunk_count);
    o.chunk_data = const_cast<uint8_t**>(r.chunk_data);
    o.chunk_size = const_cast<uint64_t*>(r.chunk_size);
    o.metadata = static_cast<frame_metadata_t*>(r.info.metadata);
    o.metadata_size = int64_t(int32_t(r.info.metadata_bytes));
    o.user_data_a = static_cast<user_data_list_t*>(r.info.user_data[0]);
    o.user_data_b = static_cast<user_data_list_t*>(r.info.user_data[1]);
}

template <typename Sample>
void encoder_c<Sample>::emergency_shutdown(const char* text) {
    wrapper_.stop();
    std::lock_guard<std::recursive_mutex> g(*lock_);
    state_.store(encoder_shut_down);
    for (int32_t i = 0; i < slot_count_; ++i) abort_slot(slots_[i]);
    for (int32_t i = 0; i < slot_count_; ++i) {
        wait_slot(slots_[i]);
        if (!slots_[i].is_free()) {
            for (int32_t l = 0; l < slots_[i].layer_count; ++l)
                if (slots_[i].record[l]) wrapper_.storage(l)->release_references(&slots_[i].record[l]->lists);
            release_slot(slots_[i]);
        }
        slots_[i].state.store(pic_slot_t::FREE);
    }
    try {
        print_summary();
    } catch (...) {
        // Often out of memory again: the reason below matters more than the summary.
    }
    // The host learns why before a waiting flush returns.
    control_->errorf("%s", text);
    thr::event_set(flush_event_);
}

template class encoder_c<uint8_t>;
template class encoder_c<uint16_t>;

}  // namespace lib_enc_vvc_common
