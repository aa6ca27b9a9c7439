// Picture types and the GOP: the type of each pushed picture, mini-GOP closing and the pyramid's coding order.
#include <algorithm>

#include "lib_inque/queue_core.h"

namespace inque::core {

namespace {

// Decides for each pushed picture whether it is intra, anchor or B, and emits pictures in coding
// order. assign_gop_types drives it: decide_picture_type picks the type, a B picture waits in
// frame_ring at a slot given by its coding rank, and an intra or anchor picture releases the
// waiting ones behind it. held_b, the number of waiting B pictures, and coding_pos, the slot of
// the next anchor, are shared by the steps, so type, level and slot must be worked out before
// held_b changes. A mini-GOP that closes early is rearranged before release_mini_gop numbers its
// pictures and appends them to decided_frames.
struct gop_pair_t {
    uint8_t rank, level;
};

// Per mini-GOP length: coding rank among the B pictures and pyramid level of the k-th B picture in display order.
constexpr gop_pair_t gop_order_table[12][11] = {
    {{0, 0}},
    {{0, 0}, {1, 0}},
    {{1, 0}, {0, 1}, {2, 0}},
    {{1, 0}, {0, 1}, {2, 0}, {3, 0}},
    {{1, 0}, {0, 1}, {3, 0}, {2, 1}, {4, 0}},
    {{1, 0}, {0, 1}, {3, 0}, {4, 0}, {2, 1}, {5, 0}},
    {{2, 0}, {1, 1}, {3, 0}, {0, 2}, {5, 0}, {4, 1}, {6, 0}},
    {{2, 0}, {1, 1}, {0, 2}, {5, 0}, {4, 1}, {3, 2}, {6, 1}, {7, 0}},
    {{2, 0}, {3, 0}, {1, 1}, {4, 0}, {0, 2}, {6, 0}, {5, 1}, {7, 0}, {8, 0}},
    {{2, 0}, {1, 1}, {3, 0}, {0, 2}, {6, 0}, {5, 1}, {7, 0}, {4, 2}, {8, 1}, {9, 0}},
    {{2, 0}, {1, 1}, {3, 0}, {0, 2}, {6, 0}, {5, 1}, {7, 0}, {4, 2}, {9, 0}, {8, 1}, {10, 0}},
    {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}},
};
// Highest pyramid level by number of B pictures: three reach level 1 and seven reach level 2,
// matching the levels in the table above.
constexpr int32_t pyramid_depth[12] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2};

int32_t depth_of(int32_t b) { return pyramid_depth[std::clamp(b, 0, 11)]; }

}  // namespace

// ---- picture types ------------------------------------------------------------------------------------------------

template <typename T>
void set_picture_type(src_frame_c<T>* f, int32_t type, uint32_t ref, uint32_t level, int32_t tid) {
    const inque_settings_t& s = *f->settings;
    const int32_t layers = std::max(s.temporal_sub_layers, 1);
    f->picture_type = type;
    f->is_reference = ref ? 1 : 0;
    f->temporal_id = 0;
    f->b_level = 0;
    if (type != 2) {
        if (type == 1 && layers > 1 && tid > 0) f->temporal_id = uint32_t(tid);
        f->qp_layer = uint32_t(type);
        return;
    }
    // A B picture takes its temporal layer from its level when tid is -1, and its level from tid
    // otherwise. With three layers, level 2 gives temporal_id 0 and level 0 gives temporal_id 2.
    int32_t lv = int32_t(level);
    if (layers > 1) {
        if (tid != -1) {
            f->temporal_id = uint32_t(tid);
            lv = std::clamp(layers - 1 - tid, 0, 2);
        } else {
            f->temporal_id = uint32_t(std::max(layers - 1 - lv, 0));
        }
    }
    f->b_level = uint32_t(lv);
    f->qp_layer = 2;
    // Types 0 and 1 use their own number as qp_layer, so B pictures start at 2 and rise as the
    // level falls. With seven B pictures the depth is 2: level 2 gets 2 and level 0 gets 4.
    if (s.pyramid_b_pics) f->qp_layer = uint32_t(depth_of(s.max_num_b_pics) - lv + 2);
}

template <typename T>
uint32_t src_queue_c<T>::restart_gop() {
    // The intra period is rounded down to whole mini-GOPs: 7 B pictures and a period of 250 give
    // 250 / 8 * 8 = 248. The unrounded period stays when positions are fixed or rounding would go
    // below min_intra_period.
    const int32_t g = settings.max_num_b_pics + 1;
    const int32_t rounded = g > 0 ? settings.max_intra_period / g * g : settings.max_intra_period;
    effective_period = (settings.fixed_intra_position || settings.min_intra_period > rounded)
                           ? settings.max_intra_period
                           : rounded;
    // Puts the previous intra one full period back, so picture 0 finds no distance left and
    // becomes intra. A negative value also keeps the min_intra_period deferral from applying to
    // it.
    last_intra = -int64_t(effective_period);
    last_anchor = 0;
    last_idr = 0;
    ptd_poc_base = 0;
    // The newest frame is held while it is the link of the next push; the hold goes with the link.
    if (last_pushed) {
        last_pushed->drop_ref();
        last_pushed = nullptr;
    }
    // Starting at the full period makes the first intra picture due as an IRAP.
    intra_since_irap = uint32_t(settings.irap_period);
    intra_ordinal = 0;
    intra_countdown = -1;
    return 0;
}

// Must run before the picture is counted in held_b, whose value is the picture's place in the open
// mini-GOP. Besides returning the type, it moves last_anchor, last_intra and the intra counters,
// so call it once per picture and in picture order.
template <typename T>
int32_t src_queue_c<T>::decide_picture_type(src_frame_c<T>* f) {
    const inque_settings_t& s = settings;
    const int32_t layers = std::max(s.temporal_sub_layers, 1);
    const int64_t n = f->picture_number;
    const int64_t dist = n - last_intra;
    const int64_t left = effective_period - dist;
    const uint32_t c = f->scene_class;
    int32_t code = 0;
    if (c == 7)
        code = 2;
    else if (left <= 0)
        code = 1;
    else if (s.fixed_intra_position && s.max_intra_period > 0 && n % s.max_intra_period == 0)
        code = 1;
    else if (s.vscd_mode && c == 4 && (dist >= s.min_intra_period || layers > 1))
        code = 3;

    // With temporal layers, an intra off the min_intra_period grid is postponed. With a minimum of
    // 8, last intra 16 and a request at 21, the countdown starts at 8 - 5 = 3, drops once per
    // picture including this one, and reaches 0 in time for picture 24.
    if (layers > 1 && code && last_intra >= 0 && s.min_intra_period > 0 && dist % s.min_intra_period != 0) {
        if (intra_countdown == -1) intra_countdown = s.min_intra_period - int32_t(n % s.min_intra_period);
        code = 0;
    }
    bool intra = code != 0;
    if (!intra && intra_countdown == 0) {
        f->scene_class = 4;
        intra = true;
    }
    int32_t type, kind = 0;
    uint32_t ref, level = 0;
    if (intra) {
        const bool irap_due = intra_since_irap == uint32_t(s.irap_period) && !(s.fixed_intra_position && code == 3);
        static constexpr int32_t by_type[3] = {0, 4, 3};
        auto pick = [](int32_t v) { return by_type[std::clamp(v, 0, 2)]; };
        if (code == 2)
            kind = 4;
        else if (irap_due)
            kind = s.irap_period_type ? 3 : 4;
        else if (code == 3)
            kind = pick(s.scene_change_type);
        else if (code == 1)
            kind = pick(s.intra_period_type);
        // With temporal layers only picture 0 may keep kind 4; later ones become kind 3, which
        // leaves last_idr alone, and the IRAP count restarts.
        if (kind == 4 && layers > 1 && n != 0) {
            kind = 3;
            intra_since_irap = 0;
        }
        last_anchor = n;
        last_intra = n;
        // An irap_period of 3 makes the first, fourth and seventh intra due. Scene-change intras
        // under fixed positions are neither due nor counted.
        if (irap_due)
            intra_since_irap = 1;
        else if (!(s.fixed_intra_position && code == 3))
            ++intra_since_irap;
        ++intra_ordinal;
        intra_countdown = -1;
        if (kind == 4) last_idr = n;
        type = 0;
        ref = 1;
    } else {
        // With three B pictures and the last anchor at 8, pictures 9 to 11 are B and 12, at
        // distance 4, is the next anchor. Adaptive mode ends the run sooner at scene class 4, or
        // in a fade once the distance passes 3.
        const int64_t d = n - last_anchor;
        if (d > s.max_num_b_pics || (s.adaptive_num_b_pics && (c == 4 || (f->fade_state && d > 3)))) {
            type = 1;
            ref = 1;
            last_anchor = n;
        } else {
            type = 2;
            level = gop_order_table[gop_row][std::clamp(held_b, 0, 10)].level;
            ref = level != 0;
        }
    }
    if (intra_countdown > 0) --intra_countdown;
    f->nal_kind = uint32_t(kind);
    f->pics_since_idr = uint32_t(n - last_idr);
    f->intra_ordinal = intra_ordinal;
    // restart_gop leaves last_idr at 0, so picture 0 is flagged here whatever its kind.
    f->is_idr = n == last_idr;
    set_picture_type(f, type, ref, level, -1);
    return type;
}

template <typename T>
void src_queue_c<T>::assign_sequence(src_frame_c<T>* f) {
    const int32_t layers = std::clamp(settings.temporal_sub_layers, 1, 4);
    const int32_t tid = std::clamp(int32_t(f->temporal_id), 0, 3);
    f->coding_number = int64_t(coding_number_next++);
    f->layer_counter = layer_count_a[tid];
    // A picture counts in its own temporal layer and in each higher one: with three layers,
    // temporal_id 1 updates layers 2 and 1.
    for (int32_t t = layers - 1; t >= tid; --t) {
        if (!f->layer_values[t]) f->layer_values[t] = int32_t(layer_count_a[t] - layer_count_b[t]);
        // Offset between display and coding position, kept from going negative by moving the
        // shortfall into layer_values. Picture 1 with slack 2 and count 4 gives -1, so the value
        // drops by 1 and the offset becomes 0.
        int64_t off = f->picture_number + reorder_slack - int64_t(layer_count_a[t]);
        if (off < 0) {
            f->layer_values[t] += int32_t(off);
            off = 0;
        }
        f->layer_offsets[t] = int32_t(off);
        // Taken before the increment, so the next picture in this layer measures a distance of 1.
        if (f->is_idr || f->nal_kind == 3) layer_count_b[t] = layer_count_a[t];
        ++layer_count_a[t];
    }
}

// The anchor is numbered first and then the B pictures in slot order, which is their coding rank.
// Any reordering of the slots must therefore be finished before this call.
template <typename T>
void src_queue_c<T>::release_mini_gop(src_frame_c<T>* anchor) {
    last_anchor_frame = anchor;
    frame_ring[coding_pos] = anchor;
    assign_sequence(anchor);
    anchor->coding_slot = uint32_t(coding_pos);
    decided_frames.push_back(anchor);
    // coding_pos jumps past the whole mini-GOP first, and the loop then counts back from it. From
    // 5 with three held, it becomes 9 and the loop visits slots 6, 7 and 8.
    coding_pos = (coding_pos + 1 + held_b) % sizes.ring_size;
    while (held_b > 0) {
        const int32_t slot = ((coding_pos - held_b) % sizes.ring_size + sizes.ring_size) % sizes.ring_size;
        src_frame_c<T>* b = frame_ring[slot];
        --held_b;
        if (!b) continue;
        if (b->b_level == 2 && !anchor->first_top_b) anchor->first_top_b = b;
        // These B pictures follow a kind 3 anchor in coding order but precede it in display order.
        if (anchor->nal_kind == 3) b->nal_kind = 2;
        assign_sequence(b);
        b->coding_slot = uint32_t(slot);
        decided_frames.push_back(b);
    }
}

// Takes up to m frames out of the ring slots after `from`, in slot order.
template <typename T>
int32_t take_ring_frames(src_frame_c<T>** ring, int32_t ring_size, int32_t from, int32_t m, src_frame_c<T>** out) {
    int32_t found = 0;
    for (int32_t k = 1; found < m && k <= ring_size; ++k) {
        const int32_t slot = (from + k) % ring_size;
        if (ring[slot]) {
            out[found++] = ring[slot];
            ring[slot] = nullptr;
        }
    }
    return found;
}

// Sorts the held pictures into display order and deals them out again by the table row for their
// actual count. When three remain, the middle one becomes the level 1 reference and is coded
// first.
template <typename T>
void src_queue_c<T>::reorder_short_gop() {
    const int32_t m = held_b;
    if (m <= 0) return;
    src_frame_c<T>* held[11] = {};
    const int32_t found = take_ring_frames(frame_ring, sizes.ring_size, coding_pos, m, held);
    sort_by_picture_number(held, held + found);
    // The depth is still that of the configured length: in a seven-B setup, a short mini-GOP's
    // level 1 picture gets qp_layer 2 - 1 + 2 = 3.
    const int32_t depth = depth_of(settings.max_num_b_pics);
    for (int32_t k = 0; k < found; ++k) {
        const gop_pair_t p = gop_order_table[std::clamp(m - 1, 0, 10)][k];
        frame_ring[(coding_pos + 1 + p.rank) % sizes.ring_size] = held[k];
        held[k]->b_level = p.level;
        held[k]->qp_layer = uint32_t(depth - p.level + held[k]->picture_type);
        held[k]->is_reference = p.level != 0;
    }
}

// Keeps the temporal ids already given and only rearranges slots. The newest held picture stops
// being a reference, and the non-reference pictures at the end of the slot order are put in
// display order.
template <typename T>
void src_queue_c<T>::reorder_short_gop_layers() {
    const int32_t m = held_b;
    if (m <= 0) return;
    const int32_t last_slot = (coding_pos + 1 + gop_order_table[gop_row][std::clamp(m - 1, 0, 10)].rank) %
                              sizes.ring_size;
    src_frame_c<T>* last = frame_ring[last_slot];
    const bool top = last && last->b_level == 2;
    if (last && last->is_reference) {
        last->is_reference = 0;
        last->b_level = 0;
    }
    src_frame_c<T>* held[11] = {};
    const int32_t found = take_ring_frames(frame_ring, sizes.ring_size, coding_pos, m, held);
    int32_t tail = 0;
    while (tail < found && !held[found - 1 - tail]->is_reference) ++tail;
    if (tail > 1)
        sort_by_picture_number(held + found - tail, held + found);
    // A newest picture of level 2 sits in the first slot, so rotating by one codes it last. Four
    // pictures held on the seven-B row, in slot order 4, 2, 1, 3, come out as 2, 1, 3, 4.
    const int32_t shift = top ? 1 : 0;
    for (int32_t k = 0; k < found; ++k) frame_ring[(coding_pos + 1 + k) % sizes.ring_size] = held[(k + shift) % found];
}

// A mini-GOP that closes with fewer B pictures than the pyramid holds is reordered for its actual length.
template <typename T>
void src_queue_c<T>::reorder_held_b() {
    if (!settings.pyramid_b_pics || held_b == 0 || held_b == settings.max_num_b_pics) return;
    if (settings.temporal_sub_layers <= 1)
        reorder_short_gop();
    else
        reorder_short_gop_layers();
}

// Ends the open mini-GOP before a new intra picture by turning the newest held B picture into its
// anchor. With none held, it only marks the frame in the slot before coding_pos.
template <typename T>
void src_queue_c<T>::close_mini_gop() {
    src_frame_c<T>* f;
    int32_t slot;
    if (held_b > 0)
        slot = (coding_pos + 1 + gop_order_table[gop_row][std::clamp(held_b - 1, 0, 10)].rank) % sizes.ring_size;
    else
        slot = (coding_pos - 1 + sizes.ring_size) % sizes.ring_size;
    f = frame_ring[slot];
    if (!f) return;
    f->info_record.closed_gop_anchor = 1;
    if (held_b <= 0) return;
    f->picture_type = 1;
    f->b_level = 0;
    f->is_reference = 1;
    f->qp_layer = 1;
    f->temporal_id = 0;
    // The promoted frame must leave the ring and the count before the reorder, which would
    // otherwise place it among the B pictures.
    frame_ring[slot] = nullptr;
    --held_b;
    reorder_held_b();
    release_mini_gop(f);
}

template <typename T>
void src_queue_c<T>::assign_gop_types(src_frame_c<T>* f) {
    const int32_t type = decide_picture_type(f);
    bool anchor = false;
    if (type == 2) {
        // The frame goes into its slot, then the GPU search starts, and only then does held_b
        // grow: gpu_gop_motion picks its reference by this picture's own place.
        const gop_pair_t p = gop_order_table[gop_row][std::clamp(held_b, 0, 10)];
        frame_ring[(coding_pos + 1 + p.rank) % sizes.ring_size] = f;
        if (settings.gpu_analysis == 1) gpu_gop_motion(f);
        ++held_b;
    } else {
        // Runs before this frame enters the ring, so the earlier pictures are released with an
        // anchor of their own instead of waiting behind this one.
        if (f->is_idr || (settings.temporal_sub_layers <= 1 && f->scene_class == 4 && type == 0)) close_mini_gop();
        reorder_held_b();
        release_mini_gop(f);
        anchor = true;
    }
    // Everything of the frame is written before it goes into analysis, which may hand it out at once.
    if (f->nal_kind < 3) {
        for (kr_user_data_t* u : f->user_data_1.records)
            if (u && u->use_count) --u->use_count;
        f->user_data_1.records.clear();
    }
    if (settings.notify_fn) {
        struct {
            void* planes[3];
            uint32_t width, height;
            uint32_t stride[3];
            int32_t chroma_format, bit_depth_luma;
            uint32_t bit_depth_chroma, index, temporal_id;
        } rec{};
        // The index runs on across rows, with layer_value calls for each row that has a picture.
        // The record lives on the stack, so its address is good only during the callback.
        uint32_t index = 0;
        for (uint32_t r = 0; r < f->row_count; ++r) {
            src_picture_c<T>* p = f->pictures[r];
            if (!p) continue;
            for (int32_t k = 0; k < settings.rows[r].layer_value; ++k) {
                for (int c = 0; c < 3; ++c) rec.planes[c] = p->planes[c];
                rec.width = uint32_t(p->luma.width);
                rec.height = uint32_t(p->luma.height);
                // Strides are passed in bytes: 1920 samples of uint16_t become 3840.
                rec.stride[0] = uint32_t(p->luma.stride) * sizeof(T);
                rec.stride[1] = rec.stride[2] = uint32_t(p->chroma.stride) * sizeof(T);
                rec.chroma_format = settings.chroma_format;
                rec.bit_depth_luma = settings.bit_depth_luma;
                rec.bit_depth_chroma = uint32_t(settings.bit_depth_chroma);
                rec.index = index++;
                rec.temporal_id = f->temporal_id;
                settings.notify_fn(&rec, settings.notify_context, rec.index, f->temporal_id);
            }
        }
    }
    // B pictures stay in the ring until an anchor releases them, so only an anchor adds frames to
    // dispatch.
    if (anchor) dispatch_decided_frames(false);
}

// The template bodies live in this source file, so a member called from another one needs an
// instantiation here, or linking fails.
#define INQ_GOP(T) \
    template uint32_t src_queue_c<T>::restart_gop(); \
    template int32_t src_queue_c<T>::decide_picture_type(src_frame_c<T>*); \
    template void src_queue_c<T>::assign_sequence(src_frame_c<T>*); \
    template void src_queue_c<T>::release_mini_gop(src_frame_c<T>*); \
    template void src_queue_c<T>::reorder_short_gop(); \
    template void src_queue_c<T>::reorder_short_gop_layers(); \
    template void src_queue_c<T>::close_mini_gop(); \
    template void src_queue_c<T>::assign_gop_types(src_frame_c<T>*); \
    template void src_queue_c<T>::reorder_held_b(); \
    template void set_picture_type<T>(src_frame_c<T>*, int32_t, uint32_t, uint32_t, int32_t);

INQ_GOP(uint8_t)
INQ_GOP(uint16_t)
#undef INQ_GOP

}  // namespace inque::core
