#include "search/intra/intra_chroma.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/bits.h"
#include "search/inter/cu_bits.h"
#include "dsp/intra/intra_kernels.h"

namespace lib_enc_vvc_common {

std::array<uint8_t, 7> chroma_mode_list(uint8_t luma_mode) {
    std::array<uint8_t, 7> l = {intra_mode_cclm_lt, intra_mode_cclm_l, intra_mode_cclm_t, 0, 50, 18, 1};
    for (int i = 3; i < 7; ++i)
        if (l[size_t(i)] == luma_mode) l[size_t(i)] = 66;
    return l;
}

uint64_t intra_chroma_mode_bits(cabac_estimator_t& e, uint8_t chroma_mode, uint8_t luma_mode, uint8_t cclm) {
    pricing_sink_t sink{e};
    code_intra_chroma_mode(sink, cclm != 0, chroma_mode, luma_mode);
    const uint64_t b = e.bits;
    e.bits = 0;
    return b;
}

uint8_t cclm_allowed(const cclm_permission_t& c) {
    if (!c.sps_cclm) return 0;
    if (!c.intra_slice || !c.dual_tree || c.log2_ctu < 6 || c.tree_type != 3) return 1;
    const int d = c.log2_ctu - 6;
    if (c.qt_depth < d) return 0;
    const bool chroma_ok = c.split_at_d == 0 || c.split_at_d == 1 ||
                           (c.split_at_d == 2 && (c.split_at_d1 == 0 || c.split_at_d1 == 3)) || c.qt_depth > d ||
                           c.mtt_depth == 0;
    if (!chroma_ok) return 0;
    return c.luma_qt_depth_at_centre > d || (c.luma_w_at_centre >= 64 && c.luma_h_at_centre >= 64) ? 1 : 0;
}

void cclm_pad_neighbourhood(cclm_state_t& s, int w, int h) {
    const int right = w + s.above_right, bottom = h + s.below_left;
    if (!s.above_avail)
        for (int y = -3; y < 0; ++y)
            for (int x = -3; x < right; ++x) s.luma(x, y) = s.luma(x, 0);
    if (!s.left_avail)
        for (int y = -3; y < bottom; ++y)
            for (int x = -3; x < 0; ++x) s.luma(x, y) = s.luma(0, std::min(y < 0 && !s.above_avail ? 0 : y, h - 1));
}

void cclm_downsample(cclm_state_t& s, int w_c, int h_c, bool collocated, bool ctu_top) {
    const cclm_state_t& c = s;
    const auto filt = [&](int x, int y) {
        if (collocated)
            return (4 * c.luma(x, y) + c.luma(x, y - 1) + c.luma(x, y + 1) + c.luma(x - 1, y) + c.luma(x + 1, y) + 4) >> 3;
        return (2 * c.luma(x, y) + 2 * c.luma(x, y + 1) + c.luma(x - 1, y) + c.luma(x + 1, y) + c.luma(x - 1, y + 1) +
                c.luma(x + 1, y + 1) + 4) >> 3;
    };
    for (int y = 0; y < h_c; ++y)
        for (int x = 0; x < w_c; ++x) s.ds(x, y) = uint16_t(filt(2 * x, 2 * y));
    if (s.above_avail) {
        const int n = w_c + s.above_right / 2;
        for (int x = 0; x < n; ++x) {
            if (ctu_top)
                s.ds(x, -1) = uint16_t((c.luma(2 * x - 1, -1) + 2 * c.luma(2 * x, -1) + c.luma(2 * x + 1, -1) + 2) >> 2);
            else if (collocated)
                s.ds(x, -1) = uint16_t(filt(2 * x, -2));
            else
                s.ds(x, -1) = uint16_t((2 * c.luma(2 * x, -2) + 2 * c.luma(2 * x, -1) + c.luma(2 * x - 1, -2) +
                                        c.luma(2 * x + 1, -2) + c.luma(2 * x - 1, -1) + c.luma(2 * x + 1, -1) + 4) >> 3);
        }
    }
    if (s.left_avail) {
        const int n = h_c + s.below_left / 2;
        for (int y = 0; y < n; ++y) s.ds(-1, y) = uint16_t(filt(-2, 2 * y));
    }
}

cclm_model_t cclm_derive_model(const cclm_state_t& s, const uint16_t* top, const uint16_t* left, int mode, int w_c,
                               int h_c, int bit_depth) {
    const bool use_t = s.above_avail && mode != intra_mode_cclm_l;
    const bool use_l = s.left_avail && mode != intra_mode_cclm_t;
    const int n_t = !use_t ? 0 : (mode == intra_mode_cclm_t ? w_c + std::min(s.above_right / 2, h_c) : w_c);
    const int n_l = !use_l ? 0 : (mode == intra_mode_cclm_l ? h_c + std::min(s.below_left / 2, w_c) : h_c);
    if (n_t == 0 && n_l == 0) return {0, 1 << (bit_depth - 1), 0};
    const int is4 = (mode == intra_mode_cclm_lt && use_t && use_l) ? 0 : 1;
    int sel_y[4], sel_c[4], cnt = 0;
    const auto pick = [&](int n, bool top_side) {
        if (!n) return;
        const int start = n >> (2 + is4), step = std::max(1, n >> (1 + is4));
        const int count = std::min(n, (1 + is4) << 1);
        for (int i = 0; i < count; ++i) {
            const int p = start + i * step;
            sel_y[cnt] = top_side ? s.ds(p, -1) : s.ds(-1, p);
            sel_c[cnt] = top_side ? top[p] : left[p];
            ++cnt;
        }
    };
    pick(n_t, true);
    pick(n_l, false);
    if (cnt == 2) {
        sel_y[3] = sel_y[0], sel_y[2] = sel_y[1], sel_y[0] = sel_y[1], sel_y[1] = sel_y[3];
        sel_c[3] = sel_c[0], sel_c[2] = sel_c[1], sel_c[0] = sel_c[1], sel_c[1] = sel_c[3];
    }
    int mn[2] = {0, 2}, mx[2] = {1, 3};
    if (sel_y[mn[0]] > sel_y[mn[1]]) std::swap(mn[0], mn[1]);
    if (sel_y[mx[0]] > sel_y[mx[1]]) std::swap(mx[0], mx[1]);
    if (sel_y[mn[0]] > sel_y[mx[1]]) std::swap(mn, mx);
    if (sel_y[mn[1]] > sel_y[mx[0]]) std::swap(mn[1], mx[0]);
    const int max_y = (sel_y[mx[0]] + sel_y[mx[1]] + 1) >> 1, max_c = (sel_c[mx[0]] + sel_c[mx[1]] + 1) >> 1;
    const int min_y = (sel_y[mn[0]] + sel_y[mn[1]] + 1) >> 1, min_c = (sel_c[mn[0]] + sel_c[mn[1]] + 1) >> 1;
    const int diff = max_y - min_y;
    if (diff <= 0) return {0, min_c, 0};
    const int diff_c = max_c - min_c;
    int x = floor_log2(uint32_t(diff));
    const int norm = ((diff << 4) >> x) & 15;
    x += norm ? 1 : 0;
    const int y = diff_c ? floor_log2(uint32_t(std::abs(diff_c))) + 1 : 0;
    int a = diff_c ? (diff_c * (cclm_div_sig_table[norm] | 8) + (1 << (y - 1))) >> y : 0;
    int k = 3 + x - y;
    if (k < 1) {
        k = 1;
        a = a > 0 ? 15 : (a < 0 ? -15 : 0);
    }
    return {a, min_c - ((a * min_y) >> k), k};
}

void cclm_predict_block(const cclm_state_t& s, const cclm_model_t& m, uint16_t* dst, int w_c, int h_c,
                        int bit_depth) {
    const int maxv = (1 << bit_depth) - 1;
    for (int y = 0; y < h_c; ++y)
        for (int x = 0; x < w_c; ++x)
            dst[y * int(intra_block_stride) + x] = uint16_t(std::clamp(((s.ds(x, y) * m.a) >> m.k) + m.b, 0, maxv));
}

void bdpcm_predict(uint16_t* dst, const uint16_t* left, const uint16_t* top, int w, int h, bool vertical) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[y * int(intra_block_stride) + x] = vertical ? top[x] : left[y];
}

void bdpcm_level_differences(int16_t* l, int w, int h, bool vertical) {
    if (vertical) {
        for (int y = h - 1; y >= 1; --y)
            for (int x = 0; x < w; ++x) l[y * w + x] = int16_t(l[y * w + x] - l[(y - 1) * w + x]);
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = w - 1; x >= 1; --x) l[y * w + x] = int16_t(l[y * w + x] - l[y * w + x - 1]);
    }
}

}  // namespace lib_enc_vvc_common
