// Plain forms of the ALF kernels, written once over the sample type. They define the results every other form
// must reproduce.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstdlib>

#include "filters/alf_kernels.h"

namespace lib_enc_vvc_common::alf_plain {
// Built into the AVX2 files too: the anonymous namespace keeps each file's copies its own, so the linker cannot
// hand the plain path a copy compiled for AVX2.
namespace {

using std::ptrdiff_t;

inline int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

// Class and transpose index of one block from its four gradient sums.
inline alf_class_entry_t alf_class_from_sums(uint32_t sum_v, uint32_t sum_h, uint32_t sum_d0, uint32_t sum_d1,
                                             int32_t ac, int32_t bit_depth) {
    const uint32_t hv1 = std::max(sum_v, sum_h), hv0 = std::min(sum_v, sum_h);
    const uint32_t d1 = std::max(sum_d0, sum_d1), d0 = std::min(sum_d0, sum_d1);
    const int dir_hv = sum_v > sum_h ? 1 : 3;
    const int dir_d = sum_d0 > sum_d1 ? 0 : 2;
    int dir1, dir2;
    uint32_t mx, mn;
    if (d1 * hv0 > hv1 * d0) {
        dir1 = dir_d, dir2 = dir_hv, mx = d1, mn = d0;
    } else {
        dir1 = dir_hv, dir2 = dir_d, mx = hv1, mn = hv0;
    }
    const int dir_s = (2 * mx > 9 * mn) ? 2 : (mx > 2 * mn ? 1 : 0);
    const int64_t var = (int64_t(sum_v) + sum_h) * ac >> (bit_depth + 4);
    int cls = alf_activity_from_var[var > 15 ? 15 : var];
    if (dir_s) cls += 5 * (2 * (dir1 & 1) + dir_s);
    return alf_class_entry_t{uint8_t(cls), alf_transpose_from_dirs[2 * dir1 + (dir2 >> 1)]};
}

// Window rows of a block row and the rows its Laplacians read above and below each window row.
struct alf_block_row_window_t {
    int32_t min_y, max_y, ac;
    int32_t clamp_down_at;  // window row whose lower neighbour is itself (-100 when none)
    int32_t clamp_up_at;    // window row whose upper neighbour is itself
};

inline alf_block_row_window_t alf_window_for(int32_t pos_in_ctb, int32_t ctb_size) {
    const int32_t vb = ctb_size - 4;
    if (pos_in_ctb == vb - 4) return {-2, 3, 96, 3, -100};
    if (pos_in_ctb == vb) return {0, 5, 96, -100, 0};
    return {-2, 5, 64, -100, -100};
}

template <typename T>
void alf_classify(alf_class_entry_t* map, const void* in_v, int32_t in_stride, int32_t width, int32_t rows,
                  int32_t ctb_size, int32_t bit_depth, int32_t map_stride, int32_t pic_row) {
    const T* in = static_cast<const T*>(in_v);
    for (int32_t by = 0; by < rows / 4; ++by) {
        const int32_t r0 = by * 4;
        const alf_block_row_window_t w = alf_window_for((pic_row + r0) & (ctb_size - 1), ctb_size);
        for (int32_t bx = 0; bx < width / 4; ++bx) {
            const int32_t c0 = bx * 4;
            uint32_t sv = 0, sh = 0, sd0 = 0, sd1 = 0;
            for (int32_t j = w.min_y; j <= w.max_y; ++j) {
                const T* row = in + ptrdiff_t(r0 + j) * in_stride;
                const T* up = j == w.clamp_up_at ? row : row - in_stride;
                const T* dn = j == w.clamp_down_at ? row : row + in_stride;
                for (int32_t i = -2; i <= 5; ++i) {
                    if ((i + j) & 1) continue;
                    const int32_t x = c0 + i;
                    const int32_t c2 = 2 * row[x];
                    sv += std::abs(c2 - up[x] - dn[x]);
                    sh += std::abs(c2 - row[x - 1] - row[x + 1]);
                    sd0 += std::abs(c2 - up[x - 1] - dn[x + 1]);
                    sd1 += std::abs(c2 - up[x + 1] - dn[x - 1]);
                }
            }
            map[ptrdiff_t(by) * map_stride + bx] = alf_class_from_sums(sv, sh, sd0, sd1, w.ac, bit_depth);
        }
    }
}

// Vertical reach of the 7x7 diamond (luma) or 5x5 diamond (chroma) on a row at pos inside its CTB.
inline int32_t alf_luma_reach(int32_t pos, int32_t ctb_height) {
    const int32_t vb = ctb_height - 4;
    if (pos == vb - 1 || pos == vb) return 0;
    if (pos == vb - 2 || pos == vb + 1) return 1;
    if (pos == vb - 3 || pos == vb + 2) return 2;
    return 3;
}
inline int32_t alf_chroma_reach(int32_t pos, int32_t ctb_height) {
    const int32_t vb = ctb_height - 2;
    if (pos == vb - 1 || pos == vb) return 0;
    if (pos == vb - 2 || pos == vb + 1) return 1;
    return 2;
}

template <typename T, bool Luma>
void alf_filter_block(const alf_class_entry_t* map, const void* in_v, void* out_v, int32_t out_stride,
                      int32_t in_stride, const int16_t* coeffs, const uint16_t* clips, int32_t width, int32_t rows,
                      int32_t ctb_height, int32_t bit_depth, int32_t map_stride, int32_t pic_row) {
    constexpr int taps = Luma ? alf_luma_taps : alf_chroma_taps;
    const T* in = static_cast<const T*>(in_v);
    T* out = static_cast<T*>(out_v);
    const int32_t max_val = (1 << bit_depth) - 1;
    const int32_t vb = ctb_height - (Luma ? 4 : 2);
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t pos = (pic_row + y) & (ctb_height - 1);
        const int32_t reach = Luma ? alf_luma_reach(pos, ctb_height) : alf_chroma_reach(pos, ctb_height);
        const int32_t shift = (pos == vb - 1 || pos == vb) ? 10 : 7;
        const T* row = in + ptrdiff_t(y) * in_stride;
        for (int32_t x = 0; x < width; ++x) {
            int32_t f[taps], c[taps];
            int32_t dx[taps], dy[taps];
            if constexpr (Luma) {
                const alf_class_entry_t e = map[ptrdiff_t(y >> 2) * map_stride + (x >> 2)];
                const int16_t* fc = coeffs + e.cls * alf_luma_coeffs;
                const uint16_t* cc = clips + e.cls * alf_luma_coeffs;
                for (int m = 0; m < taps; ++m) {
                    const int k = alf_transpose_perm[e.transpose][m];
                    f[m] = fc[k], c[m] = cc[k];
                    dx[m] = alf_luma_tap_offsets[m][0], dy[m] = std::min<int32_t>(alf_luma_tap_offsets[m][1], reach);
                }
            } else {
                for (int m = 0; m < taps; ++m) {
                    f[m] = coeffs[m], c[m] = clips[m];
                    dx[m] = alf_chroma_tap_offsets[m][0];
                    dy[m] = std::min<int32_t>(alf_chroma_tap_offsets[m][1], reach);
                }
            }
            const int32_t cur = row[x];
            int32_t sum = 0;
            for (int m = 0; m < taps; ++m) {
                const int32_t a = row[ptrdiff_t(dy[m]) * in_stride + x + dx[m]];
                const int32_t b = row[-ptrdiff_t(dy[m]) * in_stride + x - dx[m]];
                sum += f[m] * (clip3(-c[m], c[m], a - cur) + clip3(-c[m], c[m], b - cur));
            }
            out[ptrdiff_t(y) * out_stride + x] = T(clip3(0, max_val, cur + ((sum + (1 << (shift - 1))) >> shift)));
        }
    }
}

template <typename T>
void ccalf_filter_block(const void* luma_v, void* chroma_v, int32_t luma_stride, int32_t chroma_stride,
                        const int16_t* f, int32_t width_c, int32_t rows_c, int32_t ctb_size, int32_t bit_depth,
                        int32_t pic_row_c, int32_t sub_x, int32_t sub_y) {
    const T* luma = static_cast<const T*>(luma_v);
    T* chroma = static_cast<T*>(chroma_v);
    const int32_t max_val = (1 << bit_depth) - 1;
    const int32_t lo = -(1 << (bit_depth - 1)), hi = (1 << (bit_depth - 1)) - 1;
    const int32_t vb = ctb_size - 4;
    for (int32_t yc = 0; yc < rows_c; ++yc) {
        const int32_t p = ((pic_row_c + yc) << sub_y) & (ctb_size - 1);
        if (!sub_y && (p == vb || p == vb + 1)) continue;
        int32_t ym1 = -1, yp1 = 1, yp2 = 2;
        if (p == vb - 1 || p == vb) ym1 = yp1 = yp2 = 0;
        else if (p == vb - 2 || p == vb + 1) yp2 = 1;
        const T* l0 = luma + ptrdiff_t(yc << sub_y) * luma_stride;
        T* crow = chroma + ptrdiff_t(yc) * chroma_stride;
        for (int32_t xc = 0; xc < width_c; ++xc) {
            const T* l = l0 + (xc << sub_x);
            const int32_t c0 = l[0];
            const int32_t s = f[0] * (l[ym1 * luma_stride] - c0) + f[1] * (l[-1] - c0) + f[2] * (l[1] - c0) +
                              f[3] * (l[yp1 * luma_stride - 1] - c0) + f[4] * (l[yp1 * luma_stride] - c0) +
                              f[5] * (l[yp1 * luma_stride + 1] - c0) + f[6] * (l[yp2 * luma_stride] - c0);
            const int32_t corr = clip3(lo, hi, (s + 64) >> 7);
            crow[xc] = T(clip3(0, max_val, crow[xc] + corr));
        }
    }
}

// Adds one block's exact integer sums to a class record: E row-major for j >= i, then y, then D0.
inline void alf_stats_add_block(alf_class_stats_t& s, const int64_t (&se)[alf_luma_coeffs][alf_luma_coeffs],
                                const int64_t (&sy)[alf_luma_coeffs], int64_t sd) {
    float* e = s.E[0];
    for (int i = 0; i < alf_luma_coeffs; ++i)
        for (int j = i; j < alf_luma_coeffs; ++j) e[i * alf_luma_coeffs + j] += float(se[i][j]);
    for (int i = 0; i < alf_luma_coeffs; ++i) s.y[i] += float(sy[i]);
    s.D0 += float(sd);
    s.empty = 0;
}

// The 13 filter inputs of one sample: coefficient k gets the pair sum of the tap it multiplies after transposition.
template <typename T>
inline void alf_sample_terms(const T* p, int32_t stride, int32_t transpose, int32_t reach, int32_t (&e)[13]) {
    const int32_t cur = p[0];
    for (int k = 0; k < alf_luma_taps; ++k) {
        const int m = alf_transpose_perm[transpose][k];
        const int32_t dx = alf_luma_tap_offsets[m][0];
        const int32_t dy = std::min<int32_t>(alf_luma_tap_offsets[m][1], reach);
        e[k] = p[ptrdiff_t(dy) * stride + dx] + p[-ptrdiff_t(dy) * stride - dx] - 2 * cur;
    }
    e[12] = cur;
}

template <typename T>
void alf_accumulate_stats(int32_t width, int32_t rows, alf_class_stats_t* stats, const alf_class_entry_t* map,
                          int32_t map_stride, const void* src_v, int32_t src_stride, const void* in_v,
                          int32_t in_stride, int32_t ctb_size, int32_t pic_row) {
    const T* src = static_cast<const T*>(src_v);
    const T* in = static_cast<const T*>(in_v);
    for (int32_t by = 0; by < rows / 4; ++by) {
        for (int32_t bx = 0; bx < width / 4; ++bx) {
            const alf_class_entry_t ce = map[ptrdiff_t(by) * map_stride + bx];
            int64_t se[13][13] = {}, sy[13] = {}, sd = 0;
            for (int32_t r = 0; r < 4; ++r) {
                const int32_t y = by * 4 + r;
                const int32_t reach = alf_luma_reach((pic_row + y) & (ctb_size - 1), ctb_size);
                for (int32_t c = 0; c < 4; ++c) {
                    const int32_t x = bx * 4 + c;
                    int32_t e[13];
                    alf_sample_terms(in + ptrdiff_t(y) * in_stride + x, in_stride, ce.transpose, reach, e);
                    const int32_t d = int32_t(src[ptrdiff_t(y) * src_stride + x]) - e[12];
                    for (int i = 0; i < 13; ++i) {
                        for (int j = i; j < 13; ++j) se[i][j] += int64_t(e[i]) * e[j];
                        sy[i] += int64_t(e[i]) * d;
                    }
                    sd += int64_t(d) * d;
                }
            }
            alf_stats_add_block(stats[ce.cls], se, sy, sd);
        }
    }
}

}  // namespace
}  // namespace lib_enc_vvc_common::alf_plain
