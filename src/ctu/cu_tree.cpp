#include "ctu/cu_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/bits.h"
#include "common/result_codes.h"

namespace lib_enc_vvc_common {

namespace {

constexpr uint64_t align64(uint64_t v) { return (v + 63) & ~uint64_t(63); }

}  // namespace

// Two-pass layout: the first pass sums sizes (each request first rounds the total up to 64 bytes), the second
// hands out the addresses in the same order from one block.
struct node_arena_t {
    bool real = false;
    uint8_t* base = nullptr;
    uint64_t offset = 0;
    uint64_t nodes = 0;
    cu_node_t scratch[24];

    void* take(uint64_t size) {
        offset = align64(offset);
        void* p = real ? base + offset : nullptr;
        offset += size;
        return p;
    }
    cu_node_t* node(int level) {
        ++nodes;
        void* p = take(sizeof(cu_node_t));
        cu_node_t* n = real ? static_cast<cu_node_t*>(p) : &scratch[level];
        std::memset(static_cast<void*>(n), 0, sizeof(cu_node_t));
        return n;
    }
};

struct tu_arena_t {
    bool real = false;
    uint8_t* base = nullptr;
    uint64_t offset = 0;
    alignas(64) uint8_t scratch[sizeof(tu_node_t) + 64];

    void* take(uint64_t size, bool is_node) {
        offset = align64(offset);
        void* p = real ? base + offset : (is_node ? scratch : nullptr);
        offset += size;
        return p;
    }
};

int cu_tree_c::init(const coding_params_t& params, bool luma8_copy) {
    params_ = &params;
    luma8_ = luma8_copy;
    try {
        if (!pool_) pool_ = kr_new<cu_buffers_pool_c>(allocator(), allocator(), params_->log2_ctu,
                                                      int(params_->sps.sps_chroma_format_idc));
    } catch (...) {
        pool_ = nullptr;
    }
    if (!pool_) return ENC_OUT_OF_MEMORY;
    node_arena_t count;
    layout_arena(false, count);
    arena_size_ = count.offset;
    node_count_ = count.nodes;
    arena_ = alloc(arena_size_ + 64);
    if (!arena_) return ENC_OUT_OF_MEMORY;
    node_arena_t real;
    real.base = reinterpret_cast<uint8_t*>(align64(reinterpret_cast<uint64_t>(arena_)));
    layout_arena(true, real);
    return 0;
}

void cu_tree_c::release() {
    for (const slot_chunk_t& c : slot_chunks_) free(c.block);
    slot_chunks_.clear();
    slotted_.clear();
    chunk_ = chunk_used_ = taken_ = 0;
    root_ = nullptr;
    free(arena_);
    arena_ = nullptr;
    for (auto& p : src_planes_) p = nullptr;
    src8_ = nullptr;
    if (pool_) kr_delete(allocator(), pool_);
    pool_ = nullptr;
}

// ---- nodes ----------------------------------------------------------------------------------------------------

bool cu_tree_c::earlier_coded(const cu_node_t* n, int px, int py) const {
    for (const cu_node_t* cur = n; cur->parent; cur = cur->parent) {
        const cu_node_t* p = cur->parent;
        if (px < p->x || py < p->y || px >= p->x + p->w || py >= p->y + p->h) continue;
        int k = 0;
        switch (cur->made_by) {
            case 0: k = (py >= p->y + p->h / 2 ? 2 : 0) + (px >= p->x + p->w / 2 ? 1 : 0); break;
            case 1: k = py >= p->y + p->h / 2; break;
            case 2: k = px >= p->x + p->w / 2; break;
            case 3: k = py < p->y + p->h / 4 ? 0 : py < p->y + 3 * p->h / 4 ? 1 : 2; break;
            default: k = px < p->x + p->w / 4 ? 0 : px < p->x + 3 * p->w / 4 ? 1 : 2; break;
        }
        return k < cur->part_index;
    }
    return false;
}

void cu_tree_c::set_availability(cu_node_t* n, bool chroma_from_parent) {
    const int ctu = int(params_->ctu_size);
    if (n->y == 0)
        n->avail_ar = 1;
    else
        n->avail_ar = n->x + n->w < ctu ? earlier_coded(n, n->x + n->w, n->y - 1) : 0;
    if (n->x == 0)
        n->avail_bl = n->y + n->h < ctu;
    else
        n->avail_bl = n->y + n->h < ctu && earlier_coded(n, n->x - 1, n->y + n->h);
    if (chroma_from_parent && n->parent) {
        n->avail_ar_c = n->parent->avail_ar_c;
        n->avail_bl_c = n->parent->avail_bl_c;
    } else {
        n->avail_ar_c = n->avail_ar;
        n->avail_bl_c = n->avail_bl;
    }
}

void cu_tree_c::finish_child_common(cu_node_t* n, cu_node_t* parent) {
    const int lmc = params_->log2_min_cb;
    n->parent = parent;
    n->qt_depth = parent ? parent->qt_depth : 0;
    n->log2_w = int8_t(floor_log2(n->w));
    n->log2_h = int8_t(floor_log2(n->h));
    n->size = std::max(n->w, n->h);
    n->log2_size = int8_t(std::max(n->log2_w, n->log2_h));
    n->size_c = std::max(n->w_c, n->h_c);
    n->log2_w_c = int8_t(floor_log2(n->w_c));
    n->log2_h_c = int8_t(floor_log2(n->h_c));
    n->log2_size_c = int8_t(std::max(n->log2_w_c, n->log2_h_c));
    n->units_w = uint8_t(std::max(1, n->w >> lmc));
    n->units_h = uint8_t(std::max(1, n->h >> lmc));
    n->unit_index = uint16_t((n->y >> lmc) * params_->ctu_in_min_cbs + (n->x >> lmc));
    n->fits_64 = n->w <= 64 && n->h <= 64;
}

cu_node_t* cu_tree_c::build_qt_node(node_arena_t& arena, int level, cu_node_t* parent, int d, int x, int y,
                                           int part) {
    cu_node_t* n = arena.node(level);
    const int size = int(params_->ctu_size) >> d;
    const int sx = chroma_shift_x(), sy = chroma_shift_y();
    n->x = uint8_t(x);
    n->y = uint8_t(y);
    n->w = n->h = uint8_t(size);
    n->part_index = uint8_t(part);
    n->made_by = 0;
    n->mtt_depth = 0;
    if (size == 4 && part != 0 && parent) {
        n->x_c = parent->x_c;
        n->y_c = parent->y_c;
    } else {
        n->x_c = uint8_t(x >> sx);
        n->y_c = uint8_t(y >> sy);
    }
    n->w_c = uint8_t(size == 4 ? 4 : size >> sx);
    n->h_c = uint8_t(size == 4 ? 4 : size >> sy);
    finish_child_common(n, parent);
    n->qt_depth = int8_t(d);
    n->chroma_deferred = size == 4 && part != 3;
    n->cb_subdiv = parent ? parent->cb_subdiv + 2 : 0;
    set_availability(n, size == 4);
    if (params_->mtt_depth != 0) build_mtt_children(arena, level + 1, n, 0);
    if (d + 1 <= params_->log2_ctu - params_->log2_min_cb) {
        const int half = size / 2;
        for (int i = 0; i < 4; ++i) {
            cu_node_t* c = build_qt_node(arena, level + 1, n, d + 1, x + (i & 1) * half, y + (i >> 1) * half, i);
            if (arena.real) n->qt_children[i] = c;
        }
    }
    return n;
}

void cu_tree_c::build_mtt_children(node_arena_t& arena, int level, cu_node_t* n, int m) {
    const sps_t& s = params_->sps;
    const int ctu = int(params_->ctu_size);
    const int rx = params_->coding_width % ctu, ry = params_->coding_height % ctu;
    int limit = int(params_->max_intra_period < 2 ? s.sps_max_mtt_hierarchy_depth_intra_slice_luma
                                                  : s.sps_max_mtt_hierarchy_depth_inter_slice);
    if ((rx && n->x < rx) || (ry && n->y < ry)) limit = 4;
    if (m >= limit) return;
    const int log2_min_qt = params_->log2_min_cb + int(s.sps_log2_diff_min_qt_min_cb_inter_slice);
    const int min_qt = 1 << log2_min_qt;
    const int max_bt = 1 << (log2_min_qt + int(s.sps_log2_diff_max_bt_min_qt_inter_slice));
    const int max_tt = std::min(1 << (log2_min_qt + int(s.sps_log2_diff_max_tt_min_qt_inter_slice)), 64);
    const int min_side_log2 = params_->dual_tree ? 2 : 3;
    const int w = n->w, h = n->h;
    const bool tt_middle_h = m > 0 && n->part_index == 1 && n->made_by == 3;
    const bool tt_middle_v = m > 0 && n->part_index == 1 && n->made_by == 4;
    // Splits no CTU position can allow are left out; those only some positions allow are kept.
    if (h > min_qt && w <= max_bt && h <= max_bt && !tt_middle_h && (w <= 64 || h > 64) &&
        floor_log2(h / 2) >= min_side_log2)
        for (int i = 0; i < 2; ++i) {
            cu_node_t* c = build_bt_child(arena, level, n, 1, i, m);
            if (arena.real) n->bth_children[i] = c;
        }
    if (w > min_qt && w <= max_bt && h <= max_bt && !tt_middle_v && (w > 64 || h <= 64) &&
        floor_log2(w / 2) >= min_side_log2)
        for (int i = 0; i < 2; ++i) {
            cu_node_t* c = build_bt_child(arena, level, n, 2, i, m);
            if (arena.real) n->btv_children[i] = c;
        }
    if (h > 2 * min_qt && w <= max_tt && h <= max_tt && floor_log2(h / 4) >= min_side_log2)
        for (int i = 0; i < 3; ++i) {
            cu_node_t* c = build_tt_child(arena, level, n, 3, i, m);
            if (arena.real) n->tth_children[i] = c;
        }
    if (w > 2 * min_qt && w <= max_tt && h <= max_tt && floor_log2(w / 4) >= min_side_log2)
        for (int i = 0; i < 3; ++i) {
            cu_node_t* c = build_tt_child(arena, level, n, 4, i, m);
            if (arena.real) n->ttv_children[i] = c;
        }
}

cu_node_t* cu_tree_c::build_bt_child(node_arena_t& arena, int level, cu_node_t* p, uint32_t made_by, int part,
                                            int m) {
    cu_node_t* n = arena.node(level);
    const int sx = chroma_shift_x(), sy = chroma_shift_y();
    const bool hor = made_by == 1;
    n->w = uint8_t(hor ? p->w : p->w / 2);
    n->h = uint8_t(hor ? p->h / 2 : p->h);
    n->x = uint8_t(p->x + (hor ? 0 : part * n->w));
    n->y = uint8_t(p->y + (hor ? part * n->h : 0));
    n->made_by = made_by;
    n->part_index = uint8_t(part);
    const bool small = (n->w == 4 && n->h == 8) || (n->w == 8 && n->h == 4);
    if (small) {
        n->chroma_deferred = part == 0;
        n->x_c = p->x_c;
        n->y_c = p->y_c;
    } else {
        n->x_c = uint8_t(n->x >> sx);
        n->y_c = uint8_t(n->y >> sy);
    }
    n->w_c = uint8_t(std::max(4, n->w >> sx));
    n->h_c = uint8_t(std::max(4, n->h >> sy));
    finish_child_common(n, p);
    n->mtt_depth = int8_t(m + 1);
    n->cb_subdiv = p->cb_subdiv + 1;
    set_availability(n, small);
    if (m + 2 <= 4) build_mtt_children(arena, level + 1, n, m + 1);
    return n;
}

cu_node_t* cu_tree_c::build_tt_child(node_arena_t& arena, int level, cu_node_t* p, uint32_t made_by, int part,
                                            int m) {
    cu_node_t* n = arena.node(level);
    const int sx = chroma_shift_x(), sy = chroma_shift_y();
    const bool hor = made_by == 3;
    const int side = hor ? p->h : p->w;
    const int offs[3] = {0, side / 4, 3 * side / 4};
    const int len = part == 1 ? side / 2 : side / 4;
    n->w = uint8_t(hor ? p->w : len);
    n->h = uint8_t(hor ? len : p->h);
    n->x = uint8_t(p->x + (hor ? 0 : offs[part]));
    n->y = uint8_t(p->y + (hor ? offs[part] : 0));
    n->made_by = made_by;
    n->part_index = uint8_t(part);
    n->x_c = uint8_t(n->x >> sx);
    n->y_c = uint8_t(n->y >> sy);
    n->w_c = uint8_t(std::max(2, n->w >> sx));
    n->h_c = uint8_t(std::max(2, n->h >> sy));
    finish_child_common(n, p);
    n->mtt_depth = int8_t(m + 1);
    n->cb_subdiv = p->cb_subdiv + (part == 1 ? 1 : 2);
    set_availability(n, false);
    if (m + 2 <= params_->mtt_depth) build_mtt_children(arena, level + 1, n, m + 1);
    return n;
}

bool cu_tree_c::layout_arena(bool real, node_arena_t& arena) {
    arena.real = real;
    arena.offset = 0;
    arena.nodes = 0;
    const uint64_t plane = cu_plane_samples * sizeof(uint16_t);
    for (int c = 0; c < 3; ++c) {
        void* p = arena.take(plane);
        if (real) src_planes_[c] = static_cast<uint16_t*>(p);
    }
    if (luma8_) {
        void* p = arena.take(cu_plane_samples);
        if (real) src8_ = static_cast<uint8_t*>(p);
    }
    cu_node_t* r = build_qt_node(arena, 0, nullptr, 0, 0, 0, 0);
    if (real) root_ = r;
    return true;
}

// ---- decision slots -------------------------------------------------------------------------------------------

tu_node_t* cu_tree_c::build_tu_tree(tu_arena_t& a, cu_decision_t* d, tu_node_t* parent, int x, int y, int w,
                                           int h, int x_c, int y_c, int w_c, int h_c, int depth, int index) {
    tu_node_t* t = static_cast<tu_node_t*>(a.take(sizeof(tu_node_t), true));
    std::memset(static_cast<void*>(t), 0, sizeof(tu_node_t));
    const int lmc = params_->log2_min_cb;
    t->x = uint8_t(x);
    t->y = uint8_t(y);
    t->x_c = uint8_t(x_c);
    t->y_c = uint8_t(y_c);
    t->width[0] = uint8_t(w);
    t->height[0] = uint8_t(h);
    t->width[1] = uint8_t(std::max(4, w_c));
    t->height[1] = uint8_t(std::max(4, h_c));
    for (int ch = 0; ch < 2; ++ch) {
        t->log2_width[ch] = int8_t(floor_log2(t->width[ch]));
        t->log2_height[ch] = int8_t(floor_log2(t->height[ch]));
        t->max_side[ch] = std::max(t->width[ch], t->height[ch]);
        t->log2_max_side[ch] = int8_t(floor_log2(t->max_side[ch]));
        t->coded_width[ch] = uint8_t(std::min<int>(t->width[ch], 32));
        t->coded_height[ch] = uint8_t(std::min<int>(t->height[ch], 32));
        t->log2_coded_width[ch] = uint8_t(floor_log2(t->coded_width[ch]));
        t->log2_coded_height[ch] = uint8_t(floor_log2(t->coded_height[ch]));
    }
    t->units_w = uint8_t(std::max(1, w >> lmc));
    t->units_h = uint8_t(std::max(1, h >> lmc));
    t->unit_index = uint16_t((y >> lmc) * params_->ctu_in_min_cbs + (x >> lmc));
    t->child_index = uint8_t(index);
    t->depth = uint8_t(depth);
    t->parent = parent;
    t->decision = d;
    const bool deferred = d->node->chroma_deferred;
    if (w <= 64 && h <= 64) {
        const uint64_t luma = uint64_t(std::min(w * h, 1024)) * sizeof(int16_t);
        t->coeffs[0] = static_cast<int16_t*>(a.take(luma, false));
        if (!deferred) {
            const int lw = std::clamp<int>(floor_log2(std::max(1, w_c)), 2, 5), lh = std::clamp<int>(floor_log2(std::max(1, h_c)), 2, 5);
            const uint64_t chroma = (uint64_t(1) << (lw + lh)) * sizeof(int16_t);
            t->coeffs[1] = static_cast<int16_t*>(a.take(chroma, false));
            t->coeffs[2] = static_cast<int16_t*>(a.take(chroma, false));
        }
    }
    const int max_tb = params_->sps.sps_max_luma_transform_size_64_flag ? 64 : 32;
    if (w > max_tb || h > max_tb) {
        tu_node_t* kids[2];
        const bool vertical = w > max_tb && w > h;
        for (int i = 0; i < 2; ++i) {
            if (vertical)
                kids[i] = build_tu_tree(a, d, t, x + i * w / 2, y, w / 2, h, x_c + i * w_c / 2, y_c, w_c / 2, h_c,
                                        depth + 1, i);
            else
                kids[i] = build_tu_tree(a, d, t, x, y + i * h / 2, w, h / 2, x_c, y_c + i * h_c / 2, w_c, h_c / 2,
                                        depth + 1, i);
        }
        if (a.real) {
            t->children[0] = kids[0];
            t->children[1] = kids[1];
            t->has_children = 1;
        }
    }
    return t;
}

// Chunks stay once made; a rewind starts handing them out again from the mark.
void* cu_tree_c::take_slot_memory(uint64_t bytes) {
    bytes = align64(bytes);
    for (; chunk_ < slot_chunks_.size(); ++chunk_, chunk_used_ = 0) {
        const slot_chunk_t& c = slot_chunks_[chunk_];
        if (c.size - chunk_used_ >= bytes) {
            uint8_t* p = c.base + chunk_used_;
            chunk_used_ += bytes;
            taken_ += bytes;
            return p;
        }
    }
    const uint64_t size = std::max(bytes, uint64_t(1) << 20);
    void* block = alloc(size + 64);
    if (!block) throw std::bad_alloc();
    try {
        slot_chunks_.push_back({block, reinterpret_cast<uint8_t*>(align64(reinterpret_cast<uint64_t>(block))), size});
    } catch (...) {
        free(block);
        throw;
    }
    chunk_ = slot_chunks_.size() - 1;
    chunk_used_ = bytes;
    taken_ += bytes;
    return slot_chunks_.back().base;
}

void cu_tree_c::rewind_slots(const slot_mark_t& m) {
    if (taken_ <= slot_budget) return;
    for (uint64_t i = m.slotted; i < slotted_.size(); ++i) {
        cu_node_t* n = slotted_[i];
        for (cu_decision_t*& s : n->slots) s = nullptr;
        n->best = nullptr;
    }
    slotted_.resize(m.slotted);
    chunk_ = m.chunk;
    chunk_used_ = m.used;
    taken_ = m.taken;
}

void cu_tree_c::alloc_decision_slots(cu_node_t* n) {
    if (n->slots[0]) return;
    const int ctu = int(params_->ctu_size);
    (void)ctu;
    tu_arena_t a;
    for (int pass = 0; pass < 2; ++pass) {
        a.real = pass == 1;
        a.offset = 0;
        cu_decision_t* ds[4];
        for (auto& d : ds) {
            d = static_cast<cu_decision_t*>(a.take(sizeof(cu_decision_t), false));
        }
        cu_decision_t scratch_decision{};
        for (int i = 0; i < 4; ++i) {
            cu_decision_t* d = a.real ? ds[i] : &scratch_decision;
            if (a.real) std::memset(static_cast<void*>(d), 0, sizeof(cu_decision_t));
            d->node = n;
            tu_node_t* root = build_tu_tree(a, d, nullptr, n->x, n->y, n->w, n->h, n->x_c, n->y_c, n->w_c, n->h_c,
                                            0, 0);
            if (a.real) {
                d->tu_root = root;
                d->bound = d->cost = area_bound(params_->log2_ctu, n->log2_w, n->log2_h);
            }
        }
        if (!a.real) {
            a.base = static_cast<uint8_t*>(take_slot_memory(a.offset));
            slotted_.push_back(n);
        } else {
            for (int i = 0; i < 4; ++i) n->slots[i] = ds[i];
        }
    }
    // Source pointers of the node and its decisions.
    uint16_t* base[3] = {src_planes_[0] + n->y * cu_plane_stride + n->x, nullptr, nullptr};
    if (!n->chroma_deferred) {
        base[1] = src_planes_[1] + n->y_c * cu_plane_stride + n->x_c;
        base[2] = src_planes_[2] + n->y_c * cu_plane_stride + n->x_c;
    }
    for (int c = 0; c < 3; ++c) n->src[c] = base[c];
    n->src8 = src8_ ? src8_ + n->y * cu_plane_stride + n->x : nullptr;
    for (cu_decision_t* d : n->slots) {
        for (int c = 0; c < 3; ++c) d->src[c] = base[c];
        d->src8 = n->src8;
    }
}

void cu_tree_c::point_tu_planes(tu_node_t* t, cu_decision_t* d, uint16_t* const base[3], bool chroma) {
    const cu_node_t* n = d->node;
    t->src[0] = src_planes_[0] + t->y * cu_plane_stride + t->x;
    t->pred[0] = t->recon[0] = base[0] ? base[0] + (t->y - n->y) * cu_plane_stride + (t->x - n->x) : nullptr;
    for (int c = 1; c < 3; ++c) {
        if (chroma) {
            t->src[c] = src_planes_[c] + t->y_c * cu_plane_stride + t->x_c;
            t->pred[c] = t->recon[c] = base[c] ? base[c] + (t->y_c - n->y_c) * cu_plane_stride + (t->x_c - n->x_c) : nullptr;
        } else {
            t->src[c] = t->pred[c] = t->recon[c] = nullptr;
        }
    }
    if (t->has_children)
        for (tu_node_t* k : t->children) point_tu_planes(k, d, base, chroma);
}

cu_decision_t* cu_tree_c::acquire_decision(cu_node_t* n, int start) {
    alloc_decision_slots(n);
    int i = std::max(0, start);
    while (i < 4 && n->slots[i]->in_use) ++i;
    if (i >= 4) return nullptr;
    cu_decision_t* d = n->slots[i];
    d->in_use = 1;
    d->node = n;
    // A slot keeps its planes: its node's buffers and its plane in them never change.
    if (d->buffers[0]) return d;
    d->buffers[0] = pool_->get(*n, 0);
    d->buffers[1] = n->chroma_deferred ? nullptr : pool_->get(*n, 1);
    const int planes = (n->w > 64 || n->h > 64 || (n->w == 4 && n->h == 4)) ? 3 : 4;
    const int plane = i % planes;
    uint16_t* base[3] = {reinterpret_cast<uint16_t*>(d->buffers[0]->plane(plane)) + n->y * cu_plane_stride + n->x, nullptr,
                         nullptr};
    if (d->buffers[1]) {
        uint16_t* cb = reinterpret_cast<uint16_t*>(d->buffers[1]->plane(plane)) + n->y_c * cu_plane_stride + n->x_c;
        base[1] = cb;
        base[2] = cb + d->buffers[1]->cr_offset;
    }
    for (int c = 0; c < 3; ++c) d->pred[c] = d->recon[c] = base[c];
    point_tu_planes(d->tu_root, d, base, !n->chroma_deferred);
    return d;
}

void cu_tree_c::release_decision(cu_decision_t*& slot) {
    if (!slot) return;
    cu_decision_t* d = slot;
    const cu_node_t* n = d->node;
    d->flags = 0;
    d->flags2 = 0;
    d->bits = d->dist = 0;
    d->cost = d->bound = n ? area_bound(params_->log2_ctu, n->log2_w, n->log2_h) : ~uint64_t(0);
    if (d->tu_root) d->tu_root->clear_recursive();
    d->in_use = 0;
    slot = nullptr;
}

void cu_tree_c::reset_subtree(cu_node_t* n) {
    n->ctu_rec = n->left_rec = n->above_rec = nullptr;
    n->intra_done = 0;
    if (n->split != split_none) {
        for (cu_node_t* c : n->children(n->split)) reset_subtree(c);
    }
    if (n->slots[0]) {
        for (cu_decision_t* s : n->slots)
            if (s->in_use) {
                cu_decision_t* ref = s;
                release_decision(ref);
            }
    }
    n->best = nullptr;
}

namespace {

// The child of a split that holds luma (x, y) of the node: the luma areas of a split's children tile the node.
int child_part(const cu_node_t* n, int x, int y) {
    switch (n->split) {
        case split_qt: return (y >= n->y + n->h / 2 ? 2 : 0) + (x >= n->x + n->w / 2 ? 1 : 0);
        case split_bt_h: return y >= n->y + n->h / 2;
        case split_bt_v: return x >= n->x + n->w / 2;
        case split_tt_h: return y < n->y + n->h / 4 ? 0 : y < n->y + 3 * n->h / 4 ? 1 : 2;
        default: return x < n->x + n->w / 4 ? 0 : x < n->x + 3 * n->w / 4 ? 1 : 2;
    }
}

}  // namespace

cu_node_t* cu_tree_c::find_cu(cu_node_t* n, int x, int y, bool chroma) const {
    if (!chroma) {
        // One child at each level holds the point; a child outside the picture ends the walk.
        if (x < n->x || y < n->y || x >= n->x + n->w || y >= n->y + n->h) return nullptr;
        while (n->split != split_none) {
            const cu_node_t::child_range r = n->children(n->split);
            if (!r.size()) return nullptr;
            cu_node_t* c = r.first[child_part(n, x, y)];
            if (c->outside) return nullptr;
            n = c;
        }
        return n;
    }
    const int nx = chroma ? n->x_c : n->x, ny = chroma ? n->y_c : n->y;
    const int nw = chroma ? n->w_c : n->w, nh = chroma ? n->h_c : n->h;
    if (x < nx || y < ny || x >= nx + nw || y >= ny + nh) return nullptr;
    if (n->split == split_none) return n;
    for (cu_node_t* c : n->children(n->split)) {
        if (c->outside || (chroma && c->chroma_deferred)) continue;
        if (cu_node_t* r = find_cu(c, x, y, chroma)) return r;
    }
    return nullptr;
}

}  // namespace lib_enc_vvc_common
