// The queue's traffic with the encoder: numbering and pushing pictures, the coding-order hand-out, flush and stop.
#include <algorithm>
#include <cstring>

#include "lib_inque/queue_core.h"

namespace inque::core {

namespace thr = korvane::thread;

// Readies a recycled frame for its new cycle. push_common calls it under the lock once the import
// has succeeded, because it updates ptd_poc_base and its order must follow the sequence numbers.
template <typename T>
void src_queue_c<T>::begin_frame(src_frame_c<T>* f, const input_picture_t& p, int64_t seq) {
    // get_next_frame hands out a frame only at state 2 or more and then sets 3, so a reused frame
    // has to drop back before it can reach the ring again.
    f->state.store(1);
    f->arrival_ms = p.arrival_ms;
    f->picture_type = -1;
    int64_t number;
    // With external types the number follows the POC, not the push order. A picture with POC 0
    // pushed as sequence 120 sets the base to 120; if the next push, sequence 121, has POC 8, its
    // number is 128.
    if (settings.external_ptd && p.ptd) {
        std::memcpy(&f->ptd, p.ptd, sizeof(f->ptd));
        if (f->ptd.poc == 0) ptd_poc_base = seq;
        number = ptd_poc_base + f->ptd.poc;
        f->scene_class = 0;
        f->intra_window = 0;
    } else {
        number = seq;
        f->scene_class = p.forced_scene_class;
        f->intra_window = int64_t(p.forced_scene_param);
    }
    f->picture_number = f->repeat_of = f->picture_number_copy = number;
    f->input_word_a = p.zero_c;
    f->input_word_b = p.zero_d;
    f->fade_state = 0;
    f->info_record.closed_gop_anchor = 0;
    // The bit pattern of a quiet NaN, copied bytewise so that it is stored exactly. Ordinary
    // comparisons with it are false, so an unset value never passes for a measured one.
    const uint64_t nan = 0xfff8000000000000ull;
    for (double& d : f->info_record.analysis) std::memcpy(&d, &nan, sizeof(d));
    int32_t preset = 0;
    // Only picture 0 gets a preset other than 0. The product is widened before it is capped at the
    // int32_t maximum: a max_intra_period of 60 with an irap_period of 2 gives 120.
    if (number == 0 && settings.fixed_intra_position && settings.scene_change_type == 0)
        preset = int32_t(std::min<int64_t>(int64_t(settings.max_intra_period) * settings.irap_period, 0x7FFFFFFF));
    for (int32_t& v : f->layer_values) v = preset;
    std::memset(f->layer_offsets, 0, sizeof(f->layer_offsets));
    if (p.metadata && p.metadata_size) {
        // Metadata beyond the configured size is cut off, and metadata_bytes records what was
        // copied, not what the caller supplied.
        const uint32_t n = std::min<uint32_t>(p.metadata_size, uint32_t(settings.metadata_size));
        f->metadata_copy = settings.copy_fn(f->metadata, p.metadata, n);
        f->metadata_bytes = n;
    } else {
        f->metadata_copy = nullptr;
        f->metadata_bytes = 0;
    }
    for (uint32_t r = 0; r < f->row_count; ++r) {
        src_picture_c<T>* pic = f->pictures[r];
        if (!pic) continue;
        pic->padded = 0;
        pic->picture_number = number;
        pic->stats = stats_blocks_t{};
        pic->analysis_counter = 0;
        pic->text_x = pic->text_y = 0;
    }
    f->weighted_flags[0] = f->weighted_flags[1] = 0;
    f->num_l0_refs = f->num_l1_refs = 0;
    f->l0_first_seq = f->l1_first_seq = -1;
    f->ref_entries = ref_entries_t{};
    f->first_top_b = nullptr;
    f->first_analysis_row = 0;
    f->coding_number = -1;
    f->is_reference = 0;
    f->nal_kind = 0;
    if (f->row_count) {
        src_picture_c<T>* last = f->pictures[f->row_count - 1];
        for (int c = 0; c < 3; ++c) last->planes[c] = last->saved_planes[c];
    }
    std::memset(f->ref_layer_frames, 0, sizeof(f->ref_layer_frames));
    f->ref_layer_count = uint32_t(ref_queue_list.size());
    // The lookup goes by picture number, so it has to come after the numbering above. Entries with
    // no queue behind them stay null from the memset.
    if (settings.ref_queue_count) {
        for (size_t k = 0; k < ref_queue_list.size() && k < 12; ++k)
            f->ref_layer_frames[k] = static_cast<src_frame_c<T>*>(ref_queue_list[k]->find_frame(number));
    }
    // Held for the frames of the dependent queues, which drop it when their analysis is final.
    for (int32_t k = dependent_queues.load(); k > 0; --k) f->add_ref();
    f->motion_class = -1;
    f->spatial_cost = f->temporal_cost = 0;
    // From here on whoever waits for this frame's finalisation waits for this cycle's.
    f->finalize_task.arm();
}

// Common path of both push calls: wait for a slot, take a frame, import the pixels without the
// lock, then number and link the frame under it and start its pre-analysis. A frame taken but not
// accepted goes back through unref and release.
template <typename T>
int32_t src_queue_c<T>::push_common(const input_picture_t* pics, uint32_t count, bool raw, void* const* wait_event) {
    if (!pics || !count || !lock) return QUEUE_PUSH_CLOSING;
    const uint64_t t0 = queue_clock_ns();
    // Checked before the slot wait, so a refused picture costs neither a slot nor a frame. The
    // lock covers ptd_history, which the check uses.
    if (!raw && settings.external_ptd) {
        pic_type_description_t* ptd = const_cast<pic_type_description_t*>(
            static_cast<const pic_type_description_t*>(pics[0].ptd));
        std::lock_guard<thr::CriticalSection> g(*lock);
        if (!ptd_check(ptd_history, settings, control.callbacks, ptd)) return QUEUE_PTD_REFUSED;
    }
    // A failed queue takes no more pictures: they would never be analysed.
    if (const int32_t e = failure.load(std::memory_order_acquire)) return e;
    // Blocks while no slot is free. closing is tested only after the wait because stop() releases
    // a single unit to wake a blocked push; that push gives the unit back, which wakes the next
    // one in turn.
    thr::semaphore_wait(&free_slots, -1);
    {
        std::lock_guard<thr::CriticalSection> g(*lock);
        if (closing) {
            thr::semaphore_release(&free_slots, nullptr);
            return QUEUE_PUSH_CLOSING;
        }
    }
    src_frame_c<T>* f = pools.take();
    if (!f) {
        thr::semaphore_release(&free_slots, nullptr);
        return QUEUE_IMPORT_FAILED;
    }
    if (pager) thr::semaphore_release(&pager_wake, nullptr);
    if (filter_planes_pooled() && !f->pictures[settings.row_count - 1]->filter_block) {
        f->unref();
        f->release();
        return QUEUE_OUT_OF_MEMORY;
    }
    // The stamps mark entry, frame in hand and import done, so [1] - [0] is mostly the wait for a
    // slot and [2] - [1] covers the import.
    f->push_times[0] = t0;
    f->push_times[1] = queue_clock_ns();
    const input_picture_t& first = pics[0];
    // The frame keeps its own copies of the entry's record pointers; the entry's lists are left empty.
    lib_enc_vvc_common::user_data_list_t* lists[2] = {first.user_data_irap, first.user_data};
    user_list_t* mine[2] = {&f->user_data_1, &f->user_data_2};
    // Each record gains a use for the frame's copy of its pointer. Null records are carried over
    // as null, so readers of these lists must test for them, as the map search below does.
    for (int l = 0; l < 2; ++l) {
        if (!lists[l]) continue;
        for (kr_user_data_t* u : lists[l]->records) {
            if (u) ++u->use_count;
            mine[l]->records.push_back(u);
        }
        lists[l]->records.clear();
    }
    f->ext_qp_map = nullptr;
    f->ext_qp_map_bytes = 0;
    // The first record of type 3 wins. The map is not copied: ext_qp_map points into the record,
    // so it is valid only as long as that record lives.
    if (settings.aq_mode == AQ_MODE_EXTERNAL_MAP)
        for (const kr_user_data_t* u : f->user_data_2.records)
            if (u && u->type == 3) {
                f->ext_qp_map = u->data;
                f->ext_qp_map_bytes = u->size;
                break;
            }
    int32_t rc;
    if (raw) {
        f->import_row = -1;
        rc = pre.import_rows(f, pics, count);
    } else {
        // The picture normally goes into the last row. With several layers and no input filtering
        // it goes into the first coded row whose padded luma matches its size rounded up to 16:
        // 1920x1080 looks for 1920x1088. Without a match the last row stays.
        int32_t row = settings.row_count - 1;
        if (settings.multi_layer && settings.input_filtering == 0)
            for (int32_t r = settings.first_coded_row; r < settings.row_count; ++r)
                if (settings.rows[r].luma.padded_width == ((first.width + 15) & ~15) &&
                    settings.rows[r].luma.padded_height == ((first.height + 15) & ~15)) {
                    row = r;
                    break;
                }
        f->import_row = row;
        rc = row >= 0 ? pre.import(f->pictures[row], first) : -1;
    }
    if (rc != 0) {
        f->unref();
        f->release();
        return QUEUE_IMPORT_FAILED;
    }
    f->push_times[2] = queue_clock_ns();
    if (!raw && settings.gpu_analysis == 1) gpu_upload(f);
    // The caller's event is awaited before the lock is taken, so a late signal delays this push
    // but not the hand-out.
    if (!raw && wait_event && *wait_event) {
        auto ev = static_cast<thr::event_t>(*wait_event);
        thr::event_wait(ev, thr::INFINITE_WAIT);
    }
    int64_t seq;
    {
        // Number, link and count change in one locked step, so concurrent pushes link frames in
        // sequence order. The number is drawn only after a successful import, so a failed push
        // leaves no gap.
        std::lock_guard<thr::CriticalSection> g(*lock);
        seq = pushed++;
        begin_frame(f, first, seq);
        // The queue's hold on its newest frame passes to the next frame's link (dropped after its pre-analysis).
        f->add_ref();
        f->next_pushed = last_pushed;
        last_pushed = f;
        ++queued;
        f->pre_analysis_task.body = [this, f] { pre_analyze_one_frame(f); };
        // If the pre-analysis fails or never runs, its body cannot be relied on to drop the link,
        // and the previous frame would stay held.
        f->pre_analysis_task.rescue = [f] { f->drop_push_link(); };
    }
    // Spreads successive frames over the workers: with 4 workers, sequences 0 to 3 get hints 1, 2,
    // 3 and 0. The max keeps the divisor from being 0.
    const uint16_t hint = uint16_t((seq + 1) % std::max<uint32_t>(worker_count, 1));
    // Started after the lock is dropped, since run_here does the whole pre-analysis on this
    // thread. run_here also rethrows a failure of the body, so without fibers a push can throw.
    if (f->use_fiber)
        f->pre_analysis_task.post(hint);
    else
        f->pre_analysis_task.run_here(hint);
    return QUEUE_OK;
}

template <typename T>
int32_t src_queue_c<T>::push_picture(const input_picture_t* picture, void* const* wait_event) {
    return push_common(picture, 1, false, wait_event);
}

// The entries together make up one frame. The type description is not checked here, though
// begin_frame still reads the one of the first entry.
template <typename T>
int32_t src_queue_c<T>::push_picture_raw(const input_picture_t* pictures, uint32_t count) {
    return push_common(pictures, count, true, nullptr);
}

// Runs as a task while flush() or stop() holds the lock and waits for it. Neither this body nor
// anything it joins may take the lock from another thread, or both sides would wait for ever.
template <typename T>
void src_queue_c<T>::run_end_body() {
    // The mini-GOP in progress is closed and every decided frame goes into analysis.
    if (settings.vscd_mode) {
        if (vscd_window.size() >= 2) {
            src_frame_c<T>* b = vscd_window.back();
            src_frame_c<T>* a = vscd_window[vscd_window.size() - 2];
            // The newest frame has no successor, so its predecessor stands in on both sides of the
            // test.
            if (scene_cut(a, b, a)) {
                if (b->scene_class < 4) b->scene_class = 4;
                b->fade_state = 0;
            }
        }
        // Frames are typed oldest first, and each is still in the window while it is being typed.
        while (!vscd_window.empty()) {
            assign_gop_types(vscd_window.front());
            vscd_window.erase(vscd_window.begin());
        }
    }
    close_mini_gop();
    dispatch_decided_frames(true);
    // The slot just before coding_pos; adding the ring size keeps the index from going negative:
    // position 0 in a ring of 16 gives 15. The slot is null if that frame was already handed out.
    const int32_t last = (coding_pos - 1 + sizes.ring_size) % sizes.ring_size;
    if (frame_ring[last]) frame_ring[last]->finalize_task.join();
}

// Ends the current stream but leaves the queue open for another. The newest pre-analysis is joined
// before the lock is taken, so the hand-out is not shut out meanwhile.
template <typename T>
void src_queue_c<T>::flush() {
    if (closing || !lock) return;
    if (queued > 0 && last_pushed) last_pushed->pre_analysis_task.join();
    std::lock_guard<thr::CriticalSection> g(*lock);
    flushed = 0;
    flush_pending = 1;
    // No later frame will take over this hold, so it is dropped here. The first frame pushed after
    // the flush then links to null.
    if (last_pushed) {
        last_pushed->drop_ref();
        last_pushed = nullptr;
    }
    if (queued > 0) {
        // The task lives on this stack, so the join must come before the scope ends.
        queue_task_c body;
        body.bind(&task_env);
        body.body = [this] { run_end_body(); };
        body.post();
        body.join();
        // The lag no longer holds frames back: what it absorbed counts again.
        analysed_units.fetch_add(primed, std::memory_order_acq_rel);
        primed = 0;
    }
    histogram_detector_reset(histogram_detector);
    ref_buffer.clear();
    if (aq) aq->prepare_vectors();
    restart_gop();
    // Wakes a get_next_frame that is waiting under the lag rule, so that it looks again under the
    // flush rule.
    handout.advance();
}

// Apart from stop(), only get_next_frame sets flushed, when it reports the end of the stream.
// Another thread must therefore keep fetching frames while this one waits. The test takes the lock
// itself, so the caller must not hold it.
template <typename T>
uint32_t src_queue_c<T>::wait_flush() {
    if (closing) return closing;
    if (!flush_pending) return 0;
    handout.wait_until([this] {
        if (closing) return true;
        std::lock_guard<thr::CriticalSection> g(*lock);
        return flushed != 0;
    });
    std::lock_guard<thr::CriticalSection> g(*lock);
    flush_pending = 0;
    // Counts the end-of-stream hand-outs did not take would let later hand-outs run ahead of the analysis.
    analysed_units.store(0, std::memory_order_release);
    primed = 0;
    return 0;
}

template <typename T>
uint32_t src_queue_c<T>::flush_and_wait() {
    flush();
    return wait_flush();
}

// Waits for the next frame in coding order. It is built for one fetching thread: read_pos moves
// only in the second locked stretch, and a second caller arriving between the two would pick the
// same frame.
template <typename T>
int32_t src_queue_c<T>::get_next_frame(src_frame_i** out, void* reset_event) {
    if (!lock) return QUEUE_CLOSING;
    src_frame_c<T>* f = nullptr;
    for (;;) {
        // Noted before the test: a frame finished, a flush, a stop or a failure after this point ends the wait
        // below at once.
        const uint64_t noted = handout.seen();
        if (closing) return QUEUE_CLOSING;
        if (const int32_t e = failure.load(std::memory_order_acquire)) return e;
        {
            std::lock_guard<thr::CriticalSection> g(*lock);
            // The first analysed frames after a start or a flush stay ahead of the hand-out.
            if (!flush_pending)
                for (int32_t n = analysed_units.load(std::memory_order_acquire); primed < handout_lag && n > 0; --n) {
                    analysed_units.fetch_sub(1, std::memory_order_acq_rel);
                    ++primed;
                }
            // The end of the stream is told once a flush; until wait_flush closes the flush nothing else is due.
            if (flush_pending && queued <= 0 && !flushed) {
                flushed = 1;
                handout.advance();
                return QUEUE_END_OF_STREAM;
            }
            // Only a finished frame leaves, in coding order. Outside a flush one analysed frame beyond the lag pays
            // for it: a frame finished since the priming above must not pay while the lag is still short. Under a
            // flush every pushed frame is final first. Either way the look-ahead the frame's rate control reads
            // is the same whatever the threads' timing.
            src_frame_c<T>* at = frame_ring[read_pos];
            const int32_t units = analysed_units.load(std::memory_order_acquire);
            const bool due = flush_pending ? finished.load(std::memory_order_acquire) >= pushed.load()
                                           : primed >= handout_lag && units > 0;
            if (at && at->state.load(std::memory_order_acquire) >= 2 && due) {
                // Under a flush a frame may leave with no unit left, and the test keeps the count
                // from going below zero.
                if (units > 0) analysed_units.fetch_sub(1, std::memory_order_acq_rel);
                at->state.store(3, std::memory_order_release);
                f = at;
                break;
            }
        }
        // Waits without the lock, which flush(), stop() and the pushes need in order to make
        // progress.
        handout.wait_past(noted);
    }
    // A map that cannot be made leaves the frame's QPs flat; the frame still goes out.
    if (aq && aq->calc_delta_qp_map(f) != 0 && control.callbacks.error_printf)
        control.callbacks.error_printf(control.callbacks.context, "Adaptive quantization error: calc_delta_qp_map failed");
    std::lock_guard<thr::CriticalSection> g(*lock);
    if (reset_event) thr::event_reset(static_cast<thr::event_t>(reset_event));
    frame_ring[read_pos] = nullptr;
    read_pos = (read_pos + 1) % sizes.ring_size;
    // Balances the increment in push_common; the end of the stream is reported only once this
    // reaches 0.
    --queued;
    if (out) *out = f;
    return QUEUE_OK;
}

// Closes the queue for good. Queued frames are still carried through the end-of-stream work first,
// and the final advance wakes waiters in get_next_frame and wait_flush, which then see closing.
template <typename T>
void src_queue_c<T>::stop() {
    if (!lock) return;
    if (queued > 0 && last_pushed) last_pushed->pre_analysis_task.join();
    {
        std::lock_guard<thr::CriticalSection> g(*lock);
        closing = 1;
        if (queued > 0) {
            queue_task_c body;
            body.bind(&task_env);
            body.body = [this] { run_end_body(); };
            body.post();
            body.join();
        }
        if (flush_pending) flushed = 1;
    }
    // A push waiting for a free slot wakes and finds the queue closing.
    thr::semaphore_release(&free_slots, nullptr);
    handout.advance();
}

// Has the signature of the failed callback in queue_fibers_t. The exchange succeeds only from 0,
// so the first failure is the one reported, and the advance lets a waiting get_next_frame return
// it.
template <typename T>
void src_queue_c<T>::task_failed(void* queue, bool out_of_memory) {
    auto* q = static_cast<src_queue_c*>(queue);
    int32_t none = 0;
    q->failure.compare_exchange_strong(none, out_of_memory ? QUEUE_OUT_OF_MEMORY : QUEUE_ANALYSIS_FAILED,
                                       std::memory_order_acq_rel);
    q->handout.advance();
}

// Counts frames of scene class 3 coded after number i. With a ring of 8 and i = 6 it visits slots
// 7, 0, 1 and so on, and stops at an empty slot or at a frame whose coding number is not above i.
template <typename T>
uint32_t src_queue_c<T>::count_scene_changes_ahead(int64_t i) {
    if (!frame_ring || !lock || i < 0) return 0;
    std::lock_guard<thr::CriticalSection> g(*lock);
    uint32_t n = 0;
    for (int32_t k = 1; k <= sizes.ring_size; ++k) {
        src_frame_c<T>* f = frame_ring[(i + k) % sizes.ring_size];
        if (!f || f->coding_number <= i) break;
        if (f->scene_class == 3) ++n;
    }
    return n;
}

// The member templates are defined in this source file, so each must be instantiated here for both
// sample types. A new member used from another source file needs its own line, or linking fails.
#define INQ_TRAFFIC(T)                                                                                                \
    template void src_queue_c<T>::begin_frame(src_frame_c<T>*, const input_picture_t&, int64_t);                      \
    template int32_t src_queue_c<T>::push_common(const input_picture_t*, uint32_t, bool, void* const*);               \
    template int32_t src_queue_c<T>::push_picture(const input_picture_t*, void* const*);                              \
    template int32_t src_queue_c<T>::push_picture_raw(const input_picture_t*, uint32_t);                              \
    template void src_queue_c<T>::run_end_body();                                                                     \
    template void src_queue_c<T>::flush();                                                                            \
    template uint32_t src_queue_c<T>::wait_flush();                                                                   \
    template uint32_t src_queue_c<T>::flush_and_wait();                                                               \
    template int32_t src_queue_c<T>::get_next_frame(src_frame_i**, void*);                                            \
    template void src_queue_c<T>::stop();                                                                             \
    template uint32_t src_queue_c<T>::count_scene_changes_ahead(int64_t);                                             \
    template void src_queue_c<T>::task_failed(void*, bool);

INQ_TRAFFIC(uint8_t)
INQ_TRAFFIC(uint16_t)
#undef INQ_TRAFFIC

}  // namespace inque::core
