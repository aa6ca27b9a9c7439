// Scaling stages: Lanczos-3 polyphase coefficients and the horizontal and vertical stage builders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pxm/host_callbacks.h"
#include "pxm/kernels/fixed_shift.h"
#include "pxm/kernels/stage/scale_kernels.h"
#include "pxm/pipeline.h"

namespace {

// Computes fixed-point filter taps for a size ratio and builds the horizontal and vertical stages
// that apply them. Both builders reduce the ratio to P output samples per Q input samples and let
// pxm_scale_coefs fill the taps, the window starts and one shift for the whole set. Each then
// keeps a plain record in st->record and a vector form in st->block. The vertical stage runs
// through scale_v_run, which picks its coefficient set by the stage's pattern position, so the
// pattern and the records must describe the same phases.
constexpr double pi = 3.14159265358979323846;

template <class T>
T* alloc_zeroed(kr_malloc_fn allocate, void* context, uint32_t size) {
    void* p = pxm_aligned_alloc(allocate, context, size, 32);
    if (p) std::memset(p, 0, size);
    return static_cast<T*>(p);
}

// Looks at the destinations only, against 32-byte boundaries; a null entry counts as aligned.
bool misaligned(const pxm_call_t& c) {
    for (uint8_t* p : c.dst)
        if (reinterpret_cast<uintptr_t>(p) & 31) return true;
    return false;
}

// One output row: the vector call with its phase's block, the scalar tail with its record, each window then moving
// on by the rows the phase consumes. In field mode phases 2j and 2j+1 share set j, and the odd one reads the other
// field, one row further down.
void scale_v_run(pxm_stage_t* st) {
    const auto* rec = static_cast<const pxm_vscale_phase_t*>(st->record);
    const auto* vec = static_cast<const pxm_vscale_simd_phase_t*>(st->block);
    const uint32_t phase = st->pattern_pos < st->pattern_length ? st->pattern_pos : 0;
    const bool fields = st->rows_per_step == 2;
    const uint32_t set = fields ? phase / 2 : phase;
    // The builder doubles the consumed rows in field mode, so halving here gives back field rows:
    // 4 becomes 2.
    const int32_t advance = st->pattern[phase].consumed / int32_t(fields ? 2 : 1);
    const bool ring = st->input_count && st->input[0]->buffer->owned;
    const int32_t count = int32_t(st->in_ring_rows[0]);
    for (pxm_call_t* c : {&st->main, &st->tail}) {
        if (!c->width) continue;
        const bool main = c == &st->main;
        const pxm_kernel_ptr k = !main ? st->tail_kernel : misaligned(*c) ? st->main_plain : st->main_kernel;
        // A call whose params point at st->block gets the vector form of its set, any other the
        // plain record, so params must match the layout the call's kernel reads.
        const void* params = c->params == st->block && vec ? static_cast<const void*>(&vec[set]) : &rec[set];
        uint8_t* rows[8];
        // The step to the other field is made on a copy, so c->src still holds the first field's
        // window when the advance below runs.
        std::memcpy(rows, c->src, sizeof rows);
        if (fields && (phase & 1))
            for (uint32_t j = 0; j < st->window_rows && j < 8; j++) {
                // With 16 rows, row 14 moves to 15 by the stride. Row 15 has none below it: an
                // owned ring wraps to in_first, while in any other buffer the row is used again,
                // so nothing past the end is read.
                if (c->in_row[j] + 1 < count)
                    rows[j] = c->src[j] + st->in_stride[0];
                else if (ring)
                    rows[j] = c->in_first[j];
            }
        pxm_unerase<pxm_k_bank_fn>(k)(c->dst, const_cast<const uint8_t* const*>(rows), int32_t(c->width), params);
        st->advance_out(st, c);
        if (advance > 0) {
            c->advance_count = uint32_t(advance);
            pxm_advance_in_window(st, c);
        }
    }
}

}  // namespace

// sinc(x) times sinc(x / 3): 1.5 gives about -0.212 * 0.637 = -0.135. The cut at 3 tests the upper
// side only, so x must not be negative; pxm_scale_coefs passes an absolute distance.
double pxm_weight_lanczos3(double x) {
    if (x == 0) return 1.0;
    if (x >= 3) return 0.0;
    const double a = pi * x, b = pi * x / 3;
    return std::sin(a) / a * (std::sin(b) / b);
}

// Euclid's method: 1920 and 1280 leave 640, then 0, so the result is 640 and the builders get P =
// 2, Q = 3 for 1920 to 1280.
int32_t pxm_gcd(int32_t a, int32_t b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Moves rounded taps by ones until they add up to target, so a flat area keeps its level. Pairs
// are taken from the outermost nonzero taps inward, which spreads the change. The marks limit
// count to 16.
void pxm_fix_coef_sum(int16_t* taps, int32_t sum, int32_t target, int32_t count, int32_t /*phase*/) {
    bool marked[16];
    for (int32_t i = 0; i < count && i < 16; i++) marked[i] = true;
    int32_t d = sum - target;
    // The guard ends the loop where it can make no progress, as with an even difference and all
    // taps zero.
    for (int32_t guard = 0; d != 0 && guard < 1024; guard++) {
        // Pairs cannot settle an odd difference, so the largest tap loses one. This also works
        // below zero: -1 becomes -2, and the next pair gains one each.
        if (d & 1) {
            int32_t m = 0;
            for (int32_t i = 1; i < count; i++)
                if (taps[i] > taps[m]) m = i;
            taps[m]--;
            d--;
            continue;
        }
        int32_t lo = -1, hi = -1;
        for (int32_t i = 0; i < count; i++)
            if (marked[i] && taps[i]) {
                if (lo < 0) lo = i;
                hi = i;
            }
        if (lo < 0 || lo == hi) {
            // Every outer tap has moved once: start again from the outside.
            if (lo < 0) {
                for (int32_t i = 0; i < count; i++) marked[i] = true;
                continue;
            }
            // A lone marked tap moves by itself, which makes d odd and sends the next pass to the
            // largest tap.
            taps[lo] += d > 0 ? -1 : 1;
            d += d > 0 ? -1 : 1;
            marked[lo] = false;
            continue;
        }
        const int32_t step = d > 0 ? -1 : 1;
        taps[lo] = int16_t(taps[lo] + step);
        taps[hi] = int16_t(taps[hi] + step);
        marked[lo] = marked[hi] = false;
        d += 2 * step;
    }
}

void pxm_scale_coefs(int32_t P, int32_t Q, int32_t T, int32_t* first, int32_t* shift, int16_t* taps, float* w,
                     int32_t B) {
    // Output j is centred at (j * Q + c) / P input samples. With P = 2 and Q = 3, c is 0.5 and the
    // centres are 0.25 and 1.75.
    const double c = (Q - P) * 0.5;
    const double limit = std::ldexp(1.0, B - 3);
    int32_t common = 16;
    for (int32_t j = 0; j < P; j++) {
        // For T = 8 this is the centre less 3, cut toward zero: -2.75 gives -2 and -1.25 gives -1.
        // Starts can thus lie before the first sample.
        first[j] = int32_t(std::trunc((double(j) * Q + c) / P - T / 2.0 + 1.0));
        float* wj = w + size_t(j) * T;
        float sum = 0;
        for (int32_t i = 0; i < T; i++) {
            // Dividing by the larger of P and Q widens the filter when shrinking and keeps
            // distances in input samples when enlarging. Phase 0, tap 0 of the 2:3 case gives (-4
            // - 0.5 + 0) / 3 = -1.5.
            const double distance = (double(first[j]) * P - (double(j) * Q + c) + double(i) * P) / std::max(P, Q);
            wj[i] = float(pxm_weight_lanczos3(std::fabs(distance)));
            sum += wj[i];
        }
        float m = 0;
        for (int32_t i = 0; i < T; i++) {
            wj[i] /= sum;
            if (std::fabs(wj[i]) > std::fabs(m)) m = wj[i];
        }
        // The permitted tap range is -32 to 31 for B = 8 and -8192 to 8191 for B = 16. The phases
        // share one shift, so the smallest wins, and rounding has to wait for the second loop.
        common = std::min(common, pxm_fixed_shift(m, limit - 1, -limit));
    }
    if (common < 0) common = 0;
    *shift = common;
    const double scale = std::ldexp(1.0, common);
    for (int32_t j = 0; j < P; j++) {
        int16_t* tj = taps + size_t(j) * T;
        int32_t sum = 0;
        for (int32_t i = 0; i < T; i++) {
            const double v = double(w[size_t(j) * T + i]) * scale;
            tj[i] = int16_t(std::trunc(v + (v < 0 ? -0.5 : v > 0 ? 0.5 : 0.0)));
            sum += tj[i];
        }
        pxm_fix_coef_sum(tj, sum, 1 << common, T, j);
    }
}

int32_t pxm_scale_h_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_scale_desc_t& d) {
    if (d.src_size <= 0 || d.dst_size <= 0) return PXM_ERR_UNSUPPORTED;
    int32_t r = pxm_stage_init(st, allocate, context, pxm_run_arrays, pxm_advance_out_one, pxm_advance_in_one, 1, 1, 1,
                               1, 1, 1, 1);
    if (r != PXM_OK) return r;
    const int32_t g = pxm_gcd(d.src_size, d.dst_size);
    const int32_t P = d.dst_size / g, Q = d.src_size / g, T = 8;
    const bool deep = d.depth > 8;
    const int32_t B = deep ? 16 : 8;
    // The compact block with its taps, window starts, weight work area and the driver's edge buffer, counted in
    // samples of the plane.
    const uint64_t head = (sizeof(pxm_hscale_params_t) + 31) & ~uint64_t(31);
    const uint64_t edge = uint64_t(pxm_hscale_edge_samples(Q, P)) * (deep ? 2 : 1);
    // Per phase: 16 bytes for eight 16-bit taps, 4 for the window start, 32 for eight float
    // weights. The 64-bit sum lets the check below see the true size before it is narrowed.
    const uint64_t size = head + uint64_t(P) * (16 + 4 + 32) + edge;
    const int64_t L = pxm_hscale_super_period(P, deep);
    const uint64_t simd = ((sizeof(pxm_hscale_simd_t) + 31) & ~uint64_t(31)) + pxm_hscale_simd_table_bytes(L, deep);
    if (size > UINT32_MAX / 2 || simd > UINT32_MAX / 2) return PXM_ERR_ALLOC;
    auto* base = alloc_zeroed<uint8_t>(allocate, context, uint32_t(size));
    // Stored before the null test and the second allocation, so pxm_release_slice can free it if a
    // later step fails.
    st->record = base;
    if (!base) return PXM_ERR_ALLOC;
    auto* block = alloc_zeroed<uint8_t>(allocate, context, uint32_t(simd));
    st->block = block;
    if (!block) return PXM_ERR_ALLOC;
    auto* rec = reinterpret_cast<pxm_hscale_params_t*>(base);
    auto* taps = reinterpret_cast<int16_t*>(base + head);
    auto* first = reinterpret_cast<int32_t*>(taps + size_t(P) * T);
    auto* weights = reinterpret_cast<float*>(first + P);
    int32_t shift = 0;
    pxm_scale_coefs(P, Q, T, first, &shift, taps, weights, B);
    // The record's pointers lead into its own block, so one free of st->record covers them.
    rec->coefficients = taps;
    rec->window_offsets = first;
    rec->shift = uint32_t(shift);
    // Half of 1 << shift, so 32 for a shift of 6; a shift of 0 would otherwise shift by -1.
    rec->rounding = shift > 0 ? 1u << (shift - 1) : 0;
    rec->num = Q;
    rec->den = P;
    rec->taps = T;
    rec->clamp_lo = int32_t(d.clip_black);
    rec->clamp_hi = int32_t(d.clip_white);
    rec->edge_buffer = reinterpret_cast<uint8_t*>(weights + size_t(P) * T);
    auto* v = reinterpret_cast<pxm_hscale_simd_t*>(block);
    pxm_hscale_simd_fill(v, block + ((sizeof(pxm_hscale_simd_t) + 31) & ~size_t(31)), rec, d.depth);
    return PXM_OK;
}

int32_t pxm_scale_v_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_scale_desc_t& d) {
    if (d.src_size <= 0 || d.dst_size <= 0) return PXM_ERR_UNSUPPORTED;
    const int32_t g = pxm_gcd(d.src_size, d.dst_size);
    const int32_t P = d.dst_size / g, Q = d.src_size / g, T = 8;
    const int32_t B = d.depth <= 8 ? 8 : 16;
    const bool fields = d.field != 0;
    const int32_t step = fields ? 2 : 1;
    if (uint64_t(P) * (sizeof(pxm_vscale_simd_phase_t) + 52) > UINT32_MAX / 4) return PXM_ERR_ALLOC;
    int32_t r = pxm_stage_init(st, allocate, context, scale_v_run, pxm_advance_out_one, pxm_advance_in_window, 1,
                               uint32_t(T), 1, 1, uint32_t(step * P), 0, 1);
    if (r != PXM_OK) return r;
    auto* work = alloc_zeroed<uint8_t>(allocate, context, uint32_t(P) * (16 + 4 + 32));
    auto* rec = alloc_zeroed<pxm_vscale_phase_t>(allocate, context, uint32_t(P * sizeof(pxm_vscale_phase_t)));
    auto* vec =
        alloc_zeroed<pxm_vscale_simd_phase_t>(allocate, context, uint32_t(P * sizeof(pxm_vscale_simd_phase_t)));
    st->record = rec;
    st->block = vec;
    st->extra = work;
    if (!work || !rec || !vec) return PXM_ERR_ALLOC;
    auto* taps = reinterpret_cast<int16_t*>(work);
    auto* first = reinterpret_cast<int32_t*>(taps + size_t(P) * T);
    auto* weights = reinterpret_cast<float*>(first + P);
    int32_t shift = 0;
    pxm_scale_coefs(P, Q, T, first, &shift, taps, weights, B);
    for (int32_t j = 0; j < P; j++) {
        std::memcpy(rec[j].coefficients, taps + size_t(j) * T, sizeof(rec[j].coefficients));
        rec[j].rounding = shift > 0 ? 1u << (shift - 1) : 0;
        rec[j].shift = uint32_t(shift);
        rec[j].taps = T;
        rec[j].clamp_lo = int32_t(d.clip_black);
        rec[j].clamp_hi = int32_t(d.clip_white);
        pxm_vscale_simd_fill(&vec[j], rec[j], d.depth);
    }
    // Tap i reads row first(0) + i of the stage's field; a window that starts below the current row is fine, the
    // input link then begins at its top.
    for (int32_t i = 0; i < T; i++) st->window_offset[i] = step * (first[0] + i);
    // scale_v_run recognises field mode by the value 2 here.
    st->rows_per_step = uint32_t(step);
    st->edge_rows = 1;
    // The rows the window spans, the other field's row below it included.
    for (uint32_t i = 0; i < st->input_count; i++) st->input[i]->rows_needed = step * (T - 1) + 1 + (fields ? 1 : 0);
    // Each phase consumes the rows up to the next phase's first row; a full cycle consumes Q rows. Fields: the
    // first field's row consumes nothing, the second's twice that.
    for (int32_t j = 0; j < P; j++) {
        // Starts of -2 and -1 with Q = 3 give 1 for phase 0 and 3 - 1 = 2 for the last, 3 rows in
        // all.
        const int32_t consumed = j + 1 < P ? first[j + 1] - first[j] : Q - (first[P - 1] - first[0]);
        if (fields) {
            // The same ratio in field mode gives {0, 1}, {2, 2}, {0, 3}, {4, 0}, which is 2 * Q =
            // 6 frame rows per cycle.
            st->pattern[2 * j] = {0, 2 * j + 1};
            st->pattern[2 * j + 1] = {2 * consumed, j + 1 < P ? 2 * j + 2 : 0};
        } else {
            st->pattern[j] = {consumed, j + 1 < P ? j + 1 : 0};
        }
    }
    return PXM_OK;
}
