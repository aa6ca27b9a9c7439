#include "filters/sao_enc.h"

#include <cstring>

#include "ctu/cabac_contexts.h"

namespace lib_enc_vvc_common {

namespace {

inline uint64_t bits_cost(uint64_t lambda, uint64_t bins) { return (lambda * bins + 16384) >> 15; }

template <typename T>
constexpr int64_t cost_sentinel = sizeof(T) == 1 ? (int64_t(1) << 29) - 1 : (int64_t(1) << 41) - 1;

inline int64_t entry_distortion(const sao_stat_t& st, int o) {
    return (int64_t(st.count) * o - 2 * int64_t(st.sum)) * o;
}

}  // namespace

sao_offset_choice_t sao_search_offset(int32_t n, int32_t s, int category, int max_offset, uint64_t lambda) {
    sao_offset_choice_t best_choice{0, 1, 0};
    if (n == 0) return best_choice;
    // s / n rounded half away from zero.
    const int64_t mag = (2 * std::abs(int64_t(s)) + n) / (2 * int64_t(n));
    const int sign = s < 0 ? -1 : 1;
    const int o = sign * int(std::min<int64_t>(mag, max_offset));
    if (category >= 0 && ((category < 2 && o <= 0) || (category >= 2 && o >= 0))) return best_choice;
    int64_t best = int64_t(bits_cost(lambda, 1));
    for (int m = std::abs(o); m >= 1; --m) {
        const int oo = sign * m;
        const int bins = sao_offset_bins(m, max_offset) + (category < 0 ? 1 : 0);
        const int64_t d = (int64_t(n) * oo - 2 * int64_t(s)) * oo;
        const int64_t j = int64_t(bits_cost(lambda, uint64_t(bins))) + d;
        if (j < best) {
            best = j;
            best_choice = {d, bins, oo};
        }
    }
    return best_choice;
}

template <typename T>
sao_enc_c<T>::sao_enc_c(const coding_params_t* params) : params_(params), kernels_(params->sao_kernels) {
    std::memset(edge_stats, 0, sizeof(edge_stats));
    std::memset(band_stats, 0, sizeof(band_stats));
    max_offset_ = (1 << (std::min<int>(params->bit_depth_luma, 10) - 5)) - 1;
    bit_depth_[0] = params->bit_depth_luma;
    bit_depth_[1] = params->bit_depth_chroma;
}

template <typename T>
void sao_enc_c<T>::setup_tile(const sao_picture_t<T>* picture, uint32_t tile_index) {
    picture_ = picture;
    tile_ = filter_area(*params_, tile_index);
    ctu_w_[0] = ctu_h_[0] = params_->ctu_size;
    ctu_w_[1] = params_->ctu_size >> params_->chroma_shift_x;
    ctu_h_[1] = params_->ctu_size >> params_->chroma_shift_y;
}

template <typename T>
void sao_enc_c<T>::begin_ctus() {
    cabac_init_slice_contexts<T>(est_.ctx_set, sh_slice_type_of(picture_->slice_type), picture_->slice_qp,
                                 picture_->cabac_init_flag != 0);
    est_.bits = 0;
}

template <typename T>
typename sao_enc_c<T>::block_t sao_enc_c<T>::block(int c, uint32_t ctu) const {
    const int ch = c ? 1 : 0;
    const int col = int(ctu % params_->width_in_ctus), row = int(ctu / params_->width_in_ctus);
    const int x0 = ctu_w_[ch] * col, y0 = ctu_h_[ch] * row;
    const int right = int(c ? tile_.x1_chroma : tile_.x1), bottom = int(c ? tile_.y1_chroma : tile_.y1);
    return {x0, y0, std::min(ctu_w_[ch], right - x0), std::min(ctu_h_[ch], bottom - y0)};
}

template <typename T>
typename sao_enc_c<T>::extent_t sao_enc_c<T>::edge_class_map(int c, int k, int x0, int y0, int w, int h) {
    const int left = int(c ? tile_.x0_chroma : tile_.x0), right = int(c ? tile_.x1_chroma : tile_.x1);
    const int top = int(c ? tile_.y0_chroma : tile_.y0), bottom = int(c ? tile_.y1_chroma : tile_.y1);
    extent_t e{0, w, 0, h};
    if (k != 1) {
        if (x0 == left) e.x_begin = 1;
        if (x0 + w == right) e.x_end = w - 1;
    }
    if (k != 0) {
        if (y0 == top) e.y_begin = 1;
        if (y0 + h == bottom) e.y_end = h - 1;
    }
    if (e.x_end <= e.x_begin || e.y_end <= e.y_begin) return {0, 0, 0, 0};
    const intptr_t stride = picture_->rec_stride[c];
    static constexpr int dx[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
    static constexpr int dy[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
    const T* at = picture_->input[c] + intptr_t(y0 + e.y_begin) * stride + x0 + e.x_begin;
    // Only the columns inside the block are classified, so no read passes its right neighbour column.
    kernels_->edge_class(class_map + e.y_begin * sao_block_pitch + e.x_begin, at, dy[k][0] * stride + dx[k][0],
                         dy[k][1] * stride + dx[k][1], int32_t(stride), e.x_end - e.x_begin, e.y_end - e.y_begin);
    return e;
}

template <typename T>
void sao_enc_c<T>::collect_stats(int c, int x0, int y0) {
    const int ch = c ? 1 : 0;
    const int right = int(c ? tile_.x1_chroma : tile_.x1), bottom = int(c ? tile_.y1_chroma : tile_.y1);
    const int w = std::min(ctu_w_[ch], right - x0), h = std::min(ctu_h_[ch], bottom - y0);
    const intptr_t rs = picture_->rec_stride[c], ss = picture_->src_stride[c];
    const T* in = picture_->input[c] + intptr_t(y0) * rs + x0;
    kernels_->diff_block(diff, in, picture_->src[c] + intptr_t(y0) * ss + x0, int32_t(rs), int32_t(ss), w, h);
    for (int k = 0; k < 4; ++k) {
        const extent_t e = edge_class_map(c, k, x0, y0, w, h);
        uint16_t n[4] = {};
        int32_t s[4] = {};
        if (e.x_end > e.x_begin)
            kernels_->class_stats(class_map + e.y_begin * sao_block_pitch + e.x_begin,
                                  diff + e.y_begin * sao_block_pitch + e.x_begin, e.x_end - e.x_begin,
                                  e.y_end - e.y_begin, n, s);
        for (int i = 0; i < 4; ++i) edge_stats[c][k][i] = {n[i], s[i]};
    }
    std::memset(band_stats[c], 0, sizeof(band_stats[c]));
    const int shift = bit_depth_[ch] - 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            sao_stat_t& b = band_stats[c][in[intptr_t(y) * rs + x] >> shift];
            ++b.count;
            b.sum += diff[y * sao_block_pitch + x];
        }
}

template <typename T>
int64_t sao_enc_c<T>::decide_luma(sao_params_t& cand) {
    sao_offset_choice_t band[32];
    for (int b = 0; b < 32; ++b)
        band[b] = sao_search_offset(band_stats[0][b].count, band_stats[0][b].sum, -1, max_offset_, lambda_);
    int64_t best = cost_sentinel<T>, best_d = 0;
    for (int p = 0; p < 32; ++p) {
        int64_t d = 0;
        uint64_t bins = 0;
        for (int k = 0; k < 4; ++k) {
            d += band[(p + k) & 31].distortion;
            bins += uint64_t(band[(p + k) & 31].bins);
        }
        const int64_t j = int64_t(bit_cost(bins + 5)) + d;
        if (j < best) {
            best = j;
            best_d = d;
            cand.type[0] = 1;
            cand.position[0] = uint8_t(p);
            for (int k = 0; k < 4; ++k) cand.offset[0][k] = int8_t(band[(p + k) & 31].offset);
        }
    }
    for (int cls = 0; cls < 4; ++cls) {
        sao_offset_choice_t e[4];
        int64_t d = 0;
        uint64_t bins = 0;
        for (int i = 0; i < 4; ++i) {
            e[i] = sao_search_offset(edge_stats[0][cls][i].count, edge_stats[0][cls][i].sum, i, max_offset_, lambda_);
            d += e[i].distortion;
            bins += uint64_t(e[i].bins);
        }
        const int64_t j = int64_t(bit_cost(bins + 2)) + d;
        if (j < best) {
            best = j;
            best_d = d;
            cand.type[0] = 2;
            cand.position[0] = uint8_t(cls);
            for (int i = 0; i < 4; ++i) cand.offset[0][i] = int8_t(e[i].offset);
        }
    }
    return best_d;
}

template <typename T>
int64_t sao_enc_c<T>::decide_chroma(sao_params_t& cand) {
    sao_offset_choice_t band[2][32];
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 32; ++b)
            band[c][b] = sao_search_offset(band_stats[c + 1][b].count, band_stats[c + 1][b].sum, -1, max_offset_, lambda_);
    int64_t best = cost_sentinel<T>, best_d = 0;
    for (int p = 0; p < 32; ++p) {
        int64_t d = 0;
        uint64_t bins = 0;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k) {
                d += band[c][(p + k) & 31].distortion;
                bins += uint64_t(band[c][(p + k) & 31].bins);
            }
        const int64_t j = int64_t(bit_cost(bins + 10)) + d;
        if (j < best) {
            best = j;
            best_d = d;
            for (int c = 1; c <= 2; ++c) {
                cand.type[c] = 1;
                cand.position[c] = uint8_t(p);
                for (int k = 0; k < 4; ++k) cand.offset[c][k] = int8_t(band[c - 1][(p + k) & 31].offset);
            }
        }
    }
    for (int cls = 0; cls < 4; ++cls) {
        sao_offset_choice_t e[2][4];
        int64_t d = 0;
        uint64_t bins = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4; ++i) {
                const sao_stat_t& st = edge_stats[c + 1][cls][i];
                e[c][i] = sao_search_offset(st.count, st.sum, i, max_offset_, lambda_);
                d += e[c][i].distortion;
                bins += uint64_t(e[c][i].bins);
            }
        const int64_t j = int64_t(bit_cost(bins + 2)) + d;
        if (j < best) {
            best = j;
            best_d = d;
            for (int c = 1; c <= 2; ++c) {
                cand.type[c] = 2;
                cand.position[c] = uint8_t(cls);
                for (int i = 0; i < 4; ++i) cand.offset[c][i] = int8_t(e[c - 1][i].offset);
            }
        }
    }
    return best_d;
}

template <typename T>
void sao_enc_c<T>::set_lambda_for(uint32_t ctu) {
    const int qp = std::clamp<int>(picture_->ctu_qp ? picture_->ctu_qp[ctu] : picture_->slice_qp, 0, 63);
    lambda_ = (params_->lambda[std::min<int>(picture_->kind, 4)][qp] * 29491 + 16384) >> 15;
}

template <typename T>
void sao_enc_c<T>::merge_candidate(bool is_left, uint32_t ctu, sao_params_t* params, int64_t& best) {
    const sao_params_t& nb = picture_->params[is_left ? ctu - 1 : ctu - params_->width_in_ctus];
    int64_t d = 0;
    for (int c = 0; c < 3; ++c) {
        if (!(c == 0 ? picture_->sao_luma : picture_->sao_chroma)) continue;
        for (int k = 0; k < 4; ++k) {
            if (nb.type[c] == 1) d += entry_distortion(band_stats[c][(nb.position[c] + k) & 31], nb.offset[c][k]);
            if (nb.type[c] == 2) d += entry_distortion(edge_stats[c][nb.position[c] & 3][k], nb.offset[c][k]);
        }
    }
    if (d >= best) return;
    sao_params_t cand = nb;
    cand.merge_left = is_left;
    cand.merge_up = !is_left;
    est_.ctx_set = ctx_start_;
    const uint64_t r =
        sao_params_rate(est_, cand, left_avail_, up_avail_, picture_->sao_luma, picture_->sao_chroma, max_offset_);
    const int64_t j = int64_t(rate_cost(r)) + d;
    if (j < best) {
        *params = cand;
        best = j;
        ctx_best_ = est_.ctx_set;
    }
}

template <typename T>
void sao_enc_c<T>::decide_ctu(sao_params_t* params, uint32_t ctu) {
    const uint32_t w_ctus = params_->width_in_ctus;
    const uint32_t col = ctu % w_ctus, row = ctu / w_ctus;
    const uint32_t s = uint32_t(params_->ctu_size);
    set_lambda_for(ctu);
    up_avail_ = tile_.y0 / s < row;
    left_avail_ = tile_.x0 / s < col;
    const bool luma = picture_->sao_luma, chroma = picture_->sao_chroma;
    if (luma) collect_stats(0, ctu_w_[0] * int(col), ctu_h_[0] * int(row));
    if (chroma)
        for (int c = 1; c <= 2; ++c) collect_stats(c, ctu_w_[1] * int(col), ctu_h_[1] * int(row));

    ctx_start_ = est_.ctx_set;
    *params = {};
    int64_t best = int64_t(rate_cost(sao_params_rate(est_, *params, left_avail_, up_avail_, luma, chroma, max_offset_)));
    ctx_best_ = est_.ctx_set;
    if (left_avail_) merge_candidate(true, ctu, params, best);
    if (up_avail_) merge_candidate(false, ctu, params, best);

    sao_params_t cand{};
    int64_t jy = cost_sentinel<T>, jc = cost_sentinel<T>, dy = 0, dc = 0;
    if (luma) {
        dy = decide_luma(cand);
        jy = dy + int64_t(bit_cost(cand.type[0] == 1 ? 12 : 8));
    }
    if (chroma) {
        dc = decide_chroma(cand);
        jc = dc + int64_t(bit_cost(cand.type[1] == 1 ? 21 : 12));
    }
    const uint32_t lt = cand.type[0], ct = cand.type[1];
    const struct {
        uint32_t luma, chroma;
        int64_t estimate;
    } combos[3] = {{lt, ct, jy + jc}, {0, ct, jc}, {lt, 0, jy}};
    for (const auto& combo : combos) {
        if (combo.estimate >= best) continue;
        est_.ctx_set = ctx_start_;
        sao_params_t p = cand;
        p.merge_left = p.merge_up = 0;
        p.type[0] = combo.luma;
        p.type[1] = p.type[2] = combo.chroma;
        const int64_t d = (combo.luma ? dy : 0) + (combo.chroma ? dc : 0);
        const uint64_t r = sao_params_rate(est_, p, left_avail_, up_avail_, luma, chroma, max_offset_);
        const int64_t j = int64_t(rate_cost(r)) + d;
        if (j < best) {
            best = j;
            ctx_best_ = est_.ctx_set;
            *params = p;
        }
    }
    est_.ctx_set = ctx_best_;
}

template <typename T>
void sao_enc_c<T>::apply_component(int c, uint32_t ctu, const sao_params_t& params) {
    const uint32_t type = params.type[c];
    if (type == 0) return;
    const block_t b = block(c, ctu);
    const intptr_t stride = picture_->rec_stride[c];
    T* rec = picture_->rec[c] + intptr_t(b.y0) * stride + b.x0;
    const int maxv = (1 << bit_depth_[c ? 1 : 0]) - 1;
    if (type == 1) {
        int table[32] = {};
        for (int k = 0; k < 4; ++k) table[(params.position[c] + k) & 31] = params.offset[c][k];
        const int shift = bit_depth_[c ? 1 : 0] - 5;
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x) {
                T& s = rec[intptr_t(y) * stride + x];
                s = T(std::clamp(int(s) + table[s >> shift], 0, maxv));
            }
        return;
    }
    const extent_t e = edge_class_map(c, params.position[c] & 3, b.x0, b.y0, b.w, b.h);
    const int lut[5] = {params.offset[c][0], params.offset[c][1], 0, params.offset[c][2], params.offset[c][3]};
    for (int y = e.y_begin; y < e.y_end; ++y)
        for (int x = e.x_begin; x < e.x_end; ++x) {
            T& s = rec[intptr_t(y) * stride + x];
            s = T(std::clamp(int(s) + lut[class_map[y * sao_block_pitch + x] + 2], 0, maxv));
        }
}

template <typename T>
void sao_copy_input(const coding_params_t& params, const tile_rect_t& tile, T* const input[3], const T* const rec[3],
                    uint32_t ctu) {
    const int col = int(ctu % params.width_in_ctus), row = int(ctu / params.width_in_ctus);
    for (int c = 0; c < 3; ++c) {
        const int cw = c ? params.ctu_size >> params.chroma_shift_x : params.ctu_size;
        const int chh = c ? params.ctu_size >> params.chroma_shift_y : params.ctu_size;
        const int x0 = cw * col, y0 = chh * row;
        const int right = int(c ? tile.x1_chroma : tile.x1), bottom = int(c ? tile.y1_chroma : tile.y1);
        const int w = std::min(cw + 8, right - x0), h = std::min(chh + 1, bottom - y0);
        const intptr_t stride = c ? params.chroma_stride : params.luma_stride;
        for (int y = 0; y < h; ++y)
            std::memcpy(input[c] + (y0 + y) * stride + x0, rec[c] + (y0 + y) * stride + x0, size_t(w) * sizeof(T));
    }
}

template class sao_enc_c<uint8_t>;
template class sao_enc_c<uint16_t>;
template void sao_copy_input<uint8_t>(const coding_params_t&, const tile_rect_t&, uint8_t* const[3],
                                      const uint8_t* const[3], uint32_t);
template void sao_copy_input<uint16_t>(const coding_params_t&, const tile_rect_t&, uint16_t* const[3],
                                       const uint16_t* const[3], uint32_t);

}  // namespace lib_enc_vvc_common
