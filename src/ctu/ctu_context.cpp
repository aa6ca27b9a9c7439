// The coder's context as mode decision sees it: the reconstructed samples and modes around a node.
#include "ctu/ctu_context.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>

#include "ctu/ctu_recon_reader.h"

namespace lib_enc_vvc_common {

ctu_context_c::ctu_context_c(const CExtAllocator& a)
    : intra_candidates(StlAllocatorT<uint8_t>(a)), stats_(a), tree_(a) {
    dist_kernels_init(&dist, &cpu_features_plain);
    quant_kernels_init(&quant, &cpu_features_plain);
    xform_kernels_init(&xform, &cpu_features_plain);
    intra_candidates.reserve(9);
}

int ctu_context_c::picture_kind_column() const {
    if (!picture_ || picture_->slice_type == 0) return 0;
    if (picture_->slice_type == 1) return 1;
    return picture_->referenced ? 2 : 3;
}

uint64_t ctu_context_c::rd_lambda(const cu_node_t* n, int pass) const {
    const bool dual_i = picture_ && picture_->slice_type == 0 && params_->sps.sps_qtbtt_dual_tree_intra_flag;
    return pass == pass_chroma && dual_i ? n->chroma_lambda : n->luma_lambda;
}

int ctu_context_c::copy_recon_run(uint16_t* dst, int dst_stride, int x, int y, int count, int comp, int across,
                                     bool down) {
    return ctu_recon_reader_c(tree_, *params_).copy_run(dst, dst_stride, x, y, count, comp, across, down);
}

uint16_t* ctu_context_c::recon_at(int x, int y, int comp) const {
    return ctu_recon_reader_c(tree_, *params_).sample_at(x, y, comp);
}

bool ctu_context_c::above_in_tile(const cu_node_t* n, int comp) const {
    const tile_rect_t& t = params_->tiles[tile];
    return comp ? n->pic_y_c > (t.y0 >> chroma_shift_y()) : n->pic_y > t.y0;
}

bool ctu_context_c::left_in_tile(const cu_node_t* n, int comp) const {
    const tile_rect_t& t = params_->tiles[tile];
    return comp ? n->pic_x_c > (t.x0 >> chroma_shift_x()) : n->pic_x > t.x0;
}

uint64_t ctu_context_c::cu_distortion(const cu_decision_t& d, int comp) const {
    const cu_node_t* n = d.node;
    if (!n || !d.src[comp] || !d.recon[comp]) return 0;
    const int w = comp ? n->w_c : n->w, h = comp ? n->h_c : n->h;
    if (w >= 4 && dist.sse)
        return dist.sse[__builtin_ctz(uint32_t(w)) - 2](d.src[comp], d.recon[comp], uint32_t(h),
                                                         uint32_t(__builtin_ctz(uint32_t(w))));
    uint64_t sum = 0;  // two-sample-wide chroma of ternary side parts
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t e = int64_t(d.src[comp][y * cu_plane_stride + x]) - int64_t(d.recon[comp][y * cu_plane_stride + x]);
            sum += uint64_t(e * e);
        }
    return sum;
}

int ctu_context_c::collect_intra_candidates(uint8_t* out, const cu_node_t* n, int mode_a, int mode_b) const {
    std::bitset<67> seen;
    int count = 0;
    auto add = [&](int m) {
        if (m < 0 || m > 66) throw std::out_of_range("invalid bitset position");
        if (seen[size_t(m)]) return;
        seen[size_t(m)] = true;
        out[count++] = uint8_t(m);
    };
    const analysis_grid_t& g = picture_->analysis;
    if (g.blocks && g.block_size && g.sub_size) {
        const uint32_t B = g.block_size, S = g.sub_size;
        const uint32_t nb = n->size / B;
        const uint32_t bx = n->pic_x / B, by = n->pic_y / B;
        const uint32_t W = uint32_t(params_->coding_width), H = uint32_t(params_->coding_height);
        auto mode_at = [&](uint32_t x, uint32_t y, int sx, int sy) {
            return int(g.blocks[64 * (uint64_t(y) * g.blocks_per_row + x) + 4 + sx + 2 * sy]);
        };
        if (nb > 0) {
            uint32_t px = n->pic_x;
            for (uint32_t i = 0; i < std::min(nb, g.blocks_per_row - std::min(bx, g.blocks_per_row)); ++i)
                for (int sx = 0; sx < 2; ++sx, px += S)
                    if (px + S <= W) add(mode_at(bx + i, by, sx, 0));
            uint32_t py = n->pic_y;
            for (uint32_t i = 0; i < std::min(nb, g.block_rows - std::min(by, g.block_rows)); ++i)
                for (int sy = 0; sy < 2; ++sy, py += S)
                    if (py + S <= H) add(mode_at(bx, by + i, 0, sy));
        } else if (bx < g.blocks_per_row && by < g.block_rows) {
            add(mode_at(bx, by, int((n->pic_x % B) / S), int((n->pic_y % B) / S)));
        }
    }
    add(mode_a);
    add(mode_b);
    add(1);
    add(0);
    return count;
}

}  // namespace lib_enc_vvc_common
