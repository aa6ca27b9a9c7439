// The per-frame chain after a push: preparation, the frame's decision (types and GOP in gop_decision.cpp),
// placement in coding order, analysis references, the per-row analysis and finalisation; and the push, hand-out,
// flush and stop around it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "lib_inque/analysis/finalize.h"
#include "lib_inque/analysis/intra_analyzer.h"
#include "lib_inque/queue_core.h"

namespace inque::core {

namespace thr = korvane::thread;

namespace {

// Monotonic time in nanoseconds, so differences between push_times entries stay valid when the
// wall clock is changed. 2 s and 5 ns give 2000000005; widening tv_sec to 64 bits before the
// multiplication keeps it from overflowing.
uint64_t clock_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

// ---- analysis chain -----------------------------------------------------------------------------------------------

template <typename T>
bool src_queue_c<T>::scene_cut(const src_frame_c<T>* a, const src_frame_c<T>* b, const src_frame_c<T>* c) const {
    // Judges whether b starts a new scene, given its neighbours a before and c after. The costs
    // are copied into 64-bit values so that the percentage products below have room.
    const int64_t sa = a->spatial_cost, sb = b->spatial_cost, tb = b->temporal_cost;
    const int64_t sc = c->spatial_cost, tc = c->temporal_cost;
    // Similar spatial costs together with a temporal cost no more than 1.85 times that of c mean
    // ordinary motion. Both must hold: costs 400000 and 430000 pass the first part, but tb 900000
    // against tc 200000 fails the second and the test goes on.
    if (std::llabs(sa - sb) <= 50000 && 100 * tb <= 185 * tc) return false;
    // A cut needs b to be predicted clearly worse than it codes by itself, while c is predicted
    // well again. With sb 600000, tb 900000, sc 610000 and tc 200000 both sides hold. When a and c
    // are the same frame, as run_end_body passes them for the last frame, there is no successor to
    // ask and that half is waived.
    return 100 * tb > 120 * sb && (100 * tc < 105 * sc || a == c);
}

// Settles the oldest frame of the window. The middle frame is judged first, with a neighbour on
// either side, so its scene class is already fixed when the front frame gets its types. The window
// must hold at least three frames; the bool is unused.
template <typename T>
void src_queue_c<T>::window_step(bool) {
    src_frame_c<T>* a = vscd_window[0];
    src_frame_c<T>* b = vscd_window[1];
    src_frame_c<T>* c = vscd_window[2];
    // A new fade state at the front counts only when both following frames share it. States 1, 1,
    // 1 are kept and remembered in window_change; 1, 1, 0 clears the front frame's state and
    // window_change. Once remembered, the same state passes at the next step without a new test.
    if (a->fade_state != window_change) {
        window_change = a->fade_state;
        if (b->fade_state != a->fade_state || c->fade_state != a->fade_state) {
            window_change = 0;
            a->fade_state = 0;
        }
    }
    // Two neighbouring frames in the same non-zero fade state suppress the cut test, since a fade
    // also raises the temporal cost.
    if (!(b->fade_state && b->fade_state == c->fade_state) && scene_cut(a, b, c)) {
        // The class is only ever raised, so a stronger class forced at the push survives. A cut
        // also ends any fade state b carried.
        if (b->scene_class < 4) b->scene_class = 4;
        b->fade_state = 0;
    }
    // Rounded mean of the three classes: 1, 2 and 2 give (5 + 1) / 3 = 2. A class of -1 enters the
    // sum as it is. The result is stored in b, which is the front frame of the next step, so the
    // smoothing carries on from frame to frame.
    if (a->motion_class >= 0 || b->motion_class >= 0 || c->motion_class >= 0)
        b->motion_class = (a->motion_class + b->motion_class + c->motion_class + 1) / 3;
    assign_gop_types(a);
    vscd_window.erase(vscd_window.begin());
}

// Gathers the frame's own figures, compares them with the frame before, and then decides either at
// once or through the scene-cut window. Everything up to the lock works on f and its finished
// predecessor only; the window and the GOP state are touched under the lock.
template <typename T>
void src_queue_c<T>::decide_frame(src_frame_c<T>* f) {
    // In spite of its name, next_pushed links to the frame pushed just before f, as set in
    // push_common. It is null for the first frame after a start or a flush.
    src_frame_c<T>* prev = f->next_pushed;
    // The histogram has two users: the change detection below and check_weighted_refs, which later
    // reads it from both the frame and its references. With both settings off it is not computed.
    if ((settings.vscd_mode || settings.weighted_refs) && f->row_count) {
        // Histogram of the coarsest row's 8-bit plane.
        src_picture_c<T>* p0 = f->pictures[0];
        // The record borrows the frame's histogram array; only the span and mean have to be copied
        // back afterwards.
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
    // The join also keeps push order. The previous frame's task includes its own decision, so f
    // cannot enter the window or the GOP before it, whichever worker runs which frame.
    if (prev) {
        // The previous frame's coarsest row (and its own decision input) is complete once its pre-analysis is.
        prev->pre_analysis_task.join();
        if (settings.vscd_mode) {
            run_preanalysis(f, prev);
            histogram_record_t cur{f->histogram, int32_t(f->histogram_bins), int64_t(f->histogram_mean),
                                   int32_t(f->histogram_span)};
            histogram_record_t old{prev->histogram, int32_t(prev->histogram_bins), int64_t(prev->histogram_mean),
                                   int32_t(prev->histogram_span)};
            // A predecessor with a span of 0 has no usable histogram to compare with, so the fade
            // state keeps the 0 that begin_frame gave it.
            if (old.span > 0) f->fade_state = histogram_change_detect(histogram_detector, cur, old);
            // Chains of repeats are shortened to their first picture. If 5 repeats 4 and 4 repeats
            // 3, then 5 ends up pointing to 3, so later tests for equal content need only compare
            // repeat_of.
            if (f->repeat_of == prev->picture_number) f->repeat_of = prev->repeat_of;
        }
    }
    std::lock_guard<thr::CriticalSection> g(*lock);
    // Taken before the decision: the decided frame may be finalised and published before this step ends.
    f->push_times[3] = clock_ns();
    if (!settings.vscd_mode) {
        assign_gop_types(f);
    } else {
        // The window delays decisions: the fourth frame triggers the first step, which decides the
        // oldest and leaves three behind. Frames still waiting at the end of the stream are
        // decided by run_end_body.
        vscd_window.push_back(f);
        if (vscd_window.size() >= 4) window_step(false);
    }
}

// Motion, complexity and repeat figures of the coarsest row against the previous picture's.
template <typename T>
void src_queue_c<T>::run_preanalysis(src_frame_c<T>* f, src_frame_c<T>* prev) {
    // Every early return here leaves the defaults of begin_frame in place: motion class -1, both
    // costs 0 and repeat_of pointing to the frame itself.
    if (!f->row_count || !prev->row_count) return;
    src_picture_c<T>* p0 = f->pictures[0];
    basic_analysis_layer_t<T>& L = f->layers[0];
    const basic_analysis_layer_t<T>& P = prev->layers[0];
    // The coarsest row needs its 8-bit plane (the wide build has none on a coded row 0) and a vector field.
    if (!p0 || !p0->analyzer || !L.plane8 || !P.plane8 || !L.field[0][0] || L.desc.stride != P.desc.stride ||
        L.desc.width16 != P.desc.width16 || L.desc.height16 != P.desc.height16)
        return;
    basic_analysis_frame_t<T>& a = f->analysis;
    // The link is set only for the duration of the call. The caller drops its hold on prev soon
    // afterwards, and a recycled frame must not be reachable from f's record.
    a.previous = &prev->analysis;
    a.motion_class = -1;
    // Starting from its own number makes a repeat detectable: only a value that differs after the
    // call is copied to the frame.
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
    // The frame and its pictures come from a pool, so the records are reset as a whole before
    // being filled; otherwise reference counts and pointers of an earlier cycle would remain. The
    // reference lists are filled later, in link_analysis_refs.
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
        // A row without a picture keeps an empty layer, whose null planes make it unusable as a
        // reference in link_analysis_refs.
        if (!p) continue;
        L.content_id = a.content_id;
        L.index = int32_t(r);
        L.desc = {p->luma.width,  p->luma.height, p->luma.padded_width, p->luma.padded_height,
                  p->luma.margin, p->luma.stride, p->luma.layer_value,  p->luma.plane_size};
        // Only coded rows carry full-depth planes here; coarser rows are analysed on plane8 alone.
        // The pointer is refreshed in link_analysis_refs, because a filter can exchange the
        // working plane in between.
        if (r >= f->first_coded_row) L.coded = p->planes[0];
        L.plane8 = p->analysis_plane;
        L.width_blocks = p->block_grid[3];
        L.height_blocks = p->block_grid[2];
        L.block_count = p->block_grid[4];
        // Vector fields beyond analysis_max_refs are ignored, which matches the bound on the
        // references linked later.
        for (int32_t i = 0; i < p->mv_count_l0 && i < analysis_max_refs; ++i)
            L.field[0][i] = reinterpret_cast<motion_vector_t*>(p->mv_fields_l0[i]);
        for (int32_t i = 0; i < p->mv_count_l1 && i < analysis_max_refs; ++i)
            L.field[1][i] = reinterpret_cast<motion_vector_t*>(p->mv_fields_l1[i]);
        L.records = reinterpret_cast<analysis_block_t*>(p->block_records);
        L.frame = &a;
        L.search_bit_depth = int32_t(p->analysis_bits);
        L.rows_done = p->row_words;
        // Only rows of kind 2 are finalised one by one, so only they have a finalisation to depend
        // on.
        if (settings.rows[r].kind == 2) L.finalized = p->finalize_task.dependency();
    }
}

// Takes the picture type, reference flag and importance from the description supplied with the
// push instead of deciding them. It does in one step what the GOP decision does otherwise: types,
// sequence, ring placement and dispatch.
template <typename T>
void src_queue_c<T>::ptd_path(src_frame_c<T>* f) {
    // Waiting for the previous frame keeps coding_pos and the last_* numbers advancing in push
    // order. It comes before the lock because that frame's task takes the same lock.
    if (f->next_pushed) f->next_pushed->pre_analysis_task.join();
    std::lock_guard<thr::CriticalSection> g(*lock);
    const pic_type_description_t& p = f->ptd;
    // An intra picture is also an anchor, and POC 0 makes it the IDR from which the following
    // distances are counted. A picture of type 1 moves only the anchor.
    if (p.picture_type == 0) {
        if (p.poc == 0) last_idr = f->picture_number;
        last_intra = last_anchor = f->picture_number;
        ++intra_ordinal;
    } else if (p.picture_type == 1) {
        last_anchor = f->picture_number;
    }
    f->nal_kind = p.nalu_type;
    set_picture_type(f, int32_t(p.picture_type), p.is_ref, p.importance, int32_t(p.tid));
    // Computed after last_idr may have moved, so an IDR gets 0. With the IDR at picture 30,
    // picture 34 gets 4.
    f->pics_since_idr = uint32_t(f->picture_number - last_idr);
    f->intra_ordinal = intra_ordinal;
    f->is_idr = f->picture_number == last_idr;
    f->coding_slot = uint32_t(coding_pos);
    assign_sequence(f);
    // The first user data list is kept only for NAL kinds from 3 upwards. For the others the use
    // counts taken in push_common are given back before the list is emptied.
    if (f->nal_kind < 3) {
        for (kr_user_data_t* u : f->user_data_1.records)
            if (u && u->use_count) --u->use_count;
        f->user_data_1.records.clear();
    }
    // The ring holds frames in coding order, and get_next_frame reads it in the same order.
    // coding_slot was taken from coding_pos above, so the position may advance only after both
    // uses.
    frame_ring[coding_pos] = f;
    decided_frames.push_back(f);
    coding_pos = (coding_pos + 1) % sizes.ring_size;
    f->push_times[3] = clock_ns();
    dispatch_decided_frames(false);
}

// Body of the task that push_common starts for each frame. It prepares the planes, fills the
// analysis records, and then decides the frame; the records must be ready first because
// run_preanalysis works on layer 0.
template <typename T>
void src_queue_c<T>::pre_analyze_one_frame(src_frame_c<T>* f) {
    // Preparation is left out only when the GPU both analyses and produces the analysis plane.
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
    // The hold on the previous frame was handed over in push_common. It is given back last, since
    // the decision reads that frame's histogram, layers and repeat figure.
    src_frame_c<T>* prev = f->next_pushed;
    f->next_pushed = nullptr;
    if (prev) prev->drop_ref();
}

// Sends the frames decided so far into analysis, directly or through the temporal filter. The
// callers hold the queue lock, or, in run_end_body, run while flush or stop holds it.
template <typename T>
void src_queue_c<T>::dispatch_decided_frames(bool flushing) {
    // Without the temporal filter the frames go straight on, one by one in decision order. Each is
    // registered with ref_buffer before its own analysis step and after the steps of the frames
    // ahead of it.
    if (settings.input_filtering != input_filter_temporal) {
        for (size_t i = 0; i < decided_frames.size(); ++i) {
            ref_buffer.add_frame(decided_frames[i]);
            run_analysis_step(decided_frames[i]);
        }
        decided_frames.clear();
        return;
    }
    // Even with nothing new, the filter is called, so that frames listed earlier can move on,
    // above all when flushing.
    if (decided_frames.empty()) {
        schedule_temporal_filter(flushing);
        return;
    }
    // Two orders matter here: ref_buffer receives the frames in coding order, and only then are
    // they sorted by picture number, because the filter looks at neighbours in time.
    for (src_frame_c<T>* f : decided_frames) ref_buffer.add_frame(f);
    sort_by_picture_number(decided_frames.data(), decided_frames.data() + decided_frames.size());
    // At the end of a stream the last frames are all listed before any is filtered, so that they still see each
    // other as neighbours.
    for (src_frame_c<T>* f : decided_frames) {
        f->tf_filtered = 0;
        // The extra reference keeps the frame alive while it stands in tf_frames.
        f->add_ref();
        tf_frames.push_back(f);
        if (!flushing) schedule_temporal_filter(false);
    }
    decided_frames.clear();
    if (flushing) schedule_temporal_filter(true);
}

// Starts the analysis of one frame. It queues the frame behind its predecessor, prepares the
// finalisation, handles the cases that need no analysis, and otherwise pads and links all rows
// before starting any. On the paths that analyse on the CPU, the last row to finish posts
// finalize_task.
template <typename T>
void src_queue_c<T>::run_analysis_step(src_frame_i* frame) {
    auto* f = static_cast<src_frame_c<T>*>(frame);
    {
        // Each frame remembers the one ahead of it so that finalisation follows this order. The
        // hold keeps the predecessor's pool item from being reused until finalize_frame has waited
        // for it and released it.
        std::lock_guard<std::mutex> g(analysis_mutex);
        f->analysis_predecessor = analysis_frames.empty() ? nullptr : analysis_frames.back();
        if (f->analysis_predecessor && f->analysis_predecessor->pool_item)
            f->analysis_predecessor->pool_item->pool->add_hold(f->analysis_predecessor->pool_item);
        analysis_frames.push_back(f);
    }
    // The counter, body and armed state must all be in place before any row task is posted, since
    // a quick row could otherwise count down a stale value.
    f->finalize_count.store(int32_t(f->finalize_rows));
    f->finalize_task.body = [this, f] { finalize_frame(f); };
    f->finalize_task.arm();
    if (aq) aq->add_frame(f);

    // Equal repeat_of values mean the first reference shows the same content as this frame.
    const bool repeats = (f->num_l0_refs && f->l0_refs[0]->repeat_of == f->repeat_of) ||
                         (f->num_l1_refs && f->l1_refs[0]->repeat_of == f->repeat_of);
    // A repeated picture that nobody refers to needs no search. Its class is raised to at least 3
    // and finalize_task is posted directly, so finalize_count plays no part. A repeated reference
    // picture is still analysed, because others use its results.
    if (repeats && !f->is_reference) {
        f->scene_class = std::max(f->scene_class, 3u);
        if (settings.gpu_analysis == 1) gpu_close_unanalysed(f);
        f->finalize_task.post();
        return;
    }
    if (f->num_l0_refs && settings.weighted_refs) check_weighted_refs(f);
    f->first_analysis_row = 0;
    // Only B pictures with references on both sides may skip coarse rows. Row 0 is the coarsest,
    // so a larger start row means less search.
    if (settings.inq_skip_me_layers && f->picture_type == 2 && f->num_l0_refs && f->num_l1_refs &&
        settings.first_coded_row > 0) {
        static constexpr int32_t pyr[3] = {4, 3, 0};
        static constexpr int32_t flat[12] = {4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1, 1};
        // The table value is lowered by motion, so stronger motion starts at a coarser row. With
        // first_coded_row 4, b_level 1 and motion class 1, m is 0 and the start row is 3; class 2
        // makes m 1 and the start row 2. An unknown class of -1 leaves the table value alone.
        const int32_t m = f->motion_class == -1 ? 0 : settings.first_coded_row - 5 + f->motion_class;
        const int32_t r = settings.pyramid_b_pics ? pyr[std::min(f->b_level, 2u)] - m
                                                  : flat[std::clamp(settings.max_num_b_pics, 0, 11)] - m;
        // The clamp is needed at both ends: b_level 2 with m = 1 would give -1, and a table value
        // of 4 could lie beyond a smaller first_coded_row.
        f->first_analysis_row = uint32_t(std::clamp(r, 0, settings.first_coded_row));
    }
    // No analysed coded row: nothing would count the finalisation down, so it runs now.
    if (f->finalize_rows == 0) {
        if (settings.gpu_analysis == 1) gpu_close_unanalysed(f);
        f->finalize_task.post();
        return;
    }
    basic_analysis_frame_t<T>& a = f->analysis;
    a.weighted[0] = f->weighted_flags[0];
    a.weighted[1] = f->weighted_flags[1];
    a.motion_class = f->motion_class;
    a.lowest_searched_layer = int32_t(f->first_analysis_row);
    if (settings.gpu_analysis == 1) {
        gpu_start_analysis(f);
        return;
    }
    // All rows are padded and linked in this loop before the next loop posts any task. A search
    // may read outside the picture area of its references, so their borders have to exist first.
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
        // Linking follows padding because it takes the row's current working plane, which the
        // filter may have exchanged since the records were set up.
        link_analysis_refs(f, r);
    }
    // A frame the filter left as it came no longer needs its output planes: the analysis now reads the input ones.
    if (filter_planes_pooled()) {
        src_picture_c<T>* full = f->pictures[settings.row_count - 1];
        if (full && full->planes[0] == full->input_planes[0]) unbind_filter_planes(full);
    }
    // Rows are started from the coarsest used one to the finest, each finer row being able to wait
    // on the block rows of the one before.
    for (int32_t r = int32_t(f->first_analysis_row); r < int32_t(f->row_count); ++r)
        if (f->pictures[r]) start_picture_analysis(f, r);
    // Analysed rows that the start row skipped still count down.
    for (int32_t r = 0; r < int32_t(f->first_analysis_row) && r < int32_t(f->row_count); ++r)
        if (settings.rows[r].kind == 2) row_analysed(f);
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
        // The list is packed: a skipped reference leaves no gap, and the next usable one takes its
        // slot and that slot's vector field. ref_numbers therefore has to record which picture
        // landed where.
        int32_t& count = L.ref_count[list];
        count = 0;
        for (int32_t k = 0; k < n && count < analysis_max_refs; ++k) {
            src_frame_c<T>* rf = pics[k] ? pics[k]->frame : nullptr;
            if (!rf || !L.field[list][count]) continue;
            basic_analysis_layer_t<T>* R = &rf->layers[r];
            // Coded rows are searched on full-depth planes and coarser rows on the 8-bit plane, so
            // each needs a different plane in the reference.
            const bool planes = r >= int32_t(f->first_coded_row) ? R->coded != nullptr : R->plane8 != nullptr;
            if (!planes || R->desc.stride != L.desc.stride || R->desc.width16 != L.desc.width16 ||
                R->desc.height16 != L.desc.height16)
                continue;
            L.ref_numbers[list][count] = rf->picture_number;
            L.refs[list][count++] = R;
        }
    }
    // The records come from pooled pictures and must be cleared before the intra and inter tasks
    // write to them. The lower bound of 0 keeps a negative block count from turning into a huge
    // size.
    if (settings.rows[r].kind == 2 && L.records)
        std::memset(static_cast<void*>(L.records), 0, sizeof(analysis_block_t) * size_t(std::max(L.block_count, 0)));
}

// Marks a list as needing weighted prediction when its first reference from another instant
// differs in brightness distribution. The flags are only set here; begin_frame clears them, and
// run_analysis_step copies them to the analysis record afterwards.
template <typename T>
void src_queue_c<T>::check_weighted_refs(src_frame_c<T>* f) {
    if (!settings.weighted_refs) return;
    // Finds the first and last bin holding more than 64 samples, so that stray pixels do not widen
    // the range. A histogram with no such bin gives 0 for both.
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
        // A list that is empty or holds only references of the same instant has nothing to compare
        // with and keeps its flag at 0.
        if (k >= n) continue;
        const src_frame_c<T>* r = refs[k];
        int32_t r0, r1;
        occupied(r, r0, r1);
        const histogram_record_t old{r->histogram, int32_t(r->histogram_bins), int64_t(r->histogram_mean),
                                     int32_t(r->histogram_span)};
        // A change of range by more than 4 bins is enough. Bins 20 to 200 against 30 to 204 span
        // 180 and 174, which sets the flag; 30 to 206 span 176, a difference of exactly 4, so the
        // shift search decides. Its last argument is the common first bin, or -1 when the two
        // ranges start differently.
        if (std::abs((f1 - f0) - (r1 - r0)) > 4 || best_histogram_shift(cur, old, nullptr, f0 == r0 ? f0 : -1) != 0)
            f->weighted_flags[list] = 1;
    }
}

// Posts the tasks of one row: one inter search, one intra task per block row, and for kind 2 a
// finalisation that runs once all of them are done. run_analysis_step has padded and linked the
// row beforehand.
template <typename T>
void src_queue_c<T>::start_picture_analysis(src_frame_c<T>* f, int32_t r) {
    src_picture_c<T>* p = f->pictures[r];
    basic_analysis_layer_t<T>& L = f->layers[r];
    const int32_t kind = settings.rows[r].kind;
    // Nothing will be searched here, but other rows or frames may be waiting for this row, so its
    // block rows are reported complete.
    if (kind == 0 || !p->analyzer) {
        p->complete_rows();
        return;
    }
    // References in list 0 decide whether there is a search at all; list 1 alone does not start
    // one.
    const bool inter = L.ref_count[0] > 0;
    // Intra analysis is left out for B pictures with both lists, a low enough level, and
    // prediction at least twice as good as intra. With inq_b_intra 1, levels 0 and 1 qualify, and
    // costs 1000 and 400 pass because 1000 >= 800. Costs still at 0 pass as well, since 0 >= 0.
    const bool intra = kind == 2 && !(L.ref_count[0] > 0 && L.ref_count[1] > 0 &&
                                      int32_t(f->b_level) < 3 - settings.inq_b_intra &&
                                      uint64_t(f->spatial_cost) >= 2 * uint64_t(f->temporal_cost));
    L.intra_flag = intra ? 1 : 0;
    const int32_t block_rows = intra ? int32_t(p->intra_tasks.size()) : 0;
    // Finer rows wait on this row's block rows: without a search they are complete at once.
    if (!inter) p->complete_rows();
    // Spreads pictures over pairs of task groups: the search takes the even group and intra the
    // odd one after it. With 8 groups q is 4, so picture 6 gets base 4 and its intra tasks 5. The
    // minimum of 2 groups keeps q at 1 or more and the modulo valid.
    const int32_t q = std::max<int32_t>(task_env.groups, 2) / 2;
    const uint16_t base = uint16_t((uint64_t(f->picture_number) % uint64_t(q)) * 2);
    if (kind == 2) {
        // The pending count covers every task about to be posted, and is stored before the first
        // of them. If it were raised task by task, an early finisher could reach zero and finalise
        // a half-analysed row.
        p->analysis_pending.store(block_rows + (inter ? 1 : 0), std::memory_order_relaxed);
        p->finalize_task.body = [this, f, r] { finalize_row(f, r); };
        p->finalize_task.arm();
        // posted_mask records which kinds of task were posted for the picture: 0x400 for
        // finalisation, 0x200 for the search and 0x100 for intra.
        p->posted_mask |= 0x400;
        // With neither kind of task, nobody would count the row down, so its finalisation is
        // posted here.
        if (block_rows + (inter ? 1 : 0) == 0) p->finalize_task.post(base);
    }
    if (inter) {
        // The captures are by value because the task can outlive this call. Layer and picture are
        // looked up again through f and r.
        p->inter_task.body = [this, f, r, kind] {
            // Counted down however the body ends, so that the row's finalisation is never left waiting.
            row_done_guard done{kind == 2 ? this : nullptr, f, r};
            src_picture_c<T>* pic = f->pictures[r];
            basic_inter_analyzer_c<T>& a = *pic->analyzer;
            basic_analysis_layer_t<T>& layer = f->layers[r];
            basic_inter_analyzer_c<T>::init(a, &kernels, &analysis_settings, &patterns[r], layer);
            if (r < settings.first_coded_row)
                basic_inter_analyzer_c<T>::analyze_coarse_layer(a, layer);
            else
                basic_inter_analyzer_c<T>::analyze_coded_layer(a, layer);
        };
        p->posted_mask |= 0x200;
        p->inter_task.post(base);
    }
    // One task per block row lets the rows run in parallel; each writes its results to the shared
    // record array, starting from its own row number y.
    for (int32_t y = 0; y < block_rows; ++y) {
        p->intra_tasks[size_t(y)]->body = [this, f, r, y] {
            row_done_guard done{this, f, r};
            basic_analysis_layer_t<T>& layer = f->layers[r];
            const auto* predictors = static_cast<const intra_pred8x8_fn<T>*>(settings.intra_pred_table);
            // A non-zero first entry of the second table marks a caller-supplied pair of tables.
            // Both tables are switched together, as kinds and modes belong to each other.
            const bool own_tables = settings.intra_mode_table_b[0] != 0;
            // The analyser lives on the task's own stack, so parallel block rows share no working
            // state, unlike the inter search, which uses the picture's single analyser.
            basic_intra_analyzer_t<T> a;
            basic_intra_analyzer_t<T>::init(a, &kernels, settings.bit_depth_luma, analysis_settings.hadamard_shift,
                                            predictors, own_tables ? settings.intra_mode_table_a : intra_candidate_kinds,
                                            own_tables ? settings.intra_mode_table_b : intra_candidate_modes);
            basic_intra_analyzer_t<T>::analyze_row(a, layer.coded, layer.desc.width16, layer.desc.height16,
                                                   layer.desc.stride, y, layer.records);
        };
        p->posted_mask |= 0x100;
        p->intra_tasks[size_t(y)]->post(uint16_t(base + 1));
    }
}

// Counts down one finished task of the row. fetch_sub returns the value before the subtraction, so
// exactly one caller sees 1 and posts the finalisation. With five intra rows and one search that
// is the sixth call. The acquire-release order makes the results of the other tasks visible to the
// finalisation.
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
    // The destructor counts the row down on every way out, including the case without records. A
    // row that did not report would keep the frame's finalisation waiting.
    struct frame_done_guard {
        src_queue_c* q;
        src_frame_c<T>* f;
        ~frame_done_guard() { q->row_analysed(f); }
    } done{this, f};
    if (L.records) {
        // A lambda without captures converts to the plain function pointer that
        // finalize_picture_analysis takes; the picture travels as the context argument and leads
        // back to the queue. Without adaptive quantisation the callback stays null.
        analysis_done_fn<T> traced = nullptr;
        if (aq)
            traced = [](void* c, basic_analysis_layer_t<T>&) {
                auto* pic = static_cast<src_picture_c<T>*>(c);
                pic->queue->aq->analyse_frame(pic);
            };
        finalize_picture_analysis<T>(L, traced, p);
        // The order of the lanes is fixed: 0 is the minimum, 1 intra and 2 inter.
        // publish_frame_info relies on it when it fills stats_a, stats_b and stats_c. The copy
        // size is that of the destination block.
        const uint32_t* lanes[3] = {L.acc_min, L.acc_intra, L.acc_inter};
        for (int k = 0; k < 3; ++k) std::memcpy(p->stats.block[k].bytes, lanes[k], sizeof(p->stats.block[k].bytes));
    }
}

// Counts down one finished row of the frame; the last one posts the frame's finalisation. It is
// called by finalize_row and by run_analysis_step for the rows it skipped.
template <typename T>
void src_queue_c<T>::row_analysed(src_frame_c<T>* f) {
    if (f->finalize_count.fetch_sub(1, std::memory_order_acq_rel) == 1) f->finalize_task.post();
}

// Copies the frame's results into the record handed to the consumer. It must run before
// finalize_frame drops the references, because the repeat test reads the first frame of each list.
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
    // Set only when the first list 1 reference shows the frame's own content and the first list 0
    // reference does not; if both match, it stays 0.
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
    // The entries run over coded rows, each repeated layer_value times. Rows with values 1, 2 and
    // 1 fill entries 0, 1 and 2, and 3. The bound on e stops the filling at max_rows, whatever the
    // values add up to.
    uint32_t e = 0;
    for (uint32_t r = f->first_coded_row; r < f->row_count; ++r) {
        src_picture_c<T>* p = f->pictures[r];
        for (int32_t k = 0; k < settings.rows[r].layer_value && e < uint32_t(max_rows); ++k, ++e) {
            // An intra picture has no inter figures: the intra lane serves as the minimum too, and
            // the inter lane is filled with 0xFF bytes to mark it as absent. Other types take the
            // minimum, intra and inter lanes.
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

// Ends a frame's analysis in strict order: wait for the predecessor, publish, drop the references,
// and then signal. A frame therefore becomes ready only after every frame queued ahead of it.
template <typename T>
void src_queue_c<T>::finalize_frame(src_frame_c<T>* f) {
    if (src_frame_c<T>* pred = f->analysis_predecessor) {
        bool pending;
        {
            // A predecessor no longer in the list has finished and need not be waited for. The
            // join stays outside the mutex, since the predecessor's own finalisation takes that
            // mutex at its end and would otherwise block for good.
            std::lock_guard<std::mutex> g(analysis_mutex);
            pending = std::find(analysis_frames.begin(), analysis_frames.end(), pred) != analysis_frames.end();
        }
        if (pending) pred->finalize_task.join();
        f->analysis_predecessor = nullptr;
        // Gives back the hold taken in run_analysis_step; from here the predecessor may be reused.
        pred->release();
    }
    if (f->gpu_posted) f->gpu_task.join();
    if (aq) aq->frame_done(f);
    // Read while the references are still held. An empty list is shown as -1.
    f->l0_first_seq = f->num_l0_refs ? f->l0_refs[0]->coding_number : -1;
    f->l1_first_seq = f->num_l1_refs ? f->l1_refs[0]->coding_number : -1;
    publish_frame_info(f);
    f->drop_analysis_refs();
    f->unref();
    f->drop_layer_refs();
    // The release store pairs with the acquire load in get_next_frame, so whoever sees state 2
    // also sees the published record. The semaphore unit follows the store, so that a woken
    // consumer finds the frame ready.
    f->state.store(2, std::memory_order_release);
    thr::semaphore_release(&analysed, nullptr);
    std::lock_guard<std::mutex> g(analysis_mutex);
    // The front entry is this frame: the predecessor has removed itself before its task ended, and
    // the order above lets no later frame get here first.
    if (!analysis_frames.empty()) analysis_frames.erase(analysis_frames.begin());
}

// ---- push, hand-out, flush, stop ----------------------------------------------------------------------------------

template <typename T>
void src_queue_c<T>::begin_frame(src_frame_c<T>* f, const input_picture_t& p, int64_t seq) {
    // Resets what a pooled frame carries over from its last use and gives it its number.
    // push_common calls it under the queue lock, after the import has succeeded.
    f->state.store(1);
    f->arrival_ms = p.arrival_ms;
    f->picture_type = -1;
    int64_t number;
    if (settings.external_ptd && p.ptd) {
        std::memcpy(&f->ptd, p.ptd, sizeof(f->ptd));
        // POC counts from the last IDR, while picture numbers run on. An IDR pushed as number 30
        // sets the base to 30, and a later POC of 4 becomes picture 34, even if it is pushed next.
        if (f->ptd.poc == 0) ptd_poc_base = seq;
        number = ptd_poc_base + f->ptd.poc;
        f->scene_class = 0;
        f->intra_window = 0;
    } else {
        number = seq;
        f->scene_class = p.forced_scene_class;
        f->intra_window = int64_t(p.forced_scene_param);
    }
    // repeat_of starts as the frame's own number, which means that it repeats nothing.
    f->picture_number = f->repeat_of = f->picture_number_copy = number;
    f->input_word_a = p.zero_c;
    f->input_word_b = p.zero_d;
    f->fade_state = 0;
    f->info_record.closed_gop_anchor = 0;
    // The bit pattern of a quiet NaN marks analysis values that have not been computed, so they
    // cannot be mistaken for a real 0. Copying the bytes sets exactly this pattern.
    const uint64_t nan = 0xfff8000000000000ull;
    for (double& d : f->info_record.analysis) std::memcpy(&d, &nan, sizeof(d));
    // Only picture 0 with fixed intra positions and no scene change handling gets a preset. The
    // product is formed in 64 bits and capped: 65536 times 65536 becomes 2147483647 instead of
    // wrapping to 0.
    int32_t preset = 0;
    if (number == 0 && settings.fixed_intra_position && settings.scene_change_type == 0)
        preset = int32_t(std::min<int64_t>(int64_t(settings.max_intra_period) * settings.irap_period, 0x7FFFFFFF));
    for (int32_t& v : f->layer_values) v = preset;
    std::memset(f->layer_offsets, 0, sizeof(f->layer_offsets));
    // Metadata longer than the frame's buffer is cut to metadata_size, and metadata_bytes tells
    // the length kept.
    if (p.metadata && p.metadata_size) {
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
    // The temporal filter can exchange the working planes of the finest row, so each cycle starts
    // again from the saved ones.
    if (f->row_count) {
        src_picture_c<T>* last = f->pictures[f->row_count - 1];
        for (int c = 0; c < 3; ++c) last->planes[c] = last->saved_planes[c];
    }
    std::memset(f->ref_layer_frames, 0, sizeof(f->ref_layer_frames));
    // The count may exceed the 12 entries of the array, so readers have to bound the index as
    // well, as pre_analyze_one_frame does.
    f->ref_layer_count = uint32_t(ref_queue_list.size());
    if (settings.ref_queue_count) {
        for (size_t k = 0; k < ref_queue_list.size() && k < 12; ++k)
            f->ref_layer_frames[k] = static_cast<src_frame_c<T>*>(ref_queue_list[k]->find_frame(number));
    }
    // Held for the frames of the dependent queues, which drop it when their analysis is final.
    for (int32_t k = dependent_queues.load(); k > 0; --k) f->add_ref();
    // These defaults remain when no pre-analysis runs; -1 means that the motion class is unknown.
    f->motion_class = -1;
    f->spatial_cost = f->temporal_cost = 0;
    // From here on whoever waits for this frame's finalisation waits for this cycle's.
    f->finalize_task.arm();
}

// Common path of both pushes: check, wait for a slot, take a frame, import, number it, and start
// its pre-analysis. The number is given only after a successful import, so a failed push leaves no
// gap in the sequence.
template <typename T>
int32_t src_queue_c<T>::push_common(const input_picture_t* pics, uint32_t count, bool raw, void* const* wait_event) {
    if (!pics || !count || !lock) return QUEUE_PUSH_CLOSING;
    const uint64_t t0 = clock_ns();
    // The description is checked before a slot is taken, so a refused picture has nothing to give
    // back. The history it is checked against is shared and needs the lock.
    if (!raw && settings.external_ptd) {
        pic_type_description_t* ptd = const_cast<pic_type_description_t*>(
            static_cast<const pic_type_description_t*>(pics[0].ptd));
        std::lock_guard<thr::CriticalSection> g(*lock);
        if (!ptd_check(ptd_history, settings, control.callbacks, ptd)) return QUEUE_PTD_REFUSED;
    }
    // Blocks until a slot is free, which is how a slow consumer holds back the producer.
    thr::semaphore_wait(&free_slots, -1);
    {
        std::lock_guard<thr::CriticalSection> g(*lock);
        // stop releases a unit to wake a blocked push, so closing has to be tested after the wait.
        // The unit is passed on, which lets the next blocked push wake and leave in the same way.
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
    if (filter_planes_pooled() && !f->pictures[settings.row_count - 1]->filter_block) {
        f->unref();
        f->release();
        return QUEUE_OUT_OF_MEMORY;
    }
    f->push_times[0] = t0;
    f->push_times[1] = clock_ns();
    const input_picture_t& first = pics[0];
    // The frame keeps its own copies of the entry's record pointers; the entry's lists are left empty.
    lib_enc_vvc_common::user_data_list_t* lists[2] = {first.user_data_irap, first.user_data};
    user_list_t* mine[2] = {&f->user_data_1, &f->user_data_2};
    for (int l = 0; l < 2; ++l) {
        if (!lists[l]) continue;
        for (kr_user_data_t* u : lists[l]->records) {
            // Each copied pointer counts as one use; ptd_path shows the matching decrement. Null
            // records are copied too, so readers of the lists test for them.
            if (u) ++u->use_count;
            mine[l]->records.push_back(u);
        }
        lists[l]->records.clear();
    }
    f->ext_qp_map = nullptr;
    f->ext_qp_map_bytes = 0;
    // The first record of type 3 supplies the external QP map. Only its address is kept, so the
    // record has to live as long as the frame uses the map.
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
        // The finest row is the default target. With several layers and no input filter, the row
        // whose padded size matches the picture is used: 1918x1080 rounds up to 1920x1088 in steps
        // of 16. Without a match the finest row stays.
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
    f->push_times[2] = clock_ns();
    if (!raw && settings.gpu_analysis == 1) gpu_upload(f);
    if (!raw && wait_event && *wait_event) {
        auto ev = static_cast<thr::event_t>(*wait_event);
        thr::event_wait(ev, thr::INFINITE_WAIT);
    }
    int64_t seq;
    {
        // The number and the link to the previous frame are taken in one locked section, so with
        // several pushing threads the chain still follows the sequence numbers.
        std::lock_guard<thr::CriticalSection> g(*lock);
        seq = pushed++;
        begin_frame(f, first, seq);
        // The queue's hold on its newest frame passes to the next frame's link (dropped after its pre-analysis).
        f->add_ref();
        f->next_pushed = last_pushed;
        last_pushed = f;
        ++queued;
        f->pre_analysis_task.body = [this, f] { pre_analyze_one_frame(f); };
    }
    // Successive frames are hinted to successive workers. The minimum of 1 keeps the modulo valid
    // when there are no workers.
    const uint16_t hint = uint16_t((seq + 1) % std::max<uint32_t>(worker_count, 1));
    // The lock has been released by now, as it must be: the pre-analysis takes it itself, possibly
    // on this very thread through run_here.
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

template <typename T>
int32_t src_queue_c<T>::push_picture_raw(const input_picture_t* pictures, uint32_t count) {
    return push_common(pictures, count, true, nullptr);
}

// Closes the stream. flush and stop post it as a task and join it while holding the queue lock, so
// it works on the window, GOP and ring without locking, and must not try to take that lock.
template <typename T>
void src_queue_c<T>::run_end_body() {
    // The mini-GOP in progress is closed and every decided frame goes into analysis.
    if (settings.vscd_mode) {
        if (vscd_window.size() >= 2) {
            src_frame_c<T>* b = vscd_window.back();
            src_frame_c<T>* a = vscd_window[vscd_window.size() - 2];
            // The last frame has no successor, so its predecessor is passed twice, which waives
            // the third-frame condition in scene_cut.
            if (scene_cut(a, b, a)) {
                if (b->scene_class < 4) b->scene_class = 4;
                b->fade_state = 0;
            }
        }
        // The remaining frames are decided oldest first, after the cut test, so a cut found at the
        // last frame is known in time.
        while (!vscd_window.empty()) {
            assign_gop_types(vscd_window.front());
            vscd_window.erase(vscd_window.begin());
        }
    }
    close_mini_gop();
    dispatch_decided_frames(true);
    // The slot before coding_pos holds the newest frame; adding the ring size handles the wrap, so
    // position 0 in a ring of 32 gives 31. Waiting for this one frame is enough, because each
    // finalisation waits for its predecessor.
    const int32_t last = (coding_pos - 1 + sizes.ring_size) % sizes.ring_size;
    if (frame_ring[last]) frame_ring[last]->finalize_task.join();
}

// Ends the current stream and prepares the queue for a new one. It leaves finished frames in the
// ring; wait_flush waits until they have been collected.
template <typename T>
void src_queue_c<T>::flush() {
    if (closing || !lock) return;
    // The newest pre-analysis waits for the one before it, so this join covers all pushed frames.
    // It precedes the lock because those tasks need it.
    if (queued > 0 && last_pushed) last_pushed->pre_analysis_task.join();
    std::lock_guard<thr::CriticalSection> g(*lock);
    thr::event_reset(flushed_event);
    flush_pending = 1;
    // No further push will take over the hold on the newest frame, so it is dropped here, and the
    // next stream starts without a predecessor.
    if (last_pushed) {
        last_pushed->drop_ref();
        last_pushed = nullptr;
    }
    if (queued > 0) {
        queue_task_c body;
        body.bind(&task_env);
        body.body = [this] { run_end_body(); };
        body.post();
        body.join();
        // get_next_frame swallowed these units to build up its lag. They are returned so that the
        // last frames of the stream can be collected.
        for (; primed > 0; --primed) thr::semaphore_release(&analysed, nullptr);
    }
    // Histogram history, references and GOP state must not reach into the next stream, so they are
    // reset once the last frame is analysed.
    histogram_detector_reset(histogram_detector);
    ref_buffer.clear();
    if (aq) aq->prepare_vectors();
    restart_gop();
}

// Waits for get_next_frame to report the end of the stream. Somebody else has to keep collecting
// frames meanwhile, or call stop, for the event to be set. Without a pending flush it returns 0 at
// once.
template <typename T>
uint32_t src_queue_c<T>::wait_flush() {
    if (closing) return closing;
    if (!flush_pending) return 0;
    uint32_t rc = uint32_t(thr::event_wait(flushed_event, thr::INFINITE_WAIT));
    std::lock_guard<thr::CriticalSection> g(*lock);
    flush_pending = 0;
    // Units the end-of-stream hand-outs did not take would let later hand-outs run ahead of the analysis.
    while (thr::semaphore_wait(&analysed, 0) == 0) {
    }
    primed = 0;
    return rc;
}

// flush followed by the wait; the rule of wait_flush applies, so the thread that collects the
// frames cannot be the one calling this.
template <typename T>
uint32_t src_queue_c<T>::flush_and_wait() {
    flush();
    return wait_flush();
}

// Hands out the next frame in coding order, waiting until it is finished. The ring position
// advances only in the second locked section, after the QP map, so only one thread at a time may
// collect frames.
template <typename T>
int32_t src_queue_c<T>::get_next_frame(src_frame_i** out, void* reset_event) {
    if (!lock) return QUEUE_CLOSING;
    src_frame_c<T>* f = nullptr;
    for (;;) {
        // The wait is limited to 100 ms so that closing and a pending flush are noticed even when
        // no frame finishes.
        const bool got = thr::semaphore_wait(&analysed, 100) == 0;
        if (closing) return QUEUE_CLOSING;
        std::lock_guard<thr::CriticalSection> g(*lock);
        // The first handout_lag units are taken without handing out a frame, which keeps the
        // consumer that far behind the analysis. With a lag of 2, the third finished frame is the
        // first to release one. A flush ends this, and the units come back.
        if (got && !flush_pending && primed < handout_lag) {
            ++primed;
            continue;
        }
        // With nothing queued, the pending flush is complete: the event wakes wait_flush, and the
        // caller learns that the stream has ended.
        if (flush_pending && queued <= 0) {
            thr::event_set(flushed_event);
            return QUEUE_END_OF_STREAM;
        }
        if (!got && !flush_pending) continue;
        f = frame_ring[read_pos];
        // Only a finished frame leaves; a unit taken for nothing goes back.
        if (!f || f->state.load(std::memory_order_acquire) < 2) {
            if (got) {
                thr::semaphore_release(&analysed, nullptr);
                thr::thread_sleep(1);
            }
            f = nullptr;
            continue;
        }
        // During a flush, the frame may be ready although the wait timed out. Its unit is then
        // taken without waiting, to keep the count in step with the frames left.
        if (!got) thr::semaphore_wait(&analysed, 0);
        f->state.store(3, std::memory_order_release);
        break;
    }
    // A map that cannot be made leaves the frame's QPs flat; the frame still goes out.
    if (aq && aq->calc_delta_qp_map(f) != 0 && control.callbacks.error_printf)
        control.callbacks.error_printf(control.callbacks.context, "Adaptive quantization error: calc_delta_qp_map failed");
    std::lock_guard<thr::CriticalSection> g(*lock);
    if (reset_event) thr::event_reset(static_cast<thr::event_t>(reset_event));
    frame_ring[read_pos] = nullptr;
    read_pos = (read_pos + 1) % sizes.ring_size;
    // Lowered only when the frame really leaves, since the end of the stream is recognised by this
    // count.
    --queued;
    if (out) *out = f;
    return QUEUE_OK;
}

// Shuts the queue down: the frames already pushed are still analysed, then everyone who waits is
// woken. As in flush, the newest pre-analysis is joined before the lock is taken.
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
    }
    // One unit each wakes a blocked push and a waiting hand-out, which then see closing and
    // return. The event does the same for wait_flush.
    thr::semaphore_release(&free_slots, nullptr);
    thr::semaphore_release(&analysed, nullptr);
    if (flush_pending) thr::event_set(flushed_event);
}

// Counts the frames after coding number i whose scene class is exactly 3; class 4 from the cut
// test is not included.
template <typename T>
uint32_t src_queue_c<T>::count_scene_changes_ahead(int64_t i) {
    if (!frame_ring || !lock || i < 0) return 0;
    std::lock_guard<thr::CriticalSection> g(*lock);
    uint32_t n = 0;
    // The walk starts in the slot after i and wraps round the ring: with 16 slots and i = 14 it
    // visits 15, 0, 1 and so on. An empty slot or a coding number not above i marks the end of the
    // placed frames.
    for (int32_t k = 1; k <= sizes.ring_size; ++k) {
        src_frame_c<T>* f = frame_ring[(i + k) % sizes.ring_size];
        if (!f || f->coding_number <= i) break;
        if (f->scene_class == 3) ++n;
    }
    return n;
}

// The members are defined here rather than in a header, so each sample type needs them
// instantiated explicitly. A member added to this file and used elsewhere needs a line here, or
// the program will not link.
#define INQ_FLOW(T)                                                                                                   \
    template bool src_queue_c<T>::scene_cut(const src_frame_c<T>*, const src_frame_c<T>*, const src_frame_c<T>*) const; \
    template void src_queue_c<T>::window_step(bool);                                                                  \
    template void src_queue_c<T>::decide_frame(src_frame_c<T>*);                                                     \
    template void src_queue_c<T>::ptd_path(src_frame_c<T>*);                                                         \
    template void src_queue_c<T>::pre_analyze_one_frame(src_frame_c<T>*);                                            \
    template void src_queue_c<T>::dispatch_decided_frames(bool);                                                     \
    template void src_queue_c<T>::run_analysis_step(src_frame_i*);                                                   \
    template void src_queue_c<T>::start_picture_analysis(src_frame_c<T>*, int32_t);                                  \
    template void src_queue_c<T>::row_analysed(src_frame_c<T>*);                                                     \
    template void src_queue_c<T>::check_weighted_refs(src_frame_c<T>*);                                              \
    template void src_queue_c<T>::setup_analysis_layers(src_frame_c<T>*);                                            \
    template void src_queue_c<T>::run_preanalysis(src_frame_c<T>*, src_frame_c<T>*);                                 \
    template void src_queue_c<T>::link_analysis_refs(src_frame_c<T>*, int32_t);                                      \
    template void src_queue_c<T>::finalize_row(src_frame_c<T>*, int32_t);                                            \
    template void src_queue_c<T>::row_fiber_done(src_frame_c<T>*, int32_t);                                         \
    template void src_queue_c<T>::publish_frame_info(src_frame_c<T>*);                                               \
    template void src_queue_c<T>::finalize_frame(src_frame_c<T>*);                                                   \
    template void src_queue_c<T>::begin_frame(src_frame_c<T>*, const input_picture_t&, int64_t);                     \
    template int32_t src_queue_c<T>::push_common(const input_picture_t*, uint32_t, bool, void* const*);             \
    template int32_t src_queue_c<T>::push_picture(const input_picture_t*, void* const*);                            \
    template int32_t src_queue_c<T>::push_picture_raw(const input_picture_t*, uint32_t);                            \
    template void src_queue_c<T>::run_end_body();                                                                     \
    template void src_queue_c<T>::flush();                                                                            \
    template uint32_t src_queue_c<T>::wait_flush();                                                                   \
    template uint32_t src_queue_c<T>::flush_and_wait();                                                               \
    template int32_t src_queue_c<T>::get_next_frame(src_frame_i**, void*);                                           \
    template void src_queue_c<T>::stop();                                                                             \
    template uint32_t src_queue_c<T>::count_scene_changes_ahead(int64_t);

INQ_FLOW(uint8_t)
INQ_FLOW(uint16_t)
#undef INQ_FLOW

}  // namespace inque::core
