// The frame's chain after a push up to its analysis: preparation, the decision (types and GOP in
// gop_decision.cpp) or the host's picture type, placement in coding order, the analysis references and the start
// of the analysis rows.
#include <algorithm>
#include <cstring>

#include "lib_inque/queue_core.h"

namespace inque::core {

namespace thr = korvane::thread;

template <typename T>
bool src_queue_c<T>::scene_cut(const src_frame_c<T>* a, const src_frame_c<T>* b, const src_frame_c<T>* c) const {
    const int64_t sa = a->spatial_cost, sb = b->spatial_cost, tb = b->temporal_cost;
    const int64_t sc = c->spatial_cost, tc = c->temporal_cost;
    if (std::llabs(sa - sb) <= 50000 && 100 * tb <= 185 * tc) return false;
    return 100 * tb > 120 * sb && (100 * tc < 105 * sc || a == c);
}

template <typename T>
void src_queue_c<T>::window_step(bool) {
    src_frame_c<T>* a = vscd_window[0];
    src_frame_c<T>* b = vscd_window[1];
    src_frame_c<T>* c = vscd_window[2];
    if (a->fade_state != window_change) {
        window_change = a->fade_state;
        if (b->fade_state != a->fade_state || c->fade_state != a->fade_state) {
            window_change = 0;
            a->fade_state = 0;
        }
    }
    if (!(b->fade_state && b->fade_state == c->fade_state) && scene_cut(a, b, c)) {
        if (b->scene_class < 4) b->scene_class = 4;
        b->fade_state = 0;
    }
    if (a->motion_class >= 0 || b->motion_class >= 0 || c->motion_class >= 0)
        b->motion_class = (a->motion_class + b->motion_class + c->motion_class + 1) / 3;
    assign_gop_types(a);
    vscd_window.erase(vscd_window.begin());
}

template <typename T>
void src_queue_c<T>::decide_frame(src_frame_c<T>* f) {
    src_frame_c<T>* prev = f->next_pushed;
    if ((settings.vscd_mode || settings.weighted_refs) && f->row_count) {
        // Histogram of the coarsest row's 8-bit plane.
        src_picture_c<T>* p0 = f->pictures[0];
        histogram_record_t h{f->histogram, int32_t(f->histogram_bins), 0, 0};
        if (p0 && p0->analysis_plane && f->histogram_bins <= 1024) {
            std::vector<int16_t> row(size_t(std::max(p0->luma.width, 1) + 16));
            plane_desc_t d{p0->luma.width,  p0->luma.height, p0->luma.padded_width, p0->luma.padded_height,
                           p0->luma.margin, p0->luma.stride, p0->luma.layer_value,  p0->luma.plane_size};
            picture_histogram_stats<T>(kernels, p0->analysis_plane, d, row.data(), h);
            f->histogram_span = uint32_t(std::max(h.span, 0));
            f->histogram_mean = uint32_t(std::max<int64_t>(h.mean, 0));
        }
    }
    if (prev) {
        // The previous frame's coarsest row (and its own decision input) is complete once its pre-analysis is.
        prev->pre_analysis_task.join();
        if (settings.vscd_mode) {
            run_preanalysis(f, prev);
            histogram_record_t cur{f->histogram, int32_t(f->histogram_bins), int64_t(f->histogram_mean),
                                   int32_t(f->histogram_span)};
            histogram_record_t old{prev->histogram, int32_t(prev->histogram_bins), int64_t(prev->histogram_mean),
                                   int32_t(prev->histogram_span)};
            if (old.span > 0) f->fade_state = histogram_change_detect(histogram_detector, cur, old);
            if (f->repeat_of == prev->picture_number) f->repeat_of = prev->repeat_of;
        }
    }
    std::lock_guard<thr::CriticalSection> g(*lock);
    // Taken before the decision: the decided frame may be finalised and published before this step ends.
    f->push_times[3] = queue_clock_ns();
    if (!settings.vscd_mode) {
        assign_gop_types(f);
    } else {
        vscd_window.push_back(f);
        if (vscd_window.size() >= 4) window_step(false);
    }
}

// Motion, complexity and repeat figures of the coarsest row against the previous picture's.
template <typename T>
void src_queue_c<T>::run_preanalysis(src_frame_c<T>* f, src_frame_c<T>* prev) {
    if (!f->row_count || !prev->row_count) return;
    src_picture_c<T>* p0 = f->pictures[0];
    basic_analysis_layer_t<T>& L = f->layers[0];
    const basic_analysis_layer_t<T>& P = prev->layers[0];
    // The coarsest row needs its 8-bit plane (the wide build has none on a coded row 0) and a vector field.
    if (!p0 || !p0->analyzer || !L.plane8 || !P.plane8 || !L.field[0][0] || L.desc.stride != P.desc.stride ||
        L.desc.width16 != P.desc.width16 || L.desc.height16 != P.desc.height16)
        return;
    basic_analysis_frame_t<T>& a = f->analysis;
    a.previous = &prev->analysis;
    a.motion_class = -1;
    a.repeat_of = a.content_id;
    basic_inter_analyzer_c<T>::init(*p0->analyzer, &kernels, &analysis_settings, &patterns[0], L);
    basic_inter_analyzer_c<T>::preanalyze(*p0->analyzer, L);
    a.previous = nullptr;
    f->motion_class = a.motion_class;
    f->spatial_cost = a.intra_sum;
    f->temporal_cost = a.inter_sum;
    if (a.repeat_of != a.content_id) f->repeat_of = int64_t(a.repeat_of);
}

// The parts of the frame's analysis records that are fixed once the frame is prepared.
template <typename T>
void src_queue_c<T>::setup_analysis_layers(src_frame_c<T>* f) {
    basic_analysis_frame_t<T>& a = f->analysis;
    a = basic_analysis_frame_t<T>{};
    a.layers = f->layers;
    a.settings = &analysis_settings;
    a.lowest_is_grid_layer = 1;
    a.content_id = uint64_t(f->picture_number);
    a.repeat_of = a.content_id;
    for (uint32_t r = 0; r < f->row_count; ++r) {
        basic_analysis_layer_t<T>& L = f->layers[r];
        L = basic_analysis_layer_t<T>{};
        src_picture_c<T>* p = f->pictures[r];
        if (!p) continue;
        L.content_id = a.content_id;
        L.index = int32_t(r);
        L.desc = {p->luma.width,  p->luma.height, p->luma.padded_width, p->luma.padded_height,
                  p->luma.margin, p->luma.stride, p->luma.layer_value,  p->luma.plane_size};
        if (r >= f->first_coded_row) L.coded = p->planes[0];
        L.plane8 = p->analysis_plane;
        L.width_blocks = p->block_grid[3];
        L.height_blocks = p->block_grid[2];
        L.block_count = p->block_grid[4];
        for (int32_t i = 0; i < p->mv_count_l0 && i < analysis_max_refs; ++i)
            L.field[0][i] = reinterpret_cast<motion_vector_t*>(p->mv_fields_l0[i]);
        for (int32_t i = 0; i < p->mv_count_l1 && i < analysis_max_refs; ++i)
            L.field[1][i] = reinterpret_cast<motion_vector_t*>(p->mv_fields_l1[i]);
        L.records = reinterpret_cast<analysis_block_t*>(p->block_records);
        L.frame = &a;
        L.search_bit_depth = int32_t(p->analysis_bits);
        L.rows_done = p->row_words;
        if (settings.rows[r].kind == 2) L.finalized = p->finalize_task.dependency();
    }
}

template <typename T>
void src_queue_c<T>::ptd_path(src_frame_c<T>* f) {
    if (f->next_pushed) f->next_pushed->pre_analysis_task.join();
    std::lock_guard<thr::CriticalSection> g(*lock);
    const pic_type_description_t& p = f->ptd;
    if (p.picture_type == 0) {
        if (p.poc == 0) last_idr = f->picture_number;
        last_intra = last_anchor = f->picture_number;
        ++intra_ordinal;
    } else if (p.picture_type == 1) {
        last_anchor = f->picture_number;
    }
    f->nal_kind = p.nalu_type;
    set_picture_type(f, int32_t(p.picture_type), p.is_ref, p.importance, int32_t(p.tid));
    f->pics_since_idr = uint32_t(f->picture_number - last_idr);
    f->intra_ordinal = intra_ordinal;
    f->is_idr = f->picture_number == last_idr;
    f->coding_slot = uint32_t(coding_pos);
    assign_sequence(f);
    if (f->nal_kind < 3) {
        for (kr_user_data_t* u : f->user_data_1.records)
            if (u && u->use_count) --u->use_count;
        f->user_data_1.records.clear();
    }
    frame_ring[coding_pos] = f;
    decided_frames.push_back(f);
    coding_pos = (coding_pos + 1) % sizes.ring_size;
    f->push_times[3] = queue_clock_ns();
    dispatch_decided_frames(false);
}

template <typename T>
void src_queue_c<T>::pre_analyze_one_frame(src_frame_c<T>* f) {
    if (!(settings.gpu_analysis && settings.gpu_analysis_plane)) pre.prepare_frame(f);
    if (f->row_count && f->pictures[0]) f->pictures[0]->wait_rows();
    setup_analysis_layers(f);
    // The reference layers' frames are waited for here, not under the lock where the reference choice meets them.
    for (uint32_t k = 0; k < f->ref_layer_count && k < 12; ++k)
        if (f->ref_layer_frames[k]) f->ref_layer_frames[k]->pre_analysis_task.join();
    if (settings.external_ptd)
        ptd_path(f);
    else
        decide_frame(f);
    f->drop_push_link();
}

template <typename T>
void src_queue_c<T>::dispatch_decided_frames(bool flushing) {
    if (settings.input_filtering != input_filter_temporal) {
        for (size_t i = 0; i < decided_frames.size(); ++i) {
            ref_buffer.add_frame(decided_frames[i]);
            run_analysis_step(decided_frames[i]);
        }
        decided_frames.clear();
        return;
    }
    if (decided_frames.empty()) {
        schedule_temporal_filter(flushing);
        return;
    }
    for (src_frame_c<T>* f : decided_frames) ref_buffer.add_frame(f);
    sort_by_picture_number(decided_frames.data(), decided_frames.data() + decided_frames.size());
    // At the end of a stream the last frames are all listed before any is filtered, so that they still see each
    // other as neighbours.
    for (src_frame_c<T>* f : decided_frames) {
        f->tf_filtered = 0;
        f->add_ref();
        tf_frames.push_back(f);
        if (!flushing) schedule_temporal_filter(false);
    }
    decided_frames.clear();
    if (flushing) schedule_temporal_filter(true);
}

template <typename T>
void src_queue_c<T>::run_analysis_step(src_frame_i* frame) {
    auto* f = static_cast<src_frame_c<T>*>(frame);
    {
        std::lock_guard<std::mutex> g(analysis_mutex);
        f->analysis_predecessor = analysis_frames.empty() ? nullptr : analysis_frames.back();
        if (f->analysis_predecessor && f->analysis_predecessor->pool_item)
            f->analysis_predecessor->pool_item->pool->add_hold(f->analysis_predecessor->pool_item);
        analysis_frames.push_back(f);
    }
    f->finalize_count.store(int32_t(f->finalize_rows));
    f->finalize_task.body = [this, f] { finalize_frame(f); };
    f->finalize_task.rescue = [this, f] { end_frame(f); };
    f->finalize_task.arm();
    // From here the frame is finalised whatever fails: its successors in analysis and the flush wait for that.
    uint32_t handled = 0;
    if (!failure.load(std::memory_order_acquire)) {
        try {
            start_frame_analysis(f, handled);
            return;
        } catch (...) {
            queue_task_c::fail_here(task_env);
        }
    }
    close_unhandled_rows(f, handled);
}

template <typename T>
void src_queue_c<T>::start_frame_analysis(src_frame_c<T>* f, uint32_t& handled) {
    if (aq) aq->add_frame(f);
    const bool repeats = (f->num_l0_refs && f->l0_refs[0]->repeat_of == f->repeat_of) ||
                         (f->num_l1_refs && f->l1_refs[0]->repeat_of == f->repeat_of);
    if (repeats && !f->is_reference) {
        f->scene_class = std::max(f->scene_class, 3u);
        if (settings.gpu_analysis == 1) gpu_close_unanalysed(f);
        f->finalize_task.post();
        handled = ~0u;
        return;
    }
    if (f->num_l0_refs && settings.weighted_refs) check_weighted_refs(f);
    f->first_analysis_row = 0;
    if (settings.inq_skip_me_layers && f->picture_type == 2 && f->num_l0_refs && f->num_l1_refs &&
        settings.first_coded_row > 0) {
        static constexpr int32_t pyr[3] = {4, 3, 0};
        static constexpr int32_t flat[12] = {4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1, 1};
        const int32_t m = f->motion_class == -1 ? 0 : settings.first_coded_row - 5 + f->motion_class;
        const int32_t r = settings.pyramid_b_pics ? pyr[std::min(f->b_level, 2u)] - m
                                                  : flat[std::clamp(settings.max_num_b_pics, 0, 11)] - m;
        f->first_analysis_row = uint32_t(std::clamp(r, 0, settings.first_coded_row));
    }
    // No analysed coded row: nothing would count the finalisation down, so it runs now.
    if (f->finalize_rows == 0) {
        if (settings.gpu_analysis == 1) gpu_close_unanalysed(f);
        f->finalize_task.post();
        handled = ~0u;
        return;
    }
    basic_analysis_frame_t<T>& a = f->analysis;
    a.weighted[0] = f->weighted_flags[0];
    a.weighted[1] = f->weighted_flags[1];
    a.motion_class = f->motion_class;
    a.lowest_searched_layer = int32_t(f->first_analysis_row);
    if (settings.gpu_analysis == 1) {
        gpu_start_analysis(f);
        handled = ~0u;
        return;
    }
    for (int32_t r = int32_t(f->first_analysis_row); r < int32_t(f->row_count); ++r) {
        src_picture_c<T>* p = f->pictures[r];
        if (!p) continue;
        // A reference row its own analysis did not reach has no extended borders yet.
        if (r > 0 && r < settings.first_coded_row)
            for (int list = 0; list < 2; ++list) {
                src_picture_c<T>* const* pics = list ? p->l1_pics : p->l0_pics;
                const int32_t n = list ? p->l1_count : p->l0_count;
                for (int32_t k = 0; k < n; ++k)
                    if (pics[k] && !pics[k]->padded) {
                        const src_frame_c<T>* rf = pics[k]->frame;
                        pre.pad_analysis_plane(pics[k], true, rf && int32_t(rf->first_analysis_row) <= r);
                        pics[k]->padded = 1;
                    }
            }
        if (r >= settings.first_coded_row) {
            // A picture the filter left as it came works on its input planes, padded whole at preparation:
            // padding them again would write the borders the neighbours' filters may be reading now.
            const bool input_padded = settings.input_filtering == input_filter_temporal &&
                                      r == settings.row_count - 1 && p->planes[0] == p->input_planes[0];
            if (!input_padded) pre.pad_row_planes(f, r, false);
        } else if (r > 0 && !p->padded)
            pre.pad_analysis_plane(p, true, true);
        p->padded = 1;
        link_analysis_refs(f, r);
    }
    // A frame the filter left as it came no longer needs its output planes: the analysis now reads the input ones.
    if (filter_planes_pooled()) {
        src_picture_c<T>* full = f->pictures[settings.row_count - 1];
        if (full && full->planes[0] == full->input_planes[0]) unbind_filter_planes(full);
    }
    for (int32_t r = int32_t(f->first_analysis_row); r < int32_t(f->row_count); ++r) {
        if (f->pictures[r]) start_picture_analysis(f, r);
        handled |= 1u << r;
    }
    // Analysed rows that the start row skipped still count down.
    for (int32_t r = 0; r < int32_t(f->first_analysis_row) && r < int32_t(f->row_count); ++r) {
        handled |= 1u << r;
        if (settings.rows[r].kind == 2) row_analysed(f);
    }
}

template <typename T>
void src_queue_c<T>::close_unhandled_rows(src_frame_c<T>* f, uint32_t handled) {
    if (handled == ~0u) return;
    for (int32_t r = 0; r < int32_t(f->row_count); ++r) {
        if (handled & (1u << r)) continue;
        // Whoever waits on the row (finer rows, later frames' finalisations) goes on.
        src_picture_c<T>* p = f->pictures[r];
        if (p) p->complete_rows();
        if (settings.rows[r].kind != 2) continue;
        if (p) p->finalize_task.skip();
        row_analysed(f);
    }
    if (f->finalize_rows == 0) f->finalize_task.post();
}

// The row's analysis references as the analysers see them: the same row of each reference frame, when its
// geometry matches (a reference layer of another queue may be laid out differently).
template <typename T>
void src_queue_c<T>::link_analysis_refs(src_frame_c<T>* f, int32_t r) {
    src_picture_c<T>* p = f->pictures[r];
    basic_analysis_layer_t<T>& L = f->layers[r];
    if (r >= int32_t(f->first_coded_row)) L.coded = p->planes[0];  // a filter may have moved the working plane
    for (int list = 0; list < 2; ++list) {
        src_picture_c<T>* const* pics = list ? p->l1_pics : p->l0_pics;
        const int32_t n = list ? p->l1_count : p->l0_count;
        int32_t& count = L.ref_count[list];
        count = 0;
        for (int32_t k = 0; k < n && count < analysis_max_refs; ++k) {
            src_frame_c<T>* rf = pics[k] ? pics[k]->frame : nullptr;
            if (!rf || !L.field[list][count]) continue;
            basic_analysis_layer_t<T>* R = &rf->layers[r];
            const bool planes = r >= int32_t(f->first_coded_row) ? R->coded != nullptr : R->plane8 != nullptr;
            if (!planes || R->desc.stride != L.desc.stride || R->desc.width16 != L.desc.width16 ||
                R->desc.height16 != L.desc.height16)
                continue;
            L.ref_numbers[list][count] = rf->picture_number;
            L.refs[list][count++] = R;
        }
    }
    if (settings.rows[r].kind == 2 && L.records)
        std::memset(static_cast<void*>(L.records), 0, sizeof(analysis_block_t) * size_t(std::max(L.block_count, 0)));
}

template <typename T>
void src_queue_c<T>::check_weighted_refs(src_frame_c<T>* f) {
    if (!settings.weighted_refs) return;
    auto occupied = [](const src_frame_c<T>* x, int32_t& first, int32_t& last) {
        first = last = 0;
        bool any = false;
        for (uint32_t b = 0; b < x->histogram_bins; ++b)
            if (x->histogram[b] > 64) {
                if (!any) first = int32_t(b);
                last = int32_t(b);
                any = true;
            }
    };
    int32_t f0, f1;
    occupied(f, f0, f1);
    const histogram_record_t cur{f->histogram, int32_t(f->histogram_bins), int64_t(f->histogram_mean),
                                 int32_t(f->histogram_span)};
    for (int list = 0; list < 2; ++list) {
        src_frame_c<T>* const* refs = list ? f->l1_refs : f->l0_refs;
        const uint32_t n = list ? f->num_l1_refs : f->num_l0_refs;
        uint32_t k = 0;
        while (k < n && refs[k]->pics_since_idr == f->pics_since_idr) ++k;  // same instant in another layer
        if (k >= n) continue;
        const src_frame_c<T>* r = refs[k];
        int32_t r0, r1;
        occupied(r, r0, r1);
        const histogram_record_t old{r->histogram, int32_t(r->histogram_bins), int64_t(r->histogram_mean),
                                     int32_t(r->histogram_span)};
        if (std::abs((f1 - f0) - (r1 - r0)) > 4 || best_histogram_shift(cur, old, nullptr, f0 == r0 ? f0 : -1) != 0)
            f->weighted_flags[list] = 1;
    }
}


#define INQ_FRAME_FLOW(T)                                                                                             \
    template bool src_queue_c<T>::scene_cut(const src_frame_c<T>*, const src_frame_c<T>*, const src_frame_c<T>*) const;\
    template void src_queue_c<T>::window_step(bool);                                                                  \
    template void src_queue_c<T>::decide_frame(src_frame_c<T>*);                                                      \
    template void src_queue_c<T>::ptd_path(src_frame_c<T>*);                                                          \
    template void src_queue_c<T>::pre_analyze_one_frame(src_frame_c<T>*);                                             \
    template void src_queue_c<T>::dispatch_decided_frames(bool);                                                      \
    template void src_queue_c<T>::run_analysis_step(src_frame_i*);                                                    \
    template void src_queue_c<T>::start_frame_analysis(src_frame_c<T>*, uint32_t&);                                   \
    template void src_queue_c<T>::close_unhandled_rows(src_frame_c<T>*, uint32_t);                                    \
    template void src_queue_c<T>::check_weighted_refs(src_frame_c<T>*);                                               \
    template void src_queue_c<T>::setup_analysis_layers(src_frame_c<T>*);                                             \
    template void src_queue_c<T>::run_preanalysis(src_frame_c<T>*, src_frame_c<T>*);                                  \
    template void src_queue_c<T>::link_analysis_refs(src_frame_c<T>*, int32_t);

INQ_FRAME_FLOW(uint8_t)
INQ_FRAME_FLOW(uint16_t)
#undef INQ_FRAME_FLOW

}  // namespace inque::core
