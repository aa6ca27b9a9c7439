// Small pictures for the pipeline tests: coding parameters with a tile grid, planes with margins.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "filters/postprocess.h"

namespace pp_test {

using namespace lib_enc_vvc_common;

// Tile boundaries in CTUs: column starts and row starts, each list beginning with 0.
struct tile_grid_t {
    std::vector<int32_t> col_starts{0};
    std::vector<int32_t> row_starts{0};
};

inline const korvane::memory::CExtAllocator alloc{};

inline int32_t round_up(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

struct picture_shape_t {
    int32_t width, height;  // luma samples
    int32_t ctu_size = 64;
    int32_t margin = 16;  // luma; chroma gets half
    tile_grid_t tiles{};
    int32_t chroma_format = 1;
};

inline std::unique_ptr<coding_params_t> make_params(const picture_shape_t& s) {
    auto p = std::make_unique<coding_params_t>();
    p->width = s.width;
    p->height = s.height;
    p->coding_width = round_up(s.width, 8);
    p->coding_height = round_up(s.height, 8);
    p->chroma_format = s.chroma_format;
    const int sx = s.chroma_format < 3 ? 1 : 0, sy = s.chroma_format < 2 ? 1 : 0;
    p->chroma_width = s.width >> sx;
    p->chroma_height = s.height >> sy;
    p->chroma_coding_width = p->coding_width >> sx;
    p->chroma_coding_height = p->coding_height >> sy;
    p->ctu_size = s.ctu_size;
    p->log2_ctu = __builtin_ctz(static_cast<unsigned>(s.ctu_size));
    p->width_in_ctus = static_cast<uint32_t>((s.width + s.ctu_size - 1) / s.ctu_size);
    p->height_in_ctus = static_cast<uint32_t>((s.height + s.ctu_size - 1) / s.ctu_size);
    p->ctu_count = p->width_in_ctus * p->height_in_ctus;
    p->luma_margin = s.margin;
    p->chroma_margin = s.margin >> 1;
    // Room for the extended border (8 luma, 4 chroma samples) on every side.
    p->luma_stride = p->coding_width + 2 * (s.margin + 8);
    p->chroma_stride = p->chroma_coding_width + 2 * (p->chroma_margin + 4);
    p->quality_metric = 1;

    const auto& cs = s.tiles.col_starts;
    const auto& rs = s.tiles.row_starts;
    p->num_tile_cols = static_cast<int32_t>(cs.size());
    p->num_tile_rows = static_cast<int32_t>(rs.size());
    const int32_t wc = static_cast<int32_t>(p->width_in_ctus), hc = static_cast<int32_t>(p->height_in_ctus);
    int n = 0;
    for (size_t r = 0; r < rs.size(); ++r)
        for (size_t c = 0; c < cs.size(); ++c, ++n) {
            const int32_t c0 = cs[c], c1 = c + 1 < cs.size() ? cs[c + 1] : wc;
            const int32_t r0 = rs[r], r1 = r + 1 < rs.size() ? rs[r + 1] : hc;
            tile_rect_t& t = p->tiles[n];
            t.x0 = static_cast<uint32_t>(c0 * s.ctu_size);
            t.x1 = static_cast<uint32_t>(std::min(c1 * s.ctu_size, p->coding_width));
            t.y0 = static_cast<uint32_t>(r0 * s.ctu_size);
            t.y1 = static_cast<uint32_t>(std::min(r1 * s.ctu_size, p->coding_height));
            t.x0_chroma = t.x0 >> sx;
            t.x1_chroma = t.x1 >> sx;
            t.y0_chroma = t.y0 >> sy;
            t.y1_chroma = t.y1 >> sy;
            t.first_ctu = static_cast<uint32_t>(r0 * wc + c0);
            t.width = static_cast<uint32_t>(c1 - c0);
            t.height = static_cast<uint32_t>(r1 - r0);
        }
    return p;
}

inline int tile_count(const coding_params_t& p) { return p.num_tile_cols * p.num_tile_rows; }

// A plane with `pad` samples of room on every side; origin() is sample (0, 0).
template <typename T>
struct plane_t {
    plane_t(int32_t w_, int32_t h_, int32_t stride_, int32_t pad_)
        : w(w_), h(h_), stride(stride_), pad(pad_), buf(static_cast<size_t>(stride_) * (h_ + 2 * pad_)) {}
    T* origin() { return buf.data() + static_cast<ptrdiff_t>(stride) * pad + pad; }
    T& at(int32_t x, int32_t y) { return origin()[static_cast<ptrdiff_t>(stride) * y + x]; }
    void fill_random(std::mt19937& rng, int32_t max_value) {
        std::uniform_int_distribution<int32_t> d(0, max_value);
        for (auto& v : buf) v = static_cast<T>(d(rng));
    }
    int32_t w, h, stride, pad;
    std::vector<T> buf;
};

// The three reconstruction planes of a picture made by make_params.
template <typename T>
struct picture_planes_t {
    explicit picture_planes_t(const coding_params_t& p)
        : y(p.coding_width, p.coding_height, p.luma_stride, (p.luma_stride - p.coding_width) / 2),
          cb(p.chroma_coding_width, p.chroma_coding_height, p.chroma_stride,
             (p.chroma_stride - p.chroma_coding_width) / 2),
          cr(p.chroma_coding_width, p.chroma_coding_height, p.chroma_stride,
             (p.chroma_stride - p.chroma_coding_width) / 2) {}
    plane_t<T>& operator[](int c) { return c == 0 ? y : c == 1 ? cb : cr; }
    void bind(postprocess_picture_t<T>& pic) {
        for (int c = 0; c < 3; ++c) {
            pic.planes[c] = (*this)[c].origin();
            pic.strides[c] = (*this)[c].stride;
        }
    }
    plane_t<T> y, cb, cr;
};

template <typename T>
uint64_t sse_plain(const void* a, const void* b, int32_t stride_a, int32_t stride_b, int32_t width, int32_t height) {
    const T* pa = static_cast<const T*>(a);
    const T* pb = static_cast<const T*>(b);
    uint64_t s = 0;
    for (int32_t y = 0; y < height; ++y, pa += stride_a, pb += stride_b)
        for (int32_t x = 0; x < width; ++x) {
            const int64_t d = static_cast<int64_t>(pa[x]) - pb[x];
            s += static_cast<uint64_t>(d * d);
        }
    return s;
}

}  // namespace pp_test
