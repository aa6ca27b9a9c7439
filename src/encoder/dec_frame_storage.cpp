#include "encoder/dec_frame_storage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lib_enc_vvc {

using lib_enc_vvc_common::coding_params_t;

template <typename T>
void block_map_t<T>::create(const CExtAllocator& a, uint32_t luma_width, uint32_t luma_height, uint32_t log2_block) {
    destroy();
    allocator = a;
    log2_size = log2_block;
    const uint32_t size = 1u << log2_block;
    width = (luma_width + size - 1) >> log2_block;
    height = (luma_height + size - 1) >> log2_block;
    count = uint64_t(width) * height;
    data = static_cast<T*>(allocator.aligned_alloc(std::max<uint64_t>(count, 1), 64, sizeof(T)));
    std::memset(static_cast<void*>(data), 0, size_t(count) * sizeof(T));
}

template <typename T>
void block_map_t<T>::destroy() noexcept {
    allocator.aligned_free(data);
    data = nullptr;
    width = height = 0;
    count = 0;
}

template struct block_map_t<uint8_t>;
template struct block_map_t<int8_t>;
template struct block_map_t<motion_entry_t>;

grid_picture_view_t dpb_picture_t::grid_view() const {
    grid_picture_view_t v{};
    v.recon_grid = recon_grid;
    v.complete = &complete;
    v.ctu_size = ctu_size;
    v.width_ctus = width_ctus;
    v.height_ctus = height_ctus;
    v.chroma_format = chroma_format;
    v.abort = &abort;
    v.coding_done = coding_done;
    return v;
}

frame_refs_t frame_refs(const inque::frame_info_t& info) {
    frame_refs_t r;
    std::memcpy(&r, info.ref_entries, sizeof r);
    r.count = std::min<uint32_t>(r.count, dpb_max_refs);
    return r;
}

namespace {

sync_grid_c* create_sync_grid(const CExtAllocator& a) { return kr_new<sync_grid_c>(a, a); }

dpb_plane_geometry_t luma_geometry(const coding_params_t& p) {
    return {p.width, p.height, p.coding_width, p.coding_height, p.luma_margin, p.luma_stride,
            uint64_t(std::max<int64_t>(p.luma_plane_size, 0))};
}

dpb_plane_geometry_t chroma_geometry(const coding_params_t& p) {
    return {p.chroma_width,  p.chroma_height,  p.chroma_coding_width, p.chroma_coding_height,
            p.chroma_margin, p.chroma_stride, uint64_t(std::max<int64_t>(p.chroma_plane_size, 0))};
}

// A picture's window for resampling: its own, or the conformance window when it has none.
void resampling_window(const dpb_picture_t& p, uint32_t out_brtl[4]) {
    const uint32_t* w = p.scaling_window;
    if (!(w[0] | w[1] | w[2] | w[3])) w = p.conformance_window;
    out_brtl[0] = w[3];
    out_brtl[1] = w[1];
    out_brtl[2] = w[2];
    out_brtl[3] = w[0];
}

}  // namespace

template <typename Sample>
int32_t dec_frame_storage_c<Sample>::entries_for(const settings_t& s) {
    const int32_t reorder = std::max(s.required_reorder_depth, 0);
    const int32_t in_flight = s.num_parallel_pics > 1 ? s.num_parallel_pics : 0;
    return std::max(std::max(s.max_dec_pic_buffering, 0) + reorder + in_flight, 1);
}

template <typename Sample>
int32_t dec_frame_storage_c<Sample>::init(const settings_t* settings, const coding_params_t* params,
                                          const coding_params_t* next_params, enc_callback_i* callback) {
    release_all();
    multilayer_coding_ = settings->multilayer_coding;
    reorder_depth_ = std::max(settings->required_reorder_depth, 0);
    params_ = params;
    next_params_ = next_params;
    callback_ = callback;
    const int32_t count = entries_for(*settings);
    void* block = alloc(uint64_t(count) * sizeof(dpb_picture_t));
    if (!block) return 4;
    entries_ = static_cast<dpb_picture_t*>(block);
    for (int32_t i = 0; i < count; ++i) ::new (entries_ + i) dpb_picture_t();
    entry_count_ = count;
    order_.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        dpb_picture_t& e = entries_[i];
        if (next_params) {
            e.has_next_layer = 1;
            e.next_layer_geometry = luma_geometry(*next_params);
        }
        if (const int32_t r = init_picture(e)) return r;
        e.flags = DPB_RELEASED | DPB_OUTPUT;
        e.users = 0;
        e.temporal_id = 0;
        e.number = -1;
    }
    return 0;
}

template <typename Sample>
int32_t dec_frame_storage_c<Sample>::init_picture(dpb_picture_t& e) {
    const coding_params_t& p = *params_;
    constexpr uint64_t S = sizeof(Sample);
    e.geometry[0] = luma_geometry(p);
    e.geometry[1] = chroma_geometry(p);
    e.ctu_size = p.ctu_size;
    e.width_ctus = int32_t(p.width_in_ctus);
    e.height_ctus = int32_t(p.height_in_ctus);
    e.chroma_format = p.chroma_format;
    if (p.sps.sps_conformance_window_flag == 1) {
        e.conformance_window[0] = p.sps.sps_conf_win_left_offset;
        e.conformance_window[1] = p.sps.sps_conf_win_right_offset;
        e.conformance_window[2] = p.sps.sps_conf_win_top_offset;
        e.conformance_window[3] = p.sps.sps_conf_win_bottom_offset;
    }
    for (sync_grid_c** g : {&e.decision_grid, &e.recon_grid}) {
        *g = create_sync_grid(*this);
        if (!*g) return 4;
        (*g)->init(p);
    }

    const dpb_plane_geometry_t& l = e.geometry[0];
    const dpb_plane_geometry_t& c = e.geometry[1];
    const uint64_t buffer_elems = (l.plane_bytes + 2 * c.plane_bytes) / S;
    e.buffer = static_cast<uint8_t*>(aligned_alloc(buffer_elems, 256, S));
    if (p.sao_filter_luma || p.sao_filter_chroma)
        e.sao_buffer = static_cast<uint8_t*>(aligned_alloc(buffer_elems, 256, S));

    const int64_t tile_cols = std::max(p.num_tile_cols, 1), tile_rows = std::max(p.num_tile_rows, 1);
    const int64_t alf_luma_stride = l.coded_width + 8 * tile_cols;
    const int64_t alf_chroma_stride = c.coded_width + 8 * tile_cols;
    const int64_t alf_luma_elems = (l.coded_height + 8 * tile_rows) * alf_luma_stride;
    const int64_t alf_chroma_elems = (c.coded_height + 8 * tile_rows) * alf_chroma_stride;
    if (p.alf_filter)
        e.alf_buffer = static_cast<uint8_t*>(aligned_alloc(uint64_t(alf_luma_elems + 2 * alf_chroma_elems), 256, S));

    const uint32_t log2_coarse = uint32_t(std::max(3, p.log2_min_cb));
    const uint32_t log2_fine = std::min(log2_coarse, 4u);
    const uint32_t cw = uint32_t(std::max(l.coded_width, 0)), ch = uint32_t(std::max(l.coded_height, 0));
    e.depth_map.create(*this, cw, ch, log2_coarse);
    // Neighbours of a block read the first map, so it must tell apart blocks of the smallest coding-block size.
    const uint32_t log2_spatial = uint32_t(std::max(2, p.log2_min_cb));
    for (int list = 0; list < 2; ++list) {
        e.motion_maps[2 * list].create(*this, cw, ch, log2_spatial);
        e.motion_maps[2 * list + 1].create(*this, cw, ch, log2_fine);
    }

    // A layer coded on top of a lower one keeps extra samples left of and above its planes.
    const bool snr = p.snr_layer && p.ref_layer_index != -1;
    const int64_t ext = snr ? 3 : 0, ext_c = snr ? 1 : 0;
    const int64_t luma_off = (l.margin + ext) * (int64_t(l.stride) + 1) * int64_t(S);
    const int64_t chroma_off = int64_t(l.plane_bytes) + (c.margin + ext_c) * (int64_t(c.stride) + 1) * int64_t(S);
    auto place = [&](uint8_t* base, uint8_t* out[3]) {
        if (!base) return;
        out[0] = base + luma_off;
        out[1] = base + chroma_off;
        out[2] = out[1] + c.plane_bytes;
    };
    place(e.buffer, e.planes);
    place(e.sao_buffer, e.sao_planes);
    if (e.alf_buffer) {
        e.alf_stride[0] = int32_t(alf_luma_stride);
        e.alf_stride[1] = int32_t(alf_chroma_stride);
        e.alf_planes[0] = e.alf_buffer + (4 * alf_luma_stride + 4) * int64_t(S);
        e.alf_planes[1] = e.alf_buffer + (alf_luma_elems + 4 * alf_chroma_stride + 4) * int64_t(S);
        e.alf_planes[2] = e.alf_planes[1] + alf_chroma_elems * int64_t(S);
    }

    if (e.has_next_layer) {
        const dpb_plane_geometry_t& n = e.next_layer_geometry;
        const uint64_t inter = 2 * uint64_t(std::max(n.coded_width, 0)) * ch;
        e.next_layer_buffers[0] = static_cast<uint8_t*>(aligned_alloc(inter, 256, 1));
        e.next_layer_buffers[1] = static_cast<uint8_t*>(aligned_alloc(n.plane_bytes / S, 256, S));
        e.next_layer_plane = e.next_layer_buffers[1] + (int64_t(n.stride) + 1) * n.margin * int64_t(S);
    }
    return 0;
}

template <typename Sample>
void dec_frame_storage_c<Sample>::release_picture(dpb_picture_t& e) noexcept {
    e.depth_map.destroy();
    for (auto& m : e.motion_maps) m.destroy();
    kr_delete(e.decision_grid);
    kr_delete(e.recon_grid);
    e.decision_grid = e.recon_grid = nullptr;
    for (uint8_t** b : {&e.buffer, &e.sao_buffer, &e.alf_buffer, &e.next_layer_buffers[0], &e.next_layer_buffers[1]}) {
        aligned_free(*b);
        *b = nullptr;
    }
}

template <typename Sample>
void dec_frame_storage_c<Sample>::release_all() noexcept {
    if (!entries_) return;
    for (int32_t i = 0; i < entry_count_; ++i) {
        release_picture(entries_[i]);
        entries_[i].~dpb_picture_t();
    }
    free(entries_);
    entries_ = nullptr;
    entry_count_ = 0;
}

template <typename Sample>
dpb_picture_t* dec_frame_storage_c<Sample>::take_picture(const inque::frame_info_t* info) {
    bump(false);
    const frame_refs_t refs = frame_refs(*info);
    for (int32_t i = 0; i < entry_count_; ++i) {
        dpb_picture_t& e = entries_[i];
        e.flags &= ~DPB_REFERENCE;
        if (e.number < 0) continue;
        for (uint32_t k = 0; k < refs.count; ++k)
            if (refs.numbers[k] == e.number) {
                e.flags |= DPB_REFERENCE;
                break;
            }
    }
    dpb_picture_t* e = nullptr;
    for (int32_t i = 0; i < entry_count_ && !e; ++i)
        if (!(entries_[i].flags & DPB_REFERENCE) && entries_[i].users == 0 && (entries_[i].flags & DPB_OUTPUT))
            e = entries_ + i;
    if (!e) return nullptr;

    e->users += 1;
    e->decision_grid->reset();
    e->recon_grid->reset();
    e->complete.store(0, std::memory_order_relaxed);
    // A reused entry must not carry an earlier picture's skip or abort mark into this one.
    e->skip = 0;
    e->abort.store(0, std::memory_order_relaxed);
    e->scaling_window[0] = uint32_t(params_->scaling_win_left);
    e->scaling_window[1] = uint32_t(params_->scaling_win_right);
    e->scaling_window[2] = uint32_t(params_->scaling_win_top);
    e->scaling_window[3] = uint32_t(params_->scaling_win_bottom);
    e->flags = info->is_reference ? DPB_REFERENCE : 0;
    e->slice_type = int32_t(info->picture_type);
    e->number = info->picture_number;
    e->number2 = uint64_t(info->coding_number);
    e->poc = int32_t(info->pics_since_idr);
    e->temporal_id = info->temporal_id;
    e->external = 0;
    const auto* meta = static_cast<const lib_enc_vvc_common::frame_metadata_t*>(info->metadata);
    if (const kr_scaling_window_t* w = lib_enc_vvc_common::frame_metadata_window(meta)) {
        e->scaling_window[0] = w->left;
        e->scaling_window[1] = w->right;
        e->scaling_window[2] = w->top;
        e->scaling_window[3] = w->bottom;
    }
    return e;
}

template <typename Sample>
int32_t dec_frame_storage_c<Sample>::build_reference_lists(dpb_ref_lists_t* lists, const inque::frame_info_t* info) {
    dpb_picture_t* pic = lists->picture;
    dpb_picture_t* lower = lists->lower_layer;
    *lists = dpb_ref_lists_t{};
    lists->picture = pic;
    lists->lower_layer = lower;
    if (!pic) return -1;

    // Gather first, so that a missing reference leaves no holds behind.
    struct cand_t {
        dpb_picture_t* entry;
        int32_t d;
        bool active;
    };
    cand_t cand[2][dpb_max_refs];
    int32_t n[2] = {0, 0};
    const frame_refs_t refs = frame_refs(*info);
    for (uint32_t k = 0; k < refs.count; ++k) {
        const int64_t number = refs.numbers[k];
        if (number == pic->number) continue;  // the inter-layer entry names the picture itself
        dpb_picture_t* e = nullptr;
        for (int32_t i = 0; i < entry_count_ && !e; ++i)
            if (entries_[i].number == number && entries_ + i != pic) e = entries_ + i;
        if (!e) return -1;
        const int32_t d = e->poc - pic->poc;
        const int list = d >= 0 ? 1 : 0;
        if (n[list] < dpb_max_refs) cand[list][n[list]++] = {e, d, refs.active[k] != 0};
    }

    // Active entries lead each list: the slice's active counts name the first entries of its lists.
    for (int list = 0; list < 2; ++list) {
        std::stable_partition(cand[list], cand[list] + n[list], [](const cand_t& c) { return c.active; });
        int32_t prev = 0;
        for (int32_t j = 0; j < n[list]; ++j) {
            const cand_t& c = cand[list][j];
            const int32_t delta = c.d - prev;
            prev = c.d;
            const uint32_t abs_delta = uint32_t(std::abs(delta));
            rpl_entry_t& r = lists->rpl.entries[list][j];
            r.inter_layer_ref_pic_flag = 0;
            r.st_ref_pic_flag = 1;
            r.abs_delta_poc_st = abs_delta - 1;
            r.AbsDeltaPocSt = abs_delta;
            r.strp_entry_sign_flag = delta < 0 ? 1 : 0;
            if (c.active) {
                lists->ref_list[list][lists->ref_count[list]++] = c.entry;
                c.entry->users += 1;
            }
        }
        lists->rpl.num_ref_entries[list] = n[list];
    }

    if (pic->layer > 0 && multilayer_coding_ >= 2 && info->picture_type != 0 && lower && !lower->skip &&
        lists->ref_count[0] < dpb_max_refs) {
        const int32_t at = lists->ref_count[0];
        const int32_t entries = std::min(n[0] + 1, dpb_max_refs);  // a full list gives up its last inactive entry
        for (int32_t j = entries - 1; j > at; --j) lists->rpl.entries[0][j] = lists->rpl.entries[0][j - 1];
        lists->rpl.entries[0][at] = rpl_entry_t{};
        lists->rpl.entries[0][at].inter_layer_ref_pic_flag = 1;
        lists->rpl.entries[0][at].ilrp_idx = 0;
        lists->rpl.num_ref_entries[0] = entries;
        lists->ref_list[0][lists->ref_count[0]++] = lower;
        lower->users += 1;
    }

    for (int list = 0; list < 2; ++list) {
        const int32_t active = lists->ref_count[list];
        lists->sh_num_ref_idx_active_minus1[list] = uint32_t(std::max(active - 1, 0));
        if (uint32_t(active) != params_->pps.pps_num_ref_idx_default_active_minus1[list] + 1)
            lists->sh_num_ref_idx_active_override_flag = 1;
    }

    uint32_t cur_window[4];
    resampling_window(*pic, cur_window);
    for (int list = 0; list < 2; ++list)
        for (int32_t j = 0; j < lists->ref_count[list]; ++j) {
            const dpb_picture_t& ref = *lists->ref_list[list][j];
            uint32_t ref_window[4];
            resampling_window(ref, ref_window);
            compute_ref_scaling(lists->scaling[list][j], ref.geometry[0].coded_width, ref.geometry[0].coded_height,
                                pic->geometry[0].coded_width, pic->geometry[0].coded_height, ref_window, cur_window,
                                ref.ctu_size, ref.width_ctus, ref.height_ctus);
        }

    if (params_->sps.sps_temporal_mvp_enabled_flag == 1) {
        lists->col_ref_idx = 0;
        lists->col_from_l0 = 1;
        // With list 1 empty the collocated picture can only come from list 0, whatever its first entry is.
        if (info->picture_type == 2 && lists->ref_count[1] > 0) lists->col_from_l0 = 0;
        for (int list = 0; list < 2; ++list)
            for (int32_t j = 0; j < dpb_max_refs; ++j) {
                const dpb_picture_t* ref = j < lists->ref_count[list] ? lists->ref_list[list][j] : nullptr;
                pic->ref_flags[list][j] = ref ? ref->flags : 0;
                pic->ref_poc[list][j] = ref ? uint32_t(ref->poc) : 0;
            }
        pic->col_ref_idx = lists->col_ref_idx;
        pic->col_from_l0 = lists->col_from_l0;
    }
    return 0;
}

template <typename Sample>
void dec_frame_storage_c<Sample>::release_references(dpb_ref_lists_t* lists) {
    for (int list = 0; list < 2; ++list) {
        for (int32_t j = 0; j < lists->ref_count[list]; ++j) {
            lists->ref_list[list][j]->users -= 1;
            lists->ref_list[list][j] = nullptr;
        }
        lists->ref_count[list] = 0;
    }
}

template <typename Sample>
void dec_frame_storage_c<Sample>::drop(dpb_picture_t* picture) {
    picture->users -= 1;
    picture->flags |= DPB_RELEASED;
}

template <typename Sample>
preview_picture_t dec_frame_storage_c<Sample>::preview_of(const dpb_picture_t& e) const {
    preview_picture_t v{};
    for (int i = 0; i < 3; ++i) v.plane[i] = e.planes[i];
    v.width = uint32_t(e.geometry[0].width);
    v.height = uint32_t(e.geometry[0].height);
    v.stride[0] = uint32_t(e.geometry[0].stride) * uint32_t(sizeof(Sample));
    v.stride[1] = v.stride[2] = uint32_t(e.geometry[1].stride) * uint32_t(sizeof(Sample));
    v.chroma_format = params_->chroma_format;
    v.luma_bit_depth = params_->bit_depth_luma;
    v.chroma_bit_depth = params_->bit_depth_chroma;
    v.index = e.layer;
    v.tag = e.temporal_id;
    return v;
}

template <typename Sample>
void dec_frame_storage_c<Sample>::bump(bool all) {
    order_.clear();  // capacity reserved at init
    for (int32_t i = 0; i < entry_count_; ++i) {
        dpb_picture_t& e = entries_[i];
        if ((e.flags & DPB_RELEASED) && !(e.flags & DPB_OUTPUT)) order_.push_back(&e);
    }
    std::sort(order_.begin(), order_.end(),
              [](const dpb_picture_t* a, const dpb_picture_t* b) { return a->number < b->number; });
    const int32_t n = int32_t(order_.size());
    const int32_t keep = all ? 0 : reorder_depth_;
    for (int32_t i = 0; i < n - keep; ++i) {
        order_[i]->flags |= DPB_OUTPUT;
        if (callback_) {
            preview_picture_t v = preview_of(*order_[i]);
            (void)callback_->put_preview(&v);
        }
    }
}

template <typename Sample>
void dec_frame_storage_c<Sample>::flush() {
    bump(true);
    for (int32_t i = 0; i < entry_count_; ++i) {
        entries_[i].flags &= ~DPB_REFERENCE;
        entries_[i].number = -1;
    }
}

template class dec_frame_storage_c<uint8_t>;
template class dec_frame_storage_c<uint16_t>;

}  // namespace lib_enc_vvc
