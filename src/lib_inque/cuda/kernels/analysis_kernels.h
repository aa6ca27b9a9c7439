// Motion-compensated prediction, Hadamard complexity and intra prediction of the coded-size layer, one warp per
// 16x16 block. For given vectors they compute what the processor-side analysis computes with the input queue's
// reference kernels: the 16x16 SAD and its DC-compensated form, the rounded average of two predictions, the
// Hadamard coefficient counts with shift 4, and the 8x8 intra choice and prediction of intra_kernels.h. Predictions go
// into the scratch image at the block's own position without the margin; pictures are read at margin + position.
#pragma once

#include "lib_inque/cuda/kernels/intra_kernels.h"
#include "lib_inque/cuda/kernels/motion_kernels.h"

namespace inque::gpu_kernels {

constexpr int32_t hadamard_shift = 4;  // the shift the input queue's settings give its counts

// ---- Hadamard counts -------------------------------------------------------------------------------------------

KR_DEV void wht8_local(int32_t* v) {
    for (int h = 1; h < 8; h <<= 1)
        for (int i = 0; i < 8; i += 2 * h)
            for (int j = i; j < i + h; ++j) {
                const int32_t a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}

struct counts_t {
    uint16_t c[8];
};

// Counts of the coefficients of every lane's row whose clamped magnitude, shifted, reaches each power of two.
KR_DEV counts_t sum_counts(const warp_t& w, const lanes_t<row8_t>& coef) {
    counts_t out;
    for (int k = 0; k < 8; ++k)
        out.c[k] = uint16_t(w.sum(w.map([&](int l) {
            int32_t n = 0;
            for (int i = 0; i < 8; ++i) n += (kabs(kclamp(coef[l].s[i], -32768, 32767)) >> hadamard_shift) >= (1 << k);
            return n;
        })));
    return out;
}

// The four 8x8 transforms of a - b: rows in each lane, columns across the eight lanes of a quadrant (rows r and
// r ^ h of a quadrant sit in lanes l and l ^ 2h).
KR_DEV counts_t hadamard_counts(const warp_t& w, const lanes_t<row8_t>& a, const lanes_t<row8_t>& b) {
    lanes_t<row8_t> d = w.map([&](int l) {
        row8_t r;
        for (int i = 0; i < 8; ++i) r.s[i] = a[l].s[i] - b[l].s[i];
        wht8_local(r.s);
        return r;
    });
    for (int h = 1; h < 8; h <<= 1)
        for (int c = 0; c < 8; ++c) {
            const lanes_t<int32_t> own = w.map([&](int l) { return d[l].s[c]; });
            const lanes_t<int32_t> other = w.shfl_xor(own, 2 * h);
            w.each([&](int l) { d[l].s[c] = (lane_row(l) & h) ? other[l] - own[l] : own[l] + other[l]; });
        }
    return sum_counts(w, d);
}

// The same transforms as products with the 8x8 matrix of +-1 at h (half precision, row-major), in float
// arithmetic, which is exact for these integer magnitudes.
KR_DEV counts_t hadamard_counts_matrix(const warp_t& w, const io_t& io, dptr_t h, const lanes_t<row8_t>& a,
                                       const lanes_t<row8_t>& b) {
    const uint16_t* m = io.words(h);
    float hm[64];
    for (int i = 0; i < 64; ++i) hm[i] = half_to_float(m[i]);
    struct rowf_t {
        float s[8];
    };
    const lanes_t<rowf_t> t = w.map([&](int l) {
        rowf_t r;
        for (int j = 0; j < 8; ++j) {
            float acc = 0.0f;
            for (int i = 0; i < 8; ++i) acc += hm[8 * j + i] * float(a[l].s[i] - b[l].s[i]);
            r.s[j] = acc;
        }
        return r;
    });
    lanes_t<rowf_t> acc = w.map([&](int) {
        rowf_t r;
        for (int c = 0; c < 8; ++c) r.s[c] = 0.0f;
        return r;
    });
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const lanes_t<float> col = w.map([&](int l) { return t[l].s[c]; });
            const lanes_t<float> src = w.gather(col, [&](int l) { return (l & 17) | (r << 1); });
            w.each([&](int l) { acc[l].s[c] += hm[8 * (lane_row(l) & 7) + r] * src[l]; });
        }
    const lanes_t<row8_t> coef = w.map([&](int l) {
        row8_t o;
        for (int c = 0; c < 8; ++c) {
            const float f = acc[l].s[c];
            o.s[c] = int32_t(f < 0.0f ? f - 0.5f : f + 0.5f);
        }
        return o;
    });
    return sum_counts(w, coef);
}

KR_DEV void put_counts(record_t& r, int32_t at, const counts_t& c) {
    for (int k = 0; k < 8; ++k) r.put16(at + 2 * k, c.c[k]);
}

// Inter counts are zero when the chosen prediction's cost is below 16, as in the processor-side analysis.
KR_DEV bool inter_cost_small(const io_t& io, surf_t results, int32_t bx, int32_t by) {
    const uint32_t d = load_record32(io, results, bx, by, rec_direction);
    return load_record16(io, results, bx, by, rec_cost + 2 * int32_t(d < 3 ? d : 0)) < 16;
}

// Blocks of the complexity kernels: 16 across per CUDA block, four per warp.
template <typename S>
KR_DEV void complexity_blocks(const warp_t& w, const io_t& io, const warp_at_t& at, const complexity_params_t& p,
                              bool intra_kernel) {
    const int32_t m = int32_t(p.margin);
    for (int32_t j = 0; j < 4; ++j) {
        const int32_t bx = int32_t(at.bx * 16 + at.warp * 4) + j, by = int32_t(at.by);
        if (16 * bx >= int32_t(p.aw) || 16 * by >= int32_t(p.ah)) continue;
        // An inter kernel that meets the intra kernels' mark fills the intra counts.
        const bool intra = intra_kernel || load_record32(io, p.results, bx, by, rec_inter) == rec_intra_marker;
        record_t r{};
        counts_t c{};
        if (intra || !inter_cost_small(io, p.results, bx, by)) {
            const lanes_t<row8_t> cur = read_block<S>(w, io, p.picture, m + 16 * bx, m + 16 * by);
            const lanes_t<row8_t> pred = read_block<S>(w, io, p.scratch, 16 * bx, 16 * by);
            c = hadamard_counts(w, cur, pred);
        }
        const int32_t at_counts = intra ? rec_intra_counts : rec_inter_counts;
        put_counts(r, at_counts, c);
        store_record(w, io, p.results, bx, by, r, at_counts, at_counts + 16);
    }
}

// complexityKernel: float reads of the 16-bit images, the counts at counts_offset of each record_bytes record.
KR_DEV void matrix_complexity(const warp_t& w, const io_t& io, const warp_at_t& at, const matrix_complexity_params_t& p) {
    const int32_t bx = int32_t(at.bx * 4 + at.warp), by = int32_t(at.by), m = int32_t(p.margin);
    if (16 * bx >= int32_t(p.aw) || 16 * by >= int32_t(p.ah)) return;
    const int32_t at_counts = int32_t(p.counts_offset);
    if (p.record_bytes != rec_bytes || (at_counts != rec_intra_counts && at_counts != rec_inter_counts)) return;
    // Four samples an element; a sample's normalised value times 32767 rounds back to the sample exactly.
    auto read = [&](tex_t t, int32_t x, int32_t y) {
        return w.map([&](int l) {
            row8_t r;
            for (int i = 0; i < 8; ++i) {
                const int32_t sx = x + lane_col(l) + i;
                const f4_t f = io.texf(t, sx >> 2, y + lane_row(l));
                const float v[4] = {f.x, f.y, f.z, f.w};
                const float s = v[sx & 3] * 32767.0f;
                r.s[i] = int32_t(s < 0.0f ? s - 0.5f : s + 0.5f);
            }
            return r;
        });
    };
    record_t r{};
    counts_t c{};
    if (at_counts == rec_intra_counts || !inter_cost_small(io, p.results, bx, by))
        c = hadamard_counts_matrix(w, io, p.hadamard, read(p.picture, m + 16 * bx, m + 16 * by),
                                   read(p.scratch, 16 * bx, 16 * by));
    put_counts(r, at_counts, c);
    store_record(w, io, p.results, bx, by, r, at_counts, at_counts + 16);
}

// ---- inter prediction ------------------------------------------------------------------------------------------

template <typename S>
struct pick_t {
    mv_t mv;
    int32_t sad;
    lanes_t<row8_t> pred;
};

// The block's cheapest vector of the field (by the DC-compensated SAD when weighted), with its plain SAD.
template <typename S>
KR_DEV pick_t<S> pick_vector(const warp_t& w, const io_t& io, const block_at_t& b, int32_t m, const lanes_t<row8_t>& cur,
                             tex_t reference, tex_t vectors, int32_t per_block, bool weighted) {
    pick_t<S> best{};
    int32_t best_sel = 0;
    for (int32_t k = 0; k < per_block; ++k) {
        const mv_t v = b.clamp(read_mv(io, vectors, b.bx, b.by, k, per_block));
        if (k > 0 && v == best.mv) continue;
        const lanes_t<row8_t> r = read_block<S>(w, io, reference, m + 16 * b.bx + v.x, m + 16 * b.by + v.y);
        const int32_t sad = block_sad(w, cur, r);
        const int32_t sel = weighted ? block_sad_dc(w, cur, r, samples<S>::maximum) : sad;
        if (k == 0 || sel < best_sel) {
            best.mv = v;
            best.sad = sad;
            best.pred = r;
            best_sel = sel;
        }
    }
    return best;
}

KR_DEV void put_mv(record_t& r, int32_t list, mv_t v) {
    r.put16(rec_mv + 4 * list, uint16_t(int16_t(v.x)));
    r.put16(rec_mv + 4 * list + 2, uint16_t(int16_t(v.y)));
}

// The inter fields of the record; the intra kernels' fields stay as they are.
KR_DEV void store_inter_fields(const warp_t& w, const io_t& io, surf_t s, int32_t bx, int32_t by, const record_t& r) {
    store_record(w, io, s, bx, by, r, rec_inter, rec_modes);
    store_record(w, io, s, bx, by, r, rec_mv, rec_intra_counts);
    store_record(w, io, s, bx, by, r, rec_cost, rec_bytes);
}

// The warp's block of a prediction kernel: where it lies, its vectors' window and the picture's samples.
struct pred_block_t {
    bool inside;
    int32_t bx, by, m, per;
    block_at_t at;
    lanes_t<row8_t> cur;
};

template <typename S, typename P>
KR_DEV pred_block_t pred_block(const warp_t& w, const io_t& io, const warp_at_t& at, const P& p) {
    pred_block_t b{};
    b.bx = int32_t(at.bx);
    b.by = int32_t(at.by * 4 + at.warp);
    b.m = int32_t(p.margin);
    b.inside = 16 * b.bx < int32_t(p.aw) && 16 * b.by < int32_t(p.ah);
    if (!b.inside) return b;
    b.at = block_at(b.bx, b.by, p.aw, p.ah, b.m);
    b.per = p.mvs_per_block ? int32_t(p.mvs_per_block) : 1;
    b.cur = read_block<S>(w, io, p.picture, b.m + 16 * b.bx, b.m + 16 * b.by);
    return b;
}

template <typename S>
KR_DEV void inter_pred(const warp_t& w, const io_t& io, const warp_at_t& at, const pred_params_t& p) {
    const pred_block_t b = pred_block<S>(w, io, at, p);
    if (!b.inside) return;
    const pick_t<S> l0 = pick_vector<S>(w, io, b.at, b.m, b.cur, p.reference, p.vectors, b.per, p.weighted != 0);
    write_block<S>(w, io, p.scratch, 16 * b.bx, 16 * b.by, l0.pred);
    record_t r{};
    put_mv(r, 0, l0.mv);
    r.put16(rec_cost, cost16(l0.sad));
    store_inter_fields(w, io, p.results, b.bx, b.by, r);
}

template <typename S>
KR_DEV void inter_bipred(const warp_t& w, const io_t& io, const warp_at_t& at, const bipred_params_t& p) {
    const pred_block_t b = pred_block<S>(w, io, at, p);
    if (!b.inside) return;
    const int32_t bx = b.bx, by = b.by;
    const lanes_t<row8_t>& cur = b.cur;
    const pick_t<S> l0 = pick_vector<S>(w, io, b.at, b.m, cur, p.reference0, p.vectors0, b.per, p.weighted != 0);
    const pick_t<S> l1 = pick_vector<S>(w, io, b.at, b.m, cur, p.reference1, p.vectors1, b.per, p.weighted != 0);
    const lanes_t<row8_t> avg = w.map([&](int l) {
        row8_t o;
        for (int i = 0; i < 8; ++i) o.s[i] = (l0.pred[l].s[i] + l1.pred[l].s[i] + 1) >> 1;
        return o;
    });
    const uint16_t c[3] = {cost16(l0.sad), cost16(l1.sad), cost16(block_sad(w, cur, avg))};
    uint32_t d = c[1] < c[0] ? 1 : 0;
    if (c[2] < c[d]) d = 2;
    write_block<S>(w, io, p.scratch, 16 * bx, 16 * by, d == 0 ? l0.pred : d == 1 ? l1.pred : avg);
    record_t r{};
    put_mv(r, 0, l0.mv);
    put_mv(r, 1, l1.mv);
    for (int i = 0; i < 3; ++i) r.put16(rec_cost + 2 * i, c[i]);
    r.put32(rec_direction, d);
    store_inter_fields(w, io, p.results, bx, by, r);
}

// ---- intra -----------------------------------------------------------------------------------------------------

// A fresh record with the four quarters' modes and the intra mark; everything else zero.
KR_DEV void store_intra_record(const warp_t& w, const io_t& io, surf_t s, int32_t bx, int32_t by,
                               const uint8_t* modes) {
    record_t r{};
    r.put32(rec_inter, rec_intra_marker);
    for (int q = 0; q < 4; ++q) r.b[rec_modes + q] = modes[q];
    store_record(w, io, s, bx, by, r, 0, rec_bytes);
}

struct intra_block_t {
    int32_t bx, by;
    bool inside;
};
KR_DEV intra_block_t intra_block_at(const warp_at_t& at, uint32_t aw, uint32_t ah) {
    const int32_t bx = int32_t(at.bx * 2 + (at.warp & 1)), by = int32_t(at.by * 2 + (at.warp >> 1));
    return {bx, by, 16 * bx < int32_t(aw) && 16 * by < int32_t(ah)};
}

// intra_pred_kernel_ssd: 8-bit samples, record and prediction.
KR_DEV void intra_pred(const warp_t& w, const io_t& io, const warp_at_t& at, const intra_pred_params_t& p) {
    const intra_block_t b = intra_block_at(at, p.aw, p.ah);
    if (!b.inside) return;
    const int32_t m = int32_t(p.margin), aw = int32_t(p.aw), ah = int32_t(p.ah);
    uint8_t modes[4];
    intra_choose_block<uint8_t>(io, p.picture, m, b.bx, b.by, aw, ah, modes);
    store_intra_record(w, io, p.results, b.bx, b.by, modes);
    intra_predict_block<uint8_t>(w, io, p.picture, p.scratch, m, b.bx, b.by, aw, ah, modes);
}

// intra_kernel_ssd: the 16-bit build's records, the modes chosen on the 8-bit image.
KR_DEV void intra_modes(const warp_t& w, const io_t& io, const warp_at_t& at, const intra_modes_params_t& p) {
    const intra_block_t b = intra_block_at(at, p.aw, p.ah);
    if (!b.inside) return;
    uint8_t modes[4];
    intra_choose_block<uint8_t>(io, p.picture, int32_t(p.margin), b.bx, b.by, int32_t(p.aw), int32_t(p.ah), modes);
    store_intra_record(w, io, p.results, b.bx, b.by, modes);
}

// intra_pred_kernel_wide: the prediction of the modes the records hold, on the 16-bit samples.
KR_DEV void intra_pred_wide(const warp_t& w, const io_t& io, const warp_at_t& at, const intra_wide_params_t& p) {
    const intra_block_t b = intra_block_at(at, p.aw, p.ah);
    if (!b.inside) return;
    uint8_t modes[4];
    for (int q = 0; q < 4; ++q) modes[q] = io.tex<uint8_t>(p.results, rec_bytes * b.bx + rec_modes + q, b.by);
    intra_predict_block<uint16_t>(w, io, p.picture, p.scratch, int32_t(p.margin), b.bx, b.by, int32_t(p.aw),
                                  int32_t(p.ah), modes);
}

}  // namespace inque::gpu_kernels
