// The analysis of a frame's rows on fibers and the frame's finalisation: what each row's fibers count down, the
// row statistics, the published analysis record and the hand-over to the coding order.
#include <algorithm>
#include <cstring>

#include "lib_inque/analysis/finalize.h"
#include "lib_inque/analysis/intra_analyzer.h"
#include "lib_inque/queue_core.h"

namespace inque::core {

namespace thr = korvane::thread;

template <typename T>
void src_queue_c<T>::start_picture_analysis(src_frame_c<T>* f, int32_t r) {
    src_picture_c<T>* p = f->pictures[r];
    basic_analysis_layer_t<T>& L = f->layers[r];
    const int32_t kind = settings.rows[r].kind;
    if (kind == 0 || !p->analyzer) {
        p->complete_rows();
        return;
    }
    const bool inter = L.ref_count[0] > 0;
    const bool intra = kind == 2 && !(L.ref_count[0] > 0 && L.ref_count[1] > 0 &&
                                      int32_t(f->b_level) < 3 - settings.inq_b_intra &&
                                      uint64_t(f->spatial_cost) >= 2 * uint64_t(f->temporal_cost));
    L.intra_flag = intra ? 1 : 0;
    const int32_t block_rows = intra ? int32_t(p->intra_tasks.size()) : 0;
    // Every body is in place before anything is sent (the bodies name only the picture, so setting them allocates
    // nothing), and what a task owes is what it counts down however it ends.
    if (kind == 2) {
        p->finalize_task.body = [p] { p->queue->finalize_row(p->frame, p->row); };
        p->finalize_task.rescue = [p] { p->queue->row_analysed(p->frame); };
    }
    if (inter) {
        p->inter_task.body = [p] { p->queue->analyse_inter_row(p); };
        p->inter_task.rescue = [p] {
            p->complete_rows();
            if (p->kind == 2) p->queue->row_fiber_done(p->frame, p->row);
        };
    }
    for (int32_t y = 0; y < block_rows; ++y) {
        p->intra_tasks[size_t(y)]->body = [p, y] { p->queue->analyse_intra_row(p, y); };
        p->intra_tasks[size_t(y)]->rescue = [p] { p->queue->row_fiber_done(p->frame, p->row); };
    }
    // Finer rows wait on this row's block rows: without a search they are complete at once.
    if (!inter) p->complete_rows();
    const int32_t q = std::max<int32_t>(task_env.groups, 2) / 2;
    const uint16_t base = uint16_t((uint64_t(f->picture_number) % uint64_t(q)) * 2);
    if (kind == 2) {
        p->analysis_pending.store(block_rows + (inter ? 1 : 0), std::memory_order_relaxed);
        p->finalize_task.arm();
        p->posted_mask |= 0x400;
        if (block_rows + (inter ? 1 : 0) == 0) p->finalize_task.post(base);
    }
    if (inter) {
        p->posted_mask |= 0x200;
        p->inter_task.post(base);
    }
    for (int32_t y = 0; y < block_rows; ++y) {
        p->posted_mask |= 0x100;
        p->intra_tasks[size_t(y)]->post(uint16_t(base + 1));
    }
}

template <typename T>
void src_queue_c<T>::analyse_inter_row(src_picture_c<T>* p) {
    const int32_t r = p->row;
    basic_inter_analyzer_c<T>& a = *p->analyzer;
    basic_analysis_layer_t<T>& layer = p->frame->layers[r];
    basic_inter_analyzer_c<T>::init(a, &kernels, &analysis_settings, &patterns[r], layer);
    if (r < settings.first_coded_row)
        basic_inter_analyzer_c<T>::analyze_coarse_layer(a, layer);
    else
        basic_inter_analyzer_c<T>::analyze_coded_layer(a, layer);
    if (p->kind == 2) row_fiber_done(p->frame, r);
}

template <typename T>
void src_queue_c<T>::analyse_intra_row(src_picture_c<T>* p, int32_t y) {
    basic_analysis_layer_t<T>& layer = p->frame->layers[p->row];
    const auto* predictors = static_cast<const intra_pred8x8_fn<T>*>(settings.intra_pred_table);
    const bool own_tables = settings.intra_mode_table_b[0] != 0;
    basic_intra_analyzer_t<T> a;
    basic_intra_analyzer_t<T>::init(a, &kernels, settings.bit_depth_luma, analysis_settings.hadamard_shift, predictors,
                                    own_tables ? settings.intra_mode_table_a : intra_candidate_kinds,
                                    own_tables ? settings.intra_mode_table_b : intra_candidate_modes);
    basic_intra_analyzer_t<T>::analyze_row(a, layer.coded, layer.desc.width16, layer.desc.height16, layer.desc.stride,
                                           y, layer.records);
    row_fiber_done(p->frame, p->row);
}

template <typename T>
void src_queue_c<T>::row_fiber_done(src_frame_c<T>* f, int32_t r) {
    src_picture_c<T>* p = f->pictures[r];
    if (p->analysis_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) p->finalize_task.post(p->finalize_task.hint);
}

// The row's finalisation: cumulative counts, projected intra counts, and the three statistics lanes.
template <typename T>
void src_queue_c<T>::finalize_row(src_frame_c<T>* f, int32_t r) {
    src_picture_c<T>* p = f->pictures[r];
    basic_analysis_layer_t<T>& L = f->layers[r];
    if (L.records) {
        analysis_done_fn<T> traced = nullptr;
        if (aq)
            traced = [](void* c, basic_analysis_layer_t<T>&) {
                auto* pic = static_cast<src_picture_c<T>*>(c);
                pic->queue->aq->analyse_frame(pic);
            };
        finalize_picture_analysis<T>(L, traced, p);
        const uint32_t* lanes[3] = {L.acc_min, L.acc_intra, L.acc_inter};
        for (int k = 0; k < 3; ++k) std::memcpy(p->stats.block[k].bytes, lanes[k], sizeof(p->stats.block[k].bytes));
    }
    row_analysed(f);
}

template <typename T>
void src_queue_c<T>::row_analysed(src_frame_c<T>* f) {
    if (f->finalize_count.fetch_sub(1, std::memory_order_acq_rel) == 1) f->finalize_task.post();
}

template <typename T>
void src_queue_c<T>::publish_frame_info(src_frame_c<T>* f) {
    frame_info_t& i = f->info_record;
    i.picture_number = f->picture_number;
    i.coding_number = f->coding_number;
    i.is_reference = f->is_reference;
    i.pics_since_idr = f->pics_since_idr;
    std::memcpy(i.push_times, f->push_times, sizeof(i.push_times));
    i.picture_type = uint32_t(f->picture_type);
    i.b_level = f->b_level;
    i.qp_layer = f->qp_layer;
    i.temporal_id = f->temporal_id;
    i.same_ref_flag = 0;
    if (f->num_l1_refs && f->l1_refs[0]->repeat_of == f->repeat_of &&
        !(f->num_l0_refs && f->l0_refs[0]->repeat_of == f->repeat_of))
        i.same_ref_flag = 1;
    i.scene_class = f->scene_class;
    i.fade_state = f->fade_state;
    i.nal_kind = f->nal_kind;
    i.user_data[0] = &f->user_data_1;
    i.user_data[1] = &f->user_data_2;
    i.metadata = f->metadata_copy;
    i.metadata_bytes = f->metadata_bytes;
    i.input_word_a = f->input_word_a;
    i.constant_one = 1;
    i.picture_number_copy = uint64_t(f->picture_number_copy);
    i.layer_counter = f->layer_counter;
    i.arrival_ms = f->arrival_ms;
    i.intra_ordinal = f->intra_ordinal;
    i.input_word_b = f->input_word_b;
    std::memcpy(i.layer_offsets, f->layer_offsets, sizeof(i.layer_offsets));
    std::memcpy(i.layer_values, f->layer_values, sizeof(i.layer_values));
    i.l0_first_seq = f->l0_first_seq;
    i.l1_first_seq = f->l1_first_seq;
    uint32_t e = 0;
    for (uint32_t r = f->first_coded_row; r < f->row_count; ++r) {
        src_picture_c<T>* p = f->pictures[r];
        for (int32_t k = 0; k < settings.rows[r].layer_value && e < uint32_t(max_rows); ++k, ++e) {
            if (f->picture_type == 0) {
                i.stats_a[e] = p->stats.block[1];
                i.stats_b[e] = p->stats.block[1];
                std::memset(&i.stats_c[e], 0xFF, sizeof(i.stats_c[e]));
            } else {
                i.stats_a[e] = p->stats.block[0];
                i.stats_b[e] = p->stats.block[1];
                i.stats_c[e] = p->stats.block[2];
            }
        }
    }
    std::memcpy(i.ref_entries, &f->ref_entries, sizeof(i.ref_entries));
    i.weighted_flags[0] = f->weighted_flags[0];
    i.weighted_flags[1] = f->weighted_flags[1];
}

template <typename T>
void src_queue_c<T>::finalize_frame(src_frame_c<T>* f) {
    if (src_frame_c<T>* pred = f->analysis_predecessor) {
        bool pending;
        {
            std::lock_guard<std::mutex> g(analysis_mutex);
            pending = std::find(analysis_frames.begin(), analysis_frames.end(), pred) != analysis_frames.end();
        }
        if (pending) pred->finalize_task.join();
    }
    if (f->gpu_posted) f->gpu_task.join();
    if (aq) aq->frame_done(f);
    f->l0_first_seq = f->num_l0_refs ? f->l0_refs[0]->coding_number : -1;
    f->l1_first_seq = f->num_l1_refs ? f->l1_refs[0]->coding_number : -1;
    publish_frame_info(f);
    end_frame(f);
}

// How every finalisation ends, also one whose work failed: the frame gives up its holds and counts as final.
template <typename T>
void src_queue_c<T>::end_frame(src_frame_c<T>* f) noexcept {
    if (src_frame_c<T>* pred = f->analysis_predecessor) {
        f->analysis_predecessor = nullptr;
        pred->release();
    }
    f->drop_analysis_refs();
    f->unref();
    f->drop_layer_refs();
    // Counted before the state says final, so that a hand-out that sees the frame finished also sees its count.
    analysed_units.fetch_add(1, std::memory_order_acq_rel);
    finished.fetch_add(1, std::memory_order_acq_rel);
    f->state.store(2, std::memory_order_release);
    handout.advance();
    std::lock_guard<std::mutex> g(analysis_mutex);
    const auto at = std::find(analysis_frames.begin(), analysis_frames.end(), f);
    if (at != analysis_frames.end()) analysis_frames.erase(at);
}

#define INQ_ROW_FLOW(T)                                                                                               \
    template void src_queue_c<T>::start_picture_analysis(src_frame_c<T>*, int32_t);                                   \
    template void src_queue_c<T>::row_analysed(src_frame_c<T>*);                                                      \
    template void src_queue_c<T>::finalize_row(src_frame_c<T>*, int32_t);                                             \
    template void src_queue_c<T>::row_fiber_done(src_frame_c<T>*, int32_t);                                           \
    template void src_queue_c<T>::analyse_inter_row(src_picture_c<T>*);                                               \
    template void src_queue_c<T>::analyse_intra_row(src_picture_c<T>*, int32_t);                                      \
    template void src_queue_c<T>::end_frame(src_frame_c<T>*) noexcept;                                                \
    template void src_queue_c<T>::publish_frame_info(src_frame_c<T>*);                                                \
    template void src_queue_c<T>::finalize_frame(src_frame_c<T>*);

INQ_ROW_FLOW(uint8_t)
INQ_ROW_FLOW(uint16_t)
#undef INQ_ROW_FLOW

}  // namespace inque::core
