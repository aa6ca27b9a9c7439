/*
 * Refines the motion of a bi-predicted block per sub-block and predicts the block with the result.
 * dmvr_refine fetches one bilinear area per list, two samples wider than the block on every side;
 * search_sub_blocks compares the two areas and stores one motion pair per sub-block in the
 * decision. predict_sub_blocks then walks the sub-blocks in the same raster order, so a running
 * index finds each pair again. Areas, filter scratch and cost grid live in the context's buffers,
 * so calls that share a context must not overlap.
 */
#include "search/inter/dmvr.h"

#include <algorithm>
#include <cstdlib>

#include "dsp/sample_copy.h"
#include "search/inter/motion_comp_detail.h"
#include "search/inter/mv_arith.h"

namespace lib_enc_vvc_common {

using namespace mc_detail;

// Divides by subtracting 8d, 4d and 2d in turn, which builds the quotient from the bits 4, 2 and 1
// and so caps it at 7.
int32_t dmvr_subpel_offset(int32_t n, int32_t d) {
    int64_t rest = std::abs(int64_t(n));
    int32_t q = 0;
    for (int step = 4; step >= 1; step >>= 1)
        if (rest >= 2 * int64_t(step) * d) rest -= 2 * int64_t(step) * d, q += step;
    return n < 0 ? -q : q;
}

namespace {

// The parametric minimum between three costs around the best, in 1/16 sample.
int32_t parabola_offset(int64_t before, int64_t at, int64_t after) {
    const int64_t d = before + after - 2 * at;
    // `at` is the lowest of the three costs, so d is zero only when all are equal; that case must
    // leave before the division, which needs d > 0.
    if (d == 0) return 0;
    // A tie with a neighbour puts the minimum halfway, at 8/16. The division could not return
    // that: costs 40, 40, 60 give n = -320 and d = 20, whose quotient 8 would be capped at 7.
    if (before == at) return -8;
    if (after == at) return 8;
    // Costs 100, 40, 60 give d = 80 and n = 640, hence +4: a quarter sample towards the cheaper
    // side.
    return dmvr_subpel_offset(int32_t((before - after) * 16), int32_t(d));
}

}  // namespace

me_vector_t dmvr_grid_delta(const uint32_t grid[25]) {
    int32_t best = 12;
    int64_t best_cost = int32_t(grid[12]);
    for (int32_t i = 0; i < 25; ++i)
        if (int32_t(grid[i]) < best_cost) best_cost = int32_t(grid[i]), best = i;
    // Index 7, for example, is dx = 0 and dy = -1, one whole sample up.
    const int32_t dx = best % 5 - 2, dy = best / 5 - 2;
    me_vector_t delta = {16 * dx, 16 * dy};
    // An entry on the rim lacks a neighbour on one side: best - 1 could land in the row above and
    // best - 5 before the grid. It keeps its whole-sample step.
    if (std::abs(dx) < 2 && std::abs(dy) < 2) {
        const auto e = [&](int32_t i) { return int64_t(int32_t(grid[i])); };
        delta.x += parabola_offset(e(best - 1), e(best), e(best + 1));
        delta.y += parabola_offset(e(best - 5), e(best), e(best + 5));
    }
    return delta;
}

void dmvr_shift_motion(const motion_vector_t own[2], me_vector_t delta, motion_vector_t out[2]) {
    out[0] = {clip_mv(int64_t(own[0].x) + delta.x), clip_mv(int64_t(own[0].y) + delta.y)};
    out[1] = {clip_mv(int64_t(own[1].x) - delta.x), clip_mv(int64_t(own[1].y) - delta.y)};
}

template <typename T>
bool dmvr_bilinear_area(dmvr_context_t<T>& c, cu_decision_t& d, int list) {
    const mc_reference_t* r = c.mc->reference_of(d, list);
    if (!r || !d.node) return false;
    const cu_node_t& n = *d.node;
    const plane_geometry_t& g = r->picture->geometry[0];
    const int32_t w = n.w, h = n.h, m = g.ref_margin, t = 3;
    const motion_vector_t mv = d.mv[list];
    // Motion is in 1/16 sample. The shift rounds down and the mask below yields the matching
    // remainder for negative values too: -5 is sample -1 with phase 11.
    const int32_t X = int32_t(n.pic_x) + (mv.x >> 4), Y = int32_t(n.pic_y) + (mv.y >> 4);
    // The area has w + 4 columns and h + 4 rows, and bilinear filtering needs one more of each. X1
    // and Y1 lie one past the last sample fetched.
    const int32_t X1 = X + w + 5, Y1 = Y + h + 5;
    const bool clamp = c.mc->clamps_fetch();
    // Without clamped fetches the window has to fit inside the reference margin; otherwise
    // dmvr_refine gives up and returns null.
    if (!clamp && (X < -m || X1 > g.width - 1 + m || Y < -m || Y1 > g.height - 1 + m)) return false;
    r->picture->wait_area(X, Y, X1, Y1, 0);

    const T* plane = static_cast<const T*>(r->picture->planes[0]);
    const int32_t cols = w + 5, rows = h + 5;
    const T* src;
    int32_t stride;
    if (clamp && !inside_padding(g, X, Y, cols, rows)) {
        // Beyond the replicated border: each position clamped to the picture, as a decoder reads it.
        stride = cols;
        copy_clamped(c.buffers->edge, stride, plane, g, X, Y, cols, rows);
        src = c.buffers->edge;
    } else {
        const int32_t cx = clamp ? std::clamp(X, -(m + t), g.width + t) : X;
        const int32_t cy = clamp ? std::clamp(Y, -(m + t), g.height + t) : Y;
        stride = g.ref_stride;
        src = plane + ptrdiff_t(cy) * stride + cx;
    }

    const interp_table_t<T>& k = *c.interp;
    const int32_t px = mv.x & 15, py = mv.y & 15, bd = c.mc->layer().bit_depth[0], as = w + 4;
    uint16_t* area = c.buffers->area[list];
    // The horizontal pass produces h + 5 rows because the vertical pass blends each output row
    // with the next: a block 16 high needs 21 rows in temp for 20 in the area.
    if (px && py) {
        k.bilin_h_dst1(nullptr, c.buffers->temp, src, as, stride, n.log2_w, h + 5, px, bd);
        k.bilin_v_from_mid(area, nullptr, c.buffers->temp, as, as, n.log2_w, h + 4, py);
    } else if (px) {
        k.bilin_h_dst0(area, nullptr, src, as, stride, n.log2_w, h + 4, px, bd);
    } else if (py) {
        k.bilin_v(area, nullptr, src, as, stride, n.log2_w, h + 4, py, bd);
    } else if constexpr (sizeof(T) == 2) {
        if (bd == 10)
            copy_block_u16(area, src, as, h + 4, as, stride);
        else
            k.bilin_copy(area, src, as, stride, n.log2_w, h + 4, bd);
    } else {
        k.bilin_copy(area, src, as, stride, n.log2_w, h + 4, bd);
    }
    return true;
}

namespace {

constexpr int32_t dmvr_sub_side = 16;

template <typename T>
void search_sub_blocks(dmvr_context_t<T>& c, cu_decision_t& d) {
    const cu_node_t& n = *d.node;
    const int32_t w = n.w, h = n.h, sbw = std::min(w, dmvr_sub_side), sbh = std::min(h, dmvr_sub_side);
    const int32_t as = w + 4;
    // Filled first because the loop skips sub-blocks that need no search, and prediction reads an
    // entry for each of them.
    for (int l = 0; l < 2; ++l) std::fill(std::begin(d.refined[l]), std::end(d.refined[l]), d.mv[l]);
    uint32_t* grid = c.buffers->grid;
    int32_t index = 0;
    for (int32_t row = 0; row < h; row += sbh)
        for (int32_t col = 0; col < w; col += sbw, ++index) {
            // The area starts two samples above and left of the block, so this is the unmoved
            // position. For w = 16 the first sub-block starts at 2 * 20 + 2 = 42.
            const uint16_t* a = c.buffers->area[0] + (row + 2) * as + col + 2;
            const uint16_t* b = c.buffers->area[1] + (row + 2) * as + col + 2;
            const uint32_t s = sad_subsampled_by_width(c.dist, a, b, uint32_t(sbw), uint32_t(sbh), uint32_t(as));
            // The unmoved position is favoured by a quarter of its cost. In a 16 x 16 sub-block s
            // = 300 becomes 225, below 256, and the search is skipped; s = 400 becomes 300 and is
            // searched.
            const uint32_t sr = s - (s >> 2);
            // Lists that already agree keep their motion.
            if (sr < uint32_t(sbw * sbh)) continue;
            std::fill(grid, grid + 25, uint32_t(dmvr_grid_unset));
            grid[12] = sr;
            c.dist->dmvr_cost(a, b, grid, uint32_t(sbw), uint32_t(sbh), uint32_t(as));
            motion_vector_t out[2];
            dmvr_shift_motion(d.mv, dmvr_grid_delta(grid), out);
            d.refined[0][index] = out[0], d.refined[1][index] = out[1];
        }
}

template <typename T>
bool predict_sub_blocks(dmvr_context_t<T>& c, cu_decision_t& d, const int* comps, int comp_count,
                        uint64_t comp_dist[3]) {
    const cu_node_t& n = *d.node;
    const int32_t format = c.mc->layer().chroma_format;
    const int32_t sx = format < 3 ? 1 : 0, sy = format < 2 ? 1 : 0;
    const int32_t sbw = std::min<int32_t>(n.w, dmvr_sub_side), sbh = std::min<int32_t>(n.h, dmvr_sub_side);
    const int8_t lw = int8_t(floor_log2(uint32_t(sbw))), lh = int8_t(floor_log2(uint32_t(sbh)));
    // Only the requested components are cleared; other entries of comp_dist keep the caller's
    // values.
    for (int i = 0; i < comp_count; ++i) comp_dist[comps[i]] = 0;
    // The sub-block is described by a local copy of the node, and `sub` points to it, so `sub`
    // must not outlive this function.
    cu_node_t node = n;
    node.w = uint8_t(sbw), node.h = uint8_t(sbh), node.log2_w = lw, node.log2_h = lh;
    node.w_c = uint8_t(sbw >> sx), node.h_c = uint8_t(sbh >> sy);
    node.log2_w_c = int8_t(lw - sx), node.log2_h_c = int8_t(lh - sy);
    cu_decision_t sub = d;
    sub.node = &node;
    sub.flags2 |= dec2_refined;
    int32_t index = 0;
    for (int32_t row = 0; row < n.h; row += sbh)
        for (int32_t col = 0; col < n.w; col += sbw, ++index) {
            node.pic_x = n.pic_x + uint32_t(col), node.pic_y = n.pic_y + uint32_t(row);
            node.pic_x_c = n.pic_x_c + uint32_t(col >> sx), node.pic_y_c = n.pic_y_c + uint32_t(row >> sy);
            for (int comp = 0; comp < 3; ++comp) {
                const ptrdiff_t off = comp ? ptrdiff_t(row >> sy) * cu_plane_stride + (col >> sx)
                                           : ptrdiff_t(row) * cu_plane_stride + col;
                sub.pred[comp] = d.pred[comp] ? d.pred[comp] + off : nullptr;
                sub.src[comp] = d.src[comp] ? d.src[comp] + off : nullptr;
                sub.recon[comp] = d.recon[comp] ? d.recon[comp] + off : nullptr;
            }
            const motion_vector_t refined[2] = {d.refined[0][index], d.refined[1][index]};
            for (int l = 0; l < 2; ++l) {
                // `sub` is reused at a new position for each sub-block, so the cache is cleared
                // before either list is predicted.
                motion_comp_c<T>::clear_refined_cache(sub, l);
                for (int i = 0; i < comp_count; ++i) {
                    const int comp = comps[i];
                    const bool ok = comp ? c.mc->predict_chroma_mid(sub, l, comp, refined)
                                         : c.mc->predict_luma_mid(sub, l, refined);
                    if (!ok) return false;
                }
            }
            // Combining needs the intermediate prediction of both lists, hence a second loop after
            // the list loop.
            for (int i = 0; i < comp_count; ++i) {
                const int comp = comps[i];
                if (!c.mc->predict_bi_combine(sub, comp, refined)) return false;
                const uint64_t dist = c.distortion ? c.distortion(c.distortion_ctx, sub, comp) : 0;
                comp_dist[comp] += dist;
                d.dist += dist;
            }
        }
    return true;
}

}  // namespace

template <typename T>
cu_decision_t* dmvr_refine(dmvr_context_t<T>& c, cu_decision_t& d, const int* comps, int comp_count,
                           uint64_t comp_dist[3]) {
    if (!d.node) return nullptr;
    if (!(d.flags2 & dec2_refined)) {
        d.flags2 |= dec2_refined;
        for (int l = 0; l < 2; ++l) {
            // 32 is two samples in 1/16 units, the reach of the search window. The motion is
            // restored before the result is tested, so a failure does not leave it shifted.
            d.mv[l].x -= 32, d.mv[l].y -= 32;
            const bool ok = dmvr_bilinear_area(c, d, l);
            d.mv[l].x += 32, d.mv[l].y += 32;
            if (!ok) return nullptr;
        }
        search_sub_blocks(c, d);
    }
    return predict_sub_blocks(c, d, comps, comp_count, comp_dist) ? &d : nullptr;
}

template cu_decision_t* dmvr_refine<uint8_t>(dmvr_context_t<uint8_t>&, cu_decision_t&, const int*, int,
                                             uint64_t[3]);
template cu_decision_t* dmvr_refine<uint16_t>(dmvr_context_t<uint16_t>&, cu_decision_t&, const int*, int,
                                              uint64_t[3]);
template bool dmvr_bilinear_area<uint8_t>(dmvr_context_t<uint8_t>&, cu_decision_t&, int);
template bool dmvr_bilinear_area<uint16_t>(dmvr_context_t<uint16_t>&, cu_decision_t&, int);

}  // namespace lib_enc_vvc_common
