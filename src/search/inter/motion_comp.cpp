#include "search/inter/motion_comp.h"

#include <algorithm>
#include <cstring>

#include "dsp/sample_copy.h"
#include "search/inter/motion_comp_detail.h"

namespace lib_enc_vvc_common {

using namespace mc_detail;

namespace {

// What a prediction of one list and component starts from.
struct list_view_t {
    const ref_picture_t& ref;
    const plane_geometry_t& g;
    block_geom_t b;
    comp_motion_t own;
};

list_view_t view_of(const mc_reference_t& r, const cu_decision_t& d, int list, int comp, int32_t chroma_format) {
    return {*r.picture, r.picture->geometry[comp ? 1 : 0], block_geom(*d.node, comp),
            split_motion(d.mv[list], comp, chroma_format)};
}

}  // namespace

mc_layer_t mc_layer_of(const coding_params_t& p) {
    mc_layer_t l;
    l.chroma_format = p.chroma_format;
    l.bit_depth[0] = p.bit_depth_luma;
    l.bit_depth[1] = p.bit_depth_chroma;
    l.ctu_size = p.ctu_size;
    l.clamp_ref_fetch = p.snr_layer;
    // Only 4:2:0 signals the siting; elsewhere both flags are 1.
    if (p.chroma_format == 1) {
        l.chroma_collocated[0] = uint8_t(p.sps.sps_chroma_horizontal_collocated_flag != 0);
        l.chroma_collocated[1] = uint8_t(p.sps.sps_chroma_vertical_collocated_flag != 0);
    }
    l.geometry[0] = {p.width, p.height, p.coding_width, p.coding_height, p.luma_margin, p.luma_stride};
    l.geometry[1] = {p.chroma_width,        p.chroma_height, p.chroma_coding_width,
                     p.chroma_coding_height, p.chroma_margin, p.chroma_stride};
    return l;
}

template <typename T>
void motion_comp_c<T>::bind(const mc_layer_t& layer, const interp_table_t<T>* table, mc_buffers_t<T>* buffers) {
    layer_ = layer;
    table_ = table;
    buffers_ = buffers;
}

template <typename T>
void motion_comp_c<T>::clear_references() {
    for (auto& list : refs_)
        for (mc_reference_t& r : list) r = {};
}

template <typename T>
void motion_comp_c<T>::clear_refined_cache(cu_decision_t& d, int list) {
    for (refined_ref_t& r : d.refined_ref[list]) r = {nullptr, 0};
}

template <typename T>
const mc_reference_t* motion_comp_c<T>::reference(const cu_decision_t& d, int list) const {
    const int32_t i = d.ref_idx[list];
    if (i < 0 || i >= mc_max_refs || !refs_[list][i].picture) return nullptr;
    return &refs_[list][i];
}

// A layer coded on top of another has a margin of a whole CTU, wide enough to clamp every out-of-picture block.
template <typename T>
bool motion_comp_c<T>::clamps() const {
    return layer_.clamp_ref_fetch && layer_.geometry[0].ref_margin >= layer_.ctu_size;
}

// Positions are clamped to the coded picture sample by sample, as a decoder reads outside it.
template <typename T>
ref_block_t<T> motion_comp_c<T>::read_window(const ref_picture_t& ref, int list, int comp, int32_t x, int32_t y,
                                             int32_t w, int32_t h) {
    if (w > mc_edge_stride || h > mc_edge_stride) return {};
    const plane_geometry_t& g = ref.geometry[comp ? 1 : 0];
    T* dst = buffers_->edge[list][comp];
    copy_clamped(dst, mc_edge_stride, static_cast<const T*>(ref.planes[comp]), g, x, y, w, h);
    return {dst, mc_edge_stride};
}

// The window is what the kernels read: from the first tap to the last, displaced for a refined block at an
// integer position, or the own motion's padding window for a refined block at a sub-sample position. Its corners
// are also the area to wait for.
template <typename T>
ref_block_t<T> motion_comp_c<T>::fetch_reference_block(cu_decision_t& d, int comp, int list, motion_vector_t used) {
    const mc_reference_t* r = reference(d, list);
    if (!r || !d.node) return {};
    const auto [ref, g, b, own] = view_of(*r, d, list, comp, layer_.chroma_format);
    const comp_motion_t use = split_motion(used, comp, layer_.chroma_format);
    const int32_t t = comp ? 1 : 3, taps = 2 * t + 2;
    const bool hx = use.px != 0, hy = use.py != 0;
    const bool refined = (d.flags2 & dec2_refined) != 0;
    const bool padded = refined && (hx || hy);

    const int32_t X = b.x + own.ix, Y = b.y + own.iy;
    int32_t rx, ry, rw, rh;
    if (padded) {
        rx = X - t, ry = Y - t;
        rw = b.w + taps - 1, rh = b.h + taps - 1;
    } else {
        rx = (hx ? X - t : X) + (refined ? use.ix - own.ix : 0);
        ry = (hy ? Y - t : Y) + (refined ? use.iy - own.iy : 0);
        rw = b.w + (hx ? taps - 1 : 0), rh = b.h + (hy ? taps - 1 : 0);
    }
    const int32_t m = g.ref_margin;
    const bool clamp = clamps();
    if (!clamp && (rx < -m || rx + rw - 1 > g.width - 1 + m || ry < -m || ry + rh - 1 > g.height - 1 + m)) return {};
    ref.wait_area(rx, ry, rx + rw - 1, ry + rh - 1, comp);
    if (clamp && !padded && !inside_padding(g, rx, ry, rw, rh)) return read_window(ref, list, comp, rx, ry, rw, rh);
    return {static_cast<const T*>(ref.planes[comp]) + ptrdiff_t(ry) * g.ref_stride + rx, g.ref_stride};
}

template <typename T>
ref_block_t<T> motion_comp_c<T>::dmvr_padded_reference(cu_decision_t& d, int comp, int list, motion_vector_t refined,
                                                       ref_block_t<T> fetched) {
    refined_ref_t& cache = d.refined_ref[list][comp];
    if (cache.ptr) return {static_cast<const T*>(cache.ptr), cache.stride};
    const comp_motion_t use = split_motion(refined, comp, layer_.chroma_format);
    if (use.px == 0 && use.py == 0) {
        if (fetched.ptr) cache = {fetched.ptr, fetched.stride};
        return fetched;
    }
    const mc_reference_t* r = reference(d, list);
    if (!r || !d.node) return {};
    const auto [ref, g, b, own] = view_of(*r, d, list, comp, layer_.chroma_format);
    const int32_t t = comp ? 1 : 3, e = comp ? 4 : 8;

    // The sub-block reads only the window of its own motion: (w + e - 1) x (h + e - 1) samples from the own
    // integer position minus the taps, with its edge samples repeated twice around it.
    const int32_t x = b.x + own.ix - t, y = b.y + own.iy - t;
    const bool outside = !inside_padding(g, x, y, b.w + e - 1, b.h + e - 1);
    if (outside && !clamps()) return {};
    const int32_t cw = b.w + e - 1, ch = b.h + e - 1, stride = b.w + e + 3;
    if (stride * (ch + 4) > mc_pad_block) return {};
    T* blk = buffers_->pad[list][comp];
    const T* plane = static_cast<const T*>(ref.planes[comp]);
    // Rows of at most 27 samples: eight at a time while a whole eight remains, so no string move is used.
    const auto copy = [](T* dst, const T* src, int32_t n) {
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) std::memcpy(dst + i, src + i, 8 * sizeof(T));
        for (; i < n; ++i) dst[i] = src[i];
    };
    if (outside)
        copy_clamped(blk + 2 * stride + 2, stride, plane, g, x, y, cw, ch);
    else
        for (int32_t r0 = 0; r0 < ch; ++r0)
            copy(blk + (2 + r0) * stride + 2, plane + ptrdiff_t(y + r0) * g.ref_stride + x, cw);
    for (int32_t r0 = 0; r0 < ch; ++r0) {
        T* row = blk + (2 + r0) * stride;
        row[0] = row[1] = row[2];
        row[cw + 2] = row[cw + 3] = row[cw + 1];
    }
    for (int32_t p = 1; p <= 2; ++p) {
        copy(blk + (2 - p) * stride, blk + 2 * stride, stride);
        copy(blk + (ch + 1 + p) * stride, blk + (ch + 1) * stride, stride);
    }
    const int32_t dx = use.ix - own.ix + (use.px ? 0 : t), dy = use.iy - own.iy + (use.py ? 0 : t);
    cache = {blk + (2 + dy) * stride + 2 + dx, stride};
    return {static_cast<const T*>(cache.ptr), stride};
}

template <typename T>
ref_block_t<T> motion_comp_c<T>::integer_block(cu_decision_t& d, int list, int comp, const motion_vector_t* refined) {
    const motion_vector_t used = refined ? refined[list] : d.mv[list];
    if (refined) {
        const refined_ref_t& cache = d.refined_ref[list][comp];
        if (cache.ptr) return {static_cast<const T*>(cache.ptr), cache.stride};
    }
    ref_block_t<T> blk = fetch_reference_block(d, comp, list, used);
    if (refined && blk.ptr) blk = dmvr_padded_reference(d, comp, list, used, blk);
    return blk;
}

template <typename T>
bool motion_comp_c<T>::predict(cu_decision_t& d, int list, int comp, int form, const motion_vector_t* refined) {
    const mc_reference_t* r = reference(d, list);
    if (!r || !d.node) return false;
    if (r->scaled) return predict_scaled(d, list, comp, form);
    if (!(d.flags2 & dec2_refined)) refined = nullptr;
    const motion_vector_t used = refined ? refined[list] : d.mv[list];
    comp_motion_t m = split_motion(used, comp, layer_.chroma_format);
    if (comp == 0 && d.amvr_idx == amvr_half) {
        d.flags |= dec_alt_hpel;
        if (m.px == 8) m.px = interp_alt_hpel_phase;
        if (m.py == 8) m.py = interp_alt_hpel_phase;
    }
    const block_geom_t b = block_geom(*d.node, comp);
    if (m.px == 0 && m.py == 0) {
        // Nothing to interpolate: the combiner reads such a list straight from the reference.
        const ref_block_t<T> blk = integer_block(d, list, comp, refined);
        if (!blk.ptr) return false;
        if (form != interp_mid) copy_to_plane(d.pred[comp], blk.ptr, b.w, b.h, blk.stride);
        return true;
    }
    ref_block_t<T> src = fetch_reference_block(d, comp, list, used);
    if (src.ptr && refined) src = dmvr_padded_reference(d, comp, list, used, src);
    if (!src.ptr) return false;

    const interp_table_t<T>& k = *table_;
    const int32_t bd = layer_.bit_depth[comp ? 1 : 0];
    uint16_t* pel = d.pred[comp];
    int16_t* mid = buffers_->mid[list][comp];
    const bool luma = comp == 0;
    if (m.px && m.py) {
        const int32_t taps = luma ? 8 : 4;
        int16_t* tmp = buffers_->temp;
        (luma ? k.luma_h : k.chroma_h)[interp_mid](nullptr, tmp, src.ptr, mc_plane_stride, src.stride, b.log2_w,
                                                   b.h + taps - 1, m.px, bd);
        (luma ? k.luma_vmid : k.chroma_vmid)[form](pel, mid, tmp, mc_plane_stride, mc_plane_stride, b.log2_w, b.h,
                                                   m.py, bd);
    } else if (m.px) {
        (luma ? k.luma_h : k.chroma_h)[form](pel, mid, src.ptr, mc_plane_stride, src.stride, b.log2_w, b.h, m.px, bd);
    } else {
        (luma ? k.luma_v : k.chroma_v)[form](pel, mid, src.ptr, mc_plane_stride, src.stride, b.log2_w, b.h, m.py, bd);
    }
    return true;
}

template <typename T>
bool motion_comp_c<T>::predict_bi_combine(cu_decision_t& d, int comp, const motion_vector_t* refined) {
    if (!d.node || !(d.flags2 & dec2_refined)) refined = nullptr;
    bool integer[2];
    for (int l = 0; l < 2; ++l) {
        const mc_reference_t* r = reference(d, l);
        if (!r) return false;
        const comp_motion_t m = split_motion(refined ? refined[l] : d.mv[l], comp, layer_.chroma_format);
        integer[l] = !r->scaled && m.px == 0 && m.py == 0;
    }
    const block_geom_t b = block_geom(*d.node, comp);
    const int32_t bd = layer_.bit_depth[comp ? 1 : 0];
    uint16_t* dst = d.pred[comp];
    const interp_table_t<T>& k = *table_;
    if (integer[0] && integer[1]) {
        ref_block_t<T> a = integer_block(d, 0, comp, refined);
        ref_block_t<T> c = integer_block(d, 1, comp, refined);
        if (!a.ptr || !c.ptr) return false;
        // References of two layers may have different strides; the average takes one.
        if (a.stride != c.stride) {
            ref_block_t<T>* blocks[2] = {&a, &c};
            for (int l = 0; l < 2; ++l) {
                ref_block_t<T>& p = *blocks[l];
                if (p.stride == mc_edge_stride) continue;
                T* e = buffers_->edge[l][comp];
                for (int32_t y = 0; y < b.h; ++y)
                    std::memcpy(e + y * mc_edge_stride, p.ptr + ptrdiff_t(y) * p.stride, sizeof(T) * size_t(b.w));
                p = {e, mc_edge_stride};
            }
        }
        k.pred_avg(dst, a.ptr, c.ptr, a.stride, b.log2_w, b.h);
    } else if (integer[0] || integer[1]) {
        const int l = integer[0] ? 0 : 1;
        const ref_block_t<T> p = integer_block(d, l, comp, refined);
        if (!p.ptr) return false;
        k.bipred_pel_mid(dst, p.ptr, buffers_->mid[l ^ 1][comp], p.stride, mc_plane_stride, b.log2_w, b.h, bd);
    } else {
        k.bipred_mid_mid(dst, buffers_->mid[0][comp], buffers_->mid[1][comp], mc_plane_stride, b.log2_w, b.h, bd);
    }
    return true;
}

template class motion_comp_c<uint8_t>;
template class motion_comp_c<uint16_t>;

}  // namespace lib_enc_vvc_common
