// A picture pyramid as the input queue lays it out for the analysis: analysis rows of 8-bit samples (index 0 the
// coarsest, each half the one below) above one coded row of the build's samples, every plane with a replicated
// margin, vector fields, row completion words and block records.
#pragma once

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "lib_inque/analysis/analysis_picture.h"
#include "lib_inque/analysis/intra_analyzer.h"
#include "lib_inque/analysis/inter_analysis.h"
#include "lib_inque/analysis/pixel_kernels.h"

namespace inque::testing {

template <typename S>
struct pyramid_t {
    static constexpr int margin = 32;
    analysis_settings_t* settings;
    basic_analysis_frame_t<S> frame;
    std::vector<basic_analysis_layer_t<S>> layers;
    std::deque<std::vector<uint8_t>> planes8;
    std::vector<S> coded;
    std::deque<std::vector<motion_vector_t>> fields;
    std::deque<std::vector<korvane::FiberDependency>> rows;
    std::vector<analysis_block_t> records;
    korvane::FiberDependency finalized;

    static plane_desc_t desc_of(int w, int h) {
        const int w16 = (w + 15) & ~15, h16 = (h + 15) & ~15;
        const int stride = (w16 + 63 + 2 * margin) & ~63;
        return {w, h, w16, h16, margin, stride, 0, (2 * margin + h16) * stride};
    }
    template <typename T>
    static void extend(T* origin, const plane_desc_t& d) {
        for (int y = 0; y < d.height16; ++y) {
            T* r = origin + y * d.stride;
            for (int x = -margin; x < 0; ++x) r[x] = r[0];
            for (int x = d.width16; x < d.width16 + margin; ++x) r[x] = r[d.width16 - 1];
        }
        for (int y = -margin; y < 0; ++y)
            std::copy(origin - margin, origin - margin + d.stride, origin + y * d.stride - margin);
        for (int y = d.height16; y < d.height16 + margin; ++y)
            std::copy(origin + (d.height16 - 1) * d.stride - margin, origin + (d.height16 - 1) * d.stride - margin + d.stride,
                      origin + y * d.stride - margin);
    }

    // picture: width x height samples of the coded row; analysis_rows downscaled rows above it.
    pyramid_t(analysis_settings_t* st, const basic_pixel_kernels_t<S>& k, const std::vector<S>& picture, int width,
              int height, int analysis_rows, uint64_t content_id)
        : settings(st) {
        const int n = analysis_rows + 1;
        layers.resize(size_t(n));
        st->first_coded_row = analysis_rows;
        std::vector<plane_desc_t> descs(static_cast<size_t>(n));
        descs[size_t(n - 1)] = desc_of(width, height);
        for (int i = n - 2; i >= 0; --i) descs[size_t(i)] = desc_of(descs[size_t(i + 1)].width16 / 2, descs[size_t(i + 1)].height16 / 2);
        const plane_desc_t& cd = descs[size_t(n - 1)];
        coded.assign(size_t(cd.plane_size), S(0));
        S* co = coded.data() + margin * cd.stride + margin;
        for (int y = 0; y < cd.height16; ++y)
            for (int x = 0; x < cd.width16; ++x) co[y * cd.stride + x] = picture[size_t(std::min(y, height - 1) * width + std::min(x, width - 1))];
        extend(co, cd);
        for (int i = n - 2; i >= 0; --i) {
            const plane_desc_t& d = descs[size_t(i)];
            planes8.emplace_front(size_t(d.plane_size), uint8_t(0));
        }
        for (int i = n - 2; i >= 0; --i) {
            const plane_desc_t& d = descs[size_t(i)];
            uint8_t* o = planes8[size_t(i)].data() + margin * d.stride + margin;
            if (i == n - 2) {
                k.downscale2_to_u8(o, d.width16, d.height16, d.stride, co, cd.stride);
            } else {
                const plane_desc_t& b = descs[size_t(i + 1)];
                k.downscale2_u8(o, d.width16, d.height16, d.stride, planes8[size_t(i + 1)].data() + margin * b.stride + margin, b.stride);
            }
            extend(o, d);
        }
        frame.layers = layers.data();
        frame.settings = st;
        frame.content_id = content_id;
        for (int i = 0; i < n; ++i) {
            auto& L = layers[size_t(i)];
            L.content_id = content_id;
            L.index = i;
            L.desc = descs[size_t(i)];
            L.width_blocks = L.desc.width16 / 16;
            L.height_blocks = L.desc.height16 / 16;
            L.block_count = L.width_blocks * L.height_blocks;
            L.frame = &frame;
            L.search_bit_depth = i == n - 1 && st->row_kind[i] == 2 ? st->bit_depth_luma : 8;
            if (i < n - 1)
                L.plane8 = planes8[size_t(i)].data() + margin * L.desc.stride + margin;
            else
                L.coded = co;
            for (int l = 0; l < 2; ++l)
                for (int r = 0; r < 4; ++r) {
                    fields.emplace_back(size_t(L.block_count), mv_absent);
                    L.field[l][r] = fields.back().data();
                }
            rows.emplace_back(size_t(L.height_blocks));
            L.rows_done = rows.back().data();
        }
        records.assign(size_t(layers.back().block_count), analysis_block_t{});
        layers.back().records = records.data();
        layers.back().finalized = &finalized;
    }
    basic_analysis_layer_t<S>& coded_layer() { return layers.back(); }

    void add_ref(int list, pyramid_t& ref) {
        for (size_t i = 0; i < layers.size(); ++i) {
            auto& L = layers[i];
            L.refs[list][L.ref_count[list]++] = &ref.layers[i];
        }
    }
};

template <typename S>
std::vector<S> texture(int w, int h, int dx, int dy, int seed) {
    constexpr int top = sizeof(S) == 1 ? 255 : 1023;
    std::vector<S> p(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x + dx, v = y + dy;
            const double s = 0.5 + 0.25 * std::sin(0.23 * u + seed) * std::cos(0.19 * v) + 0.2 * std::sin(0.05 * (u + v));
            p[size_t(y * w + x)] = S(std::clamp(int(s * top), 0, top));
        }
    return p;
}

template <typename S>
struct analysis_run_t {
    analysis_settings_t st;
    basic_pixel_kernels_t<S> k{};
    std::vector<search_pattern_set_t> sets;
    explicit analysis_run_t(int rows, int bit_depth) {
        cpu_features_t f{};
        cpu_features_detect(&f, 0xffffffffu);
        pixel_kernels_init(&k, &f);
        st.bit_depth_luma = bit_depth;
        for (int i = 0; i < rows; ++i) {
            st.row_kind[i] = i == rows - 1 ? 2 : 1;
            st.row_search_range[i] = 64 >> (rows - 1 - i);
        }
    }
    void patterns(pyramid_t<S>& p) {
        sets.resize(p.layers.size());
        for (size_t i = 0; i < p.layers.size(); ++i) search_pattern_set_t::init(sets[i], p.layers[i].desc, st.row_search_range[i], 1);
    }
    // Every layer coarse to fine on this thread: the row waits are already satisfied when they are reached.
    void inter(pyramid_t<S>& p) {
        patterns(p);
        for (auto& L : p.layers) {
            auto a = std::make_unique<basic_inter_analyzer_c<S>>();
            basic_inter_analyzer_c<S>::init(*a, &k, &st, &sets[size_t(L.index)], L);
            if (L.index < st.first_coded_row)
                basic_inter_analyzer_c<S>::analyze_coarse_layer(*a, L);
            else
                basic_inter_analyzer_c<S>::analyze_coded_layer(*a, L);
        }
    }
    void intra(pyramid_t<S>& p) {
        auto& L = p.coded_layer();
        L.intra_flag = 1;
        basic_intra_analyzer_t<S> a;
        basic_intra_analyzer_t<S>::init(a, &k, st.bit_depth_luma, 4, nullptr, intra_candidate_kinds, intra_candidate_modes);
        for (int y = 0; y < L.height_blocks; ++y)
            basic_intra_analyzer_t<S>::analyze_row(a, L.coded, L.desc.width16, L.desc.height16, L.desc.stride, y, L.records);
    }
};

}  // namespace inque::testing
