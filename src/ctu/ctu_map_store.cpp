#include "ctu/ctu_map_store.h"

#include <algorithm>
#include <cstring>

namespace lib_enc_vvc_common {

uint32_t cu_decision_pack_flags(const cu_decision_t& d, int pass) {
    uint32_t b1 = 0;
    if (pass != pass_chroma) {
        if (d.flags & dec_bdpcm_luma) b1 |= mode_bdpcm_luma | (d.bdpcm_dir_luma ? mode_bdpcm_luma_ver : 0);
    }
    if (pass != pass_luma) {
        if (d.flags & dec_bdpcm_chroma) b1 |= mode_bdpcm_chroma | (d.bdpcm_dir_chroma ? mode_bdpcm_chroma_ver : 0);
    }
    if (d.flags & dec_merge) b1 |= mode_merge;
    if (d.flags & dec_skip) b1 |= mode_skip;
    if (d.flags & dec_cclm) b1 |= mode_cclm;
    if (d.flags2 & 1) b1 |= mode_refined;
    return uint32_t((d.flags & dec_intra) ? 1 : 0) | (b1 << 8);
}

namespace {

template <typename T>
void fill_units(T* map, const cu_node_t* n, uint32_t per_row, const T& v) {
    for (int r = 0; r < n->units_h; ++r)
        for (int c = 0; c < n->units_w; ++c) map[n->unit_index + r * per_row + c] = v;
}

template <typename T>
void fill_tu_units(T* map, const tu_node_t* t, uint32_t per_row, const T& v, bool or_in) {
    for (int r = 0; r < t->units_h; ++r)
        for (int c = 0; c < t->units_w; ++c) {
            T& e = map[t->unit_index + r * per_row + c];
            e = or_in ? T(e | v) : v;
        }
}

struct tu_class_view {
    uint32_t cbf;
    uint8_t log2_coef_w, log2_coef_h, log2_coef_w_c, log2_coef_h_c;
};

tu_class_view tu_view(const tu_node_t& t) {
    return {t.coded_flags, t.log2_coded_width[0], t.log2_coded_height[0], t.log2_coded_width[1],
            t.log2_coded_height[1]};
}

}  // namespace

cu_node_t* ctu_map_store_c::store(ctu_record_t& R, cu_node_t* n, int pass) {
    const uint32_t upr = params_.ctu_in_min_cbs;
    const bool luma_pass = pass != pass_chroma;
    if (n->split != split_none) {
        if (luma_pass) stats_.count_split_chosen(*n);
        cu_node_t* last = nullptr;
        for (cu_node_t* c : n->children(n->split)) {
            if (c->outside) continue;
            if (cu_node_t* l = store(R, c, pass)) last = l;
        }
        if (luma_pass && n->w == 8 && n->h == 8 && last && R.qp) {
            for (int r = 0; r < n->units_h; ++r)
                for (int c = 0; c < n->units_w; ++c) R.qp[n->unit_index + r * upr + c][2] = last->qp_chroma;
        }
        return last;
    }
    cu_decision_t* L = n->best;
    if (!L) return n;
    const bool coded = L->tu_root && (L->tu_root->coded_flags & 7);
    const uint16_t shape = shape_entry(n->qt_depth, n->mtt_depth, n->log2_w, n->log2_h, coded);
    fill_units(R.shape[luma_pass ? 0 : 1], n, upr, shape);

    // Depth map for later pictures.
    if (luma_pass && params_.fast_early_split_stop >= 2 && picture_.referenced && picture_.shared &&
        picture_.shared->depth) {
        picture_shared_t& s = *picture_.shared;
        const uint32_t sh = s.depth_shift;
        const uint32_t x0 = (ctu_px + n->x) >> sh, y0 = (ctu_py + n->y) >> sh;
        const uint32_t x1 = (ctu_px + n->x + n->w - 1) >> sh, y1 = (ctu_py + n->y + n->h - 1) >> sh;
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = x0; x <= x1; ++x) {
                const uint64_t i = uint64_t(y) * s.depth_stride + x;
                if (i < s.depth_size) s.depth[i] = uint8_t(n->depth());
            }
    }

    uint16_t path = 0;
    for (const cu_node_t* c = n; c->mtt_depth != 0 && c->parent; c = c->parent)
        path = uint16_t(path | ((c->parent->split - 2) << (2 * c->mtt_depth)));
    R.split_path[luma_pass ? 0 : 1][n->unit_index] = path;

    const uint32_t packed = cu_decision_pack_flags(*L, pass);
    const bool intra = L->flags & dec_intra;
    if (luma_pass) {
        uint8_t e[4] = {uint8_t(packed), uint8_t(packed >> 8), 0, 0};
        for (int r = 0; r < n->units_h; ++r)
            for (int c = 0; c < n->units_w; ++c) std::memcpy(R.mode[n->unit_index + r * upr + c], e, 4);
    } else {
        const uint8_t chroma_bits = uint8_t((packed >> 8) & (mode_bdpcm_chroma | mode_bdpcm_chroma_ver | mode_cclm));
        for (int r = 0; r < n->units_h; ++r)
            for (int c = 0; c < n->units_w; ++c) R.mode[n->unit_index + r * upr + c][1] |= chroma_bits;
    }

    const int lists = picture_.slice_type == 2 ? 2 : picture_.slice_type == 1 ? 1 : 0;
    if (intra) {
        if (luma_pass) {
            fill_units(R.luma_mode, n, upr, L->luma_mode);
            std::memcpy(R.mpm + 5 * n->unit_index, L->mpm, 5);
        }
        if (pass != pass_luma) fill_units(R.chroma_mode, n, upr, L->chroma_mode);
    } else {
        fill_units(R.amvr, n, upr, L->amvr_idx);
        if (L->flags & dec_merge) {
            fill_units(R.merge_idx, n, upr, L->merge_idx);
        } else {
            for (int k = 0; k < lists; ++k) {
                const coded_motion_t m = {L->mvd[k].x, L->mvd[k].y,
                                          uint32_t(L->ref_idx[k] & 31) | (L->mvp_flag[k] ? 32u : 0u)};
                fill_units(R.motion[k], n, upr, m);
            }
        }
    }

    // Picture motion maps.
    if (lists && picture_.shared) {
        for (int k = 0; k < lists; ++k) {
            const motion_entry_t e = intra ? motion_entry_t{{0, 0}, uint32_t(ref_idx_none)}
                                           : motion_entry_t{L->mv[k], uint32_t(L->ref_idx[k])};
            for (int mi = 0; mi < 2; ++mi) {
                const picture_shared_t::motion_map_t& mm = picture_.shared->motion[k][mi];
                if (!mm.base) continue;
                const uint32_t sh = mm.shift;
                const uint32_t x0 = (ctu_px + n->x) >> sh, y0 = (ctu_py + n->y) >> sh;
                const uint32_t x1 = (ctu_px + n->x + n->w - 1) >> sh, y1 = (ctu_py + n->y + n->h - 1) >> sh;
                for (uint32_t y = y0; y <= y1; ++y)
                    for (uint32_t x = x0; x <= x1; ++x) mm.base[uint64_t(y) * mm.stride + x] = e;
            }
            if (picture_.slice_type == 2 && !intra && (L->flags2 & 1)) {
                const picture_shared_t::motion_map_t& mm = picture_.shared->motion[k][1];
                if (!mm.base) continue;
                const int sw = std::min(16, int(n->w)), sh16 = std::min(16, int(n->h));
                const int per_row = n->w / sw;
                for (int sy = 0; sy < n->h / sh16; ++sy)
                    for (int sx = 0; sx < per_row; ++sx) {
                        const motion_entry_t r = {L->refined[k][sy * per_row + sx], uint32_t(L->ref_idx[k])};
                        const uint32_t x0 = (ctu_px + n->x + sx * sw) >> mm.shift;
                        const uint32_t y0 = (ctu_py + n->y + sy * sh16) >> mm.shift;
                        const uint32_t x1 = (ctu_px + n->x + sx * sw + sw - 1) >> mm.shift;
                        const uint32_t y1 = (ctu_py + n->y + sy * sh16 + sh16 - 1) >> mm.shift;
                        for (uint32_t y = y0; y <= y1; ++y)
                            for (uint32_t x = x0; x <= x1; ++x) mm.base[uint64_t(y) * mm.stride + x] = r;
                    }
            }
        }
    }

    if (L->tu_root) store_tu(R, L->tu_root, pass, !intra);

    if (params_.pps.pps_cu_qp_delta_enabled_flag && R.qp) {
        for (int r = 0; r < n->units_h; ++r)
            for (int c = 0; c < n->units_w; ++c) {
                uint8_t* q = R.qp[n->unit_index + r * upr + c];
                if (luma_pass) {
                    q[0] = n->qp_pred;
                    q[1] = uint8_t(n->qp_luma);
                    q[2] = n->qp_chroma;
                    q[3] = n->qp_coded;
                } else {
                    q[2] = n->qp_chroma;
                }
            }
    }

    if (luma_pass) {
        const uint64_t area = uint64_t(n->w) * n->h;
        if (intra)
            picture_.intra_pixels.fetch_add(area, std::memory_order_relaxed);
        else if (L->flags & dec_skip)
            picture_.skip_pixels.fetch_add(area, std::memory_order_relaxed);
        else
            picture_.inter_pixels.fetch_add(area, std::memory_order_relaxed);
        stats_.count_chosen_cu(*n, !intra);
        if (!intra)
            stats_.count_chosen_inter(*n, chosen_inter_kind(L->flags & dec_skip, L->ref_idx[0], L->ref_idx[1]));
    }
    if (L->tu_root && L->tu_root->coeffs[0] && (L->tu_root->coded_flags & 7)) {
        const tu_class_view v = tu_view(*L->tu_root);
        const int first = pass == pass_chroma ? 1 : 0, last = pass == pass_luma ? 0 : 2;
        for (int c = first; c <= last; ++c) stats_.count_chosen_tu(v, c, !intra);
    }
    return n;
}

void ctu_map_store_c::store_tu(ctu_record_t& R, const tu_node_t* t, int pass, bool inter) {
    if (t->has_children && inter && (t->coded_flags & 7)) {
        for (const tu_node_t* k : t->children) store_tu(R, k, pass, inter);
        return;
    }
    const uint32_t upr = params_.ctu_in_min_cbs;
    uint8_t v = uint8_t((t->transform_skip[1] ? 16 : 0) | (t->transform_skip[0] ? 8 : 0) | (t->coded_flags & 7));
    if (pass == pass_luma) v &= 0x09;
    if (pass == pass_chroma) v &= 0x16;
    if (pass != pass_chroma)
        fill_tu_units(R.tu_flags, t, upr, v, false);
    else if (v)
        fill_tu_units(R.tu_flags, t, upr, v, true);
    if (!t->coeffs[0] || !(t->coded_flags & 7)) return;
    const int first = pass == pass_chroma ? 1 : 0, last = pass == pass_luma ? 0 : 2;
    for (int c = first; c <= last; ++c) {
        if (!(t->coded_flags & (1u << c)) || !t->coeffs[c] || !R.coef[c]) continue;
        const int ch = c > 0;
        const int cw = t->coded_width[ch], chh = t->coded_height[ch];
        const int ctu = int(params_.ctu_size);
        const int stride = ch ? ctu >> chroma_shift_x_of(params_.sps.sps_chroma_format_idc) : ctu;
        const int px = ch ? t->x_c : t->x, py = ch ? t->y_c : t->y;
        for (int r = 0; r < chh; ++r)
            std::memcpy(R.coef[c] + (py + r) * stride + px, t->coeffs[c] + r * cw, size_t(cw) * sizeof(int16_t));
    }
}

}  // namespace lib_enc_vvc_common
