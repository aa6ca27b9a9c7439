// Intra analysis of the coded-size layer, one warp per 16x16 block: for each 8x8 quarter the choice the processor's
// pre-analysis makes with the encoder's 8x8 predictors (DC, or the direction a greedy line search finds when DC
// leaves more than a little), the chosen prediction into the scratch image and the four mode numbers into the
// block's record. Every lane works the whole block out, so no lane waits on another.
#pragma once

#include "lib_inque/cuda/kernels/kernel_base.h"

namespace inque::gpu_kernels {

// ---- the 8x8 predictors -----------------------------------------------------------------------------------------

// Lines of an 8x8 quarter: 16 samples from index 0 on, the corner at index -1.
struct intra_lines_t {
    int32_t above_buf[17], left_buf[17];
    KR_DEV const int32_t* above() const { return above_buf + 1; }
    KR_DEV const int32_t* left() const { return left_buf + 1; }
};

// Angle of modes 2..66 (0 elsewhere) in 1/32 sample per row, and its inverse rounded to the nearest.
KR_DEV int32_t intra8_angle(int32_t mode) {
    const int8_t angles[33] = {32, 29, 26, 23, 20, 18, 16, 14, 12, 10, 8,   6,   4,   3,   2,   1,   0,
                               -1, -2, -3, -4, -6, -8, -10, -12, -14, -16, -18, -20, -23, -26, -29, -32};
    if (mode < 2 || mode > 66) return 0;
    return angles[mode <= 34 ? mode - 2 : 66 - mode];
}
KR_DEV int32_t intra8_inverse_angle(int32_t mode) {
    const int32_t a = kabs(intra8_angle(mode));
    return a ? (512 * 32 + a / 2) / a : 0;
}

// The main reference of an angular mode at m[-8 .. 18]: m[0] the corner, m[1 ..] the main side, the far end
// repeated, the negative side projected from the other line.
KR_DEV void intra8_main_reference(int32_t* m, const intra_lines_t& l, int32_t mode) {
    const bool vertical = mode >= 34;
    const int32_t* main = vertical ? l.above() : l.left();
    const int32_t* side = vertical ? l.left() : l.above();
    m[0] = main[-1];
    for (int i = 0; i < 16; ++i) m[i + 1] = main[i];
    m[17] = m[18] = m[16];
    for (int k = 1; k <= 8; ++k) m[-k] = m[0];
    if (intra8_angle(mode) < 0) {
        const int32_t inv = intra8_inverse_angle(mode);
        for (int k = 1; k <= 8; ++k) m[-k] = side[kmin((k * inv + 256) >> 9, 8)];
    }
}

// The prediction of mode 1 (DC) or 2..66 into pred (pitch 16).
KR_DEV void intra8_predict(const intra_lines_t& l, int32_t mode, int32_t maximum, int32_t* pred) {
    const int32_t* above = l.above();
    const int32_t* left = l.left();
    if (mode == 1) {
        int32_t sum = 8;
        for (int i = 0; i < 8; ++i) sum += above[i] + left[i];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pred[16 * y + x] = sum >> 4;
        return;
    }
    if (mode == 18 || mode == 50) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pred[16 * y + x] = mode == 18 ? left[y] : above[x];
        return;
    }
    if (mode == 2 || mode == 66) {
        const int32_t* ref = mode == 66 ? above : left;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pred[16 * y + x] = ref[x + y + 1];
        return;
    }
    int32_t buf[27];
    int32_t* m = buf + 8;
    intra8_main_reference(m, l, mode);
    if (mode == 34) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pred[16 * y + x] = m[x - y];
        return;
    }
    // Four-tap smoothing interpolation along the direction; columns for the horizontal class, rows for the vertical.
    const int32_t angle = intra8_angle(mode);
    const bool vertical = mode > 34;
    for (int a = 0; a < 8; ++a) {
        const int32_t pos = (a + 1) * angle, i = pos >> 5, p = pos & 31;
        const int32_t f0 = 16 - p / 2, f1 = 32 - p / 2, f2 = 16 + p / 2, f3 = p / 2;
        for (int b = 0; b < 8; ++b) {
            const int32_t at = i + b;
            const int32_t v = (f0 * m[at + 1] + f1 * m[at + 2] + f2 * m[at + 3] + f3 * m[at + 4] + 32) >> 6;
            pred[vertical ? 16 * a + b : 16 * b + a] = kclamp(v, 0, maximum);
        }
    }
}

// ---- the choice ------------------------------------------------------------------------------------------------

// Greedy direction search, row by row (columns for the second line): the reference line shifts by at most one
// sample a row towards the cheapest continuation; positions before the line's start take the other line's samples.
KR_DEV void intra8_line_pass(const int32_t* block, const int32_t* main, const int32_t* side, bool columns,
                             int32_t first, int32_t second, int32_t& offset, uint16_t& cost) {
    int32_t line[25] = {};
    int32_t* r = line + 8;
    r[0] = main[0];
    for (int i = 0; i < 16; ++i) r[i + 1] = main[i];
    const int32_t order[3] = {0, first, second};
    int32_t a = 0, total = 0;
    for (int y = 0; y < 8; ++y) {
        int32_t best_d = 0, best = 0;
        for (int c = 0; c < 3; ++c) {
            const int32_t d = order[c];
            int32_t s = 0;
            for (int x = 0; x < 8; ++x)
                s += kmin(255, kabs((columns ? block[16 * x + y] : block[16 * y + x]) - r[a + d + 1 + x]));
            if (c == 0 || s < best) {
                best = s;
                best_d = d;
            }
        }
        a += best_d;
        total += best;
        if (a < 0) r[a] = side[y];
    }
    offset = a;
    cost = uint16_t(total);
}

// Mode of one quarter (pitch-16 samples at block): DC, unless DC leaves a SAD above 64 and a line direction is
// cheaper by more than the 64 that stands for its side information.
KR_DEV int32_t intra8_choose(const int32_t* block, const intra_lines_t& l, int32_t maximum) {
    int32_t dc[256];
    intra8_predict(l, 1, maximum, dc);
    int32_t sad = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sad += kabs(block[16 * y + x] - dc[16 * y + x]);
    const uint16_t cost_dc = uint16_t(sad);
    if (cost_dc <= 64) return 1;
    int32_t off_above = 0, off_left = 0;
    uint16_t cost_above = 0, cost_left = 32767;
    intra8_line_pass(block, l.above(), l.left(), false, 1, -1, off_above, cost_above);
    if (cost_above > 64) intra8_line_pass(block, l.left(), l.above(), true, -1, 1, off_left, cost_left);
    const uint16_t ca = uint16_t(cost_above + 64), cl = uint16_t(cost_left + 64);
    // Candidate 24 + offset of the row search and 8 - offset of the column search, candidate i being mode 2 + 2i.
    if ((cost_dc < ca ? cost_dc : ca) <= cl) return cost_dc > ca ? 2 + 2 * (24 + off_above) : 1;
    return 2 + 2 * (8 - off_left);
}

// The lines of quarter q of block (bx, by) from the source plane (read at margin + position), every sample
// clamped to the build's maximum: the row above (on the top row the sample to the left, or the mid value) and the
// column to the left (on the left edge the sample above, or the mid value); past the layer's aligned size the
// last sample repeats.
template <typename S>
KR_DEV intra_lines_t intra8_lines(const io_t& io, tex_t picture, int32_t m, int32_t bx, int32_t by, int32_t q,
                                  int32_t aw, int32_t ah) {
    constexpr int32_t maximum = samples<S>::maximum, mid = (maximum + 1) / 2;
    auto px = [&](int32_t x, int32_t y) { return kmin(sample_at<S>(io, picture, m + x, m + y), maximum); };
    const int32_t x = 16 * bx + 8 * (q & 1), y = 16 * by + 8 * (q >> 1);
    intra_lines_t l;
    int32_t* above = l.above_buf + 1;
    int32_t* left = l.left_buf + 1;
    if (y > 0) {
        above[-1] = x > 0 ? px(x - 1, y - 1) : px(x, y - 1);
        const int32_t n = kmin(16, aw - x);
        for (int i = 0; i < 16; ++i) above[i] = i < n ? px(x + i, y - 1) : above[n - 1];
    } else {
        for (int i = -1; i < 16; ++i) above[i] = x > 0 ? px(x - 1, y) : mid;
    }
    if (x > 0) {
        left[-1] = y > 0 ? px(x - 1, y - 1) : px(x - 1, y);
        const int32_t n = kmin(16, ah - y);
        for (int i = 0; i < 16; ++i) left[i] = i < n ? px(x - 1, y + i) : left[n - 1];
    } else {
        for (int i = -1; i < 16; ++i) left[i] = y > 0 ? px(x, y - 1) : mid;
    }
    return l;
}

// The block's four modes, chosen on its own samples.
template <typename S>
KR_DEV void intra_choose_block(const io_t& io, tex_t picture, int32_t m, int32_t bx, int32_t by, int32_t aw,
                               int32_t ah, uint8_t* modes) {
    for (int q = 0; q < 4; ++q) {
        int32_t block[256];
        const int32_t x0 = 16 * bx + 8 * (q & 1), y0 = 16 * by + 8 * (q >> 1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) block[16 * y + x] = sample_at<S>(io, picture, m + x0 + x, m + y0 + y);
        modes[q] = uint8_t(intra8_choose(block, intra8_lines<S>(io, picture, m, bx, by, q, aw, ah),
                                         samples<S>::maximum));
    }
}

// The prediction of the block's four modes into the scratch image at the block's position.
template <typename S>
KR_DEV void intra_predict_block(const warp_t& w, const io_t& io, tex_t picture, surf_t scratch, int32_t m,
                                int32_t bx, int32_t by, int32_t aw, int32_t ah, const uint8_t* modes) {
    constexpr int32_t clip = sizeof(S) == 1 ? 255 : 65535;
    int32_t pred[256];
    for (int q = 0; q < 4; ++q)
        intra8_predict(intra8_lines<S>(io, picture, m, bx, by, q, aw, ah), modes[q], clip,
                       pred + 16 * 8 * (q >> 1) + 8 * (q & 1));
    const lanes_t<row8_t> rows = w.map([&](int l) {
        row8_t r;
        for (int i = 0; i < 8; ++i) r.s[i] = pred[16 * lane_row(l) + lane_col(l) + i];
        return r;
    });
    write_block<S>(w, io, scratch, 16 * bx, 16 * by, rows);
}

}  // namespace inque::gpu_kernels
