// A reference picture with padded planes, one CU node with its decision, and a bound motion_comp_c, for the
// motion-compensation tests. Samples outside the declared margin are poison, so a read past the replicated border
// shows in the prediction.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "search/inter/motion_comp.h"
#include "support/inter_reference.h"

namespace mc_test {

using namespace lib_enc_vvc_common;
using inter_ref::picture_t;

constexpr int32_t S = mc_plane_stride;
constexpr int32_t kSlack = 16;  // allocated beyond the declared margin, filled with poison

template <typename T>
constexpr int32_t depth_of() {
    return sizeof(T) == 1 ? 8 : 10;
}

template <typename T>
struct padded_plane_t {
    std::vector<T> buf;
    int32_t stride = 0, border = 0;
    T* origin = nullptr;

    void build(const picture_t<T>& p, int32_t margin, std::mt19937& rng) {
        border = margin + kSlack;
        stride = p.w + 2 * border;
        buf.assign(size_t(stride) * size_t(p.h + 2 * border), 0);
        origin = buf.data() + size_t(border) * stride + border;
        const int32_t max = (1 << depth_of<T>()) - 1;
        for (int32_t y = -border; y < p.h + border; ++y)
            for (int32_t x = -border; x < p.w + border; ++x) {
                const bool padded = x >= -margin && x < p.w + margin && y >= -margin && y < p.h + margin;
                origin[ptrdiff_t(y) * stride + x] = padded ? p.at(x, y) : T(rng() % uint32_t(max + 1));
            }
    }
};

template <typename T>
struct mc_fixture {
    int32_t bd = depth_of<T>();
    int32_t chroma_format = 1;
    mc_layer_t layer;
    interp_table_t<T> table{};
    std::unique_ptr<mc_buffers_t<T>> buffers = std::make_unique<mc_buffers_t<T>>();
    motion_comp_c<T> mc;
    std::vector<picture_t<T>> pics;  // Y, Cb, Cr as the decoder holds them
    padded_plane_t<T> planes[3];
    ref_picture_t ref;
    cu_node_t node{};
    cu_decision_t d{};
    std::vector<uint16_t> pred[3];

    // A w x h picture (coded size), margin m (chroma m >> sy), references set for list 0 and list 1 index 0.
    void make(int32_t w, int32_t h, int32_t margin, int32_t format = 1, uint32_t seed = 1, bool extremes = false,
              bool clamp = false, int32_t ctu = 64) {
        chroma_format = format;
        const int32_t sx = format < 3 ? 1 : 0, sy = format < 2 ? 1 : 0;
        std::mt19937 rng(seed);
        const int32_t max = (1 << bd) - 1;
        pics.clear();
        for (int c = 0; c < 3; ++c) {
            pics.emplace_back(c ? w >> sx : w, c ? h >> sy : h);
            extremes ? pics[c].fill_extremes(rng, max) : pics[c].fill_random(rng, max);
            planes[c].build(pics[c], c ? margin >> sy : margin, rng);
        }
        layer = {};
        layer.chroma_format = format;
        layer.bit_depth[0] = layer.bit_depth[1] = bd;
        layer.ctu_size = ctu;
        layer.clamp_ref_fetch = clamp ? 1 : 0;
        layer.geometry[0] = {w, h, w, h, margin, planes[0].stride};
        layer.geometry[1] = {w >> sx, h >> sy, w >> sx, h >> sy, margin >> sy, planes[1].stride};
        ref = {};
        ref.geometry[0] = layer.geometry[0];
        ref.geometry[1] = layer.geometry[1];
        for (int c = 0; c < 3; ++c) ref.planes[c] = planes[c].origin;
        const cpu_features_t cpu{0, 1};
        interp_kernels_init(&table, &cpu, bd - 8);
        mc.bind(layer, &table, buffers.get());
        mc.clear_references();
        mc_reference_t r;
        r.picture = &ref;
        r.scaling = {ref_scale_unit, ref_scale_unit, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int l = 0; l < 2; ++l) mc.set_reference(l, 0, r);
        for (auto& p : pred) p.assign(size_t(S) * 128, 0xBEEF);
    }

    static int32_t log2_of(int32_t v) {
        int32_t r = 0;
        while ((1 << r) < v) ++r;
        return r;
    }

    // A fresh decision for a w x h block at (x, y) with list-0 and list-1 motion.
    void block(int32_t x, int32_t y, int32_t w, int32_t h, motion_vector_t mv0, motion_vector_t mv1 = {0, 0}) {
        const int32_t sx = chroma_format < 3 ? 1 : 0, sy = chroma_format < 2 ? 1 : 0;
        node = {};
        node.pic_x = uint32_t(x), node.pic_y = uint32_t(y);
        node.pic_x_c = uint32_t(x >> sx), node.pic_y_c = uint32_t(y >> sy);
        node.w = uint8_t(w), node.h = uint8_t(h);
        node.w_c = uint8_t(w >> sx), node.h_c = uint8_t(h >> sy);
        node.log2_w = int8_t(log2_of(w)), node.log2_h = int8_t(log2_of(h));
        node.log2_w_c = int8_t(log2_of(w >> sx)), node.log2_h_c = int8_t(log2_of(h >> sy));
        d = {};
        d.node = &node;
        d.mv[0] = mv0, d.mv[1] = mv1;
        d.ref_idx[0] = d.ref_idx[1] = 0;
        for (int c = 0; c < 3; ++c) {
            std::fill(pred[c].begin(), pred[c].end(), 0xBEEF);
            d.pred[c] = pred[c].data();
        }
    }

    int32_t comp_w(int c) const { return c ? node.w_c : node.w; }
    int32_t comp_h(int c) const { return c ? node.h_c : node.h; }

    // The decoder's 14-bit prediction of sample (x, y) of the block for a list's motion of a component.
    int32_t expected14(int c, motion_vector_t mv, int32_t x, int32_t y, bool alt_hpel = false) const {
        if (c == 0) {
            int32_t fx = mv.x & 15, fy = mv.y & 15;
            if (alt_hpel && fx == 8) fx = 16;
            if (alt_hpel && fy == 8) fy = 16;
            return inter_ref::pred14(pics[0], 8, int32_t(node.pic_x) + x + (mv.x >> 4),
                                     int32_t(node.pic_y) + y + (mv.y >> 4), fx, fy, bd);
        }
        const int32_t vx = chroma_format == 3 ? 2 * mv.x : mv.x, vy = chroma_format >= 2 ? 2 * mv.y : mv.y;
        return inter_ref::pred14(pics[c], 4, int32_t(node.pic_x_c) + x + (vx >> 5),
                                 int32_t(node.pic_y_c) + y + (vy >> 5), vx & 31, vy & 31, bd);
    }

    // Counts mismatches between the prediction plane of c and the decoder's uni-prediction.
    int mismatches_uni(int c, motion_vector_t mv, bool alt_hpel = false) const {
        int bad = 0;
        for (int32_t y = 0; y < comp_h(c); ++y)
            for (int32_t x = 0; x < comp_w(c); ++x)
                bad += pred[c][size_t(y) * S + x] != inter_ref::uni(expected14(c, mv, x, y, alt_hpel), bd);
        return bad;
    }
};

// Written into the intermediate planes before a prediction, to see which it leaves alone.
constexpr int16_t kMidCanary = int16_t(0x7BAD);

template <typename T>
void poison_mid(mc_fixture<T>& f) {
    for (auto& list : f.buffers->mid)
        for (auto& plane : list) std::fill(std::begin(plane), std::end(plane), kMidCanary);
}

// One prediction by component and form.
template <typename T>
bool predict(mc_fixture<T>& f, int list, int c, int form, const motion_vector_t* refined = nullptr) {
    if (c == 0) {
        switch (form) {
            case interp_pel: return f.mc.predict_luma_pel(f.d, list, refined);
            case interp_mid: return f.mc.predict_luma_mid(f.d, list, refined);
            default: return f.mc.predict_luma_both(f.d, list, refined);
        }
    }
    switch (form) {
        case interp_pel: return f.mc.predict_chroma_pel(f.d, list, c, refined);
        case interp_mid: return f.mc.predict_chroma_mid(f.d, list, c, refined);
        default: return f.mc.predict_chroma_both(f.d, list, c, refined);
    }
}

// Whether a vector lands on an integer position of the component.
inline bool integer_motion(motion_vector_t mv, int c, int format) {
    if (c == 0) return (mv.x & 15) == 0 && (mv.y & 15) == 0;
    const int32_t vx = format == 3 ? 2 * mv.x : mv.x, vy = format >= 2 ? 2 * mv.y : mv.y;
    return (vx & 31) == 0 && (vy & 31) == 0;
}

}  // namespace mc_test
