// Chroma resampling stages: one plane, one direction, by a factor of 1, 2 or 4 (8 when a field split doubles 4),
// with the window, the phases and the row pattern that walk the vertical kernels down the plane, and the whole-row
// horizontal kernels' blocks.
#include <cstring>

#include "pxm/chroma_taps.h"
#include "pxm/host_callbacks.h"
#include "pxm/kernels/stage/chroma_resample.h"
#include "pxm/pipeline.h"

namespace {

// What the vertical run functions read besides the records: the phase of each pattern entry, and whether odd
// phases read the other field.
struct chroma_v_walk_t {
    uint8_t phase[32];
    uint8_t fields;
};

template <class T>
T* alloc_zeroed(kr_malloc_fn allocate, void* context, uint64_t size) {
    if (size == 0 || size > UINT32_MAX / 2) return nullptr;
    void* p = pxm_aligned_alloc(allocate, context, uint32_t(size), 32);
    if (p) std::memset(p, 0, size_t(size));
    return static_cast<T*>(p);
}

int32_t ratio_class(int32_t n) { return n >= 8 ? 3 : n >= 4 ? 2 : n >= 2 ? 1 : 0; }

// The rows of the other field: one row further down, wrapping in a ring; a frame plane's last row stands in
// for a row past its bottom.
void other_field(const pxm_stage_t* st, const pxm_call_t* c, uint8_t* const* rows, uint8_t** out) {
    const bool ring = st->input_count && st->input[0]->buffer->owned;
    const int32_t count = int32_t(st->in_ring_rows[0]);
    const uint32_t w = st->window_rows < 8 ? st->window_rows : 8;
    for (uint32_t j = 0; j < 8; j++) out[j] = rows[j];
    for (uint32_t j = 0; j < w; j++) {
        if (c->in_row[j] + 1 < count)
            out[j] = rows[j] + st->in_stride[0];
        else if (ring)
            out[j] = c->in_first[j];
    }
}

bool misaligned(const pxm_call_t& c) {
    for (uint8_t* p : c.dst)
        if (reinterpret_cast<uintptr_t>(p) & 31) return true;
    return false;
}

// One output row: the vector call with its phase's block, the scalar tail with its record; then the window moves
// by the rows the pattern entry consumes.
template <class Rec, class Vec>
void window_run(pxm_stage_t* st, uint32_t set, bool shifted) {
    const auto* rec = static_cast<const Rec*>(st->record);
    const auto* vec = static_cast<const Vec*>(st->block);
    const int32_t step = st->rows_per_step ? int32_t(st->rows_per_step) : 1;
    const int32_t advance = st->pattern[st->pattern_pos].consumed / step;
    for (pxm_call_t* c : {&st->main, &st->tail}) {
        if (!c->width) continue;
        const bool main = c == &st->main;
        const pxm_kernel_ptr k = !main ? st->tail_kernel : misaligned(*c) ? st->main_plain : st->main_kernel;
        const void* params = c->params == st->block && vec ? static_cast<const void*>(&vec[set]) : &rec[set];
        uint8_t* rows[8];
        if (shifted)
            other_field(st, c, c->src, rows);
        else
            std::memcpy(rows, c->src, sizeof rows);
        pxm_unerase<pxm_k_bank_fn>(k)(c->dst, const_cast<const uint8_t* const*>(rows), int32_t(c->width), params);
        st->advance_out(st, c);
        if (advance > 0) {
            c->advance_count = uint32_t(advance);
            pxm_advance_in_window(st, c);
        }
    }
}

void chroma_v_run(pxm_stage_t* st) {
    const auto* walk = static_cast<const chroma_v_walk_t*>(st->extra);
    window_run<pxm_chroma_v_params_t, pxm_chroma_v_vec_params_t>(st, walk->phase[st->pattern_pos], false);
}

// Phases 2j and 2j+1 share set j; the odd one reads the second field.
void chroma_v_run_fields(pxm_stage_t* st) {
    const auto* walk = static_cast<const chroma_v_walk_t*>(st->extra);
    const uint32_t phase = walk->phase[st->pattern_pos];
    window_run<pxm_chroma_v_params_t, pxm_chroma_v_vec_params_t>(st, phase / 2, (phase & 1) != 0);
}

// Factor, direction and siting of a stage, shared by both directions.
struct chroma_geometry {
    bool up;
    int32_t N;
    int32_t T;
    float src_phase, dst_phase;
};

chroma_geometry geometry(const pxm_chroma_desc_t& d, float ratio, bool up, int32_t T) {
    chroma_geometry g{};
    g.up = up;
    const float n = ratio > 1 ? ratio : 1 / ratio;
    g.N = int32_t(n);
    if (g.N < 1) g.N = 1;
    g.T = T;
    g.src_phase = d.src_phase;
    g.dst_phase = d.dst_phase;
    if (!d.user_phases) pxm_default_phases(&g.src_phase, &g.dst_phase, g.up, g.N, g.T);
    return g;
}

}  // namespace

void pxm_tap_offsets(int32_t* offsets, int32_t T, bool up, int32_t N, bool interlace) {
    // Three taps and deinterlacing centre on the current row; up, the window leans back; down by 4 it starts there.
    const int32_t first = T == 3 || interlace ? -1 : up ? -2 : N == 4 ? 0 : -1;
    for (int32_t i = 0; i < T; i++) offsets[i] = first + i;
}

int32_t pxm_chroma_v_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, pxm_chroma_desc_t& d) {
    if (!d.src_factor || !d.dst_factor || !d.weight) return PXM_ERR_UNSUPPORTED;
    const int32_t m = d.deinterlace;
    const bool split = m == 2 || m == 3;
    const bool fields = m == 0 && d.field;
    pxm_resample_weight_fn f = m == 1 ? pxm_weight_gauss_0562 : d.weight;
    float ratio = float(d.src_factor) / float(d.dst_factor);
    if (split) ratio *= 2;
    const bool up = ratio >= 1;
    const float n = ratio > 1 ? ratio : 1 / ratio;
    const int32_t T = int32_t(n) == 1 ? 3 : d.taps;
    if (T != 3 && T != 4) return PXM_ERR_UNSUPPORTED;
    d.taps = T;
    chroma_geometry g = geometry(d, ratio, up, T);
    if (g.N > 8) return PXM_ERR_UNSUPPORTED;
    if (split) g.src_phase += m == 2 ? 0.5f : 1.0f;
    d.src_phase = g.src_phase;
    d.dst_phase = g.dst_phase;

    const int32_t sets = g.up ? g.N : 1;
    const int32_t phases = fields ? 2 * sets : sets;
    const int32_t step = split || fields ? 2 : 1;
    // Up: a lead-in of half a cycle, then the cycle of M outputs per consumed step. Down: N rows per output.
    const int32_t M = g.up ? phases : 1;
    const int32_t h = M > 1 ? M / 2 : 1;
    const int32_t entries = g.up ? h + M : (fields ? 2 : 1);
    int32_t r = pxm_stage_init(st, allocate, context, fields ? chroma_v_run_fields : chroma_v_run,
                               pxm_advance_out_one, pxm_advance_in_window, 1, uint32_t(T), 1, 1, uint32_t(entries), 0,
                               1);
    if (r != PXM_OK) return r;
    auto* walk = alloc_zeroed<chroma_v_walk_t>(allocate, context, sizeof(chroma_v_walk_t));
    auto* rec = alloc_zeroed<pxm_chroma_v_params_t>(allocate, context, uint64_t(sets) * sizeof(pxm_chroma_v_params_t));
    auto* vec =
        alloc_zeroed<pxm_chroma_v_vec_params_t>(allocate, context, uint64_t(sets) * sizeof(pxm_chroma_v_vec_params_t));
    st->extra = walk;
    st->record = rec;
    st->block = vec;
    if (!walk || !rec || !vec) return PXM_ERR_ALLOC;
    walk->fields = fields ? 1 : 0;

    if (g.up) {
        for (int32_t e = 0; e < h; e++) {
            st->pattern[e] = {e == h - 1 ? step : 0, e + 1};
            walk->phase[e] = uint8_t(e % M);
        }
        for (int32_t i = 0; i < M; i++) {
            const int32_t e = h + i;
            st->pattern[e] = {i == M - 1 ? step : 0, i == M - 1 ? h : e + 1};
            walk->phase[e] = uint8_t((h + i) % M);
        }
    } else if (fields) {
        st->pattern[0] = {0, 1};
        st->pattern[1] = {2 * g.N, 0};
        walk->phase[0] = 0;
        walk->phase[1] = 1;
    } else {
        st->pattern[0] = {g.N, 0};
    }

    int16_t taps[16 * 4] = {};
    int32_t shift = 0;
    const bool deep = d.depth > 8;
    pxm_chroma_coefs(taps, &shift, g.N, T, g.src_phase, g.dst_phase, g.up, f, deep);
    for (int32_t k = 0; k < sets; k++) {
        pxm_chroma_v_params_t& p = rec[k];
        for (int32_t j = 0; j < T; j++) p.taps[j] = taps[k * T + j];
        p.rounding = uint16_t(shift > 0 ? 1u << (shift - 1) : 0);
        p.shift = uint32_t(shift);
        p.ratio = uint32_t(g.N);
        p.tap_count = uint32_t(T);
        p.clamp_min = int32_t(d.clip_black);
        p.clamp_max = int32_t(d.clip_white);
        pxm_chroma_v_vec_params_fill(&vec[k], p, d.depth);
    }

    int32_t off[4];
    pxm_tap_offsets(off, T, g.up, g.N, m != 0);
    for (int32_t i = 0; i < T; i++) st->window_offset[i] = step == 2 ? 2 * off[i] + (m == 3 ? 1 : 0) : off[i];
    st->rows_per_step = uint32_t(step);
    st->edge_rows = 1;
    // The rows the window spans, the other field's row below it included.
    const int32_t needed = st->window_offset[T - 1] - st->window_offset[0] + 1 + (fields ? 1 : 0);
    for (uint32_t i = 0; i < st->input_count; i++) st->input[i]->rows_needed = needed;
    return PXM_OK;
}

int32_t pxm_chroma_h_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, pxm_chroma_desc_t& d) {
    if (!d.src_factor || !d.dst_factor || !d.weight || d.taps != 4) return PXM_ERR_UNSUPPORTED;
    const bool up = d.src_factor > d.dst_factor;
    const float ratio = float(d.src_factor) / float(d.dst_factor);
    chroma_geometry g = geometry(d, ratio, up, d.taps);
    if (g.N != 2 && g.N != 4) return PXM_ERR_UNSUPPORTED;
    d.src_phase = g.src_phase;
    d.dst_phase = g.dst_phase;
    int32_t r = pxm_stage_init(st, allocate, context, pxm_run_arrays, pxm_advance_out_one, pxm_advance_in_one, 1, 1, 1,
                               1, 1, 1, 1);
    if (r != PXM_OK) return r;
    auto* rec = alloc_zeroed<pxm_chroma_h_params_t>(allocate, context, sizeof(pxm_chroma_h_params_t));
    auto* vec = alloc_zeroed<pxm_chroma_h_vec_params_t>(allocate, context, sizeof(pxm_chroma_h_vec_params_t));
    st->record = rec;
    st->block = vec;
    if (!rec || !vec) return PXM_ERR_ALLOC;
    int32_t shift = 0;
    pxm_chroma_coefs(rec->taps, &shift, g.N, g.T, g.src_phase, g.dst_phase, g.up, d.weight, d.depth > 8);
    rec->rounding = uint16_t(shift > 0 ? 1u << (shift - 1) : 0);
    rec->shift = uint32_t(shift);
    rec->ratio = uint32_t(g.N);
    rec->tap_count = uint32_t(g.T);
    rec->clamp_min = int32_t(d.clip_black);
    rec->clamp_max = int32_t(d.clip_white);
    pxm_chroma_h_vec_params_fill(vec, rec, g.up, d.depth);
    return PXM_OK;
}

uint32_t pxm_chroma_bank(const pxm_chroma_desc_t& d, bool horizontal) {
    const uint32_t deep = d.depth > 8 ? 1 : 0;
    if (!horizontal && d.taps == 3) return PXM_BANK_CHROMA + 8 + deep;
    float ratio = float(d.src_factor) / float(d.dst_factor);
    if (ratio < 1) ratio = 1 / ratio;
    const int32_t m = horizontal ? 0 : d.deinterlace;
    const int32_t c = m == 2 || m == 3 ? 1 : ratio_class(int32_t(ratio));
    const int32_t u = d.dst_factor <= d.src_factor ? 1 : 0;
    return PXM_BANK_CHROMA + uint32_t(2 * (c + 4 * (u + 2 * (horizontal ? 1 : 0)))) + deep;
}
