#include "filters/deblock_filter.h"

#include <algorithm>
#include <cstdlib>

namespace lib_enc_vvc_common {

namespace {

constexpr uint16_t beta_prime(int q) { return q < 16 ? 0 : q < 29 ? uint16_t(q - 10) : uint16_t(2 * q - 38); }

constexpr uint16_t tc_prime_from18[48] = {3,   4,   4,   4,   4,   5,   5,   5,   5,   7,   7,   8,   9,   10,  10,  11,
                                          13,  14,  15,  17,  19,  21,  24,  25,  29,  33,  36,  41,  45,  51,  57,  64,
                                          71,  80,  89,  100, 112, 125, 141, 157, 177, 198, 222, 250, 280, 314, 352, 395};

struct tables_t {
    uint16_t beta[2][64];
    uint16_t tc[3][72];
};
constexpr tables_t make_tables() {
    tables_t t{};
    for (int q = 0; q < 64; ++q) {
        t.beta[0][q] = beta_prime(q);
        t.beta[1][q] = uint16_t(4 * beta_prime(q));
    }
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 72; ++q) t.tc[r][q] = q < 18 ? 0 : tc_prime_from18[std::min(q, 65) - 18];
    return t;
}
constexpr tables_t tables = make_tables();

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int log2_w(const uint8_t* size) { return size[1] & 7; }
inline int log2_h(const uint8_t* size) { return (size[1] >> 3) & 7; }
inline bool split(const uint8_t* size) { return (size[1] >> 6) & 1; }
inline int filter_len(int side) { return side < 5 ? 1 : side < 32 ? 3 : 7; }

// The encoder's chroma QP table: one step below the luma QP beyond its start.
inline int chroma_qp_map(int v, int start) { return v > start ? v - 1 : v; }

}  // namespace

const uint16_t (&deblock_beta_table)[2][64] = tables.beta;
const uint16_t (&deblock_tc_table)[3][72] = tables.tc;
const int32_t deblock_kind_offsets[5] = {0, 0, 0, 1, 2};

template <typename T>
deblock_filter_t<T>::deblock_filter_t(const coding_params_t* params)
    : params_(params), kernels_(params->deblock_kernels) {
    max_tb_ = params->sps.sps_max_luma_transform_size_64_flag ? 64 : 32;
    const uint16_t* row = deblock_beta_table[std::min((params->bit_depth_luma - 8) >> 1, 1)];
    for (int k = 0; k < 5; ++k) {
        int off = params->luma_beta_offset;
        if (params->adaptive_deblocking) off = clampi(deblock_kind_offsets[k] + params->luma_beta_offset, -6, 6);
        luma_beta_offsets_[k] = off;
        for (int q = 0; q < 64; ++q) beta_lookup[k][q] = row[clampi(q + 2 * off, 0, 63)];
    }
}

template <typename T>
void deblock_filter_t<T>::setup_tile(const deblock_picture_t* picture, uint32_t tile_index) {
    picture_ = picture;
    tile_ = filter_area(*params_, tile_index);
    // One map entry per minimum coding block: binary and ternary splits make blocks below the minimum quadtree
    // size, so a coarser unit would merge distinct blocks.
    grid_shift_ = 2 + params_->sps.sps_log2_min_luma_coding_block_size_minus2;
    grid_units_ = uint32_t(params_->ctu_size) >> grid_shift_;
}

template <typename T>
void deblock_filter_t<T>::edge_beta_tc(int comp, int qp, int bs, int32_t* beta, int32_t* tc) const {
    // Each component takes its own signalled offsets, once; luma's beta offset (per kind) lives in the lookup.
    const int bit_depth = comp == 0 ? params_->bit_depth_luma : params_->bit_depth_chroma;
    int b;
    int tc_off;
    if (comp == 0) {
        b = beta_lookup[picture_ ? picture_->kind : 0][clampi(qp, 0, 63)];
        tc_off = params_->luma_tc_offset;
    } else {
        const int beta_off = comp == 1 ? params_->cb_beta_offset : params_->cr_beta_offset;
        tc_off = comp == 1 ? params_->cb_tc_offset : params_->cr_tc_offset;
        b = deblock_beta_table[0][clampi(qp + 2 * beta_off, 0, 63)] << (bit_depth - 8);
    }
    const int t = deblock_tc_table[comp][clampi(qp + 2 * (tc_off - 1 + bs), 0, 65)];
    *beta = int16_t(b);
    *tc = int16_t(bit_depth < 10 ? (t + 2) >> (10 - bit_depth) : t << (bit_depth - 10));
}

template <typename T>
const deblock_motion_t* deblock_filter_t<T>::motion_at(int list, int x, int y) const {
    const deblock_motion_field_t& f = picture_->motion[list];
    if (!f.entries) return nullptr;
    const int sh = f.shift & 31;
    const uint64_t n = uint64_t(uint32_t(y) >> sh) * f.units_per_row + (uint32_t(x) >> sh);
    return n < f.count ? &f.entries[n] : nullptr;
}

template <typename T>
void deblock_filter_t<T>::fetch_edge(int x, int y, bool vertical, int tree) {
    const int log2_ctu = params_->log2_ctu;
    const int ctu_mask = params_->ctu_size - 1;
    // An edge on the tile's left or top is not filtered; its P side stays inside the tile, where other tasks do
    // not write.
    auto fetch = [&](side_t& s, int px, int py) {
        px = std::max(px, int(tile_.x0));
        py = std::max(py, int(tile_.y0));
        const uint32_t ctu = uint32_t(py >> log2_ctu) * params_->width_in_ctus + uint32_t(px >> log2_ctu);
        const deblock_ctu_maps_t& m = picture_->ctus[ctu];
        const uint32_t i = uint32_t((py & ctu_mask) >> grid_shift_) * grid_units_ + uint32_t((px & ctu_mask) >> grid_shift_);
        s.size = tree == 1 ? m.size_chroma[i] : m.size[i];
        s.mode = m.mode[i];
        s.cbf = m.cbf[i];
        s.qp = (params_->aq_mode || picture_->per_block_qp) && m.qp ? m.qp[i] : nullptr;
        s.mv[0] = motion_at(0, px, py);
        s.mv[1] = motion_at(1, px, py);
    };
    fetch(q_, x, y);
    fetch(p_, vertical ? x - 1 : x, vertical ? y : y - 1);
    const bool q_split = picture_->split_above_max_tb || split(q_.size);
    q_width_halved_ = q_split && (1 << log2_w(q_.size)) > max_tb_;
    q_height_halved_ = q_split && (1 << log2_h(q_.size)) > max_tb_;
}

template <typename T>
void deblock_filter_t<T>::edge_qp() {
    const int start = params_->sps.sps_qp_table_start_minus26[0] + 26;
    if (p_.qp && q_.qp) {
        edge_qp_luma = int8_t((p_.qp[1] + q_.qp[1] + 1) >> 1);
        // A chroma edge takes the QPs of the chroma blocks beside it: in a chroma tree, and where small luma blocks
        // share one chroma block, that is the QP of the luma block at the chroma block's centre, not the QP of the
        // luma block beside the edge. Each side is mapped to its chroma QP before the two are averaged.
        const int chroma = (chroma_qp_map(p_.qp[2], start) + chroma_qp_map(q_.qp[2], start) + 1) >> 1;
        edge_qp_chroma = int8_t(std::min(chroma, 51));
    } else {
        const int q = picture_->slice_qp;
        edge_qp_luma = int8_t(q);
        edge_qp_chroma = int8_t(std::min(chroma_qp_map(q, start), 51));
    }
}

template <typename T>
int deblock_filter_t<T>::bs_luma() const {
    const bool bdpcm = bdpcm_possible();
    if (picture_->slice_type == 0 && !bdpcm) return 2;
    const bool p_intra = p_.mode[0] == 1, q_intra = q_.mode[0] == 1;
    if (p_intra || q_intra) return bdpcm && p_intra && q_intra && (p_.mode[1] & 1) && (q_.mode[1] & 1) ? 0 : 2;
    if ((p_.cbf | q_.cbf) & 1) return 1;
    auto far_apart = [](const deblock_motion_t* a, const deblock_motion_t* b) {
        return std::abs(a->mv_x - b->mv_x) >= 8 || std::abs(a->mv_y - b->mv_y) >= 8;
    };
    if (picture_->slice_type == 1) {
        if (!p_.mv[0] || !q_.mv[0]) return 1;
        if (((p_.mv[0]->ref ^ q_.mv[0]->ref) & 31) != 0) return 1;
        return far_apart(p_.mv[0], q_.mv[0]) ? 1 : 0;
    }
    if (!p_.mv[0] || !q_.mv[0] || !p_.mv[1] || !q_.mv[1]) return 1;
    auto ref_id = [&](const deblock_motion_t* m, int list) {
        const int idx = int8_t(uint8_t(m->ref << 3)) >> 3;  // signed 5-bit
        return idx < 0 ? deblock_no_picture : picture_->ref_ids[list][idx & 15];
    };
    const int32_t p0 = ref_id(p_.mv[0], 0), p1 = ref_id(p_.mv[1], 1);
    const int32_t q0 = ref_id(q_.mv[0], 0), q1 = ref_id(q_.mv[1], 1);
    const bool straight = far_apart(q_.mv[0], p_.mv[0]) || far_apart(q_.mv[1], p_.mv[1]);
    const bool crossed = far_apart(q_.mv[0], p_.mv[1]) || far_apart(q_.mv[1], p_.mv[0]);
    if (q0 == p0 && q0 == q1 && q0 == p1) return straight && crossed ? 1 : 0;
    if (q0 == p0 && q1 == p1) return straight ? 1 : 0;
    if (q0 != p1 || q1 != p0) return 1;
    return crossed ? 1 : 0;
}

template <typename T>
int deblock_filter_t<T>::bs_chroma(int comp) const {
    const bool bdpcm = bdpcm_possible();
    if (picture_->slice_type == 0 && !bdpcm) return 2;
    const bool p_intra = p_.mode[0] == 1, q_intra = q_.mode[0] == 1;
    if (p_intra || q_intra) return bdpcm && p_intra && q_intra && (p_.mode[1] & 4) && (q_.mode[1] & 4) ? 0 : 2;
    const int bit = 1 << comp;
    return ((q_.cbf | p_.cbf) & bit) ? 1 : 0;
}

template <typename T>
void deblock_filter_t<T>::filter_luma(T* y_plane, int x, int y, bool vertical, bool ctu_row_edge) {
    edge_qp();
    const int bs = bs_luma();
    if (bs == 0) return;
    const int q = vertical ? 1 << (log2_w(q_.size) - q_width_halved_) : 1 << (log2_h(q_.size) - q_height_halved_);
    const int p = vertical ? 1 << log2_w(p_.size) : 1 << log2_h(p_.size);
    int len_p = filter_len(p), len_q = filter_len(q);
    if (len_p == 1 || len_q == 1) len_p = len_q = 1;
    const uint8_t q_large = len_q > 3;
    // A 4-sample side forces both sides to one sample, so a tall P block takes no long filter then; across a CTU
    // row the P side never does.
    const uint8_t p_large = len_p > 3 && (vertical || !ctu_row_edge);
    int32_t beta, tc;
    edge_beta_tc(0, edge_qp_luma, bs, &beta, &tc);
    const intptr_t stride = params_->luma_stride;
    T* at = y_plane + intptr_t(y) * stride + x;
    (vertical ? kernels_->luma_ver : kernels_->luma_hor)(at, stride, tc, beta, params_->bit_depth_luma, p_large, q_large,
                                                         len_p, len_q);
}

template <typename T>
void deblock_filter_t<T>::filter_chroma(T* const planes[3], int x, int y, bool vertical, bool ctu_row_edge, int tree) {
    const int sx = params_->chroma_format < 3 ? 1 : 0, sy = params_->chroma_format < 2 ? 1 : 0;
    int bs[3];
    if (tree == 1) {
        edge_qp();
        bs[1] = bs[2] = bs_chroma(1);
    } else {
        bs[1] = bs_chroma(1);
        bs[2] = bs[1] == 2 ? 2 : bs_chroma(2);
    }
    if (bs[1] == 0 && bs[2] == 0) return;
    const int sh = vertical ? sx : sy;
    const int q = (vertical ? 1 << (log2_w(q_.size) - q_width_halved_) : 1 << (log2_h(q_.size) - q_height_halved_)) >> sh;
    const int p = (vertical ? 1 << log2_w(p_.size) : 1 << log2_h(p_.size)) >> sh;
    int len_p = filter_len(p), len_q = filter_len(q);
    if (len_p == 1 || len_q == 1) len_p = len_q = 1;
    const uint8_t large = (len_p | len_q) > 1;
    const intptr_t stride = params_->chroma_stride;
    for (int comp = 1; comp <= 2; ++comp) {
        if (!(bs[comp] == 2 || (bs[comp] == 1 && large))) continue;
        int32_t beta, tc;
        edge_beta_tc(comp, edge_qp_chroma, bs[comp], &beta, &tc);
        T* at = planes[comp] + intptr_t(y >> sy) * stride + (x >> sx);
        (vertical ? kernels_->chroma_ver : kernels_->chroma_hor)(at, stride, tc, beta, params_->bit_depth_chroma, large,
                                                                 vertical ? 0 : uint8_t(ctu_row_edge));
    }
}

// tree: 0 joint (luma and chroma from one map), 1 chroma tree, 2 luma tree.
template <typename T>
void deblock_filter_t<T>::pass(T* const planes[3], uint32_t ctu, bool vertical, int tree) {
    const int ctu_size = params_->ctu_size;
    const int x0 = int(ctu % params_->width_in_ctus) * ctu_size, y0 = int(ctu / params_->width_in_ctus) * ctu_size;
    const int left = int(tile_.x0), right = int(tile_.x1), top = int(tile_.y0), bottom = int(tile_.y1);
    const int s = vertical ? 8 : 4;
    const int win_w = std::min(right - x0, ctu_size + s), win_h = std::min(bottom - y0, ctu_size + s);
    if (win_w < 1 || win_h < 1) return;
    const int across_end = vertical ? win_w : win_h, along_end = vertical ? win_h : win_w;
    // The window starts s samples in, except at the tile's own left and top.
    const bool x_from_tile = x0 == left, y_from_tile = y0 == top;
    const bool along_open = vertical ? y_from_tile : x_from_tile, across_open = vertical ? x_from_tile : y_from_tile;
    for (int g = 0; g < along_end; g += 4) {
        if (g < s && !along_open) continue;
        for (int a = 0; a < across_end;) {
            const int x = vertical ? x0 + a : x0 + g, y = vertical ? y0 + g : y0 + a;
            fetch_edge(x, y, vertical, tree == 1 ? 1 : 0);
            const bool halved = vertical ? q_width_halved_ : q_height_halved_;
            const int extent = 1 << (vertical ? log2_w(q_.size) : log2_h(q_.size));
            const int step = std::max(halved ? max_tb_ : extent, 4);
            const bool skip = (a < s && !across_open) || (vertical ? x == left : y == top);
            if (!skip) {
                const bool ctu_row_edge = !vertical && (y % ctu_size) == 0;
                if (tree != 1) filter_luma(planes[0], x, y, vertical, ctu_row_edge);
                if (tree != 2 && (a % 16) == 0) filter_chroma(planes, x, y, vertical, ctu_row_edge, tree);
            }
            a += step;
        }
    }
}

template <typename T>
void deblock_filter_t<T>::filter_ctu_ver_edges(T* const planes[3], uint32_t ctu) {
    if (picture_->slice_type == 0 && params_->sps.sps_qtbtt_dual_tree_intra_flag) {
        pass(planes, ctu, true, 2);
        pass(planes, ctu, true, 1);
    } else {
        pass(planes, ctu, true, 0);
    }
}

template <typename T>
void deblock_filter_t<T>::filter_ctu_hor_edges(T* const planes[3], uint32_t ctu) {
    if (picture_->slice_type == 0 && params_->sps.sps_qtbtt_dual_tree_intra_flag) {
        pass(planes, ctu, false, 2);
        pass(planes, ctu, false, 1);
    } else {
        pass(planes, ctu, false, 0);
    }
}

template class deblock_filter_t<uint8_t>;
template class deblock_filter_t<uint16_t>;

}  // namespace lib_enc_vvc_common
